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
// Deletes a device of the batch; true when the host no longer holds it under
// `uuid` (an empty `uuid` counts as gone). The device leaves `index` (may be
// null) before the host is asked, so that when the deletion or the look-up
// after it throws, the batch counts it as gone and never uses its handle
// again; a device the host kept is put back.
bool DeleteLightingDevice(MCObjectHandle object, const std::string& uuid, FixtureIdentityIndex* index);

// `settings_host` holds the remembered symbol of each fixture type (per
// binding); null: nothing is remembered or read. `index` is the batch's
// index, kept current here; null: the drawing is surveyed for this call.
void ApplyVerifiedFixtureCreation(const FixturePayload& payload, ApplyResult& result, IVWHost* settings_host,
                                  FixtureIdentityIndex* index);

}  // namespace LXSync
