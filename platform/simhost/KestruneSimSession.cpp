/*
 * Drives the loaded module the way the host application does: each document operation changes
 * SimSDK first and then sends its notification through Notify, and menu commands go through
 * Execute, and both record their host-thread time in call_times_. Dialog answers are queued on
 * SimSDK before a command runs, and the dialogs shown are read back afterwards.
 */
#include "KestruneSimSession.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace SimHost {
namespace {

// The command names handed to the loader's ExecuteMenu.
constexpr const char* kStartCommand = "CExtStartSyncCommand";
constexpr const char* kStopCommand = "CExtStopSyncCommand";
constexpr const char* kResetCommand = "CExtResetSyncConfigurationCommand";
constexpr const char* kViewLogCommand = "CExtViewSyncLogCommand";
constexpr const char* kPromptTitle = "Kestrune API Key";
constexpr const char* kLogTitle = "Kestrune Sync Log";
// The text-field item of both the key prompt and the log dialog; ShownTexts leaves it out only for
// the prompt.
constexpr Sint32 kPromptEditItem = 5;
constexpr const char* kDemoLayer = "Design Layer-1";

struct DemoKind {
  const char* symbol;
  const char* device_type;
};
// Device i takes kind i % 3, color i % 4 and purpose (i / 3) % 4, so the three together repeat
// every 12 devices.
constexpr DemoKind kDemoKinds[] = {
    {"Generic Spot", "Spot 575"},
    {"Generic Wash", "Wash LED"},
    {"Generic Profile", "Profile 26"},
};
constexpr const char* kDemoColors[] = {"R02", "L201", "Open", "R80"};
constexpr const char* kDemoPurposes[] = {"Front light", "Back light", "Side light", "Special"};

// Sets only the upper-left 2x2 block; at 90 degrees row 0 becomes (0, 1) and row 1 becomes (-1,
// 0).
void SetRotation(TransformMatrix& matrix, double degrees) {
  const double radians = degrees * (3.14159265358979323846 / 180.0);
  matrix.mat[0][0] = std::cos(radians);
  matrix.mat[0][1] = std::sin(radians);
  matrix.mat[1][0] = -std::sin(radians);
  matrix.mat[1][1] = std::cos(radians);
}

}  // namespace

KestruneSimSession::KestruneSimSession() = default;

KestruneSimSession::~KestruneSimSession() {
  // The host quits: it lets go of the module's extensions.
  loader_.Stop();
}

std::string KestruneSimSession::BuiltModulePath() { return KESTRUNE_SIM_MODULE_PATH; }

std::string KestruneSimSession::ConnectionBlob(const std::string& base_url,
                                               const std::string& show_id,
                                               const std::string& api_key) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Each byte becomes two uppercase hex digits, high nibble first: the texts "a", "b" and "c" give
  // "LXCFG1:610A620A63".
  const std::string text = base_url + "\n" + show_id + "\n" + api_key;
  std::string blob = "LXCFG1:";
  blob.reserve(blob.size() + 2 * text.size());
  for (const unsigned char c : text) {
    blob += kDigits[c >> 4];
    blob += kDigits[c & 0x0F];
  }
  return blob;
}

void KestruneSimSession::IsolateFromUserKeyring() {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
}

bool KestruneSimSession::Load(const std::string& module_path, std::string* error) {
  // Start gives no reason of its own, so the error text names the step that failed.
  if (!loader_.Load(module_path, error)) return false;
  if (!loader_.Start()) {
    if (error) *error = "the module could not be started";
    return false;
  }
  return true;
}

// -- documents --

int KestruneSimSession::OpenDocument(const std::string& path) {
  const int id = sdk_.OpenDocument(path);
  Notify(KestruneSimCode("dcop"));
  return id;
}

void KestruneSimSession::ActivateDocument(int id) {
  sdk_.ActivateDocument(id);
  Notify(KestruneSimCode("DOCC"));
}

void KestruneSimSession::CloseDocument(int id) {
  // The host announces the closing while the drawing is still the active one.
  sdk_.ActivateDocument(id);
  Notify(KestruneSimCode("DCLS"));
  // The activation above goes straight to sdk_, so no 'DOCC' is sent before 'DCLS'.
  sdk_.CloseDocument(id);
}

int KestruneSimSession::NewDocument() {
  const int id = sdk_.NewDocument();
  // The host announces a new drawing as it announces an opened one.
  Notify(KestruneSimCode("dcop"));
  return id;
}

bool KestruneSimSession::Save(int id, const std::string& path) {
  const SimDocument* document = sdk_.Document(id);
  // A missing, closed or pathless document returns before any activation, so nothing is sent.
  if (!document || !document->open || path.empty()) return false;
  if (sdk_.ActiveDocumentId() != id) ActivateDocument(id);
  // The file is written before the host announces the save.
  if (!sdk_.SaveDocumentAs(id, path)) return false;
  Notify(KestruneSimCode("dcps"));
  return true;
}

bool KestruneSimSession::SaveDocument(int id) {
  const SimDocument* document = sdk_.Document(id);
  // An untitled document passes its empty path, which Save refuses.
  return document && Save(id, document->path);
}

bool KestruneSimSession::SaveDocumentAs(int id, const std::string& path) { return Save(id, path); }

int KestruneSimSession::OpenCopyOfDocument(int from, const std::string& path) {
  // The file comes from the source document's current state, with no activation or save of it and
  // no notification before the copy's 'dcop'.
  sdk_.WriteFile(path, sdk_.DocumentAsFile(from));
  return OpenDocument(path);
}

bool KestruneSimSession::SaveCopyOfDocument(int id, const std::string& path) {
  const SimDocument* document = sdk_.Document(id);
  if (!document || !document->open || path.empty()) return false;
  sdk_.WriteFile(path, sdk_.DocumentAsFile(id));
  return true;
}

int KestruneSimSession::NewDocumentFromTemplate(const std::string& template_path) {
  const int id = sdk_.NewDocumentFromTemplate(template_path);
  Notify(KestruneSimCode("dcop"));
  return id;
}

// -- the demo drawing --

std::string KestruneSimSession::DemoUuid(int index) {
  char text[48];
  // The last group is index + 1 padded to twelve digits: index 0 gives
  // "{D0C00000-0000-4000-8000-000000000001}".
  std::snprintf(text, sizeof(text), "{D0C00000-0000-4000-8000-%012d}", index + 1);
  return text;
}

std::vector<SimObject*> KestruneSimSession::BuildDemoDrawing(int devices) {
  SimDrawing& drawing = Drawing();
  SimObject* design_layer = drawing.AddLayer(kDemoLayer);
  for (const DemoKind& kind : kDemoKinds) drawing.AddSymbol(kind.symbol);

  // What the host gives a new Lighting Device: every parameter, empty.
  drawing.new_device_params.clear();
  for (const std::string& name : kKestruneSimDeviceParams) drawing.new_device_params.emplace_back(name, "");
  drawing.new_device_has_ld_data = false;

  std::vector<SimObject*> made;
  made.reserve(static_cast<std::size_t>(devices > 0 ? devices : 0));
  for (int i = 0; i < devices; ++i) {
    const DemoKind& kind = kDemoKinds[i % 3];
    // Channels count from 1, addresses step by 16 from 1 (device 2 gets 33), and unit numbers
    // cycle from 1 to 12.
    const SimParams params = {
        {"Channel", std::to_string(i + 1)},
        {"Absolute Address", std::to_string(1 + 16 * i)},
        {"Unit Number", std::to_string(i % 12 + 1)},
        {"Color", kDemoColors[i % 4]},
        {"Purpose", kDemoPurposes[(i / 3) % 4]},
        {"Device Type", kind.device_type},
        {"Symbol Name", kind.symbol},
    };
    SimObject* device = drawing.AddLightingDevice(design_layer, DemoUuid(i), params, {}, false);
    // By i % 4 the rotations cycle through -90, -45, 0 and 45 degrees.
    SetRotation(device->matrix, (i % 4) * 45.0 - 90.0);
    // Twelve devices per row, 1000 apart from x -5500 to 5500; rows 3000 apart in y, all at z
    // 6000, so i = 12 starts at (-5500, 3000).
    device->matrix.SetOffset({1000.0 * (i % 12) - 5500.0, 3000.0 * (i / 12), 6000.0});
    drawing.Generate(device);  // placed: its geometry follows
    made.push_back(device);
  }
  return made;
}

SimObject* KestruneSimSession::DesignLayer() const {
  for (SimObject* layer : Drawing().layers)
    if (!layer->deleted && layer->name == kDemoLayer) return layer;
  return nullptr;
}

// -- menu commands --

bool KestruneSimSession::Execute(const std::string& command) {
  // The time is recorded whether or not the command ran.
  const auto started = std::chrono::steady_clock::now();
  const bool ran = loader_.ExecuteMenu(command);
  call_times_.push_back({0, std::chrono::steady_clock::now() - started});
  return ran;
}

int KestruneSimSession::PromptsShown() const {
  int shown = 0;
  for (const SimDialog& dialog : sdk_.Dialogs()) shown += dialog.title == kPromptTitle ? 1 : 0;
  return shown;
}

bool KestruneSimSession::StartSync(const std::optional<std::string>& pasted) {
  const std::size_t scripts = sdk_.PendingScripts();
  if (pasted) sdk_.ScriptDialog(SimDialogScript{false, {{kPromptEditItem, *pasted}}, {1}, nullptr});
  const bool ran = Execute(kStartCommand);
  // The queue length taken before the command is the test: when no answer was prepared, or a
  // dialog took it, the count is back to where it was and the command's own result stands.
  if (sdk_.PendingScripts() == scripts) return ran;
  // No prompt took the answer: the host's next dialog must not get it.
  const Sint32 id = sdk_.DialogCreateLayout(TXString("Unused answer"), false, TXString("OK"), TXString(""));
  sdk_.DialogRunModal(id, nullptr, nullptr, TXString(""), true);
  return false;
}

bool KestruneSimSession::StopSync() { return Execute(kStopCommand); }

bool KestruneSimSession::ResetSyncConfiguration() { return Execute(kResetCommand); }

std::vector<std::string> KestruneSimSession::SyncLog() {
  // Only dialogs added from here on are searched, and the last one with the log title wins.
  const std::size_t before = sdk_.Dialogs().size();
  sdk_.ScriptDialog(SimDialogScript{false, {}, {1}, nullptr});
  Execute(kViewLogCommand);
  std::string text;
  const auto& dialogs = sdk_.Dialogs();
  for (std::size_t i = before; i < dialogs.size(); ++i) {
    if (dialogs[i].title != kLogTitle) continue;
    const auto item = dialogs[i].items.find(kPromptEditItem);
    if (item != dialogs[i].items.end()) text = item->second.text;
  }
  // The log is shown as "header CR LF CR LF" and then one line per entry,
  // each ended by CR LF; a log without entries is one sentence.
  std::vector<std::string> lines;
  const std::string separator = "\r\n\r\n";
  const std::size_t body = text.find(separator);
  if (body == std::string::npos) return lines;
  std::size_t at = body + separator.size();
  // Example: "Log\r\n\r\nA\r\nB\r\n" gives {"A", "B"}; a final line without CR LF is still taken,
  // and text without the blank-line separator gives no lines.
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return lines;
}

// -- the host loop --

void KestruneSimSession::Notify(OSType code, Sint64 datum) {
  const auto started = std::chrono::steady_clock::now();
  // Only the loader call is timed, so the entry holds the time the module spent on that code.
  loader_.Notify(code, datum);
  call_times_.push_back({code, std::chrono::steady_clock::now() - started});
}

void KestruneSimSession::Pump() {
  Notify(KestruneSimCode("AFTE"));
  // With return_to_host false, this turn leaves the regenerations asked for during 'AFTE'
  // uncompleted.
  if (return_to_host) sdk_.ReturnToHost();
}

bool KestruneSimSession::PumpUntil(const std::function<bool()>& done,
                                   std::chrono::milliseconds timeout,
                                   std::chrono::milliseconds interval) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // At least one turn runs even with a zero timeout, and done is checked after each turn, before
  // the deadline.
  while (true) {
    Pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(interval);
  }
}

void KestruneSimSession::PumpFor(std::chrono::milliseconds duration,
                                 std::chrono::milliseconds interval) {
  PumpUntil([] { return false; }, duration, interval);
}

void KestruneSimSession::EditParam(SimObject* device, const std::string& name,
                                   const std::string& value) {
  // The value is set before the notification, so the module reads the new value while it handles
  // 'Edit'.
  SimDrawing::SetParam(device, name, value);
  Notify(KestruneSimCode("Edit"));
}

// -- what the host sees --

KestruneSimDeviceRow KestruneSimSession::RowOf(const SimObject* device) const {
  KestruneSimDeviceRow row;
  row.uuid = device->uuid;
  row.identity =
      Drawing().RecordValue(device, kKestruneSimIdentityFormat, kKestruneSimIdentityField).value_or("");
  for (const auto& [name, value] : device->params) row.params[name] = value;
  const WorldPt3 offset = device->matrix.GetOffset();
  row.x = offset.x;
  row.y = offset.y;
  row.z = offset.z;
  row.rotation = device->matrix.Get2DRotationAngle(true);
  row.regenerations = device->regenerations;
  return row;
}

std::vector<KestruneSimDeviceRow> KestruneSimSession::DeviceRows() const {
  std::vector<KestruneSimDeviceRow> rows;
  for (const SimObject* device : Drawing().LightingDevices()) rows.push_back(RowOf(device));
  return rows;
}

std::optional<KestruneSimDeviceRow> KestruneSimSession::DeviceRow(const std::string& uuid) const {
  const SimObject* device = Drawing().FindByUuid(uuid);
  // A UUID of some other kind of object gives no row, as an unknown UUID does.
  if (!device || device->plugin_name != "Lighting Device") return std::nullopt;
  return RowOf(device);
}

std::vector<std::string> KestruneSimSession::ShownTexts() const {
  std::vector<std::string> texts = sdk_.MinorAlerts();
  for (const auto& [text, kind] : sdk_.InfoBarTexts()) texts.push_back(text);
  for (const SimDialog& dialog : sdk_.Dialogs()) {
    texts.push_back(dialog.title);
    texts.push_back(dialog.default_button);
    texts.push_back(dialog.cancel_button);
    for (const auto& [item, shown] : dialog.items) {
      // What the user pasted at the prompt is the user's own input.
      if (dialog.title == kPromptTitle && item == kPromptEditItem) continue;
      texts.push_back(shown.text);
    }
  }
  return texts;
}

}  // namespace SimHost
