/*
 * Builds the JSON acknowledgement reporting, for each apply instruction, what the apply recorded.
 * Result rows are first indexed by instruction id; each instruction then writes one entry whose
 * status, message and fields come from its uniquely matching row, or from a fallback error and the
 * instruction's own fixture values. The index holds pointers into the ApplyResult rows, so the
 * result must outlive it. All entries of a payload share one acknowledgement id, and a session id
 * can be spliced into the finished text afterwards.
 */
#include "SyncApplyAcknowledgements.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <sstream>

#include "SyncHttpClient.h"
#include "SyncJsonText.h"

namespace LXSync {

namespace {

constexpr const char* kNoResultMessage =
    "No Vectorworks apply result was recorded for this instruction.";

// Process-wide acknowledgement counter; the first payload takes 0.
std::atomic<std::uint64_t> sequence{0};

void WriteQuoted(std::ostream& stream, std::string_view text) {
  stream.put('"');
  AppendJsonEscaped(stream, text);
  stream.put('"');
}

const char* BoolText(bool value) { return value ? "true" : "false"; }

// The row's creation details, repeated on requested-value field entries.
void WriteCreationMembers(std::ostream& stream, const ApplyRowResult& row) {
  // Each member starts with a comma, so the caller must already have written a member of the
  // object.
  stream << ",\"creation_verified\":" << BoolText(row.creation_verified)
         << ",\"visibility_warning\":" << BoolText(row.visibility_warning)
         << ",\"symbol_name\":";
  WriteQuoted(stream, row.symbol_name);
  stream << ",\"layer_name\":";
  WriteQuoted(stream, row.layer_name);
}

// A row is used only if its instruction id is unambiguous and its vectorworks_uid matches;
// otherwise the entry reports kRowStatusError with kNoResultMessage and omits creation details.
void WriteAckEntry(std::ostream& stream, const V2ApplyInstruction& instruction,
                   const ApplyRowIndex& index,
                   const std::string& acknowledgement_id) {
  const ApplyRowResult* row = nullptr;
  const auto found = index.find(instruction.instruction_id);
  if (found != index.end() && found->second != nullptr &&
      found->second->vectorworks_uid == instruction.vectorworks_uid) {
    row = found->second;
  }
  // Both branches yield a temporary string, whose lifetime the const reference extends to the end
  // of the function.
  const std::string& status = row ? row->status : std::string(kRowStatusError);
  const std::string& message = row ? row->message : std::string(kNoResultMessage);

  stream << "{\"acknowledgement_id\":\"" << acknowledgement_id
         << "\",\"instruction_id\":";
  WriteQuoted(stream, instruction.instruction_id);
  stream << ",\"fixture_id\":";
  if (instruction.fixture_id) {
    stream << std::to_string(*instruction.fixture_id);  // locale-free digits
  } else {
    stream << "null";
  }
  stream << ",\"vectorworks_uid\":";
  WriteQuoted(stream, instruction.vectorworks_uid);
  if (row) {
    if (!row->created_vectorworks_uid.empty()) {
      stream << ",\"created_vectorworks_uid\":";
      WriteQuoted(stream, row->created_vectorworks_uid);
    }
    WriteCreationMembers(stream, *row);
  }
  stream << ",\"status\":";
  WriteQuoted(stream, status);
  stream << ",\"message\":";
  WriteQuoted(stream, message);
  stream << ",\"fields\":[";

  bool first = true;
  // Writes a comma before every entry but the first one written, so skipped empty names leave no
  // stray comma.
  const auto separate = [&] {
    if (!first) stream.put(',');
    first = false;
  };
  // Recorded field results win; when there are none, each requested fixture value is echoed with
  // the entry's status and message. Empty names are skipped in both.
  if (row && !row->fields.empty()) {
    for (const ApplyFieldResult& field : row->fields) {
      if (field.vw_field.empty()) continue;
      separate();
      stream << "{\"vw_field\":";
      WriteQuoted(stream, field.vw_field);
      stream << ",\"status\":";
      // An empty field status inherits the entry's status.
      WriteQuoted(stream, field.status.empty() ? status : field.status);
      stream << ",\"value\":";
      WriteQuoted(stream, field.value);
      if (field.has_observed_value) {
        stream << ",\"observed_value\":";
        WriteQuoted(stream, field.observed_value);
      }
      stream << ",\"message\":";
      WriteQuoted(stream, field.message);
      stream.put('}');
    }
  } else {
    for (const auto& [name, value] : instruction.fixture.values) {
      if (name.empty()) continue;
      separate();
      stream << "{\"vw_field\":";
      WriteQuoted(stream, name);
      if (row) WriteCreationMembers(stream, *row);
      stream << ",\"status\":";
      WriteQuoted(stream, status);
      stream << ",\"value\":";
      WriteQuoted(stream, value);
      stream << ",\"message\":";
      WriteQuoted(stream, message);
      stream.put('}');
    }
  }
  stream << "]}";
}

}  // namespace

// Rows without an instruction id are left out, and an id seen twice maps to null so neither row is
// used: rows A, B, A give A to null and B to its row; a third A stays null because emplace fails
// again.
ApplyRowIndex IndexApplyInstructionResults(const ApplyResult& apply_result) {
  ApplyRowIndex index;
  index.reserve(apply_result.rows.size());
  for (const ApplyRowResult& row : apply_result.rows) {
    if (row.instruction_id.empty()) continue;
    const auto [entry, inserted] = index.emplace(row.instruction_id, &row);
    if (!inserted) entry->second = nullptr;  // ambiguous: no row
  }
  return index;
}

// Gives "<microseconds>:<counter>"; fetch_add hands each call its own counter value even across
// threads, so two ids made in the same microsecond still differ within the process.
std::string NextAcknowledgementId() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::uint64_t counter = sequence.fetch_add(1);
  return std::to_string(micros) + ":" + std::to_string(counter);
}

// Keeps everything through the located value's opening quote, writes the escaped id, then copies
// the rest from the position FindJsonStringEnd returned. An empty id, or a missing, non-string or
// unterminated member, returns the payload unchanged.
std::string SpliceAcknowledgementSessionId(const std::string& payload,
                                           const std::string& session_id) {
  if (session_id.empty()) return payload;
  // Only the payload's own member: one nested in its entries is data.
  const std::size_t open = FindJsonTopLevelMemberValue(payload, "session_id");
  if (open == std::string::npos || payload[open] != '"') return payload;
  const std::size_t close = FindJsonStringEnd(payload, open);
  if (close == std::string::npos) return payload;
  std::string spliced;
  spliced.reserve(payload.size() + session_id.size());
  spliced.append(payload, 0, open + 1);
  AppendJsonEscaped(spliced, session_id);
  spliced.append(payload, close, std::string::npos);
  return spliced;
}

// Writes the context, run id and trigger, then one ack per instruction in input order, all with
// the same id; an empty instruction list gives an empty acks array.
std::string BuildV2AckPayloadWithId(
    const SyncBinding& binding, const std::string& session_id,
    const std::string& sync_run_id, const std::string& trigger,
    const std::vector<V2ApplyInstruction>& instructions,
    const ApplyResult& apply_result, const std::string& acknowledgement_id) {
  const ApplyRowIndex index = IndexApplyInstructionResults(apply_result);
  std::ostringstream stream;
  stream.put('{');
  AppendV2Context(stream, binding, session_id);
  stream << ",\"sync_run_id\":";
  WriteQuoted(stream, sync_run_id);
  stream << ",\"trigger\":";
  WriteQuoted(stream, trigger);
  stream << ",\"acks\":[";
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    if (i > 0) stream.put(',');
    WriteAckEntry(stream, instructions[i], index, acknowledgement_id);
  }
  stream << "]}";
  return std::move(stream).str();
}

// Each call takes a fresh acknowledgement id.
std::string SyncHttpClient::BuildV2AckPayload(
    const SyncBinding& binding, const std::string& session_id,
    const std::string& sync_run_id, const std::string& trigger,
    const std::vector<V2ApplyInstruction>& instructions,
    const ApplyResult& apply_result) const {
  return BuildV2AckPayloadWithId(binding, session_id, sync_run_id, trigger,
                                 instructions, apply_result,
                                 NextAcknowledgementId());
}

}  // namespace LXSync
