// Position and rotation of a Lighting Device as sync numbers.
//
// On extraction OverlayObjectGeometryFields writes an object's offset and
// rotation into the texts of the fields the geometry keys are mapped to. On
// applying, ApplyObjectGeometry parses the requested geometry values, changes
// the object's transform (unless only verifying), reads it back and reports
// one result per key; MergeGeometryApplyResult folds those results into an
// instruction's field results.
//
// Lengths are the host's internal units, angles degrees. Numbers are parsed
// and formatted independently of the process locale. Host thread only; no
// state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "SDKTypes.h"
#include "SyncRecords.h"

namespace VWFC::Math {
class VWTransformMatrix;
}

namespace LXSync {

// The four geometry sync keys; every loop over them follows this order.
inline constexpr const char* kVectorworksObjectGeometryKeys[] = {"x_coordinate", "y_coordinate", "z_coordinate",
                                                                 "rotation"};

// Offsets closer than this are the same.
inline constexpr double kGeometryTolerance = 5e-7;

enum class GeometryFieldStatus : std::int32_t { Applied = 0, AlreadyCurrent = 1, Failed = 2 };

struct GeometryFieldApplyResult {
  GeometryFieldStatus status = GeometryFieldStatus::AlreadyCurrent;
  std::string message;                        // empty unless failed
  std::optional<std::string> observed_value;  // the value read back, formatted
};

struct GeometryApplyResult {
  bool changed = false;  // a key was applied and read back as requested
  std::map<std::string, GeometryFieldApplyResult> fields;  // only keys the instruction carried
};

// Normalises a finite angle into [-180, 180) in steps of one millionth of a
// degree, halves rounded away from zero, never -0.
double NormalizeVectorworksRotation(double degrees);

// Fixed notation with at most six fractional digits, trailing zeros and a
// trailing point removed; near-zero values give "0"; non-finite the empty text.
std::string FormatSyncNumber(double value);

// strtod rules in the "C" locale; only white space may follow the number.
// Fails on nothing consumed, range errors, infinities and NaN.
bool TryParseVectorworksNumber(const std::string& text, double& value);

// True when `text` holds only space, tab, line feed and carriage return.
bool IsVectorworksBlankText(const std::string& text);

bool ShouldOverlayVectorworksGeometryValue(const StringMap& fields, const StringMap& field_mapping,
                                           const std::string& key, double value);

// Never fails to its caller; a null object changes nothing.
void OverlayObjectGeometryFields(FixturePayload& payload, MCObjectHandle object, const StringMap& field_mapping);

// Rotates `transform` in place about the vertical axis from current to
// requested degrees, keeping its offset; false when no rotation was needed.
bool ApplyVectorworksObjectRotation(VWFC::Math::VWTransformMatrix& transform, double current_degrees,
                                    double requested_degrees);

// `apply` false verifies only: the transform is never written.
// `all_current` below may be null (absent).
GeometryApplyResult ApplyObjectGeometry(MCObjectHandle object, const FixturePayload& payload, bool apply);

void MergeGeometryApplyResult(const FixturePayload& payload, const GeometryApplyResult& geometry_result,
                              std::vector<ApplyFieldResult>& field_results, std::vector<std::string>& failed_fields,
                              bool& changed, bool* all_current);

}  // namespace LXSync
