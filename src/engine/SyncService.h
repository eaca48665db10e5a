// The sync engine: one object per process, created on first use over the
// single host adapter and destroyed when the process ends.
//
// Who calls it: the host integration, on the host thread only (menu
// commands, document and focus notifications, and `Tick` after every host
// event). Every public operation returns quickly: network exchanges run on
// one worker thread per run (at most one at a time) and on detached
// disconnect threads; the host thread never waits for the network.
//
// What it owns: the binding store, the worker thread, the one queued
// trigger, the failure back-off, the host-verification hold and the
// remembered binding for disconnects. The binding itself is reloaded from
// the stored settings at every decision that acts on it, so a changed
// drawing or changed settings void a run's result.
//
// What it never does: call the host from any thread but the host thread,
// hold its mutex while calling the host, let an exception reach the host
// from a public operation, or start a run while it is already inside one of
// its own host calls (a re-entrant call only queues its trigger).
//
// Construction has no side effect (no thread, no host call). Destruction
// cancels a running worker and joins it; a held verification and a parked
// result are discarded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "DocumentBindingStore.h"
#include "IVWHost.h"
#include "SyncHttpClient.h"
#include "SyncRecords.h"

namespace LXSync {

// True only with a baseline, and then exactly for "vw_edit", "focus_loss",
// "document_save", "focus_gain", "focus_pull", "timer" and "manual".
bool ShouldReportLocalChangesForTrigger(const std::string& trigger, bool baseline_ready);

// "vw_edit" when local changes exist and the trigger is none of "vw_edit",
// "focus_loss" and "document_save"; otherwise the trigger unchanged.
std::string PromoteObservationTriggerForLocalChanges(const std::string& trigger,
                                                     bool has_local_changes);

// Everything one worker run reads (SyncService::WorkerRequest): built on the
// host thread and moved into the worker, which reads nothing else.
struct SyncWorkerRequest {
  SyncBinding binding;
  std::string pending_ack_payload;
  std::string pending_ack_key;  // the setting it was read from
  std::string trigger;      // after promotion to "vw_edit"
  std::string sync_run_id;  // "vw_" + trigger as passed in + "_" + seconds
  // The run of the user's Start: its failure is told even when it repeats
  // the one told last.
  bool user_start = false;
  std::string document_identity;
  // Which open drawing it was built for, as the host tells them apart
  // (empty when the host cannot).
  std::string document_instance;
  // Also whether `binding` holds the fixture states: a run that observes
  // nothing loads it without them, and they are read again before any save.
  bool observe = false;
  bool full_observation_requested = false;
  bool no_baseline = false;
  bool uid_set_changed = false;
  std::int64_t change_sequence = 0;
  std::vector<FixturePayload> fixtures;  // each with field_hash set
  std::vector<std::string> present_uids;
  std::unordered_set<std::string> locally_changed_uids;
  std::vector<std::string> catalog_field_names;
  std::int64_t catalog_epoch = 0;
  std::uint64_t run_generation = 0;
  SharedCancelFlag cancel_flag;
};

// The outcome of one worker run (SyncService::WorkerResult). Only the worker
// writes it until it is parked; then the host thread works on its own copy.
struct SyncWorkerResult {
  bool success = false;
  std::string error_message;
  SyncWorkerRequest request;
  SyncBinding binding;  // as the handshake updated it
  V2HandshakeResult handshake;
  V2ObserveResult observation;
  V2CommitResult commit;
  V2WaitApplyResult wait;
  V2PullApplyResult pull;
  std::vector<FixturePayload> apply_fixtures;
  std::vector<V2ApplyInstruction> instructions;
  bool field_mapping_changed = false;
  bool catalog_updated = false;
  bool binding_changed = false;
  bool adoption_active = false;
  bool inventory_staged = false;
  std::int64_t accepted_candidate_count = 0;
  std::string sync_run_id;
  std::int32_t commit_error_count = 0;
  std::int32_t conflict_count = 0;
  bool cancelled = false;
  bool ack_sent = false;
  // The service refused the stored acknowledgement's body; it is discarded.
  bool ack_refused = false;
  // When an "apply_wait" run's wait for instructions began and ended, on the
  // engine's monotonic clock; both the moment the run ended when it had
  // nothing to wait for (an adoption that is not applying). Unset for other
  // runs and for a wait that did not answer.
  std::optional<std::chrono::steady_clock::time_point> wait_began;
  std::optional<std::chrono::steady_clock::time_point> wait_ended;
};

// A completed run (SyncService::PendingHostVerification) whose apply result
// still waits for the host to generate created objects; re-checked by Tick
// at most every 100 ms for 30 s.
struct SyncPendingHostVerification {
  SyncWorkerResult result;
  ApplyResult apply_result;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::steady_clock::time_point next_check;
};

class SyncServiceTestPeer;

class SyncService {
 public:
  using MonotonicTime = std::chrono::steady_clock::time_point;

  using WorkerRequest = SyncWorkerRequest;
  using WorkerResult = SyncWorkerResult;
  using PendingHostVerification = SyncPendingHostVerification;

  // Starts one worker run: `run` must be called once with `request`, on a
  // thread other than the host thread. Returns that thread, or an empty
  // handle when the run is carried out elsewhere.
  using WorkerStarter =
      std::function<std::thread(WorkerRequest request, std::function<void(WorkerRequest)> run)>;
  // Runs a disconnect body on a thread that nobody waits for.
  using DetachedStarter = std::function<void(std::function<void()> body)>;

  // The engine's clocks and thread starts. Empty members take the
  // production defaults: the system clock in whole seconds, the steady
  // clock, a std::thread per run and a detached std::thread per disconnect.
  struct Environment {
    std::function<std::int64_t()> wall_seconds;
    std::function<MonotonicTime()> monotonic_now;
    WorkerStarter start_worker;
    DetachedStarter start_detached;
    SyncClientSettings client_settings;
  };

  explicit SyncService(IVWHost& host);
  SyncService(IVWHost& host, Environment environment);
  ~SyncService();

  SyncService(const SyncService&) = delete;
  SyncService& operator=(const SyncService&) = delete;

  // Menu commands.
  void Start();
  void Stop();
  void ResetConfiguration();
  void ShowLog();

  // Host notifications.
  void NotifyDocumentOpened();
  void NotifyDocumentActivated();
  void NotifyDocumentClosing();
  void NotifyDocumentSaved();
  void NotifyDocumentMayHaveChanged(const std::string& trigger);
  void NotifyFocusLost();
  void NotifyFocusGained();

  // Called after every host event: finishes what is ready, runs the queued
  // trigger and starts timed runs.
  void Tick();

  // The single gate through which a trigger reaches a run. True when the
  // trigger was queued or dropped during the back-off, when a run started or
  // there was nothing to do; false when setup is incomplete or building the
  // run failed.
  bool RunOnce(const std::string& trigger);
  bool RunOnce();
  bool RunManualSync();

  // The local-change test of one extracted fixture against its last-synced
  // state (none: changed).
  static bool HasLocalChange(const FixturePayload& fixture, const FixtureState* state);

  // The last-synced state of every fixture with a UUID, recorded at `now`
  // (wall-clock seconds); a later fixture with the same UUID wins.
  static std::unordered_map<std::string, FixtureState> BuildFixtureStatesByUid(
      const std::vector<FixturePayload>& fixtures, std::int64_t now);

 private:
  friend class SyncServiceTestPeer;

  // Marks the engine busy for the duration of a public operation, so that a
  // call arriving from inside one of its own host calls is recognised.
  class EntryScope {
   public:
    explicit EntryScope(SyncService& service) : service_(service) { ++service_.entry_depth; }
    ~EntryScope() { --service_.entry_depth; }
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;

   private:
    SyncService& service_;
  };

  std::int64_t NowSeconds() const;
  MonotonicTime MonotonicNow() const;
  bool IsReentrant() const { return entry_depth > 1; }

  // Triggers and back-off.
  void QueuePendingSync(const std::string& trigger);
  void RecordSyncFailure(const std::string& message);
  // One failed run that has more than one thing to report: counted once,
  // each line logged with the same delay, and nothing logged when the same
  // lines were the last failure's.
  void RecordSyncFailureLines(const std::vector<std::string>& messages);
  // The completion that starts a back-off keeps the trigger it queued
  // (`own`, empty when none) queued until that back-off ends.
  void KeepTriggerThroughBackOff(const std::string& own);
  bool PendingTriggerKeptByBackOff() const;
  void RecordUnexpectedFailure(const std::string& message) noexcept;
  // `instance`: the open drawing in front, whose binding it is.
  void RememberDisconnectBinding(const SyncBinding& binding, const std::string& instance);
  std::optional<SyncBinding> BindingForDisconnect(const SyncBinding& binding) const;

  // What became of a trigger handed to RunOnceGate: a run started, or it
  // waits in the queue for one, or neither (dropped, nothing to do, or the
  // run was voided before it started).
  enum class RunStart { kNone, kQueued, kLaunched };

  // Tick and RunOnce bodies (entered once the re-entrancy check passed).
  void TickInternal();
  bool RunOnceGate(const std::string& trigger, RunStart* started = nullptr);
  bool ActiveDrawingEnabledForTick();
  // The drawing `identity` is switched on but its connection is incomplete:
  // logs "Setup is incomplete." unless that is already known, and keeps the
  // answer for Tick, which then starts no timed runs for a while.
  void RecordIncompleteSetup(const std::string& identity);

  // Run request and worker.
  bool RunOnceInternal(const std::string& trigger, RunStart* started);
  // The drawing's data store holds nothing of an enabled binding (a file
  // saved before its first sync was, or a host that drops writes to it): its
  // own part is written back, and only where it reads back does the drawing
  // sync (true; `binding` then names the GUID it holds). Otherwise the
  // binding is switched off and the user told, once: without that part no
  // copy, Save As or older file could be told apart from it.
  bool RestoreDrawingData(SyncBinding& binding);
  // An enabled binding of the drawing in front, as a run or an idle Tick
  // found it: whether it can sync. When its data store holds nothing of it,
  // RestoreDrawingData decides; an incomplete connection is recorded
  // (RecordIncompleteSetup).
  bool EnabledBindingUsable(SyncBinding& binding);
  void LaunchWorker(WorkerRequest request);
  void RunWorker(WorkerRequest request) noexcept;

  // Completion and hold.
  void CompleteWorkerIfReady();
  void ApplyWorkerResult(const WorkerResult& result, const ApplyResult* given);
  bool HoldHostVerification(const WorkerResult& result, const ApplyResult& apply_result);
  void CompleteHostVerification();
  void SaveBindingIfChanged(const SyncBinding& current, const SyncBinding& loaded,
                            bool fixture_states_loaded, const SyncBinding& saved);
  // Stores the acknowledgement of a run whose instructions were applied but
  // which is dropped before its completion stored it; never throws.
  void StoreDroppedRunAcknowledgement(const WorkerResult& result,
                                      const ApplyResult& apply_result) noexcept;
  class OwedAcknowledgement;

  // Lifecycle.
  void BeginDocumentSession(const char* trigger, const char* ready_trigger);
  bool RunDrawingInFront() const;
  // The drawing in front is the open drawing `instance` under this identity;
  // where the host cannot tell open drawings apart (an empty instance), the
  // one with this identity and this document GUID (an empty one when it
  // holds none).
  bool ActiveDrawingIs(const std::string& identity, const std::string& document_guid,
                       const std::string& instance) const;
  // What EnsureBinding found: a complete binding already stored, or one the
  // user pasted (then saved), or none (the prompt cancelled, or an invalid
  // blob: logged), or a drawing whose data store does not keep what is
  // written into it (nothing saved, no message yet).
  enum class Setup { kComplete, kPasted, kIncomplete, kKeepsNoData };
  Setup EnsureBinding();
  // The drawing in front, the open drawing `instance`, is not syncing: says
  // so once each time it stops syncing (and once for a drawing that never
  // synced here).
  void TellNotSyncing(const SyncBinding& binding, const std::string& instance);
  // Tells when a disabled binding of the drawing in front is such a loss: the
  // user started this open drawing, or it synced, in this host session (and
  // it was not stopped, reset or closed since); or, whatever the engine knows
  // of it, it loads restored from its own copy (another drawing holds the
  // machine-local settings, or it is a copy), or another drawing took its
  // connection.
  void TellIfNotSyncing(const SyncBinding& binding);
  // The drawing in front, the open drawing `instance`, syncs (Start, or a
  // run of its own): remembered as syncing, and told again the next time it
  // loses the connection.
  void NoteSyncing(const SyncBinding& binding, const std::string& instance);
  // The user stopped or reset the drawing in front, or it is closing: its
  // not syncing is nothing to tell any more.
  void ForgetSyncing();
  // The drawing in front, the open drawing `instance`, as TellNotSyncing
  // remembers it.
  static std::string ToldKey(const SyncBinding& binding, const std::string& instance);
  // The drawing in front was saved under another path than it had when its
  // session began: its binding follows it when it was untitled.
  bool DrawingInFrontRenamed();
  void InvalidateWorker();
  void ClearRunState();
  void PostV2DisconnectAsync(SyncBinding binding, std::string reason);
  void SaveBinding(const SyncBinding& binding);

  // Members, in the order the engine's state table gives them.
  IVWHost& host;
  DocumentBindingStore store;
  bool local_changes_pending = false;
  bool baseline_ready = false;
  bool adoption_active = false;
  bool has_pending_trigger = false;
  std::string pending_trigger;
  std::int32_t failure_count = 0;
  std::int64_t change_sequence = 0;
  std::int64_t last_sync_epoch = 0;
  std::int64_t last_observation_epoch = 0;
  std::int64_t quiet_until_epoch = 0;
  std::int64_t focus_pull_due_epoch = 0;
  std::int64_t retry_after_epoch = 0;
  std::string last_failure_message;
  std::optional<SyncBinding> disconnect_binding;
  std::thread worker_thread;
  std::mutex worker_mutex;
  bool worker_running = false;                   // guarded by worker_mutex
  std::optional<WorkerResult> finished_result;   // guarded by worker_mutex
  SharedCancelFlag cancel_flag;                  // guarded by worker_mutex
  std::uint64_t run_generation = 0;
  std::optional<PendingHostVerification> pending_verification;

  // Seams and host-thread bookkeeping of this implementation.
  Environment environment;
  int entry_depth = 0;
  // The queued trigger that the completion which started the back-off
  // queued itself; valid while it is still the queued one.
  std::string backoff_kept_trigger;
  // No "apply_wait" starts before this time: set after a wait that ended
  // with nothing to apply well within its time.
  MonotonicTime next_apply_wait_at{};
  // The drawing of the latest run request, and so of the run in flight, its
  // parked result, its completion and its hold: its identity and the document
  // GUID its binding was loaded with. A document notification from inside an
  // engine host call keeps the run only while that drawing is provably the
  // one in front (RunDrawingInFront).
  std::string run_document_identity;
  std::string run_document_guid;
  std::string run_document_instance;
  // The open drawing of the remembered disconnect binding.
  std::string disconnect_instance;
  // What the last full load (an idle Tick's, or a run request's that found
  // the setup incomplete) told about the active drawing, so that an idle
  // Tick can decide from the "enabled" setting alone. Dropped by every
  // save, reset, document event and load that finds the binding disabled.
  struct TickBindingCheck {
    std::string identity;
    bool usable = false;  // enabled and complete
    MonotonicTime checked_at{};  // an unusable answer is looked at again after 60 s
  };
  std::optional<TickBindingCheck> enabled_identity_cache;
  // The identity of the drawing whose session began last (document event or
  // Start); a save that changes it begins the drawing's session anew.
  std::string session_document_identity;
  // Drawings already told that they are not syncing, and not syncing since
  // (ToldKey).
  std::unordered_set<std::string> told_not_syncing;
  // The open drawings (as the host tells them apart) that the user started or
  // that synced in this host session, until they are stopped, reset or
  // closed: what says a drawing lost its connection where its data store and
  // the saved settings keep nothing that would (a host that drops the
  // drawing's writes).
  std::unordered_set<std::string> syncing_drawings;
};

}  // namespace LXSync
