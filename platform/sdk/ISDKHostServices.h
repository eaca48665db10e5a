// Host services of the main interface: saved settings, the active document,
// dialogs, the message area and the module's resource texts.
#pragma once

#include "SDKTypes.h"
#include "TXString.h"

namespace VectorWorks {

namespace Filing {
class IFileIdentifier;
}

// A dialog event handler: called for every item the user hits (1 is the
// default button, 2 the cancel button). `context` is the pointer given to
// DialogRunModal; `data` is the host's and may be null.
using GSDialogHandler = void (*)(Sint32 dialog_id, Sint32& item_hit, void* data, void* context);

class ISDKHostServices {
 public:
  virtual ~ISDKHostServices() = default;
  // -- host services (settings, document, nodes, dialogs, messages) --

  // Saved settings of the host application, by category and key. Read gives
  // false when nothing is stored; `value` is then not to be used.
  virtual bool ReadSavedSetting(const TXString& category, const TXString& key,
                                TXString& value) = 0;
  virtual bool WriteSavedSetting(const TXString& category, const TXString& key,
                                 const TXString& value) = 0;

  // Fills `file_id` (obtained through GS_VWQueryInterface) for the active
  // document; false when there is none or it has no file. `read_only` tells
  // whether the file can be written.
  virtual bool IdentifyActiveDocument(Filing::IFileIdentifier* file_id, bool& read_only) = 0;
  // The active document's document-level object, or null.
  virtual MCObjectHandle ReadDocumentObject() = 0;

  // Layout dialogs. DialogCreateLayout gives the new dialog's id, or a value
  // below 1 when no dialog could be made. An empty cancel text means no
  // cancel button.
  virtual Sint32 DialogCreateLayout(const TXString& title, bool has_help,
                                    const TXString& default_button,
                                    const TXString& cancel_button) = 0;
  virtual bool DialogAddStaticText(Sint32 dialog, Sint32 item, const TXString& text,
                                   Sint32 width) = 0;
  virtual bool DialogAddEditText(Sint32 dialog, Sint32 item, const TXString& text, Sint32 width,
                                 Sint32 height_lines) = 0;
  virtual bool DialogSetFirstItem(Sint32 dialog, Sint32 item) = 0;
  virtual bool DialogPlaceBelow(Sint32 dialog, Sint32 item, Sint32 below_item, Sint32 indent,
                                Sint32 spacing) = 0;
  // Shows the dialog until the user closes it; gives the item that closed it.
  virtual Sint32 DialogRunModal(Sint32 dialog, GSDialogHandler handler, void* context,
                                const TXString& help_context, bool centered) = 0;
  virtual bool DialogReadItemText(Sint32 dialog, Sint32 item, TXString& text) = 0;

  // The transient message in the host's message area.
  virtual void ShowMinorAlertText(const TXString& text) = 0;

  // A text of a module's resource file: `file` names the file (the module's
  // DefaultPluginVWRIdentifier), `resource` and `key` the text in it.
  virtual bool ReadResourceString(const TXString& file, const TXString& resource,
                                  const TXString& key, TXString& text) = 0;
};

}  // namespace VectorWorks
