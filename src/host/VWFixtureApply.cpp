/*
 * Applies a batch of inbound fixture instructions to the Lighting Devices in the drawing and
 * collects one result row per instruction. ApplyVectorworksFixtures first visits every Lighting
 * Device once to map UUIDs to handles, also building an identity index when the batch creates or
 * repairs. It then handles each instruction in turn as a skip, creation, deletion or update within
 * a time budget, and defers the rest. ApplyUpdate writes the fixture identity and then the field
 * values, regenerates, verifies and applies geometry, and sorts the outcome into applied, partial,
 * already current or unchanged. When anything was applied, a worksheet recalculation follows.
 */
#include "VWFixtureApply.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ISDK.h"
#include "VWFixtureCreation.h"
#include "VWFixtureData.h"
#include "VWFixtureIndex.h"
#include "VWFixtureVerification.h"
#include "VWObjectGeometry.h"
#include "VWParametricObj.h"

namespace LXSync {

namespace {

using FixtureData::ApplyDiagnostic;
using FixtureData::BuildFieldResults;
using FixtureData::FromTX;
using FixtureData::ToTX;

// Selects every Lighting Device for the single walk that builds the UUID map.
constexpr const char* kCriteria = "((PON='Lighting Device'))";
constexpr const char* kMsgDeferred = "Yielding to Vectorworks before applying this instruction.";
constexpr const char* kMsgMissingUid = "Missing Vectorworks object UID.";
constexpr const char* kMsgObjectMissing = "Vectorworks object was not found.";
constexpr const char* kMsgDeleted = "Vectorworks object was deleted.";
constexpr const char* kMsgNotDeleted = "Vectorworks did not delete the object. It is still in the drawing.";
constexpr const char* kMsgIdentityStored = "Kestrune fixture identity stored.";
constexpr const char* kMsgIdentityFailed = "The Kestrune fixture identity could not be stored in Vectorworks.";
constexpr const char* kMsgNoValues = "No Vectorworks fields were supplied.";
constexpr const char* kMsgPartial = "Some Vectorworks fields were not found or could not be set.";
constexpr const char* kMsgNothingChanged = "No Vectorworks fields changed.";
constexpr const char* kMsgFieldException = "Vectorworks raised an exception while applying fields.";
constexpr const char* kMsgInstructionException =
    "Vectorworks raised an exception while applying this instruction. Previously verified results are retained.";
constexpr const char* kIdentityFieldName = "Fixture Sync ID";

std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Create and repair both go through the verified creation path instead of the UUID lookup.
bool IsCreation(const FixturePayload& fixture) {
  return fixture.operation == "create_object" || fixture.operation == "repair_object";
}

// Increments exactly one counter per row and appends the diagnostic only when there is one;
// deferred and exception rows are added without it.
void AddRow(ApplyResult& result, std::uint64_t& counter, std::optional<std::string> diagnostic, ApplyRowResult row) {
  ++counter;
  if (diagnostic) result.diagnostics.push_back(std::move(*diagnostic));
  result.rows.push_back(std::move(row));
}

// One update instruction on an existing Lighting Device.
void ApplyUpdate(const FixturePayload& fixture, MCObjectHandle object, const std::vector<std::string>& names,
                 FixtureIdentityIndex* index, ApplyResult& result) {
  // The identity is written before any field, so the index below is updated even if a field write
  // later throws.
  const IdentityWriteResult identity = FixtureData::WriteKestruneFixtureId(object, fixture.kestrune_fixture_id);
  // After a failed write the index takes the identity read back from the object, so it holds what
  // the drawing has; AlreadyCurrent and Skipped leave the index as it is.
  if (index && (identity == IdentityWriteResult::Written || identity == IdentityWriteResult::Failed)) {
    index->SetIdentity(object, identity == IdentityWriteResult::Written ? fixture.kestrune_fixture_id
                                                                        : FixtureData::ReadKestruneFixtureId(object));
  }

  // With no values the row rests on the identity write alone, and a skipped write with nothing
  // supplied is an error.
  if (fixture.values.empty()) {
    switch (identity) {
      case IdentityWriteResult::Written:
        AddRow(result, result.applied_total, std::nullopt,
               BuildApplyRowResult(fixture, kRowStatusApplied, kMsgIdentityStored, {}, ""));
        break;
      case IdentityWriteResult::Failed:
        AddRow(result, result.failed_total, std::nullopt,
               BuildApplyRowResult(fixture, kRowStatusError, kMsgIdentityFailed, {}, ""));
        break;
      case IdentityWriteResult::AlreadyCurrent:
        AddRow(result, result.current_total, std::nullopt,
               BuildApplyRowResult(fixture, kRowStatusAlreadyCurrent, "", {}, ""));
        break;
      case IdentityWriteResult::Skipped:
        AddRow(result, result.skipped_total, ApplyDiagnostic(fixture, "no_vw_field_values", names, ""),
               BuildApplyRowResult(fixture, kRowStatusError, kMsgNoValues, {}, ""));
        break;
    }
    return;
  }

  bool changed = false;
  bool all_current = true;
  std::vector<ApplyFieldResult> field_results;
  field_results.reserve(fixture.values.size());
  std::vector<std::string> failed_fields;
  // A failed identity counts as a failed field under the identity field's name; a written one
  // counts as a change.
  if (identity == IdentityWriteResult::Failed) {
    failed_fields.push_back(kIdentityFieldName);
    all_current = false;
  } else if (identity == IdentityWriteResult::Written) {
    changed = true;
    all_current = false;
  }

  bool fields_raised = false;
  try {
    VWFC::VWObjects::VWParametricObj view(object);
    for (const auto& [name, value] : fixture.values) {
      // Empty names and geometry fields get no field result here; geometry is handled by
      // ApplyObjectGeometry below.
      if (name.empty() || IsObjectGeometryField(fixture, name)) continue;
      const auto write = FixtureData::WriteRequestedFieldText(view, object, name, value, fixture);
      field_results.push_back(FixtureData::RequestedFieldResult(name, value, write));
      if (write.result == ParamSetResult::Changed) {
        changed = true;
        all_current = false;
      } else if (write.result == ParamSetResult::Failed) {
        all_current = false;
        failed_fields.push_back(name);
      }
    }
  } catch (...) {
    fields_raised = true;
  }
  // An exception stops the remaining fields; results gathered before it are kept, and if there are
  // none every supplied field is marked as an error.
  if (fields_raised) {
    auto fields = field_results.empty() ? BuildFieldResults(fixture.values, kFieldStatusError, kMsgFieldException)
                                        : field_results;
    AddRow(result, result.failed_total, ApplyDiagnostic(fixture, "vw_object_apply_exception", names, ""),
           BuildApplyRowResult(fixture, kRowStatusError, kMsgFieldException, std::move(fields), ""));
    return;
  }

  // Regeneration comes before verification, so the read-back sees the rebuilt object.
  if (changed) gSDK->RegenerateObject(object);
  FixtureData::VerifyAppliedParamTextFields(object, fixture, field_results, failed_fields, &all_current);
  const GeometryApplyResult geometry = ApplyObjectGeometry(object, fixture, true);
  MergeGeometryApplyResult(fixture, geometry, field_results, failed_fields, changed, &all_current);

  // Example: one Changed and one Failed field give a partial row counted as applied, with a
  // diagnostic naming the failed field; all fields unchanged and the identity current give an
  // already-current row.
  if (changed) {
    FixtureData::RefreshDataTagsForTaggedObject(object);
    if (failed_fields.empty()) {
      AddRow(result, result.applied_total, std::nullopt,
             BuildApplyRowResult(fixture, kRowStatusApplied, "", std::move(field_results), ""));
    } else {
      AddRow(result, result.applied_total, ApplyDiagnostic(fixture, "some_vw_fields_not_set", failed_fields, ""),
             BuildApplyRowResult(fixture, kRowStatusPartial, kMsgPartial, std::move(field_results), ""));
    }
  } else if (all_current) {
    AddRow(result, result.current_total, std::nullopt,
           BuildApplyRowResult(fixture, kRowStatusAlreadyCurrent, "", std::move(field_results), ""));
  } else {
    // The diagnostic names the failed fields, or every supplied field name when none failed.
    auto diagnostic = ApplyDiagnostic(fixture, "no_vw_fields_changed", failed_fields.empty() ? names : failed_fields, "");
    auto fields = field_results.empty() ? BuildFieldResults(fixture.values, kFieldStatusError, kMsgNothingChanged)
                                        : std::move(field_results);
    AddRow(result, result.skipped_total, std::move(diagnostic),
           BuildApplyRowResult(fixture, kRowStatusError, kMsgNothingChanged, std::move(fields), ""));
  }
}

}  // namespace

ApplyResult ApplyVectorworksFixtures(const std::vector<FixturePayload>& fixtures,
                                     const FixtureApplyOptions& options) {
  ApplyResult result;
  // An empty batch returns an empty result without walking the drawing.
  if (fixtures.empty()) return result;

  // One walk: the UUID map, and the identity index when the batch creates or
  // repairs.
  bool has_creation = false;
  // Only creations that carry a UID need the index; otherwise it stays unbuilt and null is passed
  // down.
  for (const FixturePayload& fixture : fixtures)
    if (IsCreation(fixture) && !fixture.vectorworks_uid.empty()) has_creation = true;
  std::unordered_map<std::string, MCObjectHandle> objects;
  objects.reserve(fixtures.size());
  std::optional<FixtureIdentityIndex> index;
  if (has_creation) index.emplace();
  gSDK->VisitObjectsMatchingCriteria(ToTX(kCriteria), [&](MCObjectHandle object) {
    if (!object) return;
    TXString uuid;
    const bool has_uuid = gSDK->ReadObjectUuid(object, uuid);
    // Devices without a non-empty UUID stay out of the map, so no update or delete reaches them;
    // when a UUID repeats, the last device visited wins.
    if (has_uuid && !uuid.IsEmpty()) objects[FromTX(uuid)] = object;
    // Every device is indexed, with an empty UUID when none was read.
    if (index) index->Add(object, has_uuid ? FromTX(uuid) : std::string(), FixtureData::ReadKestruneFixtureId(object));
  });
  FixtureIdentityIndex* batch_index = index ? &*index : nullptr;

  const auto now = [&options] { return options.monotonic_ns ? options.monotonic_ns() : SteadyNowNs(); };
  const std::int64_t start = now();
  std::size_t processed = 0;
  // UUIDs of devices whose deletion could not be checked.
  std::unordered_set<std::string> unsettled;

  for (const FixturePayload& fixture : fixtures) {
    // The first instruction always runs. After that, once kApplyBudgetNs has passed since start,
    // each remaining instruction gets a deferred row and no counter: with A, B and C and the
    // budget spent during A, both B and C are deferred.
    if (processed != 0 && now() - start >= kApplyBudgetNs) {
      result.rows.push_back(BuildApplyRowResult(fixture, kRowStatusDeferred, kMsgDeferred, {}, ""));
      continue;
    }
    ++processed;
    try {
      const std::vector<std::string> names = FixtureData::FieldNames(fixture.values);
      // Checked before the operation, so a creation without a UID is skipped too.
      if (fixture.vectorworks_uid.empty()) {
        AddRow(result, result.skipped_total, ApplyDiagnostic(fixture, "missing_vectorworks_uid", names, ""),
               BuildApplyRowResult(fixture, kRowStatusError, kMsgMissingUid,
                                   BuildFieldResults(fixture.values, kFieldStatusError, kMsgMissingUid), ""));
        continue;
      }
      if (IsCreation(fixture)) {
        ApplyVerifiedFixtureCreation(fixture, result, options.settings_host, batch_index);
        continue;
      }
      // Once a deletion could not be checked, every later instruction on that UID in this batch
      // fails.
      if (unsettled.count(fixture.vectorworks_uid) != 0) {
        AddRow(result, result.failed_total, std::nullopt,
               BuildApplyRowResult(fixture, kRowStatusError, kMsgDeletionUnsettled, {}, ""));
        continue;
      }
      const auto found = objects.find(fixture.vectorworks_uid);
      if (found == objects.end() || !found->second) {
        AddRow(result, result.missing_total, ApplyDiagnostic(fixture, "vw_object_not_found", names, ""),
               BuildApplyRowResult(fixture, kRowStatusObjectMissing, kMsgObjectMissing,
                                   BuildFieldResults(fixture.values, kFieldStatusObjectMissing, kMsgObjectMissing),
                                   ""));
        continue;
      }
      const MCObjectHandle object = found->second;
      if (fixture.operation == "delete_object") {
        // The device leaves the batch while the host is asked and comes back
        // only when the host still holds it, so that no dead handle stays in
        // the batch; a refused deletion is no success.
        objects.erase(found);
        const DeviceDeletion deletion =
            DeleteLightingDevice(object, fixture.vectorworks_uid, batch_index);
        const bool held = deletion.found == DeviceDeletion::Found::kHeld;
        if (held) objects.emplace(fixture.vectorworks_uid, object);
        if (deletion.Unsettled()) unsettled.insert(fixture.vectorworks_uid);
        // Rethrown only after the map and the unsettled set are updated, so the outer catch adds
        // the row without losing that bookkeeping.
        if (deletion.error) std::rethrow_exception(deletion.error);
        if (held) {
          AddRow(result, result.failed_total, std::nullopt,
                 BuildApplyRowResult(fixture, kRowStatusError, kMsgNotDeleted, {}, ""));
        } else {
          AddRow(result, result.applied_total, std::nullopt,
                 BuildApplyRowResult(fixture, kRowStatusApplied, kMsgDeleted, {}, ""));
        }
        continue;
      }
      ApplyUpdate(fixture, object, names, batch_index, result);
    } catch (...) {
      // Any exception gives an error row counted as failed, with no diagnostic; rows added by
      // earlier instructions stay.
      result.rows.push_back(BuildApplyRowResult(fixture, kRowStatusError, kMsgInstructionException, {}, ""));
      ++result.failed_total;
    }
  }

  // Runs once per batch, and only when some row was counted as applied.
  if (result.applied_total != 0) FixtureData::RecalculateVisibleWorksheet();
  return result;
}

}  // namespace LXSync
