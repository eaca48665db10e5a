/*
 * Implements the engine's host interface on top of gSDK calls. Plain settings go to the host's
 * saved settings under one category. Portable settings go to a serializer store tagged onto the
 * document-level object, with each known key in a fixed slot, and writes leave the node alone when
 * nothing would change. Log appends a timestamped line to a bounded in-memory log under its mutex,
 * then starts a transient message whose deadline depends on severity. UpdateMinorAlert and
 * ClearErrorAlert later clear the info bar once that deadline has passed or the error is
 * dismissed. The prompt and log dialogs are modal layouts of a static text placed above an edit
 * text.
 */
#include "VW2026HostAdapter.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

#include "DataSerializerSimple.h"
#include "IFileIdentifier.h"
#include "IInfoBar.h"
#include "ISDK.h"
#include "TXString.h"
#include "VCOM.h"

namespace LXSync {
namespace {

// The category of every saved setting read and written here.
constexpr const char* kSettingsCategory = "ZEZadavuraradIzav";
// Returned whenever the active document's path cannot be obtained, so every document without a
// readable path shares this one identity.
constexpr const char* kFallbackDocumentIdentity = "active-document";
constexpr OSType kPortableStoreTag = MakeOSType('K', 'S', 'k', 's');
constexpr Sint32 kPortableGroup = 1;
// Log drops the oldest lines once the count goes past this.
constexpr std::size_t kSyncLogLimit = 80;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// ShowAlert adds these to the monotonic now: error messages stay 300 seconds, all others 5.
constexpr std::int64_t kErrorAlertNanos = 300 * kNanosPerSecond;
constexpr std::int64_t kInfoAlertNanos = 5 * kNanosPerSecond;
// Item 1 is the default button, which PromptDialogHandler treats as acceptance; items 4 and 5 are
// the static and edit texts both dialogs add.
constexpr Sint32 kDefaultButtonItem = 1;
constexpr Sint32 kStaticTextItem = 4;
constexpr Sint32 kEditTextItem = 5;

// The sync log of this host session, oldest line first.
std::deque<std::string> sSyncLogEntries;
std::mutex sSyncLogMutex;

// Shared between PromptText and its handler: the item to read, the text read from it, and whether
// the default button was hit.
struct PromptDialogContext {
  Sint32 item_id = kEditTextItem;
  TXString text;
  bool accepted = false;
};

// Maps each known portable key to a fixed value slot; every other key gets slot 100, so all
// unknown keys read and write the same value.
Uint64 PortableValueIndex(const std::string& key) {
  if (key == "config_blob") return 1;
  if (key == "document_guid") return 2;
  if (key == "last_document_identity") return 3;
  if (key == "portable_version") return 4;
  return 100;
}

// Only a hit on the default button copies the edit text into the context and marks it accepted, so
// Cancel leaves accepted false.
void PromptDialogHandler(Sint32 dialog_id, Sint32& item_hit, void* /*data*/, void* context) {
  auto* prompt = static_cast<PromptDialogContext*>(context);
  if (!prompt || item_hit != kDefaultButtonItem || !gSDK) return;
  gSDK->DialogReadItemText(dialog_id, prompt->item_id, prompt->text);
  prompt->accepted = true;
}

// The log dialog needs no handling beyond closing.
void CloseOnlyDialogHandler(Sint32 /*dialog_id*/, Sint32& /*item_hit*/, void* /*data*/,
                            void* /*context*/) {}

// Builds the whole log under the mutex; for example two entries give a header naming 2 entries, a
// blank line, then each line followed by CRLF.
std::string SyncLogText() {
  std::lock_guard<std::mutex> lock(sSyncLogMutex);
  if (sSyncLogEntries.empty()) return "No Kestrune sync log entries for this Vectorworks session.";
  std::string text = "Kestrune Sync Log - latest " + std::to_string(sSyncLogEntries.size()) +
                     " entries\r\n\r\n";
  for (const std::string& line : sSyncLogEntries) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string LocalTimeText() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  // localtime_r fills the caller's own tm, so no shared static buffer is touched.
  localtime_r(&now, &local);
  char buffer[32];
  // strftime returns 0 when the text does not fit, which would give an empty string; the
  // 19-character timestamp fits the 32-byte buffer.
  const std::size_t length = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buffer, length);
}

// The saved setting of the module's category; false when none is stored.
bool ReadSetting(const std::string& key, TXString& value) {
  // Also false when gSDK is null.
  return gSDK && gSDK->ReadSavedSetting(TXString(kSettingsCategory), TXString(key), value);
}

// The document-level object's store node, or null when there is none.
MCObjectHandle PortableOwner() { return gSDK ? gSDK->ReadDocumentObject() : nullptr; }

}  // namespace

VW2026HostAdapter& GetVW2026HostAdapter() {
  static constinit VW2026HostAdapter sHost;
  return sHost;
}

std::int64_t VW2026HostAdapter::MonotonicNow() const {
  // A test clock, once set, drives every alert deadline.
  if (monotonic_clock_) return monotonic_clock_();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string VW2026HostAdapter::GetActiveDocumentIdentity() const {
  using VectorWorks::Filing::IFileIdentifier;
  // Each failing step (no SDK, no file-identifier interface, no identified document, empty path)
  // gives the fallback, so the result is never empty.
  if (!gSDK) return kFallbackDocumentIdentity;
  VectorWorks::VCOMPtr<IFileIdentifier> file_id;
  if (GS_VWQueryInterface(VectorWorks::Filing::IID_FileIdentifier, file_id.ReceiveUnknown()) !=
          VectorWorks::kVCOMError_NoError ||
      !file_id) {
    return kFallbackDocumentIdentity;
  }
  bool read_only = false;
  if (!gSDK->IdentifyActiveDocument(file_id.Get(), read_only)) return kFallbackDocumentIdentity;
  const TXString path = file_id->ReadIdentifierPath();
  if (path.IsEmpty()) return kFallbackDocumentIdentity;
  return path.GetStdString();
}

std::string VW2026HostAdapter::GetActiveDocumentInstance() const {
  const MCObjectHandle document_object = PortableOwner();
  if (!document_object) return std::string();
  // Room for a "0x" prefix, two hex digits per pointer byte and the terminator.
  char text[2 + 2 * sizeof(void*) + 1];
  std::snprintf(text, sizeof(text), "%p", static_cast<const void*>(document_object));
  return text;
}

std::optional<std::string> VW2026HostAdapter::GetDocumentSetting(const std::string& key) const {
  TXString value;
  // Absent, not empty, when the setting cannot be read.
  if (!ReadSetting(key, value)) return std::nullopt;
  return value.GetStdString();
}

// Compares the text the host hands back where it lies: the stored fixture
// states run to megabytes, and an unchanged text is the usual case.
std::optional<bool> VW2026HostAdapter::DocumentSettingEquals(const std::string& key,
                                                             std::string_view text) const {
  TXString value;
  if (!ReadSetting(key, value)) return std::nullopt;
  return std::string_view(value.GetStdString()) == text;
}

void VW2026HostAdapter::SetDocumentSetting(const std::string& key, const std::string& value) {
  if (!gSDK) return;
  gSDK->WriteSavedSetting(TXString(kSettingsCategory), TXString(key), TXString(value));
}

void VW2026HostAdapter::ClearDocumentSetting(const std::string& key) {
  if (!gSDK) return;
  // Clearing writes an empty value rather than removing the key.
  gSDK->WriteSavedSetting(TXString(kSettingsCategory), TXString(key), TXString());
}

std::optional<std::string> VW2026HostAdapter::GetPortableDocumentSetting(
    const std::string& key) const {
  try {
    // Empty keys never reach the store, and any exception from the serializer turns into an absent
    // value.
    if (key.empty()) return std::nullopt;
    MCObjectHandle owner = PortableOwner();
    if (!owner) return std::nullopt;
    VWFC::Tools::VWDataSerializerSimple store(owner, kPortableStoreTag);
    if (!store.Load()) return std::nullopt;
    const TXString value =
        store.GetValueTXString({kPortableGroup, -1}, PortableValueIndex(key), TXString());
    if (value.IsEmpty()) return std::nullopt;
    return value.GetStdString();
  } catch (...) {
    return std::nullopt;
  }
}

void VW2026HostAdapter::SetPortableDocumentSetting(const std::string& key,
                                                   const std::string& value) {
  try {
    if (key.empty()) return;
    MCObjectHandle owner = PortableOwner();
    if (!owner) return;
    VWFC::Tools::VWDataSerializerSimple store(owner, kPortableStoreTag);
    const Uint64 index = PortableValueIndex(key);
    const TXString text(value);
    // When Load fails no comparison is made and the value is written.
    if (store.Load()) {
      // A real host marks the drawing modified on every node write: leave the
      // node alone when it already holds exactly these bytes.
      const VWFC::Tools::VWDataSerializerGroup* group =
          store.GetSerializer().GetRoot().FindChildDataGroup(kPortableGroup);
      const VWFC::Tools::VWDataSerializerValue* stored =
          group ? group->GetValueAt(index) : nullptr;
      if (stored) {
        // The wanted value is encoded with the store's own context, so its bytes compare like for
        // like with the stored ones.
        const VWFC::Tools::VWDataSerializerValue wanted(store.GetSerializer().GetContext(), text);
        if (stored->GetBytes() == wanted.GetBytes()) return;
      }
    }
    store.SetValueTXString({kPortableGroup, -1}, index, text);
    store.Save(false);
  } catch (...) {
  }
}

void VW2026HostAdapter::ClearPortableDocumentSettings() {
  try {
    MCObjectHandle owner = PortableOwner();
    if (!owner) return;
    VWFC::Tools::VWDataSerializerSimple store(owner, kPortableStoreTag);
    if (store.Load()) {
      // Already the empty store: nothing to change, so the node stays as is.
      const VWFC::Tools::VWDataSerializerGroup& root = store.GetSerializer().GetRoot();
      // A store with no value slots and no child groups counts as already clear.
      if (root.GetValueSlotCount() == 0 && root.GetChildCount() == 0) return;
    }
    // Also reached when Load fails, so a node that cannot be read is cleared and saved over.
    store.Clear();
    store.Save(false);
  } catch (...) {
  }
}

std::string VW2026HostAdapter::PromptText(const std::string& message,
                                          const std::string& default_value) {
  // Without an SDK or a dialog the default comes back as if it had been accepted unchanged.
  if (!gSDK) return default_value;
  const TXString title(message);
  const Sint32 dialog =
      gSDK->DialogCreateLayout(title, false, TXString("OK"), TXString("Cancel"));
  if (dialog < 1) return default_value;
  gSDK->DialogAddStaticText(dialog, kStaticTextItem, title, 45);
  gSDK->DialogAddEditText(dialog, kEditTextItem, TXString(default_value), 45, 1);
  gSDK->DialogSetFirstItem(dialog, kStaticTextItem);
  gSDK->DialogPlaceBelow(dialog, kEditTextItem, kStaticTextItem, 0, 0);
  // The context starts with the default text, which is replaced only on acceptance.
  PromptDialogContext context{kEditTextItem, TXString(default_value), false};
  gSDK->DialogRunModal(dialog, PromptDialogHandler, &context, TXString(), true);
  // Cancel gives back the default, not an empty string.
  return context.accepted ? context.text.GetStdString() : default_value;
}

void VW2026HostAdapter::Log(const std::string& message, AlertSeverity severity) {
  {
    // The line is added and trimmed inside its own scope, so the mutex is released before any host
    // call below.
    std::lock_guard<std::mutex> lock(sSyncLogMutex);
    sSyncLogEntries.push_back(LocalTimeText() + "  " + message);
    while (sSyncLogEntries.size() > kSyncLogLimit) sSyncLogEntries.pop_front();
  }
  // Every logged message restarts the deadline and replaces an earlier message of any severity.
  ShowAlert(severity);
  if (gSDK) gSDK->ShowMinorAlertText(TXString(message));
}

void VW2026HostAdapter::ShowLog() {
  if (!gSDK) return;
  const Sint32 dialog = gSDK->DialogCreateLayout(TXString("Kestrune Sync Log"), false,
                                                 TXString("Close"), TXString());
  // When the dialog cannot be created, the whole log is shown as a transient info message instead.
  if (dialog < 1) {
    ShowAlert(AlertSeverity::Info);
    gSDK->ShowMinorAlertText(TXString(SyncLogText()));
    return;
  }
  gSDK->DialogAddStaticText(
      dialog, kStaticTextItem,
      TXString("Recent Kestrune sync messages for this Vectorworks session."), 90);
  gSDK->DialogAddEditText(dialog, kEditTextItem, TXString(SyncLogText()), 110, 18);
  gSDK->DialogSetFirstItem(dialog, kStaticTextItem);
  gSDK->DialogPlaceBelow(dialog, kEditTextItem, kStaticTextItem, 0, 0);
  gSDK->DialogRunModal(dialog, CloseOnlyDialogHandler, nullptr, TXString(), true);
}

void VW2026HostAdapter::UpdateMinorAlert() {
  const std::int64_t now = MonotonicNow();
  // Only clears a message this adapter started and whose deadline has passed: an info message
  // logged at 10 s has its deadline at 15 s, so a call at 14 s keeps it and one at 15 s clears it.
  if (alert_shown && alert_deadline <= now) {
    ResetAlert();
    ClearDisplayedMinorAlert();
  }
}

void VW2026HostAdapter::ClearErrorAlert() {
  // Info messages are left to expire on their own.
  if (alert_shown && alert_severity == AlertSeverity::Error) {
    ResetAlert();
    ClearDisplayedMinorAlert();
  }
}

void VW2026HostAdapter::ShowAlert(AlertSeverity severity) {
  alert_shown = true;
  alert_severity = severity;
  alert_deadline =
      MonotonicNow() + (severity == AlertSeverity::Error ? kErrorAlertNanos : kInfoAlertNanos);
}

void VW2026HostAdapter::ResetAlert() {
  alert_shown = false;
  // The same values a fresh adapter starts with.
  alert_severity = AlertSeverity::Info;
  alert_deadline = 0;
}

void VW2026HostAdapter::ClearDisplayedMinorAlert() {
  try {
    VectorWorks::VCOMPtr<VectorWorks::UI::IInfoBar> info_bar;
    // If the interface lookup fails or throws, the shown text stays even though the alert state
    // was already reset.
    if (GS_VWQueryInterface(VectorWorks::UI::IID_InfoBar, info_bar.ReceiveUnknown()) ==
            VectorWorks::kVCOMError_NoError &&
        info_bar) {
      info_bar->SetInfoBarText(TXString(), 0);
    }
  } catch (...) {
  }
}

}  // namespace LXSync
