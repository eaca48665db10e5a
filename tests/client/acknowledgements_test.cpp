// Acknowledgement payloads: matching rows to instructions, the entry and
// field members, the acknowledgement id and the session splice.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "SyncApplyAcknowledgements.h"
#include "SyncHttpClient.h"

namespace LXSync {
namespace {

using nlohmann::json;
using std::string;

// Builds an instruction whose fixture carries the same uid as the instruction, so a row matches
// only when both its instruction_id and its vectorworks_uid agree. `values` are the requested
// field values, which an entry falls back on when it has no field results of its own.
V2ApplyInstruction Instruction(const string& id, const string& uid,
                               OptionalInt32 fixture_id = std::nullopt,
                               StringMap values = {}) {
  V2ApplyInstruction instruction;
  instruction.instruction_id = id;
  instruction.vectorworks_uid = uid;
  instruction.fixture_id = fixture_id;
  instruction.fixture.vectorworks_uid = uid;
  instruction.fixture.values = std::move(values);
  return instruction;
}

// A row with no field results, so an entry built from it reports the instruction's requested
// values and not field results.
ApplyRowResult Row(const string& id, const string& uid, const string& status,
                   const string& message = "") {
  ApplyRowResult row;
  row.instruction_id = id;
  row.vectorworks_uid = uid;
  row.status = status;
  row.message = message;
  return row;
}

// The binding, run, trigger and acknowledgement id are all fixed, so two payloads differ only by
// their instructions, result and session. The text is parsed so that the tests check members, not
// bytes.
json Build(const std::vector<V2ApplyInstruction>& instructions,
           const ApplyResult& result, const string& session = "s-1") {
  SyncBinding binding;
  binding.document_guid = "G";
  return json::parse(BuildV2AckPayloadWithId(binding, session, "run-1",
                                             "apply_ack", instructions, result,
                                             "1700000000000000:4"));
}

// The message an entry gets when no row answers its instruction.
const char* kNoResult =
    "No Vectorworks apply result was recorded for this instruction.";

TEST(AckPayloadTest, ExactBytesOfAMatchedAndAnUnmatchedEntry) {
  SyncBinding binding;
  binding.document_guid = "G";
  ApplyRowResult row = Row("i1", "u1", "applied", "ok");
  row.created_vectorworks_uid = "c1";
  row.creation_verified = true;
  row.symbol_name = "Spot";
  row.layer_name = "L1";
  ApplyFieldResult field;
  field.vw_field = "Channel";
  field.status = "applied";
  field.value = "5";
  field.observed_value = "5";
  field.has_observed_value = true;
  row.fields = {field};
  ApplyResult result;
  result.rows = {row};

  // Both entries of one payload carry the same acknowledgement id. A fixture_id of 7 is written as
  // a number, and a missing one is written as null.
  const string payload = BuildV2AckPayloadWithId(
      binding, "s-1", "run-1", "apply_ack",
      {Instruction("i1", "u1", 7), Instruction("i2", "u2")}, result, "17:0");
  // Member order is part of the contract. The unmatched entry leaves out every row member (created
  // uid, creation and visibility flags, symbol and layer) and has an empty fields array.
  EXPECT_EQ(payload,
            R"({"client_id":"vw-client-G","document_id":"G","session_id":"s-1",)"
            R"("sync_run_id":"run-1","trigger":"apply_ack","acks":[)"
            R"({"acknowledgement_id":"17:0","instruction_id":"i1","fixture_id":7,)"
            R"("vectorworks_uid":"u1","created_vectorworks_uid":"c1",)"
            R"("creation_verified":true,"visibility_warning":false,)"
            R"("symbol_name":"Spot","layer_name":"L1","status":"applied","message":"ok",)"
            R"("fields":[{"vw_field":"Channel","status":"applied","value":"5",)"
            R"("observed_value":"5","message":""}]},)"
            R"({"acknowledgement_id":"17:0","instruction_id":"i2","fixture_id":null,)"
            R"("vectorworks_uid":"u2","status":"error",)"
            R"("message":"No Vectorworks apply result was recorded for this instruction.",)"
            R"("fields":[]}]})");
}

// Each instruction still gets its own entry, 4 in all. "dup" has three rows, so it is ambiguous.
// The only "other" row names uid "not-u" while its instruction names "u". An empty id never
// matches, even against a row with an empty id.
TEST(AckPayloadTest, RowsThatDoNotMatchGiveTheErrorEntry) {
  ApplyResult result;
  result.rows = {Row("dup", "u", "applied"), Row("dup", "u", "applied"),
                 Row("dup", "u", "applied"), Row("other", "not-u", "applied"),
                 Row("", "u", "applied")};
  const json payload =
      Build({Instruction("dup", "u"), Instruction("dup", "u"),
             Instruction("other", "u"), Instruction("", "u")},
            result);
  ASSERT_EQ(payload["acks"].size(), 4u);
  for (const json& entry : payload["acks"]) {
    EXPECT_EQ(entry["status"], "error");
    EXPECT_EQ(entry["message"], kNoResult);
    EXPECT_FALSE(entry.contains("creation_verified"));
  }
}

// An id seen on more than one row stays in the index with a null row, so it counts in the size of
// 2. A row with an empty id is left out entirely. Here "b" has two rows, so it maps to nullptr.
TEST(AckPayloadTest, IndexMapsAmbiguousIdsToNoRow) {
  ApplyResult result;
  result.rows = {Row("a", "u", "applied"), Row("b", "u", "applied"),
                 Row("b", "u", "error"), Row("", "u", "applied")};
  const ApplyRowIndex index = IndexApplyInstructionResults(result);
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("a"), &result.rows[0]);
  EXPECT_EQ(index.at("b"), nullptr);
}

// Without field results, each requested value becomes a field that copies the row's status,
// message, flags, symbol and layer. The value under the empty name is dropped, so 3 requested
// values give 2 fields.
TEST(AckPayloadTest, MatchedRowWithoutFieldResultsReportsRequestedValues) {
  ApplyRowResult row = Row("i1", "u1", "pending_geometry", "waiting");
  row.visibility_warning = true;
  row.symbol_name = "Spot";
  row.layer_name = "Layer";
  ApplyResult result;
  result.rows = {row};
  const std::vector<V2ApplyInstruction> instructions = {Instruction(
      "i1", "u1", std::nullopt, {{"Channel", "5"}, {"Dimmer", "7"}, {"", "x"}})};
  const string text = BuildV2AckPayloadWithId(SyncBinding{}, "", "r", "t",
                                              instructions, result, "1:0");
  const json payload = json::parse(text);
  const json& entry = payload["acks"][0];
  // An empty created uid is left out, while creation_verified is written with its default of
  // false.
  EXPECT_FALSE(entry.contains("created_vectorworks_uid"));
  EXPECT_EQ(entry["creation_verified"], false);
  ASSERT_EQ(entry["fields"].size(), 2u);
  for (const json& field : entry["fields"]) {
    EXPECT_EQ(field["creation_verified"], false);
    EXPECT_EQ(field["visibility_warning"], true);
    EXPECT_EQ(field["symbol_name"], "Spot");
    EXPECT_EQ(field["layer_name"], "Layer");
    EXPECT_EQ(field["status"], "pending_geometry");
    EXPECT_EQ(field["message"], "waiting");
    EXPECT_EQ(field["value"], field["vw_field"] == "Channel" ? "5" : "7");
  }
  // The member order of a requested-value entry.
  EXPECT_NE(text.find(R"({"vw_field":"Channel","creation_verified":false,)"
                      R"("visibility_warning":true,"symbol_name":"Spot",)"
                      R"("layer_name":"Layer","status":"pending_geometry",)"
                      R"("value":"5","message":"waiting"})"),
            string::npos)
      << text;
}

// Without a row, no values give an empty array. Each requested value gives a field with status
// "error" and the no-result message; fixture_id is still reported.
TEST(AckPayloadTest, UnmatchedEntriesUseRequestedValuesWithoutRowMembers) {
  const json none = Build({Instruction("i1", "u1")}, ApplyResult{});
  EXPECT_EQ(none["acks"][0]["fields"], json::array());
  const json some =
      Build({Instruction("i1", "u1", 3, {{"Channel", "5"}})}, ApplyResult{});
  EXPECT_EQ(some["acks"][0]["fixture_id"], 3);
  EXPECT_EQ(some["acks"][0]["fields"],
            json::parse(R"([{"vw_field":"Channel","status":"error","value":"5",)"
                        R"("message":"No Vectorworks apply result was recorded for this instruction."}])"));
}

// A field result with an empty status takes the row's status, here "partial". observed_value is
// written only when has_observed_value is set, even when the value is empty. A nameless result is
// dropped, so 3 results give 2 fields. The requested "Ignored" value is not used once the row has
// field results.
TEST(AckPayloadTest, FieldResultsStatusObservedValueAndEmptyNames) {
  ApplyRowResult row = Row("i1", "u1", "partial", "some");
  ApplyFieldResult inherits;
  inherits.vw_field = "A";
  inherits.value = "1";
  ApplyFieldResult observed_empty;
  observed_empty.vw_field = "B";
  observed_empty.status = "not_retained";
  observed_empty.has_observed_value = true;
  ApplyFieldResult nameless;
  nameless.status = "applied";
  row.fields = {inherits, nameless, observed_empty};
  ApplyResult result;
  result.rows = {row};
  const json fields =
      Build({Instruction("i1", "u1", std::nullopt, {{"Ignored", "x"}})}, result)
          ["acks"][0]["fields"];
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0]["status"], "partial");
  EXPECT_FALSE(fields[0].contains("observed_value"));
  EXPECT_EQ(fields[1]["status"], "not_retained");
  EXPECT_EQ(fields[1]["observed_value"], "");

  // Only nameless results: an empty array, the requested values unused.
  row.fields = {nameless};
  // Even though the only field result is dropped, the entry does not fall back on the requested
  // values.
  result.rows = {row};
  EXPECT_EQ(Build({Instruction("i1", "u1", std::nullopt, {{"Ignored", "x"}})},
                  result)["acks"][0]["fields"],
            json::array());
}

TEST(AckPayloadTest, HostileTextsStayValidJson) {
  // The text holds a quote, a backslash, a newline, a control byte and a two-byte UTF-8 sequence,
  // all of which the writer must escape. The parse only succeeds if they round-trip.
  const string hostile = "\"},{\"status\":\"applied\" \\ \n \x01 \xc3\xa9";
  // The row uses the same text for its id and uid as the instruction does, so it matches and its
  // members are written too.
  ApplyRowResult row = Row(hostile, hostile, hostile, hostile);
  row.created_vectorworks_uid = hostile;
  row.symbol_name = hostile;
  ApplyFieldResult field;
  field.vw_field = hostile;
  field.value = hostile;
  row.fields = {field};
  ApplyResult result;
  result.rows = {row};
  SyncBinding binding;
  binding.document_guid = hostile;
  const json payload = json::parse(BuildV2AckPayloadWithId(
      binding, hostile, hostile, hostile, {Instruction(hostile, hostile)},
      result, "1:2"));
  EXPECT_EQ(payload["session_id"], hostile);
  EXPECT_EQ(payload["trigger"], hostile);
  EXPECT_EQ(payload["acks"][0]["status"], hostile);
  EXPECT_EQ(payload["acks"][0]["fields"][0]["vw_field"], hostile);
}

TEST(AckPayloadTest, EmptySessionWritesNoSessionMember) {
  // An empty session leaves the member out rather than writing an empty string.
  const json payload = Build({Instruction("i", "u")}, ApplyResult{}, "");
  EXPECT_FALSE(payload.contains("session_id"));
}

// Ids read "<micros>:<counter>". Each payload built through the client takes the next counter
// value, and the clock part never goes backwards between two calls.
TEST(AckIdTest, CounterAdvancesPerPayload) {
  const SyncHttpClient client;
  const ApplyResult none;
  const auto id_of = [&](const string& payload) {
    return json::parse(payload)["acks"][0]["acknowledgement_id"].get<string>();
  };
  const string first =
      id_of(client.BuildV2AckPayload({}, "", "r", "t", {Instruction("i", "u")}, none));
  const string second =
      id_of(client.BuildV2AckPayload({}, "", "r", "t", {Instruction("i", "u")}, none));
  ASSERT_NE(first, second);
  const auto counter = [](const string& id) {
    return std::stoull(id.substr(id.find(':') + 1));
  };
  const auto micros = [](const string& id) {
    return std::stoll(id.substr(0, id.find(':')));
  };
  EXPECT_EQ(counter(second), counter(first) + 1);
  EXPECT_LE(micros(first), micros(second));
  // A clock in seconds or milliseconds would give a value far below this bound.
  EXPECT_GT(micros(first), 1600000000000000LL);  // microseconds, not seconds
}

TEST(AckSessionSpliceTest, ReplacesExactlyTheSessionToken) {
  SyncBinding binding;
  const string stored = BuildV2AckPayloadWithId(
      binding, "old-session", "run", "apply_ack", {Instruction("i", "u")},
      ApplyResult{}, "1:0");
  // 11 is the length of "old-session". Only that token changes, and every other byte stays as
  // stored.
  const string spliced = SpliceAcknowledgementSessionId(stored, "new-session-2");
  string expected = stored;
  expected.replace(expected.find("old-session"), 11, "new-session-2");
  EXPECT_EQ(spliced, expected);

  // An empty new session leaves the stored text untouched.
  EXPECT_EQ(SpliceAcknowledgementSessionId(stored, ""), stored);

  // An old value with escapes is replaced as a whole token, and a new value
  // with quotes is escaped.
  const string escaped_old = BuildV2AckPayloadWithId(
      binding, "a\"b\\c", "run", "t", {}, ApplyResult{}, "1:0");
  const json parsed =
      json::parse(SpliceAcknowledgementSessionId(escaped_old, "x\"y"));
  EXPECT_EQ(parsed["session_id"], "x\"y");
  EXPECT_EQ(parsed["sync_run_id"], "run");

  // Without a session member nothing changes, even when a value reads like one.
  const string no_session = BuildV2AckPayloadWithId(
      binding, "", "run", "\",\"session_id\":\"spoof", {}, ApplyResult{}, "1:0");
  EXPECT_EQ(SpliceAcknowledgementSessionId(no_session, "new"), no_session);
  // Malformed stored texts stay as they are.
  EXPECT_EQ(SpliceAcknowledgementSessionId(R"({"session_id":"unterminated)", "n"),
            R"({"session_id":"unterminated)");
  // A null value is not a string token, so nothing is replaced.
  EXPECT_EQ(SpliceAcknowledgementSessionId(R"({"session_id":null})", "n"),
            R"({"session_id":null})");
}

// Only the stored acknowledgement's own session member is refreshed; a member
// of that name inside its entries is data and stays as stored.
TEST(AckSessionSpliceTest, OnlyTheTopLevelSessionMemberIsReplaced) {
  // Session members exist only inside nested objects, in both an entry's fields and an extra
  // object. Nesting depth is tracked, so none of them counts.
  const string nested_only =
      R"({"client_id":"c","acks":[{"fields":[{"session_id":"field value"}],)"
      R"("extra":{"session_id":"x"}}],"sync_run_id":"r"})";
  EXPECT_EQ(SpliceAcknowledgementSessionId(nested_only, "new"), nested_only);

  // The first textual occurrence is nested. Only the later, top-level member is replaced.
  const string decoy_first =
      R"({"client_id":"c","extra":{"session_id":"nested"},"session_id":"old","acks":[]})";
  EXPECT_EQ(SpliceAcknowledgementSessionId(decoy_first, "new"),
            R"({"client_id":"c","extra":{"session_id":"nested"},"session_id":"new","acks":[]})");
}

}  // namespace
}  // namespace LXSync
