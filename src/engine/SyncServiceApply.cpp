// Completion of a worker run on the host thread.
#include "SyncServiceApply.h"

#include <algorithm>
#include <utility>

#include "SyncService.h"
#include "SyncServiceInternal.h"
#include "SyncServiceWorker.h"

namespace LXSync {

using namespace internal;

namespace {

// Stores the acknowledgement of the run's pulled instructions under the key
// of the binding the run was started with (never that of whichever drawing
// is in front now, but the saved drawing's when the run's untitled drawing
// was saved under a path since), replacing an earlier one; nothing without
// instructions.
// The text carries the binding as the handshake updated it.
void SaveV2Ack(IVWHost& host, const DocumentBindingStore& store, const SyncWorkerResult& result,
               const std::string& sync_run_id, const ApplyResult& apply_result) {
  if (result.instructions.empty()) return;
  const SyncHttpClient client;
  const std::string text =
      client.BuildV2AckPayload(result.binding, result.handshake.session_id, sync_run_id,
                               result.request.trigger, result.instructions, apply_result);
  host.SetDocumentSetting(store.AcknowledgementKeyOfRun(result.request.binding), text);
}

// The run id an applied batch is acknowledged under: the pull's, else the
// request's.
const std::string& AppliedRunId(const SyncWorkerResult& result) {
  return result.pull.sync_run_id.empty() ? result.request.sync_run_id : result.pull.sync_run_id;
}

bool IsFineRowStatus(const std::string& status) {
  return status == kRowStatusApplied || status == kRowStatusDeferred ||
         status == kRowStatusAlreadyCurrent || status == kRowStatusPendingGeometry;
}

bool SameFixtureStates(const SharedFixtureStates& a, const SharedFixtureStates& b) {
  if (a.SharesMapWith(b)) return true;
  if (a.size() != b.size()) return false;
  for (const auto& [uid, state] : a) {
    const auto other = b.find(uid);
    if (other == b.end() || !SameFixtureState(state, other->second)) return false;
  }
  return true;
}

}  // namespace

bool BindingServesRun(const SyncBinding& current, const std::string& instance_in_front,
                      const SyncWorkerRequest& request) {
  return current.enabled &&
         (request.document_instance.empty() || instance_in_front == request.document_instance) &&
         current.base_url == request.binding.base_url &&
         current.show_id == request.binding.show_id && current.api_key == request.binding.api_key &&
         current.document_identity == request.document_identity &&
         current.document_guid == request.binding.document_guid;
}

bool SameFixtureState(const FixtureState& a, const FixtureState& b) {
  return a.channel == b.channel && a.absolute_address == b.absolute_address &&
         a.synced_at == b.synced_at && a.field_signature == b.field_signature && a.fields == b.fields;
}

ApplyResult BuildDeferredApplyResult(const std::vector<FixturePayload>& fixtures) {
  ApplyResult result;
  result.rows.reserve(fixtures.size());
  for (const FixturePayload& fixture : fixtures) {
    result.rows.push_back(BuildApplyRowResult(fixture, kRowStatusDeferred, kMessageDeferredRow, {}, ""));
  }
  return result;
}

std::unordered_map<std::string, FixtureState> SyncService::BuildFixtureStatesByUid(
    const std::vector<FixturePayload>& fixtures, std::int64_t now) {
  const std::string synced_at = std::to_string(now);
  std::unordered_map<std::string, FixtureState> states;
  states.reserve(fixtures.size());
  for (const FixturePayload& fixture : fixtures) {
    if (fixture.vectorworks_uid.empty()) continue;
    FixtureState state;
    state.channel = fixture.channel;
    state.absolute_address = fixture.absolute_address;
    state.synced_at = synced_at;
    // The request builder already put the signature into field_hash.
    state.field_signature =
        fixture.field_hash.empty() ? BuildFieldSignature(fixture) : fixture.field_hash;
    if (fixture.channel) state.fields["channel"] = std::to_string(*fixture.channel);
    if (fixture.absolute_address) {
      state.fields["absolute_address"] = std::to_string(*fixture.absolute_address);
    }
    states[fixture.vectorworks_uid] = std::move(state);
  }
  return states;
}

void SyncService::StoreDroppedRunAcknowledgement(const WorkerResult& result,
                                                 const ApplyResult& apply_result) noexcept {
  try {
    SaveV2Ack(host, store, result, AppliedRunId(result), apply_result);
  } catch (...) {
    // Best effort: the service then offers the instructions again, and the
    // host side recognises what it already applied.
  }
}

// Owed from the moment a run's instructions are in the drawing until their
// acknowledgement is stored or handed to the hold: a completion that ends
// in between, by a drop or by an exception, stores it on the way out.
class SyncService::OwedAcknowledgement {
 public:
  OwedAcknowledgement(SyncService& service, const WorkerResult& result)
      : service_(service), result_(result) {}
  ~OwedAcknowledgement() {
    if (applied_ != nullptr) service_.StoreDroppedRunAcknowledgement(result_, *applied_);
  }
  OwedAcknowledgement(const OwedAcknowledgement&) = delete;
  OwedAcknowledgement& operator=(const OwedAcknowledgement&) = delete;

  void Owe(const ApplyResult& applied) { applied_ = &applied; }
  void Settle() { applied_ = nullptr; }

 private:
  SyncService& service_;
  const WorkerResult& result_;
  const ApplyResult* applied_ = nullptr;
};

bool SyncService::HoldHostVerification(const WorkerResult& result, const ApplyResult& apply_result) {
  const bool pending = std::any_of(apply_result.rows.begin(), apply_result.rows.end(),
                                   [](const ApplyRowResult& row) {
                                     return row.status == kRowStatusPendingGeometry;
                                   });
  if (!pending) return false;
  const MonotonicTime now = MonotonicNow();
  pending_verification = PendingHostVerification{result, apply_result, now + std::chrono::seconds(30),
                                                 now + std::chrono::milliseconds(100)};
  return true;
}

void SyncService::CompleteWorkerIfReady() {
  std::optional<WorkerResult> taken;
  {
    std::lock_guard<std::mutex> lock(worker_mutex);
    if (!finished_result) return;
    taken = std::move(*finished_result);
    finished_result.reset();
    if (cancel_flag && cancel_flag == taken->request.cancel_flag) cancel_flag.reset();
  }
  // The worker has parked its result: it is only leaving its thread.
  if (worker_thread.joinable()) worker_thread.join();
  ApplyWorkerResult(*taken, nullptr);
}

// Saves the binding only when it differs from what is stored, so that a
// completion that changed nothing (an idle poll) writes nothing: every
// portable write marks the drawing modified in the host. `current` is the
// drawing and connection as stored now; the drawing's data (cursor, mapping,
// known fields, fixture states) is compared with `loaded`, what the run's
// request loaded: nothing else saves a binding while a run is under way
// without voiding it or saving what it loaded itself. A run that loaded no
// fixture states saves the stored ones, never an empty set.
void SyncService::SaveBindingIfChanged(const SyncBinding& current, const SyncBinding& loaded,
                                       bool fixture_states_loaded, const SyncBinding& saved) {
  bool changed = current.base_url != saved.base_url || current.show_id != saved.show_id ||
                 current.api_key != saved.api_key || current.enabled != saved.enabled ||
                 current.document_guid.empty() || current.document_guid != saved.document_guid ||
                 current.last_document_identity != current.document_identity;
  if (!changed) {
    changed = loaded.cursor != saved.cursor ||
              loaded.vw_field_mapping != DocumentBindingStore::NormalizeFieldMapping(saved.vw_field_mapping) ||
              loaded.vw_known_fields !=
                  DocumentBindingStore::ParseKnownFields(
                      DocumentBindingStore::SerializeKnownFields(saved.vw_known_fields)) ||
              !SameFixtureStates(loaded.fixture_states, saved.fixture_states);
  }
  if (!changed) {
    // The drawing's own copy of the connection must be there too.
    const std::optional<std::string> portable = host.GetPortableDocumentSetting("config_blob");
    changed = !portable || *portable != DocumentBindingStore::EncodeApiKeyBlob(saved);
  }
  if (!changed) return;
  if (fixture_states_loaded) {
    SaveBinding(saved);
    return;
  }
  SyncBinding whole = saved;
  whole.fixture_states = store.LoadStoredFixtureStates();
  SaveBinding(whole);
}

void SyncService::ApplyWorkerResult(const WorkerResult& result, const ApplyResult* given) {
  const WorkerRequest& request = result.request;
  ApplyResult apply_result;  // outlives `owed`, which may refer to it
  // A finished hold comes back with instructions that are already applied.
  OwedAcknowledgement owed(*this, result);
  if (given != nullptr) owed.Owe(*given);
  if (result.cancelled || request.run_generation != run_generation) return;

  // Only what is checked here is read: the drawing's data stays where it is.
  const SyncBinding current = store.LoadConnection();
  if (!BindingServesRun(current, host.GetActiveDocumentInstance(), request)) {
    host.Log(kMessageDocumentChanged, AlertSeverity::Info);
    return;
  }

  if ((result.ack_sent || result.ack_refused) && !request.pending_ack_key.empty()) {
    const std::string& key = request.pending_ack_key;
    const std::string stored = host.GetDocumentSetting(key).value_or(std::string());
    // A newer stored acknowledgement stays for the next run.
    if (stored == request.pending_ack_payload) host.ClearDocumentSetting(key);
  }

  if (!result.success) {
    const std::string message =
        result.error_message.empty() ? std::string(kMessageUnexpected) : result.error_message;
    // The user's Start is a new attempt (the retry loop stays quiet between
    // Starts).
    if (request.user_start) last_failure_message.clear();
    if (result.ack_refused) {
      RecordSyncFailureLines({kMessageAckRefused, message});
    } else {
      RecordSyncFailure(message);
    }
    return;
  }

  // A wait answered at once with nothing to apply spaces the next one.
  if (request.trigger == "apply_wait" && result.wait_began && result.wait_ended &&
      result.instructions.empty() && !result.wait.apply_blocked_by_review &&
      *result.wait_ended - *result.wait_began < kQuickWait) {
    next_apply_wait_at = *result.wait_ended + kQuickWaitSpacing;
  }

  // A run whose stored acknowledgement was refused completes, but counts as
  // failed for the back-off (below), so that a service that refuses every
  // acknowledgement and offers the same instructions again is asked again
  // only after the growing delay, and the refusal is logged once. What the
  // completion itself queues is kept through that back-off: the follow-ups
  // of this very run (its acknowledgement, the observation under a new
  // mapping) must not be lost to it.
  std::string own_trigger;  // the one of this completion's triggers that wins the queue
  const auto queue_own = [&](const char* trigger) {
    QueuePendingSync(trigger);
    if (own_trigger.empty() || PendingTriggerPriority(trigger) >= PendingTriggerPriority(own_trigger)) {
      own_trigger = trigger;
    }
  };
  if (!result.ack_refused) {
    last_failure_message.clear();
    host.ClearErrorAlert();
  }

  if (given != nullptr) {
    apply_result = *given;
  } else if (change_sequence != request.change_sequence) {
    // The drawing was edited during the run: nothing is applied, every
    // pulled instruction is acknowledged as deferred and offered again.
    SaveV2Ack(host, store, result, request.sync_run_id,
              BuildDeferredApplyResult(result.apply_fixtures));
    queue_own("vw_edit");
    focus_pull_due_epoch = 0;
    if (result.ack_refused) {
      RecordSyncFailure(kMessageAckRefused);
      KeepTriggerThroughBackOff(own_trigger);
    }
    return;
  } else {
    if (!result.apply_fixtures.empty()) {
      apply_result = host.ApplyInboundFixtures(result.apply_fixtures);
      owed.Owe(apply_result);
      // Another drawing may have come to the front while the host applied
      // (one without a path has the same identity, but not the same GUID),
      // and stop, reset or a document event may have arrived from inside
      // that call: the run then belongs to nothing current and must not
      // save its binding under the keys of whatever is in front now. Only
      // the acknowledgement of what is now in the drawing is kept.
      if (!ActiveDrawingIs(request.document_identity, request.binding.document_guid,
                           request.document_instance)) {
        host.Log(kMessageDocumentChanged, AlertSeverity::Info);
        return;
      }
      if (request.run_generation != run_generation) return;
    }
    if (HoldHostVerification(result, apply_result)) {
      owed.Settle();  // the hold acknowledges it
      return;
    }
  }

  if (!result.instructions.empty()) {
    SaveV2Ack(host, store, result, AppliedRunId(result), apply_result);
    queue_own("apply_ack");
  }
  owed.Settle();

  if (result.catalog_updated && request.catalog_epoch > 0) {
    host.SetDocumentSetting(kSettingCatalogEpoch, std::to_string(request.catalog_epoch));
  }

  SyncBinding saved = result.binding;
  saved.enabled = current.enabled;
  if (request.observe && !result.field_mapping_changed && !result.adoption_active) {
    saved.fixture_states = BuildFixtureStatesByUid(request.fixtures, NowSeconds());
  }
  SaveBindingIfChanged(current, request.binding, request.observe, saved);
  RememberDisconnectBinding(saved, request.document_instance);

  const bool was_adopting = adoption_active;
  adoption_active = result.adoption_active;

  if (result.binding_changed) host.Log(kMessageReconnected, AlertSeverity::Info);

  if (result.field_mapping_changed) {
    if (request.observe) {
      has_pending_trigger = true;
      pending_trigger = "field_mapping_refresh";
      own_trigger = pending_trigger;
      focus_pull_due_epoch = 0;
    }
  } else if (request.observe && !result.adoption_active && IsBaselineReadyTrigger(request.trigger)) {
    baseline_ready = true;
  }

  if (result.inventory_staged) host.Log(kMessageInventoryReady, AlertSeverity::Info);

  const std::int64_t now = NowSeconds();
  last_sync_epoch = now;
  if (request.observe) last_observation_epoch = now;

  if (was_adopting && !result.adoption_active) queue_own("document_open_ready");

  if (request.observe && !result.field_mapping_changed && change_sequence == request.change_sequence) {
    local_changes_pending = false;
  }

  if (result.ack_refused) {
    RecordSyncFailure(kMessageAckRefused);
  } else {
    failure_count = 0;
    retry_after_epoch = 0;
  }
  if (request.trigger == "apply_wait" && result.wait.apply_blocked_by_review) {
    // In 64 bits: a retry_after_ms near the 32-bit limit must not wrap.
    std::int64_t delay = (static_cast<std::int64_t>(result.wait.retry_after_ms) + 999) / 1000;
    if (delay < 1) delay = 1;
    retry_after_epoch = std::max(retry_after_epoch, last_sync_epoch + delay);
  }

  const bool rows_not_fine =
      std::any_of(apply_result.rows.begin(), apply_result.rows.end(),
                  [](const ApplyRowResult& row) { return !IsFineRowStatus(row.status); });
  if (result.conflict_count > 0) {
    host.Log(kMessageNeedsReview, AlertSeverity::Error);
  } else if (result.commit_error_count > 0 || apply_result.missing_total != 0 ||
             apply_result.skipped_total != 0 || apply_result.failed_total != 0 || rows_not_fine) {
    host.Log(kMessageNotApplied, AlertSeverity::Error);
  }

  if (request.trigger == "apply_wait" && result.instructions.empty() && result.wait.can_apply &&
      !result.wait.apply_blocked_by_review && baseline_ready && !local_changes_pending) {
    queue_own("apply_wait");
  }
  if (result.ack_refused) KeepTriggerThroughBackOff(own_trigger);
}

}  // namespace LXSync
