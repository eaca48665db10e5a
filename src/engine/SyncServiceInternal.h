// Helpers shared by the engine's source files and its tests; not part of the
// engine's interface for the host integration.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace LXSync {
namespace internal {

// Queue priority of a trigger: 50 "manual", "start"; 40 the document
// triggers and "focus_gain"; 30 "focus_loss", "document_save"; 25 "vw_edit";
// 20 "timer", "focus_pull"; 5 "apply_wait"; 10 every other text.
int PendingTriggerPriority(const std::string& trigger);

// A completed observing run with such a trigger establishes the baseline.
bool IsBaselineReadyTrigger(const std::string& trigger);

// Triggers that start a run even during the failure back-off.
bool PassesBackOff(const std::string& trigger);

// "Kestrune Sync: " followed by the text.
std::string SyncFailureMessage(const std::string& text);

// Back-off delay in seconds after `previous_failures` failures in a row:
// 15, 30, 60, 120, then 300.
std::int64_t BackOffDelaySeconds(std::int32_t previous_failures);

// The engine's user-visible texts.
inline constexpr const char* kMessagePrefix = "Kestrune Sync: ";
inline constexpr const char* kMessageUnexpected = "Kestrune Sync: Synchronization stopped unexpectedly.";
inline constexpr const char* kMessageSetupIncomplete = "Kestrune Sync: Setup is incomplete.";
inline constexpr const char* kMessageInvalidKey = "Kestrune Sync: The API key is invalid.";
inline constexpr const char* kMessageCopiedDocument =
    "Kestrune Sync: Copied document detected. Start Sync to reconnect it.";
inline constexpr const char* kMessageNotSyncing =
    "Kestrune Sync: This drawing is not syncing. Start Sync to reconnect it.";
inline constexpr const char* kMessageStarted = "Kestrune Sync started.";
// Why Start did not start sync, and what the user can do.
inline constexpr const char* kMessageSaveBeforeStart =
    "Kestrune Sync: This drawing cannot sync until it is saved; save it, then Start Sync.";
inline constexpr const char* kMessageKeepsNoData =
    "Kestrune Sync: This drawing cannot keep its sync data inside the file, so it cannot sync.";
inline constexpr const char* kMessageKeyNotStored =
    "Kestrune Sync: The API key could not be stored in the credential store; make sure it is "
    "unlocked, then Start Sync.";
inline constexpr const char* kMessageSettingsNotStored =
    "Kestrune Sync: The sync settings could not be stored on this computer; Start Sync again.";
inline constexpr const char* kMessageStopped = "Kestrune Sync stopped.";
inline constexpr const char* kMessageReset = "Kestrune Sync settings reset.";
inline constexpr const char* kMessageResetKeyKept =
    "Kestrune Sync: The API key could not be removed from the credential store. Reset again to "
    "remove it.";
inline constexpr const char* kMessageDocumentChanged =
    "Kestrune Sync canceled because the document or settings changed.";
inline constexpr const char* kMessageReconnected = "Kestrune Sync reconnected to the desktop app.";
inline constexpr const char* kMessageInventoryReady =
    "Kestrune Sync: Revision inventory is ready for review in Kestrune.";
inline constexpr const char* kMessageNeedsReview = "Kestrune Sync: Some changes need review in Kestrune.";
inline constexpr const char* kMessageNotApplied =
    "Kestrune Sync: Some changes could not be applied. Review Sync Status in Kestrune.";
inline constexpr const char* kMessageDeferredRow =
    "Document changed before apply; refresh the observation and retry.";
inline constexpr const char* kMessageGeometryTimeout =
    "Vectorworks did not finish generating this retained fixture within 30 seconds.";
inline constexpr const char* kMessageAckRefused =
    "Kestrune Sync: The desktop application refused the confirmation of applied changes.";
inline constexpr const char* kApiKeyPrompt = "Kestrune API Key";

// The drawing's own GUID, kept in its portable settings.
inline constexpr const char* kPortableDocumentGuid = "document_guid";

// Saved-setting names used by the engine.
inline constexpr const char* kSettingCatalogEpoch = "known_field_catalog_last_sync_epoch";

// An "apply_wait" run whose wait ended sooner than this with nothing to
// apply is followed by the next one no sooner than the spacing after that
// end, so that a service answering at once is not asked at every host event.
inline constexpr std::chrono::milliseconds kQuickWait{1000};
inline constexpr std::chrono::milliseconds kQuickWaitSpacing{1000};

// Seconds between two field-catalog uploads.
inline constexpr std::int64_t kCatalogIntervalSeconds = 604800;

}  // namespace internal
}  // namespace LXSync
