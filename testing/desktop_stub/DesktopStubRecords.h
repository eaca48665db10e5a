// Plain value types of the desktop stand-in: what it records about each
// request, the faults a test can inject, the instructions a test queues and
// what the show learned from the plug-in. They are copied out of the stand-in
// under its lock, so a test may keep and inspect them at leisure.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace LXSync::Testing {

// What a request asked for, by its method and path.
enum class DesktopRequestKind {
  Any,  // only for fault rules and counts: matches every kind
  Discovery,
  Handshake,
  Disconnect,
  FieldCatalog,
  Inventory,
  Observation,
  Commit,
  ApplyWait,
  ApplyPull,
  ApplyAck,
  Unknown,  // a path or method the service does not serve
};

// "discovery", "handshake", ... (for messages).
const char* DesktopRequestKindName(DesktopRequestKind kind);

// One request as it arrived, and how it was answered.
struct RecordedRequest {
  std::uint64_t sequence = 0;  // 1 for the first request the stand-in saw
  DesktopRequestKind kind = DesktopRequestKind::Unknown;
  std::string method;
  std::string target;       // the request target as sent, percent-encoding kept
  std::string show_id;      // decoded show segment of a v2 path
  std::string adoption_id;  // decoded adoption segment of an inventory path
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool body_is_json = false;  // non-empty and parsed as JSON
  std::chrono::steady_clock::time_point received_at;
  bool answered = false;           // an answer (possibly cut short) went out
  bool connection_closed = false;  // dropped before or while answering
  int status = 0;
  std::string response_body;  // what was sent (the cut part for a truncated answer)

  // First value of a header, the name compared without regard to case;
  // empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// A fault answers a request in a way the normal show would not. Rules are
// tried in the order they were injected; the first one that matches the
// request and has uses left is applied (and one use is taken).
struct Fault {
  enum class Action {
    Answer,    // the show's normal answer (after the delay or hold)
    Respond,   // `status` with `body`
    Truncate,  // announce the whole body, send `keep_bytes` of it, close
    Close,     // close the connection without sending anything
  };
  Action action = Action::Answer;
  int status = 200;
  std::string body;  // Respond; Truncate (empty: the show's normal answer)
  std::string content_type = "application/json";
  std::size_t keep_bytes = 0;
  std::chrono::milliseconds delay{0};  // waited before acting
  bool hold = false;                   // wait for ReleaseHeld() before acting
  int times = -1;                      // uses; negative: every request

  static Fault Status(int status, std::string body = {});
  static Fault Body(std::string body, int status = 200);
  static Fault Truncated(std::size_t keep_bytes, std::string body = {});
  static Fault CloseConnection();
  static Fault Delay(std::chrono::milliseconds delay);
  static Fault Hold();

  Fault Times(int uses) const;
  Fault WithDelay(std::chrono::milliseconds wait) const;
  Fault Held() const;
};

// Requested field values by Vectorworks field name, in the order they are sent.
using FieldValues = std::vector<std::pair<std::string, std::string>>;

// An apply instruction that the show offers to the plug-in.
struct InstructionSpec {
  std::string instruction_id;  // empty: the stand-in assigns "instr-<n>"
  std::string operation = "update_fields";
  std::string vectorworks_uid;
  std::string kestrune_fixture_id;
  std::optional<std::int32_t> fixture_id;
  std::string symbol_name;
  FieldValues values;
  // Sync keys sent as "field_keys"; absent: every key of the show's field
  // mapping whose field name is among `values`.
  std::optional<std::vector<std::string>> field_keys;
  bool values_in_patch = false;  // send {"patch":{"values":...}} instead of "values"
  // How many times each pull answer lists it; a faulty service may repeat an
  // instruction within one answer. Every copy counts toward the pull limit.
  int copies_per_pull = 1;
};

// One field entry of an acknowledgement.
struct AckedField {
  std::string vw_field;
  std::string status;
  std::string value;
  std::string message;
  std::optional<std::string> observed_value;
};

// One acknowledgement entry ("acks" element) as received.
struct AckRecord {
  std::string session_id;  // of the payload; empty when it carried none
  std::string sync_run_id;
  std::string trigger;
  std::string acknowledgement_id;
  std::string instruction_id;
  std::optional<std::int32_t> fixture_id;
  std::string vectorworks_uid;
  std::string created_vectorworks_uid;
  bool creation_verified = false;
  bool visibility_warning = false;
  std::string symbol_name;
  std::string layer_name;
  std::string status;
  std::string message;
  std::vector<AckedField> fields;
};

// A queued instruction and what became of it.
struct InstructionRecord {
  InstructionSpec spec;  // with its assigned id and field keys
  int offer_count = 0;   // pulls that returned it
  bool acknowledged = false;  // acknowledged with a final status
  std::optional<AckRecord> last_ack;
};

// One Lighting Device as an observation or inventory reported it.
struct ObservedFixture {
  std::string vectorworks_uid;
  std::string kestrune_fixture_id;
  std::string field_hash;
  std::map<std::string, std::string> fields;
};

struct SessionRecord {
  std::string session_id;
  std::string client_id;
  std::string document_id;
  std::string document_identity;
  std::string vw_version;
  std::string plugin_version;
  bool open = true;  // until a disconnect of its client
};

struct DisconnectRecord {
  std::string client_id;
  std::string document_id;
  std::string reason;
};

struct CatalogRecord {
  std::string session_id;
  std::string vw_version;
  std::vector<std::string> fields;
};

struct ObservationRecord {
  std::string session_id;
  std::string sync_run_id;
  std::string trigger;
  std::string observation_type;
  std::string snapshot_hash;
  std::vector<ObservedFixture> objects;
  std::vector<std::string> present_uids;
  std::vector<std::string> locally_changed_uids;
  int candidate_change_count = 0;  // what the show answered
};

struct InventoryRecord {
  std::string session_id;
  std::string adoption_id;
  std::string snapshot_hash;
  std::vector<ObservedFixture> objects;
};

struct CommitRecord {
  std::string session_id;
  std::string sync_run_id;
  std::string trigger;
  int committed_candidate_count = 0;
};

// Revision adoption as the handshake reports it.
enum class AdoptionState {
  None,               // "adoption": null
  InventoryRequired,  // status "inventory_required", "inventory_required": true
  InventoryStaged,    // after the inventory arrived: status "inventory_staged"
  Applying,           // status "applying"
};

}  // namespace LXSync::Testing
