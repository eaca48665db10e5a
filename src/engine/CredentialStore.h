// The operating system's store for secrets, as the binding store uses it: one
// secret text per account under the fixed service "ZEZadavuraradIzav". The
// binding store keeps each drawing's machine-local connection blob here, under
// the drawing's per-drawing key of "config_blob".
//
// Contract for implementations: calls come from the host thread and must not
// stall it; a store that cannot be reached answers reads with an absent value
// and writes with false, quickly. Secrets are never logged.
//
// GetCredentialStore() gives the single process-wide instance: the one the
// platform layer provides, unless a test has put another in its place with
// ScopedCredentialStoreOverride.
#pragma once

#include <optional>
#include <string>

namespace LXSync {

inline constexpr const char* kCredentialServiceName = "ZEZadavuraradIzav";

class ICredentialStore {
 public:
  virtual ~ICredentialStore() = default;

  // The stored secret; absent when there is no entry or access is refused.
  virtual std::optional<std::string> ReadCredential(const std::string& account) = 0;
  // Creates or replaces the entry; true when it is stored.
  virtual bool WriteCredential(const std::string& account, const std::string& value) = 0;
  // Removes the entry; a missing entry is no error.
  virtual void EraseCredential(const std::string& account) = 0;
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
