/*
 * Compares field texts under the blank-number table and writes a field only when its current text
 * differs. The write goes through the parametric view first and falls back to the Lighting Device
 * data. RequestedFieldResult turns a write outcome into a field status.
 * VerifyAppliedParamTextFields then reads applied fields back through the same data-or-view choice
 * that extraction uses. Fields carried by a requested geometry key are skipped here and left to
 * the transform path.
 */
#include "VWFixtureVerification.h"

#include <algorithm>
#include <cmath>

#include "VWFixtureData.h"
#include "VWObjectGeometry.h"
#include "VWParametricObj.h"

namespace LXSync {

// Text that does not parse, including empty text, is not a blank number. Under ZeroIsBlank "0.0"
// is blank but "-0.5" is not. Under NonPositiveIsBlank "0.9" truncates to 0 and is blank, while
// "1.2" is not.
bool IsVectorworksBlankNumber(const std::string& text, VectorworksBlankPolicy policy) {
  double value = 0;
  if (!TryParseVectorworksNumber(text, value)) return false;
  if (policy == VectorworksBlankPolicy::ZeroIsBlank) return value == 0.0;
  return std::trunc(value) <= 0.0;
}

std::string TrimVectorworksFieldValue(const std::string& text) {
  constexpr const char* kTrimmed = " \t\n\r";
  const std::size_t start = text.find_first_not_of(kTrimmed);
  if (start == std::string::npos) return std::string();
  const std::size_t end = text.find_last_not_of(kTrimmed);
  return text.substr(start, end - start + 1);
}

bool VectorworksMappedFieldValuesEqual(const StringMap& field_mapping, const std::string& vw_field,
                                       const std::string& a, const std::string& b) {
  const std::string ta = TrimVectorworksFieldValue(a);
  const std::string tb = TrimVectorworksFieldValue(b);
  // Texts that are equal after trimming always match. Beyond that, only fields some table row maps
  // to get blank-aware comparison, and the first row whose key maps to vw_field and can decide
  // does so.
  if (ta == tb) return true;
  for (const VectorworksFieldBlankPolicy& row : kVectorworksFieldBlankPolicies) {
    const auto it = field_mapping.find(std::string(row.key));
    if (it == field_mapping.end() || it->second != vw_field) continue;
    const bool a_blank = ta.empty() || IsVectorworksBlankNumber(ta, row.policy);
    const bool b_blank = tb.empty() || IsVectorworksBlankNumber(tb, row.policy);
    // If either side is blank, they match only when both are. For channel, "" and "0" match, but
    // "0" and "5" do not.
    if (a_blank || b_blank) return a_blank && b_blank;
    // Whole parts are compared, so "12", "12.0" and "12.7" all match. Under a ZeroIsBlank row, two
    // different non-blank texts such as "1" and "1.0" stay unequal unless a later row for the same
    // field decides.
    if (row.policy == VectorworksBlankPolicy::NonPositiveIsBlank) {
      double va = 0;
      double vb = 0;
      if (!TryParseVectorworksNumber(ta, va) || !TryParseVectorworksNumber(tb, vb)) return false;
      return std::trunc(va) == std::trunc(vb);
    }
  }
  return false;
}

bool IsObjectGeometryField(const FixturePayload& payload, const std::string& vw_field) {
  for (const char* key : kVectorworksObjectGeometryKeys) {
    const auto it = payload.field_mapping.find(key);
    // The field counts as geometry only when the key is both mapped to it and present in
    // key_values. A mapped geometry key that was not requested leaves the field to the text path.
    if (it != payload.field_mapping.end() && it->second == vw_field && payload.key_values.count(key)) return true;
  }
  return false;
}

namespace FixtureData {

namespace {

bool IsVerifiable(const FixturePayload& payload, const ApplyFieldResult& result) {
  // Only results with a field name and an "applied" or "already_current" status, outside the
  // geometry path, are read back.
  return !result.vw_field.empty() && !IsObjectGeometryField(payload, result.vw_field) &&
         (result.status == kFieldStatusApplied || result.status == kFieldStatusAlreadyCurrent);
}

std::string Trimmed(const std::string& text) {
  TXString value = ToTX(text);
  value.Trim();
  return FromTX(value);
}

}  // namespace

ParamSetResult SetParamTextIfChanged(VWFC::VWObjects::VWParametricObj& view, const std::string& vw_field,
                                     const std::string& value, const FixturePayload& payload) {
  try {
    // Both sides are trimmed before comparing, so a difference only in surrounding white space
    // does not cause a write.
    const std::string current = Trimmed(FromTX(view.GetParamValue(ToTX(vw_field))));
    if (VectorworksMappedFieldValuesEqual(payload.field_mapping, vw_field, current, Trimmed(value)))
      return ParamSetResult::Unchanged;
    // A set call returning false and any thrown exception both become Failed.
    if (!view.SetParamValue(ToTX(vw_field), ToTX(value))) return ParamSetResult::Failed;
    return ParamSetResult::Changed;
  } catch (...) {
    return ParamSetResult::Failed;
  }
}

ParamSetResult SetLightingDeviceParamTextIfChanged(VectorWorks::SpotlightInterfaces::ILightingDeviceData* data,
                                                   const std::string& vw_field, const std::string& value,
                                                   const FixturePayload& payload) {
  if (!data) return ParamSetResult::Failed;
  try {
    TXString current;
    // If the current value cannot be read, the result is Failed and no write is tried.
    if (!data->ReadLightingDeviceParam(ToTX(vw_field), current, 0, -2)) return ParamSetResult::Failed;
    current.Trim();
    if (VectorworksMappedFieldValuesEqual(payload.field_mapping, vw_field, FromTX(current), Trimmed(value)))
      return ParamSetResult::Unchanged;
    // The write's own outcome is not checked here; Changed is reported and the caller's commit
    // decides.
    data->WriteLightingDeviceParam(ToTX(vw_field), ToTX(value), 0, -2);
    return ParamSetResult::Changed;
  } catch (...) {
    return ParamSetResult::Failed;
  }
}

void VerifyAppliedParamTextFields(MCObjectHandle object, const FixturePayload& payload,
                                  std::vector<ApplyFieldResult>& field_results,
                                  std::vector<std::string>& failed_fields, bool* all_current) {
  if (!object || field_results.empty()) return;
  // The failed field name is added once, however many results share it.
  const auto mark = [&](ApplyFieldResult& result, const char* message) {
    result.status = kFieldStatusNotRetained;
    result.message = message;
    if (std::find(failed_fields.begin(), failed_fields.end(), result.vw_field) == failed_fields.end())
      failed_fields.push_back(result.vw_field);
    if (all_current) *all_current = false;
  };
  try {
    LightingDeviceDataPtr data = LoadLightingDeviceData(object);
    std::set<std::string> data_names;
    if (data) data_names = LightingDeviceParamNames(data.Get());
    const VWFC::VWObjects::VWParametricObj view(object);
    for (ApplyFieldResult& result : field_results) {
      if (!IsVerifiable(payload, result)) continue;
      const auto requested = payload.values.find(result.vw_field);
      // A result whose field has no requested text in payload.values cannot be compared, so it is
      // marked unavailable.
      if (requested == payload.values.end()) {
        mark(result, kVerifyValueUnavailable);
        continue;
      }
      // This uses the same choice between device data and view that extraction uses, so
      // verification sees the text a later extraction would.
      const std::optional<TXString> value = data && data_names.count(result.vw_field)
                                                ? GetLightingDeviceParamText(data.Get(), result.vw_field)
                                                : GetParamText(view, result.vw_field);
      if (!value) {
        mark(result, kVerifyNoValue);
        continue;
      }
      result.observed_value = FromTX(*value);
      result.has_observed_value = true;
      if (!VectorworksMappedFieldValuesEqual(payload.field_mapping, result.vw_field, result.observed_value,
                                             Trimmed(requested->second)))
        mark(result, kVerifyNotRetained);
    }
  } catch (...) {
    // A throw anywhere in the loop marks every verifiable result as failed, including ones that
    // were already checked.
    for (ApplyFieldResult& result : field_results)
      if (IsVerifiable(payload, result)) mark(result, kVerifyFailed);
  }
}

RequestedFieldWrite WriteRequestedFieldText(VWFC::VWObjects::VWParametricObj& view, MCObjectHandle object,
                                            const std::string& vw_field, const std::string& value,
                                            const FixturePayload& payload) {
  RequestedFieldWrite write;
  write.result = SetParamTextIfChanged(view, vw_field, value, payload);
  // The device data is loaded only when the view write failed. An exception while loading passes
  // on to the caller.
  if (write.result != ParamSetResult::Failed) return write;
  LightingDeviceDataPtr data = LoadLightingDeviceData(object);
  if (!data) return write;
  write.result = SetLightingDeviceParamTextIfChanged(data.Get(), vw_field, value, payload);
  // A commit happens only after an actual change. A refused commit turns the write into Failed and
  // sets the flag, so the message can say so.
  if (write.result == ParamSetResult::Changed && !data->CommitLightingDevice()) {
    write.refused_by_commit = true;
    write.result = ParamSetResult::Failed;
  }
  return write;
}

ApplyFieldResult RequestedFieldResult(const std::string& vw_field, const std::string& value,
                                      const RequestedFieldWrite& write) {
  ApplyFieldResult result;
  result.vw_field = vw_field;
  result.value = value;
  switch (write.result) {
    case ParamSetResult::Changed:
      result.status = kFieldStatusApplied;
      break;
    case ParamSetResult::Unchanged:
      result.status = kFieldStatusAlreadyCurrent;
      break;
    case ParamSetResult::Failed:
      // Every failure reports "field_missing", and the message tells a refused commit apart from a
      // field that could not be set.
      result.status = kFieldStatusFieldMissing;
      result.message = write.refused_by_commit ? kFieldRefusedByDeviceData : kFieldNotSet;
      break;
  }
  return result;
}

}  // namespace FixtureData
}  // namespace LXSync
