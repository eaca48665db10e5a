// The 64-bit hash of the observation snapshot text.
//
// It is CityHash64 as the CityHash 1.0 releases published it (unseeded,
// little-endian words; 9 to 16 bytes in the 1.0 form), with two differences
// that the sync service expects, because they are part of the value sent:
//   - 4 to 8 bytes: the first 32-bit word shifted left by 3 is cut to 32 bits
//     before the length is added;
//   - 33 to 64 bytes: in the second half, z is the first half's z (the word
//     at byte 24) plus the word at byte len - 8.
// Reference values: "" 11160318154034397263, "abc" 4220206313085259313,
// "abcd" 8979402121050354847.
//
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace LXSync {

std::uint64_t SnapshotHash64(std::string_view text);

}  // namespace LXSync
