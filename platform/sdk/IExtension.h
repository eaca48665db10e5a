// Host-facing interfaces of extensions: every extension the module creates
// for the host, the menu-command extension and its event sink, and the group
// identifier under which menu commands register.
//
// Lifetimes: QueryEventSink gives the sink with one reference for the caller,
// who releases it; the extension keeps a reference of its own.
#pragma once

#include "TXString.h"
#include "VCOM.h"

namespace VectorWorks::Extension {

// {74253F0F-AC9A-4411-9BC1-D388D4AD97D0}
inline constexpr VWGroupID GROUPID_ExtensionMenu{0x74253F0F, 0xAC9A, 0x4411, 0x9B, 0xC1,
                                                 0xD3,       0x88,   0xD4,   0xAD, 0x97, 0xD0};
// The event-sink kind of menu commands.
// {2E8F4C61-0B7D-4A39-9E52-71C3D8A06F14}
inline constexpr TSinkIID IID_MenuEventSink{0x2E8F4C61, 0x0B7D, 0x4A39, 0x9E, 0x52,
                                            0x71,       0xC3,   0xD8,   0xA0, 0x6F, 0x14};

class IEventSink : public IVWUnknown {};

class IExtension : public IVWUnknown {
 public:
  // A stable name of the extension, independent of the user's language.
  virtual const TXString& GetUniversalName() = 0;
  virtual Sint32 GetVersion() = 0;
  // The sink of the given kind with a reference for the caller, or null.
  virtual IEventSink* QueryEventSink(const TSinkIID& iid) = 0;
};

class IExtensionMenu : public IExtension {
 public:
  virtual TXString GetTitle() = 0;
  virtual TXString GetCategory() = 0;
  virtual TXString GetHelpText() = 0;
  // The two words of conditions under which the host enables the item.
  virtual void GetNeedsFlags(Uint32& flags1, Uint32& flags2) = 0;
  virtual void GetVersionInfo(Sint32& version_created, Sint32& version_modified,
                              Sint32& version_retired) = 0;
  virtual TXString GetOverrideHelpID() = 0;
};

// What the host calls when the user picks a menu item.
class IMenuEventSink : public IEventSink {
 public:
  virtual void Execute() = 0;
  virtual bool IsEnabled() = 0;
  virtual bool IsChecked() = 0;
};

}  // namespace VectorWorks::Extension
