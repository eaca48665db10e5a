// The adapter's three Lighting Device operations: thin forwards to the
// Lighting Device work, which keeps the remembered symbols in this adapter's
// saved settings.
#include "VW2026HostAdapter.h"
#include "VWFixtureApply.h"
#include "VWFixtureExtraction.h"

namespace LXSync {

std::vector<FixturePayload> VW2026HostAdapter::ExtractLightingDevices(
    const StringMap& field_mapping, const std::vector<std::string>& /*known_fields*/) {
  return ExtractVectorworksLightingDevices(field_mapping);
}

std::vector<std::string> VW2026HostAdapter::ExtractAllLightingDeviceFieldNames() {
  return ExtractVectorworksLightingDeviceFieldNames();
}

ApplyResult VW2026HostAdapter::ApplyInboundFixtures(const std::vector<FixturePayload>& fixtures) {
  FixtureApplyOptions options;
  options.settings_host = &GetVW2026HostAdapter();
  return ApplyVectorworksFixtures(fixtures, options);
}

}  // namespace LXSync
