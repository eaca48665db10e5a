// Whose machine-local settings they are: two untitled drawings, drawings made
// from one template, a copy that takes a drawing over, and the first save of
// an untitled drawing.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "BindingTestSupport.h"

namespace LXSync {
namespace {

constexpr const char* kPathless = "active-document";

// An open drawing of the fake host: its identity, its own portable store
// (which travels with the drawing, unlike the saved settings) and what the
// host tells open drawings apart by.
struct Drawing {
  std::string identity;
  std::map<std::string, std::string> portable;
  std::string instance = FakeVWHost::NewDrawingInstance();
};

class BindingOwnershipTest : public BindingStoreTest {
 protected:
  // Brings `next` to the front, keeping what the drawing in front holds.
  void Show(Drawing& next) {
    if (front_ != nullptr) front_->portable = host_.portable_settings;
    host_.document_identity = next.identity;
    host_.portable_settings = next.portable;
    host_.document_instance = next.instance;
    front_ = &next;
  }
  std::string PathlessKey(const std::string& name) {
    return name + "__doc__" + DocumentBindingStore::HashDocId(kPathless);
  }
  // Saves the untitled drawing's binding, then gives the drawing a path with
  // the keyring locked (nothing is loaded under that path yet).
  void FirstSaveWithTheKeyringLocked(Drawing& untitled) {
    Show(untitled);
    store_.Save(Connected());
    credentials_.refuse_reads = true;
    credentials_.refuse_writes = true;
    untitled.identity = host_.document_identity = kIdentity;
  }

  Drawing* front_ = nullptr;
};

TEST_F(BindingOwnershipTest, SecondUntitledDrawingNeverTakesTheFirstOnesBinding) {
  Drawing first{kPathless, {}};
  Drawing second{kPathless, {}};
  Show(first);
  store_.Save(Connected());
  const auto settings_before = host_.settings;
  const auto credentials_before = credentials_.entries;

  Show(second);
  EXPECT_FALSE(store_.OwnsLocalSettings());
  for (const SyncBinding& b : {store_.Load(), store_.LoadConnection(), store_.LoadWithoutFixtureStates()}) {
    EXPECT_FALSE(b.enabled);
    EXPECT_FALSE(b.restored_from_portable);
    EXPECT_TRUE(b.api_key.empty() && b.base_url.empty() && b.show_id.empty());
    EXPECT_TRUE(b.cursor.empty() && b.fixture_states.empty() && b.vw_field_mapping.empty());
  }
  EXPECT_TRUE(store_.LoadStoredFixtureStates().empty());
  // Reset of the second touches only its own (empty) store.
  EXPECT_TRUE(store_.Reset());
  EXPECT_EQ(host_.settings, settings_before);
  EXPECT_EQ(credentials_.entries, credentials_before);
  EXPECT_TRUE(host_.portable_settings.empty());

  Show(first);
  const SyncBinding back = store_.Load();
  EXPECT_TRUE(back.enabled && back.IsComplete());
  EXPECT_EQ(back.cursor, "cursor-3");
  EXPECT_EQ(back.fixture_states.size(), 1u);
}

TEST_F(BindingOwnershipTest, StartInAnotherDrawingOfTheSameGuidTakesTheDocumentOver) {
  Drawing original{kIdentity, {}};
  Show(original);
  SyncBinding b = Connected();
  b.document_guid = "vwdoc-shared";
  store_.Save(b);
  Drawing copy{"/Users/a/Copy of Show.vwx", host_.portable_settings};

  Show(copy);
  SyncBinding taken = store_.Load();
  EXPECT_TRUE(taken.restored_from_portable);
  taken.enabled = true;
  store_.Save(taken);  // what Start does
  EXPECT_TRUE(store_.Load().enabled);

  // The original still has settings of its own, enabled: they are no longer
  // its to use.
  Show(original);
  EXPECT_FALSE(store_.OwnsLocalSettings());
  const SyncBinding told = store_.Load();
  EXPECT_TRUE(told.restored_from_portable);
  EXPECT_FALSE(told.enabled);
  EXPECT_FALSE(store_.LoadConnection().enabled);
  EXPECT_TRUE(store_.LoadStoredFixtureStates().empty());
  // Reset there leaves the copy's connection alone.
  store_.Reset();
  EXPECT_EQ(host_.settings.at(DocKey("enabled")), "true");
  EXPECT_EQ(credentials_.entries.count(DocKey("config_blob")), 1u);

  // Start in the original takes it back.
  Show(original);
  host_.portable_settings["config_blob"] = Blob(Connected());
  SyncBinding back = store_.Load();
  back.enabled = true;
  store_.Save(back);
  EXPECT_TRUE(store_.Load().enabled);
  Show(copy);
  EXPECT_TRUE(store_.Load().restored_from_portable);
}

TEST_F(BindingOwnershipTest, WhoOwnsTheSettingsUnderAnIdentity) {
  struct Case {
    const char* name;
    std::string identity;
    const char* recorded_guid;  // nullptr: none recorded (an earlier build)
    const char* portable_guid;  // nullptr: the drawing holds none
    const char* syncing;        // identity recorded for the GUID, nullptr: none
    bool untitled_owner;        // the open drawing that saved the untitled settings
    bool owns;
  };
  const Case cases[] = {
      {"own guid", kIdentity, "g1", "g1", kIdentity, false, true},
      {"own guid, no record per guid", kIdentity, "g1", "g1", nullptr, false, true},
      {"another drawing's guid", kIdentity, "g1", "g2", nullptr, false, false},
      {"earlier build's settings", kIdentity, nullptr, "g1", nullptr, false, true},
      {"file saved without its store", kIdentity, "g1", nullptr, nullptr, false, true},
      {"guid synced elsewhere", kIdentity, "g1", "g1", "/Users/a/Copy.vwx", false, false},
      {"guid synced elsewhere, earlier build", kIdentity, nullptr, "g1", "/Users/a/Copy.vwx", false,
       false},
      {"same path in another letter case", "/USERS/A/show.VWX", "g1", "g1", kIdentity, false, true},
      {"untitled owner", kPathless, "g1", "g1", kPathless, true, true},
      {"untitled owner whose store keeps no guid", kPathless, "g1", nullptr, kPathless, true, true},
      {"untitled owner, guid synced elsewhere", kPathless, "g1", "g1", kIdentity, true, false},
      {"new untitled drawing", kPathless, "g1", nullptr, kPathless, false, false},
      {"untitled from the owner's template", kPathless, "g1", "g1", kPathless, false, false},
      {"untitled, settings of an earlier session", kPathless, nullptr, "g1", nullptr, false, false},
      {"new untitled drawing, earlier session", kPathless, nullptr, nullptr, nullptr, false, false},
  };
  for (const Case& c : cases) {
    host_.document_identity = c.identity;
    host_.document_instance = FakeVWHost::NewDrawingInstance();
    if (c.untitled_owner) store_.Save(Connected());  // as Start in it did
    host_.settings.clear();
    host_.portable_settings.clear();
    credentials_.entries.clear();
    const std::string hash = DocumentBindingStore::HashDocId(c.identity);
    if (c.recorded_guid) host_.settings["document_guid__doc__" + hash] = c.recorded_guid;
    if (c.portable_guid) host_.portable_settings["document_guid"] = c.portable_guid;
    const std::string guid = c.portable_guid ? c.portable_guid : c.recorded_guid ? c.recorded_guid : "";
    if (c.syncing) host_.settings[DocumentBindingStore::SyncIdentityKey(guid)] = c.syncing;
    host_.settings["enabled__doc__" + hash] = "true";
    credentials_.entries["config_blob__doc__" + hash] = Blob(Connected());
    EXPECT_EQ(store_.OwnsLocalSettings(), c.owns) << c.name;
    EXPECT_EQ(store_.Load().enabled, c.owns) << c.name;
  }
}

// A template saved from a synced drawing carries its data store: every
// drawing made from it holds the same GUID and blob.
TEST_F(BindingOwnershipTest, DrawingsMadeFromOneTemplateOwnNothingUntilTheirOwnStart) {
  Drawing synced{kIdentity, {}};
  Show(synced);
  store_.Save(Connected());
  Drawing first{kPathless, host_.portable_settings};
  Drawing second{kPathless, host_.portable_settings};

  Show(first);
  SyncBinding started = store_.Load();
  ASSERT_TRUE(started.restored_from_portable);
  started.enabled = true;
  store_.Save(started);  // Start
  EXPECT_TRUE(store_.Load().enabled);

  Show(second);
  EXPECT_FALSE(store_.OwnsLocalSettings());
  const SyncBinding told = store_.Load();
  EXPECT_TRUE(told.restored_from_portable);
  EXPECT_FALSE(told.enabled || store_.LoadConnection().enabled);
  EXPECT_TRUE(store_.LoadStoredFixtureStates().empty());

  Show(first);
  EXPECT_TRUE(store_.Load().enabled);
}

// Save a Copy As writes the untitled drawing's data store (its GUID, and
// "active-document" as its last identity) to a file it does not rename.
TEST_F(BindingOwnershipTest, ACopyOfAnUntitledDrawingsFileNeverCarriesItsBindingOver) {
  Drawing untitled{kPathless, {}};
  Show(untitled);
  store_.Save(Connected());
  Drawing copy{"/Users/a/Copy.vwx", host_.portable_settings};

  Show(copy);
  EXPECT_FALSE(store_.CarryOverFirstSave());
  const SyncBinding opened = store_.Load();
  EXPECT_TRUE(opened.restored_from_portable);
  EXPECT_FALSE(opened.enabled);
  EXPECT_EQ(credentials_.entries.count(PathlessKey("config_blob")), 1u);

  // The untitled drawing syncs on, and its own first save still carries over.
  Show(untitled);
  EXPECT_TRUE(store_.Load().enabled);
  host_.document_identity = kIdentity;
  const SyncBinding saved = store_.Load();
  EXPECT_TRUE(saved.enabled && saved.IsComplete());
  EXPECT_FALSE(saved.restored_from_portable);
}

TEST_F(BindingOwnershipTest, UntitledDrawingWhoseDataStoreDropsWritesKeepsOneGuid) {
  host_.drop_portable_writes = true;
  Drawing untitled{kPathless, {}};
  Show(untitled);
  store_.Save(Connected());
  const SyncBinding started = store_.Load();
  EXPECT_TRUE(started.enabled && started.IsComplete());
  ASSERT_FALSE(started.document_guid.empty());
  store_.Save(started);
  store_.Save(store_.Load());
  EXPECT_EQ(store_.Load().document_guid, started.document_guid);
  std::size_t records = 0;
  for (const auto& [key, value] : host_.settings) records += key.rfind("sync_identity__guid__", 0) == 0;
  EXPECT_EQ(records, 1u);

  host_.document_identity = kIdentity;  // its first save
  const SyncBinding saved = store_.Load();
  EXPECT_TRUE(saved.enabled && saved.IsComplete());
  EXPECT_EQ(saved.document_guid, started.document_guid);
}

// A locked keyring at the first save: the drawing's copy stands in under its
// path, and the untitled entry stays until that copy is in the keyring.
TEST_F(BindingOwnershipTest, KeyringUnreadableAtTheFirstSaveLeavesTheSavedDrawingSyncing) {
  Drawing untitled{kPathless, {}};
  FirstSaveWithTheKeyringLocked(untitled);
  const SyncBinding saved = store_.Load();
  EXPECT_TRUE(saved.enabled && saved.IsComplete());
  EXPECT_FALSE(saved.restored_from_portable);
  EXPECT_EQ(credentials_.entries.count(PathlessKey("config_blob")), 1u);
  EXPECT_EQ(host_.SettingHoldingSecret("api-secret-key"), "");

  // The host restarts; the keyring opens.
  credentials_.refuse_reads = false;
  credentials_.refuse_writes = false;
  FakeVWHost later;
  later.settings = host_.settings;
  later.portable_settings = host_.portable_settings;
  later.document_identity = kIdentity;
  const SyncBinding reopened = DocumentBindingStore(later).Load();
  EXPECT_TRUE(reopened.enabled && reopened.IsComplete());
  EXPECT_FALSE(reopened.restored_from_portable);
  EXPECT_EQ(credentials_.entries.count(DocKey("config_blob")), 1u);
  EXPECT_EQ(credentials_.entries.count(PathlessKey("config_blob")), 0u);
  EXPECT_EQ(later.SettingHoldingSecret("api-secret-key"), "");
  EXPECT_TRUE(DocumentBindingStore(later).Load().enabled);
}

TEST_F(BindingOwnershipTest, FirstSaveOfAnUntitledDrawingCarriesItsBindingOver) {
  Drawing untitled{kPathless, {}};
  Show(untitled);
  SyncBinding b = Connected();
  store_.Save(b);
  const SyncBinding before = store_.Load();
  const std::string old_ack = DocumentBindingStore::AcknowledgementSettingKey(before);
  host_.settings[old_ack] = "{\"ack\":1}";
  EXPECT_FALSE(store_.CarryOverFirstSave());  // still untitled

  host_.document_identity = kIdentity;  // saved under a path
  EXPECT_TRUE(store_.CarryOverFirstSave());
  const SyncBinding after = store_.Load();
  EXPECT_TRUE(after.enabled && after.IsComplete());
  EXPECT_FALSE(after.restored_from_portable);
  EXPECT_EQ(after.document_guid, before.document_guid);
  EXPECT_EQ(after.cursor, before.cursor);
  EXPECT_EQ(after.vw_field_mapping, before.vw_field_mapping);
  EXPECT_EQ(after.vw_known_fields, before.vw_known_fields);
  EXPECT_EQ(after.fixture_states.size(), 1u);
  EXPECT_EQ(host_.settings.at(DocumentBindingStore::AcknowledgementSettingKey(after)),
            "{\"ack\":1}");
  EXPECT_EQ(host_.settings[DocumentBindingStore::SyncIdentityKey(after.document_guid)], kIdentity);
  // Nothing of it is left under the untitled identity.
  EXPECT_EQ(credentials_.entries.count(PathlessKey("config_blob")), 0u);
  EXPECT_EQ(credentials_.entries.count(DocKey("config_blob")), 1u);
  for (const char* name : {"config_blob", "cursor", "enabled", "fixture_states", "vw_field_mapping",
                           "vw_known_fields", "document_guid"}) {
    EXPECT_EQ(host_.settings[PathlessKey(name)], "") << name;
  }
  EXPECT_EQ(host_.settings[old_ack], "");
  EXPECT_FALSE(store_.CarryOverFirstSave());  // once
}

// Reset, while the untitled entry still holds the blob that a locked keyring
// kept from moving at the first save, removes that entry too.
TEST_F(BindingOwnershipTest, ResetAfterAFirstSaveWithTheKeyringLockedRemovesEveryEntry) {
  Drawing untitled{kPathless, {}};
  FirstSaveWithTheKeyringLocked(untitled);
  ASSERT_TRUE(store_.Load().enabled);
  ASSERT_EQ(credentials_.entries.count(PathlessKey("config_blob")), 1u);
  credentials_.refuse_reads = false;
  credentials_.refuse_writes = false;
  EXPECT_TRUE(store_.Reset());
  EXPECT_TRUE(credentials_.entries.empty());
}

// An untitled drawing for which the host gives no instance cannot be told
// apart from any other untitled drawing: it owns nothing, not even what it
// saved itself.
TEST_F(BindingOwnershipTest, AnUntitledDrawingTheHostCannotTellApartOwnsNothing) {
  Drawing untitled{kPathless, {}, ""};
  Show(untitled);
  store_.Save(Connected());
  EXPECT_FALSE(store_.OwnsLocalSettings());
  EXPECT_FALSE(store_.Load().enabled);
  EXPECT_FALSE(store_.LoadConnection().enabled);
  host_.document_identity = kIdentity;  // its first save carries nothing over
  EXPECT_FALSE(store_.CarryOverFirstSave());
}

// After a first save with the keyring locked, the untitled entry still holds
// the saved drawing's blob. Once the drawing's copy has moved into the keyring
// that entry goes, unless a new untitled drawing has put its own blob there.
TEST_F(BindingOwnershipTest, TheUntitledEntryLeftByAFirstSaveGoesOnlyWhileNoUntitledDrawingUsesIt) {
  const auto first_save_with_the_keyring_locked = [&](Drawing& untitled) {
    FirstSaveWithTheKeyringLocked(untitled);
    credentials_.refuse_erasures = true;
    ASSERT_TRUE(store_.Load().enabled);
    ASSERT_EQ(credentials_.entries.count(PathlessKey("config_blob")), 1u);
  };
  const auto open_the_keyring = [&] {
    credentials_.refuse_reads = credentials_.refuse_writes = credentials_.refuse_erasures = false;
    now_ += DocumentBindingStore::kRefusedMoveCoolDown;
  };
  SyncBinding own = Connected();
  own.api_key = "second-drawing-key";
  {
    // A new untitled drawing saves its own blob there once the keyring opens.
    Drawing saved{kPathless, {}};
    first_save_with_the_keyring_locked(saved);
    open_the_keyring();
    Drawing second{kPathless, {}};
    Show(second);
    store_.Save(own);
    Show(saved);
    EXPECT_TRUE(store_.Load().enabled);
    ASSERT_EQ(credentials_.entries.count(DocKey("config_blob")), 1u);
    Show(second);
    const SyncBinding kept = store_.Load();
    EXPECT_TRUE(kept.enabled && !kept.restored_from_portable);
    EXPECT_EQ(kept.api_key, "second-drawing-key");
  }
  front_ = nullptr;
  host_.settings.clear();
  credentials_.entries.clear();
  {
    // A new untitled drawing saved there while the keyring was locked, and was
    // closed unsaved: the entry is nobody's once the keyring opens.
    Drawing saved{kPathless, {}};
    first_save_with_the_keyring_locked(saved);
    Drawing second{kPathless, {}};
    Show(second);
    store_.Save(own);
    store_.ReleaseUntitledSettings(store_.Load());
    open_the_keyring();
    Show(saved);
    EXPECT_TRUE(store_.Load().enabled);
    EXPECT_EQ(credentials_.entries.count(DocKey("config_blob")), 1u);
    EXPECT_EQ(credentials_.entries.count(PathlessKey("config_blob")), 0u);
  }
  front_ = nullptr;
}

// Reset as the first thing after the first save removes the binding the
// drawing took along, so that no later load brings it back.
TEST_F(BindingOwnershipTest, ResetRightAfterAFirstSaveRemovesTheBindingEverywhere) {
  Drawing untitled{kPathless, {}};
  Show(untitled);
  store_.Save(Connected());
  host_.document_identity = kIdentity;  // saved under a path, nothing loaded yet
  EXPECT_TRUE(store_.Reset());
  EXPECT_TRUE(credentials_.entries.empty());
  EXPECT_EQ(host_.settings[PathlessKey("enabled")], "");
  const SyncBinding after = store_.Load();
  EXPECT_FALSE(after.enabled || after.IsComplete() || after.restored_from_portable);
}

TEST_F(BindingOwnershipTest, OnlyTheUntitledDrawingThatOwnsTheSettingsCarriesThemOver) {
  Drawing first{kPathless, {}};
  Drawing second{kPathless, {}};
  Show(second);
  store_.Save(Connected());  // gives the second its GUID
  Show(first);
  SyncBinding b = Connected();
  b.document_guid = "vwdoc-first";
  store_.Save(b);  // the first owns the untitled settings now

  Show(second);
  host_.document_identity = kIdentity;
  EXPECT_FALSE(store_.CarryOverFirstSave());
  EXPECT_TRUE(store_.Load().restored_from_portable);
  host_.document_identity = kPathless;
  Show(first);
  EXPECT_TRUE(store_.Load().enabled);
}

}  // namespace
}  // namespace LXSync
