// One worker run: the exchange with the sync service on a thread of its own.
// It reads only its request, calls only the client, and touches no engine
// state but the three values that worker_mutex guards.
#include "SyncServiceWorker.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>

#include "SyncService.h"
#include "SyncServiceInternal.h"
#include "SyncSnapshotHash.h"

namespace LXSync {

namespace {

// Raised only by the cancellation check and caught only by RunWorker.
struct WorkerCancelled : std::exception {};

void CheckCancelled(const SharedCancelFlag& flag) {
  if (flag && flag->load()) throw WorkerCancelled{};
}

bool IsCancelled(const SharedCancelFlag& flag) { return flag && flag->load(); }

// Statuses with which the service refuses a request's body.
bool IsRefusedBodyStatus(std::int32_t status) {
  return status == 400 || status == 413 || status == 415 || status == 422;
}

using WorkerRequest = SyncService::WorkerRequest;
using WorkerResult = SyncService::WorkerResult;

// The answer's instructions in order, keeping only the first of each
// instruction id: an id listed again in the same answer would be applied
// twice, and its two result rows would leave it without a result of its own
// in the acknowledgement. Instructions without an id repeat nothing.
std::vector<V2ApplyInstruction> FirstOfEachInstructionId(
    const std::vector<V2ApplyInstruction>& instructions) {
  std::vector<V2ApplyInstruction> kept;
  kept.reserve(instructions.size());
  std::unordered_set<std::string> seen;
  for (const V2ApplyInstruction& instruction : instructions) {
    if (!instruction.instruction_id.empty() && !seen.insert(instruction.instruction_id).second) {
      continue;
    }
    kept.push_back(instruction);
  }
  return kept;
}

using MonotonicClock = std::function<SyncService::MonotonicTime()>;

// The apply step: for "apply_wait" a long poll first, then the pull.
void RunApplyStep(const SyncHttpClient& client, const WorkerRequest& request, WorkerResult& result,
                  const MonotonicClock& monotonic_now) {
  const std::string& session_id = result.handshake.session_id;
  if (request.trigger == "apply_wait") {
    const SyncService::MonotonicTime began = monotonic_now();
    result.wait =
        client.V2WaitApply(result.binding, session_id, request.sync_run_id, request.trigger, 5);
    result.wait_began = began;
    result.wait_ended = monotonic_now();
    CheckCancelled(request.cancel_flag);
    if (!result.wait.sync_run_id.empty()) result.sync_run_id = result.wait.sync_run_id;
    if (!result.wait.apply_available) return;
  }
  const std::string& run_id =
      result.sync_run_id.empty() ? request.sync_run_id : result.sync_run_id;
  result.pull = client.V2PullApply(result.binding, session_id, run_id, request.trigger);
  CheckCancelled(request.cancel_flag);
  result.instructions = FirstOfEachInstructionId(result.pull.instructions);
  result.apply_fixtures.reserve(result.instructions.size());
  for (const V2ApplyInstruction& instruction : result.instructions) {
    result.apply_fixtures.push_back(
        PrepareApplyInstructionFixture(instruction, result.binding.vw_field_mapping));
  }
}

void PerformRun(const SyncHttpClient& client, const WorkerRequest& request, WorkerResult& result,
                const MonotonicClock& monotonic_now) {
  CheckCancelled(request.cancel_flag);
  result.handshake = client.V2Handshake(result.binding, request.cancel_flag);
  const V2HandshakeResult& handshake = result.handshake;
  const std::string& session_id = handshake.session_id;

  if (!request.pending_ack_payload.empty()) {
    try {
      client.SendV2Acknowledgement(result.binding, request.pending_ack_payload, session_id);
      result.ack_sent = true;
    } catch (const SyncHttpStatusError& error) {
      // The service refuses this body, not the session: sending it again
      // would end every later run here. It is discarded and the service
      // offers the unacknowledged instructions again.
      if (!IsRefusedBodyStatus(error.status())) throw;
      result.ack_refused = true;
    }
  }
  CheckCancelled(request.cancel_flag);

  result.binding_changed = result.binding.base_url != request.binding.base_url;
  if (!handshake.vw_version.empty()) result.binding.vw_version = handshake.vw_version;
  // The mapping is compared and kept in the form the stored text can carry,
  // so that what is stored equals what is compared next time.
  StringMap mapping = DocumentBindingStore::NormalizeFieldMapping(handshake.field_mapping);
  if (!mapping.empty()) {
    result.field_mapping_changed = mapping != result.binding.vw_field_mapping;
    result.binding.vw_field_mapping = std::move(mapping);
  }
  if (!handshake.known_fields.empty()) result.binding.vw_known_fields = handshake.known_fields;
  result.adoption_active = handshake.adoption_active;

  if (result.adoption_active) {
    result.sync_run_id = request.sync_run_id;
    if (request.observe && handshake.inventory_required && !result.field_mapping_changed) {
      const std::string hash = BuildSnapshotHash(request.fixtures);
      client.V2StageRevisionAdoptionInventory(result.binding, session_id, handshake.adoption_id,
                                              hash, request.fixtures);
      CheckCancelled(request.cancel_flag);
      result.inventory_staged = true;
    } else if (handshake.adoption_status == "applying") {
      RunApplyStep(client, request, result, monotonic_now);
    } else if (request.trigger == "apply_wait") {
      // Nothing to wait for: to the completion, a wait answered at once.
      result.wait_began = monotonic_now();
      result.wait_ended = result.wait_began;
    }
  } else {
    if (!request.catalog_field_names.empty()) {
      client.V2UpdateKnownFieldsCatalog(result.binding, session_id, request.catalog_field_names);
      CheckCancelled(request.cancel_flag);
      result.catalog_updated = true;
    }
    if (request.observe && !result.field_mapping_changed) {
      const bool full = handshake.requires_full_observation ||
                        request.full_observation_requested || request.no_baseline ||
                        request.uid_set_changed;
      const std::string hash = BuildSnapshotHash(request.fixtures);
      result.observation = client.V2Observe(result.binding, session_id, request.sync_run_id,
                                            request.trigger, full ? "full" : "delta", hash,
                                            request.fixtures, request.present_uids,
                                            request.locally_changed_uids);
      CheckCancelled(request.cancel_flag);
      result.sync_run_id = result.observation.sync_run_id.empty() ? request.sync_run_id
                                                                  : result.observation.sync_run_id;
      result.conflict_count = result.observation.conflict_count;
      result.accepted_candidate_count = result.observation.accepted_candidate_count;
      if (result.accepted_candidate_count > 0) {
        result.commit = client.V2CommitCandidates(result.binding, session_id, result.sync_run_id,
                                                  request.trigger);
        CheckCancelled(request.cancel_flag);
        result.commit_error_count = result.commit.error_count;
      }
      RunApplyStep(client, request, result, monotonic_now);
    } else {
      result.sync_run_id = request.sync_run_id;
      RunApplyStep(client, request, result, monotonic_now);
    }
  }
  CheckCancelled(request.cancel_flag);
  result.success = true;
}

}  // namespace

const StringMap& FieldSignatureSource(const FixturePayload& fixture) {
  return fixture.fields.empty() ? fixture.values : fixture.fields;
}

std::string BuildFieldSignature(const FixturePayload& fixture) {
  const StringMap& source = FieldSignatureSource(fixture);
  std::vector<const StringMap::value_type*> pairs;
  pairs.reserve(source.size());
  std::size_t length = 0;
  for (const auto& entry : source) {
    if (entry.first.empty()) continue;
    pairs.push_back(&entry);
    length += entry.first.size() + entry.second.size() + 2;
  }
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values and a prefix before any longer text.
  std::sort(pairs.begin(), pairs.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string signature;
  signature.reserve(length);
  for (const auto* entry : pairs) {
    signature += entry->first;
    signature += '=';
    signature += entry->second;
    signature += ';';
  }
  return signature;
}

std::string BuildSnapshotHash(const std::vector<FixturePayload>& fixtures) {
  std::vector<std::string> entries;
  entries.reserve(fixtures.size());
  std::size_t length = 0;
  for (const FixturePayload& fixture : fixtures) {
    if (fixture.vectorworks_uid.empty()) continue;
    entries.push_back(fixture.vectorworks_uid + ":" + BuildFieldSignature(fixture));
    length += entries.back().size() + 1;
  }
  std::sort(entries.begin(), entries.end());
  std::string text;
  text.reserve(length);
  for (const std::string& entry : entries) {
    text += entry;
    text += '|';
  }
  return std::to_string(SnapshotHash64(text));
}

FixturePayload PrepareApplyInstructionFixture(const V2ApplyInstruction& instruction,
                                              const StringMap& field_mapping) {
  FixturePayload fixture = instruction.fixture;
  fixture.instruction_id = instruction.instruction_id;
  for (const std::string& key : instruction.field_keys) {
    const auto mapped = field_mapping.find(key);
    if (mapped == field_mapping.end() || mapped->second.empty()) continue;
    const auto value = fixture.values.find(mapped->second);
    if (value == fixture.values.end()) continue;
    fixture.field_mapping[key] = mapped->second;
    fixture.key_values[key] = value->second;
  }
  return fixture;
}

void SyncService::LaunchWorker(WorkerRequest request) {
  if (worker_thread.joinable()) worker_thread.join();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  request.cancel_flag = flag;
  {
    std::lock_guard<std::mutex> lock(worker_mutex);
    worker_running = true;
    finished_result.reset();
    cancel_flag = flag;
  }
  try {
    auto run = [this](WorkerRequest moved) { RunWorker(std::move(moved)); };
    if (environment.start_worker) {
      worker_thread = environment.start_worker(std::move(request), std::move(run));
    } else {
      worker_thread = std::thread(std::move(run), std::move(request));
    }
  } catch (...) {
    // No run is in flight when its thread could not be started: otherwise
    // every later trigger would wait behind a run that never ends.
    std::lock_guard<std::mutex> lock(worker_mutex);
    worker_running = false;
    if (cancel_flag == flag) cancel_flag.reset();
    throw;
  }
}

void SyncService::RunWorker(WorkerRequest request) noexcept {
  std::optional<WorkerResult> parked;
  try {
    parked.emplace();
    WorkerResult& result = *parked;
    result.request = request;
    result.binding = request.binding;
    try {
      const SyncHttpClient client(environment.client_settings);
      PerformRun(client, request, result, [this] { return MonotonicNow(); });
    } catch (const WorkerCancelled&) {
      result.cancelled = true;
    } catch (const UserFacingSyncError& error) {
      if (IsCancelled(request.cancel_flag)) {
        result.cancelled = true;
      } else {
        result.error_message = internal::SyncFailureMessage(error.what());
      }
    } catch (...) {
      if (IsCancelled(request.cancel_flag)) {
        result.cancelled = true;
      } else {
        result.error_message = internal::kMessageUnexpected;
      }
    }
  } catch (...) {
    // Recording the outcome itself failed (out of memory): park a plain
    // failure so that the host thread still learns that the run ended.
    if (parked) {
      parked->success = false;
      parked->cancelled = IsCancelled(request.cancel_flag);
      try {
        parked->error_message = internal::kMessageUnexpected;
      } catch (...) {
      }
    }
  }
  // The hand-over. Nothing escapes the worker: if parking the result fails,
  // the run is at least no longer marked in flight.
  try {
    std::lock_guard<std::mutex> lock(worker_mutex);
    try {
      if (parked) finished_result = std::move(*parked);
    } catch (...) {
      finished_result.reset();
    }
    worker_running = false;
  } catch (...) {
    // The mutex could not be taken; there is no safe way to report it.
  }
}

}  // namespace LXSync
