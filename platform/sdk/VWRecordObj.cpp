/*
 * Wraps record formats and the records attached to objects. Each member that acts on object_ first
 * calls RequireHandle, so a wrapper whose handle is null throws VWException when used instead of
 * passing null to the host. Host refusals throw as well, except in GetParamIndex, which returns
 * the host's index as it is.
 */
#include "VWRecordObj.h"

#include "ISDK.h"
#include "VWException.h"

namespace VWFC::VWObjects {

namespace {
void RequireHandle(MCObjectHandle object) {
  if (!object) throw VWException("No record object.");
}
}  // namespace

// The host's result is kept as it is, null included; a failed creation only shows at the first
// member call.
VWRecordFormatObj::VWRecordFormatObj(const TXString& name) : VWObject(gSDK->CreateRecordFormat(name)) {}

MCObjectHandle VWRecordFormatObj::GetRecordFormat(const TXString& name) { return gSDK->LookUpRecordFormat(name); }

void VWRecordFormatObj::SetFormatVisibility(bool visible) {
  RequireHandle(object_);
  if (!gSDK->SetRecordFormatVisibility(object_, visible)) throw VWException("The format visibility was not set.");
}

Sint32 VWRecordFormatObj::GetParamIndex(const TXString& field) const {
  RequireHandle(object_);
  return gSDK->ReadRecordFieldIndex(object_, field);
}

void VWRecordFormatObj::AddParamString(const TXString& field, const TXString& default_value) {
  RequireHandle(object_);
  if (!gSDK->AddRecordTextField(object_, field, default_value)) throw VWException("The record field was not added.");
}

VWRecordObj::VWRecordObj(MCObjectHandle format, MCObjectHandle object)
    : VWObject(format && object ? gSDK->AttachRecord(object, format) : nullptr) {
  RequireHandle(object_);
}

MCObjectHandle VWRecordObj::GetRecordObject(MCObjectHandle object, const TXString& format_name) {
  return object ? gSDK->FindRecordOnObject(object, format_name) : nullptr;
}

TXString VWRecordObj::GetParamString(const TXString& field) const {
  RequireHandle(object_);
  TXString value;
  if (!gSDK->ReadRecordField(object_, field, value)) throw VWException("The record field could not be read.");
  return value;
}

void VWRecordObj::SetParamString(const TXString& field, const TXString& value) {
  RequireHandle(object_);
  if (!gSDK->WriteRecordField(object_, field, value)) throw VWException("The record field could not be written.");
}

}  // namespace VWFC::VWObjects
