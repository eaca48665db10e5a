// The stand-in's show: what the handshake delivers, what observations and
// commits do, the adoption, and the apply queue with its re-offer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "DesktopStub.h"
#include "StubTestClient.h"

namespace LXSync::Testing {
namespace {

using std::chrono::milliseconds;
using json = nlohmann::ordered_json;

// The client and document ids every v2 body in this file starts with; the handshake registers the
// same client id, as sessions[0] shows.
const std::string kContext = R"("client_id":"vw-client-doc-1","document_id":"doc-1")";

// Builds compact JSON with client_id and document_id first, then session_id if given, then the
// caller's members. For example, Body(R"("a":1)", "s") gives
// {"client_id":"vw-client-doc-1","document_id":"doc-1","session_id":"s","a":1}. The stub checks
// member order and spacing, so callers must pass members compact and in order.
std::string Body(const std::string& members, const std::string& session = {}) {
  std::string body = "{" + kContext;
  if (!session.empty()) body += R"(,"session_id":")" + session + "\"";
  return body + "," + members + "}";
}

std::string Handshake(DesktopStub& stub) {
  TestReply reply = PostV2(stub, "sessions/handshake/", kHandshakeBody);
  EXPECT_EQ(reply.status, 200);
  // value() returns an empty string if the answer has no session_id; EXPECT rather than ASSERT
  // lets the caller's test go on and fail later.
  return json::parse(reply.body).value("session_id", "");
}

// limit caps how many instructions one pull returns; the re-offer test uses 2 to leave one behind.
json Pull(DesktopStub& stub, const std::string& session, int limit = 8) {
  TestReply reply = PostV2(stub, "apply/pull/",
                           Body(R"("sync_run_id":"run-1","trigger":"manual","limit":)" +
                                    std::to_string(limit),
                                session));
  EXPECT_EQ(reply.status, 200);
  return json::parse(reply.body);
}

json Ack(DesktopStub& stub, const std::string& session, const std::string& acks) {
  TestReply reply = PostV2(
      stub, "apply/ack/",
      Body(R"("sync_run_id":"run-1","trigger":"apply_ack","acks":[)" + acks + "]", session));
  EXPECT_EQ(reply.status, 200);
  return json::parse(reply.body);
}

std::string AckEntry(const std::string& instruction, const std::string& uid,
                     const std::string& status, const std::string& fields = "") {
  // Every entry uses the same acknowledgement_id and a null fixture_id. fields is inserted as raw
  // JSON, so callers pass already-serialized field entries.
  return R"({"acknowledgement_id":"1700000000000000:0","instruction_id":")" + instruction +
         R"(","fixture_id":null,"vectorworks_uid":")" + uid + R"(","status":")" + status +
         R"(","message":"","fields":[)" + fields + "]}";
}

std::vector<std::string> Ids(const json& pull) {
  std::vector<std::string> ids;
  // Ids keep the order in which the pull offered the instructions.
  for (const auto& instruction : pull["instructions"]) ids.push_back(instruction["instruction_id"]);
  return ids;
}

TEST(DesktopStubShowTest, HandshakeDeliversMappingKnownFieldsAndAdoption) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  stub.SetFieldMapping({{"channel", "Channel"}, {"color", "Color"}});
  stub.SetKnownFields({"Channel", "Color", "Purpose"});
  stub.SetRequiresFullObservation(true);
  stub.SetVwVersion("2026");

  TestReply first = PostV2(stub, "sessions/handshake/", kHandshakeBody);
  // Session ids are numbered from session-1, and adoption stays null until SetAdoption is called.
  EXPECT_EQ(first.body,
            R"({"session_id":"session-1","requires_full_observation":true,"vw_version":"2026",)"
            R"("field_mapping":{"channel":"Channel","color":"Color"},)"
            R"("known_fields":["Channel","Color","Purpose"],"adoption":null})");

  struct AdoptionCase {
    AdoptionState state;
    const char* adoption;
  };
  // inventory_required is true only in the InventoryRequired state; the other states report it as
  // false.
  const AdoptionCase cases[] = {
      {AdoptionState::InventoryRequired,
       R"({"adoption_id":"adopt-7","status":"inventory_required","inventory_required":true})"},
      {AdoptionState::InventoryStaged,
       R"({"adoption_id":"adopt-7","status":"inventory_staged","inventory_required":false})"},
      {AdoptionState::Applying,
       R"({"adoption_id":"adopt-7","status":"applying","inventory_required":false})"},
  };
  for (const AdoptionCase& c : cases) {
    stub.SetAdoption(c.state, "adopt-7");
    json answer = json::parse(PostV2(stub, "sessions/handshake/", kHandshakeBody).body);
    EXPECT_EQ(answer["adoption"].dump(), c.adoption);
  }

  std::vector<SessionRecord> sessions = stub.Sessions();
  // Every handshake opens its own session: the first one plus one per adoption case makes four.
  ASSERT_EQ(sessions.size(), 4u);
  EXPECT_EQ(sessions[0].session_id, "session-1");
  EXPECT_EQ(sessions[0].client_id, "vw-client-doc-1");
  EXPECT_EQ(sessions[0].document_identity, "ident-1");
  EXPECT_EQ(sessions[0].plugin_version, "0.3.21");
  EXPECT_TRUE(stub.Violations().empty()) << stub.Violations()[0];
}

TEST(DesktopStubShowTest, HandshakeWithAnotherProtocolVersionIsRefused) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  std::string body = kHandshakeBody;
  // 25 is the length of "sync_protocol_version":2, so exactly that member is replaced with version
  // 3.
  body.replace(body.find("\"sync_protocol_version\":2"), 25, "\"sync_protocol_version\":3");
  // Another protocol version is refused with 426, opens no session and is also recorded as a
  // violation.
  EXPECT_EQ(PostV2(stub, "sessions/handshake/", body).status, 426);
  EXPECT_TRUE(stub.Sessions().empty());
  EXPECT_FALSE(stub.Violations().empty());
}

TEST(DesktopStubShowTest, DisconnectClosesTheClientsSessions) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  Handshake(stub);
  // The disconnect body carries no session_id; it closes the sessions of the client it names.
  const std::string disconnect = "{" + kContext + R"(,"reason":"stopped"})";
  EXPECT_EQ(PostV2(stub, "sessions/disconnect/", disconnect).status, 200);
  ASSERT_EQ(stub.Disconnects().size(), 1u);
  EXPECT_EQ(stub.Disconnects()[0].reason, "stopped");
  EXPECT_EQ(stub.Disconnects()[0].document_id, "doc-1");
  EXPECT_FALSE(stub.Sessions()[0].open);
  EXPECT_TRUE(stub.Violations().empty()) << stub.Violations()[0];
}

TEST(DesktopStubShowTest, ObservationsUpdateTheShowAndCommitTakesTheCandidates) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  const std::string session = Handshake(stub);
  auto observe = [&](const std::string& type, const std::string& objects,
                     const std::string& present, const std::string& hash) {
    TestReply reply = PostV2(
        stub, "observations/",
        Body(R"("sync_run_id":"vw_timer_1","trigger":"timer","observation_type":")" + type +
                 R"(","snapshot_hash":")" + hash + R"(","objects":[)" + objects +
                 R"(],"present_uids":[)" + present + R"(],"locally_changed_uids":[])",
             session));
    EXPECT_EQ(reply.status, 200);
    return json::parse(reply.body);
  };
  const std::string a1 =
      R"({"vectorworks_uid":"A","kestrune_fixture_id":"k-a","field_hash":"Channel=1;","fields":{"Channel":"1"}})";
  const std::string a2 =
      R"({"vectorworks_uid":"A","kestrune_fixture_id":"k-a","field_hash":"Channel=2;","fields":{"Channel":"2"}})";
  const std::string b1 =
      R"({"vectorworks_uid":"B","kestrune_fixture_id":"","field_hash":"","fields":{}})";

  // A full observation of two new objects counts two candidate changes.
  json full = observe("full", a1 + "," + b1, R"("A","B")", "11");
  EXPECT_EQ(full.dump(), R"({"sync_run_id":"vw_timer_1","candidate_change_count":2,)"
                         R"("accepted_candidate_count":2,"conflict_count":0,"snapshot_changed":true})");
  // Repeating the same objects and hash as a delta changes nothing, so there are zero candidates
  // and the snapshot is unchanged.
  json same = observe("delta", a1 + "," + b1, R"("A","B")", "11");
  EXPECT_EQ(same["candidate_change_count"], 0);
  EXPECT_EQ(same["snapshot_changed"], false);
  // A's field change and B's absence from present_uids are two candidates, and B leaves the show.
  json changed = observe("delta", a2, R"("A")", "12");  // A changed, B gone
  EXPECT_EQ(changed["candidate_change_count"], 2);

  std::map<std::string, ObservedFixture> fixtures = stub.ShowFixtures();
  ASSERT_EQ(fixtures.size(), 1u);
  EXPECT_EQ(fixtures["A"].fields["Channel"], "2");
  EXPECT_EQ(fixtures["A"].kestrune_fixture_id, "k-a");

  std::vector<ObservationRecord> observations = stub.Observations();
  ASSERT_EQ(observations.size(), 3u);
  EXPECT_EQ(observations[0].observation_type, "full");
  EXPECT_EQ(observations[0].session_id, session);
  EXPECT_EQ(observations[2].present_uids, std::vector<std::string>{"A"});

  TestReply commit =
      PostV2(stub, "candidates/commit/", Body(R"("sync_run_id":"vw_timer_1","trigger":"timer")", session));
  // The commit takes all accumulated candidates, 2 + 0 + 2 = 4. The next commit finds none, which
  // shows that committing empties them.
  EXPECT_EQ(commit.body, R"({"candidate_count":4,"committed_candidate_count":4,"error_count":0})");
  EXPECT_EQ(json::parse(PostV2(stub, "candidates/commit/",
                               Body(R"("sync_run_id":"x","trigger":"timer")", session))
                            .body)["candidate_count"],
            0);
  ASSERT_EQ(stub.Commits().size(), 2u);
  EXPECT_EQ(stub.Commits()[0].committed_candidate_count, 4);
  EXPECT_TRUE(stub.Violations().empty()) << stub.Violations()[0];
}

TEST(DesktopStubShowTest, CatalogAndInventoryAreRecordedAndInventoryEndsTheRequirement) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  // The adoption id contains a slash, so its path segment must be percent-encoded as adopt%2F1.
  stub.SetAdoption(AdoptionState::InventoryRequired, "adopt/1");
  const std::string session = Handshake(stub);
  EXPECT_EQ(PostV2(stub, "fields/catalog/",
                   Body(R"("vw_version":"2025","fields":["Channel","","Color"])", session))
                .status,
            200);
  ASSERT_EQ(stub.Catalogs().size(), 1u);
  // The catalog is recorded as sent, empty field names included.
  EXPECT_EQ(stub.Catalogs()[0].fields, (std::vector<std::string>{"Channel", "", "Color"}));

  const std::string inventory = Body(R"("snapshot_hash":"5","objects":[])", session);
  // An inventory for an adoption id the stub did not set is answered with 404.
  EXPECT_EQ(PostV2(stub, "revision-adoptions/other/inventory/", inventory).status, 404);
  EXPECT_EQ(PostV2(stub, "revision-adoptions/adopt%2F1/inventory/", inventory).status, 200);
  ASSERT_EQ(stub.Inventories().size(), 1u);
  EXPECT_EQ(stub.Inventories()[0].adoption_id, "adopt/1");
  // An accepted inventory moves the adoption from InventoryRequired to InventoryStaged.
  EXPECT_EQ(stub.Adoption(), AdoptionState::InventoryStaged);
  EXPECT_TRUE(stub.Violations().empty()) << stub.Violations()[0];
}

TEST(DesktopStubShowTest, InstructionsCarryWhatTheHelpersQueue) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  stub.SetFieldMapping({{"channel", "Channel"}, {"note", "User Field 1"}});
  const std::string session = Handshake(stub);
  // field_keys are derived by reversing the field mapping: Channel gives channel and User Field 1
  // gives note, as the first instruction below shows.
  stub.QueueUpdateFields("uid-1", {{"Channel", "12"}, {"User Field 1", "line\nbreak"}}, "k-1");
  stub.QueueCreateObject("k-9", "Spot 1", {{"Channel", "99"}});
  stub.QueueRepairObject("uid-2", "k-2", "Spot 2");
  stub.QueueDeleteObject("uid-3");
  InstructionSpec patch;
  patch.instruction_id = "custom";
  patch.vectorworks_uid = "uid-4";
  patch.fixture_id = 12;
  patch.values = {{"Channel", "4"}};
  // Explicit field_keys replace the ones derived from the mapping.
  patch.field_keys = std::vector<std::string>{"chan"};
  // With values_in_patch the values are nested under "patch" instead of a top-level "values"
  // member.
  patch.values_in_patch = true;
  EXPECT_EQ(stub.QueueInstruction(patch), "custom");

  json pull = Pull(stub, session);
  ASSERT_EQ(pull["instructions"].size(), 5u);
  // Generated ids count from instr-1 in queue order, and the newline in a value is sent
  // JSON-escaped.
  EXPECT_EQ(pull["instructions"][0].dump(),
            R"({"instruction_id":"instr-1","operation":"update_fields","vectorworks_uid":"uid-1",)"
            R"("kestrune_fixture_id":"k-1","fixture_id":null,"symbol_name":"",)"
            R"("field_keys":["channel","note"],)"
            R"("values":{"Channel":"12","User Field 1":"line\nbreak"}})");
  // A created object gets the vectorworks_uid new- plus its fixture id, here new-k-9.
  EXPECT_EQ(pull["instructions"][1].dump(),
            R"({"instruction_id":"instr-2","operation":"create_object","vectorworks_uid":"new-k-9",)"
            R"("kestrune_fixture_id":"k-9","fixture_id":null,"symbol_name":"Spot 1",)"
            R"("field_keys":["channel"],"values":{"Channel":"99"}})");
  EXPECT_EQ(pull["instructions"][2]["operation"], "repair_object");
  EXPECT_EQ(pull["instructions"][2]["symbol_name"], "Spot 2");
  EXPECT_EQ(pull["instructions"][3]["operation"], "delete_object");
  EXPECT_EQ(pull["instructions"][4].dump(),
            R"({"instruction_id":"custom","operation":"update_fields","vectorworks_uid":"uid-4",)"
            R"("kestrune_fixture_id":"","fixture_id":12,"symbol_name":"","field_keys":["chan"],)"
            R"("patch":{"values":{"Channel":"4"}}})");
  // All five were offered for the first time, so all count as created and none as requeued.
  EXPECT_EQ(pull["apply_instruction_count"], 5);
  EXPECT_EQ(pull["created_instruction_count"], 5);
  EXPECT_EQ(pull["requeued_instruction_count"], 0);
}

TEST(DesktopStubShowTest, NonAsciiLettersCanBeSentEscaped) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  const std::string session = Handshake(stub);
  // The value is the UTF-8 encoding of é; by default it is sent as raw UTF-8.
  stub.QueueUpdateFields("uid-1", {{"Purpose", "Caf\xc3\xa9"}});
  EXPECT_EQ(Pull(stub, session)["instructions"][0]["values"]["Purpose"], "Caf\xc3\xa9");
  stub.SetEscapeNonAscii(true);
  TestReply raw = PostV2(stub, "apply/pull/",
                         Body(R"("sync_run_id":"r","trigger":"manual","limit":8)", session));
  // The raw body is searched because parsing it would hide whether the letter was escaped.
  EXPECT_NE(raw.body.find(R"("Purpose":"Caf\u00e9")"), std::string::npos) << raw.body;
}

TEST(DesktopStubShowTest, UnacknowledgedInstructionsAreOfferedAgain) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  const std::string session = Handshake(stub);
  const std::string first = stub.QueueUpdateFields("uid-1", {{"Channel", "1"}});
  const std::string second = stub.QueueUpdateFields("uid-2", {{"Channel", "2"}});
  const std::string third = stub.QueueDeleteObject("uid-3");

  json pull = Pull(stub, session, 2);
  EXPECT_EQ(Ids(pull), (std::vector<std::string>{first, second}));
  // A pull that follows an unacknowledged pull offers the same instructions again and counts them
  // as requeued, not created.
  pull = Pull(stub, session, 2);  // nothing acknowledged: the same two again
  EXPECT_EQ(Ids(pull), (std::vector<std::string>{first, second}));
  EXPECT_EQ(pull["requeued_instruction_count"], 2);
  EXPECT_EQ(pull["created_instruction_count"], 0);

  json answer = Ack(stub, session,
                    AckEntry(first, "uid-1", "applied",
                             R"({"vw_field":"Channel","status":"applied","value":"1",)"
                             R"("observed_value":"1","message":""})") +
                        "," + AckEntry(second, "uid-2", "deferred"));
  // Only the applied entry had a field, so one field advanced. The deferred entry counts as an
  // acknowledgement but keeps its instruction pending.
  EXPECT_EQ(answer.dump(),
            R"({"ack_count":2,"advanced_field_count":1,"error_count":0,"object_missing_count":0})");
  // The deferred instruction comes back, followed by the third one, which was never offered
  // before.
  EXPECT_EQ(Ids(Pull(stub, session)), (std::vector<std::string>{second, third}));

  Ack(stub, session,
      AckEntry(second, "uid-2", "error") + "," + AckEntry(third, "uid-3", "object_missing"));
  // error and object_missing acknowledgements end an instruction just as applied does.
  EXPECT_TRUE(Pull(stub, session)["instructions"].empty());
  EXPECT_EQ(stub.PendingInstructionCount(), 0u);

  std::vector<InstructionRecord> records = stub.Instructions();
  ASSERT_EQ(records.size(), 3u);
  // The first instruction was offered in the first two pulls; the second was offered in three
  // pulls before its error acknowledgement.
  EXPECT_EQ(records[0].offer_count, 2);
  EXPECT_EQ(records[1].offer_count, 3);
  EXPECT_TRUE(records[1].acknowledged);
  ASSERT_TRUE(records[1].last_ack);
  EXPECT_EQ(records[1].last_ack->status, "error");

  // Acks keeps every entry from both acknowledgement requests: 2 + 2.
  ASSERT_EQ(stub.Acks().size(), 4u);
  std::optional<AckedField> field = stub.FieldAckFor(first, "Channel");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->status, "applied");
  EXPECT_EQ(field->observed_value, "1");
  EXPECT_EQ(stub.AckFor(first)->session_id, session);
  // AckFor returns an empty optional for an id that was never acknowledged.
  EXPECT_FALSE(stub.AckFor("never"));
  EXPECT_TRUE(stub.Violations().empty()) << stub.Violations()[0];
}

TEST(DesktopStubShowTest, AcknowledgingUnknownOrUnpulledInstructionsIsAViolation) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  const std::string session = Handshake(stub);
  const std::string queued = stub.QueueUpdateFields("uid-1", {{"Channel", "1"}});
  json answer = Ack(stub, session,
                    AckEntry("ghost", "uid-9", "applied") + "," +
                        AckEntry(queued, "uid-other", "applied"));
  // The ghost entry is not counted. The queued instruction's entry is counted even though it
  // breaks two rules.
  EXPECT_EQ(answer["ack_count"], 1);
  std::vector<std::string> violations = stub.Violations();
  // One violation for the ghost id, and two for the queued entry: it was never pulled, and it
  // names uid-other instead of uid-1.
  ASSERT_EQ(violations.size(), 3u);
  EXPECT_NE(violations[0].find("unknown instruction \"ghost\""), std::string::npos);
  EXPECT_NE(violations[1].find("never pulled"), std::string::npos);
  EXPECT_NE(violations[2].find("another object UID"), std::string::npos);
}

TEST(DesktopStubShowTest, ApplyWaitAnswersAtOnceWhenSomethingIsQueued) {
  DesktopStub stub;
  ASSERT_TRUE(stub.Start());
  const std::string session = Handshake(stub);
  const std::string wait = Body(
      R"("sync_run_id":"vw_apply_wait_1","trigger":"apply_wait","timeout_seconds":60)", session);

  // The 20 ms limit caps the wait even though the request asks for 60 seconds, so the empty queue
  // answers with wait_timed_out.
  stub.SetApplyWaitLimit(milliseconds(20));
  TestReply empty = PostV2(stub, "apply/wait/", wait);
  EXPECT_EQ(empty.body,
            R"({"sync_run_id":"vw_apply_wait_1","apply_available":false,"can_apply":false,)"
            R"("apply_blocked_by_review":false,"wait_timed_out":true,)"
            R"("pending_apply_instruction_count":0,"created_instruction_count":0,)"
            R"("requeued_instruction_count":0,"review_count":0,"retry_after_ms":0})");

  // Without the limit the wait lasts until an instruction is queued: the
  // answer comes far sooner than the minute the request asks to wait.
  stub.SetApplyWaitLimit(milliseconds(-1));
  const auto start = std::chrono::steady_clock::now();
  // The client timeout of 120000 ms exceeds the requested minute, so only the stub's answer can
  // end this request early.
  auto pending =
      std::async(std::launch::async, [&] { return PostV2(stub, "apply/wait/", wait, 120000); });
  // Two ApplyWait requests means the one above has arrived as well, so queuing now wakes a waiting
  // request.
  ASSERT_TRUE(stub.WaitForRequests(DesktopRequestKind::ApplyWait, 2, milliseconds(30000)));
  stub.QueueDeleteObject("uid-1");
  json answer = json::parse(pending.get().body);
  // 6000 ms is a tenth of the requested 60 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(6000));
  EXPECT_EQ(answer["apply_available"], true);
  EXPECT_EQ(answer["wait_timed_out"], false);
  EXPECT_EQ(answer["pending_apply_instruction_count"], 1);
  EXPECT_EQ(answer["created_instruction_count"], 1);
  EXPECT_TRUE(stub.Violations().empty()) << stub.Violations()[0];
}

}  // namespace
}  // namespace LXSync::Testing
