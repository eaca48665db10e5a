// Value types of the host SDK's drawing services: points, the 3D bounding
// cube, the variant block of object variables, class indices and the bound
// of world coordinates.
#pragma once

#include <cstring>

#include "SDKTypes.h"
#include "TXString.h"

using WorldCoord = double;
using InternalIndex = Sint32;

// The largest finite double: the host's marker for "outside every drawing".
inline constexpr WorldCoord kMaxOutOfRangeWorldCoord = 1.7976931348623157e308;

struct WorldPt {
  WorldCoord x = 0;
  WorldCoord y = 0;
};

struct WorldPt3 {
  WorldCoord x = 0;
  WorldCoord y = 0;
  WorldCoord z = 0;
};

// An axis-aligned 3D box as the host fills it: coords[0..2] are the high
// corner (x, y, z), coords[3..5] the low corner. A read that finds no geometry
// leaves the values it was given untouched.
struct WorldCube {
  WorldCoord coords[6] = {0, 0, 0, 0, 0, 0};
};

// The host's variant value: a small value area, a text and a type tag. Tag 1
// is a 16-bit integer, 2 a 32-bit integer, 3 a boolean, 4 a real, 5 a text;
// other tags belong to the host.
struct TVariableBlock {
  Sint16 type = 0;
  unsigned char value[16] = {};
  TXString text;

  void Zero() { std::memset(value, 0, sizeof(value)); }
  void SetSint16(Sint16 v) {
    Zero();
    std::memcpy(value, &v, sizeof(v));
    type = 1;
  }
  // Gives false when the block does not hold a 16-bit integer.
  bool GetSint16(Sint16& out) const {
    if (type != 1) return false;
    std::memcpy(&out, value, sizeof(out));
    return true;
  }
};

// Host object type codes that the module reads.
namespace ObjectTypes {
inline constexpr Sint16 kLocus3D = 9;
inline constexpr Sint16 kGroup = 11;
inline constexpr Sint16 kSymbolInstance = 15;
inline constexpr Sint16 kSymbolDefinition = 16;
inline constexpr Sint16 kLocus2D = 17;
inline constexpr Sint16 kLayer = 31;
inline constexpr Sint16 kRecordFormat = 47;
inline constexpr Sint16 kRecord = 48;
inline constexpr Sint16 kWorksheet = 56;
inline constexpr Sint16 kPluginObject = 86;
}  // namespace ObjectTypes

// Object variable selectors.
inline constexpr Sint16 ovLayerType = 154;
// Layer types read through ovLayerType.
enum ELayerType : Sint16 { eLayerType_Design = 1, eLayerType_Sheet = 2 };
