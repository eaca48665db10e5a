/*
 * Turns the client's sync state into v2 request bodies and turns the service's answers back into
 * result records, using the JSON text helpers of SyncJsonText.h. Each writer opens the body with
 * the request context, appends its own members on one string stream, each led by a comma, and
 * closes the object; member names are literals written as is, and every string value is escaped.
 * Each reader starts from a default result and assigns a field only when the answer carries a
 * readable member of that name. A pull answer is cut into instruction objects by
 * VisitV2InstructionObjects, and each one is read by ReadV2ApplyInstruction; kV2PullLimit caps
 * both the request and the instructions kept.
 */
#include "SyncV2Messages.h"

#include <functional>
#include <sstream>
#include <utility>

#include "SyncHttpClient.h"
#include "SyncJsonText.h"

namespace LXSync {

namespace {

// The "not found" offset returned by the lookups in SyncJsonText.h, compared against it below.
constexpr std::size_t npos = std::string_view::npos;

// The value goes through AppendJsonEscaped, so a quote or backslash in it cannot end the string
// early, and bytes that are not valid UTF-8 become U+FFFD.
void WriteQuoted(std::ostream& stream, std::string_view text) {
  stream.put('"');
  AppendJsonEscaped(stream, text);
  stream.put('"');
}

// ,"name":"escaped value"
void WriteStringMember(std::ostream& stream, std::string_view name,
                       std::string_view value) {
  // The name is written unescaped, so callers pass only literal member names. The leading comma
  // depends on OpenV2Body having already written at least "client_id".
  stream << ",\"" << name << "\":";
  WriteQuoted(stream, value);
}

// Opens a v2 body: "{" and the request context.
void OpenV2Body(std::ostream& stream, const SyncBinding& binding,
                const std::string& session_id) {
  stream.put('{');
  // The context ends without a comma, so every member written after it supplies its own leading
  // comma.
  AppendV2Context(stream, binding, session_id);
}

std::string TakeText(std::ostringstream& stream) {
  return std::move(stream).str();
}

// An empty vw_version becomes "2025" in the handshake and field-catalog bodies. The function-local
// static lives until the process ends, so the returned reference stays valid.
const std::string& VersionOrDefault(const SyncBinding& binding) {
  static const std::string kDefaultVersion = "2025";
  return binding.vw_version.empty() ? kDefaultVersion : binding.vw_version;
}

// One fixture of an observation or an inventory.
void WriteFixtureObject(std::ostream& stream, const FixturePayload& fixture) {
  stream << "{\"vectorworks_uid\":";
  WriteQuoted(stream, fixture.vectorworks_uid);
  stream << ",\"kestrune_fixture_id\":";
  WriteQuoted(stream, fixture.kestrune_fixture_id);
  stream << ",\"field_hash\":";
  WriteQuoted(stream, fixture.field_hash);
  stream << ",\"fields\":";
  // "fields" is preferred. When it is empty, the "values" map is sent instead; for example, a
  // fixture read by ReadV2ApplyInstruction fills only values. Map entries with an empty key are
  // dropped.
  AppendJsonStringMap(stream, fixture.fields.empty() ? fixture.values
                                                     : fixture.fields);
  stream.put('}');
}

void WriteFixtureArray(std::ostream& stream,
                       const std::vector<FixturePayload>& fixtures) {
  // An empty vector still writes the member, as "objects":[].
  stream << ",\"objects\":[";
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    if (i > 0) stream.put(',');
    WriteFixtureObject(stream, fixtures[i]);
  }
  stream.put(']');
}

template <typename Assign>
void ReadInt(std::string_view body, std::string_view key, Assign&& assign) {
  // The assignment runs only when the member exists and reads as a 32-bit integer, so a missing or
  // malformed count leaves the result's default in place.
  if (const auto value = ExtractJsonIntField(body, key)) assign(*value);
}

// The "{...}" value of the answer's own member `key`, or an empty view.
std::string_view CutObjectMember(std::string_view body, std::string_view key) {
  const std::size_t open = FindJsonTopLevelMemberValue(body, key);
  // Only the answer's own member matches, not one nested deeper. A non-npos offset is inside the
  // text, so indexing body[open] stays in range.
  if (open == npos || body[open] != '{') return {};
  const std::size_t close = FindMatchingJsonBrace(body, open);
  if (close == npos) return {};
  // The slice keeps both braces, so the extractors see a text that opens with this object, and its
  // members count as top-level there.
  return body.substr(open, close - open + 1);
}

}  // namespace

std::string WriteV2HandshakeBody(const SyncBinding& binding) {
  std::ostringstream stream;
  // An empty session_id leaves that member out: the handshake is the call whose answer supplies
  // the session.
  OpenV2Body(stream, binding, std::string());
  WriteStringMember(stream, "document_identity", binding.document_identity);
  WriteStringMember(stream, "vw_version", VersionOrDefault(binding));
  WriteStringMember(stream, "plugin_version", kPluginVersion);
  // These members are fixed literals. The closing "}}" ends both the capabilities object and the
  // body.
  stream << ",\"native_default_geometry\":true"
            ",\"sync_protocol_version\":2"
            ",\"capabilities\":{\"apply_ack\":true,\"field_catalog\":true}}";
  return TakeText(stream);
}

std::string WriteV2DisconnectBody(const SyncBinding& binding,
                                  const std::string& reason) {
  std::ostringstream stream;
  OpenV2Body(stream, binding, std::string());
  // An empty reason is sent as "stopped".
  WriteStringMember(stream, "reason",
                    reason.empty() ? std::string_view("stopped") : reason);
  stream.put('}');
  return TakeText(stream);
}

std::string WriteV2FieldCatalogBody(const SyncBinding& binding,
                                    const std::string& session_id,
                                    const std::vector<std::string>& names) {
  std::ostringstream stream;
  OpenV2Body(stream, binding, session_id);
  WriteStringMember(stream, "vw_version", VersionOrDefault(binding));
  stream << ",\"fields\":[";
  // Names are written in the given order, with empty and duplicate names kept.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) stream.put(',');
    WriteQuoted(stream, names[i]);
  }
  stream << "]}";
  return TakeText(stream);
}

std::string WriteV2InventoryBody(const SyncBinding& binding,
                                 const std::string& session_id,
                                 const std::string& snapshot_hash,
                                 const std::vector<FixturePayload>& fixtures) {
  std::ostringstream stream;
  OpenV2Body(stream, binding, session_id);
  WriteStringMember(stream, "snapshot_hash", snapshot_hash);
  WriteFixtureArray(stream, fixtures);
  stream.put('}');
  return TakeText(stream);
}

std::string WriteV2ObservationBody(
    const SyncBinding& binding, const std::string& session_id,
    const std::string& sync_run_id, const std::string& trigger,
    const std::string& observation_type, const std::string& snapshot_hash,
    const std::vector<FixturePayload>& fixtures,
    const std::vector<std::string>& present_uids,
    const std::unordered_set<std::string>& locally_changed_uids) {
  std::ostringstream stream;
  OpenV2Body(stream, binding, session_id);
  WriteStringMember(stream, "sync_run_id", sync_run_id);
  WriteStringMember(stream, "trigger", trigger);
  // An empty observation type is sent as "delta".
  WriteStringMember(stream, "observation_type",
                    observation_type.empty() ? std::string_view("delta")
                                             : observation_type);
  WriteStringMember(stream, "snapshot_hash", snapshot_hash);
  WriteFixtureArray(stream, fixtures);
  stream << ",\"present_uids\":[";
  // present_uids are written exactly as given, including empty entries.
  for (std::size_t i = 0; i < present_uids.size(); ++i) {
    if (i > 0) stream.put(',');
    WriteQuoted(stream, present_uids[i]);
  }
  stream << "],\"locally_changed_uids\":[";
  bool first = true;
  // The set's iteration order is unspecified, so this array's order can differ between calls with
  // equal sets. Empty uids are skipped; the first flag keeps the commas correct when they are.
  for (const std::string& uid : locally_changed_uids) {
    if (uid.empty()) continue;
    if (!first) stream.put(',');
    first = false;
    WriteQuoted(stream, uid);
  }
  stream << "]}";
  return TakeText(stream);
}

std::string WriteV2CommitBody(const SyncBinding& binding,
                              const std::string& session_id,
                              const std::string& sync_run_id,
                              const std::string& trigger) {
  std::ostringstream stream;
  OpenV2Body(stream, binding, session_id);
  WriteStringMember(stream, "sync_run_id", sync_run_id);
  WriteStringMember(stream, "trigger", trigger);
  stream.put('}');
  return TakeText(stream);
}

std::string WriteV2WaitApplyBody(const SyncBinding& binding,
                                 const std::string& session_id,
                                 const std::string& sync_run_id,
                                 const std::string& trigger,
                                 std::int32_t wait_seconds) {
  std::ostringstream stream;
  OpenV2Body(stream, binding, session_id);
  WriteStringMember(stream, "sync_run_id", sync_run_id);
  WriteStringMember(stream, "trigger", trigger);
  // std::to_string: digits only, whatever the global locale groups.
  stream << ",\"timeout_seconds\":" << std::to_string(wait_seconds) << '}';
  return TakeText(stream);
}

std::string WriteV2PullApplyBody(const SyncBinding& binding,
                                 const std::string& session_id,
                                 const std::string& sync_run_id,
                                 const std::string& trigger) {
  std::ostringstream stream;
  OpenV2Body(stream, binding, session_id);
  WriteStringMember(stream, "sync_run_id", sync_run_id);
  WriteStringMember(stream, "trigger", trigger);
  // The limit sent is the same constant that ReadV2PullApplyAnswer uses to cap the instructions it
  // keeps.
  stream << ",\"limit\":" << std::to_string(kV2PullLimit) << '}';
  return TakeText(stream);
}

V2HandshakeResult ReadV2HandshakeAnswer(std::string_view body) {
  V2HandshakeResult result;
  if (auto value = ExtractJsonStringField(body, "session_id")) {
    result.session_id = std::move(*value);
  }
  if (auto value = ExtractJsonStringField(body, "vw_version")) {
    result.vw_version = std::move(*value);
  }
  result.requires_full_observation =
      ExtractJsonBoolField(body, "requires_full_observation");
  result.field_mapping = ExtractJsonStringMapField(body, "field_mapping");
  result.known_fields = ExtractJsonStringArrayField(body, "known_fields");

  const std::string_view adoption = CutObjectMember(body, "adoption");
  // An absent or non-object "adoption" member leaves every adoption field at its default.
  if (adoption.empty()) return result;
  if (auto value = ExtractJsonStringField(adoption, "adoption_id")) {
    // A present but empty adoption_id counts as no active adoption.
    result.adoption_active = !value->empty();
    result.adoption_id = std::move(*value);
  }
  if (auto value = ExtractJsonStringField(adoption, "status")) {
    result.adoption_status = std::move(*value);
  }
  // An inventory is required only while an adoption is active, whatever the flag says otherwise.
  result.inventory_required =
      result.adoption_active &&
      ExtractJsonBoolField(adoption, "inventory_required");
  return result;
}

V2ObserveResult ReadV2ObserveAnswer(std::string_view body) {
  V2ObserveResult result;
  if (auto value = ExtractJsonStringField(body, "sync_run_id")) {
    result.sync_run_id = std::move(*value);
  }
  ReadInt(body, "candidate_change_count",
          [&](std::int32_t v) { result.candidate_change_count = v; });
  ReadInt(body, "accepted_candidate_count",
          [&](std::int32_t v) { result.accepted_candidate_count = v; });
  ReadInt(body, "conflict_count",
          [&](std::int32_t v) { result.conflict_count = v; });
  result.snapshot_changed = ExtractJsonBoolField(body, "snapshot_changed");
  return result;
}

// Each count is kept at its default unless the answer carries it as an integer.
V2CommitResult ReadV2CommitAnswer(std::string_view body) {
  V2CommitResult result;
  ReadInt(body, "candidate_count",
          [&](std::int32_t v) { result.candidate_count = v; });
  ReadInt(body, "committed_candidate_count",
          [&](std::int32_t v) { result.committed_candidate_count = v; });
  ReadInt(body, "error_count", [&](std::int32_t v) { result.error_count = v; });
  return result;
}

V2WaitApplyResult ReadV2WaitApplyAnswer(std::string_view body) {
  V2WaitApplyResult result;
  if (auto value = ExtractJsonStringField(body, "sync_run_id")) {
    result.sync_run_id = std::move(*value);
  }
  result.apply_available = ExtractJsonBoolField(body, "apply_available");
  result.can_apply = ExtractJsonBoolField(body, "can_apply");
  result.apply_blocked_by_review =
      ExtractJsonBoolField(body, "apply_blocked_by_review");
  result.wait_timed_out = ExtractJsonBoolField(body, "wait_timed_out");
  ReadInt(body, "pending_apply_instruction_count",
          [&](std::int32_t v) { result.pending_apply_instruction_count = v; });
  ReadInt(body, "created_instruction_count",
          [&](std::int32_t v) { result.created_instruction_count = v; });
  ReadInt(body, "requeued_instruction_count",
          [&](std::int32_t v) { result.requeued_instruction_count = v; });
  ReadInt(body, "review_count",
          [&](std::int32_t v) { result.review_count = v; });
  ReadInt(body, "retry_after_ms",
          [&](std::int32_t v) { result.retry_after_ms = v; });
  return result;
}

void VisitV2InstructionObjects(
    std::string_view body,
    const std::function<bool(std::string_view)>& visit) {
  // A missing "instructions" member, or one whose value is not an array, yields no visits.
  const std::size_t open = FindJsonTopLevelMemberValue(body, "instructions");
  if (open == npos || body[open] != '[') return;

  // Depth counts braces inside the array; an instruction starts at a "{" seen at depth 0 and ends
  // at the "}" that brings depth back from 1. Example: [{"a":{"b":1}},{"c":2}] visits
  // {"a":{"b":1}} and then {"c":2}.
  long depth = 0;
  std::size_t object_start = npos;
  for (std::size_t i = open + 1; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '"') {
      // Strings are skipped whole, so braces inside them are not counted. i lands on the closing
      // quote, and the loop's increment steps past it; an unterminated string ends the scan.
      i = FindJsonStringEnd(body, i);
      if (i == npos) break;
    } else if (c == '{') {
      if (depth == 0) object_start = i;
      ++depth;
    } else if (c == '}') {
      if (depth == 1 && object_start != npos) {
        // The slice includes both braces, so the visitor sees a text that opens with the
        // instruction's own object.
        if (!visit(body.substr(object_start, i - object_start + 1))) return;
        object_start = npos;
        // Resetting depth makes the next "{" at this level start a new instruction. Non-object
        // elements at depth 0 are passed over.
        depth = 0;
      } else {
        --depth;
      }
    } else if (c == ']' && depth == 0) {
      // Only a "]" at depth 0 closes the instructions array. An object still open when the text
      // ends is never visited.
      break;
    }
  }
}

V2ApplyInstruction ReadV2ApplyInstruction(std::string_view object_text) {
  // The value of a member of the object opening at `open`: its own member
  // first, else one of a nested object. The keys of a "values" map are field
  // names chosen by users, never the instruction's members.
  const auto member = [object_text](std::string_view key,
                                    std::size_t open = 0) {
    // The default open of 0 is the instruction's own "{", because the visitor passes slices that
    // begin with it.
    return FindJsonObjectMemberValue(object_text, open, key, "values");
  };
  V2ApplyInstruction instruction;
  FixturePayload& fixture = instruction.fixture;
  if (auto value =
          ReadJsonStringValue(object_text, member("instruction_id"))) {
    instruction.instruction_id = std::move(*value);
  }
  if (auto value =
          ReadJsonStringValue(object_text, member("vectorworks_uid"))) {
    // Copied rather than moved, because both the instruction and its fixture keep the uid.
    instruction.vectorworks_uid = *value;
    fixture.vectorworks_uid = std::move(*value);
  }
  if (auto value =
          ReadJsonStringValue(object_text, member("kestrune_fixture_id"))) {
    fixture.kestrune_fixture_id = std::move(*value);
  }
  std::string operation =
      ReadJsonStringValue(object_text, member("operation")).value_or("");
  // A missing or empty operation is read as "update_fields", and that value is stored on both the
  // instruction and the fixture.
  if (operation.empty()) operation = "update_fields";
  instruction.operation = operation;
  fixture.operation = std::move(operation);
  if (auto value = ReadJsonStringValue(object_text, member("symbol_name"))) {
    fixture.symbol_name = std::move(*value);
  }
  // An absent or non-integer fixture_id leaves both copies empty.
  instruction.fixture_id = ReadJsonIntValue(object_text, member("fixture_id"));
  fixture.fixture_id = instruction.fixture_id;
  instruction.field_keys =
      ReadJsonStringArrayValue(object_text, member("field_keys"));
  // When the instruction has no "values" of its own, this lookup also finds one in a nested
  // object; members inside a "values" map are never matched.
  fixture.values = ReadJsonStringMapValue(object_text, member("values"));
  if (fixture.values.empty()) {
    // The values may sit inside a "patch" member instead.
    const std::size_t patch = member("patch");
    if (patch != npos) {
      fixture.values =
          ReadJsonStringMapValue(object_text, member("values", patch));
    }
  }
  return instruction;
}

V2PullApplyResult ReadV2PullApplyAnswer(std::string_view body) {
  V2PullApplyResult result;
  if (auto value = ExtractJsonStringField(body, "sync_run_id")) {
    result.sync_run_id = std::move(*value);
  }
  ReadInt(body, "created_instruction_count",
          [&](std::int32_t v) { result.created_instruction_count = v; });
  ReadInt(body, "requeued_instruction_count",
          [&](std::int32_t v) { result.requeued_instruction_count = v; });
  ReadInt(body, "apply_instruction_count",
          [&](std::int32_t v) { result.apply_instruction_count = v; });
  // Only as many as the pull asked for: the service offers the rest again,
  // and every kept instruction costs the host thread when it is applied.
  VisitV2InstructionObjects(body, [&result](std::string_view object) {
    V2ApplyInstruction instruction = ReadV2ApplyInstruction(object);
    // An instruction is kept only if it has both an instruction_id and a vectorworks_uid; dropped
    // ones do not count toward the limit.
    if (!instruction.instruction_id.empty() &&
        !instruction.vectorworks_uid.empty()) {
      result.instructions.push_back(std::move(instruction));
    }
    // Returning false stops the scan. With 8 instructions kept, a 9th object in the answer is
    // never read.
    return result.instructions.size() < kV2PullLimit;
  });
  return result;
}

V2AckResult ReadV2AckAnswer(std::string_view body) {
  V2AckResult result;
  // Counts missing from the answer keep the defaults of V2AckResult.
  ReadInt(body, "ack_count", [&](std::int32_t v) { result.ack_count = v; });
  ReadInt(body, "advanced_field_count",
          [&](std::int32_t v) { result.advanced_field_count = v; });
  ReadInt(body, "error_count", [&](std::int32_t v) { result.error_count = v; });
  ReadInt(body, "object_missing_count",
          [&](std::int32_t v) { result.object_missing_count = v; });
  return result;
}

}  // namespace LXSync
