// Load, save and reset of the active drawing's binding.
#include "DocumentBindingStore.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "CredentialStore.h"
#include "DocumentBindingText.h"

namespace LXSync {

namespace {

using binding_text::HashString;
using binding_text::IsBlobKeptInDrawing;
using binding_text::IsEnabledText;
using binding_text::kBlobKeptInDrawing;
using binding_text::kBlobKeptInDrawingAfterFirstSave;
using binding_text::kOwnerGuidSetting;
using binding_text::kPerDrawingSettings;

}  // namespace

SharedFixtureStates DocumentBindingStore::LoadFixtureStates(const std::string& key) const {
  if (parsed_states_) {
    const std::optional<bool> same = host.DocumentSettingEquals(key, parsed_states_text_);
    if (!same) return SharedFixtureStates();
    if (*same) return SharedFixtureStates(parsed_states_);
  }
  std::optional<std::string> text = host.GetDocumentSetting(key);
  if (!text) return SharedFixtureStates();
  return ParseFixtureStatesCached(std::move(*text));
}

SharedFixtureStates DocumentBindingStore::ParseFixtureStatesCached(std::string text) const {
  if (!parsed_states_ || text != parsed_states_text_) {
    parsed_states_ = std::make_shared<const FixtureStateMap>(ParseFixtureStateMap(text));
    parsed_states_text_ = std::move(text);
  }
  return SharedFixtureStates(parsed_states_);
}

SyncBinding DocumentBindingStore::Load() const { return Read(DrawingData::kAll); }

SyncBinding DocumentBindingStore::LoadConnection() const { return Read(DrawingData::kNone); }

SyncBinding DocumentBindingStore::LoadWithoutFixtureStates() const {
  return Read(DrawingData::kAllButFixtureStates);
}

SharedFixtureStates DocumentBindingStore::LoadStoredFixtureStates() const {
  const std::string identity = host.GetActiveDocumentIdentity();
  const std::string identity_hash = HashString(identity);
  if (!Claims(identity, identity_hash,
              host.GetPortableDocumentSetting("document_guid").value_or(std::string()))) {
    return SharedFixtureStates();
  }
  return LoadFixtureStates(KeyForHash("fixture_states", identity_hash));
}

SyncBinding DocumentBindingStore::Read(DrawingData drawing_data) const {
  SyncBinding binding;
  binding.document_identity = host.GetActiveDocumentIdentity();
  const std::string identity_hash = HashString(binding.document_identity);
  ICredentialStore& credentials = GetCredentialStore();

  if (auto guid = host.GetPortableDocumentSetting("document_guid")) {
    binding.document_guid = std::move(*guid);
  }
  if (auto last = host.GetPortableDocumentSetting("last_document_identity")) {
    binding.last_document_identity = std::move(*last);
  }
  // Settings that belong to another drawing are neither used nor touched.
  const bool owner = Claims(binding.document_identity, identity_hash, binding.document_guid);
  if (owner && binding.document_guid.empty()) {
    // The drawing's data store lost its GUID or never kept it (a host that
    // drops its writes): the GUID the settings were saved for stays its own,
    // instead of a new one at every save.
    binding.document_guid = host.GetDocumentSetting(KeyForHash(kOwnerGuidSetting, identity_hash))
                                .value_or(std::string());
  }

  // The machine-local blob; one that an older build left in the saved
  // settings, or the drawing's own copy after the store refused it, moves
  // into the credential store once it takes it and is used from where it is
  // until then (the store may still hold an older one).
  const std::string blob_key = KeyForHash("config_blob", identity_hash);
  CredentialRead local_blob;
  std::optional<std::string> saved;
  if (owner) saved = host.GetDocumentSetting(blob_key);
  const bool kept_in_drawing = saved && IsBlobKeptInDrawing(*saved);
  const bool after_first_save = kept_in_drawing && *saved == kBlobKeptInDrawingAfterFirstSave;
  if (kept_in_drawing) saved = host.GetPortableDocumentSetting("config_blob");
  if (!owner) {
    local_blob = CredentialRead::NoEntry();
  } else if (saved && !saved->empty()) {
    if (MoveSavedBlob(credentials, blob_key, *saved) && after_first_save) {
      EraseCarriedOverUntitledEntry(credentials);
    }
    local_blob = CredentialRead::Found(std::move(*saved));
  } else if (kept_in_drawing) {
    local_blob = CredentialRead::Unavailable();  // the drawing's copy is gone
  } else {
    local_blob = credentials.ReadCredential(blob_key);
  }
  const bool local_unreadable = local_blob.status == CredentialRead::Status::kUnavailable;
  const bool local_usable =
      local_blob.found() && DecodeApiKeyBlob(local_blob.value, binding, kMaxStoredBlobBytes);

  if (!local_usable) {
    const std::optional<std::string> portable_blob = host.GetPortableDocumentSetting("config_blob");
    // A credential store that could not be read says nothing about whether
    // this drawing is a copy: a drawing saved on this computer (and not
    // reset since) then takes only its connection from the portable blob and
    // reads its own settings as usual; one never saved here is a copy.
    const auto saved_here = [&] {
      const auto enabled = host.GetDocumentSetting(KeyForHash("enabled", identity_hash));
      return enabled && !enabled->empty();
    };
    if (portable_blob && DecodeApiKeyBlob(*portable_blob, binding, kMaxStoredBlobBytes) &&
        (!local_unreadable || !saved_here())) {
      binding.restored_from_portable = true;
      binding.enabled = false;
      return binding;
    }
  }
  if (!owner) {
    // Not connected: nothing of the owner's is reported.
    binding.base_url.clear();
    binding.show_id.clear();
    binding.api_key.clear();
    return binding;
  }

  const auto read_enabled = [&] {
    if (auto enabled = host.GetDocumentSetting(KeyForHash("enabled", identity_hash))) {
      binding.enabled = IsEnabledText(*enabled);
    }
  };
  if (drawing_data == DrawingData::kNone) {
    read_enabled();
    return binding;
  }
  if (auto cursor = host.GetDocumentSetting(KeyForHash("cursor", identity_hash))) {
    binding.cursor = std::move(*cursor);
  }
  read_enabled();
  if (drawing_data == DrawingData::kAll) {
    binding.fixture_states = LoadFixtureStates(KeyForHash("fixture_states", identity_hash));
  }
  if (auto mapping = host.GetDocumentSetting(KeyForHash("vw_field_mapping", identity_hash))) {
    binding.vw_field_mapping = ParseFieldMapping(*mapping);
  }
  if (auto known = host.GetDocumentSetting(KeyForHash("vw_known_fields", identity_hash))) {
    binding.vw_known_fields = ParseKnownFields(*known);
  }
  binding.vw_version = "2025";
  return binding;
}

bool DocumentBindingStore::MoveSavedBlob(ICredentialStore& credentials, const std::string& blob_key,
                                         const std::string& blob) const {
  const auto now = monotonic_now_ ? monotonic_now_() : std::chrono::steady_clock::now();
  const auto refused = refused_moves_.find(blob_key);
  if (refused != refused_moves_.end() && now < refused->second) return false;
  if (credentials.WriteCredential(blob_key, blob)) {
    host.ClearDocumentSetting(blob_key);
    if (refused != refused_moves_.end()) refused_moves_.erase(refused);
    return true;
  }
  refused_moves_[blob_key] = now + kRefusedMoveCoolDown;
  return false;
}

bool DocumentBindingStore::StoreLocalBlob(ICredentialStore& credentials,
                                          const std::string& blob_key,
                                          const std::string& blob) const {
  if (credentials.WriteCredential(blob_key, blob)) {
    host.ClearDocumentSetting(blob_key);
    return true;
  } else {
    // Refused (locked, no bus): the secret stays out of the saved settings.
    // They say only that the drawing's own copy is this computer's blob, so
    // that Load neither takes the drawing for a copy (switching sync off
    // without a word) nor uses an older blob the store may still hold, and
    // moves it into the store once that takes it.
    host.SetDocumentSetting(blob_key, std::string(kBlobKeptInDrawing));
    return false;
  }
}

std::string DocumentBindingStore::NewDocumentGuid(const std::string& identity) {
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  return "vwdoc-" + HashString(identity + ":" + std::to_string(now_ns));
}

std::optional<std::string> DocumentBindingStore::KeepInDrawing(const SyncBinding& binding) const {
  const std::string identity = host.GetActiveDocumentIdentity();
  const std::string document_guid =
      binding.document_guid.empty() ? NewDocumentGuid(identity) : binding.document_guid;
  std::string blob;
  std::optional<std::string> blob_before;
  if (binding.IsComplete()) {
    blob = EncodeApiKeyBlob(binding);
    blob_before = host.GetPortableDocumentSetting("config_blob");
    host.SetPortableDocumentSetting("config_blob", blob);
  }
  host.SetPortableDocumentSetting("document_guid", document_guid);
  host.SetPortableDocumentSetting("last_document_identity", identity);
  host.SetPortableDocumentSetting("portable_version", "1");

  const auto holds = [&](const char* name, const std::string& value) {
    return host.GetPortableDocumentSetting(name) == value;
  };
  if (holds("document_guid", document_guid) && holds("last_document_identity", identity) &&
      holds("portable_version", "1") && (blob.empty() || holds("config_blob", blob))) {
    return document_guid;
  }
  // The key goes with the drawing only where the drawing can sync.
  if (!blob.empty() && blob_before != blob && holds("config_blob", blob)) {
    host.SetPortableDocumentSetting("config_blob", blob_before.value_or(std::string()));
  }
  return std::nullopt;
}

void DocumentBindingStore::Save(const SyncBinding& binding) const {
  // The stored binding is the caller's with the host's identity, a GUID when
  // it has none, and that identity as the last one; only those three are
  // kept apart, so the caller's binding is left as it was and the fixture
  // states are not copied.
  const std::string identity = host.GetActiveDocumentIdentity();
  const std::string identity_hash = HashString(identity);
  const std::string document_guid =
      binding.document_guid.empty() ? NewDocumentGuid(identity) : binding.document_guid;

  const std::string blob = EncodeApiKeyBlob(binding);
  const std::string blob_key = KeyForHash("config_blob", identity_hash);
  StoreLocalBlob(GetCredentialStore(), blob_key, blob);
  host.SetDocumentSetting(KeyForHash("cursor", identity_hash), binding.cursor);
  host.SetDocumentSetting(KeyForHash("enabled", identity_hash), binding.enabled ? "true" : "false");
  host.SetDocumentSetting(KeyForHash("fixture_states", identity_hash),
                          SerializeFixtureStateMap(binding.fixture_states.map()));
  host.SetDocumentSetting(KeyForHash("vw_field_mapping", identity_hash),
                          SerializeFieldMapping(binding.vw_field_mapping));
  host.SetDocumentSetting(KeyForHash("vw_known_fields", identity_hash),
                          SerializeKnownFields(binding.vw_known_fields));
  host.SetDocumentSetting(KeyForHash("vw_version", identity_hash), "2025");
  host.SetDocumentSetting(KeyForHash(kOwnerGuidSetting, identity_hash), document_guid);
  host.SetDocumentSetting(SyncIdentityKey(document_guid), identity);
  if (identity == kPathlessDocumentIdentity) RecordUntitledOwner();

  host.SetPortableDocumentSetting("config_blob", blob);
  host.SetPortableDocumentSetting("document_guid", document_guid);
  host.SetPortableDocumentSetting("last_document_identity", identity);
  host.SetPortableDocumentSetting("portable_version", "1");
}

bool DocumentBindingStore::Reset() const {
  static constexpr const char* kKeptPortable[] = {"document_guid", "last_document_identity",
                                                  "portable_version"};
  std::optional<std::string> kept[3];
  for (int i = 0; i < 3; ++i) kept[i] = host.GetPortableDocumentSetting(kKeptPortable[i]);

  const std::string identity = host.GetActiveDocumentIdentity();
  const std::string identity_hash = HashString(identity);
  bool erased = true;
  // Another drawing's settings and credential stay: only this drawing's own
  // copy goes.
  if (Claims(identity, identity_hash, kept[0].value_or(std::string()))) {
    ICredentialStore& credentials = GetCredentialStore();
    const std::string blob_key = KeyForHash("config_blob", identity_hash);
    // The blob may still be in the untitled entry it came from.
    const bool after_first_save = host.GetDocumentSetting(blob_key).value_or(std::string()) ==
                                  kBlobKeptInDrawingAfterFirstSave;
    erased = credentials.EraseCredential(blob_key);
    if (after_first_save) erased = EraseCarriedOverUntitledEntry(credentials) && erased;
    for (const char* name : kPerDrawingSettings) {
      host.ClearDocumentSetting(KeyForHash(name, identity_hash));
    }
  }

  host.ClearPortableDocumentSettings();
  for (int i = 0; i < 3; ++i) {
    if (kept[i] && !kept[i]->empty()) host.SetPortableDocumentSetting(kKeptPortable[i], *kept[i]);
  }
  return erased;
}

}  // namespace LXSync
