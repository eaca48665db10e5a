// Whose machine-local settings they are: the drawing in front uses the
// settings under its identity's keys only when it owns them, and an untitled
// drawing's binding follows it to the path of its first save.
#include <optional>
#include <string>

#include "CredentialStore.h"
#include "DocumentBindingStore.h"
#include "DocumentBindingText.h"

namespace LXSync {

using binding_text::HashString;
using binding_text::kBlobKeptInDrawing;
using binding_text::kOwnerGuidSetting;
using binding_text::kPerDrawingSettings;

bool DocumentBindingStore::OwnsLocalSettings() const {
  const std::string identity = host.GetActiveDocumentIdentity();
  return Owns(identity, HashString(identity),
              host.GetPortableDocumentSetting("document_guid").value_or(std::string()));
}

bool DocumentBindingStore::Owns(const std::string& identity, const std::string& identity_hash,
                                const std::string& portable_guid) const {
  const std::string recorded =
      host.GetDocumentSetting(KeyForHash(kOwnerGuidSetting, identity_hash)).value_or(std::string());
  const bool pathless = identity == kPathlessDocumentIdentity;
  if (!recorded.empty()) {
    // Saved for another drawing; a file saved without its data store (a
    // path, no GUID) is still the drawing they were saved for.
    if (portable_guid.empty() ? pathless : recorded != portable_guid) return false;
  } else if (pathless && portable_guid.empty()) {
    // A new untitled drawing is not the one that saved them.
    return false;
  }
  const std::string& guid = portable_guid.empty() ? recorded : portable_guid;
  if (guid.empty()) return true;
  // Another drawing of the same GUID (a copy, or the original) took it over.
  const std::optional<std::string> syncing = host.GetDocumentSetting(SyncIdentityKey(guid));
  return !syncing || syncing->empty() || *syncing == identity;
}

bool DocumentBindingStore::Claims(const std::string& identity, const std::string& identity_hash,
                                  const std::string& portable_guid) const {
  return Owns(identity, identity_hash, portable_guid) || CarryOverFirstSave();
}

bool DocumentBindingStore::CarryOverFirstSave() const {
  const std::string identity = host.GetActiveDocumentIdentity();
  if (identity == kPathlessDocumentIdentity) return false;
  const std::string guid = host.GetPortableDocumentSetting("document_guid").value_or(std::string());
  if (guid.empty() ||
      host.GetPortableDocumentSetting("last_document_identity").value_or(std::string()) !=
          kPathlessDocumentIdentity) {
    return false;
  }
  const std::string from_hash = HashString(kPathlessDocumentIdentity);
  const std::string to_hash = HashString(identity);
  if (host.GetDocumentSetting(KeyForHash(kOwnerGuidSetting, from_hash)).value_or(std::string()) !=
          guid ||
      host.GetDocumentSetting(KeyForHash(kOwnerGuidSetting, to_hash)).value_or(std::string()) ==
          guid) {
    return false;
  }
  if (const auto syncing = host.GetDocumentSetting(SyncIdentityKey(guid));
      syncing && !syncing->empty() && *syncing != kPathlessDocumentIdentity) {
    return false;  // another drawing took the GUID over since
  }

  // The connection, for the key of the stored acknowledgement.
  ICredentialStore& credentials = GetCredentialStore();
  const std::string from_blob_key = KeyForHash("config_blob", from_hash);
  const std::string to_blob_key = KeyForHash("config_blob", to_hash);
  // The blob itself: one an older build left in the saved settings, or the
  // credential store's; a marker there says the drawing's copy stands in.
  std::string blob = host.GetDocumentSetting(from_blob_key).value_or(std::string());
  if (blob == kBlobKeptInDrawing) {
    blob.clear();
  } else if (blob.empty()) {
    CredentialRead read = credentials.ReadCredential(from_blob_key);
    if (read.found()) blob = std::move(read.value);
  }
  SyncBinding connection;
  if (blob.empty() || !DecodeApiKeyBlob(blob, connection, kMaxStoredBlobBytes)) {
    DecodeApiKeyBlob(host.GetPortableDocumentSetting("config_blob").value_or(std::string()),
                     connection, kMaxStoredBlobBytes);
  }
  connection.document_guid = guid;

  for (const char* name : kPerDrawingSettings) {
    const std::string from_key = KeyForHash(name, from_hash);
    const std::string to_key = KeyForHash(name, to_hash);
    if (std::optional<std::string> value = host.GetDocumentSetting(from_key)) {
      host.SetDocumentSetting(to_key, *value);
    } else {
      host.ClearDocumentSetting(to_key);
    }
  }
  if (!blob.empty()) StoreLocalBlob(credentials, to_blob_key, blob);
  // The stored acknowledgement, under either form of its key.
  for (const auto key_of : {&AcknowledgementSettingKey, &EarlierAcknowledgementSettingKey}) {
    connection.document_identity = kPathlessDocumentIdentity;
    const std::string from_ack_key = key_of(connection);
    connection.document_identity = identity;
    if (std::optional<std::string> ack = host.GetDocumentSetting(from_ack_key);
        ack && !ack->empty()) {
      host.SetDocumentSetting(key_of(connection), *ack);
      host.ClearDocumentSetting(from_ack_key);
    }
  }
  host.SetDocumentSetting(SyncIdentityKey(guid), identity);

  credentials.EraseCredential(from_blob_key);
  for (const char* name : kPerDrawingSettings)
    host.ClearDocumentSetting(KeyForHash(name, from_hash));
  return true;
}

std::string DocumentBindingStore::AcknowledgementKeyOfRun(const SyncBinding& run_binding) const {
  if (run_binding.document_identity == kPathlessDocumentIdentity &&
      !run_binding.document_guid.empty()) {
    const std::string syncing =
        host.GetDocumentSetting(SyncIdentityKey(run_binding.document_guid)).value_or(std::string());
    if (!syncing.empty() && syncing != run_binding.document_identity) {
      SyncBinding saved = run_binding;
      saved.document_identity = syncing;
      return AcknowledgementSettingKey(saved);
    }
  }
  return AcknowledgementSettingKey(run_binding);
}
}  // namespace LXSync
