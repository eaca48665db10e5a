// Records exchanged between the engine, the sync service client and the host
// integration. They are plain values: copying copies every member deeply and
// none of them refers to another record, the engine or the host (the one
// exception, a binding's fixture states, is shared between copies but never
// changed while shared, so it behaves as a value). They cross threads only by
// copy or move.
//
// This header is a leaf: it includes nothing else of the project.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace LXSync {

using StringMap = std::unordered_map<std::string, std::string>;
using OptionalInt32 = std::optional<std::int32_t>;

// What was last synced for one Lighting Device.
struct FixtureState {
  OptionalInt32 channel;
  OptionalInt32 absolute_address;
  std::string synced_at;  // epoch seconds, decimal
  std::string field_signature;
  StringMap fields;
};

// The last-synced states of a drawing's Lighting Devices by object UUID. A
// drawing can hold thousands, and a binding is copied several times in every
// run, so copies share one map; a write through Mutable() (or operator[])
// first makes the map this copy's own. Reading a shared map from several
// threads is safe.
class SharedFixtureStates {
 public:
  using Map = std::unordered_map<std::string, FixtureState>;
  using const_iterator = Map::const_iterator;

  SharedFixtureStates() = default;
  SharedFixtureStates(Map map)  // NOLINT(google-explicit-constructor): a map is a value of this
      : map_(std::make_shared<Map>(std::move(map))) {}
  explicit SharedFixtureStates(std::shared_ptr<const Map> map)
      : map_(std::const_pointer_cast<Map>(std::move(map))) {}

  const Map& map() const { return map_ ? *map_ : EmptyMap(); }
  bool empty() const { return map().empty(); }
  std::size_t size() const { return map().size(); }
  std::size_t count(const std::string& uid) const { return map().count(uid); }
  const_iterator find(const std::string& uid) const { return map().find(uid); }
  const_iterator begin() const { return map().begin(); }
  const_iterator end() const { return map().end(); }
  const FixtureState& at(const std::string& uid) const { return map().at(uid); }

  // The map of this copy alone, for writing.
  Map& Mutable() {
    if (!map_) {
      map_ = std::make_shared<Map>();
    } else if (map_.use_count() > 1) {
      map_ = std::make_shared<Map>(*map_);
    }
    return *map_;
  }
  FixtureState& operator[](const std::string& uid) { return Mutable()[uid]; }

  // True when both share one map (and so hold equal states).
  bool SharesMapWith(const SharedFixtureStates& other) const {
    return map_ != nullptr && map_ == other.map_;
  }

 private:
  static const Map& EmptyMap() {
    static const Map empty;
    return empty;
  }

  // Never changed while another copy holds it (see Mutable).
  std::shared_ptr<Map> map_;
};

// One drawing's link to one show of the desktop application.
struct SyncBinding {
  std::string base_url;
  std::string show_id;
  std::string api_key;
  std::string document_guid;
  std::string document_identity;
  std::string last_document_identity;
  bool restored_from_portable = false;
  std::string cursor;
  std::string vw_version = "2025";
  bool enabled = false;
  StringMap vw_field_mapping;
  std::vector<std::string> vw_known_fields;
  SharedFixtureStates fixture_states;

  // All three connection strings are present.
  bool IsComplete() const {
    return !base_url.empty() && !show_id.empty() && !api_key.empty();
  }
};

// One Lighting Device as it travels between the drawing, the engine and the
// sync service: extracted devices and pulled apply instructions alike.
struct FixturePayload {
  bool verify_only = false;
  std::string instruction_id;
  std::string symbol_name;
  OptionalInt32 fixture_id;
  std::string vectorworks_uid;
  std::string kestrune_fixture_id;
  OptionalInt32 channel;
  OptionalInt32 absolute_address;
  StringMap fields;        // read from the drawing: field name -> text
  StringMap values;        // requested: field name -> text
  StringMap key_values;    // requested: sync key -> text
  StringMap field_mapping; // sync key -> field name
  std::string field_hash;
  std::string operation;  // empty for extracted devices
};

// One instruction pulled from the sync service.
struct V2ApplyInstruction {
  std::string instruction_id;
  std::string vectorworks_uid;
  std::string operation = "update_fields";
  OptionalInt32 fixture_id;
  std::vector<std::string> field_keys;
  FixturePayload fixture;
};

struct V2HandshakeResult {
  std::string session_id;
  bool requires_full_observation = false;
  std::string vw_version;
  StringMap field_mapping;
  std::vector<std::string> known_fields;
  bool adoption_active = false;
  bool inventory_required = false;
  std::string adoption_id;
  std::string adoption_status;
};

struct V2PullApplyResult {
  std::string sync_run_id;
  std::int32_t created_instruction_count = 0;
  std::int32_t requeued_instruction_count = 0;
  std::int32_t apply_instruction_count = 0;
  std::vector<V2ApplyInstruction> instructions;
};

struct V2ObserveResult {
  std::string sync_run_id;
  std::int32_t candidate_change_count = 0;
  std::int32_t accepted_candidate_count = 0;
  std::int32_t conflict_count = 0;
  bool snapshot_changed = false;
};

struct V2CommitResult {
  std::int32_t candidate_count = 0;
  std::int32_t committed_candidate_count = 0;
  std::int32_t error_count = 0;
};

struct V2WaitApplyResult {
  std::string sync_run_id;
  bool apply_available = false;
  bool can_apply = false;
  bool apply_blocked_by_review = false;
  bool wait_timed_out = false;
  std::int32_t pending_apply_instruction_count = 0;
  std::int32_t created_instruction_count = 0;
  std::int32_t requeued_instruction_count = 0;
  std::int32_t review_count = 0;
  std::int32_t retry_after_ms = 0;
};

struct V2AckResult {
  std::int32_t ack_count = 0;
  std::int32_t advanced_field_count = 0;
  std::int32_t error_count = 0;
  std::int32_t object_missing_count = 0;
};

// One field's outcome of an apply.
struct ApplyFieldResult {
  std::string vw_field;
  std::string status;  // empty: the acknowledgement takes the row's status
  std::string value;   // requested
  std::string message;
  std::string observed_value;
  bool has_observed_value = false;
};

// One instruction's outcome; the source of one acknowledgement entry.
struct ApplyRowResult {
  std::string instruction_id;
  std::string vectorworks_uid;
  std::string created_vectorworks_uid;
  std::string status;
  std::string message;
  std::vector<ApplyFieldResult> fields;
  bool creation_verified = false;
  bool visibility_warning = false;
  std::string symbol_name;
  std::string layer_name;
};

// Outcome of one batch; "deferred" and "pending_geometry" rows are counted in
// none of the five counters.
struct ApplyResult {
  std::uint64_t applied_total = 0;
  std::uint64_t current_total = 0;
  std::uint64_t missing_total = 0;
  std::uint64_t skipped_total = 0;
  std::uint64_t failed_total = 0;
  std::vector<std::string> diagnostics;
  std::vector<ApplyRowResult> rows;
};

// Row statuses.
inline constexpr const char* kRowStatusApplied = "applied";
inline constexpr const char* kRowStatusPartial = "partial";
inline constexpr const char* kRowStatusAlreadyCurrent = "already_current";
inline constexpr const char* kRowStatusDeferred = "deferred";
inline constexpr const char* kRowStatusObjectMissing = "object_missing";
inline constexpr const char* kRowStatusPendingGeometry = "pending_geometry";
inline constexpr const char* kRowStatusError = "error";

// Field statuses.
inline constexpr const char* kFieldStatusApplied = "applied";
inline constexpr const char* kFieldStatusAlreadyCurrent = "already_current";
inline constexpr const char* kFieldStatusFieldMissing = "field_missing";
inline constexpr const char* kFieldStatusNotRetained = "not_retained";
inline constexpr const char* kFieldStatusObjectMissing = "object_missing";
inline constexpr const char* kFieldStatusError = "error";

// A failure whose text is the complete sentence shown to the user (without
// the "Kestrune Sync: " prefix the engine adds when logging).
class UserFacingSyncError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class AlertSeverity : std::int32_t {
  Info = 0,   // transient message shown for 5 s
  Error = 1,  // shown for 300 s, cleared earlier by the next successful run
};

// Builds a row with the fixture's instruction id and UUID; the creation
// members start false or empty.
ApplyRowResult BuildApplyRowResult(const FixturePayload& fixture,
                                   const std::string& status,
                                   const std::string& message,
                                   std::vector<ApplyFieldResult> fields,
                                   const std::string& created_vectorworks_uid);

}  // namespace LXSync
