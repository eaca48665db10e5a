#include "InMemoryCredentialStore.h"

namespace LXSync {

std::optional<std::string> InMemoryCredentialStore::ReadCredential(const std::string& account) {
  ++read_count;
  if (refuse_reads) return std::nullopt;
  auto it = entries.find(account);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

bool InMemoryCredentialStore::WriteCredential(const std::string& account,
                                              const std::string& value) {
  ++write_count;
  if (refuse_writes) return false;
  entries[account] = value;
  return true;
}

void InMemoryCredentialStore::EraseCredential(const std::string& account) {
  ++erase_count;
  if (refuse_erasures) return;
  entries.erase(account);
}

}  // namespace LXSync
