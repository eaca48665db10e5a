// The v2 bodies the client writes and the answers it reads, without the
// network. The exact bytes of each request kind are checked over loopback
// (client_loopback_test); here: the writers' edge cases, that every body is
// JSON carrying exactly the values it was given, and the answer readers.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "SyncHttpClient.h"
#include "SyncJsonText.h"
#include "SyncV2Messages.h"

namespace LXSync {
namespace {

using nlohmann::json;
using std::string;

// Strings that break naive writers: quotes, backslashes, control bytes,
// separators, multi-byte letters, look-alike members.
const std::vector<string>& HostileStrings() {
  static const std::vector<string> strings = {
      "plain",
      "quote \" and backslash \\",
      "line\nfeed\r\ttab\b\f",
      string("nul\0byte\x01\x1f\x7f", 11),
      "\",\"session_id\":\"evil",
      "}]{[",
      "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xa1 \xe2\x80\xa8",
      "</script> / \\u0041",
      "",
  };
  return strings;
}

// The same text goes into the GUID, the identity and the version, while the URL, show and key stay
// fixed.
SyncBinding HostileBinding(const string& text) {
  SyncBinding binding;
  binding.base_url = "http://127.0.0.1:51000";
  binding.show_id = "show";
  binding.api_key = "key";
  binding.document_guid = text;
  binding.document_identity = text;
  binding.vw_version = text;
  return binding;
}

// field_hash is derived as "h-" + uid, so a test can check it is passed through without setting
// it.
FixturePayload Fixture(const string& uid, StringMap fields, StringMap values = {}) {
  FixturePayload fixture;
  fixture.vectorworks_uid = uid;
  fixture.fields = std::move(fields);
  fixture.values = std::move(values);
  fixture.field_hash = "h-" + uid;
  return fixture;
}

// json::parse throws on invalid JSON, which fails the test, so each body is proven to be JSON
// before its members are compared.
TEST(V2BodiesTest, EveryBodyParsesAndCarriesHostileValues) {
  for (const string& text : HostileStrings()) {
    // The trace holds the escaped text, so a failure names its hostile string in readable form.
    SCOPED_TRACE(JsonEscape(text));
    const SyncBinding binding = HostileBinding(text);
    // These follow the same id rules as the context test: "vw-client" for an empty GUID, otherwise
    // the GUID after "vw-client-".
    const string expected_client = text.empty() ? "vw-client" : "vw-client-" + text;
    const string expected_document = text.empty() ? "vw-client" : text;

    const json handshake = json::parse(WriteV2HandshakeBody(binding));
    EXPECT_EQ(handshake["client_id"], expected_client);
    EXPECT_EQ(handshake["document_id"], expected_document);
    EXPECT_EQ(handshake["document_identity"], text);
    // An empty version is replaced by a fixed default.
    EXPECT_EQ(handshake["vw_version"], text.empty() ? "2025" : text);

    const json disconnect = json::parse(WriteV2DisconnectBody(binding, text));
    // An empty disconnect reason becomes "stopped".
    EXPECT_EQ(disconnect["reason"], text.empty() ? "stopped" : text);

    const json catalog =
        json::parse(WriteV2FieldCatalogBody(binding, text, {text, "B"}));
    // The catalog carries session_id only when the session text is non-empty.
    EXPECT_EQ(catalog.contains("session_id"), !text.empty());
    EXPECT_EQ(catalog["fields"], json::array({text, "B"}));

    // The empty text is given the key "k" here because the map writer drops empty keys.
    FixturePayload fixture = Fixture(text, {{text.empty() ? "k" : text, text}});
    fixture.kestrune_fixture_id = text;
    const json observation = json::parse(WriteV2ObservationBody(
        binding, "s", text, text, text, text, {fixture}, {text}, {text, "u"}));
    EXPECT_EQ(observation["sync_run_id"], text);
    EXPECT_EQ(observation["trigger"], text);
    // An empty observation type falls back to "delta".
    EXPECT_EQ(observation["observation_type"], text.empty() ? "delta" : text);
    EXPECT_EQ(observation["snapshot_hash"], text);
    const json& object = observation["objects"][0];
    EXPECT_EQ(object["vectorworks_uid"], text);
    EXPECT_EQ(object["kestrune_fixture_id"], text);
    EXPECT_EQ(object["fields"][text.empty() ? "k" : text], text);
    EXPECT_EQ(observation["present_uids"], json::array({text}));

    const json inventory =
        json::parse(WriteV2InventoryBody(binding, "s", text, {fixture}));
    EXPECT_EQ(inventory["snapshot_hash"], text);
    EXPECT_EQ(inventory["objects"][0]["field_hash"], fixture.field_hash);

    const json commit = json::parse(WriteV2CommitBody(binding, text, text, text));
    EXPECT_EQ(commit["trigger"], text);
    // The timeout is written as given, even when negative.
    const json wait = json::parse(WriteV2WaitApplyBody(binding, "s", text, text, -3));
    EXPECT_EQ(wait["timeout_seconds"], -3);
    const json pull = json::parse(WriteV2PullApplyBody(binding, "s", text, text));
    // The pull body always asks for 8 instructions, whatever it is given.
    EXPECT_EQ(pull["limit"], 8);
    EXPECT_EQ(pull["sync_run_id"], text);
  }
}

// This checks the exact bytes of one body built from edge cases.
TEST(V2BodiesTest, ObservationWriterEdgeCases) {
  SyncBinding binding;
  const FixturePayload from_values = Fixture("u1", {}, {{"Channel", "7"}});
  const FixturePayload nothing = Fixture("u2", {}, {});
  const FixturePayload fields_win = Fixture("u3", {{"A", "f"}}, {{"A", "v"}});
  // u1 has only values, which are written as its "fields". u2 has neither map, which gives {}. For
  // u3, fields win over values when both are set. The empty uid in present_uids is kept, while the
  // empty one in locally_changed_uids is dropped. The empty session leaves session_id out.
  const string body = WriteV2ObservationBody(
      binding, "", "run", "timer", "", "123", {from_values, nothing, fields_win},
      {"u1", "", "u2"}, {"", "u9"});
  EXPECT_EQ(body,
            R"({"client_id":"vw-client","document_id":"vw-client",)"
            R"("sync_run_id":"run","trigger":"timer","observation_type":"delta",)"
            R"("snapshot_hash":"123","objects":[)"
            R"({"vectorworks_uid":"u1","kestrune_fixture_id":"","field_hash":"h-u1","fields":{"Channel":"7"}},)"
            R"({"vectorworks_uid":"u2","kestrune_fixture_id":"","field_hash":"h-u2","fields":{}},)"
            R"({"vectorworks_uid":"u3","kestrune_fixture_id":"","field_hash":"h-u3","fields":{"A":"f"}}],)"
            R"("present_uids":["u1","","u2"],"locally_changed_uids":["u9"]})");
  // With every list empty, the body still has "[]" for each list and stays valid JSON, so no
  // dangling comma is left behind.
  const string empty = WriteV2ObservationBody(binding, "s", "r", "t", "full", "h",
                                              {}, {}, {""});
  EXPECT_NE(empty.find(R"("observation_type":"full")"), string::npos);
  EXPECT_NE(empty.find(R"("objects":[],"present_uids":[],"locally_changed_uids":[]})"),
            string::npos);
  EXPECT_TRUE(json::accept(empty));
}

TEST(V2HandshakeAnswerTest, ReadsSessionMappingAndAdoption) {
  const V2HandshakeResult result = ReadV2HandshakeAnswer(
      R"({"session_id":"s-1","vw_version":"2026","requires_full_observation":true,)"
      R"("field_mapping":{"channel":"Channel","x_coordinate":"X"},)"
      R"("known_fields":["Channel","X"],)"
      R"("adoption":{"adoption_id":"ad-1","status":"staging","inventory_required":true}})");
  EXPECT_EQ(result.session_id, "s-1");
  EXPECT_EQ(result.vw_version, "2026");
  EXPECT_TRUE(result.requires_full_observation);
  EXPECT_EQ(result.field_mapping,
            (StringMap{{"channel", "Channel"}, {"x_coordinate", "X"}}));
  EXPECT_EQ(result.known_fields, (std::vector<string>{"Channel", "X"}));
  // adoption_active comes from a non-empty adoption_id inside the adoption object.
  EXPECT_TRUE(result.adoption_active);
  EXPECT_TRUE(result.inventory_required);
  EXPECT_EQ(result.adoption_id, "ad-1");
  EXPECT_EQ(result.adoption_status, "staging");
}

TEST(V2HandshakeAnswerTest, AdoptionCases) {
  struct Case {
    string answer;
    bool active;
    bool inventory;
    string id;
    string status;
  };
  // Adoption counts as active only when "adoption" is an object whose adoption_id is non-empty.
  // Null, a missing colon or an unterminated object leaves every adoption value empty. With an
  // empty id, status is still read, but active and inventory stay false. Braces inside strings do
  // not end the object.
  const std::vector<Case> cases = {
      {R"({"adoption":null,"status":"x"})", false, false, "", ""},
      {R"({"adoption" "x":{"adoption_id":"a"}})", false, false, "", ""},
      {R"({"adoption":{"adoption_id":"a","status":"s")", false, false, "", ""},
      {R"({"adoption":{"adoption_id":"","status":"applying","inventory_required":true}})",
       false, false, "", "applying"},
      {R"({"adoption":{"adoption_id":"ad","inventory_required":true}})", true,
       true, "ad", ""},
      {R"({"adoption":{"adoption_id":"ad","inventory_required":false}})", true,
       false, "ad", ""},
      // A "status" outside the adoption object stays outside.
      {R"({"status":"applying","adoption":{"adoption_id":"ad"}})", true, false,
       "ad", ""},
      // The word as a string value is not the member.
      {R"({"note":"adoption","x":{"adoption_id":"no"}})", false, false, "", ""},
      {R"({"adoption":{"adoption_id":"a}b","status":"{"}})", true, false, "a}b",
       "{"},
  };
  for (const Case& c : cases) {
    const V2HandshakeResult result = ReadV2HandshakeAnswer(c.answer);
    EXPECT_EQ(result.adoption_active, c.active) << c.answer;
    EXPECT_EQ(result.inventory_required, c.inventory) << c.answer;
    EXPECT_EQ(result.adoption_id, c.id) << c.answer;
    EXPECT_EQ(result.adoption_status, c.status) << c.answer;
  }
  // "{}" leaves every handshake value at its default.
  const V2HandshakeResult empty = ReadV2HandshakeAnswer("{}");
  EXPECT_EQ(empty.session_id, "");
  EXPECT_FALSE(empty.requires_full_observation);
  EXPECT_TRUE(empty.field_mapping.empty());
}

TEST(V2CountAnswersTest, DefaultsAndFirstMember) {
  const V2ObserveResult observe = ReadV2ObserveAnswer(
      R"({"candidate_change_count":3,"accepted_candidate_count":2,"conflict_count":1,"snapshot_changed":true})");
  EXPECT_EQ(observe.sync_run_id, "");
  EXPECT_EQ(observe.candidate_change_count, 3);
  EXPECT_EQ(observe.accepted_candidate_count, 2);
  EXPECT_EQ(observe.conflict_count, 1);
  EXPECT_TRUE(observe.snapshot_changed);
  // Text that is not JSON gives the defaults rather than an error.
  const V2ObserveResult none = ReadV2ObserveAnswer("not json at all");
  EXPECT_EQ(none.accepted_candidate_count, 0);
  EXPECT_FALSE(none.snapshot_changed);

  const V2CommitResult commit =
      ReadV2CommitAnswer(R"({"committed_candidate_count":4,"error_count":"1"})");
  EXPECT_EQ(commit.candidate_count, 0);
  EXPECT_EQ(commit.committed_candidate_count, 4);
  EXPECT_EQ(commit.error_count, 0);

  const V2WaitApplyResult wait = ReadV2WaitApplyAnswer(
      R"({"sync_run_id":"r","apply_available":true,"can_apply":1,)"
      R"("apply_blocked_by_review":false,"wait_timed_out":true,)"
      R"("pending_apply_instruction_count":5,"created_instruction_count":1,)"
      R"("requeued_instruction_count":2,"review_count":3,"retry_after_ms":250})");
  EXPECT_EQ(wait.sync_run_id, "r");
  EXPECT_TRUE(wait.apply_available);
  // can_apply is the number 1, which the bool reader takes as true.
  EXPECT_TRUE(wait.can_apply);
  EXPECT_FALSE(wait.apply_blocked_by_review);
  EXPECT_TRUE(wait.wait_timed_out);
  EXPECT_EQ(wait.pending_apply_instruction_count, 5);
  EXPECT_EQ(wait.created_instruction_count, 1);
  EXPECT_EQ(wait.requeued_instruction_count, 2);
  EXPECT_EQ(wait.review_count, 3);
  EXPECT_EQ(wait.retry_after_ms, 250);

  const V2AckResult ack = ReadV2AckAnswer(
      R"({"ack_count":2,"advanced_field_count":5,"object_missing_count":1})");
  EXPECT_EQ(ack.ack_count, 2);
  EXPECT_EQ(ack.advanced_field_count, 5);
  // error_count is absent from this answer, so it keeps its default of 0.
  EXPECT_EQ(ack.error_count, 0);
  EXPECT_EQ(ack.object_missing_count, 1);
}

// "a=1;b=2" in key order, so that unordered maps compare as text.
string Sorted(const StringMap& map) {
  std::vector<string> entries;
  for (const auto& [key, value] : map) entries.push_back(key + "=" + value);
  // Whole "key=value" strings are sorted, so the order is by key first.
  std::sort(entries.begin(), entries.end());
  string text;
  for (const string& entry : entries) text += entry + ";";
  return text;
}

// Keeps list order with ';' after each entry, so an empty list gives "" and stays distinct from a
// list of one empty string.
string Joined(const std::vector<string>& list) {
  string text;
  for (const string& entry : list) text += entry + ";";
  return text;
}

// The values read, joined by "|" (booleans as 1 or 0).
template <typename... Values>
string Fields(const Values&... values) {
  std::ostringstream out;
  // The fold writes the current separator before each value and then switches it to "|", so only
  // the first value has nothing before it. Booleans go out as 1 or 0 under the stream's default
  // format.
  const char* separator = "";
  ((out << separator << values, separator = "|"), ...);
  return out.str();
}

// Every answer the client reads, with each member it takes. The answers put
// the service's nested data (instructions, a field mapping, the adoption)
// before the members, with names that collide with them.
struct AnswerKind {
  string name;
  string open;  // the answer up to its first member (decoys go here)
  string rest;  // the members, and the closing braces
  string expected;
  // Reads an answer and flattens every value the reader produced into one Fields string, so the
  // whole result compares as text against expected.
  std::function<string(const string&)> read;
  // Each member the reader takes, with a value that reads differently.
  std::vector<std::pair<string, string>> decoys;
};

std::vector<AnswerKind> AnswerKinds() {
  // Shared by the "handshake" and "adoption object" kinds.
  const auto handshake = [](const string& text) {
    const V2HandshakeResult r = ReadV2HandshakeAnswer(text);
    return Fields(r.session_id, r.vw_version, r.requires_full_observation, Sorted(r.field_mapping),
                  Joined(r.known_fields), r.adoption_active, r.inventory_required, r.adoption_id,
                  r.adoption_status);
  };
  // open + rest is always a complete answer that reads as expected. In "adoption object", open
  // ends inside the adoption object, so its decoys land beside the adoption's own members, not the
  // answer's. Its expected string has empty mapping and version fields because that answer carries
  // only session_id and the adoption.
  return {
      {"discovery",
       "{",
       R"("service":"kestrune-vectorworks-discovery",)"
       R"("discovery_version":1,"sync_protocol_version":2,"port":51007})",
       "accepted",
       [](const string& text) {
         // Accepted only when the answer matches what the reader checks, including port 51007.
         // Each decoy (another service, another version, port 51008) is there to make it refuse.
         return LocalEndpointDiscovery::IsDiscoveryAnswer(HttpResponse{200, text}, 51007)
                    ? "accepted"
                    : "refused";
       },
       {{"service", R"("other")"},
        {"discovery_version", "2"},
        {"sync_protocol_version", "3"},
        {"port", "51008"}}},
      {"handshake",
       "{",
       R"("field_mapping":{"session_id":"Session","vw_version":"Version","channel":"Channel"},)"
       R"("known_fields":["Channel"],"session_id":"s-1","vw_version":"2026",)"
       R"("requires_full_observation":true,)"
       R"("adoption":{"adoption_id":"ad-1","status":"staging","inventory_required":true}})",
       "s-1|2026|1|channel=Channel;session_id=Session;vw_version=Version;|Channel;|1|1|ad-1|"
       "staging",
       handshake,
       {{"session_id", R"("decoy")"},
        {"vw_version", R"("decoy")"},
        {"requires_full_observation", "false"},
        {"field_mapping", R"({"decoy":"x"})"},
        {"known_fields", R"(["decoy"])"},
        {"adoption", R"({"adoption_id":"decoy","status":"decoy","inventory_required":false})"}}},
      {"adoption object",
       R"({"session_id":"s-1","adoption":{)",
       R"("adoption_id":"ad-1","status":"staging","inventory_required":true}})",
       "s-1||0|||1|1|ad-1|staging",
       handshake,
       {{"adoption_id", R"("")"}, {"status", R"("decoy")"}, {"inventory_required", "false"}}},
      {"observation",
       "{",
       R"("sync_run_id":"run-7","candidate_change_count":3,"accepted_candidate_count":2,)"
       R"("conflict_count":1,"snapshot_changed":true})",
       "run-7|3|2|1|1",
       [](const string& text) {
         // Observation counts and the run id come straight from the answer's top level.
         const V2ObserveResult r = ReadV2ObserveAnswer(text);
         return Fields(r.sync_run_id, r.candidate_change_count, r.accepted_candidate_count,
                       r.conflict_count, r.snapshot_changed);
       },
       {{"sync_run_id", R"("decoy")"},
        {"candidate_change_count", "99"},
        {"accepted_candidate_count", "99"},
        {"conflict_count", "99"},
        {"snapshot_changed", "false"}}},
      {"commit",
       "{",
       R"("candidate_count":4,"committed_candidate_count":3,"error_count":1})",
       "4|3|1",
       [](const string& text) {
         // Reads three counts; any of them that is missing or not a number stays 0.
         const V2CommitResult r = ReadV2CommitAnswer(text);
         return Fields(r.candidate_count, r.committed_candidate_count, r.error_count);
       },
       {{"candidate_count", "99"}, {"committed_candidate_count", "99"}, {"error_count", "99"}}},
      {"wait",
       "{",
       R"("sync_run_id":"run-7","apply_available":true,"can_apply":true,)"
       R"("apply_blocked_by_review":true,"wait_timed_out":true,)"
       R"("pending_apply_instruction_count":5,"created_instruction_count":1,)"
       R"("requeued_instruction_count":2,"review_count":3,"retry_after_ms":250})",
       "run-7|1|1|1|1|5|1|2|3|250",
       [](const string& text) {
         // Reads all ten wait members, so each one is checked against its own decoy.
         const V2WaitApplyResult r = ReadV2WaitApplyAnswer(text);
         return Fields(r.sync_run_id, r.apply_available, r.can_apply, r.apply_blocked_by_review,
                       r.wait_timed_out, r.pending_apply_instruction_count,
                       r.created_instruction_count, r.requeued_instruction_count, r.review_count,
                       r.retry_after_ms);
       },
       {{"sync_run_id", R"("decoy")"},
        {"apply_available", "false"},
        {"can_apply", "false"},
        {"apply_blocked_by_review", "false"},
        {"wait_timed_out", "false"},
        {"pending_apply_instruction_count", "99"},
        {"created_instruction_count", "99"},
        {"requeued_instruction_count", "99"},
        {"review_count", "99"},
        {"retry_after_ms", "99"}}},
      {"pull",
       "{",
       // The instructions come first, and field values carry the answer's
       // member names.
       R"("instructions":[{"instruction_id":"i1","vectorworks_uid":"u1",)"
       R"("values":{"sync_run_id":"field","apply_instruction_count":"77"}}],)"
       R"("sync_run_id":"run-7","created_instruction_count":1,)"
       R"("requeued_instruction_count":2,"apply_instruction_count":3})",
       "run-7|1|2|3|i1;",
       [](const string& text) {
         // Instruction ids are joined with ';' so that the kept list is part of the compared text.
         const V2PullApplyResult r = ReadV2PullApplyAnswer(text);
         string ids;
         for (const V2ApplyInstruction& i : r.instructions) ids += i.instruction_id + ";";
         return Fields(r.sync_run_id, r.created_instruction_count, r.requeued_instruction_count,
                       r.apply_instruction_count, ids);
       },
       {{"sync_run_id", R"("decoy")"},
        {"created_instruction_count", "99"},
        {"requeued_instruction_count", "99"},
        {"apply_instruction_count", "99"},
        {"instructions", R"([{"instruction_id":"decoy","vectorworks_uid":"d"}])"}}},
      {"acknowledgement",
       "{",
       R"("ack_count":2,"advanced_field_count":5,"error_count":1,"object_missing_count":1})",
       "2|5|1|1",
       [](const string& text) {
         // Reads the four acknowledgement counts.
         const V2AckResult r = ReadV2AckAnswer(text);
         return Fields(r.ack_count, r.advanced_field_count, r.error_count, r.object_missing_count);
       },
       {{"ack_count", "99"},
        {"advanced_field_count", "99"},
        {"error_count", "99"},
        {"object_missing_count", "99"}}},
  };
}

// A member of an answer is the answer's own: a member of the same name in a
// nested object or array, even one that comes first, is data and never read.
TEST(V2AnswerMembersTest, OnlyTheAnswersOwnMembersAreRead) {
  // Where a decoy stands: each holds the member's name with its wrong value.
  const std::vector<std::function<string(const string&)>> placements = {
      [](const string& member) { return R"("nested":{)" + member + "}"; },
      [](const string& member) { return R"("list":[1,{"deeper":{)" + member + "}}]"; },
      [](const string& member) { return R"("values":{"note":"x",)" + member + "}"; },
  };
  // Each decoy is tried in three places before the real members: a nested object, an object inside
  // an array inside an object, and a "values" map like the one in instructions. In all three the
  // read must not change.
  for (const AnswerKind& kind : AnswerKinds()) {
    // The plain answer must read as expected before any decoy is added.
    EXPECT_EQ(kind.read(kind.open + kind.rest), kind.expected) << kind.name;
    for (const auto& [name, wrong] : kind.decoys) {
      const string member = "\"" + name + "\":" + wrong;
      for (const auto& place : placements) {
        // The decoy goes right after open and before the real members, so a reader that took the
        // first name it saw anywhere would pick it up.
        const string answer = kind.open + place(member) + "," + kind.rest;
        EXPECT_EQ(kind.read(answer), kind.expected) << kind.name << ": " << answer;
      }
      // The member's own decoy alone changes what is read, so each row
      // shows its member being read.
      const string alone = kind.open + member + "," + kind.rest;
      // At the answer's own level the decoy comes first and the first member of a name wins, so
      // the read must change. Without this check a reader that ignored the member entirely would
      // pass the placements above.
      EXPECT_NE(kind.read(alone), kind.expected) << kind.name << ": " << alone;
    }
  }
}

struct PullCase {
  string name;
  string answer;
  std::vector<string> kept_ids;  // instruction ids kept, in order
};

TEST(V2PullAnswerTest, WhichInstructionsAreKept) {
  // An instruction is kept only when both instruction_id and vectorworks_uid are non-empty. A
  // missing, null, empty or non-array list gives none. In a truncated list, the unclosed last
  // object is dropped while the ones before it are kept.
  const std::vector<PullCase> cases = {
      {"missing", R"({"created_instruction_count":2})", {}},
      {"null", R"({"instructions":null})", {}},
      {"empty", R"({"instructions":[]})", {}},
      {"not an array", R"({"instructions":{"instruction_id":"i","vectorworks_uid":"u"}})",
       {}},
      {"word as a value",
       R"({"note":"instructions","x":[{"instruction_id":"i","vectorworks_uid":"u"}]})",
       {}},
      {"two kept",
       R"({"instructions":[{"instruction_id":"i1","vectorworks_uid":"u1"},)"
       R"( {"instruction_id":"i2","vectorworks_uid":"u2"}]})",
       {"i1", "i2"}},
      {"dropped without id or uid",
       R"({"instructions":[{"vectorworks_uid":"u0"},{"instruction_id":"","vectorworks_uid":"u"},)"
       R"({"instruction_id":"i1"},{"instruction_id":"i2","vectorworks_uid":""},)"
       R"({"instruction_id":"i3","vectorworks_uid":"u3"}]})",
       {"i3"}},
      {"nested arrays and objects stay inside their instruction",
       R"({"instructions":[{"instruction_id":"i1","vectorworks_uid":"u1",)"
       R"("extra":[[1,2],{"instruction_id":"inner"}]},)"
       R"({"instruction_id":"i2","vectorworks_uid":"u2"}]})",
       {"i1", "i2"}},
      // The scan counts braces only: an array directly inside the list is
      // transparent, and its "]" ends the list.
      {"array inside the list",
       R"({"instructions":[{"instruction_id":"i1","vectorworks_uid":"u1"},)"
       R"([{"instruction_id":"deep","vectorworks_uid":"d"}],)"
       R"({"instruction_id":"i2","vectorworks_uid":"u2"}]})",
       {"i1", "deep"}},
      {"braces and brackets in strings",
       R"({"instructions":[{"instruction_id":"i1","vectorworks_uid":"u1","symbol_name":"a}]b\"{"},)"
       R"({"instruction_id":"i2","vectorworks_uid":"u2"}]})",
       {"i1", "i2"}},
      {"array ends the scan",
       R"({"instructions":[{"instruction_id":"i1","vectorworks_uid":"u1"}],)"
       R"("later":{"instruction_id":"i9","vectorworks_uid":"u9"}})",
       {"i1"}},
      {"truncated after an object",
       R"({"instructions":[{"instruction_id":"i1","vectorworks_uid":"u1"},{"instruction_id":"i2")",
       {"i1"}},
  };
  // Only ids are compared, in the order kept.
  for (const PullCase& c : cases) {
    const V2PullApplyResult result = ReadV2PullApplyAnswer(c.answer);
    std::vector<string> ids;
    for (const V2ApplyInstruction& i : result.instructions) ids.push_back(i.instruction_id);
    EXPECT_EQ(ids, c.kept_ids) << c.name;
  }
}

// The pull asks for 8; an answer that sends more keeps the first 8, and the
// service offers the rest again.
TEST(V2PullAnswerTest, KeepsTheFirstEightInstructions) {
  // The first instruction has no uid and is dropped without using up a place, so the eight kept
  // are i0 to i7. apply_instruction_count is reported as sent (1000), not as the number kept.
  string answer = R"({"apply_instruction_count":1000,"instructions":[{"instruction_id":"no-uid"})";
  for (int i = 0; i < 1000; ++i) {
    answer += R"(,{"instruction_id":"i)" + std::to_string(i) + R"(","vectorworks_uid":"u)" +
              std::to_string(i) + R"("})";
  }
  answer += "]}";
  const V2PullApplyResult result = ReadV2PullApplyAnswer(answer);
  EXPECT_EQ(result.apply_instruction_count, 1000);
  std::vector<string> ids;
  for (const V2ApplyInstruction& i : result.instructions) ids.push_back(i.instruction_id);
  EXPECT_EQ(ids, (std::vector<string>{"i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7"}));
}

// A sync_run_id inside an instruction is not the answer's own, so the result's run id stays empty
// while the counts come from the top level.
TEST(V2PullAnswerTest, RunIdAndCountsComeFromTheAnswerNotItsInstructions) {
  const V2PullApplyResult result = ReadV2PullApplyAnswer(
      R"({"instructions":[{"instruction_id":"i","vectorworks_uid":"u","sync_run_id":"inner"}],)"
      R"("created_instruction_count":1,"requeued_instruction_count":2,"apply_instruction_count":9})");
  EXPECT_EQ(result.sync_run_id, "");
  EXPECT_EQ(result.created_instruction_count, 1);
  EXPECT_EQ(result.requeued_instruction_count, 2);
  EXPECT_EQ(result.apply_instruction_count, 9);
  EXPECT_EQ(result.instructions.size(), 1u);
}

TEST(V2PullAnswerTest, InstructionMembers) {
  const V2PullApplyResult result = ReadV2PullApplyAnswer(
      R"({"instructions":[)"
      R"({"instruction_id":"i1","vectorworks_uid":"u1","kestrune_fixture_id":"k1",)"
      R"("operation":"create_object","symbol_name":"Spot \"A\"","fixture_id":12,)"
      R"("field_keys":["channel","notes"],"values":{"Channel":"101","Notes":"two\nlines \u00e9"}},)"
      R"({"instruction_id":"i2","vectorworks_uid":"u2","operation":"","fixture_id":null,)"
      R"("patch":{"values":{"Channel":"5"}}},)"
      R"({"instruction_id":"i3","vectorworks_uid":"u3","values":{"A":"own"},)"
      R"("patch":{"values":{"A":"patched"}}},)"
      R"({"instruction_id":"i4","vectorworks_uid":"u4","values":{"note":"operation"},)"
      R"("symbol_name":"\"operation\":\"delete_object\""}]})");
  // The four instructions each probe a rule: full members, defaults with values taken from patch,
  // own values winning over patch, and values that only look like members.
  ASSERT_EQ(result.instructions.size(), 4u);

  const V2ApplyInstruction& first = result.instructions[0];
  EXPECT_EQ(first.vectorworks_uid, "u1");
  EXPECT_EQ(first.operation, "create_object");
  EXPECT_EQ(first.fixture_id, 12);
  EXPECT_EQ(first.field_keys, (std::vector<string>{"channel", "notes"}));
  EXPECT_EQ(first.fixture.vectorworks_uid, "u1");
  EXPECT_EQ(first.fixture.kestrune_fixture_id, "k1");
  EXPECT_EQ(first.fixture.operation, "create_object");
  EXPECT_EQ(first.fixture.symbol_name, "Spot \"A\"");
  EXPECT_EQ(first.fixture.fixture_id, 12);
  EXPECT_EQ(first.fixture.values,
            (StringMap{{"Channel", "101"}, {"Notes", "two\nlines \xc3\xa9"}}));
  // The reader sets neither the fixture's instruction_id nor verify_only; those keep their
  // defaults here.
  EXPECT_EQ(first.fixture.instruction_id, "");
  EXPECT_FALSE(first.fixture.verify_only);

  const V2ApplyInstruction& second = result.instructions[1];
  // An empty operation string falls back to "update_fields", in the instruction and in its fixture
  // alike.
  EXPECT_EQ(second.operation, "update_fields");
  EXPECT_EQ(second.fixture.operation, "update_fields");
  // A null fixture_id reads as nullopt, not 0.
  EXPECT_EQ(second.fixture_id, std::nullopt);
  // With no own "values", the map is taken from patch.values.
  EXPECT_EQ(second.fixture.values, (StringMap{{"Channel", "5"}}));

  // Own values win over the patched ones.
  EXPECT_EQ(result.instructions[2].fixture.values, (StringMap{{"A", "own"}}));

  // Values that read like members never change the operation.
  EXPECT_EQ(result.instructions[3].operation, "update_fields");
}

// Keys of a "values" map are field names chosen by users: they are never read
// as the instruction's own members, wherever they stand.
TEST(V2PullAnswerTest, FieldNamesInValuesNeverActAsMembers) {
  struct Case {
    string object;
    StringMap values;
  };
  // Each case hides member names inside a "values" map: directly, before the real members, inside
  // patch, in a non-map "values", behind an escaped name, and past stray brackets. A "values" that
  // is an array yields an empty map. The map ends where the map reader ends it, so "]" is read as
  // the value of "a".
  const std::vector<Case> cases = {
      {R"({"instruction_id":"i1","vectorworks_uid":"u1","values":{"operation":"delete_object"}})",
       {{"operation", "delete_object"}}},
      {R"({"instruction_id":"i1","values":{"operation":"delete_object","vectorworks_uid":"OTHER"},)"
       R"("vectorworks_uid":"u1","operation":"update_fields"})",
       {{"operation", "delete_object"}, {"vectorworks_uid", "OTHER"}}},
      {R"({"instruction_id":"i1","vectorworks_uid":"u1",)"
       R"("values":{"symbol_name":"X","kestrune_fixture_id":"K2"}})",
       {{"symbol_name", "X"}, {"kestrune_fixture_id", "K2"}}},
      // Nor inside a "values" map that sits in "patch".
      {R"({"instruction_id":"i1","vectorworks_uid":"u1",)"
       R"("patch":{"values":{"operation":"delete_object","symbol_name":"X"}}})",
       {{"operation", "delete_object"}, {"symbol_name", "X"}}},
      // Nor inside a "values" that is not a map.
      {R"({"instruction_id":"i1","vectorworks_uid":"u1","values":[{"operation":"delete_object"}]})",
       {}},
      // A member name is read after its escapes are decoded.
      {R"({"instruction_id":"i1","vectorworks_uid":"u1","v\u0061lues":{"operation":"delete_object"}})",
       {{"operation", "delete_object"}}},
      // The map ends where the map reader ends it: a stray "]" does not close it.
      {R"({"instruction_id":"i1","vectorworks_uid":"u1","values":{"a":],"operation":"delete_object"}})",
       {{"a", "]"}, {"operation", "delete_object"}}},
      // Nor does a stray "}" close a "values" that is an array.
      {R"({"instruction_id":"i1","vectorworks_uid":"u1","values":[{]},"operation":"delete_object"]})",
       {}},
  };
  // Every case expects the same own-level reading: uid u1, update_fields, and an empty symbol name
  // and fixture id. Only the values map differs from case to case.
  for (const Case& c : cases) {
    const V2PullApplyResult result =
        ReadV2PullApplyAnswer(R"({"instructions":[)" + c.object + "]}");
    ASSERT_EQ(result.instructions.size(), 1u) << c.object;
    const V2ApplyInstruction& instruction = result.instructions[0];
    EXPECT_EQ(instruction.vectorworks_uid, "u1") << c.object;
    EXPECT_EQ(instruction.fixture.vectorworks_uid, "u1") << c.object;
    EXPECT_EQ(instruction.operation, "update_fields") << c.object;
    EXPECT_EQ(instruction.fixture.operation, "update_fields") << c.object;
    EXPECT_EQ(instruction.fixture.symbol_name, "") << c.object;
    EXPECT_EQ(instruction.fixture.kestrune_fixture_id, "") << c.object;
    EXPECT_EQ(instruction.fixture.values, c.values) << c.object;
  }
}

// A member of the instruction's own level wins over one of a nested object;
// a member found only in a nested object (such as "patch") is still read.
TEST(V2PullAnswerTest, OwnMembersFirstThenNestedObjects) {
  // In the first instruction, its own operation wins over the one in patch, but symbol_name exists
  // only in patch and is read from there. In the second, the uid and the operation appear only in
  // patch and are taken from it, and values comes from patch.values.
  const V2PullApplyResult result = ReadV2PullApplyAnswer(
      R"({"instructions":[)"
      R"({"patch":{"operation":"delete_object","symbol_name":"Inner"},)"
      R"("instruction_id":"i1","vectorworks_uid":"u1","operation":"create_object"},)"
      R"({"instruction_id":"i2","patch":{"values":{"A":"1"},"vectorworks_uid":"u2",)"
      R"("operation":"delete_object"}}]})");
  ASSERT_EQ(result.instructions.size(), 2u);
  EXPECT_EQ(result.instructions[0].operation, "create_object");
  EXPECT_EQ(result.instructions[0].fixture.symbol_name, "Inner");
  EXPECT_EQ(result.instructions[1].vectorworks_uid, "u2");
  EXPECT_EQ(result.instructions[1].operation, "delete_object");
  EXPECT_EQ(result.instructions[1].fixture.values, (StringMap{{"A", "1"}}));
}

}  // namespace
}  // namespace LXSync
