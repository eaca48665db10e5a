// Basic types of the host SDK as the module uses them.
#pragma once

#include <cstdint>

using Sint8 = std::int8_t;
using Uint8 = std::uint8_t;
using Sint16 = std::int16_t;
using Uint16 = std::uint16_t;
using Sint32 = std::int32_t;
using Uint32 = std::uint32_t;
using Sint64 = std::int64_t;
using Uint64 = std::uint64_t;
using OSType = std::uint32_t;

// Opaque handle of a host object (drawing objects, layers, the document-level
// object and tagged data nodes alike). Only the host knows what it points to.
struct MCObjectHandleOpaque;
using MCObjectHandle = MCObjectHandleOpaque*;

// Four-character code, first character in the most significant byte.
constexpr OSType MakeOSType(char a, char b, char c, char d) {
  return (static_cast<OSType>(static_cast<unsigned char>(a)) << 24) |
         (static_cast<OSType>(static_cast<unsigned char>(b)) << 16) |
         (static_cast<OSType>(static_cast<unsigned char>(c)) << 8) |
         static_cast<OSType>(static_cast<unsigned char>(d));
}
