// Turning a trigger into a worker run: on the host thread, load the binding,
// read the drawing's Lighting Devices, find the locally changed ones, decide
// on the weekly field catalog, pick up the stored acknowledgement and start
// the worker with everything packed into one request.
#include <cctype>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "SyncService.h"
#include "SyncServiceInternal.h"
#include "SyncServiceWorker.h"

namespace LXSync {

using namespace internal;

namespace {

bool IsNonObservingTrigger(const std::string& trigger) {
  return trigger == "apply_wait" || trigger == "apply_ack" || trigger == "document_open" ||
         trigger == "document_activate";
}

bool IsFullObservationTrigger(const std::string& trigger) {
  return trigger == "start" || trigger == "manual" || trigger == "document_open_ready" ||
         trigger == "document_activate_ready" || trigger == "field_mapping_refresh";
}

// The leading base-10 integer of a stored stamp: leading white space, an
// optional sign, then digits; anything after them is ignored. No digit, or a
// number outside 64 bits, reads as 0.
std::int64_t ParseLeadingInt64(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63
                                       : static_cast<std::uint64_t>(
                                             std::numeric_limits<std::int64_t>::max());
  std::uint64_t value = 0;
  bool any_digit = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any_digit = true;
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    if (value > (limit - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  if (!any_digit) return 0;
  if (!negative) return static_cast<std::int64_t>(value);
  if (value == (std::uint64_t{1} << 63)) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(value);
}

// The catalog is due when at least the interval has passed since `last`; a
// stamp in the future counts as due too. No overflow for any two values.
bool CatalogDue(std::int64_t now, std::int64_t last) {
  if (last > now) return true;
  const std::uint64_t elapsed = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(last);
  return elapsed >= static_cast<std::uint64_t>(kCatalogIntervalSeconds);
}

// The field names of a signature, in order: each runs from the start or
// from a ";" up to the next "=" and holds neither. A value holding such a
// text reads as one name more, so an edit that puts one into a value, or
// takes one out, is then compared field by field.
std::vector<std::string_view> SignatureFieldNames(std::string_view signature) {
  std::vector<std::string_view> names;
  for (std::size_t start = 0; start < signature.size();) {
    const std::size_t end = signature.find_first_of(";=", start);
    if (end == std::string_view::npos) break;
    if (signature[end] == '=') names.push_back(signature.substr(start, end - start));
    const std::size_t next = signature.find(';', end);
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  return names;
}

// Where `text` stands in `signature` at the start of an entry (the start of
// the signature or just after a ";"), or npos.
std::size_t FindSignatureEntry(std::string_view signature, std::string_view text) {
  for (std::size_t at = signature.find(text); at != std::string_view::npos;
       at = signature.find(text, at + 1)) {
    if (at == 0 || signature[at - 1] == ';') return at;
  }
  return std::string_view::npos;
}

// Whether a field that the stored signature recorded holds another value
// now. Fields recorded then but not extracted now, and fields extracted now
// but not recorded then, say nothing: they are the mapping's change, not an
// edit. A value is found as the whole "name=value;" entry, so one holding
// ";" or "=" is compared whole.
bool RecordedFieldChanged(const FixturePayload& fixture, std::string_view recorded) {
  std::string entry;
  for (const auto& [name, value] : FieldSignatureSource(fixture)) {
    if (name.empty()) continue;
    entry.assign(name).append("=");
    if (FindSignatureEntry(recorded, entry) == std::string_view::npos) continue;
    entry.append(value).append(";");
    if (FindSignatureEntry(recorded, entry) == std::string_view::npos) return true;
  }
  return false;
}

bool HasLocalChangeWithSignature(const FixturePayload& fixture, const FixtureState* state,
                                 const std::string& signature) {
  if (state == nullptr) return true;
  // A state recorded with other fields was recorded under another field
  // mapping: its numbers may come from other fields, and comparing whole
  // signatures would report every device of the drawing as edited. Only the
  // fields recorded then and extracted now are compared, value by value.
  // The observation that follows a new mapping records the states afresh.
  if (signature != state->field_signature &&
      SignatureFieldNames(signature) != SignatureFieldNames(state->field_signature)) {
    return RecordedFieldChanged(fixture, state->field_signature);
  }
  if (fixture.channel != state->channel) return true;
  if (fixture.absolute_address != state->absolute_address) return true;
  return signature != state->field_signature;
}

}  // namespace

bool SyncService::HasLocalChange(const FixturePayload& fixture, const FixtureState* state) {
  if (state == nullptr) return true;
  return HasLocalChangeWithSignature(fixture, state, BuildFieldSignature(fixture));
}

bool SyncService::EnabledBindingUsable(SyncBinding& binding) {
  // The drawing's data store keeps the last identity with the GUID: without
  // it, the store holds nothing of the binding, and a blob kept only there
  // is gone too (which is then no setup for the user to complete).
  if (binding.last_document_identity.empty() && !RestoreDrawingData(binding)) return false;
  if (!binding.IsComplete()) {
    RecordIncompleteSetup(binding.document_identity);
    return false;
  }
  return true;
}

bool SyncService::RestoreDrawingData(SyncBinding& binding) {
  if (const std::optional<std::string> document_guid = store.KeepInDrawing(binding)) {
    binding.document_guid = *document_guid;
    binding.last_document_identity = binding.document_identity;
    return true;
  }
  SyncBinding switched_off = store.Load();
  switched_off.enabled = false;
  SaveBinding(switched_off);
  if (told_not_syncing.insert(ToldKey(binding, host.GetActiveDocumentInstance())).second) {
    host.Log(kMessageKeepsNoData, AlertSeverity::Error);
  }
  return false;
}

bool SyncService::RunOnceInternal(const std::string& trigger, RunStart* started) {
  std::string failure;
  try {
    // A document event delivered from inside one of the host calls below
    // voids this run before it starts.
    const std::uint64_t generation = run_generation;
    // A run that observes nothing never compares or rebuilds fixture states,
    // so it leaves the largest stored text unread.
    const bool observe = !IsNonObservingTrigger(trigger);
    SyncBinding binding = observe ? store.Load() : store.LoadWithoutFixtureStates();
    if (session_document_identity.empty()) session_document_identity = binding.document_identity;
    if (!binding.enabled) {
      enabled_identity_cache.reset();
      TellIfNotSyncing(binding);
      if (trigger == "document_open" || trigger == "document_activate") return binding.IsComplete();
      return true;
    }
    if (!EnabledBindingUsable(binding)) return false;
    const std::string instance = host.GetActiveDocumentInstance();
    NoteSyncing(binding, instance);
    RememberDisconnectBinding(binding, instance);

    WorkerRequest request;
    request.trigger = trigger;
    request.user_start = trigger == "start";
    const std::int64_t now = NowSeconds();
    request.sync_run_id = "vw_" + trigger + "_" + std::to_string(now);
    request.document_identity = binding.document_identity.empty()
                                    ? host.GetActiveDocumentIdentity()
                                    : binding.document_identity;
    run_document_identity = request.document_identity;
    run_document_guid = binding.document_guid;
    run_document_instance = instance;
    request.document_instance = instance;
    request.change_sequence = change_sequence;
    request.observe = observe;
    request.full_observation_requested =
        observe && (IsFullObservationTrigger(trigger) || failure_count > 0);
    request.no_baseline = observe && binding.fixture_states.empty() && binding.cursor.empty();
    const bool report = ShouldReportLocalChangesForTrigger(trigger, baseline_ready);

    if (request.observe) {
      request.fixtures = host.ExtractLightingDevices(binding.vw_field_mapping, binding.vw_known_fields);
      for (FixturePayload& fixture : request.fixtures) fixture.field_hash = BuildFieldSignature(fixture);
    }
    request.present_uids.reserve(request.fixtures.size());
    for (const FixturePayload& fixture : request.fixtures) {
      if (!fixture.vectorworks_uid.empty()) request.present_uids.push_back(fixture.vectorworks_uid);
    }

    if (request.observe) {
      const std::unordered_set<std::string> present(request.present_uids.begin(),
                                                    request.present_uids.end());
      bool changed = present.size() != binding.fixture_states.size();
      for (auto it = binding.fixture_states.begin(); !changed && it != binding.fixture_states.end();
           ++it) {
        if (!it->first.empty() && present.count(it->first) == 0) changed = true;
      }
      request.uid_set_changed = changed;
    }

    if (report) {
      for (const FixturePayload& fixture : request.fixtures) {
        if (fixture.vectorworks_uid.empty()) continue;
        const auto stored = binding.fixture_states.find(fixture.vectorworks_uid);
        if (stored != binding.fixture_states.end()) {
          // The signature was computed once above and travels in field_hash.
          if (HasLocalChangeWithSignature(fixture, &stored->second, fixture.field_hash)) {
            request.locally_changed_uids.insert(fixture.vectorworks_uid);
          }
        } else if (!request.no_baseline) {
          request.locally_changed_uids.insert(fixture.vectorworks_uid);
        }
      }
    }
    request.trigger =
        PromoteObservationTriggerForLocalChanges(request.trigger, !request.locally_changed_uids.empty());

    if (request.observe) {
      const std::optional<std::string> stamp = host.GetDocumentSetting(kSettingCatalogEpoch);
      const std::int64_t last = stamp && !stamp->empty() ? ParseLeadingInt64(*stamp) : 0;
      if (CatalogDue(now, last)) {
        request.catalog_field_names = host.ExtractAllLightingDeviceFieldNames();
        request.catalog_epoch = now;
      }
    }

    // The stored acknowledgement; one that an earlier build kept under the
    // key that holds the API key is sent too, once none is stored now.
    for (std::string key : {DocumentBindingStore::AcknowledgementSettingKey(binding),
                            DocumentBindingStore::EarlierAcknowledgementSettingKey(binding)}) {
      request.pending_ack_payload = host.GetDocumentSetting(key).value_or(std::string());
      if (!request.pending_ack_payload.empty()) {
        request.pending_ack_key = std::move(key);
        break;
      }
    }
    if (run_generation != generation) return true;
    request.run_generation = generation;
    request.binding = std::move(binding);
    LaunchWorker(std::move(request));
    if (started != nullptr) *started = RunStart::kLaunched;
    return true;
  } catch (const UserFacingSyncError& error) {
    failure = SyncFailureMessage(error.what());
  } catch (...) {
    failure = kMessageUnexpected;
  }
  // The user's Start is a new attempt (the retry loop stays quiet between
  // Starts).
  if (trigger == "start") last_failure_message.clear();
  RecordSyncFailure(failure);
  return false;
}

}  // namespace LXSync
