/*
 * Maps host notification codes onto calls of the sync engine. Init subscribes each code in
 * kSyncNotificationCodes. OnNotification puts the extension's callback block into gCBP for the
 * length of the call, reads the current code and datum, and dispatches on them. Document events
 * each get their own Notify call, and both closing codes share one. Focus goes to lost or gained
 * by its datum, the nine edit codes share one call, and the after-event code gives the engine a
 * Tick. A code that matches no branch is read and ignored.
 */
#include "SyncUpdateSupport.h"

#include "SyncServiceProvider.h"

namespace LXSyncVW2026 {
namespace {

// These must stay equal to the matching entries of kSyncNotificationCodes; a code that is
// subscribed but has no constant here falls through every branch of OnNotification.
constexpr OSType kDocumentActivated = MakeOSType('D', 'O', 'C', 'C');
constexpr OSType kDocumentOpened = MakeOSType('d', 'c', 'o', 'p');
constexpr OSType kDocumentClosing = MakeOSType('D', 'C', 'L', 'S');
constexpr OSType kDocumentSaved = MakeOSType('d', 'c', 'p', 's');
constexpr OSType kApplicationFocus = MakeOSType('A', 'p', 'p', 'A');
constexpr OSType kApplicationClosing = MakeOSType('A', 'P', 'S', 'D');
constexpr OSType kAfterEvent = MakeOSType('A', 'F', 'T', 'E');
constexpr OSType kEditCodes[] = {
    MakeOSType('E', 'd', 'i', 't'), MakeOSType('R', 'a', 't', 't'), MakeOSType('R', 'd', 'e', 't'),
    MakeOSType('R', 'f', 'd', 'C'), MakeOSType('R', 'f', 'v', 'C'), MakeOSType('P', 's', 't', 'e'),
    MakeOSType('U', 'd', 'e', 'e'), MakeOSType('P', 'O', 'b', 'j'), MakeOSType('P', 'l', 'U', 'p'),
};
// The datum of the application-focus notification that means focus was lost; any other datum, zero
// included, counts as focus gained.
constexpr Sint64 kFocusLostDatum = 1;

// Linear scan of the nine edit codes.
bool IsEditCode(OSType code) {
  for (const OSType edit : kEditCodes) {
    if (edit == code) return true;
  }
  return false;
}

// Puts gCBP back whatever way the notification ends.
class CallBackSwap {
 public:
  // Saves the current gCBP before replacing it, so the destructor restores that value on every
  // exit, early return and swallowed exception included.
  explicit CallBackSwap(VectorWorks::CallBackPtr cbp) : saved_(gCBP) { gCBP = cbp; }
  ~CallBackSwap() { gCBP = saved_; }
  CallBackSwap(const CallBackSwap&) = delete;
  CallBackSwap& operator=(const CallBackSwap&) = delete;

 private:
  VectorWorks::CallBackPtr saved_;
};

}  // namespace

void CSyncUpdateSupport::Init(VectorWorks::Extension::IObjUpdateSupportContext* context) {
  if (!context) return;
  for (const OSType code : kSyncNotificationCodes) context->RegisterNotificationCode(code);
}

void CSyncUpdateSupport::OnNotification(
    VectorWorks::Extension::IObjUpdateSupportContext* context) {
  // Constructed before the null check, so gCBP is set and restored even on the early return.
  CallBackSwap swap(cbp_);
  if (!context) return;
  try {
    OSType code = 0;
    Sint64 datum = 0;
    context->ReadCurrentNotification(code, datum);
    LXSync::SyncService& service = GetSyncService();
    if (code == kDocumentActivated) {
      service.NotifyDocumentActivated();
    } else if (code == kDocumentOpened) {
      service.NotifyDocumentOpened();
    } else if (code == kDocumentClosing || code == kApplicationClosing) {
      service.NotifyDocumentClosing();
    } else if (code == kDocumentSaved) {
      service.NotifyDocumentSaved();
    } else if (code == kApplicationFocus) {
      if (datum == kFocusLostDatum) {
        service.NotifyFocusLost();
      } else {
        service.NotifyFocusGained();
      }
    } else if (IsEditCode(code)) {
      // All nine edit codes share one reason text, so the engine is not told which edit happened.
      service.NotifyDocumentMayHaveChanged("vw_edit");
    } else if (code == kAfterEvent) {
      service.Tick();
    }
  } catch (...) {
    // Nothing of a failed notification may reach the host.
  }
}

}  // namespace LXSyncVW2026
