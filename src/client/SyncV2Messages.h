// The v2 request bodies and answer readers, apart from the transport.
//
// Every body is compact JSON (no white space), opens with the request context
// of `AppendV2Context` and carries its members in a fixed order; every string
// value goes through `JsonEscape`. Every reader starts from the result's
// defaults and sets a field only when the answer carries its member; no
// reader throws, whatever the text.
//
// Pure functions, safe on any thread. `SyncHttpClient` sends what these write
// and reads what comes back with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "SyncRecords.h"

namespace LXSync {

// The most instructions a pull asks for, and keeps of an answer.
inline constexpr std::size_t kV2PullLimit = 8;

// ---- Bodies ---------------------------------------------------------------

std::string WriteV2HandshakeBody(const SyncBinding& binding);
std::string WriteV2DisconnectBody(const SyncBinding& binding,
                                  const std::string& reason);
std::string WriteV2FieldCatalogBody(const SyncBinding& binding,
                                    const std::string& session_id,
                                    const std::vector<std::string>& names);
std::string WriteV2InventoryBody(const SyncBinding& binding,
                                 const std::string& session_id,
                                 const std::string& snapshot_hash,
                                 const std::vector<FixturePayload>& fixtures);
std::string WriteV2ObservationBody(
    const SyncBinding& binding, const std::string& session_id,
    const std::string& sync_run_id, const std::string& trigger,
    const std::string& observation_type, const std::string& snapshot_hash,
    const std::vector<FixturePayload>& fixtures,
    const std::vector<std::string>& present_uids,
    const std::unordered_set<std::string>& locally_changed_uids);
std::string WriteV2CommitBody(const SyncBinding& binding,
                              const std::string& session_id,
                              const std::string& sync_run_id,
                              const std::string& trigger);
std::string WriteV2WaitApplyBody(const SyncBinding& binding,
                                 const std::string& session_id,
                                 const std::string& sync_run_id,
                                 const std::string& trigger,
                                 std::int32_t wait_seconds);
std::string WriteV2PullApplyBody(const SyncBinding& binding,
                                 const std::string& session_id,
                                 const std::string& sync_run_id,
                                 const std::string& trigger);

// ---- Answers --------------------------------------------------------------

V2HandshakeResult ReadV2HandshakeAnswer(std::string_view body);
V2ObserveResult ReadV2ObserveAnswer(std::string_view body);
V2CommitResult ReadV2CommitAnswer(std::string_view body);
V2WaitApplyResult ReadV2WaitApplyAnswer(std::string_view body);
V2PullApplyResult ReadV2PullApplyAnswer(std::string_view body);
V2AckResult ReadV2AckAnswer(std::string_view body);

// The instruction objects of a pull answer's "instructions" array, in order,
// as slices of `body`, one at a time; nested objects stay inside their
// instruction. The scan stops when `visit` returns false.
void VisitV2InstructionObjects(
    std::string_view body, const std::function<bool(std::string_view)>& visit);

// One pulled instruction read from its object text (kept or not by the
// caller).
V2ApplyInstruction ReadV2ApplyInstruction(std::string_view object_text);

}  // namespace LXSync
