// The engine object: construction and destruction, the trigger vocabulary,
// the queue of one pending trigger, the failure back-off, the remembered
// binding for disconnects, and the Tick/RunOnce scheduler.
#include "SyncService.h"

#include <limits>
#include <utility>

#include "SyncServiceInternal.h"

namespace LXSync {

namespace internal {

int PendingTriggerPriority(const std::string& trigger) {
  if (trigger == "manual" || trigger == "start") return 50;
  if (trigger == "document_open" || trigger == "document_activate" ||
      trigger == "document_open_ready" || trigger == "document_activate_ready" ||
      trigger == "focus_gain") {
    return 40;
  }
  if (trigger == "focus_loss" || trigger == "document_save") return 30;
  if (trigger == "vw_edit") return 25;
  if (trigger == "timer" || trigger == "focus_pull") return 20;
  if (trigger == "apply_wait") return 5;
  return 10;
}

bool IsBaselineReadyTrigger(const std::string& trigger) {
  return trigger == "manual" || trigger == "start" || trigger == "document_open_ready" ||
         trigger == "document_activate_ready" || trigger == "field_mapping_refresh";
}

bool PassesBackOff(const std::string& trigger) {
  return trigger == "start" || trigger == "manual" || trigger == "document_open" ||
         trigger == "document_activate" || trigger == "document_open_ready" ||
         trigger == "document_activate_ready" || trigger == "focus_gain";
}

std::string SyncFailureMessage(const std::string& text) { return kMessagePrefix + text; }

std::int64_t BackOffDelaySeconds(std::int32_t previous_failures) {
  static constexpr std::int64_t kLaterDelays[] = {30, 60, 120};
  if (previous_failures <= 0) return 15;
  if (previous_failures > 3) return 300;
  return kLaterDelays[previous_failures - 1];
}

}  // namespace internal

using namespace internal;

bool ShouldReportLocalChangesForTrigger(const std::string& trigger, bool baseline_ready) {
  if (!baseline_ready) return false;
  return trigger == "vw_edit" || trigger == "focus_loss" || trigger == "document_save" ||
         trigger == "focus_gain" || trigger == "focus_pull" || trigger == "timer" ||
         trigger == "manual";
}

std::string PromoteObservationTriggerForLocalChanges(const std::string& trigger,
                                                     bool has_local_changes) {
  if (has_local_changes && trigger != "vw_edit" && trigger != "focus_loss" &&
      trigger != "document_save") {
    return "vw_edit";
  }
  return trigger;
}

SyncService::SyncService(IVWHost& host) : SyncService(host, Environment{}) {}

SyncService::SyncService(IVWHost& host, Environment environment)
    : host(host), store(host), environment(std::move(environment)) {}

SyncService::~SyncService() {
  try {
    {
      std::lock_guard<std::mutex> lock(worker_mutex);
      if (cancel_flag) cancel_flag->store(true);
    }
    if (worker_thread.joinable()) worker_thread.join();
  } catch (...) {
    // Nothing can be reported at process exit.
  }
}

std::int64_t SyncService::NowSeconds() const {
  if (environment.wall_seconds) return environment.wall_seconds();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

SyncService::MonotonicTime SyncService::MonotonicNow() const {
  if (environment.monotonic_now) return environment.monotonic_now();
  return std::chrono::steady_clock::now();
}

void SyncService::ShowLog() {
  EntryScope scope(*this);
  try {
    host.ShowLog();
  } catch (...) {
    // Showing the log has nothing to retry.
  }
}

void SyncService::QueuePendingSync(const std::string& trigger) {
  const std::string t = trigger.empty() ? std::string("vw_edit") : trigger;
  if (!has_pending_trigger) backoff_kept_trigger.clear();
  // A trigger that the back-off would drop does not push aside the one kept
  // through it.
  if (PendingTriggerKeptByBackOff() && !PassesBackOff(t)) return;
  has_pending_trigger = true;
  if (!pending_trigger.empty() &&
      PendingTriggerPriority(t) < PendingTriggerPriority(pending_trigger)) {
    return;
  }
  pending_trigger = t;
}

void SyncService::RecordSyncFailure(const std::string& message) {
  RecordSyncFailureLines({message});
}

void SyncService::RecordSyncFailureLines(const std::vector<std::string>& messages) {
  const std::int64_t now = NowSeconds();
  const std::int32_t n = failure_count;
  if (failure_count < std::numeric_limits<std::int32_t>::max()) failure_count = n + 1;
  const std::int64_t delay = BackOffDelaySeconds(n);
  last_sync_epoch = now;
  retry_after_epoch = now + delay;
  focus_pull_due_epoch = 0;
  // Remembered as one text, so that a failure repeating all of its lines is
  // quiet; with one line this is that line.
  std::string logged;
  for (const std::string& message : messages) {
    if (!logged.empty()) logged += '\n';
    logged += message;
  }
  if (!last_failure_message.empty() && last_failure_message == logged) return;
  const std::string retry = " Retrying in " + std::to_string(delay) + " seconds.";
  for (const std::string& message : messages) host.Log(message + retry, AlertSeverity::Error);
  last_failure_message = std::move(logged);
}

void SyncService::KeepTriggerThroughBackOff(const std::string& own) {
  if (own.empty() || !has_pending_trigger) return;
  if (pending_trigger != own) {
    // One that runs during the back-off anyway stays. One kept through an
    // earlier back-off (which held this completion's own off the queue)
    // yields only to a higher priority; any other one the back-off would
    // drop gives way.
    if (PassesBackOff(pending_trigger)) return;
    const bool kept_before = pending_trigger == backoff_kept_trigger;
    if (!kept_before || PendingTriggerPriority(own) > PendingTriggerPriority(pending_trigger)) {
      pending_trigger = own;
    }
  }
  backoff_kept_trigger = pending_trigger;
}

bool SyncService::PendingTriggerKeptByBackOff() const {
  return has_pending_trigger && !backoff_kept_trigger.empty() &&
         pending_trigger == backoff_kept_trigger && !PassesBackOff(pending_trigger) &&
         retry_after_epoch > 0 && NowSeconds() < retry_after_epoch;
}

void SyncService::RecordUnexpectedFailure(const std::string& message) noexcept {
  try {
    RecordSyncFailure(message);
  } catch (...) {
    // The host refused even the log line; there is no one else to tell.
  }
}

void SyncService::RememberDisconnectBinding(const SyncBinding& binding,
                                            const std::string& instance) {
  if (!binding.enabled || !binding.IsComplete()) return;
  // A disconnect needs the connection and the drawing's identity, not the
  // stored fixture states, which would make every run copy them once more.
  SyncBinding copy;
  copy.base_url = binding.base_url;
  copy.show_id = binding.show_id;
  copy.api_key = binding.api_key;
  copy.document_guid = binding.document_guid;
  copy.document_identity = binding.document_identity;
  copy.last_document_identity = binding.last_document_identity;
  copy.restored_from_portable = binding.restored_from_portable;
  copy.cursor = binding.cursor;
  copy.vw_version = binding.vw_version;
  copy.enabled = binding.enabled;
  copy.vw_field_mapping = binding.vw_field_mapping;
  copy.vw_known_fields = binding.vw_known_fields;
  if (copy.document_identity.empty()) copy.document_identity = host.GetActiveDocumentIdentity();
  disconnect_binding = std::move(copy);
  disconnect_instance = instance;
}

std::optional<SyncBinding> SyncService::BindingForDisconnect(const SyncBinding& binding) const {
  if (binding.enabled && binding.IsComplete()) return binding;
  // The remembered session is ended only from its own drawing.
  if (disconnect_binding && disconnect_binding->IsComplete() &&
      ActiveDrawingIs(disconnect_binding->document_identity, disconnect_binding->document_guid,
                      disconnect_instance)) {
    return *disconnect_binding;
  }
  return std::nullopt;
}

// ---- Tick and RunOnce -------------------------------------------------------

void SyncService::Tick() {
  EntryScope scope(*this);
  try {
    TickInternal();
  } catch (const UserFacingSyncError& error) {
    RecordUnexpectedFailure(SyncFailureMessage(error.what()));
  } catch (...) {
    RecordUnexpectedFailure(kMessageUnexpected);
  }
}

bool SyncService::RunOnce(const std::string& trigger) {
  EntryScope scope(*this);
  try {
    return RunOnceGate(trigger);
  } catch (const UserFacingSyncError& error) {
    RecordUnexpectedFailure(SyncFailureMessage(error.what()));
  } catch (...) {
    RecordUnexpectedFailure(kMessageUnexpected);
  }
  return false;
}

bool SyncService::RunOnce() { return RunOnce("manual"); }

bool SyncService::RunManualSync() { return RunOnce("manual"); }

void SyncService::TickInternal() {
  // A Tick from inside one of the engine's own host calls waits for the
  // next one: nothing may start in the middle of a completion.
  if (IsReentrant()) return;

  host.UpdateMinorAlert();
  CompleteHostVerification();
  CompleteWorkerIfReady();
  if (pending_verification) return;

  // A trigger kept through the back-off waits for its end, and then runs
  // before any timed run.
  if (has_pending_trigger && !PendingTriggerKeptByBackOff()) {
    const std::string queued = pending_trigger;
    has_pending_trigger = false;
    pending_trigger.clear();
    backoff_kept_trigger.clear();
    RunOnceGate(queued);
  }

  if (!ActiveDrawingEnabledForTick()) return;

  const std::int64_t now = NowSeconds();
  if (now < quiet_until_epoch) return;
  if (retry_after_epoch > 0 && now < retry_after_epoch) return;

  if (adoption_active && (last_sync_epoch <= 0 || now - last_sync_epoch >= 10)) {
    RunOnceGate("apply_wait");
    return;
  }
  if (focus_pull_due_epoch > 0 && now >= focus_pull_due_epoch) {
    focus_pull_due_epoch = 0;
    if (!local_changes_pending) {
      RunOnceGate("focus_pull");
      return;
    }
  }
  const std::int64_t elapsed =
      last_observation_epoch > 0 ? now - last_observation_epoch : std::int64_t{60};
  if (local_changes_pending) {
    if (elapsed >= 20) RunOnceGate("timer");
    return;
  }
  if (elapsed >= 60) {
    RunOnceGate("timer");
    return;
  }
  if (baseline_ready) RunOnceGate("apply_wait");
}

bool SyncService::RunOnceGate(const std::string& trigger, RunStart* started) {
  RunStart ignored = RunStart::kNone;
  RunStart& outcome = started != nullptr ? *started : ignored;
  outcome = RunStart::kNone;
  const std::string t = trigger.empty() ? std::string("manual") : trigger;
  // Inside one of the engine's own host calls (a prompt, an apply, a save):
  // only queue, so that no run starts in the middle of a completion.
  if (IsReentrant()) {
    QueuePendingSync(t);
    outcome = RunStart::kQueued;
    return true;
  }

  CompleteWorkerIfReady();
  if (pending_verification) {
    QueuePendingSync(trigger);
    outcome = RunStart::kQueued;
    return true;
  }

  const std::int64_t now = NowSeconds();
  if (!PassesBackOff(t) && retry_after_epoch > 0 && now < retry_after_epoch) return true;
  // Dropped like a trigger in the back-off: Tick starts the poll once due.
  if (t == "apply_wait" && MonotonicNow() < next_apply_wait_at) return true;

  {
    std::lock_guard<std::mutex> lock(worker_mutex);
    if (worker_running || finished_result) {
      QueuePendingSync(t);
      outcome = RunStart::kQueued;
      return true;
    }
  }
  return RunOnceInternal(t, &outcome);
}

// Whether the active drawing's binding is enabled, as far as an idle Tick
// needs to know. The "enabled" setting is read at every call, so switching
// sync off (here or elsewhere) is seen at once. Whether the connection blob
// is usable needs the credential store and the whole binding; that answer is
// kept for the drawing identity until something may have changed it. A run
// reloads the binding in full before it acts, so a kept answer can at worst
// start a run that then finds nothing to do.
bool SyncService::ActiveDrawingEnabledForTick() {
  const std::string identity = host.GetActiveDocumentIdentity();
  const std::optional<std::string> text =
      host.GetDocumentSetting(std::string("enabled__doc__") + DocumentBindingStore::HashDocId(identity));
  const bool enabled_text =
      text && (*text == "1" || *text == "true" || *text == "yes" || *text == "on");
  if (!enabled_text) {
    enabled_identity_cache.reset();
    return false;
  }
  // Every document event drops the kept answer, so it is the answer for
  // the drawing in front even where drawings share an identity.
  const bool known = enabled_identity_cache && enabled_identity_cache->identity == identity;
  if (known && enabled_identity_cache->usable) return true;
  const MonotonicTime now = MonotonicNow();
  if (known && now - enabled_identity_cache->checked_at < std::chrono::seconds(60)) return false;
  SyncBinding binding = store.LoadConnection();
  if (!binding.enabled) {
    // Switched on for another drawing (or for the one this is a copy of):
    // asked again a minute later, or at once after a save or document event.
    TellIfNotSyncing(binding);
    enabled_identity_cache = TickBindingCheck{identity, false, now};
    return false;
  }
  // Switched on, but the connection blob is gone (for example removed from the
  // credential store, or that store cannot be reached, or the drawing's data
  // store that kept it lost it): say so once and start
  // no timed runs, which would each only log the same failure at every host
  // event. Start, a document event or any save asks again, and so does a
  // Tick a minute later, in case the blob has come back.
  if (!EnabledBindingUsable(binding)) return false;
  if (!told_not_syncing.empty()) NoteSyncing(binding, host.GetActiveDocumentInstance());
  enabled_identity_cache = TickBindingCheck{identity, true, now};
  return true;
}

void SyncService::RecordIncompleteSetup(const std::string& identity) {
  const bool known = enabled_identity_cache && enabled_identity_cache->identity == identity &&
                     !enabled_identity_cache->usable;
  if (!known) host.Log(kMessageSetupIncomplete, AlertSeverity::Error);
  enabled_identity_cache = TickBindingCheck{identity, false, MonotonicNow()};
}

std::string SyncService::ToldKey(const SyncBinding& binding, const std::string& instance) {
  // Open drawings as the host tells them apart; where it cannot, by identity
  // and GUID (which copies and untitled drawings may share).
  if (!instance.empty()) return "instance\n" + instance;
  return binding.document_identity + '\n' + binding.document_guid;
}

void SyncService::TellNotSyncing(const SyncBinding& binding, const std::string& instance) {
  if (told_not_syncing.insert(ToldKey(binding, instance)).second) {
    host.Log(kMessageNotSyncing, AlertSeverity::Info);
  }
}

void SyncService::TellIfNotSyncing(const SyncBinding& binding) {
  const std::string instance = host.GetActiveDocumentInstance();
  // What the engine knows of this open drawing comes first: a data store that
  // drops writes, or settings another drawing has overwritten, keep nothing
  // that says it was syncing.
  const bool was_syncing = !instance.empty() && syncing_drawings.count(instance) > 0;
  if (was_syncing || binding.restored_from_portable || store.ConnectionTakenByAnotherDrawing()) {
    TellNotSyncing(binding, instance);
  }
}

void SyncService::NoteSyncing(const SyncBinding& binding, const std::string& instance) {
  if (!told_not_syncing.empty()) told_not_syncing.erase(ToldKey(binding, instance));
  if (!instance.empty()) syncing_drawings.insert(instance);
}

void SyncService::ForgetSyncing() {
  if (syncing_drawings.empty()) return;
  const std::string instance = host.GetActiveDocumentInstance();
  if (!instance.empty()) syncing_drawings.erase(instance);
}

}  // namespace LXSync
