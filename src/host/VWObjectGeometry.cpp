/*
 * Converts between an object's transform and the sync texts of its coordinate and rotation fields.
 * When reading, OverlayObjectGeometryFields formats the offset and the normalized angle into the
 * mapped fields. When writing, ApplyObjectGeometry parses the requested texts, compares them with
 * the current transform, writes one changed matrix and reads it back to confirm each field.
 * MergeGeometryApplyResult then folds those per-key outcomes into the text-field results and
 * failed list. Parsing uses the C locale and formatting uses six decimals, so both directions
 * agree.
 */
#include "VWObjectGeometry.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ISDK.h"
#include "VWTransformMatrix.h"

namespace LXSync {

namespace {

constexpr const char* kGeometryUnparsable = "Kestrune supplied a geometry value that Vectorworks could not interpret.";
constexpr const char* kGeometryNotRetained = "Vectorworks did not retain the requested object geometry.";
constexpr const char* kGeometryHostFailure = "Vectorworks could not update the object geometry.";

// The "C" locale, so that parsing never depends on the process locale.
locale_t CLocale() {
  // Created once, on first use, and kept for the rest of the process.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool IsPosixSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string MappedField(const StringMap& field_mapping, const std::string& key) {
  const auto it = field_mapping.find(key);
  return it == field_mapping.end() ? std::string() : it->second;
}

double OffsetComponent(const WorldPt3& offset, int index) {
  // Index 0 gives x and 1 gives y; any other index gives z.
  return index == 0 ? offset.x : index == 1 ? offset.y : offset.z;
}

void SetOffsetComponent(WorldPt3& offset, int index, double value) {
  (index == 0 ? offset.x : index == 1 ? offset.y : offset.z) = value;
}

TransformMatrix ReadMatrix(MCObjectHandle object) {
  TransformMatrix matrix;
  // Throwing lets each caller's catch turn an unreadable transform into its own failure handling.
  if (!gSDK->ReadObjectMatrix(object, matrix)) throw std::runtime_error("The object transform could not be read.");
  return matrix;
}

// A requested angle less its whole turns (the exact remainder of division by
// 360), taken before it is compared: a huge angle would swamp the current one
// in the difference, while rounding it first would move ordinary requests.
double WholeTurnsRemoved(double degrees) { return std::fmod(degrees, 360.0); }

}  // namespace

double NormalizeVectorworksRotation(double degrees) {
  // The angle is reduced, rounded to millionths of a degree with halves away from zero, and mapped
  // into [-180, 180). The added constant sits just below one half so that trunc never rounds up a
  // fraction just under .5. For example, 190 gives -170, -190 gives 170, and 540.0000004 reduces
  // to 180.0000004, rounds to 180 and becomes -180.
  double r = std::fmod(degrees, 360.0);
  const double q = r * 1000000.0;
  const double half = std::signbit(q) ? -0.49999999999999994 : 0.49999999999999994;
  r = std::trunc(q + half) / 1000000.0;
  if (r >= 180.0) r -= 360.0;
  if (r < -180.0) r += 360.0;
  // This turns -0.0 into 0.0, so comparisons and formatting see a single zero.
  if (r == 0.0) r = 0.0;
  return r;
}

std::string FormatSyncNumber(double value) {
  // A value that is not finite gives empty text, and OverlayObjectGeometryFields does not write
  // empty text.
  if (!std::isfinite(value)) return std::string();
  if (std::fabs(value) < kGeometryTolerance) value = 0.0;
  char buffer[400];
  // Fixed notation with six decimals fits in the buffer even for the largest double. Trailing
  // zeros and a bare point are then stripped, so 12.5 gives "12.5" and 3.0 gives "3".
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
  std::string text(buffer, result.ptr);
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  // A small negative value can round to "-0.000000", which trims to "-0"; this is shown as "0".
  if (text == "-0") text = "0";
  return text;
}

bool TryParseVectorworksNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double parsed = strtod_l(start, &end, CLocale());
  // Input is rejected when nothing converts, when errno is ERANGE (which also covers underflow
  // such as "1e-400"), or when the value is infinite or NaN.
  if (end == start || errno == ERANGE || !std::isfinite(parsed)) return false;
  // An embedded NUL ends the C text early; what follows it is not white space.
  const std::size_t consumed = static_cast<std::size_t>(end - start);
  // Only white space may follow the number, so "12 " parses but "12px" does not.
  for (std::size_t i = consumed; i < text.size(); ++i)
    if (!IsPosixSpace(text[i])) return false;
  value = parsed;
  return true;
}

bool IsVectorworksBlankText(const std::string& text) {
  // Empty text counts as blank because there are no characters to fail the test.
  for (const char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

bool ShouldOverlayVectorworksGeometryValue(const StringMap& fields, const StringMap& field_mapping,
                                           const std::string& key, double value) {
  // A finite rotation is always overlaid, even when it is zero.
  if (key == "rotation") return std::isfinite(value);
  if (std::fabs(value) >= kGeometryTolerance) return true;
  const std::string mapped = MappedField(field_mapping, key);
  if (mapped.empty()) return false;
  const auto it = fields.find(mapped);
  // A zero coordinate is written only when the mapped field is absent, blank or already a number
  // near zero. So a zero offset never replaces a text such as "250".
  if (it == fields.end() || IsVectorworksBlankText(it->second)) return true;
  double parsed = 0;
  return TryParseVectorworksNumber(it->second, parsed) && std::fabs(parsed) < kGeometryTolerance;
}

void OverlayObjectGeometryFields(FixturePayload& payload, MCObjectHandle object, const StringMap& field_mapping) {
  if (!object) return;
  try {
    const TransformMatrix matrix = ReadMatrix(object);
    const auto offer = [&](const std::string& key, double value) {
      if (!ShouldOverlayVectorworksGeometryValue(payload.fields, field_mapping, key, value)) return;
      const std::string text = FormatSyncNumber(value);
      const std::string mapped = MappedField(field_mapping, key);
      if (!text.empty() && !mapped.empty()) payload.fields[mapped] = text;
    };
    const WorldPt3 offset = matrix.GetOffset();
    // The first three keys are taken as x, y and z, matching offset components 0 to 2.
    for (int i = 0; i < 3; ++i) offer(kVectorworksObjectGeometryKeys[i], OffsetComponent(offset, i));
    const double angle = matrix.Get2DRotationAngle(true);
    if (std::isfinite(angle)) offer("rotation", NormalizeVectorworksRotation(angle));
  } catch (...) {
    // Unreadable geometry: the texts written so far stay.
  }
}

bool ApplyVectorworksObjectRotation(VWFC::Math::VWTransformMatrix& transform, double current_degrees,
                                    double requested_degrees) {
  // A transform whose angle is not finite cannot be turned meaningfully; it is
  // left as it is.
  if (!std::isfinite(current_degrees) || !std::isfinite(requested_degrees)) return false;
  // Whole turns are removed before comparing, so a current 10 with a requested 370 counts as
  // unchanged. A current 10 with a requested 100 is rotated by 90.
  const double requested = WholeTurnsRemoved(requested_degrees);
  if (NormalizeVectorworksRotation(current_degrees - requested) == 0.0) return false;
  const WorldPt3 offset = transform.GetOffset();
  // Rotating changes the offset, so the offset is saved and put back to leave the position
  // unchanged.
  transform.RotateZAfter(NormalizeVectorworksRotation(requested - current_degrees));
  transform.SetOffset(offset);
  return true;
}

GeometryApplyResult ApplyObjectGeometry(MCObjectHandle object, const FixturePayload& payload, bool apply) {
  GeometryApplyResult result;
  if (!object) return result;

  // Requested values, in key order.
  std::optional<double> requested[4];
  bool any_requested = false;
  for (int i = 0; i < 4; ++i) {
    const std::string key = kVectorworksObjectGeometryKeys[i];
    const auto it = payload.key_values.find(key);
    if (it == payload.key_values.end()) continue;
    double value = 0;
    // Blank text requests zero. Unparsable text marks that key failed and does not count as a
    // request.
    if (IsVectorworksBlankText(it->second)) {
      requested[i] = 0.0;
    } else if (TryParseVectorworksNumber(it->second, value)) {
      requested[i] = value;
    } else {
      result.fields[key] = {GeometryFieldStatus::Failed, kGeometryUnparsable, std::nullopt};
      continue;
    }
    any_requested = true;
  }
  // With nothing requested, the result stays empty and the transform is not even read.
  if (!any_requested) return result;

  try {
    const TransformMatrix original = ReadMatrix(object);
    VWFC::Math::VWTransformMatrix copy(original);
    // Nothing sound can be compared with or written over a transform that is
    // not finite.
    if (!copy.IsFinite()) throw std::runtime_error("The object transform is not finite.");
    WorldPt3 offset = copy.GetOffset();
    for (int i = 0; i < 3; ++i) {
      if (!requested[i]) continue;
      // The offset is set to the requested value even when it is within tolerance, so the matrix
      // holds exactly what was asked.
      const bool same = std::fabs(OffsetComponent(offset, i) - *requested[i]) < kGeometryTolerance;
      result.fields[kVectorworksObjectGeometryKeys[i]] = {
          same ? GeometryFieldStatus::AlreadyCurrent : GeometryFieldStatus::Applied, std::string(), std::nullopt};
      SetOffsetComponent(offset, i, *requested[i]);
    }
    if (requested[3]) {
      const double current = original.Get2DRotationAngle(true);
      const bool rotated = ApplyVectorworksObjectRotation(copy, current, *requested[3]);
      result.fields["rotation"] = {rotated ? GeometryFieldStatus::Applied : GeometryFieldStatus::AlreadyCurrent,
                                   std::string(), std::nullopt};
    }
    // The offset is set after rotating, so the requested coordinates replace the offset the
    // rotation preserved.
    copy.SetOffset(offset);

    bool needs_write = false;
    for (const char* key : kVectorworksObjectGeometryKeys) {
      const auto entry = result.fields.find(key);
      if (entry != result.fields.end() && entry->second.status == GeometryFieldStatus::Applied) needs_write = true;
    }
    // With apply false nothing is written. The read-back below then compares the untouched
    // transform, so a field that would change ends Failed.
    if (needs_write && apply) {
      if (!copy.IsFinite()) throw std::runtime_error("The changed transform is not finite.");
      if (!gSDK->WriteObjectMatrix(object, copy.GetMatrix()))
        throw std::runtime_error("The object transform could not be written.");
    }

    // The matrix is read back even when nothing was written, so every requested key gets an
    // observed value.
    const TransformMatrix read_back = ReadMatrix(object);
    const WorldPt3 read_offset = read_back.GetOffset();
    for (int i = 0; i < 4; ++i) {
      if (!requested[i]) continue;
      GeometryFieldApplyResult& entry = result.fields[kVectorworksObjectGeometryKeys[i]];
      bool retained = false;
      if (i < 3) {
        const double value = OffsetComponent(read_offset, i);
        retained = std::fabs(value - *requested[i]) < kGeometryTolerance;
        entry.observed_value = FormatSyncNumber(value);
      } else {
        const double angle = read_back.Get2DRotationAngle(true);
        retained = std::isfinite(angle) &&
                   NormalizeVectorworksRotation(angle - WholeTurnsRemoved(*requested[i])) == 0.0;
        entry.observed_value = std::isfinite(angle) ? FormatSyncNumber(NormalizeVectorworksRotation(angle)) : "";
      }
      if (!retained) {
        entry.status = GeometryFieldStatus::Failed;
        entry.message = kGeometryNotRetained;
      } else if (entry.status == GeometryFieldStatus::Applied) {
        result.changed = true;
      }
    }
  } catch (...) {
    // A throw at any stage, read-back included, replaces every parsed request's entry. Keys that
    // failed parsing keep their own message.
    for (int i = 0; i < 4; ++i) {
      if (requested[i])
        result.fields[kVectorworksObjectGeometryKeys[i]] = {GeometryFieldStatus::Failed, kGeometryHostFailure,
                                                            std::nullopt};
    }
  }
  return result;
}

void MergeGeometryApplyResult(const FixturePayload& payload, const GeometryApplyResult& geometry_result,
                              std::vector<ApplyFieldResult>& field_results, std::vector<std::string>& failed_fields,
                              bool& changed, bool* all_current) {
  for (const char* key : kVectorworksObjectGeometryKeys) {
    const auto found = geometry_result.fields.find(key);
    if (found == geometry_result.fields.end()) continue;
    const GeometryFieldApplyResult& r = found->second;
    const std::string name = MappedField(payload.field_mapping, key);
    // Keys with no mapped field name are skipped, so their outcome never reaches the text results.
    if (name.empty()) continue;
    const auto value_it = payload.values.find(name);
    const std::string requested = value_it == payload.values.end() ? std::string() : value_it->second;

    // The result of an earlier text write to the same field is found so that it can be replaced in
    // place.
    auto existing = field_results.end();
    for (auto it = field_results.begin(); it != field_results.end(); ++it) {
      if (it->vw_field == name) {
        existing = it;
        break;
      }
    }

    ApplyFieldResult merged;
    merged.vw_field = name;
    merged.value = requested;
    if (r.observed_value) {
      merged.observed_value = *r.observed_value;
      merged.has_observed_value = true;
    }
    const auto remove_failed = [&] {
      std::erase(failed_fields, name);
    };
    switch (r.status) {
      case GeometryFieldStatus::AlreadyCurrent:
        // A geometry "already current" keeps "applied" when the text path already applied the
        // field.
        merged.status = existing != field_results.end() && existing->status == kFieldStatusApplied
                            ? kFieldStatusApplied
                            : kFieldStatusAlreadyCurrent;
        // A geometry success takes the name off failed_fields in case the text path had put it
        // there.
        remove_failed();
        break;
      case GeometryFieldStatus::Applied:
        merged.status = kFieldStatusApplied;
        changed = true;
        remove_failed();
        if (all_current) *all_current = false;
        break;
      case GeometryFieldStatus::Failed:
        merged.status = kFieldStatusError;
        merged.message = r.message;
        // The name is added only once, whichever path failed first.
        if (std::find(failed_fields.begin(), failed_fields.end(), name) == failed_fields.end())
          failed_fields.push_back(name);
        if (all_current) *all_current = false;
        break;
    }
    if (existing != field_results.end()) {
      *existing = std::move(merged);
    } else {
      // With no text result for the field, the geometry result is appended.
      field_results.push_back(std::move(merged));
    }
  }
}

}  // namespace LXSync
