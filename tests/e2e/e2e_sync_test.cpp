// The sync at work once a drawing is bound: edits reported as a "delta"
// observation, the four kinds of instruction applied, verified and
// acknowledged by the next run, instructions offered again after a run was
// cancelled, and the focus notifications.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "E2ETestSupport.h"

namespace E2E {
namespace {

using LXSync::Testing::AckRecord;
using LXSync::Testing::Fault;
using LXSync::Testing::InstructionRecord;

std::vector<std::string> Sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

const LXSync::Testing::ObservedFixture* Find(const ObservationRecord& observation,
                                             const std::string& uuid) {
  for (const auto& object : observation.objects)
    if (object.vectorworks_uid == uuid) return &object;
  return nullptr;
}

std::optional<InstructionRecord> Instruction(DesktopStub& stub, const std::string& id) {
  for (const auto& record : stub.Instructions())
    if (record.spec.instruction_id == id) return record;
  return std::nullopt;
}

TEST(E2ESync, EditsInTheHostAreReportedAsADeltaWithTheChangedUuids) {
  RunIsolated([](E2EHost& host) {
    ASSERT_TRUE(host.StartAndSettle());

    std::size_t from = host.ObservationCount();
    host.session.EditParam(host.devices[2], "Purpose", "Moved to FOH");
    auto observation = host.WaitForObservation("vw_edit", from);
    ASSERT_TRUE(observation);
    EXPECT_EQ(observation->observation_type, "delta");
    EXPECT_EQ(observation->locally_changed_uids, std::vector<std::string>{host.devices[2]->uuid});
    EXPECT_EQ(observation->present_uids.size(), host.devices.size());
    const auto* reported = Find(*observation, host.devices[2]->uuid);
    ASSERT_NE(reported, nullptr);
    EXPECT_EQ(reported->fields.at("Purpose"), "Moved to FOH");

    // Two devices changed, one of them moved, announced with another code.
    ASSERT_TRUE(host.WaitForPoll());
    from = host.ObservationCount();
    SimHost::SimDrawing::SetParam(host.devices[0], "Color", "R26");
    auto offset = host.devices[4]->matrix.GetOffset();
    offset.x += 250;
    host.devices[4]->matrix.SetOffset(offset);
    host.session.Notify(KestruneSimCode("PObj"));
    observation = host.WaitForObservation("vw_edit", from);
    ASSERT_TRUE(observation);
    EXPECT_EQ(observation->observation_type, "delta");
    EXPECT_EQ(Sorted(observation->locally_changed_uids),
              Sorted({host.devices[0]->uuid, host.devices[4]->uuid}));
    EXPECT_EQ(Find(*observation, host.devices[4]->uuid)->fields.at("X"), "-1250");
    EXPECT_EQ(Find(*observation, host.devices[0]->uuid)->fields.at("Color"), "R26");
    EXPECT_TRUE(host.Stub().Violations().empty());
  });
}

TEST(E2ESync, InstructionsAreAppliedVerifiedAndAcknowledgedByTheNextRun) {
  RunIsolated([](E2EHost& host) {
    DesktopStub& stub = host.Stub();
    stub.SetEscapeNonAscii(true);  // "\u00e9" on the wire
    ASSERT_TRUE(host.StartAndSettle());
    const auto before_repair = host.session.DeviceRow(host.devices[2]->uuid);
    const std::string line_break = "Key light\nDown stage left";
    const std::string accented = "Ros\xC3\xA9";

    // Control stays with the module for now: nothing is regenerated. The
    // show offers the five instructions together, so that one pull takes
    // them all: a run in flight may pull at any moment.
    host.session.return_to_host = false;
    const std::vector<std::string> ids = stub.QueueInstructions({
        DesktopStub::UpdateFieldsSpec(host.devices[0]->uuid, {{"Purpose", line_break}}),
        DesktopStub::UpdateFieldsSpec(host.devices[1]->uuid, {{"Color", accented}}),
        DesktopStub::CreateObjectSpec("ks-new-1", "Generic Spot",
                                      {{"Channel", "501"}, {"Purpose", "Special"}, {"Device Type", "Spot 575"},
                                       {"X", "2500"}, {"Y", "-1500"}, {"Rotation", "90"}}),
        DesktopStub::RepairObjectSpec(host.devices[2]->uuid, "ks-repair-3", "Generic Spot"),
        DesktopStub::DeleteObjectSpec(host.devices[3]->uuid),
    });
    const std::string& update1 = ids[0];
    const std::string& update2 = ids[1];
    const std::string& create = ids[2];
    const std::string& repair = ids[3];
    const std::string& remove = ids[4];

    // The batch is applied; the creation waits for its geometry.
    SimObject* created = nullptr;
    ASSERT_TRUE(host.PumpUntil([&] {
      for (SimObject* device : host.session.Drawing().LightingDevices())
        if (device->uuid.rfind("{5100AA00", 0) == 0) created = device;
      return created != nullptr;
    }));
    host.session.PumpFor(300ms);
    EXPECT_EQ(created->regenerations, 0);
    EXPECT_GT(host.session.Drawing().PendingRegenerations(), 0u);
    EXPECT_EQ(SimHost::SimDrawing::Param(host.devices[0], "Purpose"), line_break);
    EXPECT_TRUE(host.devices[3]->deleted);
    EXPECT_TRUE(stub.Acks().empty()) << "a batch waiting for geometry was acknowledged:" << [&] {
      std::string acked;
      for (const AckRecord& ack : stub.Acks()) acked += " " + ack.instruction_id + " " + ack.status + ";";
      return acked;
    }();

    // Control returns to the host: the creation and the repair verify.
    host.session.return_to_host = true;
    ASSERT_TRUE(host.PumpUntil([&] {
      return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
        const auto record = Instruction(stub, id);
        return record && record->acknowledged;
      });
    }));

    // Acknowledged by the run after the one that pulled: a new handshake
    // comes between the pull and the acknowledgement.
    std::uint64_t pulled_at = 0;
    for (const auto& pull : stub.Requests(DesktopRequestKind::ApplyPull))
      if (pulled_at == 0 && pull.response_body.find(update1) != std::string::npos) pulled_at = pull.sequence;
    std::uint64_t acked_at = 0;
    for (const auto& ack : stub.Requests(DesktopRequestKind::ApplyAck))
      if (acked_at == 0 && ack.body.find(update1) != std::string::npos) acked_at = ack.sequence;
    ASSERT_GT(pulled_at, 0u);
    ASSERT_GT(acked_at, pulled_at);
    const auto handshakes = host.RequestsAfter(pulled_at, DesktopRequestKind::Handshake);
    ASSERT_FALSE(handshakes.empty());
    EXPECT_LT(handshakes.front().sequence, acked_at);

    const AckRecord u1 = *stub.AckFor(update1);
    EXPECT_EQ(u1.status, "applied");
    ASSERT_EQ(u1.fields.size(), 1u);
    EXPECT_EQ(u1.fields[0].vw_field, "Purpose");
    EXPECT_EQ(u1.fields[0].status, "applied");
    EXPECT_EQ(u1.fields[0].value, line_break);
    EXPECT_EQ(u1.fields[0].observed_value, line_break);
    EXPECT_EQ(stub.AckFor(update2)->status, "applied");
    EXPECT_EQ(SimHost::SimDrawing::Param(host.devices[1], "Color"), accented);

    const AckRecord made = *stub.AckFor(create);
    EXPECT_EQ(made.status, "applied");
    EXPECT_TRUE(made.creation_verified);
    EXPECT_EQ(made.symbol_name, "Generic Spot");
    EXPECT_EQ(made.layer_name, "Design Layer-1");
    EXPECT_EQ(made.created_vectorworks_uid, created->uuid);
    const auto row = host.session.DeviceRow(created->uuid);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->identity, "ks-new-1");
    EXPECT_EQ(row->params.at("Symbol Name"), "Generic Spot");
    EXPECT_EQ(row->params.at("Channel"), "501");
    EXPECT_NEAR(row->x, 2500, 1e-9);
    EXPECT_NEAR(row->y, -1500, 1e-9);
    EXPECT_NEAR(row->rotation, 90, 1e-9);
    EXPECT_GE(row->regenerations, 1);

    const AckRecord repaired = *stub.AckFor(repair);
    EXPECT_EQ(repaired.status, "applied");
    EXPECT_TRUE(repaired.creation_verified);
    const auto after_repair = host.session.DeviceRow(host.devices[2]->uuid);
    EXPECT_EQ(after_repair->identity, "ks-repair-3");
    EXPECT_EQ(after_repair->params.at("Symbol Name"), "Generic Spot");
    EXPECT_EQ(after_repair->x, before_repair->x);
    EXPECT_EQ(after_repair->rotation, before_repair->rotation);

    const AckRecord deleted = *stub.AckFor(remove);
    EXPECT_EQ(deleted.status, "applied");
    EXPECT_EQ(deleted.message, "Vectorworks object was deleted.");
    EXPECT_FALSE(host.session.DeviceRow(host.devices[3]->uuid));

    // The next observation tells the show what the drawing holds now.
    const std::size_t from = host.ObservationCount();
    host.session.EditParam(host.devices[5], "Purpose", "Edited after the batch");
    const auto observation = host.WaitForObservation("vw_edit", from);
    ASSERT_TRUE(observation);
    EXPECT_EQ(observation->observation_type, "full");  // the set of devices changed
    ASSERT_NE(Find(*observation, created->uuid), nullptr);
    EXPECT_EQ(Find(*observation, created->uuid)->kestrune_fixture_id, "ks-new-1");
    EXPECT_EQ(Find(*observation, host.devices[2]->uuid)->kestrune_fixture_id, "ks-repair-3");
    EXPECT_EQ(Find(*observation, host.devices[3]->uuid), nullptr);
    EXPECT_EQ(Find(*observation, host.devices[0]->uuid)->fields.at("Purpose"), line_break);
    EXPECT_EQ(Find(*observation, host.devices[1]->uuid)->fields.at("Color"), accented);
    EXPECT_EQ(host.CountLog("Kestrune Sync: Some changes could not be applied. Review Sync Status in Kestrune."), 0);
    EXPECT_EQ(host.session.Drawing().dead_handle_uses, 0);
    EXPECT_TRUE(stub.Violations().empty());
  });
}

TEST(E2ESync, InstructionsPulledByACancelledRunAreOfferedAgain) {
  RunIsolated([](E2EHost& host) {
    DesktopStub& stub = host.Stub();
    ASSERT_TRUE(host.StartAndSettle());

    stub.InjectFault(DesktopRequestKind::ApplyPull, Fault::Hold());
    const std::string id = stub.QueueUpdateFields(host.devices[0]->uuid, {{"Purpose", "Re-offered"}});
    ASSERT_TRUE(host.PumpUntil([&] { return stub.HeldCount() == 1; }));

    // The user stops sync while the pull is under way.
    ASSERT_TRUE(host.session.StopSync());
    stub.ClearFaults();
    stub.ReleaseHeld();
    ASSERT_TRUE(stub.WaitForAnswered(DesktopRequestKind::ApplyPull, 1, kE2EWait));
    host.session.PumpFor(300ms);
    auto record = Instruction(stub, id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->offer_count, 1);
    EXPECT_FALSE(record->acknowledged);
    EXPECT_EQ(SimHost::SimDrawing::Param(host.devices[0], "Purpose"), "Front light");
    EXPECT_EQ(stub.RequestCount(DesktopRequestKind::ApplyAck), 0u);
    ASSERT_TRUE(stub.WaitForAnswered(DesktopRequestKind::Disconnect, 1, kE2EWait));

    // Started again: the instruction comes back and is applied once.
    ASSERT_TRUE(host.session.StartSync(std::nullopt));
    ASSERT_TRUE(host.PumpUntil([&] {
      const auto again = Instruction(stub, id);
      return again && again->acknowledged;
    }));
    record = Instruction(stub, id);
    EXPECT_EQ(record->offer_count, 2);
    EXPECT_EQ(record->last_ack->status, "applied");
    EXPECT_EQ(SimHost::SimDrawing::Param(host.devices[0], "Purpose"), "Re-offered");
    EXPECT_EQ(stub.Acks().size(), 1u);
  });
}

// A desktop application that answers the wait at once with nothing to apply:
// the idle drawing waits again only a second after each answer, instead of
// at every host event.
TEST(E2ESync, AnIdleDrawingWaitsAtMostTwiceASecondWhenTheWaitAnswersAtOnce) {
  RunIsolated([](E2EHost& host) {
    host.Stub().SetApplyWaitLimit(0ms);
    ASSERT_TRUE(host.StartAndSettle());
    const std::uint64_t mark = host.Mark();
    host.session.PumpFor(20s);
    const std::size_t waits = host.RequestsAfter(mark, DesktopRequestKind::ApplyWait).size();
    EXPECT_GE(waits, 1u);
    EXPECT_LE(waits, 40u);
    // Each wait is a run of its own, and nothing else runs.
    EXPECT_LE(host.RequestsAfter(mark, DesktopRequestKind::Handshake).size(), 41u);
    EXPECT_TRUE(host.RequestsAfter(mark, DesktopRequestKind::Observation).empty());
  });
}

TEST(E2ESync, FocusGainedObservesAtOnceThenStaysQuietThenPulls) {
  RunIsolated([](E2EHost& host) {
    ASSERT_TRUE(host.StartAndSettle());

    // Focus lost on a drawing without edits: nothing to report.
    std::size_t from = host.ObservationCount();
    host.session.Notify(KestruneSimCode("AppA"), 1);
    host.session.PumpFor(100ms);
    EXPECT_EQ(host.ObservationCount(), from);

    // Focus gained while a poll is in flight: an observation as soon as it
    // ends, then two quiet seconds without polling, then the focus pull. (A
    // poll that had already ended when the focus came back would be collected
    // by the focus run and queue the next poll, which a quiet period lets
    // through.)
    host.Stub().InjectFault(DesktopRequestKind::ApplyWait, Fault::Hold().Times(1));
    ASSERT_TRUE(host.PumpUntil([&] { return host.Stub().HeldCount() == 1; }));
    const auto gained = std::chrono::steady_clock::now();
    host.session.Notify(KestruneSimCode("AppA"), 0);
    host.Stub().ReleaseHeld();
    ASSERT_TRUE(host.WaitForObservation("focus_gain", from));
    const std::uint64_t mark = host.Mark();
    const auto pulled = host.WaitForObservation("focus_pull", from);
    ASSERT_TRUE(pulled);
    EXPECT_GE(std::chrono::steady_clock::now() - gained, 1s);
    const auto observations = host.RequestsAfter(mark, DesktopRequestKind::Observation);
    ASSERT_FALSE(observations.empty());
    EXPECT_TRUE(host.RequestsAfter(mark, DesktopRequestKind::ApplyWait).empty() ||
                host.RequestsAfter(mark, DesktopRequestKind::ApplyWait).front().sequence >
                    observations.front().sequence)
        << "the engine polled during the quiet period";
    EXPECT_TRUE(host.WaitForBaseline(mark));
  });
}

TEST(E2ESync, FocusLostWithEditsReportsThem) {
  RunIsolated([](E2EHost& host) {
    ASSERT_TRUE(host.StartAndSettle());

    // The user edits, leaves the host idle for a few seconds, then switches
    // to another application.
    const std::time_t last_run = host.Quiesce();
    while (std::time(nullptr) < last_run + 3) std::this_thread::sleep_for(20ms);
    const std::size_t from = host.ObservationCount();
    SimHost::SimDrawing::SetParam(host.devices[1], "Purpose", "Changed before leaving");
    host.session.Notify(KestruneSimCode("Edit"));
    host.session.Notify(KestruneSimCode("AppA"), 1);
    const auto observation = host.WaitForObservation("focus_loss", from);
    ASSERT_TRUE(observation);
    EXPECT_EQ(observation->observation_type, "delta");
    EXPECT_EQ(observation->locally_changed_uids, std::vector<std::string>{host.devices[1]->uuid});
  });
}

// The user stops sync while a created Lighting Device waits for its
// geometry: what was applied is still acknowledged (as pending), and when
// sync starts again the creation offered anew finds the device it made
// instead of making a second one.
TEST(E2ESync, ACreationOfferedAgainAfterAStopMakesNoSecondDevice) {
  RunIsolated([](E2EHost& host) {
    DesktopStub& stub = host.Stub();
    ASSERT_TRUE(host.StartAndSettle());
    const std::size_t devices = host.session.Drawing().LightingDevices().size();

    host.session.return_to_host = false;  // the creation waits for its geometry
    const std::string create = stub.QueueCreateObject("ks-again-1", "Generic Spot",
                                                      {{"Channel", "502"}, {"Purpose", "Special"}});
    ASSERT_TRUE(host.PumpUntil(
        [&] { return host.session.Drawing().LightingDevices().size() == devices + 1; }));
    host.session.PumpFor(200ms);
    ASSERT_TRUE(host.session.StopSync());

    host.session.return_to_host = true;
    ASSERT_TRUE(host.session.StartSync(std::nullopt));
    ASSERT_TRUE(host.PumpUntil([&] {
      const auto record = Instruction(stub, create);
      return record && record->acknowledged;
    }));
    EXPECT_EQ(host.session.Drawing().LightingDevices().size(), devices + 1);
    const std::vector<AckRecord> acks = stub.Acks();
    ASSERT_GE(acks.size(), 2u);
    EXPECT_EQ(acks.front().instruction_id, create);
    EXPECT_EQ(acks.front().status, "pending_geometry");  // sent by the run after the stop
    EXPECT_EQ(acks.back().status, "applied");
    EXPECT_EQ(Instruction(stub, create)->offer_count, 2);
    EXPECT_TRUE(stub.Violations().empty());
  });
}

// The desktop application issues a new API key while the acknowledgement of
// an applied update is on its way: the old key is refused (401) and the
// acknowledgement stays stored. The user edits the same field and then
// reconnects as the log asks (Reset Sync Configuration, Start Sync with the
// new blob): the stored acknowledgement goes first, under the new key, so the
// update is not offered again and the user's value stays.
TEST(E2ESync, AStoredAcknowledgementOutlivesANewApiKey) {
  const std::string new_key = "e2e-rotated-key-6d0e";
  E2EOptions options;
  options.other_secrets = {new_key};
  RunIsolated(options, [&](E2EHost& host) {
    DesktopStub& stub = host.Stub();
    ASSERT_TRUE(host.StartAndSettle());
    SimObject* device = host.devices[0];

    stub.InjectFault(DesktopRequestKind::ApplyAck, Fault::Hold().Times(1));
    const std::string update =
        stub.QueueUpdateFields(device->uuid, {{"Purpose", "From the desktop"}});
    ASSERT_TRUE(host.PumpUntil([&] { return stub.HeldCount() == 1; }));
    EXPECT_EQ(SimHost::SimDrawing::Param(device, "Purpose"), "From the desktop");
    stub.SetApiKey(new_key);
    stub.ReleaseHeld();
    ASSERT_TRUE(host.WaitForLog(
        "Kestrune Sync: The API key was rejected. Reconnect this document in Kestrune. Retrying in "
        "15 seconds."));
    const auto refused = stub.Requests(DesktopRequestKind::ApplyAck);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].status, 401);
    EXPECT_FALSE(Instruction(stub, update)->acknowledged);

    host.session.EditParam(device, "Purpose", "The user's value");
    ASSERT_TRUE(host.session.ResetSyncConfiguration());
    host.Quiesce();  // the disconnect and any run in flight have ended
    const std::uint64_t mark = host.Mark();
    ASSERT_TRUE(host.session.StartSync(host.Blob(new_key)));
    ASSERT_TRUE(host.WaitForBaseline(mark));
    host.session.PumpFor(300ms);  // polls that would bring the update back

    // The stored acknowledgement went first, once, under the new key.
    const auto acks = host.RequestsAfter(mark, DesktopRequestKind::ApplyAck);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].status, 200);
    EXPECT_EQ(acks[0].Header("X-LX-API-Key"), new_key);
    EXPECT_NE(acks[0].body.find(update), std::string::npos);
    const auto observations = host.RequestsAfter(mark, DesktopRequestKind::Observation);
    ASSERT_FALSE(observations.empty());
    EXPECT_LT(acks[0].sequence, observations.front().sequence);
    const auto record = Instruction(stub, update);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->acknowledged);
    EXPECT_EQ(record->offer_count, 1);

    // The user's value stays in the drawing and reaches the show.
    EXPECT_EQ(SimHost::SimDrawing::Param(device, "Purpose"), "The user's value");
    const auto shown = stub.ShowFixtures();
    ASSERT_TRUE(shown.count(device->uuid));
    EXPECT_EQ(shown.at(device->uuid).fields.at("Purpose"), "The user's value");
    // Nothing is left behind in the saved settings.
    for (const auto& [key, value] : host.session.Sdk().SavedSettings().Entries()) {
      EXPECT_TRUE(key.second.rfind("pending_apply_ack", 0) != 0 || value.empty()) << key.second;
    }
    EXPECT_TRUE(stub.Violations().empty());
  });
}

}  // namespace
}  // namespace E2E
