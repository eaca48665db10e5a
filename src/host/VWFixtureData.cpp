/*
 * Implements the Lighting Device field toolkit: conversion between std::string and TXString,
 * tolerant parameter reads, the identity record's read and verified write, compact JSON
 * diagnostics and two best-effort follow-ups. Reads turn host failures into absent values or empty
 * text, WriteKestruneFixtureId turns them into a result code, and the follow-ups swallow them;
 * only a binding exception in LoadLightingDeviceData gets through. The identity write always reads
 * the record back, so Written means the value was seen on the object.
 */
#include "VWFixtureData.h"

#include <algorithm>

#include "IDataTagSupport.h"
#include "ISDK.h"
#include "VWParametricObj.h"
#include "VWRecordObj.h"

namespace LXSync::FixtureData {

using VectorWorks::SpotlightInterfaces::IID_LightingDeviceData;
using VectorWorks::SpotlightInterfaces::ILightingDeviceData;

TXString ToTX(const std::string& text) { return TXString(text); }

std::string FromTX(const TXString& text) { return text.GetStdString(); }

std::optional<TXString> GetParamText(const VWFC::VWObjects::VWParametricObj& view, const std::string& name) {
  try {
    TXString value = view.GetParamValue(ToTX(name));
    value.Trim();
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

LightingDeviceDataPtr LoadLightingDeviceData(MCObjectHandle object) {
  LightingDeviceDataPtr data;
  // A failed query drops any partly received pointer, so an empty holder always means the
  // interface is unavailable.
  if (GS_VWQueryInterface(IID_LightingDeviceData, data.ReceiveUnknown()) != VectorWorks::kVCOMError_NoError) {
    data.Reset();
    return data;
  }
  if (!data) return data;
  // A throw here releases the query's reference through the holder.
  if (!data->BindLightingDevice(object)) data.Reset();
  return data;
}

std::set<std::string> LightingDeviceParamNames(ILightingDeviceData* data) {
  std::set<std::string> names;
  if (!data) return names;
  try {
    const Sint32 count = data->CountLightingDeviceParams();
    for (Sint32 index = 0; index < count; ++index) {
      TXString name;
      // A failed name read ends the list at that index instead of skipping it; the set removes
      // duplicates and orders the names.
      if (!data->ReadLightingDeviceParamName(index, name)) break;
      name.Trim();
      if (!name.IsEmpty()) names.insert(FromTX(name));
    }
  } catch (...) {
    // The names gathered so far are the answer.
  }
  return names;
}

std::optional<TXString> GetLightingDeviceParamText(ILightingDeviceData* data, const std::string& name) {
  if (!data) return std::nullopt;
  try {
    TXString value;
    // A read that reports failure is absent, as is a throw; a successful but empty read gives the
    // empty text.
    if (!data->ReadLightingDeviceParam(ToTX(name), value, 0, -2)) return std::nullopt;
    value.Trim();
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

std::string ReadKestruneFixtureId(MCObjectHandle object) {
  if (!object) return std::string();
  try {
    const MCObjectHandle record =
        VWFC::VWObjects::VWRecordObj::GetRecordObject(object, ToTX(kKestruneIdentityFormat));
    // A device without the identity record has no identity, which reads as the empty text.
    if (!record) return std::string();
    TXString value = VWFC::VWObjects::VWRecordObj(record).GetParamString(ToTX(kKestruneIdentityField));
    value.Trim();
    return FromTX(value);
  } catch (...) {
    return std::string();
  }
}

namespace {

// Leaves the format hidden and holding the identity field.
void CompleteIdentityFormat(VWFC::VWObjects::VWRecordFormatObj& format) {
  format.SetFormatVisibility(false);
  // GetParamIndex answers -1 for a missing field, and only then is the field added, so repeated
  // calls keep a single field.
  if (format.GetParamIndex(ToTX(kKestruneIdentityField)) == -1)
    format.AddParamString(ToTX(kKestruneIdentityField), TXString());
}

}  // namespace

IdentityWriteResult WriteKestruneFixtureId(MCObjectHandle object, const std::string& identity) {
  if (!object || identity.empty()) return IdentityWriteResult::Skipped;
  try {
    // An identity that is already present is left alone without touching the record format.
    if (ReadKestruneFixtureId(object) == identity) return IdentityWriteResult::AlreadyCurrent;
    MCObjectHandle format_handle = VWFC::VWObjects::VWRecordFormatObj::GetRecordFormat(ToTX(kKestruneIdentityFormat));
    // The format is created on first use, and failing to create it gives Failed.
    if (!format_handle) {
      VWFC::VWObjects::VWRecordFormatObj created(ToTX(kKestruneIdentityFormat));
      if (!created.GetThisObject()) return IdentityWriteResult::Failed;
      CompleteIdentityFormat(created);
      format_handle = created.GetThisObject();
    }
    VWFC::VWObjects::VWRecordFormatObj format(format_handle);
    // Completed again even when it already existed, so an existing format also ends hidden and
    // holding the field.
    CompleteIdentityFormat(format);
    VWFC::VWObjects::VWRecordObj record(format_handle, object);
    record.SetParamString(ToTX(kKestruneIdentityField), ToTX(identity));
    // Written only when the read-back matches. An identity with a trailing space reads back
    // trimmed, differs and gives Failed.
    return ReadKestruneFixtureId(object) == identity ? IdentityWriteResult::Written : IdentityWriteResult::Failed;
  } catch (...) {
    return IdentityWriteResult::Failed;
  }
}

std::string JsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // Bytes of 128 and above pass through unchanged, which keeps UTF-8 sequences intact; other
        // bytes below 32 are dropped, so "a\x01b" becomes "ab".
        if (static_cast<unsigned char>(c) >= 32) out += c;
        break;
    }
  }
  return out;
}

std::string FieldListJson(const std::vector<std::string>& names, std::size_t limit) {
  std::string out = "[";
  // For example, 10 names with a limit of 8 give eight quoted names followed by "+2 more", and a
  // limit of 0 with 3 names gives ["+3 more"].
  const std::size_t shown = std::min(names.size(), limit);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ",";
    out += "\"" + JsonEscape(names[i]) + "\"";
  }
  if (names.size() > limit) {
    if (shown > 0) out += ",";
    out += "\"+" + std::to_string(names.size() - limit) + " more\"";
  }
  out += "]";
  return out;
}

std::vector<std::string> FieldNames(const StringMap& map) {
  std::vector<std::string> names;
  names.reserve(map.size());
  for (const auto& entry : map)
    if (!entry.first.empty()) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<ApplyFieldResult> BuildFieldResults(const StringMap& map, const std::string& status,
                                                const std::string& message) {
  std::vector<ApplyFieldResult> results;
  results.reserve(map.size());
  for (const auto& [name, value] : map) {
    if (name.empty()) continue;
    ApplyFieldResult result;
    result.vw_field = name;
    result.status = status;
    result.value = value;
    result.message = message;
    results.push_back(std::move(result));
  }
  return results;
}

std::string ApplyDiagnostic(const FixturePayload& payload, const std::string& reason,
                            const std::vector<std::string>& field_names, const std::string& detail) {
  std::string out = "{\"direction\":\"ks_to_vw\",\"reason\":\"" + JsonEscape(reason) + "\",\"vectorworks_uid\":\"" +
                    JsonEscape(payload.vectorworks_uid) + "\"";
  // Optional numbers appear only when the payload has them; field_count gives the full total while
  // the list shows at most eight names.
  if (payload.fixture_id) out += ",\"fixture_id\":" + std::to_string(*payload.fixture_id);
  if (payload.channel) out += ",\"channel\":" + std::to_string(*payload.channel);
  if (payload.absolute_address) out += ",\"absolute_address\":" + std::to_string(*payload.absolute_address);
  out += ",\"field_count\":" + std::to_string(field_names.size());
  out += ",\"fields\":" + FieldListJson(field_names, 8);
  // detail is omitted when empty.
  if (!detail.empty()) out += ",\"detail\":\"" + JsonEscape(detail) + "\"";
  out += "}";
  return out;
}

void RecalculateVisibleWorksheet() {
  try {
    const MCObjectHandle worksheet = gSDK->FindWorksheetOnScreen();
    // Only the worksheet found on screen is recalculated.
    if (worksheet) gSDK->RecalculateWorksheetNow(worksheet);
  } catch (...) {
    // A worksheet that cannot be recalculated is recalculated by the user.
  }
}

void RefreshDataTagsForTaggedObject(MCObjectHandle object) {
  if (!object) return;
  try {
    auto support = gDataTagSupport();
    // Without data tag support nothing is refreshed.
    if (support) support->RefreshObjectDataTags(object);
  } catch (...) {
    // Data tags refresh themselves on the next redraw.
  }
}

}  // namespace LXSync::FixtureData
