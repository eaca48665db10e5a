// Acknowledgement payloads: the report, instruction by instruction and field
// by field, of what an apply did with pulled instructions.
//
// `SyncHttpClient::BuildV2AckPayload` (declared in SyncHttpClient.h, defined
// beside these helpers) writes the payload on the host thread right after an
// apply; the engine stores it and a later run sends it through
// `SyncHttpClient::SendV2Acknowledgement`, which first swaps in the current
// session id with `SpliceAcknowledgementSessionId`.
//
// The only shared state is the process-wide acknowledgement counter, advanced
// atomically, so payloads built at the same time on different threads still
// carry different acknowledgement ids.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "SyncRecords.h"

namespace LXSync {

// Instruction id -> its one apply row, or nullptr when two or more rows carry
// that id. Rows with an empty id are left out. The pointers refer into the
// given result and are valid only while it lives unchanged.
using ApplyRowIndex = std::unordered_map<std::string, const ApplyRowResult*>;
ApplyRowIndex IndexApplyInstructionResults(const ApplyResult& apply_result);

// The next acknowledgement id: microseconds since the epoch, ":", and the
// process-wide counter (0 for the first payload of the process).
std::string NextAcknowledgementId();

// The payload with the string value of its own "session_id" member replaced
// by `session_id` (escaped), every other byte unchanged. The payload is
// returned as it is when `session_id` is empty or the payload object has no
// "session_id" member of its own holding a complete string (one inside its
// entries is data and never replaced).
std::string SpliceAcknowledgementSessionId(const std::string& payload,
                                           const std::string& session_id);

// Writes the payload with a given acknowledgement id (the member function
// uses `NextAcknowledgementId`).
std::string BuildV2AckPayloadWithId(
    const SyncBinding& binding, const std::string& session_id,
    const std::string& sync_run_id, const std::string& trigger,
    const std::vector<V2ApplyInstruction>& instructions,
    const ApplyResult& apply_result, const std::string& acknowledgement_id);

}  // namespace LXSync
