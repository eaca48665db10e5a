// The host-verification hold: a completed run whose created or repaired
// Lighting Devices wait for the host to generate their geometry is re-checked
// on Ticks, at most every 100 ms, by submitting the pending fixtures again in
// verify-only mode; rows still pending 30 s after the hold began become
// errors. Then the run's completion is finished with the recounted result.
#include <utility>

#include "SyncService.h"
#include "SyncServiceApply.h"
#include "SyncServiceInternal.h"

namespace LXSync {

using namespace internal;

void SyncService::CompleteHostVerification() {
  if (!pending_verification) return;

  const SyncBinding current = store.LoadConnection();
  {
    const WorkerRequest& request = pending_verification->result.request;
    if (request.run_generation != run_generation ||
        !BindingServesRun(current, host.GetActiveDocumentInstance(), request)) {
      // Silently, keeping only the acknowledgement of what is in the drawing.
      StoreDroppedRunAcknowledgement(pending_verification->result,
                                     pending_verification->apply_result);
      pending_verification.reset();
      return;
    }
  }

  const MonotonicTime now = MonotonicNow();
  if (now < pending_verification->next_check) return;
  pending_verification->next_check = now + std::chrono::milliseconds(100);

  std::vector<FixturePayload> retry_list;
  for (const ApplyRowResult& row : pending_verification->apply_result.rows) {
    if (row.status != kRowStatusPendingGeometry) continue;
    for (const FixturePayload& fixture : pending_verification->result.apply_fixtures) {
      if (fixture.instruction_id != row.instruction_id) continue;
      FixturePayload copy = fixture;
      copy.verify_only = true;
      copy.vectorworks_uid = row.created_vectorworks_uid;
      retry_list.push_back(std::move(copy));
      break;
    }
  }

  const ApplyResult retry = host.ApplyInboundFixtures(retry_list);
  // The host may have re-entered the engine (stop, reset, closing) and
  // dropped the hold while it worked; the drop stored its acknowledgement.
  if (!pending_verification) return;

  bool still_pending = false;
  for (ApplyRowResult& row : pending_verification->apply_result.rows) {
    if (row.status != kRowStatusPendingGeometry) continue;
    const ApplyRowResult* answer = nullptr;
    for (const ApplyRowResult& candidate : retry.rows) {
      if (candidate.instruction_id == row.instruction_id) {
        answer = &candidate;
        break;
      }
    }
    if (answer != nullptr && answer->status != kRowStatusDeferred) {
      std::string uid = row.vectorworks_uid;
      std::string created = row.created_vectorworks_uid;
      row = *answer;
      row.vectorworks_uid = std::move(uid);
      if (row.created_vectorworks_uid.empty()) row.created_vectorworks_uid = std::move(created);
    }
    if (row.status == kRowStatusPendingGeometry && now >= pending_verification->deadline) {
      row.status = kRowStatusError;
      row.message = kMessageGeometryTimeout;
    }
    if (row.status == kRowStatusPendingGeometry) still_pending = true;
  }
  if (still_pending) return;

  ApplyResult& held = pending_verification->apply_result;
  held.applied_total = 0;
  held.current_total = 0;
  held.missing_total = 0;
  held.skipped_total = 0;
  held.failed_total = 0;
  for (const ApplyRowResult& row : held.rows) {
    if (row.status == kRowStatusApplied) {
      ++held.applied_total;
    } else if (row.status == kRowStatusAlreadyCurrent) {
      ++held.current_total;
    } else if (row.status != kRowStatusDeferred) {
      ++held.failed_total;
    }
  }

  PendingHostVerification finished = std::move(*pending_verification);
  pending_verification.reset();
  ApplyWorkerResult(finished.result, &finished.apply_result);
}

}  // namespace LXSync
