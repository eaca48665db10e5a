/*
 * Builds one FixturePayload per drawing object matching the lighting-device criteria. For each
 * device it reads every mapped field text, taking it from the Lighting Device data when that data
 * lists the name and from the parametric view otherwise. It then overlays position and rotation
 * from the transform, empties blank numbers and parses the channel and address. A second walk over
 * the same criteria gathers distinct parameter names and sorts them for a catalogue. Most
 * per-device reads sit in try blocks, so a failure keeps what was read; nothing is written to the
 * drawing.
 */
#include "VWFixtureExtraction.h"

#include <algorithm>
#include <climits>
#include <set>
#include <unordered_set>

#include "ISDK.h"
#include "VWFixtureData.h"
#include "VWObjectGeometry.h"
#include "VWParametricObj.h"

namespace LXSync {

namespace {

using FixtureData::FromTX;
using FixtureData::ToTX;

// Both walks use this criteria text, so the device list and the name catalogue cover the same
// objects.
constexpr const char* kCriteria = "((PON='Lighting Device'))";

// An unmapped key and a key mapped to an empty name both give the empty string, and callers treat
// either as "not mapped".
std::string MappedField(const StringMap& field_mapping, const std::string& key) {
  const auto it = field_mapping.find(key);
  return it == field_mapping.end() ? std::string() : it->second;
}

// These are the six characters strtol skips in the C locale, tested directly so the process locale
// has no effect.
bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Base-10 32-bit integer from the leading characters (strtol rules without
// the locale); absent when there is no digit or the value is out of range.
std::optional<std::int32_t> ParseLeadingInt32(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digits_start = i;
  long long value = 0;
  // The bound is INT32_MAX + 1, so "-2147483648" still parses, and the loop stops long before the
  // long long can overflow. A positive 2147483648 is rejected further down. For example, "
  // -12abc" gives -12.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT32_MAX) + 1) return std::nullopt;
  }
  // Text with no digits gives absent rather than zero, for example "+" or "abc".
  if (i == digits_start) return std::nullopt;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Only A to Z are lowered, byte by byte, and a shorter common prefix sorts first. So "abc" sorts
// before "ABD", while "Ab" and "ab" are equal in both directions.
bool LessIgnoringAsciiCase(const std::string& a, const std::string& b) {
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char ca = lower(static_cast<unsigned char>(a[i]));
    const unsigned char cb = lower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

}  // namespace

// Only the field the row's key is mapped to is touched, and only when it is present. With channel
// mapped to a field holding "0" or "-3.7", the text is cleared because the truncated value is zero
// or less. A text such as "abc" is not a number and stays.
void CanonicalizeVectorworksMappedRawField(StringMap& fields, const StringMap& field_mapping,
                                           const VectorworksFieldBlankPolicy& row) {
  const std::string mapped = MappedField(field_mapping, std::string(row.key));
  if (mapped.empty()) return;
  const auto it = fields.find(mapped);
  if (it == fields.end()) return;
  if (IsVectorworksBlankNumber(it->second, row.policy)) it->second.clear();
}

// When two keys map to the same field, an earlier row that clears it leaves the later rows nothing
// to do, because empty text is never a blank number.
void CanonicalizeVectorworksMappedRawFields(StringMap& fields, const StringMap& field_mapping) {
  for (const VectorworksFieldBlankPolicy& row : kVectorworksFieldBlankPolicies)
    CanonicalizeVectorworksMappedRawField(fields, field_mapping, row);
}

// For example, " 12abc" gives 12, while "0", "-5" and "3000000000" all give absent.
std::optional<std::int32_t> MappedPositiveNumber(const StringMap& fields, const StringMap& field_mapping,
                                                 const std::string& key) {
  const std::string mapped = MappedField(field_mapping, key);
  if (mapped.empty()) return std::nullopt;
  const auto it = fields.find(mapped);
  if (it == fields.end()) return std::nullopt;
  TXString text = ToTX(it->second);
  text.Trim();
  if (text.IsEmpty()) return std::nullopt;
  const auto value = ParseLeadingInt32(FromTX(text));
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

std::vector<FixturePayload> ExtractVectorworksLightingDevices(const StringMap& field_mapping) {
  std::vector<std::string> reading_list;
  std::unordered_set<std::string> listed;
  // Field names are read once each, in mapping iteration order, even when several keys are mapped
  // to the same field.
  for (const auto& entry : field_mapping) {
    if (!entry.second.empty() && listed.insert(entry.second).second) reading_list.push_back(entry.second);
  }

  std::vector<FixturePayload> devices;
  // Exceptions thrown by the walk itself are not caught here and reach the caller.
  gSDK->VisitObjectsMatchingCriteria(ToTX(kCriteria), [&](MCObjectHandle object) {
    if (!object) return;
    TXString uuid;
    try {
      // A device whose UUID cannot be read, or is empty, is left out of the result entirely.
      if (!gSDK->ReadObjectUuid(object, uuid) || uuid.IsEmpty()) return;
    } catch (...) {
      return;  // a UUID that cannot be read: the device is not reported
    }
    FixturePayload payload;
    payload.vectorworks_uid = FromTX(uuid);
    payload.kestrune_fixture_id = FixtureData::ReadKestruneFixtureId(object);
    try {
      LightingDeviceDataPtr data = FixtureData::LoadLightingDeviceData(object);
      std::set<std::string> data_names;
      // With no device data, every name is read through the parametric view.
      if (data) data_names = FixtureData::LightingDeviceParamNames(data.Get());
      const VWFC::VWObjects::VWParametricObj view(object);
      for (const std::string& name : reading_list) {
        const std::optional<TXString> value = data && data_names.count(name)
                                                  ? FixtureData::GetLightingDeviceParamText(data.Get(), name)
                                                  : FixtureData::GetParamText(view, name);
        // A field whose value cannot be read is left out of payload.fields rather than stored as
        // empty text.
        if (value) payload.fields[name] = FromTX(*value);
      }
      // Geometry is overlaid before canonicalizing, so a zero it writes into a coordinate field is
      // then emptied as blank. Channel and address are parsed last, so blank numbers already read
      // as empty and give absent.
      OverlayObjectGeometryFields(payload, object, field_mapping);
      CanonicalizeVectorworksMappedRawFields(payload.fields, field_mapping);
      payload.channel = MappedPositiveNumber(payload.fields, field_mapping, "channel");
      payload.absolute_address = MappedPositiveNumber(payload.fields, field_mapping, "absolute_address");
      // When the absolute_address key gives no positive number, the address key is tried as a
      // fallback.
      if (!payload.absolute_address)
        payload.absolute_address = MappedPositiveNumber(payload.fields, field_mapping, "address");
    } catch (...) {
      // What was read so far is reported.
    }
    // The payload is pushed even when the try block stopped partway through, carrying whatever
    // fields were read.
    devices.push_back(std::move(payload));
  });
  return devices;
}

std::vector<std::string> ExtractVectorworksLightingDeviceFieldNames() {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  const auto append = [&](const std::string& name) {
    if (seen.insert(name).second) names.push_back(name);
  };
  gSDK->VisitObjectsMatchingCriteria(ToTX(kCriteria), [&](MCObjectHandle object) {
    if (!object) return;
    try {
      // When the device data loads, its names alone are taken and the view's parameters are not
      // consulted for that object.
      LightingDeviceDataPtr data = FixtureData::LoadLightingDeviceData(object);
      if (data) {
        for (const std::string& name : FixtureData::LightingDeviceParamNames(data.Get())) append(name);
        return;
      }
      const VWFC::VWObjects::VWParametricObj view(object);
      const Sint32 count = view.GetParamsCount();
      for (Sint32 index = 0; index < count; ++index) {
        TXString name = view.GetParamName(index);
        name.Trim();
        if (!name.IsEmpty()) append(FromTX(name));
      }
    } catch (...) {
      // The names appended so far stay.
    }
  });
  // Names equal but for ASCII case are ordered by bytes, so "Dimmer" sorts before "dimmer". This
  // keeps the ordering strict and the result deterministic.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    if (LessIgnoringAsciiCase(a, b)) return true;
    if (LessIgnoringAsciiCase(b, a)) return false;
    return a < b;
  });
  return names;
}

}  // namespace LXSync
