// What reading a large node costs in heap: a node over the reader's limit is
// refused before anything is built, so it costs next to nothing beyond the
// node the host already holds. Its own program, since it counts every
// allocation of the process.
#include <gtest/gtest.h>

#include "HeapAccounting.h"
#include "StoreTestSupport.h"

namespace StoreTest {
namespace {

using DataStoreMemoryTest = StoreFixture;

// A well-formed store of `payload_size` bytes: group 1 holds the text "big"
// in slot 1, then as many empty slots as fit (the cheapest bytes to store and
// the dearest to read).
Bytes StoreOfEmptySlots(std::size_t payload_size) {
  const Bytes head = Hex("00 00 00 00 00 00  00 00 00 00  01 00 00 00 00 00  01 00 00 00 00");
  const Bytes big = Concat({Hex("0A 00 00 00"), TextBytes(u"big")});
  const std::size_t fixed = head.size() + big.size() + 4;
  const std::size_t slots = (payload_size - fixed) / 5;
  Bytes out = Concat({head, big});
  out.reserve(payload_size);
  for (std::size_t i = 0; i < slots; ++i) out.insert(out.end(), {0x01, 0x00, 0x00, 0x00, 0x00});
  // The group's terminator, then trailing bytes up to the size.
  out.resize(out.size() + 4 + (payload_size - fixed - 5 * slots), 0x00);
  const std::size_t group_length = fixed - 10 + 5 * slots;
  for (int i = 0; i < 4; ++i) {
    out[2 + i] = static_cast<Uint8>((group_length + 10) >> (8 * i));
    out[12 + i] = static_cast<Uint8>(group_length >> (8 * i));
  }
  return out;
}

TEST_F(DataStoreMemoryTest, ALargeNodeIsRefusedWithoutBuildingAnything) {
  constexpr std::size_t kPayload = 8u << 20;
  Plant(StoreOfEmptySlots(kPayload));
  host_.Calls().ResetCounts();

  const LXSync::testing_support::HeapPeak peak;
  VWDataSerializerSimple store(Owner(), kStoreTag);
  EXPECT_FALSE(store.Load());
  const std::size_t extra = peak.Extra();
  EXPECT_LT(extra, kPayload / 100) << "peak heap while loading: " << extra << " bytes";
  EXPECT_EQ(host_.Calls().Count("ReadTaggedNodeData"), 0);
  EXPECT_EQ(store.GetSerializer().GetRoot().GetChildCount(), 0u);
  EXPECT_FALSE(ReadValue(1).has_value());
}

}  // namespace
}  // namespace StoreTest
