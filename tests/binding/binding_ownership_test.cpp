// Whose machine-local settings they are: two untitled drawings, a copy that
// takes a drawing over, and the first save of an untitled drawing.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "BindingTestSupport.h"

namespace LXSync {
namespace {

constexpr const char* kPathless = "active-document";

// The drawing in front of the fake host: its identity and its own portable
// store (which travels with the drawing, unlike the saved settings).
struct Drawing {
  std::string identity;
  std::map<std::string, std::string> portable;
};

class BindingOwnershipTest : public BindingStoreTest {
 protected:
  // Brings `next` to the front, keeping what the drawing in front holds.
  void Show(Drawing& next) {
    if (front_ != nullptr) front_->portable = host_.portable_settings;
    host_.document_identity = next.identity;
    host_.portable_settings = next.portable;
    front_ = &next;
  }
  std::string PathlessKey(const std::string& name) {
    return name + "__doc__" + DocumentBindingStore::HashDocId(kPathless);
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
    bool owns;
  };
  const Case cases[] = {
      {"own guid", kIdentity, "g1", "g1", kIdentity, true},
      {"own guid, no record per guid", kIdentity, "g1", "g1", nullptr, true},
      {"another drawing's guid", kIdentity, "g1", "g2", nullptr, false},
      {"earlier build's settings", kIdentity, nullptr, "g1", nullptr, true},
      {"earlier build's settings, untitled", kPathless, nullptr, "g1", nullptr, true},
      {"file saved without its store", kIdentity, "g1", nullptr, nullptr, true},
      {"new untitled drawing", kPathless, "g1", nullptr, nullptr, false},
      {"new untitled drawing, earlier build", kPathless, nullptr, nullptr, nullptr, false},
      {"guid synced elsewhere", kIdentity, "g1", "g1", "/Users/a/Copy.vwx", false},
      {"guid synced elsewhere, earlier build", kIdentity, nullptr, "g1", "/Users/a/Copy.vwx", false},
      {"untitled, guid synced elsewhere", kPathless, "g1", "g1", kIdentity, false},
  };
  for (const Case& c : cases) {
    host_.settings.clear();
    host_.portable_settings.clear();
    host_.document_identity = c.identity;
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
