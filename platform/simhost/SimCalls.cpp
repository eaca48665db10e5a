/*
 * Counts host calls by operation name and throws SimHostFault for names armed with ThrowOn. Every
 * member locks the same mutex. Enter counts the call before consulting the armed throws, so a call
 * that throws is still counted. Counts and throws are cleared independently by ResetCounts and
 * ClearFaults.
 */
#include "SimCalls.h"

namespace SimHost {

void SimCalls::Enter(std::string_view operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++total_;
  auto counted = counts_.find(operation);
  if (counted == counts_.end()) {
    // The std::less<> comparator lets find take the string_view directly. A std::string key is
    // built only for a name's first call.
    counts_.emplace(std::string(operation), 1);
  } else {
    ++counted->second;
  }
  auto armed = throws_.find(operation);
  if (armed == throws_.end()) return;
  // A negative count never decrements, so it throws forever. ThrowOn("X", 2) throws on two calls:
  // the count goes 2→1, then 1→0 and the entry is erased, and the third call passes.
  if (armed->second > 0 && --armed->second == 0) throws_.erase(armed);
  throw SimHostFault(std::string(operation));
}

std::int64_t SimCalls::Count(std::string_view operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto counted = counts_.find(operation);
  return counted == counts_.end() ? 0 : counted->second;
}

std::int64_t SimCalls::Total() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

std::map<std::string, std::int64_t, std::less<>> SimCalls::Counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy taken under the lock, safe to read after other calls change the counts.
  return counts_;
}

void SimCalls::ResetCounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  counts_.clear();
  total_ = 0;
}

void SimCalls::ThrowOn(std::string_view operation, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A count of zero disarms the name instead of storing an entry that would throw forever.
  if (times == 0) {
    throws_.erase(std::string(operation));
    return;
  }
  throws_[std::string(operation)] = times;
}

void SimCalls::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  throws_.clear();
}

}  // namespace SimHost
