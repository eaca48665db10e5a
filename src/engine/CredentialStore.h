// The operating system's store for secrets, as the binding store uses it: one
// secret text per account under the fixed service "ZEZadavuraradIzav". The
// binding store keeps each drawing's machine-local connection blob here, under
// the drawing's per-drawing key of "config_blob".
//
// Contract for implementations: calls come from the host thread and must not
// stall it; a store that cannot be reached (access refused, no answer in
// time, no bus) says so quickly: reads answer "unavailable", which callers
// must tell apart from "no entry", writes false and erasures false. Secrets
// are never logged.
//
// GetCredentialStore() gives the single process-wide instance: the one the
// platform layer provides, unless a test has put another in its place with
// ScopedCredentialStoreOverride.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace LXSync {

inline constexpr const char* kCredentialServiceName = "ZEZadavuraradIzav";

// What a read found.
struct CredentialRead {
  enum class Status {
    kFound,        // `value` holds the secret
    kNoEntry,      // the store answered: there is no entry
    kUnavailable,  // the store could not be read (refused, timed out, no bus)
  };
  Status status = Status::kNoEntry;
  std::string value;

  static CredentialRead Found(std::string secret) { return {Status::kFound, std::move(secret)}; }
  static CredentialRead NoEntry() { return {Status::kNoEntry, {}}; }
  static CredentialRead Unavailable() { return {Status::kUnavailable, {}}; }
  bool found() const { return status == Status::kFound; }
};

class ICredentialStore {
 public:
  virtual ~ICredentialStore() = default;

  virtual CredentialRead ReadCredential(const std::string& account) = 0;
  // Creates or replaces the entry; true when it is stored.
  virtual bool WriteCredential(const std::string& account, const std::string& value) = 0;
  // Removes the entry; true when it is gone afterwards (no entry counts as
  // gone), false when the store could not be reached or refused.
  virtual bool EraseCredential(const std::string& account) = 0;
};

// The process-wide credential store.
ICredentialStore& GetCredentialStore();

// Provided by the platform layer (platform/credentials on Linux): the
// operating system's store, alive until the process ends.
ICredentialStore& GetPlatformCredentialStore();

// Test seam: while alive, GetCredentialStore() returns `store`. Overrides nest;
// destroying one restores the instance that was in place before it. Create and
// destroy them on one thread while no engine call is running.
class ScopedCredentialStoreOverride {
 public:
  explicit ScopedCredentialStoreOverride(ICredentialStore& store);
  ~ScopedCredentialStoreOverride();

  ScopedCredentialStoreOverride(const ScopedCredentialStoreOverride&) = delete;
  ScopedCredentialStoreOverride& operator=(const ScopedCredentialStoreOverride&) = delete;

 private:
  ICredentialStore* previous_;
};

}  // namespace LXSync
