// The process-wide operating-system credential store on Linux.
#include "CredentialStore.h"
#include "SecretServiceCredentialStore.h"

namespace LXSync {

ICredentialStore& GetPlatformCredentialStore() {
  static SecretServiceCredentialStore store;
  return store;
}

}  // namespace LXSync
