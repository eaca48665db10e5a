// The simulated host's drawing: an in-memory model of the objects the module
// reads and changes, with fault knobs and per-operation call counts.
//
// What it holds: layers (type, visibility) in stacking order with their
// members, classes, symbol definitions, plug-in objects (Lighting Devices:
// parametric parameters and, separately, Lighting Device data parameters),
// record formats and records, transforms, 3D bounds, parent / owner / member
// links, worksheets. Regeneration that the module asks for completes only in
// ReturnToHost(), the step a test (or the host loop) takes when control goes
// back to the host.
//
// Deleted objects stay allocated (tombstones) until the drawing is destroyed;
// any operation given a deleted object counts a dead-handle use, which tests
// check to be zero. Every drawing-service call is counted by name. Faults:
// ThrowOn() makes an operation throw SimHostFault (for one object or any),
// and the per-object and drawing-wide flags below make the host refuse,
// drop or alter what it is asked to do. Calls are counted in the host's shared
// SimCalls; a throw armed there for an operation name applies here too.
//
// Host thread only (tests run it on one thread). Links between objects are
// plain pointers that a test may set directly to build malformed trees.
//
// A host may hold several drawings (one per open document). Each object
// belongs to one drawing; an operation given an object is counted, checked
// and done in that object's drawing, whichever drawing it was called on. The
// drawings of one host share its SimCalls and its sequence of generated
// UUIDs, so that no two drawings of a host generate the same UUID.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "SDKDrawingTypes.h"
#include "SimCalls.h"
#include "SimHandle.h"
#include "TransformMatrix.h"

namespace SimHost {

class SimDrawing;

using SimParams = std::vector<std::pair<std::string, std::string>>;

// What the host makes of a Lighting Device when it regenerates it.
enum class SimRegeneration {
  kNormal,  // symbol instance (when "Symbol Name" names a symbol) and bounds
  kNever,   // nothing is ever generated
};

struct SimObject : SimObjectBase {
  SimObject(SimDrawing* owner_drawing, Sint16 object_type) : SimObjectBase(object_type), drawing(owner_drawing) {}

  SimDrawing* drawing;
  bool deleted = false;
  std::string uuid;
  std::string name;
  std::string plugin_name;  // plug-in objects (type 86)

  // Tree links.
  SimObject* parent = nullptr;
  SimObject* aux_owner = nullptr;
  SimObject* first_member = nullptr;
  SimObject* next = nullptr;
  SimObject* definition = nullptr;  // symbol instances (type 15)

  // Plug-in parameters and Lighting Device data parameters.
  SimParams params;
  bool has_ld_data = false;
  SimParams ld_params;
  SimParams ld_staged;

  TransformMatrix matrix;
  std::optional<WorldCube> bounds;
  InternalIndex class_id = 0;

  // Records: an object's attached records; a record's format and values; a
  // format's fields with their defaults.
  std::vector<SimObject*> records;
  SimObject* format = nullptr;
  SimParams fields;
  bool format_visible = true;

  // Layers.
  Sint16 layer_type = eLayerType_Design;
  Sint16 layer_visibility = 0;

  // --- faults ---
  bool uuid_unreadable = false;
  bool layer_type_unreadable = false;
  bool refuse_commit = false;        // Lighting Device data commit returns false
  bool drop_matrix_writes = false;   // WriteObjectMatrix accepted, not kept
  bool ignore_delete = false;        // DeleteHostObject does nothing
  bool refuse_records = false;       // no record can be attached
  bool drop_record_writes = false;   // record writes accepted, not kept
  std::set<std::string> unreadable_params;
  std::set<std::string> refused_param_writes;
  // Parameter writes (both kinds) that the host alters: nullopt drops the
  // write, a text replaces the value written.
  std::map<std::string, std::optional<std::string>> param_write_overrides;
  SimRegeneration regeneration = SimRegeneration::kNormal;
  int generated_nesting = 0;  // groups wrapped around the generated geometry
  int regenerations = 0;      // regenerations completed
};

class SimDrawing {
 public:
  // Calls are counted in `calls`, shared with the other parts of the host.
  // UUIDs of created objects come from `uuid_sequence` (the next number),
  // shared by the host's drawings; null: a sequence of this drawing's own.
  explicit SimDrawing(SimCalls& calls, std::shared_ptr<long> uuid_sequence = nullptr);
  SimDrawing(const SimDrawing&) = delete;
  SimDrawing& operator=(const SimDrawing&) = delete;
  ~SimDrawing();

  // A deep copy, as a file keeps the drawing: every object (deleted ones
  // too), layer, class, symbol, record and format with its parameters,
  // matrix, bounds and fault knobs, and the drawing-wide knobs, throw rules
  // and pending regenerations, every link pointing into the copy. The counts
  // of this drawing's activity (dead-handle uses, worksheet recalculations,
  // data-tag refreshes) start at zero. Counted in the same SimCalls and
  // sharing the UUID sequence.
  std::unique_ptr<SimDrawing> Copy() const;

  static SimObject* Resolve(MCObjectHandle handle);
  static MCObjectHandle Handle(SimObject* object) { return ToHandle(object); }

  // --- building a drawing (tests) ------------------------------------------
  SimObject* AddLayer(const std::string& name, Sint16 layer_type = eLayerType_Design, Sint16 visibility = 0);
  InternalIndex AddClass(const std::string& name, bool visible);
  // A symbol definition; a non-empty one holds one solid member.
  SimObject* AddSymbol(const std::string& name, bool empty = false);
  // A generated Lighting Device on `layer` (geometry, and a symbol instance
  // when its "Symbol Name" parameter names a symbol).
  SimObject* AddLightingDevice(SimObject* layer, const std::string& uuid, SimParams params = {},
                               SimParams ld_params = {}, bool has_ld_data = true);
  // Any other object inside a container (group, locus, solid...).
  SimObject* AddObject(SimObject* container, Sint16 type, const std::string& uuid = "");
  SimObject* AddWorksheetOnScreen();
  void AppendMember(SimObject* container, SimObject* member);

  static std::optional<std::string> Param(const SimObject* object, const std::string& name);
  static void SetParam(SimObject* object, const std::string& name, const std::string& value);
  static std::optional<std::string> LdParam(const SimObject* object, const std::string& name);
  static void SetLdParam(SimObject* object, const std::string& name, const std::string& value);
  // The identity text attached under `format_name`, if any.
  std::optional<std::string> RecordValue(const SimObject* object, const std::string& format_name,
                                         const std::string& field) const;

  std::vector<SimObject*> LightingDevices() const;  // live ones, host order
  SimObject* active_layer = nullptr;
  std::vector<SimObject*> layers;

  // Template of a newly created Lighting Device.
  SimParams new_device_params = {{"Symbol Name", ""}};
  SimParams new_device_ld_params;
  bool new_device_has_ld_data = true;

  // --- drawing-wide faults ---------------------------------------------------
  bool create_returns_null = false;
  bool create_without_uuid = false;
  bool ignore_layer_activation = false;
  bool record_format_creation_fails = false;
  bool ignore_deletes = false;
  // Makes `operation` throw SimHostFault, for `target` only (null: any call),
  // `times` times (-1: always).
  void ThrowOn(const std::string& operation, SimObject* target = nullptr, int times = -1);
  void ClearThrows() {
    throw_rules_.clear();
    calls_.ClearFaults();
  }

  // --- returning control to the host -----------------------------------------
  // Completes every regeneration asked for since the last return.
  void ReturnToHost();
  std::size_t PendingRegenerations() const { return pending_regen_.size(); }

  // --- call counts -------------------------------------------------------------
  long Calls(const std::string& operation) const { return static_cast<long>(calls_.Count(operation)); }
  long TotalCalls() const { return static_cast<long>(calls_.Total()); }
  void ResetCalls() { calls_.ResetCounts(); }
  long dead_handle_uses = 0;

  // --- the drawing services (called through SimDrawingServices) ---------------
  // Counts the call, applies throw rules and notes dead-handle use, in the
  // drawing of `object` when it is another drawing's.
  void Enter(const char* operation, MCObjectHandle object = nullptr);
  void VisitMatching(const std::string& criteria, const std::function<void(MCObjectHandle)>& visit);
  SimObject* FindByUuid(const std::string& uuid) const;
  SimObject* FindByName(const std::string& name) const;
  SimObject* FindFormat(const std::string& name) const;
  SimObject* CreateFormat(const std::string& name);
  SimObject* FindRecord(SimObject* object, const std::string& format_name) const;
  SimObject* AttachRecord(SimObject* object, SimObject* format);
  SimObject* CreateLightingDevice(const std::string& name, const WorldPt& at, double angle);
  void Delete(SimObject* object);
  void Regenerate(SimObject* object) { pending_regen_.push_back(object); }
  bool ReadClassVisible(InternalIndex class_id) const;
  SimObject* worksheet_on_screen = nullptr;
  long worksheet_recalculations = 0;
  long data_tag_refreshes = 0;
  // Writes a parameter value through the overrides: false when refused.
  static bool WriteParam(SimObject* object, SimParams& set, const std::string& name, const std::string& value);

  // Gives the device its generated geometry now (what ReturnToHost does).
  void Generate(SimObject* device);

 private:
  struct ThrowRule {
    std::string operation;
    SimObject* target;
    int times;
  };
  SimObject* NewObject(Sint16 type);
  void Unlink(SimObject* object);

  std::vector<std::unique_ptr<SimObject>> arena_;
  std::map<InternalIndex, std::pair<std::string, bool>> classes_;
  std::vector<ThrowRule> throw_rules_;
  SimCalls& calls_;
  std::vector<SimObject*> pending_regen_;
  std::shared_ptr<long> next_uuid_;
};

}  // namespace SimHost
