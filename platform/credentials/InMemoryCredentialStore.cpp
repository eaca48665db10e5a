/*
 * Implements the test store over a plain map: each call first bumps its own counter, so refused
 * calls are counted too, and only then may a refuse switch fail it before the map is touched.
 */
#include "InMemoryCredentialStore.h"

namespace LXSync {

CredentialRead InMemoryCredentialStore::ReadCredential(const std::string& account) {
  ++read_count;
  if (refuse_reads) return CredentialRead::Unavailable();
  auto it = entries.find(account);
  if (it == entries.end()) return CredentialRead::NoEntry();
  return CredentialRead::Found(it->second);
}

bool InMemoryCredentialStore::WriteCredential(const std::string& account,
                                              const std::string& value) {
  ++write_count;
  if (refuse_writes) return false;
  entries[account] = value;
  return true;
}

bool InMemoryCredentialStore::EraseCredential(const std::string& account) {
  ++erase_count;
  if (refuse_erasures) return false;
  // Erasing an account that has no entry still answers true, since erasing a missing map key
  // changes nothing.
  entries.erase(account);
  return true;
}

}  // namespace LXSync
