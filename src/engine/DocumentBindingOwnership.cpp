// Whose machine-local settings they are: the drawing in front uses the
// settings under its identity's keys only when it owns them, and an untitled
// drawing's binding follows it to the path of its first save.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "CredentialStore.h"
#include "DocumentBindingStore.h"
#include "DocumentBindingText.h"

namespace LXSync {

using binding_text::FoldCase;
using binding_text::HashString;
using binding_text::IsBlobKeptInDrawing;
using binding_text::IsEnabledText;
using binding_text::kBlobKeptInDrawingAfterFirstSave;
using binding_text::kOwnerGuidSetting;
using binding_text::kPerDrawingSettings;

namespace {

// Which open drawing owns the untitled drawings' settings, per host, for the
// life of the process (one host session). Kept in memory only: the settings
// and the drawings' data stores cannot tell untitled drawings apart (they
// share one identity, and copies and templates share a GUID). Every store of
// a host shares it, whichever store saved the binding.
std::mutex sUntitledOwnersMutex;
std::map<const IVWHost*, std::string> sUntitledOwners;

std::string UntitledOwner(const IVWHost& host) {
  std::lock_guard<std::mutex> lock(sUntitledOwnersMutex);
  const auto found = sUntitledOwners.find(&host);
  return found == sUntitledOwners.end() ? std::string() : found->second;
}

void SetUntitledOwner(const IVWHost& host, const std::string& instance) {
  std::lock_guard<std::mutex> lock(sUntitledOwnersMutex);
  if (instance.empty()) {
    sUntitledOwners.erase(&host);
  } else {
    sUntitledOwners[&host] = instance;
  }
}

}  // namespace

bool DocumentBindingStore::SameIdentity(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

void DocumentBindingStore::RecordUntitledOwner() const {
  SetUntitledOwner(host, host.GetActiveDocumentInstance());
}

bool DocumentBindingStore::IsUntitledOwnerInFront() const {
  const std::string owner = UntitledOwner(host);
  return !owner.empty() && owner == host.GetActiveDocumentInstance();
}

bool DocumentBindingStore::CanOwnLocalSettings() const {
  return host.GetActiveDocumentIdentity() != kPathlessDocumentIdentity ||
         !host.GetActiveDocumentInstance().empty();
}

bool DocumentBindingStore::OwnsLocalSettings() const {
  const std::string identity = host.GetActiveDocumentIdentity();
  return Owns(identity, HashString(identity),
              host.GetPortableDocumentSetting("document_guid").value_or(std::string()));
}

DocumentBindingStore::Ownership DocumentBindingStore::Examine(
    const std::string& identity, const std::string& identity_hash,
    const std::string& portable_guid) const {
  Ownership ownership;
  const std::string recorded =
      host.GetDocumentSetting(KeyForHash(kOwnerGuidSetting, identity_hash)).value_or(std::string());
  if (identity == kPathlessDocumentIdentity) {
    // Untitled drawings: only the open drawing that saved them, whatever
    // its data store holds (a template's GUID, or nothing when the host
    // drops its writes).
    ownership.saved_for = IsUntitledOwnerInFront();
    ownership.guid = recorded.empty() ? portable_guid : recorded;
  } else {
    // Saved for another drawing; a file saved without its data store (a
    // path, no GUID) is still the drawing they were saved for, and settings
    // of an earlier build record no GUID.
    ownership.saved_for = recorded.empty() || portable_guid.empty() || recorded == portable_guid;
    ownership.guid = portable_guid.empty() ? recorded : portable_guid;
  }
  if (ownership.saved_for && !ownership.guid.empty()) {
    // Another drawing of the same GUID (a copy, or the original) took it over.
    const std::optional<std::string> syncing =
        host.GetDocumentSetting(SyncIdentityKey(ownership.guid));
    ownership.taken = syncing && !syncing->empty() && !SameIdentity(*syncing, identity);
  }
  return ownership;
}

bool DocumentBindingStore::Owns(const std::string& identity, const std::string& identity_hash,
                                const std::string& portable_guid) const {
  const Ownership ownership = Examine(identity, identity_hash, portable_guid);
  return ownership.saved_for && !ownership.taken;
}

bool DocumentBindingStore::Claims(const std::string& identity, const std::string& identity_hash,
                                  const std::string& portable_guid) const {
  // The untitled owner that has a path now takes its binding along first:
  // the settings under the path may be an older drawing's.
  if (CarryOverFirstSave()) return true;
  return Owns(identity, identity_hash, portable_guid);
}

bool DocumentBindingStore::ConnectionTakenByAnotherDrawing() const {
  const std::string identity = host.GetActiveDocumentIdentity();
  const std::string identity_hash = HashString(identity);
  const Ownership ownership =
      Examine(identity, identity_hash,
              host.GetPortableDocumentSetting("document_guid").value_or(std::string()));
  if (!ownership.saved_for || !ownership.taken) return false;
  const std::optional<std::string> enabled =
      host.GetDocumentSetting(KeyForHash("enabled", identity_hash));
  return enabled && IsEnabledText(*enabled);
}

bool DocumentBindingStore::CarryOverFirstSave() const {
  // Nothing to ask the host while no open untitled drawing owns settings.
  const std::string owner = UntitledOwner(host);
  if (owner.empty()) return false;
  const std::string identity = host.GetActiveDocumentIdentity();
  if (identity == kPathlessDocumentIdentity || owner != host.GetActiveDocumentInstance()) {
    return false;
  }
  // The owner has a path now: no untitled drawing owns the untitled
  // settings any more, whether they move along or not.
  SetUntitledOwner(host, std::string());

  const std::string from_hash = HashString(kPathlessDocumentIdentity);
  const std::string to_hash = HashString(identity);
  const std::string guid =
      host.GetDocumentSetting(KeyForHash(kOwnerGuidSetting, from_hash)).value_or(std::string());
  if (guid.empty()) return false;  // nothing saved (or reset since)
  ICredentialStore& credentials = GetCredentialStore();
  if (const auto syncing = host.GetDocumentSetting(SyncIdentityKey(guid));
      syncing && !syncing->empty() && !SameIdentity(*syncing, kPathlessDocumentIdentity)) {
    // Another drawing took the GUID over since: what is left is nobody's.
    EraseUntitledSettings(credentials, nullptr);
    return false;
  }

  // The blob itself: one an older build left in the saved settings, or the
  // credential store's; a marker there says the drawing's copy stands in.
  const std::string from_blob_key = KeyForHash("config_blob", from_hash);
  const std::string to_blob_key = KeyForHash("config_blob", to_hash);
  std::string blob = host.GetDocumentSetting(from_blob_key).value_or(std::string());
  bool stands_in = IsBlobKeptInDrawing(blob);
  if (stands_in) {
    blob.clear();
  } else if (blob.empty()) {
    CredentialRead read = credentials.ReadCredential(from_blob_key);
    if (read.found()) {
      blob = std::move(read.value);
    } else {
      stands_in = read.status == CredentialRead::Status::kUnavailable;
    }
  }
  // The connection, for the key of the stored acknowledgement.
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
  // The untitled entry goes once the blob is under the new key; until then
  // the drawing's own copy stands in there, and the entry goes when that
  // copy moves into the credential store.
  bool moved = !stands_in;
  if (!blob.empty()) moved = StoreLocalBlob(credentials, to_blob_key, blob);
  if (!moved) host.SetDocumentSetting(to_blob_key, std::string(kBlobKeptInDrawingAfterFirstSave));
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

  if (moved) credentials.EraseCredential(from_blob_key);
  for (const char* name : kPerDrawingSettings)
    host.ClearDocumentSetting(KeyForHash(name, from_hash));
  return true;
}

void DocumentBindingStore::EraseUntitledSettings(ICredentialStore& credentials,
                                                 const SyncBinding* connection) const {
  const std::string hash = HashString(kPathlessDocumentIdentity);
  credentials.EraseCredential(KeyForHash("config_blob", hash));
  for (const char* name : kPerDrawingSettings) host.ClearDocumentSetting(KeyForHash(name, hash));
  if (connection != nullptr && connection->IsComplete()) {
    host.ClearDocumentSetting(AcknowledgementSettingKey(*connection));
    host.ClearDocumentSetting(EarlierAcknowledgementSettingKey(*connection));
  }
}

void DocumentBindingStore::ReleaseUntitledSettings(const SyncBinding& binding) const {
  if (host.GetActiveDocumentIdentity() != kPathlessDocumentIdentity || !IsUntitledOwnerInFront()) {
    return;
  }
  SetUntitledOwner(host, std::string());
  SyncBinding connection = binding;
  connection.document_identity = kPathlessDocumentIdentity;
  EraseUntitledSettings(GetCredentialStore(), &connection);
}

bool DocumentBindingStore::EraseCarriedOverUntitledEntry(ICredentialStore& credentials) const {
  // An untitled drawing saved since has put its own blob there.
  if (!UntitledOwner(host).empty()) return true;
  const std::string hash = HashString(kPathlessDocumentIdentity);
  if (!host.GetDocumentSetting(KeyForHash(kOwnerGuidSetting, hash))
           .value_or(std::string())
           .empty()) {
    return true;
  }
  return credentials.EraseCredential(KeyForHash("config_blob", hash));
}

std::string DocumentBindingStore::AcknowledgementKeyOfRun(const SyncBinding& run_binding) const {
  if (run_binding.document_identity == kPathlessDocumentIdentity &&
      !run_binding.document_guid.empty()) {
    const std::string syncing =
        host.GetDocumentSetting(SyncIdentityKey(run_binding.document_guid)).value_or(std::string());
    if (!syncing.empty() && !SameIdentity(syncing, run_binding.document_identity)) {
      SyncBinding saved = run_binding;
      saved.document_identity = syncing;
      return AcknowledgementSettingKey(saved);
    }
  }
  return AcknowledgementSettingKey(run_binding);
}

}  // namespace LXSync
