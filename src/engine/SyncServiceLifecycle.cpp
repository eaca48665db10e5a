// Menu commands (start, stop, reset) and the document and focus
// notifications. None of them lets an exception reach the host.
#include <thread>
#include <utility>

#include "SyncService.h"
#include "SyncServiceInternal.h"

namespace LXSync {

using namespace internal;

namespace {

// The sentence to log for a failed menu command.
std::string CommandFailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const UserFacingSyncError& error) {
    return SyncFailureMessage(error.what());
  } catch (...) {
    return kMessageUnexpected;
  }
}

// A pasted connection is taken only when requests can be made with it, and
// when its blob still reads back once discovery has put the longest origin it
// can find in place of a loopback base URL: a completion stores that origin,
// and a blob grown past what the store reads would leave the drawing without
// a connection after its first run.
bool IsUsablePastedConnection(const SyncBinding& binding) {
  if (!IsSendableConnection(binding.base_url, binding.api_key)) return false;
  SyncBinding discovered;
  discovered.base_url = LocalEndpointDiscovery::LongestBaseUrlAfterDiscovery(binding.base_url);
  discovered.show_id = binding.show_id;
  discovered.api_key = binding.api_key;
  return DocumentBindingStore::EncodeApiKeyBlob(discovered).size() <=
         DocumentBindingStore::kMaxBlobBytes;
}

}  // namespace

void SyncService::SaveBinding(const SyncBinding& binding) {
  enabled_identity_cache.reset();
  store.Save(binding);
}

void SyncService::InvalidateWorker() {
  ++run_generation;
  // A held run's instructions are already in the drawing: their
  // acknowledgement is kept even though the hold ends here.
  if (pending_verification) {
    StoreDroppedRunAcknowledgement(pending_verification->result,
                                   pending_verification->apply_result);
  }
  pending_verification.reset();
  std::lock_guard<std::mutex> lock(worker_mutex);
  if (cancel_flag) cancel_flag->store(true);
}

void SyncService::ClearRunState() {
  has_pending_trigger = false;
  pending_trigger.clear();
  focus_pull_due_epoch = 0;
  baseline_ready = false;
  adoption_active = false;
  last_observation_epoch = 0;
}

SyncService::Setup SyncService::EnsureBinding() {
  SyncBinding binding = store.Load();
  // Nothing is stored before the drawing has kept its own part: a drawing
  // that keeps nothing cannot be told apart from its copies or from the file
  // it was saved from.
  if (binding.IsComplete()) {
    if (!store.KeepInDrawing(binding)) return Setup::kKeepsNoData;
    if (binding.restored_from_portable) host.Log(kMessageCopiedDocument, AlertSeverity::Info);
    return Setup::kComplete;
  }
  const std::string text = host.PromptText(kApiKeyPrompt, "");
  if (text.empty()) return Setup::kIncomplete;
  if (DocumentBindingStore::DecodeApiKeyBlob(text, binding) && IsUsablePastedConnection(binding)) {
    const std::optional<std::string> document_guid = store.KeepInDrawing(binding);
    if (!document_guid) return Setup::kKeepsNoData;
    binding.document_guid = *document_guid;
    SaveBinding(binding);
    return Setup::kPasted;
  }
  host.Log(kMessageInvalidKey, AlertSeverity::Error);
  return Setup::kIncomplete;
}

// Sync is reported started only when a run of the drawing's own enabled
// binding starts or waits in the queue; otherwise the user is told why not,
// and nothing is left switched on that no run would use.
void SyncService::Start() {
  EntryScope scope(*this);
  try {
    session_document_identity = host.GetActiveDocumentIdentity();
    if (!store.CanOwnLocalSettings()) {
      // A save gives it settings of its own, but only a data store that keeps
      // what is written into it tells it apart from the file it came from.
      host.Log(store.KeepInDrawing(store.LoadConnection()) ? kMessageSaveBeforeStart
                                                           : kMessageKeepsNoData,
               AlertSeverity::Error);
      return;
    }
    const Setup setup = EnsureBinding();
    if (setup == Setup::kIncomplete) {
      host.Log(kMessageSetupIncomplete, AlertSeverity::Error);
      return;
    }
    if (setup == Setup::kKeepsNoData) {
      // Switched on earlier, it stays off from now on; and as Start cannot
      // reconnect it, it is not told later that Start would.
      SyncBinding binding = store.Load();
      if (binding.enabled && store.OwnsLocalSettings()) {
        binding.enabled = false;
        SaveBinding(binding);
      }
      told_not_syncing.insert(ToldKey(binding, host.GetActiveDocumentInstance()));
      host.Log(kMessageKeepsNoData, AlertSeverity::Error);
      return;
    }
    // The binding must read back enabled and complete once saved: a blob
    // that neither the credential store nor the drawing kept, or settings the
    // host did not store, leave nothing for a run to use.
    SyncBinding binding = store.Load();
    bool switched_on = binding.enabled;
    const char* not_stored = kMessageKeyNotStored;
    if (binding.IsComplete()) {
      binding.enabled = true;
      SaveBinding(binding);
      const SyncBinding stored = store.LoadConnection();
      switched_on = stored.enabled;
      not_stored = !stored.IsComplete() ? kMessageKeyNotStored
                   : !stored.enabled    ? kMessageSettingsNotStored
                                        : nullptr;
    }
    if (not_stored != nullptr) {
      if (switched_on) {
        binding.enabled = false;
        SaveBinding(binding);
      }
      host.Log(not_stored, AlertSeverity::Error);
      return;
    }
    const std::string instance = host.GetActiveDocumentInstance();
    RememberDisconnectBinding(binding, instance);
    NoteSyncing(binding, instance);
    baseline_ready = false;
    // The gate settles what an earlier run left waiting before this Start's
    // own attempt, whose failure is then told even when it repeats that one.
    RunStart started = RunStart::kNone;
    if (!RunOnceGate("start", &started)) return;  // the failure is logged
    if (started == RunStart::kNone) {
      // The binding checked above was no longer the one in front when the run
      // was built (a document event from inside a host call).
      host.Log(kMessageDocumentChanged, AlertSeverity::Info);
      return;
    }
    host.Log(kMessageStarted, AlertSeverity::Info);
  } catch (...) {
    try {
      host.Log(CommandFailureText(std::current_exception()), AlertSeverity::Error);
    } catch (...) {
    }
  }
}

void SyncService::Stop() {
  EntryScope scope(*this);
  try {
    InvalidateWorker();
    ForgetSyncing();
    std::exception_ptr failure;
    SyncBinding binding;
    try {
      binding = store.Load();
      binding.enabled = false;
      // Settings of another drawing stay as they are: this one is not
      // syncing already, and only Start takes them over.
      if (store.OwnsLocalSettings()) SaveBinding(binding);
    } catch (...) {
      failure = std::current_exception();
      binding = SyncBinding();
    }
    ClearRunState();
    enabled_identity_cache.reset();
    if (std::optional<SyncBinding> target = BindingForDisconnect(binding)) {
      PostV2DisconnectAsync(std::move(*target), "stopped");
    }
    disconnect_binding.reset();
    // Sync is only reported stopped once the disabled binding was stored.
    if (failure) {
      host.Log(CommandFailureText(failure), AlertSeverity::Error);
    } else {
      host.Log(kMessageStopped, AlertSeverity::Info);
    }
  } catch (...) {
    try {
      host.Log(CommandFailureText(std::current_exception()), AlertSeverity::Error);
    } catch (...) {
    }
  }
}

void SyncService::ResetConfiguration() {
  EntryScope scope(*this);
  try {
    InvalidateWorker();
    ForgetSyncing();
    std::optional<SyncBinding> target;
    try {
      target = BindingForDisconnect(store.Load());
    } catch (...) {
      // Damaged settings: the reset is the user's way out, so it goes on.
      target = BindingForDisconnect(SyncBinding());
    }
    if (target) PostV2DisconnectAsync(std::move(*target), "reset");
    std::exception_ptr failure;
    bool key_removed = true;
    try {
      enabled_identity_cache.reset();
      key_removed = store.Reset();
    } catch (...) {
      failure = std::current_exception();
    }
    disconnect_binding.reset();
    ClearRunState();
    if (failure) {
      host.Log(CommandFailureText(failure), AlertSeverity::Error);
    } else if (!key_removed) {
      // Never report a reset while the API key is still stored.
      host.Log(kMessageResetKeyKept, AlertSeverity::Error);
    } else {
      host.Log(kMessageReset, AlertSeverity::Info);
    }
  } catch (...) {
    try {
      host.Log(CommandFailureText(std::current_exception()), AlertSeverity::Error);
    } catch (...) {
    }
  }
}

void SyncService::NotifyDocumentOpened() {
  EntryScope scope(*this);
  BeginDocumentSession("document_open", "document_open_ready");
}

void SyncService::NotifyDocumentActivated() {
  EntryScope scope(*this);
  BeginDocumentSession("document_activate", "document_activate_ready");
}

// Another drawing (or the same one anew) is in front: forget what was known of
// the previous one, run the trigger and queue the observation that follows it.
void SyncService::BeginDocumentSession(const char* trigger, const char* ready_trigger) {
  try {
    // Arriving from inside one of the engine's own host calls (an apply, an
    // extraction): whatever that call was doing belongs to the drawing that
    // was in front before, so the run in flight is void unless the drawing in
    // front is provably the run's own, notified anew.
    if (IsReentrant() && !RunDrawingInFront()) InvalidateWorker();
    session_document_identity = host.GetActiveDocumentIdentity();
    local_changes_pending = false;
    baseline_ready = false;
    ++change_sequence;
    adoption_active = false;
    last_observation_epoch = 0;
    quiet_until_epoch = 0;
    focus_pull_due_epoch = 0;
    enabled_identity_cache.reset();
    RunOnceGate(trigger);
    QueuePendingSync(ready_trigger);
  } catch (const UserFacingSyncError& error) {
    RecordUnexpectedFailure(SyncFailureMessage(error.what()));
  } catch (...) {
    RecordUnexpectedFailure(kMessageUnexpected);
  }
}

// The host tells open drawings apart. Where it cannot, only a path does,
// together with the GUID inside the drawing, which a copy of the file
// shares: drawings without a path all have one identity (and the keys of its
// saved settings), and a drawing whose binding had no GUID yet cannot be
// told apart from another.
bool SyncService::RunDrawingInFront() const {
  if (run_document_identity.empty()) return false;
  if (run_document_instance.empty() &&
      (run_document_identity == kPathlessDocumentIdentity || run_document_guid.empty())) {
    return false;
  }
  return ActiveDrawingIs(run_document_identity, run_document_guid, run_document_instance);
}

bool SyncService::ActiveDrawingIs(const std::string& identity, const std::string& document_guid,
                                  const std::string& instance) const {
  if (host.GetActiveDocumentIdentity() != identity) return false;
  if (!instance.empty()) return host.GetActiveDocumentInstance() == instance;
  return host.GetPortableDocumentSetting(kPortableDocumentGuid).value_or(std::string()) ==
         document_guid;
}

void SyncService::NotifyDocumentClosing() {
  EntryScope scope(*this);
  try {
    InvalidateWorker();
    enabled_identity_cache.reset();
    std::optional<SyncBinding> target;
    SyncBinding closing;
    try {
      closing = store.Load();
      target = BindingForDisconnect(closing);
    } catch (...) {
      target = BindingForDisconnect(SyncBinding());
    }
    // An untitled drawing closed without a first save leaves nothing behind
    // that no drawing can own any more.
    store.ReleaseUntitledSettings(target ? *target : closing);
    // Nothing is known of the closing drawing any more (the host may give its
    // instance to a later drawing).
    if (!told_not_syncing.empty() || !syncing_drawings.empty()) {
      const std::string instance = host.GetActiveDocumentInstance();
      told_not_syncing.erase(ToldKey(closing, instance));
      if (!instance.empty()) syncing_drawings.erase(instance);
    }
    if (target) PostV2DisconnectAsync(std::move(*target), "document_close");
    disconnect_binding.reset();
    has_pending_trigger = false;
    pending_trigger.clear();
    adoption_active = false;
    quiet_until_epoch = 0;
    focus_pull_due_epoch = 0;
  } catch (const UserFacingSyncError& error) {
    RecordUnexpectedFailure(SyncFailureMessage(error.what()));
  } catch (...) {
    RecordUnexpectedFailure(kMessageUnexpected);
  }
}

// Saved under a new path (a first save, Save As): the drawing's session
// begins anew under that path, and an untitled drawing's binding follows it.
bool SyncService::DrawingInFrontRenamed() {
  const std::string identity = host.GetActiveDocumentIdentity();
  if (session_document_identity.empty() || identity == session_document_identity) {
    session_document_identity = identity;
    return false;
  }
  return true;
}

void SyncService::NotifyDocumentSaved() {
  EntryScope scope(*this);
  try {
    if (!IsReentrant() && DrawingInFrontRenamed()) {
      BeginDocumentSession("document_activate", "document_activate_ready");
      return;
    }
    if (local_changes_pending) RunOnceGate("document_save");
  } catch (const UserFacingSyncError& error) {
    RecordUnexpectedFailure(SyncFailureMessage(error.what()));
  } catch (...) {
    RecordUnexpectedFailure(kMessageUnexpected);
  }
}

void SyncService::NotifyDocumentMayHaveChanged(const std::string& trigger) {
  EntryScope scope(*this);
  try {
    if (!baseline_ready) {
      focus_pull_due_epoch = 0;
      QueuePendingSync("document_open_ready");
      return;
    }
    local_changes_pending = true;
    ++change_sequence;
    focus_pull_due_epoch = 0;
    QueuePendingSync(trigger);
  } catch (...) {
    RecordUnexpectedFailure(kMessageUnexpected);
  }
}

void SyncService::NotifyFocusLost() {
  EntryScope scope(*this);
  try {
    const std::int64_t now = NowSeconds();
    if (local_changes_pending && (last_sync_epoch <= 0 || now - last_sync_epoch >= 3)) {
      RunOnceGate("focus_loss");
    }
  } catch (const UserFacingSyncError& error) {
    RecordUnexpectedFailure(SyncFailureMessage(error.what()));
  } catch (...) {
    RecordUnexpectedFailure(kMessageUnexpected);
  }
}

void SyncService::NotifyFocusGained() {
  EntryScope scope(*this);
  try {
    const std::int64_t now = NowSeconds();
    quiet_until_epoch = now + 2;
    focus_pull_due_epoch = now + 2;
    RunOnceGate("focus_gain");
  } catch (const UserFacingSyncError& error) {
    RecordUnexpectedFailure(SyncFailureMessage(error.what()));
  } catch (...) {
    RecordUnexpectedFailure(kMessageUnexpected);
  }
}

void SyncService::PostV2DisconnectAsync(SyncBinding binding, std::string reason) {
  if (!binding.IsComplete()) return;
  // The thread owns its copies and shares nothing with the engine, which
  // may be gone before it ends.
  auto body = [binding = std::move(binding), reason = std::move(reason),
               settings = environment.client_settings]() noexcept {
    try {
      const SyncHttpClient client(settings);
      client.V2Disconnect(binding, reason);
    } catch (...) {
      // Best effort: nothing depends on the disconnect.
    }
  };
  try {
    if (environment.start_detached) {
      environment.start_detached(std::move(body));
    } else {
      std::thread(std::move(body)).detach();
    }
  } catch (...) {
    // No thread for the disconnect: the session ends on the service's side.
  }
}

}  // namespace LXSync
