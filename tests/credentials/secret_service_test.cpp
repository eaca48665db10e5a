// Against a real Secret Service (run by CTest inside dbus-run-session with an
// unlocked gnome-keyring): the Secret Service store keeps secrets byte for byte,
// and the binding store keeps the connection blob there and nowhere else on
// this computer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "CredentialStore.h"
#include "DocumentBindingStore.h"
#include "FakeVWHost.h"
#include "SecretServiceCredentialStore.h"

namespace LXSync {
namespace {

using Status = CredentialRead::Status;

// These tests are about what the keyring keeps, not about time: on a busy
// machine a call may take longer than the host thread's limit, and one that
// runs into it would cool the store down for the rest of the program. So
// their store waits long.
SecretServiceCredentialStore::Options PatientOptions() {
  SecretServiceCredentialStore::Options options;
  options.time_limit = std::chrono::seconds(10);
  return options;
}

// Waits until the keyring, just started beside this program, answers at all
// (its first answers are the slowest). The connection and the service this
// sets up are the ones every store of the process then uses.
bool KeyringAnswers() {
  static const bool answers = [] {
    SecretServiceCredentialStore::Options options = PatientOptions();
    options.cool_down = std::chrono::milliseconds(0);
    SecretServiceCredentialStore store(options);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (store.ReadCredential("keyring-answers").status == Status::kUnavailable) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }();
  return answers;
}

class SecretServiceTest : public ::testing::Test {
 protected:
  SecretServiceCredentialStore store_{PatientOptions()};
  ScopedCredentialStoreOverride use_store_{store_};

  void SetUp() override {
    if (!SecretServiceCredentialStore::SessionBusConfigured()) {
      GTEST_SKIP() << "no session bus; run through ctest (dbus-run-session)";
    }
    ASSERT_TRUE(KeyringAnswers()) << "the keyring did not answer";
  }
};

TEST_F(SecretServiceTest, StoresReplacesReadsAndErasesExactBytes) {
  ICredentialStore& store = GetCredentialStore();
  const std::string account = "config_blob__doc__0123abcd";
  const std::string value = std::string("LXCFG1:\0\n\t\xC3\xA4 end", 15);
  EXPECT_TRUE(store.EraseCredential(account));
  EXPECT_EQ(store.ReadCredential(account).status, Status::kNoEntry);

  ASSERT_TRUE(store.WriteCredential(account, "first"));
  ASSERT_TRUE(store.WriteCredential(account, value));
  EXPECT_EQ(store.ReadCredential(account).value, value);
  EXPECT_EQ(store.ReadCredential(account).status, Status::kFound);

  // Accounts and services are separate entries.
  ASSERT_TRUE(store.WriteCredential(account + "x", "other"));
  EXPECT_EQ(store.ReadCredential(account).value, value);
  SecretServiceCredentialStore::Options options = PatientOptions();
  options.service = "another-service";
  SecretServiceCredentialStore other_service(options);
  EXPECT_EQ(other_service.ReadCredential(account).status, Status::kNoEntry);

  EXPECT_TRUE(store.EraseCredential(account));
  EXPECT_EQ(store.ReadCredential(account).status, Status::kNoEntry);
  EXPECT_EQ(store.ReadCredential(account + "x").value, "other");
  EXPECT_TRUE(store.EraseCredential(account + "x"));
  EXPECT_TRUE(store.EraseCredential(account + "x"));  // no entry counts as gone
}

TEST_F(SecretServiceTest, BindingStoreKeepsTheBlobInTheKeyring) {
  FakeVWHost host;
  host.document_identity = "/home/user/Show.vwx";
  DocumentBindingStore store(host);
  SyncBinding b;
  b.base_url = "http://127.0.0.1:51000";
  b.show_id = "show-1";
  b.api_key = "key-from-keyring";
  b.enabled = true;
  store.Save(b);

  const std::string account = store.Key("config_blob");
  EXPECT_EQ(GetCredentialStore().ReadCredential(account).value,
            DocumentBindingStore::EncodeApiKeyBlob(b));
  EXPECT_EQ(host.settings.at(account), "");

  const SyncBinding back = store.Load();
  EXPECT_EQ(back.api_key, "key-from-keyring");
  EXPECT_TRUE(back.enabled);
  EXPECT_FALSE(back.restored_from_portable);

  // A legacy blob in the settings moves into the keyring.
  b.api_key = "legacy-key";
  host.settings[account] = DocumentBindingStore::EncodeApiKeyBlob(b);
  EXPECT_EQ(store.Load().api_key, "legacy-key");
  EXPECT_EQ(host.settings.at(account), "");
  EXPECT_EQ(GetCredentialStore().ReadCredential(account).value,
            DocumentBindingStore::EncodeApiKeyBlob(b));

  EXPECT_TRUE(store.Reset());
  EXPECT_EQ(GetCredentialStore().ReadCredential(account).status, Status::kNoEntry);
  EXPECT_FALSE(store.Load().IsComplete());
}

}  // namespace
}  // namespace LXSync
