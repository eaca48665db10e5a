// kestrune-sim: the simulated host application with the Kestrune Sync module
// loaded, showing the whole sync from the menu.
//
// It loads the built module as the host does, opens a drawing with a design
// layer, a few symbols and N Lighting Devices, answers the "Kestrune API Key"
// prompt with a connection blob, runs the start-sync menu command and then
// behaves as the host: 'AFTE' many times a second, control returning to the
// host after each notification (so regenerations complete), an edit
// notification whenever it changes the drawing itself, and the stop-sync
// command at the end.
//
// By default it starts the desktop stand-in on a free loopback port and, once
// the first observation arrived, changes the show there: two field updates,
// two creations with a named symbol, a repair and a deletion. It prints the
// sync log, the devices before and after, each instruction's result and a few
// figures, and exits 0 when every instruction ended as expected.
// With --connect it pastes the given blob instead and syncs with that service.
// With --module it loads another build of the module (tests load the one
// built for them).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DesktopStub.h"
#include "KestruneSimSession.h"
#include "KestruneSimTable.h"

namespace {

using Clock = std::chrono::steady_clock;
using LXSync::Testing::AckRecord;
using LXSync::Testing::DesktopRequestKind;
using LXSync::Testing::DesktopStub;
using LXSync::Testing::FieldValues;
using LXSync::Testing::InstructionRecord;
using SimHost::KestruneSimDeviceRow;
using SimHost::KestruneSimSession;
using SimHost::KestruneSimTable;
using SimHost::SimObject;
using Align = KestruneSimTable::Align;

constexpr int kExitOk = 0;
constexpr int kExitUnexpected = 1;
constexpr int kExitUsage = 2;

constexpr auto kTurn = std::chrono::milliseconds(4);  // 'AFTE' about 250 times a second
constexpr const char* kSpotSymbol = "Generic Spot";
constexpr const char* kLayerName = "Design Layer-1";

// ---------------------------------------------------------------------------
// Options

struct Options {
  // Without --connect, ParseOptions requires at least 4, because the scripted change targets
  // devices 0 to 3.
  int devices = 12;
  std::string document = "/Shows/Kestrune Demo/Demo Plot.vwx";
  std::string module = KestruneSimSession::BuiltModulePath();
  std::optional<std::string> connect;
  std::optional<double> seconds;
  // When unset, HostLoop makes no host edits.
  std::optional<double> edit_every;
};

void PrintUsage(std::ostream& out) {
  out << "Usage: kestrune-sim [options]\n"
         "\n"
         "Runs the simulated host with the Kestrune Sync module loaded and syncs a\n"
         "simulated drawing. Without --connect it starts the desktop stand-in and\n"
         "plays a scripted show change (updates, creations, a repair, a deletion).\n"
         "\n"
         "  --devices N       Lighting Devices in the drawing (default 12; at least 4\n"
         "                    without --connect)\n"
         "  --document PATH   the drawing's file path (default \"/Shows/Kestrune Demo/Demo Plot.vwx\")\n"
         "  --connect BLOB    paste this connection blob and sync with that service\n"
         "  --seconds S       how long to keep syncing before stop sync (default with\n"
         "                    --connect: 30; otherwise until the show change is done)\n"
         "  --edit-every S    change one device's \"Purpose\" in the host every S seconds\n"
         "  --module PATH     load this module (default: the one built with this tree)\n"
         "  --help            this text\n";
}

// Accepts only text that strtod reads completely as a finite number: "12" and "0.5" pass, while
// "12x", "" and "inf" fail.
bool ParseNumber(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == '\0' && std::isfinite(value);
}

// False with a message when the arguments are not understood.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error, bool& help) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    // Help ends parsing at once, so the arguments after it and the device-count check are skipped.
    if (name == "--help" || name == "-h") {
      help = true;
      return true;
    }
    // Every other option takes a value, so a name in the last position fails here even when it is
    // unknown.
    if (i + 1 >= argc) {
      error = "missing value after " + name;
      return false;
    }
    const std::string value = argv[++i];
    double number = 0;
    if (name == "--devices") {
      // Comparing with floor rejects fractions such as 2.5, and the upper bound keeps the later
      // cast to int exact.
      if (!ParseNumber(value, number) || number < 0 || number > 100000 || number != std::floor(number)) {
        error = "--devices takes a whole number from 0 to 100000";
        return false;
      }
      options.devices = static_cast<int>(number);
    } else if (name == "--document") {
      options.document = value;
    } else if (name == "--module") {
      options.module = value;
    } else if (name == "--connect") {
      options.connect = value;
    } else if (name == "--seconds") {
      if (!ParseNumber(value, number) || number <= 0 || number > 86400) {
        error = "--seconds takes a number of seconds above 0";
        return false;
      }
      options.seconds = number;
    } else if (name == "--edit-every") {
      if (!ParseNumber(value, number) || number < 0.05 || number > 86400) {
        error = "--edit-every takes a number of seconds of at least 0.05";
        return false;
      }
      options.edit_every = number;
    } else {
      error = "unknown option " + name;
      return false;
    }
  }
  // This check runs after all the arguments are read, so --connect may come before or after
  // --devices.
  if (!options.connect && options.devices < 4) {
    error = "the scripted show change needs at least 4 devices (--devices 4)";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Formatting

std::string FormatNumber(double value) {
  // A non-finite value prints as an empty cell.
  if (!std::isfinite(value)) return "";
  // Values within half a millionth of zero become exactly 0, so they never print as a negative
  // zero.
  if (std::fabs(value) < 5e-7) value = 0;
  char text[64];
  std::snprintf(text, sizeof(text), "%.6f", value);
  std::string out = text;
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

std::string FormatMs(Clock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f",
                std::chrono::duration<double, std::milli>(duration).count());
  return text;
}

// Keeps the first 9 and the last 5 characters of a long id; an id under 20 characters stays whole.
std::string ShortUuid(const std::string& uuid) {
  if (uuid.size() < 20) return uuid;
  return uuid.substr(0, 9) + "..." + uuid.substr(uuid.size() - 5);
}

// Code 0 marks a menu command in the session's call times. Other codes print as their four bytes,
// high byte first, in quotes.
std::string CodeText(OSType code) {
  if (code == 0) return "menu command";
  std::string text = "'";
  for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((code >> shift) & 0xFF);
  return text + "'";
}

std::string RandomKey() {
  std::random_device device;
  std::string key = "demo-";
  static constexpr char kDigits[] = "0123456789abcdef";
  // Each of the 32 characters takes the low four bits of one draw from random_device.
  for (int i = 0; i < 32; ++i) key += kDigits[device() & 0x0F];
  return key;
}

// ---------------------------------------------------------------------------
// The host loop with the host's own edits

class HostLoop {
 public:
  // The first host edit comes one interval after construction, not at once.
  HostLoop(KestruneSimSession& session, std::optional<double> edit_every,
           std::vector<SimObject*> edit_targets)
      : session_(session), edit_targets_(std::move(edit_targets)) {
    if (edit_every) {
      interval_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*edit_every));
      next_edit_ = Clock::now() + *interval_;
    }
  }

  // Turns of the host loop until `done` holds or the deadline passes.
  bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline,
                const std::function<void()>& each_turn = {}) {
    // Each turn pumps the session, runs the per-turn callback, maybe edits and only then tests
    // done, so done always sees at least one pump. A deadline that has already passed still gets
    // one full turn.
    while (true) {
      session_.Pump();
      if (each_turn) each_turn();
      MaybeEdit();
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kTurn);
    }
  }

  int Edits() const { return edits_; }
  const std::set<std::string>& EditedUuids() const { return edited_; }

 private:
  // next_edit_ advances by one interval from its planned time rather than from now. After a stall,
  // the following turns each make one edit until the schedule catches up.
  void MaybeEdit() {
    if (!interval_ || Clock::now() < next_edit_) return;
    next_edit_ += *interval_;
    std::vector<SimObject*> live;
    for (SimObject* device : edit_targets_)
      if (!device->deleted) live.push_back(device);
    if (live.empty()) return;
    // Edits go round-robin over the devices still in the drawing, the nth edit to live[n %
    // live.size()]. With 3 live devices, successive edits go to indexes 0, 1, 2, 0 and so on.
    SimObject* device = live[static_cast<std::size_t>(edits_) % live.size()];
    ++edits_;
    session_.EditParam(device, "Purpose", "Host edit " + std::to_string(edits_));
    // The uuid is kept so that the device report can mark the device as edited by the host.
    edited_.insert(device->uuid);
  }

  KestruneSimSession& session_;
  std::vector<SimObject*> edit_targets_;
  std::optional<Clock::duration> interval_;
  Clock::time_point next_edit_{};
  int edits_ = 0;
  std::set<std::string> edited_;
};

// ---------------------------------------------------------------------------
// The scripted show change and what must become of it

struct Scripted {
  std::string id;
  std::string operation;
  std::string target_uuid;  // the device it names (empty for a creation)
  // The identity the resulting device must carry; it is empty for updates and the deletion.
  std::string identity;
  FieldValues values;
  std::string symbol;
  // Stamped when the instruction is added to the script; it is the start of the "to ack" time.
  Clock::time_point queued{};
  std::optional<Clock::time_point> acknowledged;
  std::optional<AckRecord> ack;
  // Filled by CheckScript; an empty list means the instruction ended as expected.
  std::vector<std::string> problems;
};

Scripted MakeScripted(std::string operation, std::string target_uuid, std::string identity,
                      FieldValues values = {}, std::string symbol = {}) {
  Scripted item;
  item.operation = std::move(operation);
  item.target_uuid = std::move(target_uuid);
  item.identity = std::move(identity);
  item.values = std::move(values);
  item.symbol = std::move(symbol);
  return item;
}

// Queues six instructions in a fixed order against devices[0] to devices[3], so the caller must
// pass at least four devices. The field values include a line break and a non-ASCII character to
// exercise text handling.
std::vector<Scripted> QueueShowChange(DesktopStub& stub, const std::vector<SimObject*>& devices) {
  std::vector<Scripted> script;
  auto add = [&](Scripted item) {
    item.queued = Clock::now();
    script.push_back(std::move(item));
  };
  const std::string line_break_value = "Key light\nDown stage left";
  const std::string accented_value = "Ros\xC3\xA9";  // "Rosé"

  Scripted update1 = MakeScripted("update_fields", devices[0]->uuid, "", {{"Purpose", line_break_value}});
  update1.id = stub.QueueUpdateFields(update1.target_uuid, update1.values);
  add(update1);
  Scripted update2 = MakeScripted("update_fields", devices[1]->uuid, "", {{"Color", accented_value}});
  update2.id = stub.QueueUpdateFields(update2.target_uuid, update2.values);
  add(update2);

  // The two creations differ only by n: channel 501 and 502, address 416 and 432, unit 21 and 22,
  // and X 2500 and 5000. CheckScript relies on these X values.
  for (int n = 1; n <= 2; ++n) {
    Scripted create = MakeScripted("create_object", "", "ks-new-" + std::to_string(n),
                                   {{"Channel", std::to_string(500 + n)},
                                    {"Absolute Address", std::to_string(400 + 16 * n)},
                                    {"Unit Number", std::to_string(20 + n)},
                                    {"Color", "L201"},
                                    {"Purpose", "Special"},
                                    {"Device Type", "Spot 575"},
                                    {"X", std::to_string(2500 * n)},
                                    {"Y", "-1500"},
                                    {"Z", "6000"},
                                    {"Rotation", "90"}},
                                   kSpotSymbol);
    create.id = stub.QueueCreateObject(create.identity, create.symbol, create.values);
    add(create);
  }

  // The repair names an existing device with a new identity and the spot symbol; CheckScript
  // expects the device not to move.
  Scripted repair = MakeScripted("repair_object", devices[2]->uuid, "ks-repair-3", {}, kSpotSymbol);
  repair.id = stub.QueueRepairObject(repair.target_uuid, repair.identity, repair.symbol);
  add(repair);

  Scripted remove = MakeScripted("delete_object", devices[3]->uuid, "");
  remove.id = stub.QueueDeleteObject(remove.target_uuid);
  add(remove);
  return script;
}

// Notes when each instruction was finally acknowledged.
void CollectAcks(const DesktopStub& stub, std::vector<Scripted>& script) {
  bool pending = false;
  for (const Scripted& item : script) pending = pending || !item.acknowledged;
  if (!pending) return;
  // One time stamp serves every item acknowledged in this turn, so the measured times have the
  // resolution of one host turn.
  const auto now = Clock::now();
  for (const InstructionRecord& record : stub.Instructions()) {
    for (Scripted& item : script) {
      // An item is stamped only once, on the first turn its record shows an acknowledgement,
      // together with that turn's last_ack; later acknowledgements of the same id change nothing.
      if (item.id != record.spec.instruction_id || item.acknowledged || !record.acknowledged) continue;
      item.acknowledged = now;
      item.ack = record.last_ack;
    }
  }
}

bool AllAcknowledged(const std::vector<Scripted>& script) {
  return std::all_of(script.begin(), script.end(),
                     [](const Scripted& item) { return item.acknowledged.has_value(); });
}

std::optional<KestruneSimDeviceRow> FindRow(const std::vector<KestruneSimDeviceRow>& rows,
                                            const std::string& uuid) {
  for (const auto& row : rows)
    if (row.uuid == uuid) return row;
  return std::nullopt;
}

// Positions and rotations count as equal within one millionth.
bool SameNumber(double a, double b) { return std::fabs(a - b) < 1e-6; }

// Checks each instruction's acknowledgement and its effect on the drawing.
void CheckScript(std::vector<Scripted>& script, const std::vector<KestruneSimDeviceRow>& before,
                 const std::vector<KestruneSimDeviceRow>& after) {
  for (Scripted& item : script) {
    auto problem = [&](const std::string& text) { item.problems.push_back(text); };
    // With no acknowledgement, nothing else about the item is checked.
    if (!item.ack) {
      problem("not acknowledged");
      continue;
    }
    const AckRecord& ack = *item.ack;
    // A status other than "applied" is noted, but the effect on the drawing is still checked.
    if (ack.status != "applied") problem("status " + ack.status);

    if (item.operation == "update_fields") {
      const auto row = FindRow(after, item.target_uuid);
      if (!row) {
        problem("the device is gone");
        continue;
      }
      for (const auto& [field, value] : item.values) {
        const auto found = row->params.find(field);
        if (found == row->params.end() || found->second != value)
          problem("\"" + field + "\" does not hold the requested value");
      }
      // Each field the acknowledgement reports must also be applied on its own, even when the
      // drawing shows the right values.
      for (const auto& field : ack.fields)
        if (field.status != "applied") problem("field " + field.vw_field + ": " + field.status);
    } else if (item.operation == "create_object" || item.operation == "repair_object") {
      if (!ack.creation_verified) problem("creation not verified");
      if (ack.symbol_name != kSpotSymbol) problem("symbol \"" + ack.symbol_name + "\"");
      if (ack.layer_name != kLayerName) problem("layer \"" + ack.layer_name + "\"");
      // A creation is looked up by the uid its acknowledgement reports, and a repair by the device
      // it named.
      const std::string uuid =
          item.operation == "create_object" ? ack.created_vectorworks_uid : item.target_uuid;
      const auto row = FindRow(after, uuid);
      if (!row) {
        problem("no Lighting Device " + uuid + " in the drawing");
        continue;
      }
      if (row->identity != item.identity) problem("identity \"" + row->identity + "\"");
      if (row->params.count("Symbol Name") == 0 || row->params.at("Symbol Name") != kSpotSymbol)
        problem("the device's symbol is not " + std::string(kSpotSymbol));
      if (row->regenerations == 0) problem("the host never generated the device");
      if (item.operation == "create_object") {
        for (const auto& [field, value] : item.values) {
          // Position and rotation are compared below as numbers rather than as text.
          if (field == "X" || field == "Y" || field == "Z" || field == "Rotation") continue;
          if (row->params.count(field) == 0 || row->params.at(field) != value)
            problem("\"" + field + "\" does not hold the requested value");
        }
        // The expected X is 2500 for ks-new-1 and 5000 for ks-new-2, as queued in QueueShowChange.
        if (!SameNumber(row->x, 2500.0 * (item.identity == "ks-new-1" ? 1 : 2)) ||
            !SameNumber(row->y, -1500) || !SameNumber(row->z, 6000) || !SameNumber(row->rotation, 90))
          problem("position or rotation differs from the request");
      } else {
        // Movement can be checked only for a device that was in the first snapshot; x, y, z and
        // rotation must all stay the same.
        const auto old = FindRow(before, uuid);
        if (old && (!SameNumber(old->x, row->x) || !SameNumber(old->y, row->y) ||
                    !SameNumber(old->z, row->z) || !SameNumber(old->rotation, row->rotation)))
          problem("the repair moved the device");
      }
    } else if (item.operation == "delete_object") {
      // A deletion is checked only by the device's absence afterwards.
      if (FindRow(after, item.target_uuid)) problem("the device is still in the drawing");
    }
  }
}

// ---------------------------------------------------------------------------
// Report

void PrintSection(const std::string& title) { std::cout << "\n== " << title << " ==\n"; }

void PrintLog(const std::vector<std::string>& log) {
  PrintSection("Sync log (View Kestrune Sync Log)");
  if (log.empty()) std::cout << "(no entries)\n";
  // Each log line goes through Visible before it is printed.
  for (const std::string& line : log) std::cout << KestruneSimTable::Visible(line) << '\n';
}

void PrintDevices(const std::vector<KestruneSimDeviceRow>& before,
                  const std::vector<KestruneSimDeviceRow>& after,
                  const std::map<std::string, std::string>& notes) {
  PrintSection("Lighting Devices before -> after");
  KestruneSimTable table({"Device", "Identity", "Channel", "Address", "Unit", "Color", "Purpose",
                          "Device Type", "Symbol", "X", "Y", "Z", "Rotation", "Change"},
                         {Align::kLeft, Align::kLeft, Align::kRight, Align::kRight, Align::kRight,
                          Align::kLeft, Align::kLeft, Align::kLeft, Align::kLeft, Align::kRight,
                          Align::kRight, Align::kRight, Align::kRight, Align::kLeft});
  // Gives the twelve value columns in the header's order, between Device and Change; a missing
  // parameter becomes an empty cell.
  auto cells = [](const KestruneSimDeviceRow& row) {
    auto param = [&](const char* name) {
      const auto found = row.params.find(name);
      return found == row.params.end() ? std::string() : found->second;
    };
    return std::vector<std::string>{row.identity,           param("Channel"),
                                    param("Absolute Address"), param("Unit Number"),
                                    param("Color"),         param("Purpose"),
                                    param("Device Type"),   param("Symbol Name"),
                                    FormatNumber(row.x),    FormatNumber(row.y),
                                    FormatNumber(row.z),    FormatNumber(row.rotation)};
  };
  // Rows follow the first snapshot's order, followed by the devices found only afterwards, such as
  // creations, in their own order.
  std::vector<std::string> order;
  for (const auto& row : before) order.push_back(row.uuid);
  for (const auto& row : after)
    if (!FindRow(before, row.uuid)) order.push_back(row.uuid);

  // With up to 40 devices every row is shown; above that, unchanged rows are only counted and
  // noted below the table.
  const bool all = order.size() <= 40;
  std::size_t unchanged_hidden = 0;
  for (const std::string& uuid : order) {
    const auto old_row = FindRow(before, uuid);
    const auto new_row = FindRow(after, uuid);
    std::vector<std::string> row{ShortUuid(uuid)};
    std::string change;
    bool changed = false;
    if (old_row && new_row) {
      const auto a = cells(*old_row);
      const auto b = cells(*new_row);
      for (std::size_t i = 0; i < a.size(); ++i) {
        // Each side is cut on its own, so that both show in the cell.
        const auto shown = [](const std::string& cell) {
          // Each side gets half the cell width minus the four characters of " -> ", and an empty
          // side shows as "(none)".
          return cell.empty()
                     ? "(none)"
                     : KestruneSimTable::Shown(cell, (KestruneSimTable::kMaxCellWidth - 4) / 2);
        };
        row.push_back(a[i] == b[i] ? a[i] : shown(a[i]) + " -> " + shown(b[i]));
        changed = changed || a[i] != b[i];
      }
    } else if (new_row) {
      for (const auto& cell : cells(*new_row)) row.push_back(cell);
      changed = true;
      change = "new";
    } else {
      for (const auto& cell : cells(*old_row)) row.push_back(cell);
      changed = true;
      change = "removed";
    }
    const auto note = notes.find(uuid);
    // A note is joined after the kind of change, for example "new, create_object".
    if (note != notes.end()) change = change.empty() ? note->second : change + ", " + note->second;
    // A changed row that has neither a note nor a kind of change reads "changed".
    if (changed && change.empty()) change = "changed";
    row.push_back(change);
    if (!all && !changed) {
      ++unchanged_hidden;
      continue;
    }
    table.AddRow(std::move(row));
  }
  std::cout << table.Render();
  if (unchanged_hidden > 0) std::cout << "(" << unchanged_hidden << " unchanged devices not shown)\n";
}

void PrintInstructions(const std::vector<Scripted>& script) {
  PrintSection("Instructions from the desktop stand-in");
  KestruneSimTable table({"Instruction", "Operation", "Device", "Status", "Verified", "Symbol",
                          "Layer", "To ack (ms)", "Result", "Message"},
                         {Align::kLeft, Align::kLeft, Align::kLeft, Align::kLeft, Align::kLeft,
                          Align::kLeft, Align::kLeft, Align::kRight, Align::kLeft, Align::kLeft});
  for (const Scripted& item : script) {
    // Without an acknowledgement, a default AckRecord leaves the status-dependent cells empty.
    const AckRecord ack = item.ack.value_or(AckRecord{});
    std::string device = ShortUuid(item.target_uuid);
    if (item.operation == "create_object")
      device = ack.created_vectorworks_uid.empty() ? "(none)" : "new " + ShortUuid(ack.created_vectorworks_uid);
    table.AddRow({item.id, item.operation, device, item.ack ? ack.status : "(no ack)",
                  ack.creation_verified ? "yes" : "", ack.symbol_name, ack.layer_name,
                  item.acknowledged ? FormatMs(*item.acknowledged - item.queued) : "",
                  item.problems.empty() ? "as expected" : "UNEXPECTED", ack.message});
  }
  std::cout << table.Render();
  // Each problem is listed under the table, prefixed with its instruction id.
  for (const Scripted& item : script)
    for (const std::string& problem : item.problems)
      std::cout << "  " << item.id << ": " << problem << '\n';
}

struct Figures {
  std::size_t devices_before = 0;
  std::size_t devices_after = 0;
  std::optional<std::size_t> observation_bytes;
  std::optional<std::size_t> observation_objects;
  std::optional<std::pair<std::size_t, std::size_t>> observations;  // full, delta
  int host_edits = 0;
};

void PrintFigures(const KestruneSimSession& session, const Figures& figures,
                  const std::vector<Scripted>& script) {
  PrintSection("Figures");
  KestruneSimTable table({"Figure", "Value"}, {Align::kLeft, Align::kRight});
  table.AddRow({"Lighting Devices before / after",
                std::to_string(figures.devices_before) + " / " + std::to_string(figures.devices_after)});
  if (figures.observation_bytes) {
    table.AddRow({"First observation body (bytes)", std::to_string(*figures.observation_bytes)});
    table.AddRow({"First observation objects", std::to_string(figures.observation_objects.value_or(0))});
  }
  if (figures.observations) {
    table.AddRow({"Observations received (full / delta)",
                  std::to_string(figures.observations->first) + " / " +
                      std::to_string(figures.observations->second)});
  }
  if (figures.host_edits > 0) table.AddRow({"Host edits delivered", std::to_string(figures.host_edits)});

  // Goes through every timed call of the session: menu commands are kept apart, and each other
  // code counts as one notification.
  std::vector<Clock::duration> ticks;
  Clock::duration longest{0};
  OSType longest_code = 0;
  std::size_t notifications = 0;
  Clock::duration longest_menu{0};
  for (const auto& call : session.CallTimes()) {
    if (call.code == 0) {
      longest_menu = std::max<Clock::duration>(longest_menu, call.duration);
      continue;
    }
    ++notifications;
    if (call.code == SimHost::KestruneSimCode("AFTE")) ticks.push_back(call.duration);
    if (call.duration > longest) {
      longest = call.duration;
      longest_code = call.code;
    }
  }
  table.AddRow({"Notifications delivered", std::to_string(notifications)});
  table.AddRow({"Longest host-thread time of one notification (ms)",
                FormatMs(longest) + " (" + CodeText(longest_code) + ")"});
  if (!ticks.empty()) {
    std::sort(ticks.begin(), ticks.end());
    // This is the upper median; for example, with 4 sorted ticks it is index 2, the third.
    table.AddRow({"Median host-thread time of 'AFTE' (ms)", FormatMs(ticks[ticks.size() / 2])});
  }
  table.AddRow({"Longest host-thread time of a menu command (ms)", FormatMs(longest_menu)});
  // Only acknowledged items have a time to acknowledgement.
  std::vector<Clock::duration> to_ack;
  for (const Scripted& item : script)
    if (item.acknowledged) to_ack.push_back(*item.acknowledged - item.queued);
  if (!to_ack.empty()) {
    std::sort(to_ack.begin(), to_ack.end());
    table.AddRow({"Instruction available -> acknowledged, fastest (ms)", FormatMs(to_ack.front())});
    table.AddRow({"Instruction available -> acknowledged, slowest (ms)", FormatMs(to_ack.back())});
  }
  std::cout << table.Render();
}

// Log entries that tell of a failure (everything the module says with its
// "Kestrune Sync: " prefix but the two notes).
std::vector<std::string> FailureLines(const std::vector<std::string>& log) {
  std::vector<std::string> failures;
  for (const std::string& line : log) {
    // A module message is found by the two spaces before its prefix, and the message keeps the
    // prefix by dropping only those two spaces.
    const std::size_t at = line.find("  Kestrune Sync: ");
    if (at == std::string::npos) continue;
    const std::string message = line.substr(at + 2);
    // rfind at position 0 is a starts-with test: these two notes are not failures.
    if (message.rfind("Kestrune Sync: Copied document detected.", 0) == 0) continue;
    if (message.rfind("Kestrune Sync: Revision inventory is ready", 0) == 0) continue;
    failures.push_back(message);
  }
  return failures;
}

// ---------------------------------------------------------------------------
// The two ways to run

int RunWithStandIn(const Options& options, KestruneSimSession& session,
                   const std::vector<SimObject*>& devices) {
  DesktopStub::Options stub_options;
  stub_options.show_id = "demo-show";
  // Each run gets a fresh random key, which goes into the connection blob below.
  stub_options.api_key = RandomKey();
  DesktopStub stub(stub_options);
  std::map<std::string, std::string> mapping;
  for (const auto& [key, field] : SimHost::kKestruneSimFieldMapping) mapping[key] = field;
  stub.SetFieldMapping(mapping);
  // The stand-in answers a wait as soon as an instruction is queued; idle
  // waits end after a quarter of a second, so that edits made in the host
  // meanwhile (which wait for the poll in flight) are reported promptly.
  stub.SetApplyWaitLimit(std::chrono::milliseconds(250));
  if (!stub.Start()) {
    std::cerr << "kestrune-sim: the desktop stand-in could not listen on 127.0.0.1\n";
    return kExitUsage;
  }
  std::cout << "Desktop stand-in: " << stub.BaseUrl() << ", show \"" << stub_options.show_id
            << "\", field mapping of " << mapping.size() << " sync keys\n";

  // Devices 0 to 3 are the targets of the scripted instructions, so host edits go only to the rest
  // and cannot disturb those checks. With exactly 4 devices the list is empty and no edits happen.
  std::vector<SimObject*> edit_targets(devices.begin() + 4, devices.end());
  HostLoop loop(session, options.edit_every, edit_targets);
  // The "before" snapshot is taken before the sync starts.
  const auto before = session.DeviceRows();
  const auto started = Clock::now();

  std::cout << "Start Kestrune Sync: pasting the connection blob at the \"Kestrune API Key\" prompt\n";
  session.StartSync(KestruneSimSession::ConnectionBlob(stub.BaseUrl(), stub_options.show_id,
                                                       stub_options.api_key));
  // The 20-second limit counts from the start of the sync.
  const bool observed = loop.RunUntil(
      [&] { return stub.RequestCount(DesktopRequestKind::Observation) > 0; },
      started + std::chrono::seconds(20));

  std::vector<Scripted> script;
  Figures figures;
  if (observed) {
    // The first observation request gives the body size; the parsed observation records give the
    // object count.
    const auto observation = stub.Requests(DesktopRequestKind::Observation).front();
    figures.observation_bytes = observation.body.size();
    const auto records = stub.Observations();
    if (!records.empty()) figures.observation_objects = records.front().objects.size();
    std::cout << "First observation arrived after " << FormatMs(Clock::now() - started)
              << " ms; the show changes: 2 updates, 2 creations, 1 repair, 1 deletion\n";
    // The show change is queued only after the first observation arrives.
    script = QueueShowChange(stub, devices);
    // Waits up to 30 seconds from now, collecting acknowledgements on every turn.
    loop.RunUntil(
        [&] { return AllAcknowledged(script); }, Clock::now() + std::chrono::seconds(30),
        [&] { CollectAcks(stub, script); });
  } else {
    std::cout << "No observation arrived within 20 s.\n";
  }
  // The --seconds deadline counts from the start of the sync. When the show change already took
  // longer, only the single turn RunUntil always makes remains.
  if (options.seconds) {
    loop.RunUntil([] { return false; },
                  started + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(*options.seconds)));
  }

  std::cout << "Stop Kestrune Sync\n";
  session.StopSync();
  // The session ends at the desktop application on a thread of its own.
  loop.RunUntil([&] { return !stub.Disconnects().empty(); }, Clock::now() + std::chrono::seconds(5));

  const auto after = session.DeviceRows();
  // When no observation arrived, the script is empty and CheckScript does nothing.
  CheckScript(script, before, after);
  std::map<std::string, std::string> notes;
  for (const std::string& uuid : loop.EditedUuids()) notes[uuid] = "host edit";
  // A creation is noted under the uid it created. Other operations are added to any existing note
  // on their device, for example "host edit, update_fields".
  for (const Scripted& item : script) {
    if (item.operation == "create_object" && item.ack)
      notes[item.ack->created_vectorworks_uid] = "create_object";
    else if (!item.target_uuid.empty())
      notes[item.target_uuid] = notes.count(item.target_uuid) ? notes[item.target_uuid] + ", " + item.operation
                                                              : item.operation;
  }
  figures.devices_before = before.size();
  figures.devices_after = after.size();
  figures.host_edits = loop.Edits();
  std::size_t full = 0;
  std::size_t delta = 0;
  // Any observation type other than "delta" counts as full.
  for (const auto& record : stub.Observations()) (record.observation_type == "delta" ? delta : full) += 1;
  figures.observations = std::make_pair(full, delta);

  PrintLog(session.SyncLog());
  PrintDevices(before, after, notes);
  PrintInstructions(script);
  PrintFigures(session, figures, script);

  const auto violations = stub.Violations();
  for (const std::string& violation : violations) std::cout << "Protocol problem: " << violation << '\n';
  // The run ends as expected only with an observation, a queued script, no problem on any item and
  // no protocol violation.
  const bool expected = observed && !script.empty() &&
                        std::all_of(script.begin(), script.end(),
                                    [](const Scripted& item) { return item.problems.empty(); }) &&
                        violations.empty();
  std::cout << '\n'
            << (expected ? "Every instruction ended as expected."
                         : "Some instructions did not end as expected.")
            << '\n';
  return expected ? kExitOk : kExitUnexpected;
}

int RunConnected(const Options& options, KestruneSimSession& session,
                 const std::vector<SimObject*>& devices) {
  // Without the scripted change, every device may receive host edits.
  HostLoop loop(session, options.edit_every, devices);
  const auto before = session.DeviceRows();
  const double seconds = options.seconds.value_or(30.0);
  std::cout << "Start Kestrune Sync: pasting the given connection blob at the \"Kestrune API Key\" prompt\n";
  const auto started = Clock::now();
  session.StartSync(*options.connect);
  std::cout << "Syncing for " << FormatNumber(seconds) << " s\n";
  loop.RunUntil([] { return false; },
                started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  std::cout << "Stop Kestrune Sync\n";
  session.StopSync();
  // After stop there is half a second of host turns, with no condition to wait for.
  loop.RunUntil([] { return false; }, Clock::now() + std::chrono::milliseconds(500));

  const auto after = session.DeviceRows();
  std::map<std::string, std::string> notes;
  for (const std::string& uuid : loop.EditedUuids()) notes[uuid] = "host edit";
  const auto log = session.SyncLog();
  PrintLog(log);
  PrintDevices(before, after, notes);
  Figures figures;
  figures.devices_before = before.size();
  figures.devices_after = after.size();
  figures.host_edits = loop.Edits();
  PrintFigures(session, figures, {});

  bool started_ok = false;
  // The sync counts as started only if the log has the module's start line.
  for (const std::string& line : log)
    started_ok = started_ok || line.find("  Kestrune Sync started.") != std::string::npos;
  const auto failures = FailureLines(log);
  const bool ok = started_ok && failures.empty();
  std::cout << '\n'
            << (ok ? "The sync ran without failures." : "The sync reported failures (see the log).")
            << '\n';
  return ok ? kExitOk : kExitUnexpected;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  bool help = false;
  if (!ParseOptions(argc, argv, options, error, help)) {
    std::cerr << "kestrune-sim: " << error << "\n\n";
    PrintUsage(std::cerr);
    return kExitUsage;
  }
  if (help) {
    PrintUsage(std::cout);
    return kExitOk;
  }

  // A simulated session must not leave entries in the user's keyring.
  KestruneSimSession::IsolateFromUserKeyring();
  KestruneSimSession session;
  const std::string& module = options.module;
  if (!session.Load(module, &error)) {
    std::cerr << "kestrune-sim: cannot load " << module << ": " << error << '\n';
    return kExitUsage;
  }
  // The drawing is built before the document is opened, because the first document takes the
  // drawing that exists before any document.
  const auto devices = session.BuildDemoDrawing(options.devices);
  session.OpenDocument(options.document);
  std::cout << "Simulated host: module " << module << " loaded\n"
            << "Drawing \"" << options.document << "\": layer \"" << kLayerName
            << "\", symbols \"Generic Spot\", \"Generic Wash\", \"Generic Profile\", "
            << devices.size() << " Lighting Devices\n";
  // Gives the module 20 ms of host turns before the sync starts.
  session.PumpFor(std::chrono::milliseconds(20), kTurn);

  const int status = options.connect ? RunConnected(options, session, devices)
                                     : RunWithStandIn(options, session, devices);
  std::cout.flush();
  return status;
}
