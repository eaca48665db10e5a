// Call counting and thrown faults for the simulated host. Every operation of
// the simulated host calls Enter with its own name first: the call is counted
// and, when a throw was armed for that name, SimHostFault is thrown.
//
// The parts of the simulated host share one SimCalls through the virtual base
// SimCallRecorder, so that one object counts every host call of a test.
// Thread-safe, although the host is called on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace SimHost {

// What an armed operation throws.
class SimHostFault : public std::runtime_error {
 public:
  explicit SimHostFault(const std::string& operation)
      : std::runtime_error("simulated host failure in " + operation) {}
};

class SimCalls {
 public:
  // Counts one call of `operation`; throws SimHostFault when armed.
  void Enter(std::string_view operation);

  std::int64_t Count(std::string_view operation) const;
  std::int64_t Total() const;
  std::map<std::string, std::int64_t, std::less<>> Counts() const;
  void ResetCounts();

  // The next `times` calls of `operation` throw; a negative count arms every
  // later call.
  void ThrowOn(std::string_view operation, int times = -1);
  void ClearFaults();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t, std::less<>> counts_;
  std::map<std::string, int, std::less<>> throws_;
  std::int64_t total_ = 0;
};

// Virtual base of the parts of the simulated host: one SimCalls for all.
class SimCallRecorder {
 public:
  virtual ~SimCallRecorder() = default;
  SimCalls& Calls() { return calls_; }
  const SimCalls& Calls() const { return calls_; }

 private:
  SimCalls calls_;
};

}  // namespace SimHost
