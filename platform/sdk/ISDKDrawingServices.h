// Drawing services of the main interface: object search, identity, geometry,
// hierarchy, parameters, records, creation and deletion, layers, classes and
// worksheets.
//
// Host thread only. A handle is valid until the object is deleted; the host
// never frees memory behind the module's back within one call of the module.
// Operations that can fail report it in their result (false or a null
// handle); a host failure of any operation may also arrive as an exception.
#pragma once

#include <functional>

#include "SDKDrawingTypes.h"
#include "SDKTypes.h"
#include "TXString.h"
#include "TransformMatrix.h"

namespace VectorWorks {

// Called once per object, before the visiting operation returns.
using ObjectVisitor = std::function<void(MCObjectHandle object)>;

class ISDKDrawingServices {
 public:
  virtual ~ISDKDrawingServices() = default;
  // -- drawing services (objects, layers, classes, worksheets) --
  // Type code of any host object, tagged data nodes included (76); 0 for none.
  virtual Sint16 ReadObjectType(MCObjectHandle object) = 0;

  // Objects -------------------------------------------------------------------
  // Visits every object of the drawing that matches a criteria text such as
  // "((PON='Lighting Device'))", in the host's order.
  virtual void VisitObjectsMatchingCriteria(const TXString& criteria, const ObjectVisitor& visit) = 0;
  virtual bool LookUpObjectByUuid(const TXString& uuid, MCObjectHandle& object) = 0;
  virtual bool ReadObjectUuid(MCObjectHandle object, TXString& uuid) = 0;
  virtual MCObjectHandle LookUpObjectByName(const TXString& name) = 0;
  virtual bool ReadObjectName(MCObjectHandle object, TXString& name) = 0;

  virtual bool ReadObjectMatrix(MCObjectHandle object, TransformMatrix& matrix) = 0;
  virtual bool WriteObjectMatrix(MCObjectHandle object, const TransformMatrix& matrix) = 0;
  // Fills the cube when the object has geometry; leaves it untouched otherwise.
  virtual void ReadObjectBounds3D(MCObjectHandle object, WorldCube& cube) = 0;

  virtual MCObjectHandle ReadParentObject(MCObjectHandle object) = 0;
  virtual MCObjectHandle ReadAuxOwner(MCObjectHandle object) = 0;
  virtual MCObjectHandle ReadFirstMember(MCObjectHandle container) = 0;
  virtual MCObjectHandle ReadNextObject(MCObjectHandle object) = 0;
  // The symbol definition of a symbol instance (type 15).
  virtual MCObjectHandle ReadInstanceDefinition(MCObjectHandle instance) = 0;

  virtual InternalIndex ReadObjectClassId(MCObjectHandle object) = 0;
  // True when the class is visible.
  virtual bool ReadClassVisibility(InternalIndex class_id) = 0;
  virtual bool ReadObjectVariable(MCObjectHandle object, Sint16 selector, TVariableBlock& value) = 0;

  // Parameters of a plug-in object.
  virtual Sint32 ReadParamCount(MCObjectHandle object) = 0;
  virtual bool ReadParamName(MCObjectHandle object, Sint32 index, TXString& name) = 0;
  virtual bool ReadParamValue(MCObjectHandle object, const TXString& name, TXString& value) = 0;
  virtual bool WriteParamValue(MCObjectHandle object, const TXString& name, const TXString& value) = 0;

  // Record formats and the records attached to objects.
  virtual MCObjectHandle LookUpRecordFormat(const TXString& name) = 0;
  virtual MCObjectHandle CreateRecordFormat(const TXString& name) = 0;
  virtual bool SetRecordFormatVisibility(MCObjectHandle format, bool visible) = 0;
  // Index of a field in a format or record; -1 when there is none.
  virtual Sint32 ReadRecordFieldIndex(MCObjectHandle format_or_record, const TXString& field) = 0;
  virtual bool AddRecordTextField(MCObjectHandle format, const TXString& field, const TXString& default_value) = 0;
  // The object's record of the named format (names compared without regard to
  // case); null when it has none.
  virtual MCObjectHandle FindRecordOnObject(MCObjectHandle object, const TXString& format_name) = 0;
  // Attaches a record of the format (or finds the one attached).
  virtual MCObjectHandle AttachRecord(MCObjectHandle object, MCObjectHandle format) = 0;
  virtual bool ReadRecordField(MCObjectHandle record, const TXString& field, TXString& value) = 0;
  virtual bool WriteRecordField(MCObjectHandle record, const TXString& field, const TXString& value) = 0;

  // Creation, regeneration, deletion. RegenerateObject completes only after
  // control has returned to the host.
  virtual bool PreparePluginObjectType(const TXString& name, bool flag) = 0;
  virtual MCObjectHandle CreatePluginObjectAt(const TXString& name, const WorldPt& at, double angle, bool flag) = 0;
  virtual void RegenerateObject(MCObjectHandle object) = 0;
  virtual void DeleteHostObject(MCObjectHandle object, bool flag) = 0;

  // Layers and worksheets ------------------------------------------------------
  virtual MCObjectHandle ReadActiveLayer() = 0;
  virtual void MakeLayerActive(MCObjectHandle layer) = 0;
  // Visits the layers in the host's stacking order.
  virtual void VisitLayers(const ObjectVisitor& visit) = 0;
  // 0 visible, -1 hidden, 2 grayed.
  virtual Sint16 ReadLayerVisibility(MCObjectHandle layer) = 0;
  virtual MCObjectHandle FindWorksheetOnScreen() = 0;
  virtual void RecalculateWorksheetNow(MCObjectHandle worksheet) = 0;
};

}  // namespace VectorWorks
