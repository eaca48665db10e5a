/*
 * Plays the server side of one show and keeps its state between requests. Handshake issues
 * numbered sessions and reports the mapping, known fields and adoption state set by the Set
 * methods. Inventory moves a required adoption to staged. Observation compares fixtures against
 * the fixtures_ map and adds the differences to pending_candidates_, which Commit reports and
 * resets. Queue appends instructions: Wait counts the unacknowledged ones, Pull offers them up to
 * a limit and counts each offer, and Ack closes them on a final status. Each handler appends a
 * record of what it received.
 */
#include "DesktopShow.h"

#include <algorithm>
#include <set>
#include <utility>

namespace LXSync::Testing {
namespace {

// Gives an empty string for a missing or non-string member, so an absent member and an empty one
// look the same.
std::string Text(const Json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool Flag(const Json& object, const char* name) {
  auto it = object.find(name);
  // False for a member that is missing or not a boolean.
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::vector<std::string> Texts(const Json& object, const char* name) {
  std::vector<std::string> out;
  auto it = object.find(name);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& element : *it) {
    // Elements that are not strings are skipped without a problem being reported.
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

std::vector<ObservedFixture> Fixtures(const Json& body) {
  std::vector<ObservedFixture> out;
  auto it = body.find("objects");
  if (it == body.end() || !it->is_array()) return out;
  for (const auto& object : *it) {
    // Entries that are not objects are skipped, and field values that are not strings are dropped.
    if (!object.is_object()) continue;
    ObservedFixture fixture;
    fixture.vectorworks_uid = Text(object, "vectorworks_uid");
    fixture.kestrune_fixture_id = Text(object, "kestrune_fixture_id");
    fixture.field_hash = Text(object, "field_hash");
    auto fields = object.find("fields");
    if (fields != object.end() && fields->is_object()) {
      for (const auto& item : fields->items()) {
        if (item.value().is_string()) fixture.fields[item.key()] = item.value().get<std::string>();
      }
    }
    out.push_back(std::move(fixture));
  }
  return out;
}

bool IsFinalStatus(const std::string& status) {
  // Any status other than these two, including an empty or unknown one, counts as final.
  return status != "deferred" && status != "pending_geometry";
}

// Exactly one colon with digits on both sides: "123456:7" passes, while ":7", "12:" and "1:2:3"
// fail, the last because its second colon is not a digit.
bool IsAcknowledgementId(const std::string& id) {
  const std::size_t colon = id.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == id.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i != colon && (id[i] < '0' || id[i] > '9')) return false;
  }
  return true;
}

ShowAnswer NotFound(const char* detail) { return {404, Json{{"detail", detail}}}; }

}  // namespace

void DesktopShow::SetFieldMapping(std::map<std::string, std::string> mapping) {
  field_mapping_ = std::move(mapping);
}

void DesktopShow::SetKnownFields(std::vector<std::string> fields) {
  known_fields_ = std::move(fields);
}

void DesktopShow::SetRequiresFullObservation(bool required) {
  requires_full_observation_ = required;
}

void DesktopShow::SetVwVersion(std::string version) { vw_version_ = std::move(version); }

void DesktopShow::SetAdoption(AdoptionState state, std::string adoption_id) {
  adoption_state_ = state;
  // The None state clears the id, so Inventory can match no id until another state is set.
  adoption_id_ = state == AdoptionState::None ? std::string() : std::move(adoption_id);
}

void DesktopShow::CheckSession(const Json& body, std::vector<std::string>& problems) const {
  const std::string session = Text(body, "session_id");
  // An absent or empty session id passes. Any issued session counts as known, closed ones
  // included, since the open flag is not consulted.
  if (session.empty()) return;
  const bool known = std::any_of(sessions_.begin(), sessions_.end(),
                                 [&](const SessionRecord& s) { return s.session_id == session; });
  if (!known) problems.push_back("\"session_id\" \"" + session + "\" was never issued");
}

ShowAnswer DesktopShow::Handshake(const Json& body) {
  // Anything but 2, absence included, gets 426 and issues no session.
  if (body.value("sync_protocol_version", Json()) != Json(2)) {
    return {426, Json{{"detail", "Unsupported sync protocol version."}}};
  }
  SessionRecord session;
  // The counter is incremented first, so ids run session-1, session-2 and so on.
  session.session_id = "session-" + std::to_string(++session_counter_);
  session.client_id = Text(body, "client_id");
  session.document_id = Text(body, "document_id");
  session.document_identity = Text(body, "document_identity");
  session.vw_version = Text(body, "vw_version");
  session.plugin_version = Text(body, "plugin_version");
  sessions_.push_back(session);

  Json answer;
  answer["session_id"] = session.session_id;
  answer["requires_full_observation"] = requires_full_observation_;
  if (!vw_version_.empty()) answer["vw_version"] = vw_version_;
  // field_mapping is always an object, empty when no mapping is set.
  answer["field_mapping"] = Json::object();
  for (const auto& [key, field] : field_mapping_) answer["field_mapping"][key] = field;
  answer["known_fields"] = known_fields_;
  // adoption is null for None; each other state carries the adoption id and its status.
  switch (adoption_state_) {
    case AdoptionState::None:
      answer["adoption"] = nullptr;
      break;
    case AdoptionState::InventoryRequired:
      answer["adoption"] = {{"adoption_id", adoption_id_},
                            {"status", "inventory_required"},
                            {"inventory_required", true}};
      break;
    case AdoptionState::InventoryStaged:
      answer["adoption"] = {{"adoption_id", adoption_id_},
                            {"status", "inventory_staged"},
                            {"inventory_required", false}};
      break;
    case AdoptionState::Applying:
      answer["adoption"] = {
          {"adoption_id", adoption_id_}, {"status", "applying"}, {"inventory_required", false}};
      break;
  }
  return {200, answer};
}

ShowAnswer DesktopShow::Disconnect(const Json& body) {
  DisconnectRecord record{Text(body, "client_id"), Text(body, "document_id"),
                          Text(body, "reason")};
  for (SessionRecord& session : sessions_) {
    // Every session with the client id is closed, not only the one named by a session id.
    if (session.client_id == record.client_id) session.open = false;
  }
  disconnects_.push_back(std::move(record));
  return {200, Json{{"disconnected", true}}};
}

ShowAnswer DesktopShow::FieldCatalog(const Json& body) {
  CatalogRecord record{Text(body, "session_id"), Text(body, "vw_version"), Texts(body, "fields")};
  // Counts only the string elements of "fields", since Texts drops the rest.
  const std::size_t count = record.fields.size();
  catalogs_.push_back(std::move(record));
  return {200, Json{{"field_count", count}}};
}

ShowAnswer DesktopShow::Inventory(const std::string& adoption_id, const Json& body) {
  // Fails for any id while the state is None, since SetAdoption cleared the stored id.
  if (adoption_state_ == AdoptionState::None || adoption_id != adoption_id_) {
    return NotFound("Revision adoption not found.");
  }
  InventoryRecord record{Text(body, "session_id"), adoption_id, Text(body, "snapshot_hash"),
                         Fixtures(body)};
  const std::size_t count = record.objects.size();
  inventories_.push_back(std::move(record));
  // Only a required inventory advances the state. Later inventories are recorded without changing
  // it.
  if (adoption_state_ == AdoptionState::InventoryRequired) {
    adoption_state_ = AdoptionState::InventoryStaged;
  }
  return {200, Json{{"staged_object_count", count}}};
}

ShowAnswer DesktopShow::Observation(const Json& body) {
  ObservationRecord record;
  record.session_id = Text(body, "session_id");
  record.sync_run_id = Text(body, "sync_run_id");
  record.trigger = Text(body, "trigger");
  record.observation_type = Text(body, "observation_type");
  record.snapshot_hash = Text(body, "snapshot_hash");
  record.objects = Fixtures(body);
  record.present_uids = Texts(body, "present_uids");
  record.locally_changed_uids = Texts(body, "locally_changed_uids");

  // A full observation is the whole drawing; a delta names what is still
  // present. Devices that are gone count as changes too.
  std::set<std::string> keep;
  // A full observation keeps only the uids in objects. A delta also keeps present_uids. Each
  // stored fixture outside keep is erased and counts as one candidate.
  if (record.observation_type == "full") {
    for (const ObservedFixture& fixture : record.objects) keep.insert(fixture.vectorworks_uid);
  } else {
    keep.insert(record.present_uids.begin(), record.present_uids.end());
    for (const ObservedFixture& fixture : record.objects) keep.insert(fixture.vectorworks_uid);
  }
  int candidates = 0;
  for (auto it = fixtures_.begin(); it != fixtures_.end();) {
    if (keep.count(it->first) == 0) {
      it = fixtures_.erase(it);
      ++candidates;
    } else {
      ++it;
    }
  }
  // For example, with stored {A,B,C}, a delta with present_uids [A] and objects [B with a new
  // hash] erases C (1) and counts B (1), giving 2 candidates.
  for (const ObservedFixture& fixture : record.objects) {
    // Objects with an empty uid are neither stored nor counted.
    if (fixture.vectorworks_uid.empty()) continue;
    auto it = fixtures_.find(fixture.vectorworks_uid);
    // A new fixture counts as a candidate, and so does a change to its hash, its fields or its
    // fixture id. An identical one does not.
    if (it == fixtures_.end() || it->second.field_hash != fixture.field_hash ||
        it->second.fields != fixture.fields ||
        it->second.kestrune_fixture_id != fixture.kestrune_fixture_id) {
      ++candidates;
    }
    fixtures_[fixture.vectorworks_uid] = fixture;
  }
  const bool snapshot_changed = record.snapshot_hash != last_snapshot_hash_;
  last_snapshot_hash_ = record.snapshot_hash;
  pending_candidates_ += candidates;
  record.candidate_change_count = candidates;

  Json answer;
  answer["sync_run_id"] = record.sync_run_id;
  answer["candidate_change_count"] = candidates;
  // Every candidate is reported as accepted, with no conflicts.
  answer["accepted_candidate_count"] = candidates;
  answer["conflict_count"] = 0;
  answer["snapshot_changed"] = snapshot_changed;
  observations_.push_back(std::move(record));
  return {200, answer};
}

ShowAnswer DesktopShow::Commit(const Json& body) {
  // Reports the candidates gathered since the last commit, then resets them, so a second commit in
  // a row reports 0.
  CommitRecord record{Text(body, "session_id"), Text(body, "sync_run_id"), Text(body, "trigger"),
                      pending_candidates_};
  commits_.push_back(record);
  Json answer;
  answer["candidate_count"] = pending_candidates_;
  answer["committed_candidate_count"] = pending_candidates_;
  answer["error_count"] = 0;
  pending_candidates_ = 0;
  return {200, answer};
}

// Returns at once without changing state; timeout_seconds is not read. For example, 3
// unacknowledged instructions of which 1 was pulled before give created 2 and requeued 1.
ShowAnswer DesktopShow::Wait(const Json& body) const {
  int pending = 0;
  int offered_before = 0;
  for (const InstructionRecord& record : instructions_) {
    if (record.acknowledged) continue;
    ++pending;
    if (record.offer_count > 0) ++offered_before;
  }
  Json answer;
  answer["sync_run_id"] = Text(body, "sync_run_id");
  answer["apply_available"] = pending > 0;
  answer["can_apply"] = pending > 0;
  answer["apply_blocked_by_review"] = false;
  answer["wait_timed_out"] = pending == 0;
  answer["pending_apply_instruction_count"] = pending;
  answer["created_instruction_count"] = pending - offered_before;
  answer["requeued_instruction_count"] = offered_before;
  answer["review_count"] = 0;
  answer["retry_after_ms"] = 0;
  return {200, answer};
}

ShowAnswer DesktopShow::Pull(const Json& body) {
  // Falls back to 8 when limit is absent, not an integer or not positive.
  long long limit = 8;
  auto it = body.find("limit");
  if (it != body.end() && it->is_number_integer() && it->get<long long>() > 0) {
    limit = it->get<long long>();
  }
  Json list = Json::array();
  int created = 0;
  int requeued = 0;
  for (InstructionRecord& record : instructions_) {
    // The limit counts list entries, not instructions. It is checked before an instruction's
    // copies are added, so one instruction's copies may take the list past it.
    if (static_cast<long long>(list.size()) >= limit) break;
    if (record.acknowledged) continue;
    // The post-increment makes an instruction's first offer count as created and each later one as
    // requeued.
    if (record.offer_count++ == 0) {
      ++created;
    } else {
      ++requeued;
    }
    const Json instruction = InstructionJson(record.spec);
    // A copies_per_pull below 1 still yields one copy.
    for (int copy = 0; copy < std::max(1, record.spec.copies_per_pull); ++copy) {
      list.push_back(instruction);
    }
  }
  Json answer;
  answer["sync_run_id"] = Text(body, "sync_run_id");
  answer["created_instruction_count"] = created;
  answer["requeued_instruction_count"] = requeued;
  answer["apply_instruction_count"] = list.size();
  answer["instructions"] = std::move(list);
  return {200, answer};
}

ShowAnswer DesktopShow::Ack(const Json& body, std::vector<std::string>& problems) {
  int ack_count = 0;
  int advanced = 0;
  int errors = 0;
  int missing = 0;
  auto acks = body.find("acks");
  if (acks != body.end() && acks->is_array()) {
    for (const auto& entry : *acks) {
      if (!entry.is_object()) {
        problems.push_back("an \"acks\" entry is not an object");
        continue;
      }
      // Each missing required member is reported, but the entry is still processed.
      // created_vectorworks_uid, the flags, symbol_name and layer_name are optional.
      for (const char* name : {"acknowledgement_id", "instruction_id", "fixture_id",
                               "vectorworks_uid", "status", "message", "fields"}) {
        if (!entry.contains(name)) {
          problems.push_back(std::string("an \"acks\" entry lacks \"") + name + "\"");
        }
      }
      AckRecord ack;
      ack.session_id = Text(body, "session_id");
      ack.sync_run_id = Text(body, "sync_run_id");
      ack.trigger = Text(body, "trigger");
      ack.acknowledgement_id = Text(entry, "acknowledgement_id");
      ack.instruction_id = Text(entry, "instruction_id");
      auto fixture_id = entry.find("fixture_id");
      if (fixture_id != entry.end() && fixture_id->is_number_integer()) {
        ack.fixture_id = fixture_id->get<std::int32_t>();
      }
      ack.vectorworks_uid = Text(entry, "vectorworks_uid");
      ack.created_vectorworks_uid = Text(entry, "created_vectorworks_uid");
      ack.creation_verified = Flag(entry, "creation_verified");
      ack.visibility_warning = Flag(entry, "visibility_warning");
      ack.symbol_name = Text(entry, "symbol_name");
      ack.layer_name = Text(entry, "layer_name");
      ack.status = Text(entry, "status");
      ack.message = Text(entry, "message");
      auto fields = entry.find("fields");
      if (fields != entry.end() && fields->is_array()) {
        for (const auto& field : *fields) {
          if (!field.is_object()) continue;
          AckedField acked{Text(field, "vw_field"), Text(field, "status"), Text(field, "value"),
                           Text(field, "message"), std::nullopt};
          auto observed = field.find("observed_value");
          if (observed != field.end() && observed->is_string()) {
            acked.observed_value = observed->get<std::string>();
          }
          // Counts fields that were applied or already current across all entries, whether or not
          // the instruction is known.
          if (acked.status == "applied" || acked.status == "already_current") ++advanced;
          ack.fields.push_back(std::move(acked));
        }
      }
      if (!IsAcknowledgementId(ack.acknowledgement_id)) {
        problems.push_back("\"acknowledgement_id\" \"" + ack.acknowledgement_id +
                           "\" is not <microseconds>:<counter>");
      }
      if (ack.status == "error") ++errors;
      if (ack.status == "object_missing") ++missing;

      InstructionRecord* instruction = FindInstruction(ack.instruction_id);
      // An acknowledgement of an unknown instruction is not counted in ack_count, but it is still
      // stored in acks_.
      if (instruction == nullptr) {
        problems.push_back("an acknowledgement names the unknown instruction \"" +
                           ack.instruction_id + "\"");
      } else {
        if (instruction->offer_count == 0) {
          problems.push_back("an acknowledgement names the instruction \"" + ack.instruction_id +
                             "\", which was never pulled");
        }
        if (ack.vectorworks_uid != instruction->spec.vectorworks_uid) {
          problems.push_back("the acknowledgement of \"" + ack.instruction_id +
                             "\" carries another object UID");
        }
        ++ack_count;
        // A deferred or pending_geometry status leaves the instruction pending, so the next Pull
        // offers it again as requeued.
        if (IsFinalStatus(ack.status)) instruction->acknowledged = true;
        // Each acknowledgement replaces the one stored before it.
        instruction->last_ack = ack;
      }
      acks_.push_back(std::move(ack));
    }
  }
  Json answer;
  answer["ack_count"] = ack_count;
  answer["advanced_field_count"] = advanced;
  answer["error_count"] = errors;
  answer["object_missing_count"] = missing;
  return {200, answer};
}

std::string DesktopShow::Queue(InstructionSpec spec) {
  // The counter grows even when an id is given. For example, queuing one with an explicit id and
  // then one without gives "instr-2".
  ++instruction_counter_;
  if (spec.instruction_id.empty()) {
    spec.instruction_id = "instr-" + std::to_string(instruction_counter_);
  }
  // When field_keys is unset, it is filled with every mapping key whose mapped field appears in
  // values, in the map's key order. For example, mapping {"ch":"Channel","dim":"Dimmer"} with a
  // value for "Channel" gives ["ch"]. An explicitly empty list is kept as is.
  if (!spec.field_keys) {
    std::vector<std::string> keys;
    for (const auto& entry : field_mapping_) {
      const std::string& field = entry.second;
      const bool requested = std::any_of(spec.values.begin(), spec.values.end(),
                                         [&](const auto& value) { return value.first == field; });
      if (requested) keys.push_back(entry.first);
    }
    spec.field_keys = std::move(keys);
  }
  InstructionRecord record;
  record.spec = std::move(spec);
  instructions_.push_back(std::move(record));
  return instructions_.back().spec.instruction_id;
}

bool DesktopShow::HasPendingInstructions() const { return PendingInstructionCount() > 0; }

std::size_t DesktopShow::PendingInstructionCount() const {
  return static_cast<std::size_t>(
      std::count_if(instructions_.begin(), instructions_.end(),
                    [](const InstructionRecord& record) { return !record.acknowledged; }));
}

InstructionRecord* DesktopShow::FindInstruction(const std::string& id) {
  for (InstructionRecord& record : instructions_) {
    if (record.spec.instruction_id == id) return &record;
  }
  return nullptr;
}

// Values go under "patch":{"values":...} or at the top level, depending on values_in_patch. A
// missing fixture_id becomes null, and unset field_keys becomes an empty array.
Json DesktopShow::InstructionJson(const InstructionSpec& spec) const {
  Json values = Json::object();
  // A field repeated in values keeps its last value.
  for (const auto& [field, value] : spec.values) values[field] = value;
  Json out;
  out["instruction_id"] = spec.instruction_id;
  out["operation"] = spec.operation;
  out["vectorworks_uid"] = spec.vectorworks_uid;
  out["kestrune_fixture_id"] = spec.kestrune_fixture_id;
  out["fixture_id"] = spec.fixture_id ? Json(*spec.fixture_id) : Json(nullptr);
  out["symbol_name"] = spec.symbol_name;
  out["field_keys"] = spec.field_keys.value_or(std::vector<std::string>());
  if (spec.values_in_patch) {
    out["patch"] = Json{{"values", std::move(values)}};
  } else {
    out["values"] = std::move(values);
  }
  return out;
}

}  // namespace LXSync::Testing
