/*
 * Replaces the global operator new and delete so that each block is allocated with a hidden header
 * holding its requested size, placed before the pointer handed out. Allocation adds that size to a
 * live byte count and raises a shared peak to the new total. Release reads the size back from the
 * header and subtracts it. HeapPeak resets the peak to the current live count when made, and Extra
 * reports how far the peak has since risen above that.
 */
#include "HeapAccounting.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> gLiveBytes{0};
std::atomic<std::size_t> gPeakBytes{0};
// The header is one max_align_t alignment wide, so the pointer returned after it keeps malloc's
// alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  const std::size_t now = gLiveBytes.fetch_add(size) + size;
  std::size_t peak = gPeakBytes.load();
  // A failed exchange reloads peak, so the loop ends once the peak is at least this allocation's
  // total.
  while (now > peak && !gPeakBytes.compare_exchange_weak(peak, now)) {
  }
  return block + kHeader;
}

void Release(void* pointer) {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  gLiveBytes.fetch_sub(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
// The sized forms ignore the size passed in and use the one stored in the header.
void operator delete(void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Release(pointer); }

namespace LXSync::testing_support {

std::size_t LiveHeapBytes() { return gLiveBytes.load(); }

// Extra is valid only while live bytes stay at or above before_, because the peak can't drop below
// it.
HeapPeak::HeapPeak() : before_(gLiveBytes.load()) { gPeakBytes.store(before_); }

std::size_t HeapPeak::Extra() const { return gPeakBytes.load() - before_; }

}  // namespace LXSync::testing_support
