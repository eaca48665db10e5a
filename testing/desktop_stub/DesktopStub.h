// DesktopStub: a stand-in for the Kestrune desktop application's local sync
// service, for tests and demos. It is a real HTTP server on 127.0.0.1 that
// serves discovery ("/api/local-runtime/vectorworks-discovery/") and the v2
// sync protocol ("/api/integrations/vectorworks/v2/shows/<show>/...") over an
// in-memory show with one show id and one API key at a time.
//
// Contract:
// - Start() binds 127.0.0.1 (the given port, or a free one) and serves on its
//   own threads until Stop() or destruction. Stop() releases held and waiting
//   requests first, so it never waits for a test to release them. A stopped
//   stand-in may be started again; the show and the records survive.
// - Every request is recorded before it is answered. Each is checked against
//   what the plug-in must send (method, user agent, Accept, Content-Type,
//   X-LX-API-Key, a JSON body with the members of its request in their order,
//   compact); every departure is kept as a protocol violation, and a body that
//   is not valid JSON is one too. The checks never change the answer except
//   where the service itself would refuse: a wrong or missing key gets 401, an
//   unknown show 404, invalid JSON 400, a wrong method 405, an unknown path 404.
// - Faults (see Fault) replace or delay the normal answer per request kind or
//   per exact path.
// - All members are thread-safe. Starting the stand-in sets SIGPIPE to be
//   ignored in the process, so that writing to a client that gave up cannot
//   kill the test.
//
// The show: sessions from handshakes (closed by disconnects), a settable field
// mapping and known-field list (delivered by the handshake), a settable
// revision adoption, the field catalog, revision inventories, observations
// ("full" replaces what the show holds, "delta" updates it; every new or
// changed device is an accepted candidate), candidate commits, and an apply
// queue. Pull returns, in queue order and at most "limit" of them, every
// instruction not yet acknowledged with a final status, so that an instruction
// pulled but not acknowledged is offered again; an acknowledgement with the
// status "deferred" or "pending_geometry" leaves it queued too. Wait returns
// as soon as an instruction is queued, else after the requested time (or the
// shorter limit a test sets).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DesktopStubRecords.h"
#include "SyncRecords.h"

namespace LXSync::Testing {

class DesktopStub {
 public:
  struct Options {
    std::string show_id = "show-1";
    std::string api_key = "stub-api-key";
    int port = 0;  // 0: any free port
    std::string user_agent = "Kestrune-Sync/0.3.21";
  };

  DesktopStub();
  explicit DesktopStub(Options options);
  ~DesktopStub();
  DesktopStub(const DesktopStub&) = delete;
  DesktopStub& operator=(const DesktopStub&) = delete;

  // Binds and starts serving; false when the port cannot be bound.
  [[nodiscard]] bool Start();
  void Stop();
  bool IsRunning() const;

  int Port() const;             // the bound port; 0 before the first Start()
  std::string BaseUrl() const;  // "http://127.0.0.1:<port>"
  const Options& options() const;  // as given: api_key is the first key
  // The API key the service accepts now. SetApiKey issues a new one, as the
  // desktop application does when its key is rotated: from then on only the
  // new key is accepted, whatever request is under way.
  std::string ApiKey() const;
  void SetApiKey(std::string api_key);
  // A complete, enabled binding to this show (base URL, show id, API key).
  SyncBinding MakeBinding() const;

  // --- Recording and checks.
  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(DesktopRequestKind kind) const;
  std::size_t RequestCount(DesktopRequestKind kind = DesktopRequestKind::Any) const;
  // Waits until at least `count` requests of the kind have arrived.
  bool WaitForRequests(DesktopRequestKind kind, std::size_t count,
                       std::chrono::milliseconds timeout) const;
  // Waits until at least `count` requests of the kind have been answered
  // or dropped.
  bool WaitForAnswered(DesktopRequestKind kind, std::size_t count,
                       std::chrono::milliseconds timeout) const;
  std::vector<std::string> Violations() const;
  void ClearRecords();  // requests and violations; the show stays

  // --- Faults.
  void InjectFault(DesktopRequestKind kind, Fault fault);
  void InjectFaultForPath(std::string path, Fault fault);  // exact path, no query
  void ClearFaults();
  std::size_t HeldCount() const;
  bool WaitForHeld(std::size_t count, std::chrono::milliseconds timeout) const;
  void ReleaseHeld();  // releases the requests held now

  // --- The show's settings.
  void SetFieldMapping(std::map<std::string, std::string> sync_key_to_field);
  void SetKnownFields(std::vector<std::string> fields);
  void SetRequiresFullObservation(bool required);
  void SetVwVersion(std::string version);  // empty: the handshake sends none
  void SetAdoption(AdoptionState state, std::string adoption_id = "adoption-1");
  AdoptionState Adoption() const;
  // Caps how long an apply wait waits for instructions (tests keep it short).
  void SetApplyWaitLimit(std::chrono::milliseconds limit);
  // Writes answers with every non-ASCII letter as a \u escape.
  void SetEscapeNonAscii(bool escape);

  // --- The apply queue. Each returns the instruction id.
  std::string QueueInstruction(InstructionSpec spec);
  // Queues several instructions at once, as one batch: no wait or pull sees
  // some of them without the others. Returns their ids in order.
  std::vector<std::string> QueueInstructions(std::vector<InstructionSpec> specs);
  // The instructions that the Queue… calls below make.
  static InstructionSpec UpdateFieldsSpec(const std::string& vectorworks_uid, FieldValues values,
                                          const std::string& kestrune_fixture_id = {});
  static InstructionSpec CreateObjectSpec(const std::string& kestrune_fixture_id,
                                          const std::string& symbol_name, FieldValues values = {});
  static InstructionSpec RepairObjectSpec(const std::string& vectorworks_uid,
                                          const std::string& kestrune_fixture_id,
                                          const std::string& symbol_name = {});
  static InstructionSpec DeleteObjectSpec(const std::string& vectorworks_uid,
                                          const std::string& kestrune_fixture_id = {});
  std::string QueueUpdateFields(const std::string& vectorworks_uid, FieldValues values,
                                const std::string& kestrune_fixture_id = {});
  // The instruction's object UID is "new-" + the identity.
  std::string QueueCreateObject(const std::string& kestrune_fixture_id,
                                const std::string& symbol_name, FieldValues values = {});
  std::string QueueRepairObject(const std::string& vectorworks_uid,
                                const std::string& kestrune_fixture_id,
                                const std::string& symbol_name = {});
  std::string QueueDeleteObject(const std::string& vectorworks_uid,
                                const std::string& kestrune_fixture_id = {});
  std::vector<InstructionRecord> Instructions() const;
  std::size_t PendingInstructionCount() const;

  // --- What the plug-in told the show.
  std::vector<AckRecord> Acks() const;  // every entry, in arrival order
  std::optional<AckRecord> AckFor(const std::string& instruction_id) const;  // the latest
  std::optional<AckedField> FieldAckFor(const std::string& instruction_id,
                                        const std::string& vw_field) const;
  std::vector<SessionRecord> Sessions() const;
  std::vector<DisconnectRecord> Disconnects() const;
  std::vector<CatalogRecord> Catalogs() const;
  std::vector<ObservationRecord> Observations() const;
  std::vector<InventoryRecord> Inventories() const;
  std::vector<CommitRecord> Commits() const;
  // The devices the show holds now, by object UID.
  std::map<std::string, ObservedFixture> ShowFixtures() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace LXSync::Testing
