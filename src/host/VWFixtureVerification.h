// Blank-number rules, value comparison, "set only when different" writes and
// read-back verification of Lighting Device fields.
//
// The blank-number table names, per sync key, which texts of the field the
// key is mapped to count as blank numbers. Extraction empties such texts;
// comparisons treat blank texts as equal. A row acts on the field its key is
// mapped to, never on a field that merely bears the key's name.
//
// Host thread only; no state. Writes report Failed instead of throwing;
// verification turns every problem into a field status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "SDKTypes.h"
#include "SyncRecords.h"
#include "TXString.h"

namespace VWFC::VWObjects {
class VWParametricObj;
}
namespace VectorWorks::SpotlightInterfaces {
class ILightingDeviceData;
}

namespace LXSync {

enum class VectorworksBlankPolicy : std::int32_t {
  ZeroIsBlank = 0,         // a number equal to zero is blank
  NonPositiveIsBlank = 1,  // a number that truncates to zero or less is blank
};

struct VectorworksFieldBlankPolicy {
  std::string_view key;
  VectorworksBlankPolicy policy;
};

// Order matters: the first row that decides wins.
inline constexpr VectorworksFieldBlankPolicy kVectorworksFieldBlankPolicies[] = {
    {"channel", VectorworksBlankPolicy::NonPositiveIsBlank},
    {"absolute_address", VectorworksBlankPolicy::NonPositiveIsBlank},
    {"address", VectorworksBlankPolicy::NonPositiveIsBlank},
    {"gobo_1", VectorworksBlankPolicy::ZeroIsBlank},
    {"gobo_2", VectorworksBlankPolicy::ZeroIsBlank},
    {"x_coordinate", VectorworksBlankPolicy::ZeroIsBlank},
    {"y_coordinate", VectorworksBlankPolicy::ZeroIsBlank},
    {"z_coordinate", VectorworksBlankPolicy::ZeroIsBlank},
    {"rotation", VectorworksBlankPolicy::ZeroIsBlank},
    {"class_name", VectorworksBlankPolicy::ZeroIsBlank},
    {"accessories", VectorworksBlankPolicy::ZeroIsBlank},
    {"power_circuit", VectorworksBlankPolicy::NonPositiveIsBlank},
    {"dmx_circuit", VectorworksBlankPolicy::NonPositiveIsBlank},
    {"network_circuit", VectorworksBlankPolicy::NonPositiveIsBlank},
};

enum class ParamSetResult : std::int32_t { Changed = 0, Unchanged = 1, Failed = 2 };

// The verification messages.
inline constexpr const char* kVerifyValueUnavailable =
    "The requested Vectorworks field value was unavailable for verification.";
inline constexpr const char* kVerifyNoValue = "Vectorworks did not return the field value after the update.";
inline constexpr const char* kVerifyNotRetained =
    "Vectorworks did not retain the requested field value after normalization.";
inline constexpr const char* kVerifyFailed = "Vectorworks could not verify the field value after the update.";

// A whole number text (C-locale strtod rules, white space after it allowed)
// that is blank under the policy. The empty text is not a blank number.
bool IsVectorworksBlankNumber(const std::string& text, VectorworksBlankPolicy policy);

// Removes space, tab, line feed and carriage return at both ends.
std::string TrimVectorworksFieldValue(const std::string& text);

// Blank-aware comparison of two texts of `vw_field`.
bool VectorworksMappedFieldValuesEqual(const StringMap& field_mapping, const std::string& vw_field,
                                       const std::string& a, const std::string& b);

// True when a geometry key is mapped to `vw_field` and requested by the
// payload: such a field is applied through the transform, not as a text.
bool IsObjectGeometryField(const FixturePayload& payload, const std::string& vw_field);

namespace FixtureData {

ParamSetResult SetParamTextIfChanged(VWFC::VWObjects::VWParametricObj& view, const std::string& vw_field,
                                     const std::string& value, const FixturePayload& payload);
// Does not commit; the caller commits with CommitLightingDevice.
ParamSetResult SetLightingDeviceParamTextIfChanged(VectorWorks::SpotlightInterfaces::ILightingDeviceData* data,
                                                   const std::string& vw_field, const std::string& value,
                                                   const FixturePayload& payload);

// Reads back every "applied" or "already_current" non-geometry field result
// and marks those not retained ("not_retained", message, name added to
// failed_fields once, *all_current = false when given).
void VerifyAppliedParamTextFields(MCObjectHandle object, const FixturePayload& payload,
                                  std::vector<ApplyFieldResult>& field_results,
                                  std::vector<std::string>& failed_fields, bool* all_current);

inline constexpr const char* kFieldRefusedByDeviceData =
    "Vectorworks Lighting Device data did not accept the field update.";
inline constexpr const char* kFieldNotSet = "Vectorworks field was not found or could not be set.";

struct RequestedFieldWrite {
  ParamSetResult result = ParamSetResult::Failed;
  bool refused_by_commit = false;  // the Lighting Device data refused the commit
};

// Sets one requested field: through the parametric view, and when that fails
// through the Lighting Device data (loaded, committed after a change and
// released for this field alone). Host failures of the view and the
// Lighting Device data writes become Failed; a failure while loading or
// committing the Lighting Device data is passed on.
RequestedFieldWrite WriteRequestedFieldText(VWFC::VWObjects::VWParametricObj& view, MCObjectHandle object,
                                            const std::string& vw_field, const std::string& value,
                                            const FixturePayload& payload);

// The field result of one write: "applied", "already_current" or
// "field_missing" with its message.
ApplyFieldResult RequestedFieldResult(const std::string& vw_field, const std::string& value,
                                      const RequestedFieldWrite& write);

}  // namespace FixtureData
}  // namespace LXSync
