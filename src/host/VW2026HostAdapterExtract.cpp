// PLACEHOLDER bodies of the adapter's three Lighting Device operations, so
// that the module links until the Lighting Device work provides the real
// ones: no devices, no field names, and every instruction answered with an
// "error" row. To be replaced wholesale.
#include "VW2026HostAdapter.h"

namespace LXSync {

std::vector<FixturePayload> VW2026HostAdapter::ExtractLightingDevices(
    const StringMap& /*field_mapping*/, const std::vector<std::string>& /*known_fields*/) {
  return {};
}

std::vector<std::string> VW2026HostAdapter::ExtractAllLightingDeviceFieldNames() { return {}; }

ApplyResult VW2026HostAdapter::ApplyInboundFixtures(const std::vector<FixturePayload>& fixtures) {
  ApplyResult result;
  for (const FixturePayload& fixture : fixtures) {
    result.rows.push_back(BuildApplyRowResult(fixture, kRowStatusError,
                                              "Lighting Device work is not available.", {}, ""));
    ++result.failed_total;
  }
  return result;
}

}  // namespace LXSync
