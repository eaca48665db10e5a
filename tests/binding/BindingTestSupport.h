// The binding store over an in-memory host and credential store, with a
// connected binding to store.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "CredentialStore.h"
#include "DocumentBindingStore.h"
#include "FakeVWHost.h"
#include "InMemoryCredentialStore.h"

namespace LXSync {

// kHash is the HashDocId of kIdentity, so DocKey builds the same per-drawing key that the store
// uses for this identity.
inline constexpr const char* kIdentity = "/Users/a/Show.vwx";
inline constexpr const char* kHash = "d2a91719277e2947";

inline std::string DocKey(const std::string& name) { return name + "__doc__" + kHash; }

class BindingStoreTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so host_, credentials_ and override_ exist before
  // store_. The store's clock returns now_, which a test can move forward between calls.
  BindingStoreTest() : override_(credentials_), store_(host_, [this] { return now_; }) {
    host_.document_identity = kIdentity;
  }

  static SyncBinding Connected() {
    SyncBinding b;
    b.base_url = "http://127.0.0.1:51000";
    b.show_id = "show-7";
    b.api_key = "api-secret-key";
    b.cursor = "cursor-3";
    b.enabled = true;
    b.vw_field_mapping = {{"channel", "Channel"}, {"fixture_type", "Inst Type"}};
    // The known fields hold a repeated name and one field value holds a tab, and the stored texts
    // must carry both unchanged.
    b.vw_known_fields = {"Channel", "Inst Type", "Channel"};
    FixtureState s;
    s.channel = 101;
    s.absolute_address = 513;
    s.synced_at = "1700000000";
    s.field_signature = "sig";
    s.fields = {{"Channel", "101"}, {"Inst Type", "Spot\tWash"}};
    b.fixture_states["UUID-1"] = s;
    return b;
  }

  std::string Blob(const SyncBinding& b) { return DocumentBindingStore::EncodeApiKeyBlob(b); }

  FakeVWHost host_;
  InMemoryCredentialStore credentials_;
  ScopedCredentialStoreOverride override_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  DocumentBindingStore store_;
};

}  // namespace LXSync
