/*
 * Implements the drawing services over in-memory SimDrawing objects. Calls that take no object are
 * entered on, and act on, the current drawing: the picked one, or else the initial one. Calls that
 * take an object go through Live, which enters the call on the current drawing and resolves the
 * handle, and then act through target->drawing. Returned handles go through LiveOrNull, so deleted
 * objects come back as null. drawings_ owns every drawing and never removes one, and all drawings
 * are built with the same shared uuid_sequence_ counter.
 */
#include "SimDrawingServices.h"

namespace SimHost {

namespace {
MCObjectHandle H(SimObject* object) { return SimDrawing::Handle(object); }
// Null and deleted objects both map to a null handle.
MCObjectHandle LiveOrNull(SimObject* object) { return object && !object->deleted ? H(object) : nullptr; }
}  // namespace

SimDrawingServices::SimDrawingServices() {
  // The initial drawing is made here, so drawings_ is never empty; Current and InitialDrawing rely
  // on that.
  drawings_.push_back(std::make_unique<SimDrawing>(Calls(), uuid_sequence_));
}

SimDrawingServices::~SimDrawingServices() = default;

SimDrawing& SimDrawingServices::Current() const {
  SimDrawing* picked = PickedDrawing();
  // With no picked drawing, the front entry is used, and it is always the initial drawing.
  return picked ? *picked : *drawings_.front();
}

SimDrawing& SimDrawingServices::DrawingForNewDocument() {
  // The first request gets the initial drawing and later requests get a new empty drawing each.
  // For example, the first new document reuses the drawing made in the constructor, and the second
  // gets drawings_[1].
  if (!initial_handed_out_) {
    initial_handed_out_ = true;
    return InitialDrawing();
  }
  drawings_.push_back(std::make_unique<SimDrawing>(Calls(), uuid_sequence_));
  return *drawings_.back();
}

SimDrawing& SimDrawingServices::AddCopyOf(const SimDrawing& source) {
  // Setting the flag makes the next DrawingForNewDocument append a fresh drawing instead of
  // reusing the initial one.
  initial_handed_out_ = true;
  drawings_.push_back(source.Copy());
  return *drawings_.back();
}

void SimDrawingServices::ReturnToHost() {
  for (const auto& drawing : drawings_) drawing->ReturnToHost();
}

// The call is entered on the current drawing even when the object belongs to another drawing.
// Null, unresolvable and deleted handles all give null.
SimObject* SimDrawingServices::Live(const char* operation, MCObjectHandle object) {
  Drawing().Enter(operation, object);
  SimObject* target = SimDrawing::Resolve(object);
  return target && !target->deleted ? target : nullptr;
}

Sint16 SimDrawingServices::ReadObjectType(MCObjectHandle object) {
  // A null handle returns 0 without counting a call.
  if (!object) return 0;
  Drawing().Enter("ReadObjectType", object);
  SimObject* target = SimDrawing::Resolve(object);
  // Handles that do not resolve to a SimObject are read through their SimObjectBase header; an
  // example is the document object handed out by SimHostServices, whose type is
  // kDocumentObjectType.
  if (!target) return FromHandle(object)->type;  // an object of another host part
  return target->deleted ? 0 : target->type;
}

void SimDrawingServices::VisitObjectsMatchingCriteria(const TXString& criteria,
                                                      const VectorWorks::ObjectVisitor& visit) {
  Drawing().Enter("VisitObjectsMatchingCriteria");
  Drawing().VisitMatching(criteria.GetStdString(), visit);
}

bool SimDrawingServices::LookUpObjectByUuid(const TXString& uuid, MCObjectHandle& object) {
  Drawing().Enter("LookUpObjectByUuid");
  SimObject* found = Drawing().FindByUuid(uuid.GetStdString());
  // On a miss the output handle is set to null, not left as the caller gave it.
  object = found ? H(found) : nullptr;
  return found != nullptr;
}

bool SimDrawingServices::ReadObjectUuid(MCObjectHandle object, TXString& uuid) {
  SimObject* target = Live("ReadObjectUuid", object);
  // uuid_unreadable makes the read fail even for a live object.
  if (!target || target->uuid_unreadable) return false;
  uuid = TXString(target->uuid);
  return true;
}

MCObjectHandle SimDrawingServices::LookUpObjectByName(const TXString& name) {
  Drawing().Enter("LookUpObjectByName");
  return LiveOrNull(Drawing().FindByName(name.GetStdString()));
}

bool SimDrawingServices::ReadObjectName(MCObjectHandle object, TXString& name) {
  SimObject* target = Live("ReadObjectName", object);
  // An empty name counts as having no name.
  if (!target || target->name.empty()) return false;
  name = TXString(target->name);
  return true;
}

bool SimDrawingServices::ReadObjectMatrix(MCObjectHandle object, TransformMatrix& matrix) {
  SimObject* target = Live("ReadObjectMatrix", object);
  if (!target) return false;
  matrix = target->matrix;
  return true;
}

bool SimDrawingServices::WriteObjectMatrix(MCObjectHandle object, const TransformMatrix& matrix) {
  SimObject* target = Live("WriteObjectMatrix", object);
  if (!target) return false;
  // With drop_matrix_writes set, the call reports success but the matrix stays unchanged.
  if (!target->drop_matrix_writes) target->matrix = matrix;
  return true;
}

void SimDrawingServices::ReadObjectBounds3D(MCObjectHandle object, WorldCube& cube) {
  SimObject* target = Live("ReadObjectBounds3D", object);
  // The caller's cube is left untouched when the object is dead or has no bounds.
  if (target && target->bounds) cube = *target->bounds;
}

MCObjectHandle SimDrawingServices::ReadParentObject(MCObjectHandle object) {
  SimObject* target = Live("ReadParentObject", object);
  return target ? LiveOrNull(target->parent) : nullptr;
}

MCObjectHandle SimDrawingServices::ReadAuxOwner(MCObjectHandle object) {
  SimObject* target = Live("ReadAuxOwner", object);
  return target ? LiveOrNull(target->aux_owner) : nullptr;
}

MCObjectHandle SimDrawingServices::ReadFirstMember(MCObjectHandle container) {
  SimObject* target = Live("ReadFirstMember", container);
  return target ? LiveOrNull(target->first_member) : nullptr;
}

MCObjectHandle SimDrawingServices::ReadNextObject(MCObjectHandle object) {
  SimObject* target = Live("ReadNextObject", object);
  // A deleted next object ends a walk with null; it is not skipped over to a later live object.
  return target ? LiveOrNull(target->next) : nullptr;
}

MCObjectHandle SimDrawingServices::ReadInstanceDefinition(MCObjectHandle instance) {
  SimObject* target = Live("ReadInstanceDefinition", instance);
  // Only symbol instances report a definition; other types give null even if definition is set.
  return target && target->type == ObjectTypes::kSymbolInstance ? LiveOrNull(target->definition) : nullptr;
}

InternalIndex SimDrawingServices::ReadObjectClassId(MCObjectHandle object) {
  SimObject* target = Live("ReadObjectClassId", object);
  return target ? target->class_id : 0;
}

bool SimDrawingServices::ReadClassVisibility(InternalIndex class_id) {
  Drawing().Enter("ReadClassVisibility");
  return Drawing().ReadClassVisible(class_id);
}

bool SimDrawingServices::ReadObjectVariable(MCObjectHandle object, Sint16 selector, TVariableBlock& value) {
  SimObject* target = Live("ReadObjectVariable", object);
  if (!target) return false;
  // Only ovLayerType on a layer object is answered. Every other selector fails and leaves value
  // untouched.
  if (selector == ovLayerType && target->type == ObjectTypes::kLayer && !target->layer_type_unreadable) {
    value.SetSint16(target->layer_type);
    return true;
  }
  return false;
}

Sint32 SimDrawingServices::ReadParamCount(MCObjectHandle object) {
  SimObject* target = Live("ReadParamCount", object);
  return target ? static_cast<Sint32>(target->params.size()) : 0;
}

bool SimDrawingServices::ReadParamName(MCObjectHandle object, Sint32 index, TXString& name) {
  SimObject* target = Live("ReadParamName", object);
  // Negative and past-the-end indices fail before the cast indexes params.
  if (!target || index < 0 || static_cast<std::size_t>(index) >= target->params.size()) return false;
  name = TXString(target->params[static_cast<std::size_t>(index)].first);
  return true;
}

bool SimDrawingServices::ReadParamValue(MCObjectHandle object, const TXString& name, TXString& value) {
  SimObject* target = Live("ReadParamValue", object);
  // Names listed as unreadable fail before any lookup.
  if (!target || target->unreadable_params.count(name.GetStdString())) return false;
  const auto found = SimDrawing::Param(target, name.GetStdString());
  if (!found) return false;
  value = TXString(*found);
  return true;
}

bool SimDrawingServices::WriteParamValue(MCObjectHandle object, const TXString& name, const TXString& value) {
  SimObject* target = Live("WriteParamValue", object);
  if (!target) return false;
  // The result of WriteParam on the object's params list is what the caller gets.
  return SimDrawing::WriteParam(target, target->params, name.GetStdString(), value.GetStdString());
}

MCObjectHandle SimDrawingServices::LookUpRecordFormat(const TXString& name) {
  Drawing().Enter("LookUpRecordFormat");
  return LiveOrNull(Drawing().FindFormat(name.GetStdString()));
}

MCObjectHandle SimDrawingServices::CreateRecordFormat(const TXString& name) {
  Drawing().Enter("CreateRecordFormat");
  // The format is created in the current drawing, not in the drawing of any object.
  return LiveOrNull(Drawing().CreateFormat(name.GetStdString()));
}

bool SimDrawingServices::SetRecordFormatVisibility(MCObjectHandle format, bool visible) {
  SimObject* target = Live("SetRecordFormatVisibility", format);
  if (!target || target->type != ObjectTypes::kRecordFormat) return false;
  target->format_visible = visible;
  return true;
}

Sint32 SimDrawingServices::ReadRecordFieldIndex(MCObjectHandle format_or_record, const TXString& field) {
  SimObject* target = Live("ReadRecordFieldIndex", format_or_record);
  if (!target) return -1;
  // The first field with a matching name wins, so for fields {"A", "B"} the field "B" gives 1. The
  // loop accepts formats and records alike.
  for (std::size_t i = 0; i < target->fields.size(); ++i)
    if (target->fields[i].first == field.GetStdString()) return static_cast<Sint32>(i);
  return -1;
}

bool SimDrawingServices::AddRecordTextField(MCObjectHandle format, const TXString& field,
                                            const TXString& default_value) {
  SimObject* target = Live("AddRecordTextField", format);
  if (!target || target->type != ObjectTypes::kRecordFormat) return false;
  // A field name that already exists is appended again, and lookups by name find the earlier
  // entry.
  target->fields.emplace_back(field.GetStdString(), default_value.GetStdString());
  return true;
}

MCObjectHandle SimDrawingServices::FindRecordOnObject(MCObjectHandle object, const TXString& format_name) {
  SimObject* target = Live("FindRecordOnObject", object);
  return target ? LiveOrNull(target->drawing->FindRecord(target, format_name.GetStdString()))
                : nullptr;
}

MCObjectHandle SimDrawingServices::AttachRecord(MCObjectHandle object, MCObjectHandle format) {
  SimObject* target = Live("AttachRecord", object);
  // The format is resolved directly, so only the object's call is entered. A deleted format gives
  // null.
  SimObject* record_format = SimDrawing::Resolve(format);
  if (!target || !record_format || record_format->deleted) return nullptr;
  return LiveOrNull(target->drawing->AttachRecord(target, record_format));
}

bool SimDrawingServices::ReadRecordField(MCObjectHandle record, const TXString& field, TXString& value) {
  SimObject* target = Live("ReadRecordField", record);
  if (!target || target->type != ObjectTypes::kRecord) return false;
  for (const auto& [name, text] : target->fields) {
    if (name == field.GetStdString()) {
      value = TXString(text);
      return true;
    }
  }
  return false;
}

bool SimDrawingServices::WriteRecordField(MCObjectHandle record, const TXString& field, const TXString& value) {
  SimObject* target = Live("WriteRecordField", record);
  if (!target || target->type != ObjectTypes::kRecord) return false;
  // When the record's owner has drop_record_writes set, the call reports success without changing
  // any field. Records without an aux_owner are not affected.
  if (target->aux_owner && target->aux_owner->drop_record_writes) return true;
  for (auto& [name, text] : target->fields) {
    if (name == field.GetStdString()) {
      text = value.GetStdString();
      return true;
    }
  }
  return false;
}

bool SimDrawingServices::PreparePluginObjectType(const TXString& name, bool) {
  Drawing().Enter("PreparePluginObjectType");
  // Only the name "Lighting Device" is accepted; the flag is ignored.
  return name.GetStdString() == "Lighting Device";
}

MCObjectHandle SimDrawingServices::CreatePluginObjectAt(const TXString& name, const WorldPt& at, double angle, bool) {
  Drawing().Enter("CreatePluginObjectAt");
  // The device is created in the current drawing and placed at the given point and angle.
  return LiveOrNull(Drawing().CreateLightingDevice(name.GetStdString(), at, angle));
}

void SimDrawingServices::RegenerateObject(MCObjectHandle object) {
  SimObject* target = Live("RegenerateObject", object);
  // Regeneration is asked of the object's own drawing; per the header, it completes when
  // ReturnToHost runs.
  if (target) target->drawing->Regenerate(target);
}

void SimDrawingServices::DeleteHostObject(MCObjectHandle object, bool) {
  SimObject* target = Live("DeleteHostObject", object);
  if (target) target->drawing->Delete(target);
}

MCObjectHandle SimDrawingServices::ReadActiveLayer() {
  Drawing().Enter("ReadActiveLayer");
  return LiveOrNull(Drawing().active_layer);
}

void SimDrawingServices::MakeLayerActive(MCObjectHandle layer) {
  SimObject* target = Live("MakeLayerActive", layer);
  // Non-layers are ignored, and with ignore_layer_activation set the call is counted but the
  // active layer stays unchanged.
  if (target && target->type == ObjectTypes::kLayer && !target->drawing->ignore_layer_activation)
    target->drawing->active_layer = target;
}

void SimDrawingServices::VisitLayers(const VectorWorks::ObjectVisitor& visit) {
  Drawing().Enter("VisitLayers");
  // The loop walks a copy, so the visitor may add or delete layers. Layers added during the walk
  // are not visited, and a layer deleted by an earlier visit is skipped because deleted is checked
  // at visit time.
  const std::vector<SimObject*> layers = Drawing().layers;
  for (SimObject* layer : layers)
    if (!layer->deleted) visit(H(layer));
}

Sint16 SimDrawingServices::ReadLayerVisibility(MCObjectHandle layer) {
  SimObject* target = Live("ReadLayerVisibility", layer);
  return target ? target->layer_visibility : 0;
}

MCObjectHandle SimDrawingServices::FindWorksheetOnScreen() {
  Drawing().Enter("FindWorksheetOnScreen");
  return LiveOrNull(Drawing().worksheet_on_screen);
}

void SimDrawingServices::RecalculateWorksheetNow(MCObjectHandle worksheet) {
  SimObject* target = Live("RecalculateWorksheetNow", worksheet);
  // A recalculation only increments the counter on the worksheet's own drawing.
  if (target) ++target->drawing->worksheet_recalculations;
}

}  // namespace SimHost
