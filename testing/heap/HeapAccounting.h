// Heap accounting for tests and benchmarks that check what an operation costs
// in memory. Linking this library replaces the global operator new and
// delete of the whole program: every block carries its size in a header, so
// the bytes live at any moment and their peak are known. One program per
// concern: everything the program allocates is counted.
#pragma once

#include <cstddef>

namespace LXSync::testing_support {

// Heap bytes allocated through operator new and not yet freed.
std::size_t LiveHeapBytes();

// The peak of live heap bytes above what was live when it was made.
class HeapPeak {
 public:
  HeapPeak();
  std::size_t Extra() const;

 private:
  std::size_t before_;
};

}  // namespace LXSync::testing_support
