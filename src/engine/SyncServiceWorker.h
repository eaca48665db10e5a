// Value functions on both sides of the hand-over between the host thread and
// a worker run. The run itself (SyncService::LaunchWorker and RunWorker) is
// defined in SyncServiceWorker.cpp.
//
// All functions here are pure and thread-safe.
#pragma once

#include <string>
#include <vector>

#include "SyncRecords.h"

namespace LXSync {

// The fields a signature records: `fields`, or `values` when `fields` is
// empty.
const StringMap& FieldSignatureSource(const FixturePayload& fixture);

// "name=value;" for every field of FieldSignatureSource with a non-empty
// name, sorted by name in unsigned byte order. No field gives the empty text.
std::string BuildFieldSignature(const FixturePayload& fixture);

// The snapshot hash sent with observations and inventories: SnapshotHash64
// over the sorted entries "uid:signature" of the fixtures that have a UUID,
// each followed by "|", as unsigned decimal text.
std::string BuildSnapshotHash(const std::vector<FixturePayload>& fixtures);

// The fixture that the host applies for a pulled instruction: a copy of the
// instruction's fixture with its instruction id, and `field_mapping` /
// `key_values` for every field key that the mapping names and whose field
// the instruction carries a value for.
FixturePayload PrepareApplyInstructionFixture(const V2ApplyInstruction& instruction,
                                              const StringMap& field_mapping);

}  // namespace LXSync
