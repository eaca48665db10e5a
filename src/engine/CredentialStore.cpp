/*
 * Resolves the process-wide credential store: an atomic pointer holds the innermost test override,
 * and when it is null the platform store is used.
 */
#include "CredentialStore.h"

#include <atomic>

namespace LXSync {

namespace {

// The test override, or null for the platform's store.
std::atomic<ICredentialStore*> g_override{nullptr};

}  // namespace

ICredentialStore& GetCredentialStore() {
  if (ICredentialStore* store = g_override.load(std::memory_order_acquire)) return *store;
  return GetPlatformCredentialStore();
}

ScopedCredentialStoreOverride::ScopedCredentialStoreOverride(ICredentialStore& store)
    : previous_(g_override.exchange(&store, std::memory_order_acq_rel)) {}

ScopedCredentialStoreOverride::~ScopedCredentialStoreOverride() {
  g_override.store(previous_, std::memory_order_release);
}

}  // namespace LXSync
