// Load, Save and Reset over an in-memory host and credential store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "BindingTestSupport.h"

namespace LXSync {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

TEST_F(BindingStoreTest, ConstructionMakesNoHostCall) {
  FakeVWHost host;
  DocumentBindingStore store(host);
  EXPECT_EQ(host.TotalCallCount(), 0u);
}

TEST_F(BindingStoreTest, NothingStoredLoadsTheDefaultBinding) {
  const SyncBinding b = store_.Load();
  EXPECT_EQ(b.document_identity, kIdentity);
  EXPECT_FALSE(b.enabled);
  EXPECT_FALSE(b.restored_from_portable);
  EXPECT_FALSE(b.IsComplete());
  EXPECT_EQ(b.vw_version, "2025");
  EXPECT_TRUE(b.cursor.empty() && b.document_guid.empty() && b.last_document_identity.empty());
  EXPECT_TRUE(b.fixture_states.empty() && b.vw_field_mapping.empty() && b.vw_known_fields.empty());
  EXPECT_TRUE(host_.AllCallsFromHostThread());
}

TEST_F(BindingStoreTest, SaveWritesEachPartToItsPlace) {
  SyncBinding b = Connected();
  b.document_guid = "vwdoc-fixed";
  b.vw_version = "2031";
  b.restored_from_portable = true;
  store_.Save(b);

  EXPECT_THAT(credentials_.entries, ElementsAre(Pair(DocKey("config_blob"), Blob(b))));
  EXPECT_EQ(host_.settings.at(DocKey("config_blob")), "");  // cleared
  EXPECT_EQ(host_.settings.at(DocKey("cursor")), "cursor-3");
  EXPECT_EQ(host_.settings.at(DocKey("enabled")), "true");
  EXPECT_EQ(host_.settings.at(DocKey("fixture_states")),
            DocumentBindingStore::SerializeFixtureStateMap(b.fixture_states.map()));
  EXPECT_EQ(host_.settings.at(DocKey("vw_known_fields")), "Channel\nInst Type\nChannel\n");
  EXPECT_EQ(host_.settings.at(DocKey("vw_version")), "2025");
  // Which drawing the settings belong to, and which identity syncs its GUID.
  EXPECT_EQ(host_.settings.at(DocKey("document_guid")), "vwdoc-fixed");
  EXPECT_EQ(host_.settings.at(DocumentBindingStore::SyncIdentityKey("vwdoc-fixed")), kIdentity);
  EXPECT_EQ(host_.settings.size(), 9u);
  EXPECT_THAT(host_.portable_settings,
              UnorderedElementsAre(
                  Pair("config_blob", Blob(b)), Pair("document_guid", "vwdoc-fixed"),
                  Pair("last_document_identity", kIdentity), Pair("portable_version", "1")));
  // The secret never reaches the log.
  EXPECT_TRUE(host_.log_lines.empty());
}

// Host calls as "operation key", in order (sizes of written values dropped).
std::vector<std::string> CallSequence(const FakeVWHost& host) {
  std::vector<std::string> out;
  for (const auto& call : host.Calls()) {
    std::string key = call.arguments.substr(0, call.arguments.find(" ("));
    out.push_back(call.operation + (key.empty() ? "" : " " + key));
  }
  return out;
}

TEST_F(BindingStoreTest, SaveAndLoadTouchTheStoresInOrder) {
  SyncBinding b = Connected();
  b.document_guid = "vwdoc-fixed";
  store_.Save(b);
  EXPECT_THAT(CallSequence(host_),
              ElementsAre("GetActiveDocumentIdentity",
                          "ClearDocumentSetting " + DocKey("config_blob"),
                          "SetDocumentSetting " + DocKey("cursor"),
                          "SetDocumentSetting " + DocKey("enabled"),
                          "SetDocumentSetting " + DocKey("fixture_states"),
                          "SetDocumentSetting " + DocKey("vw_field_mapping"),
                          "SetDocumentSetting " + DocKey("vw_known_fields"),
                          "SetDocumentSetting " + DocKey("vw_version"),
                          "SetDocumentSetting " + DocKey("document_guid"),
                          "SetDocumentSetting " + DocumentBindingStore::SyncIdentityKey("vwdoc-fixed"),
                          "SetPortableDocumentSetting config_blob",
                          "SetPortableDocumentSetting document_guid",
                          "SetPortableDocumentSetting last_document_identity",
                          "SetPortableDocumentSetting portable_version"));
  EXPECT_EQ(credentials_.write_count, 1);

  host_.ClearCalls();
  store_.Load();
  EXPECT_THAT(CallSequence(host_),
              ElementsAre("GetActiveDocumentIdentity",
                          "GetPortableDocumentSetting document_guid",
                          "GetPortableDocumentSetting last_document_identity",
                          "GetDocumentSetting " + DocKey("document_guid"),
                          "GetDocumentSetting " + DocumentBindingStore::SyncIdentityKey("vwdoc-fixed"),
                          "GetDocumentSetting " + DocKey("config_blob"),
                          "GetDocumentSetting " + DocKey("cursor"),
                          "GetDocumentSetting " + DocKey("enabled"),
                          "GetDocumentSetting " + DocKey("fixture_states"),
                          "GetDocumentSetting " + DocKey("vw_field_mapping"),
                          "GetDocumentSetting " + DocKey("vw_known_fields")));
  EXPECT_EQ(credentials_.read_count, 1);

  // Without a machine-local blob the portable one is read, and nothing else.
  credentials_.entries.clear();
  host_.ClearCalls();
  store_.Load();
  EXPECT_THAT(CallSequence(host_),
              ElementsAre("GetActiveDocumentIdentity",
                          "GetPortableDocumentSetting document_guid",
                          "GetPortableDocumentSetting last_document_identity",
                          "GetDocumentSetting " + DocKey("document_guid"),
                          "GetDocumentSetting " + DocumentBindingStore::SyncIdentityKey("vwdoc-fixed"),
                          "GetDocumentSetting " + DocKey("config_blob"),
                          "GetPortableDocumentSetting config_blob"));
}

TEST_F(BindingStoreTest, SaveThenLoadGivesTheBindingBack) {
  SyncBinding b = Connected();
  b.document_guid = "vwdoc-fixed";
  b.document_identity = "ignored: the host's identity wins";
  store_.Save(b);
  const SyncBinding back = store_.Load();
  EXPECT_EQ(back.base_url, b.base_url);
  EXPECT_EQ(back.show_id, b.show_id);
  EXPECT_EQ(back.api_key, b.api_key);
  EXPECT_EQ(back.cursor, b.cursor);
  EXPECT_TRUE(back.enabled);
  EXPECT_FALSE(back.restored_from_portable);
  EXPECT_EQ(back.document_identity, kIdentity);
  EXPECT_EQ(back.last_document_identity, kIdentity);
  EXPECT_EQ(back.document_guid, "vwdoc-fixed");
  EXPECT_EQ(back.vw_field_mapping, b.vw_field_mapping);
  EXPECT_EQ(back.vw_known_fields, b.vw_known_fields);
  ASSERT_EQ(back.fixture_states.size(), 1u);
  EXPECT_EQ(back.fixture_states.at("UUID-1").fields, b.fixture_states.at("UUID-1").fields);
  EXPECT_EQ(back.fixture_states.at("UUID-1").channel, 101);

  b.enabled = false;
  store_.Save(b);
  EXPECT_FALSE(store_.Load().enabled);
}

TEST_F(BindingStoreTest, IdentityIsAskedOncePerOperation) {
  store_.Save(Connected());
  EXPECT_EQ(host_.CallCount("GetActiveDocumentIdentity"), 1u);
  host_.ClearCalls();
  store_.Load();
  EXPECT_EQ(host_.CallCount("GetActiveDocumentIdentity"), 1u);
  host_.ClearCalls();
  store_.Reset();
  EXPECT_EQ(host_.CallCount("GetActiveDocumentIdentity"), 1u);
  // The keys are those Key() gives.
  EXPECT_EQ(store_.Key("cursor"), DocKey("cursor"));
}

TEST_F(BindingStoreTest, SaveGeneratesAGuidForTheDrawingOnly) {
  SyncBinding b = Connected();
  store_.Save(b);
  EXPECT_TRUE(b.document_guid.empty());  // the caller's binding is unchanged
  const std::string first = host_.portable_settings.at("document_guid");
  EXPECT_THAT(first, StartsWith("vwdoc-"));
  EXPECT_GT(first.size(), 6u);
  store_.Save(b);  // no Load in between: another GUID
  EXPECT_NE(host_.portable_settings.at("document_guid"), first);
  // Once loaded, the GUID is kept by later saves.
  const SyncBinding loaded = store_.Load();
  store_.Save(loaded);
  EXPECT_EQ(host_.portable_settings.at("document_guid"), loaded.document_guid);
}

TEST_F(BindingStoreTest, EnabledIsTrueOnlyForFourExactTexts) {
  store_.Save(Connected());
  const struct {
    const char* text;
    bool enabled;
  } cases[] = {{"1", true},     {"true", true},  {"yes", true},    {"on", true},
               {"True", false}, {"TRUE", false}, {" true", false}, {"true ", false},
               {"", false},     {"0", false},    {"false", false}, {"enabled", false}};
  for (const auto& c : cases) {
    host_.settings[DocKey("enabled")] = c.text;
    EXPECT_EQ(store_.Load().enabled, c.enabled) << '"' << c.text << '"';
  }
}

TEST_F(BindingStoreTest, ClearedSettingsReadLikeAbsentOnes) {
  store_.Save(Connected());
  host_.settings[DocKey("cursor")] = "";
  host_.settings[DocKey("fixture_states")] = "";
  host_.settings[DocKey("vw_field_mapping")] = "";
  const SyncBinding b = store_.Load();
  EXPECT_TRUE(b.cursor.empty());
  EXPECT_TRUE(b.fixture_states.empty());
  EXPECT_TRUE(b.vw_field_mapping.empty());
}

TEST_F(BindingStoreTest, StoredVersionIsNeverRead) {
  store_.Save(Connected());
  host_.settings[DocKey("vw_version")] = "2031";
  EXPECT_EQ(store_.Load().vw_version, "2025");
}

TEST_F(BindingStoreTest, DamagedFixtureStatesDoNotFailLoad) {
  store_.Save(Connected());
  host_.settings[DocKey("fixture_states")] = "U1\tabc\n\rZZ\t1\nU2\t12abc\t99999999999\n";
  SyncBinding b;
  ASSERT_NO_THROW(b = store_.Load());
  EXPECT_TRUE(b.enabled);
  ASSERT_EQ(b.fixture_states.size(), 2u);
  EXPECT_FALSE(b.fixture_states.at("U1").channel.has_value());
  EXPECT_EQ(b.fixture_states.at("U2").channel, 12);
  EXPECT_FALSE(b.fixture_states.at("U2").absolute_address.has_value());
}

TEST_F(BindingStoreTest, MappingThatCannotBeStoredIsNormalised) {
  SyncBinding b = Connected();
  b.vw_field_mapping = {{"channel", "Channel"}, {"bad", "Two\nLines"}, {"", "x"}};
  store_.Save(b);
  EXPECT_THAT(store_.Load().vw_field_mapping, UnorderedElementsAre(Pair("channel", "Channel")));
}

TEST_F(BindingStoreTest, PortableBlobAloneRestoresADisabledBinding) {
  SyncBinding b = Connected();
  b.document_guid = "vwdoc-orig";
  store_.Save(b);
  // A copy of the drawing opened on another computer: no machine-local blob,
  // but this computer happens to hold settings for the identity.
  credentials_.entries.clear();
  const SyncBinding restored = store_.Load();
  EXPECT_TRUE(restored.restored_from_portable);
  EXPECT_FALSE(restored.enabled);
  EXPECT_EQ(restored.api_key, "api-secret-key");
  EXPECT_EQ(restored.show_id, "show-7");
  EXPECT_EQ(restored.document_guid, "vwdoc-orig");
  EXPECT_EQ(restored.last_document_identity, kIdentity);
  EXPECT_TRUE(restored.fixture_states.empty());
  EXPECT_TRUE(restored.cursor.empty());
  EXPECT_TRUE(restored.vw_field_mapping.empty());
  EXPECT_TRUE(restored.vw_known_fields.empty());
}

TEST_F(BindingStoreTest, CopyUnderAnotherPathIsRestoredFromPortable) {
  SyncBinding b = Connected();
  store_.Save(b);
  host_.document_identity = "/Users/a/Copy of Show.vwx";
  const SyncBinding copy = store_.Load();
  EXPECT_TRUE(copy.restored_from_portable);
  EXPECT_FALSE(copy.enabled);
  EXPECT_EQ(copy.last_document_identity, kIdentity);  // names the original
  // Saving it writes the machine-local settings for the new identity.
  SyncBinding enabled = copy;
  enabled.enabled = true;
  store_.Save(enabled);
  const SyncBinding again = store_.Load();
  EXPECT_FALSE(again.restored_from_portable);
  EXPECT_TRUE(again.enabled);
  EXPECT_EQ(again.document_guid, copy.document_guid);
}

TEST_F(BindingStoreTest, MachineLocalBlobThatDoesNotDecodeFallsBackToPortable) {
  store_.Save(Connected());
  credentials_.entries[DocKey("config_blob")] = "LXCFG1:zz";
  const SyncBinding b = store_.Load();
  EXPECT_TRUE(b.restored_from_portable);
  EXPECT_EQ(b.api_key, "api-secret-key");
}

TEST_F(BindingStoreTest, LegacyBlobMovesIntoTheCredentialStore) {
  SyncBinding legacy = Connected();
  const std::string blob = Blob(legacy);
  host_.settings[DocKey("config_blob")] = blob;
  host_.settings[DocKey("enabled")] = "true";
  const SyncBinding b = store_.Load();
  EXPECT_EQ(b.api_key, "api-secret-key");
  EXPECT_TRUE(b.enabled);
  EXPECT_EQ(credentials_.entries.at(DocKey("config_blob")), blob);
  EXPECT_EQ(host_.settings.at(DocKey("config_blob")), "");
  EXPECT_EQ(credentials_.read_count, 0);  // the saved setting was used
}

TEST_F(BindingStoreTest, RefusedLegacyMoveKeepsTheBlobInTheSettings) {
  const std::string blob = Blob(Connected());
  host_.settings[DocKey("config_blob")] = blob;
  host_.settings[DocKey("enabled")] = "true";
  credentials_.refuse_writes = true;
  const SyncBinding b = store_.Load();
  EXPECT_EQ(b.api_key, "api-secret-key");
  EXPECT_TRUE(b.enabled);
  EXPECT_FALSE(b.restored_from_portable);
  EXPECT_TRUE(credentials_.entries.empty());
  EXPECT_EQ(host_.settings.at(DocKey("config_blob")), blob);

  // Once the store accepts, the next try moves it and clears the setting.
  credentials_.refuse_writes = false;
  now_ += DocumentBindingStore::kRefusedMoveCoolDown;
  store_.Load();
  EXPECT_EQ(credentials_.entries.at(DocKey("config_blob")), blob);
  EXPECT_EQ(host_.settings.at(DocKey("config_blob")), "");
}

// A store that cannot be used (locked, no bus) never makes the saved
// settings, the user's plain preferences, hold the secret: the drawing's own
// copy carries the connection, and the drawing stays enabled, also for the
// next host session. An older build's blob found there is not written anew.
TEST_F(BindingStoreTest, RefusedSaveLeavesNoSecretInTheSettings) {
  SyncBinding old_binding = Connected();
  old_binding.api_key = "old-key";
  host_.settings[DocKey("config_blob")] = Blob(old_binding);  // an older build's
  credentials_.refuse_writes = true;
  credentials_.refuse_reads = true;
  SyncBinding b = Connected();
  store_.Save(b);
  EXPECT_EQ(host_.SettingHoldingSecret("old-key"), "");
  EXPECT_EQ(host_.SettingHoldingSecret(b.api_key), "");
  EXPECT_TRUE(credentials_.entries.empty());

  const auto expect_connected = [&](const SyncBinding& back) {
    EXPECT_EQ(back.api_key, "api-secret-key");
    EXPECT_TRUE(back.enabled);
    EXPECT_FALSE(back.restored_from_portable);
    EXPECT_EQ(back.cursor, "cursor-3");
  };
  expect_connected(store_.Load());
  // The next host session: a new store over the same settings and drawing.
  expect_connected(DocumentBindingStore(host_).Load());
  // A store that answers "no entry" while it refuses writes changes nothing.
  credentials_.refuse_reads = false;
  expect_connected(DocumentBindingStore(host_).Load());
  store_.Save(store_.Load());
  EXPECT_EQ(host_.SettingHoldingSecret(b.api_key), "");

  // Once the store takes the blob, the drawing's connection moves there.
  credentials_.refuse_writes = false;
  now_ += DocumentBindingStore::kRefusedMoveCoolDown;
  expect_connected(store_.Load());
  EXPECT_EQ(credentials_.entries.at(DocKey("config_blob")), Blob(b));
  EXPECT_EQ(host_.SettingHoldingSecret(b.api_key), "");
  host_.portable_settings.erase("config_blob");
  expect_connected(store_.Load());

  // The store still holds that blob when a newer connection is refused: the
  // drawing's connection is the newer one, never the one left in the store.
  SyncBinding rotated = b;
  rotated.api_key = "rotated-key";
  credentials_.refuse_writes = true;
  store_.Save(rotated);
  EXPECT_EQ(store_.Load().api_key, "rotated-key");
  EXPECT_EQ(DocumentBindingStore(host_).Load().api_key, "rotated-key");
  EXPECT_EQ(host_.SettingHoldingSecret("rotated-key"), "");
}

// A store that refuses (or is not there) is asked to take a saved blob once
// per cool-down and key, not at every Load on the host thread.
TEST_F(BindingStoreTest, RefusedMoveIsTriedOncePerCoolDownAndKey) {
  const std::string blob = Blob(Connected());
  host_.settings[DocKey("config_blob")] = blob;
  host_.settings[DocKey("enabled")] = "true";
  credentials_.refuse_writes = true;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(store_.Load().api_key, "api-secret-key");
  EXPECT_EQ(credentials_.write_count, 1);

  // Another drawing's blob has its own cool-down.
  host_.document_identity = "/Users/a/Other.vwx";
  host_.settings[store_.Key("config_blob")] = blob;
  store_.Load();
  EXPECT_EQ(credentials_.write_count, 2);
  host_.document_identity = kIdentity;

  now_ += DocumentBindingStore::kRefusedMoveCoolDown - std::chrono::seconds(1);
  store_.Load();
  EXPECT_EQ(credentials_.write_count, 2);
  now_ += std::chrono::seconds(1);
  credentials_.refuse_writes = false;
  EXPECT_TRUE(store_.Load().enabled);
  EXPECT_EQ(credentials_.write_count, 3);
  EXPECT_EQ(credentials_.entries.at(DocKey("config_blob")), blob);
  EXPECT_EQ(host_.settings.at(DocKey("config_blob")), "");
}

// A credential store that cannot be read (refused, timed out, no bus) is not
// one without an entry: the portable copy supplies the connection, and the
// drawing's own settings are read as usual, so a passing failure neither
// reports a copied drawing nor loses the cursor and the fixture states.
TEST_F(BindingStoreTest, UnreadableCredentialTakesTheConnectionFromThePortableCopy) {
  const SyncBinding saved = Connected();
  store_.Save(saved);
  credentials_.refuse_reads = true;
  const SyncBinding b = store_.Load();
  EXPECT_FALSE(b.restored_from_portable);
  EXPECT_TRUE(b.enabled);
  EXPECT_EQ(b.api_key, saved.api_key);
  EXPECT_EQ(b.cursor, "cursor-3");
  EXPECT_EQ(b.fixture_states.size(), 1u);
  EXPECT_EQ(b.vw_field_mapping, saved.vw_field_mapping);
  EXPECT_EQ(b.vw_known_fields, saved.vw_known_fields);

  // Without the portable copy the connection is missing, the rest is read.
  host_.portable_settings.erase("config_blob");
  const SyncBinding without = store_.Load();
  EXPECT_FALSE(without.IsComplete());
  EXPECT_FALSE(without.restored_from_portable);
  EXPECT_TRUE(without.enabled);
  EXPECT_EQ(without.cursor, "cursor-3");

  // No entry at all: the drawing reads as a copy, as before.
  credentials_.refuse_reads = false;
  credentials_.entries.clear();
  host_.portable_settings["config_blob"] = Blob(saved);
  const SyncBinding copied = store_.Load();
  EXPECT_TRUE(copied.restored_from_portable);
  EXPECT_FALSE(copied.enabled);
  EXPECT_TRUE(copied.fixture_states.empty());

  // A copy under another path, nothing of which is saved on this computer,
  // reads as a copy also while the store cannot be read.
  credentials_.refuse_reads = true;
  host_.document_identity = "/Users/a/Copy of Show.vwx";
  const SyncBinding copy_elsewhere = store_.Load();
  EXPECT_TRUE(copy_elsewhere.restored_from_portable);
  EXPECT_FALSE(copy_elsewhere.enabled);
  EXPECT_EQ(copy_elsewhere.api_key, saved.api_key);
}

// The parsed states are kept for the text they came from: a Load that reads
// the same text shares them, and a changed text is read at once.
TEST_F(BindingStoreTest, ChangedFixtureStatesTextIsReadAtOnce) {
  store_.Save(Connected());
  const SyncBinding first = store_.Load();
  const SyncBinding again = store_.Load();
  EXPECT_TRUE(again.fixture_states.SharesMapWith(first.fixture_states));
  std::string& text = host_.settings.at(DocKey("fixture_states"));
  const std::size_t size = text.size();
  text.replace(0, 6, "UUID-9");  // same length, another UUID
  ASSERT_EQ(text.size(), size);
  const SyncBinding changed = store_.Load();
  EXPECT_EQ(changed.fixture_states.count("UUID-9"), 1u);
  EXPECT_EQ(changed.fixture_states.count("UUID-1"), 0u);
  EXPECT_EQ(first.fixture_states.count("UUID-1"), 1u);  // earlier loads keep theirs
  host_.settings.erase(DocKey("fixture_states"));
  EXPECT_TRUE(store_.Load().fixture_states.empty());
}

// The drawing and its connection, as Load gives them, without reading the
// drawing's data: a connected drawing and one restored from its portable copy.
TEST_F(BindingStoreTest, LoadConnectionReadsOnlyTheDrawingAndItsConnection) {
  for (const bool restored : {false, true}) {
    SCOPED_TRACE(restored ? "restored from the portable copy" : "connected");
    SyncBinding stored = Connected();
    stored.document_guid = "vwdoc-own";
    store_.Save(stored);
    if (restored) credentials_.entries.clear();
    const SyncBinding full = store_.Load();
    host_.ClearCalls();
    const SyncBinding light = store_.LoadConnection();
    EXPECT_EQ(light.document_identity, full.document_identity);
    EXPECT_EQ(light.base_url, full.base_url);
    EXPECT_EQ(light.show_id, full.show_id);
    EXPECT_EQ(light.api_key, full.api_key);
    EXPECT_EQ(light.document_guid, "vwdoc-own");
    EXPECT_EQ(light.last_document_identity, full.last_document_identity);
    EXPECT_EQ(light.restored_from_portable, restored);
    EXPECT_EQ(light.enabled, !restored);
    EXPECT_TRUE(light.cursor.empty());
    EXPECT_TRUE(light.vw_field_mapping.empty());
    EXPECT_TRUE(light.vw_known_fields.empty());
    EXPECT_TRUE(light.fixture_states.empty());
    for (const char* name : {"cursor", "fixture_states", "vw_field_mapping", "vw_known_fields"}) {
      EXPECT_EQ(host_.CallCount("GetDocumentSetting", name), 0u) << name;
    }
  }
}

TEST_F(BindingStoreTest, FailingHostReadsGiveDefaults) {
  store_.Save(Connected());
  host_.fail_setting_reads = true;
  host_.fail_portable_reads = true;
  const SyncBinding b = store_.Load();
  EXPECT_EQ(b.api_key, "api-secret-key");  // from the credential store
  EXPECT_FALSE(b.enabled);
  EXPECT_TRUE(b.document_guid.empty());
  EXPECT_TRUE(b.fixture_states.empty());
}

TEST_F(BindingStoreTest, ResetKeepsTheDrawingIdentityAndOtherSettings) {
  SyncBinding b = Connected();
  b.document_guid = "vwdoc-keep";
  store_.Save(b);
  const std::string ack_key = DocumentBindingStore::AcknowledgementSettingKey(store_.Load());
  const std::string symbol_key =
      DocumentBindingStore::RuntimeSettingKey(store_.Load(), "fixture_symbol:Spot");
  host_.settings[ack_key] = "{\"ack\":1}";
  host_.settings[symbol_key] = "Spot Symbol";
  host_.settings["known_field_catalog_last_sync_epoch"] = "1700000000";

  host_.ClearCalls();
  store_.Reset();

  EXPECT_TRUE(credentials_.entries.empty());
  for (const char* name : {"config_blob", "cursor", "enabled", "fixture_states", "vw_field_mapping",
                           "vw_known_fields", "vw_version"}) {
    EXPECT_EQ(host_.settings.at(DocKey(name)), "") << name;
  }
  EXPECT_EQ(host_.settings.at(ack_key), "{\"ack\":1}");
  EXPECT_EQ(host_.settings.at(symbol_key), "Spot Symbol");
  EXPECT_EQ(host_.settings.at("known_field_catalog_last_sync_epoch"), "1700000000");
  EXPECT_THAT(host_.portable_settings,
              UnorderedElementsAre(Pair("document_guid", "vwdoc-keep"),
                                   Pair("last_document_identity", kIdentity),
                                   Pair("portable_version", "1")));
  // Cleared in the stated order.
  std::vector<std::string> cleared;
  for (const auto& call : host_.Calls()) {
    if (call.operation == "ClearDocumentSetting") cleared.push_back(call.arguments);
  }
  EXPECT_THAT(cleared, ElementsAre(DocKey("config_blob"), DocKey("cursor"), DocKey("enabled"),
                                   DocKey("fixture_states"), DocKey("vw_field_mapping"),
                                   DocKey("vw_known_fields"), DocKey("vw_version"),
                                   DocKey("document_guid")));

  const SyncBinding after = store_.Load();
  EXPECT_FALSE(after.IsComplete());
  EXPECT_FALSE(after.restored_from_portable);
  EXPECT_FALSE(after.enabled);
  EXPECT_EQ(after.document_guid, "vwdoc-keep");
}

// A host whose drawing store reports a present, empty value as such.
class HostKeepingEmptyPortableValues : public FakeVWHost {
 public:
  std::optional<std::string> GetPortableDocumentSetting(const std::string& key) const override {
    FakeVWHost::GetPortableDocumentSetting(key);  // recorded as usual
    const auto it = portable_settings.find(key);
    if (it == portable_settings.end()) return std::nullopt;
    return it->second;
  }
};

TEST(BindingStoreResetTest, WritesBackOnlyNonEmptyPortableValues) {
  HostKeepingEmptyPortableValues host;
  InMemoryCredentialStore credentials;
  ScopedCredentialStoreOverride override_store(credentials);
  host.portable_settings = {{"config_blob", "LXCFG1:00"},
                            {"document_guid", ""},
                            {"last_document_identity", "/Users/a/Old.vwx"},
                            {"portable_version", ""}};
  host.ClearCalls();
  DocumentBindingStore(host).Reset();
  EXPECT_THAT(host.portable_settings,
              UnorderedElementsAre(Pair("last_document_identity", "/Users/a/Old.vwx")));
  EXPECT_EQ(host.CallCount("SetPortableDocumentSetting"), 1u);
}

TEST_F(BindingStoreTest, ResetOfAnEmptyDrawingWritesNothingBack) {
  store_.Reset();
  EXPECT_TRUE(host_.portable_settings.empty());
  EXPECT_EQ(host_.CallCount("SetPortableDocumentSetting"), 0u);
  EXPECT_EQ(credentials_.erase_count, 1);
}

TEST_F(BindingStoreTest, NoBlobOrKeyEverReachesTheLog) {
  credentials_.refuse_writes = true;
  store_.Save(Connected());
  store_.Load();
  store_.Reset();
  EXPECT_EQ(host_.CallCount("Log"), 0u);
  for (const auto& call : host_.Calls()) {
    EXPECT_EQ(call.arguments.find("LXCFG1"), std::string::npos) << call.operation;
  }
}

}  // namespace
}  // namespace LXSync
