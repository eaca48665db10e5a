// The read side of the host adapter: every Lighting Device of the active
// drawing as one FixturePayload (UUID, portable identity, the texts of the
// mapped fields with position and rotation, channel and absolute address),
// and the catalogue of every parameter name the drawing's Lighting Devices
// offer.
//
// Host thread only; nothing here writes to the drawing. A failure while
// reading one device keeps what was read of it; a failure of the host's walk
// itself is passed on and nothing is returned.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "SyncRecords.h"
#include "VWFixtureVerification.h"

namespace LXSync {

// Empties the text of the field `row.key` is mapped to when it is a blank
// number under the row's policy.
void CanonicalizeVectorworksMappedRawField(StringMap& fields, const StringMap& field_mapping,
                                           const VectorworksFieldBlankPolicy& row);
// All rows of kVectorworksFieldBlankPolicies in order.
void CanonicalizeVectorworksMappedRawFields(StringMap& fields, const StringMap& field_mapping);

// The positive 32-bit number in the text of the field `key` is mapped to
// (leading digits after optional white space and sign); absent otherwise.
std::optional<std::int32_t> MappedPositiveNumber(const StringMap& fields, const StringMap& field_mapping,
                                                 const std::string& key);

std::vector<FixturePayload> ExtractVectorworksLightingDevices(const StringMap& field_mapping);

// Distinct names, sorted without regard to ASCII letter case (names equal but
// for case in byte order).
std::vector<std::string> ExtractVectorworksLightingDeviceFieldNames();

}  // namespace LXSync
