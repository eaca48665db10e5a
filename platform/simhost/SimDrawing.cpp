/*
 * An in-memory drawing for tests. Objects live in arena_ and are linked by raw pointers into
 * layers, containers, records and formats. Deleting marks an object as a tombstone instead of
 * freeing it. Drawing services pass through Enter, which forwards to the object's own drawing,
 * counts the call in the shared SimCalls and applies per-object throw rules. Lighting Device
 * geometry is built by Generate, either at once when a test adds a device or later when
 * ReturnToHost processes the Regenerate queue.
 */
#include "SimDrawing.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace SimHost {

namespace {

// The only criteria VisitMatching accepts; anything else throws.
constexpr const char* kLightingDeviceCriteria = "((PON='Lighting Device'))";
constexpr Sint16 kSolidType = 24;

// Compares byte by byte. The unsigned char cast keeps tolower defined for bytes above 0x7F.
bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Gives the first three coords center+half and the last three center−half. Center (10,0,0) with
// half 50 gives 60,50,50,-40,-50,-50.
WorldCube BoxAround(const WorldPt3& center, double half) {
  WorldCube cube;
  cube.coords[0] = center.x + half;
  cube.coords[1] = center.y + half;
  cube.coords[2] = center.z + half;
  cube.coords[3] = center.x - half;
  cube.coords[4] = center.y - half;
  cube.coords[5] = center.z - half;
  return cube;
}

// A linear scan that returns the first match. SimParams keeps insertion order and can hold
// duplicate names.
std::optional<std::string> Lookup(const SimParams& set, const std::string& name) {
  for (const auto& [key, value] : set)
    if (key == name) return value;
  return std::nullopt;
}

// Overwrites the first entry with the name, or appends a new one at the end.
void Store(SimParams& set, const std::string& name, const std::string& value) {
  for (auto& entry : set) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  set.emplace_back(name, value);
}

}  // namespace

SimDrawing::SimDrawing(SimCalls& calls, std::shared_ptr<long> uuid_sequence)
    : calls_(calls),
      next_uuid_(uuid_sequence ? std::move(uuid_sequence) : std::make_shared<long>(1)) {}
SimDrawing::~SimDrawing() = default;

// Copies in two passes. Each object is first copied by value, with its links still pointing into
// this drawing. Once every address is known, a second pass remaps the links. Counters such as
// dead_handle_uses are not copied and keep their default of zero.
std::unique_ptr<SimDrawing> SimDrawing::Copy() const {
  auto copy = std::make_unique<SimDrawing>(calls_, next_uuid_);
  std::map<const SimObject*, SimObject*> copied;
  for (const auto& object : arena_) {
    copy->arena_.push_back(std::make_unique<SimObject>(*object));
    // A copied SimObject still names the original drawing; this line re-points it at the copy.
    copy->arena_.back()->drawing = copy.get();
    copied[object.get()] = copy->arena_.back().get();
  }
  // A link to an object of another drawing (a malformed tree a test built)
  // stays as it is; every link into this drawing points into the copy.
  const auto remap = [&copied](SimObject*& link) {
    const auto found = copied.find(link);
    if (found != copied.end()) link = found->second;
  };
  for (const auto& object : copy->arena_) {
    for (SimObject** link : {&object->parent, &object->aux_owner, &object->first_member,
                             &object->next, &object->definition, &object->format})
      remap(*link);
    for (SimObject*& record : object->records) remap(record);
  }

  copy->active_layer = active_layer;
  remap(copy->active_layer);
  copy->layers = layers;
  for (SimObject*& layer : copy->layers) remap(layer);
  copy->worksheet_on_screen = worksheet_on_screen;
  remap(copy->worksheet_on_screen);
  copy->new_device_params = new_device_params;
  copy->new_device_ld_params = new_device_ld_params;
  copy->new_device_has_ld_data = new_device_has_ld_data;
  copy->create_returns_null = create_returns_null;
  copy->create_without_uuid = create_without_uuid;
  copy->ignore_layer_activation = ignore_layer_activation;
  copy->record_format_creation_fails = record_format_creation_fails;
  copy->ignore_deletes = ignore_deletes;
  copy->classes_ = classes_;
  copy->throw_rules_ = throw_rules_;
  // Throw rules keep their remaining counts, so a rule half used here stays half used in the copy.
  for (ThrowRule& rule : copy->throw_rules_) remap(rule.target);
  copy->pending_regen_ = pending_regen_;
  for (SimObject*& pending : copy->pending_regen_) remap(pending);
  return copy;
}

SimObject* SimDrawing::Resolve(MCObjectHandle handle) {
  // dynamic_cast yields null when the object behind the handle is not a SimObject.
  return handle ? dynamic_cast<SimObject*>(FromHandle(handle)) : nullptr;
}

SimObject* SimDrawing::NewObject(Sint16 type) {
  // unique_ptr keeps every object's address stable as arena_ grows, which the raw links depend on.
  arena_.push_back(std::make_unique<SimObject>(this, type));
  return arena_.back().get();
}

void SimDrawing::AppendMember(SimObject* container, SimObject* member) {
  member->parent = container;
  member->next = nullptr;
  if (!container->first_member) {
    container->first_member = member;
    return;
  }
  SimObject* last = container->first_member;
  // The guard caps the walk at the arena size, so a cyclic next chain in a malformed tree cannot
  // loop forever.
  for (std::size_t guard = 0; last->next && guard < arena_.size(); ++guard) last = last->next;
  last->next = member;
}

void SimDrawing::Unlink(SimObject* object) {
  SimObject* container = object->parent;
  // An object with no parent is in no list. After unlinking, parent is left set and only next is
  // cleared.
  if (!container) return;
  if (container->first_member == object) {
    container->first_member = object->next;
  } else {
    SimObject* current = container->first_member;
    for (std::size_t guard = 0; current && guard < arena_.size(); ++guard) {
      if (current->next == object) {
        current->next = object->next;
        break;
      }
      current = current->next;
    }
  }
  object->next = nullptr;
}

SimObject* SimDrawing::AddLayer(const std::string& name, Sint16 layer_type, Sint16 visibility) {
  SimObject* layer = NewObject(ObjectTypes::kLayer);
  layer->name = name;
  layer->layer_type = layer_type;
  layer->layer_visibility = visibility;
  layers.push_back(layer);
  // The first layer added becomes the active one.
  if (!active_layer) active_layer = layer;
  return layer;
}

InternalIndex SimDrawing::AddClass(const std::string& name, bool visible) {
  // Indexes start at 1 and go up one per class. The first class gets 1 and the third gets 3.
  const InternalIndex index = static_cast<InternalIndex>(classes_.size()) + 1;
  classes_[index] = {name, visible};
  return index;
}

SimObject* SimDrawing::AddSymbol(const std::string& name, bool empty) {
  SimObject* symbol = NewObject(ObjectTypes::kSymbolDefinition);
  symbol->name = name;
  if (!empty) {
    SimObject* solid = NewObject(kSolidType);
    // The solid member is a box of half-size 50 around the origin.
    solid->bounds = BoxAround({}, 50);
    AppendMember(symbol, solid);
  }
  return symbol;
}

SimObject* SimDrawing::AddLightingDevice(SimObject* layer, const std::string& uuid, SimParams params,
                                         SimParams ld_params, bool has_ld_data) {
  SimObject* device = NewObject(ObjectTypes::kPluginObject);
  device->plugin_name = "Lighting Device";
  device->uuid = uuid;
  device->params = std::move(params);
  // An empty "Symbol Name" is added when missing, so the device always has the parameter that
  // Generate and a newly created device carry.
  if (!Lookup(device->params, "Symbol Name")) device->params.emplace_back("Symbol Name", "");
  device->ld_params = std::move(ld_params);
  device->has_ld_data = has_ld_data;
  if (layer) AppendMember(layer, device);
  // Builds the geometry immediately, unlike devices the module creates, which wait for a
  // Regenerate.
  Generate(device);
  return device;
}

SimObject* SimDrawing::AddObject(SimObject* container, Sint16 type, const std::string& uuid) {
  SimObject* object = NewObject(type);
  object->uuid = uuid;
  if (container) AppendMember(container, object);
  return object;
}

SimObject* SimDrawing::AddWorksheetOnScreen() {
  worksheet_on_screen = NewObject(ObjectTypes::kWorksheet);
  return worksheet_on_screen;
}

std::optional<std::string> SimDrawing::Param(const SimObject* object, const std::string& name) {
  return Lookup(object->params, name);
}

void SimDrawing::SetParam(SimObject* object, const std::string& name, const std::string& value) {
  Store(object->params, name, value);
}

std::optional<std::string> SimDrawing::LdParam(const SimObject* object, const std::string& name) {
  return Lookup(object->ld_params, name);
}

void SimDrawing::SetLdParam(SimObject* object, const std::string& name, const std::string& value) {
  Store(object->ld_params, name, value);
}

std::optional<std::string> SimDrawing::RecordValue(const SimObject* object, const std::string& format_name,
                                                   const std::string& field) const {
  for (const SimObject* record : object->records) {
    // Takes the first attached record whose format name matches ignoring case. A record without a
    // format is skipped.
    if (record->format && SameTextIgnoringCase(record->format->name, format_name)) return Lookup(record->fields, field);
  }
  return std::nullopt;
}

std::vector<SimObject*> SimDrawing::LightingDevices() const {
  std::vector<SimObject*> devices;
  for (const auto& object : arena_) {
    // Results come in arena, that is creation, order.
    if (!object->deleted && object->type == ObjectTypes::kPluginObject && object->plugin_name == "Lighting Device")
      devices.push_back(object.get());
  }
  return devices;
}

void SimDrawing::ThrowOn(const std::string& operation, SimObject* target, int times) {
  if (target) {
    throw_rules_.push_back({operation, target, times});
  } else {
    // Untargeted throws are armed in the shared SimCalls, so they also fire for calls made through
    // other parts of the host.
    calls_.ThrowOn(operation, times);
  }
}

void SimDrawing::Enter(const char* operation, MCObjectHandle object) {
  SimObject* target = Resolve(object);
  // Counting and rules follow the object's own drawing, so a rule set on that drawing fires
  // whichever drawing was called.
  if (target && target->drawing && target->drawing != this) {
    target->drawing->Enter(operation, object);
    return;
  }
  // Counted before calls_.Enter, so the use is recorded even when the call then throws.
  if (target && target->deleted) ++dead_handle_uses;
  calls_.Enter(operation);
  for (ThrowRule& rule : throw_rules_) {
    // A spent rule (times 0) is skipped and a negative count never runs out. The first matching
    // rule throws.
    if (rule.operation != operation || rule.times == 0) continue;
    if (rule.target && rule.target != target) continue;
    if (rule.times > 0) --rule.times;
    throw SimHostFault(operation);
  }
}

void SimDrawing::VisitMatching(const std::string& criteria, const std::function<void(MCObjectHandle)>& visit) {
  if (criteria != kLightingDeviceCriteria) throw SimHostFault("VisitObjectsMatchingCriteria with unknown criteria " + criteria);
  for (SimObject* device : LightingDevices()) {
    // The list is a snapshot. This check skips devices that an earlier visit deleted.
    if (!device->deleted) visit(Handle(device));
  }
}

SimObject* SimDrawing::FindByUuid(const std::string& uuid) const {
  // An empty UUID never matches, so objects created without one cannot be found this way.
  if (uuid.empty()) return nullptr;
  for (const auto& object : arena_)
    if (!object->deleted && object->uuid == uuid) return object.get();
  return nullptr;
}

SimObject* SimDrawing::FindByName(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (const auto& object : arena_)
    if (!object->deleted && object->type != ObjectTypes::kRecord && object->name == name) return object.get();
  return nullptr;
}

SimObject* SimDrawing::FindFormat(const std::string& name) const {
  for (const auto& object : arena_)
    if (!object->deleted && object->type == ObjectTypes::kRecordFormat && object->name == name) return object.get();
  return nullptr;
}

SimObject* SimDrawing::CreateFormat(const std::string& name) {
  // Returns null when the fault flag is set, when the name is empty, or when a live format already
  // has the name.
  if (record_format_creation_fails || name.empty() || FindFormat(name)) return nullptr;
  SimObject* format = NewObject(ObjectTypes::kRecordFormat);
  format->name = name;
  return format;
}

SimObject* SimDrawing::FindRecord(SimObject* object, const std::string& format_name) const {
  for (SimObject* record : object->records)
    if (record->format && SameTextIgnoringCase(record->format->name, format_name)) return record;
  return nullptr;
}

SimObject* SimDrawing::AttachRecord(SimObject* object, SimObject* format) {
  // Attaching a format twice returns the existing record. A new record starts with a copy of the
  // format's default fields.
  if (object->refuse_records || format->type != ObjectTypes::kRecordFormat) return nullptr;
  for (SimObject* record : object->records)
    if (record->format == format) return record;
  SimObject* record = NewObject(ObjectTypes::kRecord);
  record->format = format;
  record->fields = format->fields;
  record->aux_owner = object;
  object->records.push_back(record);
  return record;
}

SimObject* SimDrawing::CreateLightingDevice(const std::string& name, const WorldPt& at, double angle) {
  // No object is made when this returns null.
  if (create_returns_null) return nullptr;
  SimObject* device = NewObject(ObjectTypes::kPluginObject);
  device->plugin_name = name;
  if (!create_without_uuid) {
    char text[40];
    // The shared counter advances on each call. At 7 this gives a UUID ending in 000000000007, and
    // the next device gets 8.
    std::snprintf(text, sizeof(text), "{5100AA00-0000-4000-8000-%012ld}", (*next_uuid_)++);
    device->uuid = text;
  }
  device->params = new_device_params;
  device->ld_params = new_device_ld_params;
  device->has_ld_data = new_device_has_ld_data;
  // The angle is in degrees. At 90, mat[0][0] and mat[1][1] are about 0, mat[0][1] is 1 and
  // mat[1][0] is -1.
  const double radians = angle * (3.14159265358979323846 / 180.0);
  device->matrix.mat[0][0] = std::cos(radians);
  device->matrix.mat[0][1] = std::sin(radians);
  device->matrix.mat[1][0] = -std::sin(radians);
  device->matrix.mat[1][1] = std::cos(radians);
  device->matrix.SetOffset({at.x, at.y, 0});
  // With no active layer, the device is left unplaced. It gets no geometry until Regenerate and
  // ReturnToHost.
  if (active_layer) AppendMember(active_layer, device);
  return device;
}

void SimDrawing::Delete(SimObject* object) {
  // Deleting twice does nothing. The object's own members are not marked deleted.
  if (ignore_deletes || object->ignore_delete || object->deleted) return;
  Unlink(object);
  object->deleted = true;
}

bool SimDrawing::ReadClassVisible(InternalIndex class_id) const {
  const auto it = classes_.find(class_id);
  // A class that was never added reads as visible.
  return it == classes_.end() ? true : it->second.second;
}

bool SimDrawing::WriteParam(SimObject* object, SimParams& set, const std::string& name, const std::string& value) {
  // Refusals come first: a refused name, or a name the set lacks, returns false, so a write never
  // creates a parameter. An override returns true either way, storing its text or nothing.
  if (object->refused_param_writes.count(name)) return false;
  if (!Lookup(set, name)) return false;
  const auto override_it = object->param_write_overrides.find(name);
  if (override_it != object->param_write_overrides.end()) {
    if (override_it->second) Store(set, name, *override_it->second);
    return true;
  }
  Store(set, name, value);
  return true;
}

void SimDrawing::Generate(SimObject* device) {
  // Previous generated geometry is dropped.
  device->first_member = nullptr;
  device->bounds.reset();
  if (device->regeneration == SimRegeneration::kNever) return;
  SimObject* container = device;
  AddObject(container, ObjectTypes::kLocus3D);
  // With generated_nesting 2, the device holds a locus and a group; that group holds another
  // group, and the content goes in the innermost one.
  for (int level = 0; level < device->generated_nesting; ++level) container = AddObject(container, ObjectTypes::kGroup);
  const WorldPt3 offset = device->matrix.GetOffset();
  SimObject* symbol = nullptr;
  if (const auto symbol_name = Param(device, "Symbol Name")) {
    SimObject* named = FindByName(*symbol_name);
    // A name that resolves to something other than a symbol definition yields a solid instead.
    if (named && named->type == ObjectTypes::kSymbolDefinition) symbol = named;
  }
  SimObject* content = AddObject(container, symbol ? ObjectTypes::kSymbolInstance : kSolidType);
  content->definition = symbol;
  content->bounds = BoxAround(offset, 50);
  device->bounds = BoxAround(offset, 50);
  // Counts only completed generations. kNever returns before this line.
  ++device->regenerations;
}

void SimDrawing::ReturnToHost() {
  std::vector<SimObject*> pending;
  // Swapping empties the queue before any device is generated. A device queued twice is generated
  // twice, and deleted ones are skipped.
  pending.swap(pending_regen_);
  for (SimObject* device : pending)
    if (!device->deleted) Generate(device);
}

}  // namespace SimHost
