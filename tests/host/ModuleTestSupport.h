// Shared by the tests that load the built module: its path, identifiers
// written in the GUID reading, and a host session over the simulated host.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "PluginModule.h"
#include "SimModuleLoader.h"
#include "SimSDK.h"
#include "VCOM.h"

namespace ModuleTest {

// A four-character notification code.
constexpr OSType Code(const char (&text)[5]) {
  return MakeOSType(text[0], text[1], text[2], text[3]);
}

inline const char* ModulePath() { return LXSYNC_MODULE_PATH; }

// "{7DB454E7-D801-4F2F-B5DD-C9298A84C6BA}" as the identifier it reads as.
inline VectorWorks::VWIID ParseGuid(const std::string& text) {
  auto hex = [&](std::size_t at, std::size_t digits) {
    return static_cast<Uint32>(std::stoul(text.substr(at, digits), nullptr, 16));
  };
  return VectorWorks::VWIID(hex(1, 8), static_cast<Uint16>(hex(10, 4)),
                            static_cast<Uint16>(hex(15, 4)), Uint8(hex(20, 2)), Uint8(hex(22, 2)),
                            Uint8(hex(25, 2)), Uint8(hex(27, 2)), Uint8(hex(29, 2)),
                            Uint8(hex(31, 2)), Uint8(hex(33, 2)), Uint8(hex(35, 2)));
}

inline constexpr const char* kStartGuid = "{7DB454E7-D801-4F2F-B5DD-C9298A84C6BA}";
inline constexpr const char* kStopGuid = "{3D2ED583-DFDF-437B-884E-363257A65D84}";
inline constexpr const char* kResetGuid = "{D6E2D903-88A8-4E7E-9A8D-FC0B118B0CEA}";
inline constexpr const char* kViewLogGuid = "{8C6AF73D-918C-4DC6-916D-7C9DA68C51A2}";
inline constexpr const char* kUpdateSupportGuid = "{07BD0029-508C-4C92-A398-69AF24D5EA79}";
inline constexpr const char* kMenuGroupGuid = "{74253F0F-AC9A-4411-9BC1-D388D4AD97D0}";
inline constexpr const char* kUpdateGroupGuid = "{6340A3C4-F7A7-4A42-9050-E4964F41E6F9}";

// Keeps the module away from the user's keyring: without a session bus the
// credential store refuses quickly and the binding stays in saved settings.
inline void IsolateFromUserSession() {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace ModuleTest
