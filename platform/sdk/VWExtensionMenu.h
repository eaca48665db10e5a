// The SDK's menu-command framework: a menu definition whose texts are looked
// up in the module's resource file, the base of menu-command extensions and
// the base of their event sinks.
//
// A command derives from VWExtensionMenu, passes its static SMenuDef at
// construction and implements GetUniversalName, GetVersion and
// CreateMenuEventSink. Its sink derives from VWMenu_EventSink and overrides
// DoInterface, which Execute calls. The command creates its sink on the first
// QueryEventSink, keeps one reference to it until the command is destroyed,
// and gives the sink the command's universal name.
//
// Resource texts: a definition names each text by resource (the command's
// universal name) and key; the look-up asks the host for that text in the
// resource file named by DefaultPluginVWRIdentifier(). A missing text is
// empty.
#pragma once

#include "IExtension.h"
#include "SDKTypes.h"
#include "TXString.h"
#include "VCOM.h"

namespace VWFC::PluginSupport {

// Conditions under which the host enables a menu item; None: always.
enum class EMenuEnableFlags : Uint32 { None = 0 };

// A text of the module's resource file.
struct SResourceString {
  const char* resource = "";
  const char* key = "";
};

struct SMenuDef {
  EMenuEnableFlags needs_flags1 = EMenuEnableFlags::None;
  EMenuEnableFlags needs_flags2 = EMenuEnableFlags::None;
  SResourceString title;
  SResourceString category;
  SResourceString help_text;
  Sint32 version_created = 0;
  Sint32 version_modified = 0;
  Sint32 version_retired = 0;
  const char* override_help_id = "";
};

// One entry of a chunk menu (a menu item that expands into several); unused
// by commands of a single item.
struct SMenuChunkDef {
  SResourceString title;
};

// The text for `text` from the module's resource file; empty when missing or
// when there is no host.
TXString GetResourceString(const SResourceString& text);

class VWMenu_EventSink : public VectorWorks::VCOMImpl<VectorWorks::Extension::IMenuEventSink> {
 public:
  explicit VWMenu_EventSink(VectorWorks::IVWUnknown* parent) : parent_(parent) {}

  // Runs the command's work.
  virtual void DoInterface() {}

  void Execute() override { DoInterface(); }
  bool IsEnabled() override { return true; }
  bool IsChecked() override { return false; }

  void SetUniversalName(const TXString& name) { universal_name_ = name; }
  const TXString& GetUniversalName() const { return universal_name_; }
  VectorWorks::IVWUnknown* GetParent() const { return parent_; }

 protected:
  ~VWMenu_EventSink() override = default;

 private:
  VectorWorks::IVWUnknown* parent_;  // the command; not owned
  TXString universal_name_;
};

class VWExtensionMenu : public VectorWorks::VCOMImmediateImpl<VectorWorks::Extension::IExtensionMenu> {
 public:
  VWExtensionMenu(VectorWorks::CallBackPtr cbp, const SMenuDef& menu_def,
                  const SMenuChunkDef* chunk_defs, Sint32 chunk_type);
  ~VWExtensionMenu() override;

  VectorWorks::Extension::IEventSink* QueryEventSink(const VectorWorks::TSinkIID& iid) override;
  TXString GetTitle() override;
  TXString GetCategory() override;
  TXString GetHelpText() override;
  void GetNeedsFlags(Uint32& flags1, Uint32& flags2) override;
  void GetVersionInfo(Sint32& version_created, Sint32& version_modified,
                      Sint32& version_retired) override;
  TXString GetOverrideHelpID() override;

  VectorWorks::CallBackPtr GetCallBack() const { return cbp_; }
  Sint32 GetChunkType() const { return chunk_type_; }
  const SMenuChunkDef* GetChunkDefs() const { return chunk_defs_; }

 protected:
  // A new sink of the command's sink class over `parent`.
  virtual VWMenu_EventSink* CreateMenuEventSink(VectorWorks::IVWUnknown* parent) = 0;

 private:
  VectorWorks::CallBackPtr cbp_;
  const SMenuDef& menu_def_;
  const SMenuChunkDef* chunk_defs_;
  Sint32 chunk_type_;
  VWMenu_EventSink* sink_ = nullptr;  // one reference held
};

}  // namespace VWFC::PluginSupport
