// The simulated host's side of the drawing services: every operation works on
// the in-memory SimDrawing, is counted under its own name and honours the
// drawing's fault knobs (see SimDrawing.h). Handles of deleted objects are
// counted as dead-handle uses and then treated like null handles.
//
// The services keep every drawing of the host for as long as the host lives,
// so that a handle from any of them keeps resolving. They work on the current
// drawing: the one the joined host picks (SimSDK: the active document's), and
// the initial drawing (the one made with the services) until it picks one.
// An operation given an object works in that object's drawing.
#pragma once

#include <memory>
#include <vector>

#include "ISDKDrawingServices.h"
#include "SimCalls.h"
#include "SimDrawing.h"
#include "SimHandle.h"

namespace SimHost {

class SimDrawingServices : public virtual VectorWorks::ISDKDrawingServices, public virtual SimCallRecorder {
 public:
  SimDrawingServices();
  ~SimDrawingServices() override;

  // The current drawing.
  SimDrawing& Drawing() { return Current(); }
  const SimDrawing& Drawing() const { return Current(); }
  // The drawing made with the services, before any document.
  SimDrawing& InitialDrawing() { return *drawings_.front(); }
  // The drawing for a new document: the initial drawing for the first one
  // asked for, then a new empty drawing each time.
  SimDrawing& DrawingForNewDocument();
  // A new drawing holding a deep copy of `source` (SimDrawing::Copy). Taking
  // one also counts as handing out the initial drawing.
  SimDrawing& AddCopyOf(const SimDrawing& source);
  // Control returns to the host: the regenerations asked for complete in
  // every drawing.
  void ReturnToHost();

  Sint16 ReadObjectType(MCObjectHandle object) override;

  void VisitObjectsMatchingCriteria(const TXString& criteria, const VectorWorks::ObjectVisitor& visit) override;
  bool LookUpObjectByUuid(const TXString& uuid, MCObjectHandle& object) override;
  bool ReadObjectUuid(MCObjectHandle object, TXString& uuid) override;
  MCObjectHandle LookUpObjectByName(const TXString& name) override;
  bool ReadObjectName(MCObjectHandle object, TXString& name) override;

  bool ReadObjectMatrix(MCObjectHandle object, TransformMatrix& matrix) override;
  bool WriteObjectMatrix(MCObjectHandle object, const TransformMatrix& matrix) override;
  void ReadObjectBounds3D(MCObjectHandle object, WorldCube& cube) override;

  MCObjectHandle ReadParentObject(MCObjectHandle object) override;
  MCObjectHandle ReadAuxOwner(MCObjectHandle object) override;
  MCObjectHandle ReadFirstMember(MCObjectHandle container) override;
  MCObjectHandle ReadNextObject(MCObjectHandle object) override;
  MCObjectHandle ReadInstanceDefinition(MCObjectHandle instance) override;

  InternalIndex ReadObjectClassId(MCObjectHandle object) override;
  bool ReadClassVisibility(InternalIndex class_id) override;
  bool ReadObjectVariable(MCObjectHandle object, Sint16 selector, TVariableBlock& value) override;

  Sint32 ReadParamCount(MCObjectHandle object) override;
  bool ReadParamName(MCObjectHandle object, Sint32 index, TXString& name) override;
  bool ReadParamValue(MCObjectHandle object, const TXString& name, TXString& value) override;
  bool WriteParamValue(MCObjectHandle object, const TXString& name, const TXString& value) override;

  MCObjectHandle LookUpRecordFormat(const TXString& name) override;
  MCObjectHandle CreateRecordFormat(const TXString& name) override;
  bool SetRecordFormatVisibility(MCObjectHandle format, bool visible) override;
  Sint32 ReadRecordFieldIndex(MCObjectHandle format_or_record, const TXString& field) override;
  bool AddRecordTextField(MCObjectHandle format, const TXString& field, const TXString& default_value) override;
  MCObjectHandle FindRecordOnObject(MCObjectHandle object, const TXString& format_name) override;
  MCObjectHandle AttachRecord(MCObjectHandle object, MCObjectHandle format) override;
  bool ReadRecordField(MCObjectHandle record, const TXString& field, TXString& value) override;
  bool WriteRecordField(MCObjectHandle record, const TXString& field, const TXString& value) override;

  bool PreparePluginObjectType(const TXString& name, bool flag) override;
  MCObjectHandle CreatePluginObjectAt(const TXString& name, const WorldPt& at, double angle, bool flag) override;
  void RegenerateObject(MCObjectHandle object) override;
  void DeleteHostObject(MCObjectHandle object, bool flag) override;

  MCObjectHandle ReadActiveLayer() override;
  void MakeLayerActive(MCObjectHandle layer) override;
  void VisitLayers(const VectorWorks::ObjectVisitor& visit) override;
  Sint16 ReadLayerVisibility(MCObjectHandle layer) override;
  MCObjectHandle FindWorksheetOnScreen() override;
  void RecalculateWorksheetNow(MCObjectHandle worksheet) override;

 protected:
  // The drawing the joined host picks as the current one; null: the
  // initial drawing.
  virtual SimDrawing* PickedDrawing() const { return nullptr; }

 private:
  // Counts the call and gives the live simulated object, or null.
  SimObject* Live(const char* operation, MCObjectHandle object);
  SimDrawing& Current() const;

  std::shared_ptr<long> uuid_sequence_ = std::make_shared<long>(1);
  std::vector<std::unique_ptr<SimDrawing>> drawings_;  // the initial one first
  bool initial_handed_out_ = false;
};

}  // namespace SimHost
