// Verified creation and repair of Lighting Devices ("create_object" and
// "repair_object" instructions).
//
// Finds the Lighting Device an instruction means (by the portable identity
// stored on it, or by its UUID), creates one on a design layer when there is
// none, stores the identity, sets the symbol, writes the requested fields and
// position, and proves the result by reading it back. The host generates a
// changed device only after control returns to it, so a first pass that
// changed something answers "pending_geometry"; later verify-only passes
// (payload.verify_only) write nothing and answer "pending_geometry" until the
// geometry exists, then "applied" or "error".
//
// Host thread only. Never throws: every outcome is one row appended to the
// result, with at most one counter raised (applied_total for a verified
// device, failed_total for an error row, none while pending).
#pragma once

#include <exception>
#include <string>

#include "IVWHost.h"
#include "SDKTypes.h"
#include "SyncRecords.h"
#include "VWFixtureIndex.h"

namespace LXSync {

// Adds every Lighting Device of the drawing, with its UUID and identity, to
// the index (one walk). A failure of the host's walk is passed on.
void SurveyLightingDevices(FixtureIdentityIndex& index);
// Adds one device, reading its UUID and identity.
void AddDeviceToIndex(FixtureIdentityIndex& index, MCObjectHandle object);
// The row of an instruction that names a device whose deletion earlier in the
// batch could not be checked.
inline constexpr const char* kMsgDeletionUnsettled =
    "Vectorworks raised an exception while deleting this object earlier in the batch. Refresh "
    "the Vectorworks observation before retrying.";

// What a deletion left in the drawing, as the look-up by UUID after it found.
struct DeviceDeletion {
  enum class Found { kGone, kHeld, kUnknown };
  // kUnknown: the look-up threw, or the deletion threw and there was no UUID
  // to look up.
  Found found = Found::kGone;
  // The deletion's exception, else the look-up's; the caller passes it on.
  std::exception_ptr error;
  // No look-up answered after the deletion, however the deletion ended: the
  // device may still be there.
  bool Unsettled() const { return found == Found::kUnknown; }
};

// Deletes a device of the batch and looks its `uuid` up afterwards (never
// through the handle; an empty `uuid` counts as gone unless the deletion
// threw). The device leaves `index` (may be null) while the host is asked and
// comes back only when the look-up finds it still there, so that no handle of
// a deleted device stays in the batch; an unsettled device is marked in
// `index`. Host exceptions are returned, not thrown.
DeviceDeletion DeleteLightingDevice(MCObjectHandle object, const std::string& uuid,
                                    FixtureIdentityIndex* index);

// `settings_host` holds the remembered symbol of each fixture type (per
// binding); null: nothing is remembered or read. `index` is the batch's
// index, kept current here; null: the drawing is surveyed for this call.
void ApplyVerifiedFixtureCreation(const FixturePayload& payload, ApplyResult& result, IVWHost* settings_host,
                                  FixtureIdentityIndex* index);

}  // namespace LXSync
