// A credential store held in memory, for tests. Switches make it refuse reads
// (answer unavailable), writes (answer false) or erasures (keep the entry and
// answer false), the way an
// operating system's store does when access is denied. Counters tell how often
// each operation was called. Not thread-safe: use it from one thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "CredentialStore.h"

namespace LXSync {

class InMemoryCredentialStore : public ICredentialStore {
 public:
  std::map<std::string, std::string> entries;  // account -> secret
  bool refuse_reads = false;
  bool refuse_writes = false;
  bool refuse_erasures = false;
  int read_count = 0;
  int write_count = 0;
  int erase_count = 0;

  CredentialRead ReadCredential(const std::string& account) override;
  bool WriteCredential(const std::string& account, const std::string& value) override;
  bool EraseCredential(const std::string& account) override;
};

}  // namespace LXSync
