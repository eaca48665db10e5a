/*
 * Simulates the host's documents, a store of files keyed by path, saved settings, modal dialogs
 * and the message area, along with the file-identifier and info-bar components. Documents stay in
 * documents_ after closing, with ids from a counter; active_id_ is 0 when none is active, and
 * last_active_id_ remembers the last document activated. Dialogs are built item by item, then run
 * once by DialogRunModal, which replays the front queued script or a default single hit of 2.
 * Flags in faults_ make chosen calls fail before doing any work.
 */
#include "SimHostServices.h"

#include <algorithm>

#include "IFileIdentifier.h"
#include "IInfoBar.h"
#include "SimComponents.h"

namespace SimHost {
namespace {

class SimFileIdentifier final : public SimComponent<VectorWorks::Filing::IFileIdentifier> {
 public:
  SimFileIdentifier(SimLiveCounter live, SimCalls& calls)
      : SimComponent(std::move(live)), calls_(calls) {}
  TXString ReadIdentifierPath() override {
    calls_.Enter("ReadIdentifierPath");
    // path_ stays empty until IdentifyActiveDocument fills it.
    return TXString(path_);
  }
  void Fill(std::string path) { path_ = std::move(path); }

 private:
  SimCalls& calls_;
  std::string path_;
};

class SimInfoBar final : public SimComponent<VectorWorks::UI::IInfoBar> {
 public:
  SimInfoBar(SimLiveCounter live, SimHostServices& host)
      : SimComponent(std::move(live)), host_(host) {}
  void SetInfoBarText(const TXString& text, Sint32 kind) override {
    host_.Calls().Enter("SetInfoBarText");
    host_.SetInfoBarText(text.GetStdString(), kind);
  }

 private:
  SimHostServices& host_;
};

}  // namespace

SimHostServices::SimHostServices() : settings_(std::make_shared<SimSavedSettings>()) {}

SimHostServices::~SimHostServices() = default;

void SimHostServices::RegisterComponents(SimComponents& components) {
  // The factories capture this, so the services must outlive every query made through the
  // registry.
  components.Register(VectorWorks::Filing::IID_FileIdentifier, [this](const SimLiveCounter& live) {
    return static_cast<VectorWorks::IVWUnknown*>(new SimFileIdentifier(live, Calls()));
  });
  components.Register(VectorWorks::UI::IID_InfoBar, [this](const SimLiveCounter& live) {
    return static_cast<VectorWorks::IVWUnknown*>(new SimInfoBar(live, *this));
  });
}

// -- documents --

int SimHostServices::AddDocument(const std::string& path, const SimFile* file) {
  auto document = std::make_unique<SimDocument>();
  // Each new document becomes both the active and the last active document.
  document->id = next_document_id_++;
  document->path = path;
  document->document_object = std::make_unique<SimObjectBase>(kDocumentObjectType);
  FillDocument(*document, file);
  active_id_ = last_active_id_ = document->id;
  documents_.push_back(std::move(document));
  return active_id_;
}

// File gives null for a path that is not on disk, so FillDocument then gets no file.
int SimHostServices::OpenDocument(const std::string& path) { return AddDocument(path, File(path)); }

int SimHostServices::NewDocument() { return AddDocument(std::string(), nullptr); }

int SimHostServices::NewDocumentFromTemplate(const std::string& template_path) {
  return AddDocument(std::string(), File(template_path));
}

bool SimHostServices::ActivateDocument(int id) {
  SimDocument* document = Document(id);
  // Closed documents cannot be activated again.
  if (!document || !document->open) return false;
  active_id_ = last_active_id_ = id;
  return true;
}

void SimHostServices::CloseDocument(int id) {
  SimDocument* document = Document(id);
  if (!document) return;
  // The document stays in the list. Only active_id_ is cleared, so LastActiveDocument still finds
  // it. For example, after opening document 1 and closing it, the active id is 0 and
  // LastActiveDocument gives document 1.
  document->open = false;
  if (active_id_ == id) active_id_ = 0;
}

SimDocument* SimHostServices::Document(int id) {
  for (auto& document : documents_) {
    if (document->id == id) return document.get();
  }
  return nullptr;
}

const SimDocument* SimHostServices::Document(int id) const {
  return const_cast<SimHostServices*>(this)->Document(id);
}

const SimDocument* SimHostServices::LastActiveDocument() const {
  return Document(active_id_ ? active_id_ : last_active_id_);
}

bool SimHostServices::SaveDocument(int id) {
  const SimDocument* document = Document(id);
  // Untitled documents have an empty path and fail here; they need SaveDocumentAs.
  return document && !document->path.empty() && SaveDocumentAs(id, document->path);
}

bool SimHostServices::SaveDocumentAs(int id, const std::string& path) {
  SimDocument* document = Document(id);
  if (!document || !document->open || path.empty()) return false;
  // Any file already stored at that path is replaced, and the document takes on the new path.
  disk_[path] = ContentOf(*document);
  document->path = path;
  return true;
}

const SimFile* SimHostServices::File(const std::string& path) const {
  const auto found = disk_.find(path);
  return found == disk_.end() ? nullptr : &found->second;
}

void SimHostServices::WriteFile(const std::string& path, SimFile file) {
  disk_[path] = std::move(file);
}

SimFile SimHostServices::DocumentAsFile(int id) {
  const SimDocument* document = Document(id);
  // An unknown id gives an empty SimFile rather than failing.
  return document ? ContentOf(*document) : SimFile{};
}

void SimHostServices::UseSavedSettings(std::shared_ptr<SimSavedSettings> settings) {
  // A null pointer is ignored and the current settings are kept; passing one shared object lets
  // several hosts see the same settings.
  if (settings) settings_ = std::move(settings);
}

// -- host services --

bool SimHostServices::ReadSavedSetting(const TXString& category, const TXString& key,
                                       TXString& value) {
  Calls().Enter("ReadSavedSetting");
  // On failure the value is left untouched.
  if (faults_.settings_read_fails) return false;
  std::optional<std::string> stored = settings_->Read(category.GetStdString(), key.GetStdString());
  if (!stored) return false;
  value = TXString(*stored);
  return true;
}

bool SimHostServices::WriteSavedSetting(const TXString& category, const TXString& key,
                                        const TXString& value) {
  Calls().Enter("WriteSavedSetting");
  if (faults_.settings_write_fails) return false;
  settings_->Write(category.GetStdString(), key.GetStdString(), value.GetStdString());
  return true;
}

bool SimHostServices::IdentifyActiveDocument(VectorWorks::Filing::IFileIdentifier* file_id,
                                             bool& read_only) {
  Calls().Enter("IdentifyActiveDocument");
  // read_only is set before any check, so callers see false even when the call fails.
  read_only = false;
  if (faults_.identify_fails || !file_id) return false;
  SimDocument* document = ActiveDocument();
  if (!document) return false;
  // Only identifiers made by this host's factory can be filled; other implementations fail.
  auto* identifier = dynamic_cast<SimFileIdentifier*>(file_id);
  if (!identifier) return false;
  // The empty_path fault fills an empty path but still reports success.
  identifier->Fill(faults_.empty_path ? std::string() : document->path);
  return true;
}

MCObjectHandle SimHostServices::ReadDocumentObject() {
  Calls().Enter("ReadDocumentObject");
  if (faults_.no_document_object) return nullptr;
  SimDocument* document = ActiveDocument();
  return document ? ToHandle(document->document_object.get()) : nullptr;
}

SimDialog* SimHostServices::FindDialog(Sint32 id) {
  for (auto& dialog : dialogs_) {
    if (dialog.id == id) return &dialog;
  }
  return nullptr;
}

Sint32 SimHostServices::DialogCreateLayout(const TXString& title, bool has_help,
                                           const TXString& default_button,
                                           const TXString& cancel_button) {
  Calls().Enter("DialogCreateLayout");
  if (faults_.dialog_create_fails) return 0;
  // A script marked fail_create is consumed by this creation, so the dialog run that follows uses
  // the next script.
  if (!scripts_.empty() && scripts_.front().fail_create) {
    scripts_.erase(scripts_.begin());
    return 0;
  }
  SimDialog dialog;
  // Ids count up from 100 by list size: the first dialog gets 100 and the third gets 102. Dialogs
  // are never removed, so ids do not repeat.
  dialog.id = static_cast<Sint32>(dialogs_.size()) + 100;
  dialog.title = title.GetStdString();
  dialog.has_help = has_help;
  dialog.default_button = default_button.GetStdString();
  dialog.cancel_button = cancel_button.GetStdString();
  dialogs_.push_back(std::move(dialog));
  return dialogs_.back().id;
}

bool SimHostServices::DialogAddStaticText(Sint32 dialog, Sint32 item, const TXString& text,
                                          Sint32 width) {
  Calls().Enter("DialogAddStaticText");
  SimDialog* found = FindDialog(dialog);
  // Items cannot be added after the dialog has run or under an item number already used.
  if (!found || found->ran || found->items.count(item)) return false;
  found->items[item] = SimDialogItem{SimDialogItem::Kind::kStaticText, text.GetStdString(), width, 1};
  found->item_order.push_back(item);
  return true;
}

bool SimHostServices::DialogAddEditText(Sint32 dialog, Sint32 item, const TXString& text,
                                        Sint32 width, Sint32 height_lines) {
  Calls().Enter("DialogAddEditText");
  SimDialog* found = FindDialog(dialog);
  if (!found || found->ran || found->items.count(item)) return false;
  found->items[item] =
      SimDialogItem{SimDialogItem::Kind::kEditText, text.GetStdString(), width, height_lines};
  found->item_order.push_back(item);
  return true;
}

bool SimHostServices::DialogSetFirstItem(Sint32 dialog, Sint32 item) {
  Calls().Enter("DialogSetFirstItem");
  SimDialog* found = FindDialog(dialog);
  if (!found || !found->items.count(item)) return false;
  found->first_item = item;
  return true;
}

bool SimHostServices::DialogPlaceBelow(Sint32 dialog, Sint32 item, Sint32 below_item,
                                       Sint32 indent, Sint32 spacing) {
  Calls().Enter("DialogPlaceBelow");
  SimDialog* found = FindDialog(dialog);
  if (!found || !found->items.count(item) || !found->items.count(below_item)) return false;
  // Placements are only recorded, and only when both items exist.
  found->placements.push_back(SimDialogPlacement{item, below_item, indent, spacing});
  return true;
}

Sint32 SimHostServices::DialogRunModal(Sint32 dialog, VectorWorks::GSDialogHandler handler,
                                       void* context, const TXString& help_context,
                                       bool centered) {
  Calls().Enter("DialogRunModal");
  // An index is kept instead of a pointer, and dialogs_[index] is looked up again after each
  // handler call.
  const std::size_t index = [&] {
    for (std::size_t i = 0; i < dialogs_.size(); ++i) {
      if (dialogs_[i].id == dialog) return i;
    }
    return dialogs_.size();
  }();
  if (index == dialogs_.size() || dialogs_[index].ran) return 0;
  SimDialogScript script;
  // With no queued script the dialog gets one hit of 2, so the handler runs once and the call
  // returns 2.
  script.hits = {2};
  if (!scripts_.empty()) {
    script = std::move(scripts_.front());
    scripts_.erase(scripts_.begin());
  }
  {
    SimDialog& shown = dialogs_[index];
    shown.ran = true;
    shown.had_context = context != nullptr;
    shown.help_context = help_context.GetStdString();
    shown.centered = centered;
    for (const auto& [item, text] : script.typed) {
      auto found = shown.items.find(item);
      // Typed text lands only on existing edit-text items; other item numbers are ignored.
      if (found != shown.items.end() && found->second.kind == SimDialogItem::Kind::kEditText) {
        found->second.text = text;
      }
    }
    if (script.on_show) script.on_show(shown);
  }
  // If the hits run out without a 1 or 2, the result is 2. For example, hits {5, 1} call the
  // handler twice and return 1, while hits {5} return 2.
  Sint32 result = 2;
  for (Sint32 hit : script.hits) {
    dialogs_[index].hits.push_back(hit);
    // The handler may call back into the host (and so grow dialogs_).
    if (handler) handler(dialog, hit, nullptr, context);
    if (hit == 1 || hit == 2) {
      result = hit;
      break;
    }
  }
  dialogs_[index].result = result;
  return result;
}

bool SimHostServices::DialogReadItemText(Sint32 dialog, Sint32 item, TXString& text) {
  Calls().Enter("DialogReadItemText");
  SimDialog* found = FindDialog(dialog);
  if (!found) return false;
  auto entry = found->items.find(item);
  if (entry == found->items.end()) return false;
  // After a run this gives any text a script typed into the item.
  text = TXString(entry->second.text);
  return true;
}

void SimHostServices::ShowMinorAlertText(const TXString& text) {
  Calls().Enter("ShowMinorAlertText");
  // A minor alert replaces the message area, as info-bar text does, and is also kept in order in
  // minor_alerts_.
  message_area_ = text.GetStdString();
  minor_alerts_.push_back(message_area_);
}

bool SimHostServices::ReadResourceString(const TXString& file, const TXString& resource,
                                         const TXString& key, TXString& text) {
  Calls().Enter("ReadResourceString");
  std::optional<std::string> found =
      resources_.Lookup(file.GetStdString(), resource.GetStdString(), key.GetStdString());
  if (!found) return false;
  text = TXString(*found);
  return true;
}

void SimHostServices::SetInfoBarText(const std::string& text, Sint32 kind) {
  // Each call also appends the text and its kind to info_bar_texts_.
  message_area_ = text;
  info_bar_texts_.emplace_back(text, kind);
}

}  // namespace SimHost
