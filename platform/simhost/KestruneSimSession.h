// KestruneSimSession: one session of the simulated host with the built
// Kestrune Sync module loaded, run the way the host application runs it. It is
// the host side of the main job (kestrune-sim), the end-to-end tests and the
// end-to-end benchmark; none of them reaches into the module by any other way
// than its entry points, its menu commands and the host's notifications.
//
// What a session does:
// - Load: dlopen through the module loader, then the host's start-up of the
//   module (-3 register, -4 create every extension, Init of the update
//   support with the host's context).
// - Documents: opening, creating (File > New), activating, saving and
//   closing drawings, each announced to the module with the notification the
//   host sends ('dcop', 'DOCC', 'dcps', 'DCLS'). Each document has its own
//   drawing; Drawing() is the active document's (see SimSDK).
// - The demo drawing: a design layer, a few symbol definitions (one of them
//   "Generic Spot") and N Lighting Devices whose parameters are the fields
//   of kKestruneSimFieldMapping.
// - Menu commands, with the "Kestrune API Key" prompt answered (or
//   cancelled) the way a user would.
// - The host loop: Pump() sends 'AFTE' and then lets control return to the
//   host, which completes the regenerations asked for during the
//   notification. Edits made by the host itself (EditParam) are followed by
//   the edit notification 'Edit'.
// - Measures: the host-thread time of every notification and menu command.
//
// Host thread only: the thread that creates the session is the host's main
// thread. One session per process: the module's engine lives until the
// process ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SDKTypes.h"
#include "SimDrawing.h"
#include "SimModuleLoader.h"
#include "SimSDK.h"

namespace SimHost {

// A four-character host notification code ("AFTE", "Edit", ...).
constexpr OSType KestruneSimCode(const char (&text)[5]) {
  return MakeOSType(text[0], text[1], text[2], text[3]);
}

// The sync keys the demo drawing offers, with the Lighting Device parameter
// (or, for the geometry keys, the field name) each one maps to.
inline const std::vector<std::pair<std::string, std::string>> kKestruneSimFieldMapping = {
    {"channel", "Channel"},        {"absolute_address", "Absolute Address"},
    {"unit_number", "Unit Number"}, {"color", "Color"},
    {"purpose", "Purpose"},        {"fixture_type", "Device Type"},
    {"x_coordinate", "X"},         {"y_coordinate", "Y"},
    {"z_coordinate", "Z"},         {"rotation", "Rotation"},
};

// The Lighting Device parameters of the demo drawing, in table order.
inline const std::vector<std::string> kKestruneSimDeviceParams = {
    "Channel", "Absolute Address", "Unit Number", "Color", "Purpose", "Device Type", "Symbol Name"};

// Name of the hidden record format and field that hold a device's identity.
inline constexpr const char* kKestruneSimIdentityFormat = "__Kestrune Fixture Identity";
inline constexpr const char* kKestruneSimIdentityField = "Fixture Sync ID";

// One Lighting Device as the drawing holds it.
struct KestruneSimDeviceRow {
  std::string uuid;
  std::string identity;                       // empty when none is stored
  std::map<std::string, std::string> params;  // by parameter name
  double x = 0;
  double y = 0;
  double z = 0;
  double rotation = 0;  // degrees, signed
  int regenerations = 0;
};

// Host-thread time of one notification or menu command.
struct KestruneSimCallTime {
  OSType code = 0;  // 0 for a menu command
  std::chrono::nanoseconds duration{0};
};

class KestruneSimSession {
 public:
  KestruneSimSession();
  KestruneSimSession(const KestruneSimSession&) = delete;
  KestruneSimSession& operator=(const KestruneSimSession&) = delete;
  ~KestruneSimSession();

  // The module built with this tree.
  static std::string BuiltModulePath();
  // "LXCFG1:" and the uppercase hexadecimal form of the three texts joined by
  // line feeds: what the desktop application hands the user to paste.
  static std::string ConnectionBlob(const std::string& base_url, const std::string& show_id,
                                    const std::string& api_key);
  // Keeps the module away from the user's own keyring: without a session
  // bus the credential store refuses at once and the drawing's own copy of
  // the blob stands in for it (the saved settings never hold the secret).
  static void IsolateFromUserKeyring();

  // Loads the module and starts it as the host does at launch. False (with
  // a reason) when the module cannot be loaded.
  bool Load(const std::string& module_path, std::string* error = nullptr);

  // -- documents --
  // Active from now on; 'dcop'. A path the simulated disk holds opens with
  // the content last saved there, any other with an empty drawing.
  int OpenDocument(const std::string& path);
  // File > New: a new untitled drawing (no path, empty), active from now on;
  // 'dcop'.
  int NewDocument();
  // File > New from the template file `template_path`: a new untitled drawing
  // holding what the file holds (devices and data store), active from now
  // on; 'dcop'.
  int NewDocumentFromTemplate(const std::string& template_path);
  void ActivateDocument(int id);  // 'DOCC'
  void CloseDocument(int id);     // 'DCLS'
  // Saves document `id` to the disk under its path: it is activated first
  // when it is not the active one ('DOCC'), then saved, then 'dcps'. False,
  // with nothing activated, saved or sent, for a document without a path or
  // one not open.
  bool SaveDocument(int id);
  // The first save of an untitled drawing, or Save As: as SaveDocument, under
  // `path`, which becomes the document's path (and so the identity the host
  // reports for it); the file under its former path keeps what it held.
  bool SaveDocumentAs(int id, const std::string& path);
  // Copies the file of document `from`, as it is now, to `path` on the disk
  // and opens that copy: the drawing's own data (its tagged nodes on the
  // document-level object) and its drawing, the same devices with the same
  // UUIDs; 'dcop'.
  int OpenCopyOfDocument(int from, const std::string& path);
  // Save a Copy As: writes document `id`, as it is now, to `path` on the disk
  // (a template is written the same way). The document keeps its path, or
  // stays untitled, and stays in front; nothing is announced. False for a
  // document not open or an empty path.
  bool SaveCopyOfDocument(int id, const std::string& path);

  // -- the demo drawing --
  // Adds to the active drawing the design layer "Design Layer-1", the
  // symbols "Generic Spot", "Generic Wash" and "Generic Profile" and
  // `devices` Lighting Devices (generated). Returns the devices in the
  // host's order.
  std::vector<SimObject*> BuildDemoDrawing(int devices);
  // The demo design layer of the active drawing; null when it has none.
  SimObject* DesignLayer() const;
  static std::string DemoUuid(int index);  // of device `index`, from 0

  // -- menu commands --
  // Start sync. `pasted`: the user pastes it at the "Kestrune API Key"
  // prompt and presses OK; nullopt: no answer is prepared, so a prompt is
  // cancelled. False when the command did not run, or when an answer was
  // prepared but the module showed no prompt (the answer is then dropped).
  bool StartSync(const std::optional<std::string>& pasted);
  int PromptsShown() const;
  bool StopSync();
  bool ResetSyncConfiguration();
  // The sync log as the view-log command shows it, one entry per line.
  std::vector<std::string> SyncLog();

  // -- the host loop --
  void Notify(OSType code, Sint64 datum = 0);
  // One turn: 'AFTE', then control returns to the host (regenerations
  // complete, in every drawing, unless return_to_host is false).
  void Pump();
  // Pumps every `interval` until `done` holds (true) or `timeout` passes.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                 std::chrono::milliseconds interval = std::chrono::milliseconds(2));
  void PumpFor(std::chrono::milliseconds duration,
               std::chrono::milliseconds interval = std::chrono::milliseconds(2));
  bool return_to_host = true;

  // A change made in the host (by the user): the parameter is set, then the
  // edit notification is delivered.
  void EditParam(SimObject* device, const std::string& name, const std::string& value);

  // -- what the host sees --
  std::vector<KestruneSimDeviceRow> DeviceRows() const;
  std::optional<KestruneSimDeviceRow> DeviceRow(const std::string& uuid) const;
  // Every text the message area showed, then every info-bar text, and every
  // dialog text but what the user typed at the prompt.
  std::vector<std::string> ShownTexts() const;
  const std::vector<KestruneSimCallTime>& CallTimes() const { return call_times_; }
  void ClearCallTimes() { call_times_.clear(); }

  SimSDK& Sdk() { return sdk_; }
  SimDrawing& Drawing() { return sdk_.Drawing(); }
  const SimDrawing& Drawing() const { return sdk_.Drawing(); }
  SimModuleLoader& Loader() { return loader_; }

 private:
  bool Execute(const std::string& command);
  KestruneSimDeviceRow RowOf(const SimObject* device) const;
  // Activates document `id` when it is not the active one, saves it under
  // `path` and sends 'dcps'; false when it cannot be saved.
  bool Save(int id, const std::string& path);

  SimSDK sdk_;
  SimModuleLoader loader_{sdk_};
  std::vector<KestruneSimCallTime> call_times_;
};

}  // namespace SimHost
