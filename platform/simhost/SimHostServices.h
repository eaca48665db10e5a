// The simulated host's side of the host services: saved settings, open
// documents with their document-level objects, layout dialogs driven by a
// script, the message area with the info bar, and module resource texts.
// It also provides the host interfaces IFileIdentifier and IInfoBar through
// the component registry (RegisterComponents).
//
// Documents and files: each document has its drawing and its document-level
// object (whose tagged nodes are the drawing's own data store). The simulated
// disk keeps, per path, what a document held when it was last saved there;
// opening a path the disk holds gives a new document with that content,
// another path an empty one. What a document's content is and how it is
// copied is the joined host's (SimSDK). Documents, their objects and
// drawings live as long as the host, closed ones too.
//
// Every operation is counted under its own name in Calls() and throws when
// armed there (SimCalls). The other faults are the knobs in Faults().
//
// Dialogs: each DialogRunModal takes the next SimDialogScript queued with
// ScriptDialog: it types the given texts into edit items, then hits the given
// items one by one through the module's handler; a hit of 1 or 2 closes the
// dialog. Without a script the user presses cancel (a hit of 2); when a
// script's hits run out, the dialog closes as cancelled (2) without a hit. A script whose fail_create is set makes the next DialogCreateLayout
// fail instead (it is taken by that call).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ISDKHostServices.h"
#include "SimCalls.h"
#include "SimHandle.h"
#include "SimResources.h"
#include "SimSavedSettings.h"
#include "SimTaggedNodes.h"

namespace SimHost {

class SimComponents;
class SimDrawing;

// Object type of a document-level object in the simulated host.
inline constexpr Sint16 kDocumentObjectType = 2;

struct SimDocument {
  int id = 0;
  std::string path;  // empty: a drawing never saved to a file
  bool open = true;
  std::unique_ptr<SimObjectBase> document_object;  // lives as long as the host
  SimDrawing* drawing = nullptr;                   // kept by the drawing services
};

// A document as a file on the simulated disk holds it.
struct SimFile {
  std::vector<SimSavedTaggedNode> nodes;      // of the document-level object
  std::shared_ptr<const SimDrawing> drawing;  // a deep copy; null: empty
};

struct SimDialogItem {
  enum class Kind { kStaticText, kEditText };
  Kind kind = Kind::kStaticText;
  std::string text;
  Sint32 width = 0;
  Sint32 height = 0;
};

struct SimDialogPlacement {
  Sint32 item = 0;
  Sint32 below_item = 0;
  Sint32 indent = 0;
  Sint32 spacing = 0;
};

// Everything the module did with one dialog.
struct SimDialog {
  Sint32 id = 0;
  std::string title;
  bool has_help = false;
  std::string default_button;
  std::string cancel_button;
  std::map<Sint32, SimDialogItem> items;
  std::vector<Sint32> item_order;
  Sint32 first_item = 0;
  std::vector<SimDialogPlacement> placements;
  bool ran = false;
  bool had_context = false;
  std::string help_context;
  bool centered = false;
  std::vector<Sint32> hits;  // as delivered to the handler
  Sint32 result = 0;
};

struct SimDialogScript {
  bool fail_create = false;
  std::vector<std::pair<Sint32, std::string>> typed;  // item, new text
  std::vector<Sint32> hits{1};
  std::function<void(SimDialog&)> on_show;  // runs before the hits
};

struct SimHostServiceFaults {
  bool identify_fails = false;       // IdentifyActiveDocument reports false
  bool empty_path = false;           // the identifier is filled with an empty path
  bool no_document_object = false;   // ReadDocumentObject gives null
  bool dialog_create_fails = false;  // every DialogCreateLayout gives 0
  bool settings_read_fails = false;  // ReadSavedSetting reports false
  bool settings_write_fails = false; // WriteSavedSetting stores nothing, reports false
};

class SimHostServices : public virtual VectorWorks::ISDKHostServices,
                        public virtual SimCallRecorder {
 public:
  SimHostServices();
  ~SimHostServices() override;

  // Adds IFileIdentifier and IInfoBar to the registry.
  void RegisterComponents(SimComponents& components);

  // -- documents --
  // Opens a document and makes it the active one; gives its id. A path the
  // disk holds gives that file's content, any other path an empty drawing.
  int OpenDocument(const std::string& path);
  // File > New: a new untitled document (no path) with an empty drawing,
  // active from now on; gives its id.
  int NewDocument();
  // File > New from a template: a new untitled document (no path) with what
  // the disk holds under `template_path` (its drawing and its data store),
  // active from now on; gives its id. An unknown path gives an empty drawing.
  int NewDocumentFromTemplate(const std::string& template_path);
  bool ActivateDocument(int id);
  void CloseDocument(int id);
  void DeactivateAll() { active_id_ = 0; }
  int ActiveDocumentId() const { return active_id_; }
  SimDocument* Document(int id);
  const SimDocument* Document(int id) const;
  SimDocument* ActiveDocument() { return Document(active_id_); }
  // The active document; with none active, the one active last (closed or
  // not); null before any document was active.
  const SimDocument* LastActiveDocument() const;

  // -- saving, and the simulated disk --
  // Writes the open document `id` to the disk under its path. False (and
  // nothing written) for a document without a path, or one not open.
  bool SaveDocument(int id);
  // Writes the open document `id` to the disk under `path` (not empty), which
  // becomes its path: the first save of an untitled drawing, or Save As. The
  // file under its former path keeps what it last held. False (and nothing
  // changed) for an empty path or a document not open.
  bool SaveDocumentAs(int id, const std::string& path);
  // The file the disk holds under `path`; null when none.
  const SimFile* File(const std::string& path) const;
  // Puts `file` on the disk under `path`, replacing what was there.
  void WriteFile(const std::string& path, SimFile file);
  // What document `id` holds now, as a file would keep it (its drawing
  // copied); empty for an unknown document.
  SimFile DocumentAsFile(int id);

  // -- saved settings (shared so that they outlive a module session) --
  SimSavedSettings& SavedSettings() { return *settings_; }
  void UseSavedSettings(std::shared_ptr<SimSavedSettings> settings);

  // -- dialogs --
  void ScriptDialog(SimDialogScript script) { scripts_.push_back(std::move(script)); }
  std::size_t PendingScripts() const { return scripts_.size(); }
  const std::vector<SimDialog>& Dialogs() const { return dialogs_; }

  // -- message area --
  // The text now shown (empty when cleared), and every text ever shown by
  // ShowMinorAlertText, in order.
  const std::string& MessageArea() const { return message_area_; }
  const std::vector<std::string>& MinorAlerts() const { return minor_alerts_; }
  const std::vector<std::pair<std::string, Sint32>>& InfoBarTexts() const {
    return info_bar_texts_;
  }

  SimResources& Resources() { return resources_; }
  SimHostServiceFaults& Faults() { return faults_; }

  // ISDKHostServices
  bool ReadSavedSetting(const TXString& category, const TXString& key, TXString& value) override;
  bool WriteSavedSetting(const TXString& category, const TXString& key,
                         const TXString& value) override;
  bool IdentifyActiveDocument(VectorWorks::Filing::IFileIdentifier* file_id,
                              bool& read_only) override;
  MCObjectHandle ReadDocumentObject() override;
  Sint32 DialogCreateLayout(const TXString& title, bool has_help, const TXString& default_button,
                            const TXString& cancel_button) override;
  bool DialogAddStaticText(Sint32 dialog, Sint32 item, const TXString& text,
                           Sint32 width) override;
  bool DialogAddEditText(Sint32 dialog, Sint32 item, const TXString& text, Sint32 width,
                         Sint32 height_lines) override;
  bool DialogSetFirstItem(Sint32 dialog, Sint32 item) override;
  bool DialogPlaceBelow(Sint32 dialog, Sint32 item, Sint32 below_item, Sint32 indent,
                        Sint32 spacing) override;
  Sint32 DialogRunModal(Sint32 dialog, VectorWorks::GSDialogHandler handler, void* context,
                        const TXString& help_context, bool centered) override;
  bool DialogReadItemText(Sint32 dialog, Sint32 item, TXString& text) override;
  void ShowMinorAlertText(const TXString& text) override;
  bool ReadResourceString(const TXString& file, const TXString& resource, const TXString& key,
                          TXString& text) override;

  // Called by the info bar object.
  void SetInfoBarText(const std::string& text, Sint32 kind);

 protected:
  // The joined host gives a new document its content: from `file` when it
  // is opened from the disk, else an empty drawing (see SimSDK).
  virtual void FillDocument(SimDocument& document, const SimFile* file) = 0;
  // What `document` holds now, as a file keeps it.
  virtual SimFile ContentOf(const SimDocument& document) = 0;

 private:
  SimDialog* FindDialog(Sint32 id);
  int AddDocument(const std::string& path, const SimFile* file);

  std::shared_ptr<SimSavedSettings> settings_;
  std::vector<std::unique_ptr<SimDocument>> documents_;
  std::map<std::string, SimFile> disk_;
  int active_id_ = 0;
  int last_active_id_ = 0;
  int next_document_id_ = 1;
  std::vector<SimDialogScript> scripts_;
  std::vector<SimDialog> dialogs_;
  std::string message_area_;
  std::vector<std::string> minor_alerts_;
  std::vector<std::pair<std::string, Sint32>> info_bar_texts_;
  SimResources resources_;
  SimHostServiceFaults faults_;
};

}  // namespace SimHost
