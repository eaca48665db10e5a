// The update-support extension: subscribes to the host notifications the sync
// engine follows and forwards each one to the engine, on the host thread.
//
// Init subscribes sixteen codes in a fixed order (none without a context).
// OnNotification runs with gCBP set to the callback block this extension was
// created with, restores the previous gCBP before returning, and never lets an
// exception reach the host: anything thrown by the context, by creating the
// engine or by an engine operation is dropped. Every notification that comes
// with a context creates the engine if it does not exist yet.
#pragma once

#include "IObjUpdateSupport.h"
#include "SDKTypes.h"
#include "VCOM.h"

namespace LXSyncVW2026 {

// {07BD0029-508C-4C92-A398-69AF24D5EA79}
inline constexpr VectorWorks::VWIID IID_SyncUpdateSupport{
    0x07BD0029, 0x508C, 0x4C92, 0xA3, 0x98, 0x69, 0xAF, 0x24, 0xD5, 0xEA, 0x79};

// The subscribed codes, in subscription order.
inline constexpr OSType kSyncNotificationCodes[] = {
    MakeOSType('D', 'O', 'C', 'C'), MakeOSType('d', 'c', 'o', 'p'), MakeOSType('D', 'C', 'L', 'S'),
    MakeOSType('d', 'c', 'p', 's'), MakeOSType('A', 'p', 'p', 'A'), MakeOSType('A', 'P', 'S', 'D'),
    MakeOSType('E', 'd', 'i', 't'), MakeOSType('R', 'a', 't', 't'), MakeOSType('R', 'd', 'e', 't'),
    MakeOSType('R', 'f', 'd', 'C'), MakeOSType('R', 'f', 'v', 'C'), MakeOSType('P', 's', 't', 'e'),
    MakeOSType('U', 'd', 'e', 'e'), MakeOSType('P', 'O', 'b', 'j'), MakeOSType('P', 'l', 'U', 'p'),
    MakeOSType('A', 'F', 'T', 'E'),
};

class CSyncUpdateSupport
    : public VectorWorks::VCOMImmediateImpl<VectorWorks::Extension::IObjUpdateSupport> {
 public:
  explicit CSyncUpdateSupport(VectorWorks::CallBackPtr cbp) : cbp_(cbp) {}
  ~CSyncUpdateSupport() override {}

  void Init(VectorWorks::Extension::IObjUpdateSupportContext* context) override;
  void OnNotification(VectorWorks::Extension::IObjUpdateSupportContext* context) override;

 private:
  VectorWorks::CallBackPtr cbp_;
};

}  // namespace LXSyncVW2026
