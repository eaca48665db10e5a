/*
 * Resolves, creates, repairs and verifies Lighting Devices one instruction at a time, and deletes
 * or indexes them for a batch. ApplyVerifiedFixtureCreation runs a fixed sequence. It finds the
 * target in the FixtureIdentityIndex, chooses a symbol, checks the layer and creates a device when
 * there is none. It then stores the identity and writes the symbol, fields and geometry, and
 * either regenerates and reports pending or verifies by read-back and by walking the generated
 * members. The index is shared across a batch and updated on every creation, identity change and
 * deletion, so later instructions see earlier ones. Each member search owns one MemberWalk, which
 * bounds its total work.
 */
#include "VWFixtureCreation.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <unordered_set>

#include "DocumentBindingStore.h"
#include "ISDK.h"
#include "VWDesignLayer.h"
#include "VWFixtureData.h"
#include "VWFixtureVerification.h"
#include "VWObject.h"
#include "VWObjectGeometry.h"
#include "VWParametricObj.h"

namespace LXSync {

namespace {

using FixtureData::FromTX;
using FixtureData::ToTX;

// Search criteria that select every Lighting Device by its parametric name; used only by
// SurveyLightingDevices.
constexpr const char* kCriteria = "((PON='Lighting Device'))";
constexpr const char* kLightingDevice = "Lighting Device";
// Parameter that holds the device's symbol; SymbolName reads it, and it is written only when the
// chosen symbol differs.
constexpr const char* kSymbolNameParam = "Symbol Name";

constexpr const char* kMsgIdentityRequired =
    "Creation requires a portable Kestrune fixture identity. Upgrade Kestrune and retry.";
constexpr const char* kMsgDuplicateIdentity =
    "Several Lighting Devices carry this Kestrune identity. Resolve the duplicate objects before retrying.";
constexpr const char* kMsgDifferentObjects =
    "The stored object UID and Kestrune identity point to different objects. Review the drawing before retrying.";
constexpr const char* kMsgOtherFixture = "The target object belongs to another Kestrune fixture.";
constexpr const char* kMsgLinkedObjectMissing =
    "The linked object was not found. Refresh the Vectorworks observation and review its identity before "
    "authorizing recreation.";
constexpr const char* kMsgSymbolUnusable =
    "The selected symbol is missing or empty. Import it into this Vectorworks drawing, then retry with its exact "
    "name.";
constexpr const char* kMsgNotOnDesignLayer = "The existing fixture is not on a design layer. Its location was preserved.";
constexpr const char* kMsgNotCreated = "Vectorworks could not create the Lighting Device.";
constexpr const char* kMsgIdentityNotStored =
    "The object's Kestrune identity could not be stored. Inspect or repair the retained object before retrying.";
constexpr const char* kMsgNoUuid =
    "Vectorworks did not return an object UUID. Its portable identity was retained for recovery.";
constexpr const char* kMsgIdentityNotRetained = "The Lighting Device did not retain its Kestrune identity.";
constexpr const char* kMsgSymbolOrLayerNotRetained = "The Lighting Device did not retain its symbol or design layer.";
constexpr const char* kMsgReadbackFailed =
    "The Lighting Device exists, but some requested fields failed readback verification. Retry repairs this same "
    "object.";
constexpr const char* kMsgUnexpected =
    "Vectorworks could not verify fixture creation. Inspect the retained object before retrying.";
constexpr const char* kMsgPendingFirstPass = "Waiting for Vectorworks to finish creating the fixture.";
constexpr const char* kMsgPendingGeometry = "Waiting for Vectorworks to generate the retained object's symbol geometry.";
constexpr const char* kMsgVerified = "Lighting Device identity, symbol, design layer, geometry and fields verified.";
constexpr const char* kMsgHidden = " Its layer or class is hidden.";

// Depth at which both member searches stop and answer false for that branch.
constexpr int kMaxNesting = 13;
// Total members one search may look at, whatever the shape of the tree.
constexpr std::size_t kMaxMemberVisits = 100000;

// Member types that HasGeneratedGeometry passes over without checking bounds or descending;
// HasGeneratedSymbol does not use this list.
constexpr Sint16 kSkippedMemberTypes[] = {ObjectTypes::kLocus3D, 10, ObjectTypes::kLocus2D};

// Bounds a member search in total: every member is looked at once at most,
// so cycles among siblings or members end the walk instead of looping.
struct MemberWalk {
  std::unordered_set<MCObjectHandle> seen;
  // Answers false once kMaxMemberVisits members were recorded, or when the member was seen before;
  // both callers then end the whole search with false instead of skipping only that member.
  bool Visit(MCObjectHandle member) { return seen.size() < kMaxMemberVisits && seen.insert(member).second; }
};

// Gives the trimmed Symbol Name, or the empty text when the parameter is absent or the host
// throws; IsUsableSymbol rejects the empty text.
std::string SymbolName(MCObjectHandle object) {
  try {
    const VWFC::VWObjects::VWParametricObj view(object);
    const auto text = FixtureData::GetParamText(view, kSymbolNameParam);
    return text ? FromTX(*text) : std::string();
  } catch (...) {
    return std::string();
  }
}

bool CubeHasGeometry(MCObjectHandle object) {
  WorldCube cube;
  // Presets coords[i] to minus and coords[i + 3] to plus the out-of-range extreme, so for any axis
  // the host leaves untouched, coords[i] - coords[i + 3] is minus twice that extreme and never
  // counts.
  for (int i = 0; i < 3; ++i) {
    cube.coords[i] = -kMaxOutOfRangeWorldCoord;
    cube.coords[i + 3] = kMaxOutOfRangeWorldCoord;
  }
  gSDK->ReadObjectBounds3D(object, cube);
  double largest = -INFINITY;
  // One positive, finite difference is enough: differences of -2, 0 and 5 give 5 and true. fmax
  // skips a NaN difference, and when all three are NaN, largest stays minus infinity and the
  // answer is false.
  for (int i = 0; i < 3; ++i) largest = std::fmax(largest, cube.coords[i] - cube.coords[i + 3]);
  return largest > 0 && std::isfinite(largest);
}

// True when some member, searched through nested groups and plugin objects down to kMaxNesting,
// has bounds according to CubeHasGeometry; a revisited member or an exhausted walk ends the search
// with false.
bool HasGeneratedGeometry(MCObjectHandle object, int depth, MemberWalk& walk) {
  if (!object || depth >= kMaxNesting) return false;
  for (MCObjectHandle member = gSDK->ReadFirstMember(object); member; member = gSDK->ReadNextObject(member)) {
    if (!walk.Visit(member)) return false;
    const Sint16 type = gSDK->ReadObjectType(member);
    if (std::find(std::begin(kSkippedMemberTypes), std::end(kSkippedMemberTypes), type) !=
        std::end(kSkippedMemberTypes))
      continue;
    // A group or plugin object is judged only by its own members, never by its own bounds; if none
    // of them has geometry, the loop moves on to the next sibling.
    if (type == ObjectTypes::kGroup || type == ObjectTypes::kPluginObject) {
      if (HasGeneratedGeometry(member, depth + 1, walk)) return true;
      continue;
    }
    if (CubeHasGeometry(member)) return true;
  }
  return false;
}

// Looks for an instance of `definition` anywhere below `object`, descending into every member
// whatever its type, under the same depth and visit limits as HasGeneratedGeometry.
bool HasGeneratedSymbol(MCObjectHandle object, MCObjectHandle definition, int depth, MemberWalk& walk) {
  if (!object || !definition || depth >= kMaxNesting) return false;
  for (MCObjectHandle member = gSDK->ReadFirstMember(object); member; member = gSDK->ReadNextObject(member)) {
    if (!walk.Visit(member)) return false;
    if (gSDK->ReadObjectType(member) == ObjectTypes::kSymbolInstance &&
        gSDK->ReadInstanceDefinition(member) == definition)
      return true;
    if (HasGeneratedSymbol(member, definition, depth + 1, walk)) return true;
  }
  return false;
}

// A name is usable only if it resolves to a symbol definition with at least one member; an empty
// or unknown name, another kind of object or an empty definition is unusable.
bool IsUsableSymbol(const std::string& name) {
  if (name.empty()) return false;
  const MCObjectHandle symbol = gSDK->LookUpObjectByName(ToTX(name));
  return symbol && VWFC::VWObjects::VWSymbolDefObj::IsSymbolDefObject(symbol) && gSDK->ReadFirstMember(symbol);
}

// Returns the payload's fixture_type value, or the empty text when the key is absent; with the
// empty text both remembered-symbol helpers do nothing.
std::string FixtureType(const FixturePayload& payload) {
  const auto it = payload.key_values.find("fixture_type");
  return it == payload.key_values.end() ? std::string() : it->second;
}

// The remembered symbol is best effort: any failure reads as none.
std::string ReadRememberedSymbol(IVWHost* host, const std::string& fixture_type) {
  // The setting key comes from RuntimeSettingKey, using the loaded binding and "fixture_symbol:"
  // followed by the fixture type, so each binding remembers its own symbol per type.
  if (!host || fixture_type.empty()) return std::string();
  try {
    const SyncBinding binding = DocumentBindingStore(*host).Load();
    const auto value =
        host->GetDocumentSetting(DocumentBindingStore::RuntimeSettingKey(binding, "fixture_symbol:" + fixture_type));
    return value ? *value : std::string();
  } catch (...) {
    return std::string();
  }
}

void RememberSymbol(IVWHost* host, const std::string& fixture_type, const std::string& symbol) {
  // Nothing is stored without a host, a fixture type and a symbol name.
  if (!host || fixture_type.empty() || symbol.empty()) return;
  try {
    const SyncBinding binding = DocumentBindingStore(*host).Load();
    host->SetDocumentSetting(DocumentBindingStore::RuntimeSettingKey(binding, "fixture_symbol:" + fixture_type),
                             symbol);
  } catch (...) {
    // Not remembering a symbol never undoes a verified creation.
  }
}

}  // namespace

void AddDeviceToIndex(FixtureIdentityIndex& index, MCObjectHandle object) {
  if (!object) return;
  TXString uuid;
  // If the UUID read fails, the device is indexed under the empty UUID together with whatever
  // identity it holds.
  const bool has_uuid = gSDK->ReadObjectUuid(object, uuid);
  index.Add(object, has_uuid ? FromTX(uuid) : std::string(), FixtureData::ReadKestruneFixtureId(object));
}

DeviceDeletion DeleteLightingDevice(MCObjectHandle object, const std::string& uuid,
                                    FixtureIdentityIndex* index) {
  using Found = DeviceDeletion::Found;
  // The device leaves the index before the host is asked, and its identity is kept so that a
  // device that survives can be put back unchanged.
  const bool indexed = index && index->Contains(object);
  const std::string identity = indexed ? index->IdentityOf(object) : std::string();
  if (indexed) index->Remove(object);
  DeviceDeletion deletion;
  try {
    gSDK->DeleteHostObject(object, true);
  } catch (...) {
    deletion.error = std::current_exception();
  }
  // With no UUID there is nothing to look up: found stays kGone after a clean deletion and becomes
  // kUnknown after one that threw.
  if (uuid.empty()) {
    if (deletion.error) deletion.found = Found::kUnknown;
  } else {
    try {
      MCObjectHandle still = nullptr;
      // kHeld only when the UUID still resolves to this same handle; a UUID that resolves to
      // nothing or to another object counts as gone.
      deletion.found = gSDK->LookUpObjectByUuid(ToTX(uuid), still) && still == object
                           ? Found::kHeld
                           : Found::kGone;
    } catch (...) {
      deletion.found = Found::kUnknown;
      // An exception from the deletion takes precedence over one from the look-up.
      if (!deletion.error) deletion.error = std::current_exception();
    }
  }
  // A held device goes back into the index, and an unsettled one is marked by UUID and identity.
  // For example, if the deletion throws and the look-up then finds nothing, the result is kGone
  // with the error set: settled, and the error still returned.
  if (deletion.found == Found::kHeld && indexed) index->Add(object, uuid, identity);
  if (deletion.Unsettled() && index) index->MarkUnsettled(uuid, identity);
  return deletion;
}

void SurveyLightingDevices(FixtureIdentityIndex& index) {
  gSDK->VisitObjectsMatchingCriteria(ToTX(kCriteria),
                                     [&index](MCObjectHandle object) { AddDeviceToIndex(index, object); });
}

void ApplyVerifiedFixtureCreation(const FixturePayload& payload, ApplyResult& result, IVWHost* settings_host,
                                  FixtureIdentityIndex* index) {
  // Declared outside the try so that an error row still carries the field results and the UUID
  // gathered before the failure.
  std::vector<ApplyFieldResult> field_results;
  std::vector<std::string> failed_fields;
  std::string uuid_text;
  try {
    const std::string& identity = payload.kestrune_fixture_id;
    const bool verify_only = payload.verify_only;
    const bool repair = payload.operation == "repair_object";
    if (identity.empty()) throw std::runtime_error(kMsgIdentityRequired);

    // Used only when the caller passes no index; it is surveyed once and lives only for this call.
    FixtureIdentityIndex local_index;
    if (!index) {
      SurveyLightingDevices(local_index);
      index = &local_index;
    }

    // The target.
    const FixtureIdentityIndex::Match match = index->Find(identity, payload.vectorworks_uid);
    // The checks run in order: an unsettled deletion, duplicate identities, then an identity and a
    // UUID that point to different objects; each one refuses the instruction rather than choosing
    // a device.
    if (match.unsettled) throw std::runtime_error(kMsgDeletionUnsettled);
    if (match.identity_count >= 2) throw std::runtime_error(kMsgDuplicateIdentity);
    if (match.identity_match && match.uuid_match && match.identity_match != match.uuid_match)
      throw std::runtime_error(kMsgDifferentObjects);
    MCObjectHandle target = match.identity_match;
    // A UUID match without an identity match is adopted only if that device carries no identity; a
    // device found by UUID that holds identity B fails an instruction for identity A as another
    // fixture's.
    if (match.uuid_match && !match.identity_match) {
      if (!index->IdentityOf(match.uuid_match).empty()) throw std::runtime_error(kMsgOtherFixture);
      target = match.uuid_match;
    }
    // Only create_object may create a device; repair and verify-only passes need one that already
    // exists.
    if (!target && (repair || verify_only)) throw std::runtime_error(kMsgLinkedObjectMissing);

    // The symbol.
    std::string chosen_symbol;
    // Verify-only takes the requested name unchecked, because it only compares. Otherwise an
    // explicit name must be usable. With no name, the target's current symbol wins over the
    // remembered one, and if neither is usable, chosen_symbol stays empty and the symbol is left
    // alone.
    if (verify_only) {
      chosen_symbol = payload.symbol_name;
    } else if (!payload.symbol_name.empty()) {
      if (!IsUsableSymbol(payload.symbol_name)) throw std::runtime_error(kMsgSymbolUnusable);
      chosen_symbol = payload.symbol_name;
    } else {
      const std::string current = target ? SymbolName(target) : std::string();
      if (IsUsableSymbol(current)) {
        chosen_symbol = current;
      } else {
        const std::string remembered = ReadRememberedSymbol(settings_host, FixtureType(payload));
        if (IsUsableSymbol(remembered)) chosen_symbol = remembered;
      }
    }

    // The layer.
    const MCObjectHandle layer = target ? GetVectorworksParentLayer(target) : EnsureActiveVectorworksDesignLayer();
    if (!IsVectorworksDesignLayer(layer)) throw std::runtime_error(kMsgNotOnDesignLayer);

    // Creation.
    bool created = false;
    if (!target) {
      gSDK->PreparePluginObjectType(ToTX(kLightingDevice), false);
      // Created at the world origin; a create instruction is not a repair, so ApplyObjectGeometry
      // below still applies any requested geometry.
      target = gSDK->CreatePluginObjectAt(ToTX(kLightingDevice), WorldPt{0, 0}, 0.0, true);
      if (!target) throw std::runtime_error(kMsgNotCreated);
      created = true;
    }

    // Identity and UUID.
    const IdentityWriteResult identity_write =
        verify_only ? IdentityWriteResult::AlreadyCurrent : FixtureData::WriteKestruneFixtureId(target, identity);
    TXString uuid;
    if (gSDK->ReadObjectUuid(target, uuid) && !uuid.IsEmpty()) uuid_text = FromTX(uuid);
    // When the write was skipped or failed, the index gets the identity the device actually holds.
    const std::string stored_identity =
        identity_write == IdentityWriteResult::Written || identity_write == IdentityWriteResult::AlreadyCurrent
            ? identity
            : FixtureData::ReadKestruneFixtureId(target);
    // A new device enters the index; an existing one's identity is updated only when the write
    // changed it or failed to change it.
    if (created) {
      index->Add(target, uuid_text, stored_identity);
    } else if (identity_write != IdentityWriteResult::AlreadyCurrent) {
      index->SetIdentity(target, stored_identity);
    }
    if (identity_write == IdentityWriteResult::Failed) {
      // A new device that could not take the identity is deleted, so no unidentified Lighting
      // Device is left behind. The UUID leaves the row only when the device is confirmed gone, and
      // a host exception from the deletion replaces the identity message.
      if (created) {
        const DeviceDeletion deletion = DeleteLightingDevice(target, uuid_text, index);
        if (deletion.found == DeviceDeletion::Found::kGone) uuid_text.clear();
        if (deletion.error) std::rethrow_exception(deletion.error);
      }
      throw std::runtime_error(kMsgIdentityNotStored);
    }
    // Checked after the identity write, so a device without a UUID still holds its identity and
    // can be recovered.
    if (uuid_text.empty()) throw std::runtime_error(kMsgNoUuid);

    TransformMatrix kept_transform;
    // Read before any symbol, field or geometry write; a non-verify repair writes this matrix
    // back, so it refuses to continue without it.
    const bool transform_kept = gSDK->ReadObjectMatrix(target, kept_transform);
    if (repair && !verify_only && !transform_kept) throw std::runtime_error(kMsgUnexpected);

    // Symbol.
    bool symbol_changed = false;
    // Only a differing symbol is written, so an unchanged symbol does not force a regeneration
    // pass.
    if (!verify_only && !chosen_symbol.empty() && chosen_symbol != SymbolName(target)) {
      VWFC::VWObjects::VWParametricObj(target).SetParamValue(ToTX(kSymbolNameParam), ToTX(chosen_symbol));
      symbol_changed = true;
    }

    // Fields; a repair touches none.
    VWFC::VWObjects::VWParametricObj view(target);
    if (!repair) {
      for (const auto& [name, value] : payload.values) {
        // Geometry fields are left to ApplyObjectGeometry, and nameless entries are skipped.
        if (name.empty() || IsObjectGeometryField(payload, name)) continue;
        // Verify-only reports each requested field as already current with its requested value;
        // VerifyAppliedParamTextFields checks it later.
        if (verify_only) {
          ApplyFieldResult current;
          current.vw_field = name;
          current.status = kFieldStatusAlreadyCurrent;
          current.value = value;
          field_results.push_back(std::move(current));
          continue;
        }
        const auto write = FixtureData::WriteRequestedFieldText(view, target, name, value, payload);
        field_results.push_back(FixtureData::RequestedFieldResult(name, value, write));
        // A failed write does not stop the other fields; the collected names turn the row into an
        // error at verification, which happens in this same pass when nothing changed.
        if (write.result == ParamSetResult::Failed) failed_fields.push_back(name);
      }
    }
    bool any_field_applied = false;
    for (const ApplyFieldResult& field : field_results)
      if (field.status == kFieldStatusApplied) any_field_applied = true;

    // Geometry; a repair keeps the device where it is, in both passes.
    bool geometry_changed = false;
    if (!repair) {
      const GeometryApplyResult geometry = ApplyObjectGeometry(target, payload, !verify_only);
      // Geometry results join the field results and failures, and may set geometry_changed, which
      // forces the pending first pass.
      MergeGeometryApplyResult(payload, geometry, field_results, failed_fields, geometry_changed, nullptr);
    } else if (!verify_only) {
      // Writes back the transform read before the symbol write, so the repair's first pass leaves
      // the device at its kept position.
      gSDK->WriteObjectMatrix(target, kept_transform);
    }

    // First pass: let the host generate what changed.
    if (!verify_only && (created || symbol_changed || any_field_applied || geometry_changed)) {
      gSDK->RegenerateObject(target);
      result.rows.push_back(
          BuildApplyRowResult(payload, kRowStatusPendingGeometry, kMsgPendingFirstPass, field_results, uuid_text));
      return;
    }

    // Verification.
    if (FixtureData::ReadKestruneFixtureId(target) != identity) throw std::runtime_error(kMsgIdentityNotRetained);
    if (GetVectorworksParentLayer(target) != layer || (!chosen_symbol.empty() && SymbolName(target) != chosen_symbol))
      throw std::runtime_error(kMsgSymbolOrLayerNotRetained);
    MemberWalk geometry_walk;
    // Generated means the device's own bounds are non-empty and some member has geometry; when a
    // symbol was chosen, an instance of that definition must also exist among the members.
    bool generated = CubeHasGeometry(target) && HasGeneratedGeometry(target, 0, geometry_walk);
    if (generated && !chosen_symbol.empty()) {
      MemberWalk symbol_walk;
      generated = HasGeneratedSymbol(target, gSDK->LookUpObjectByName(ToTX(chosen_symbol)), 0, symbol_walk);
    }
    const std::string layer_name = FromTX(VWFC::VWObjects::VWObject(layer).GetObjectName());
    // Geometry that is not yet generated is pending, not an error; the row reports the symbol and
    // the layer currently on the device.
    if (!generated) {
      ApplyRowResult row =
          BuildApplyRowResult(payload, kRowStatusPendingGeometry, kMsgPendingGeometry, field_results, uuid_text);
      row.symbol_name = SymbolName(target);
      row.layer_name = layer_name;
      result.rows.push_back(std::move(row));
      return;
    }
    // The read-back of requested text fields adds to failed_fields; an error here leaves the
    // device in place, so a retry repairs the same object.
    FixtureData::VerifyAppliedParamTextFields(target, payload, field_results, failed_fields, nullptr);
    if (!failed_fields.empty()) throw std::runtime_error(kMsgReadbackFailed);
    FixtureData::RefreshDataTagsForTaggedObject(target);

    // Counts as hidden when the layer's visibility reads -1 or the object's class is not visible;
    // the row stays applied and only carries a warning.
    const bool hidden = VWFC::VWObjects::VWLayerObj(layer).GetVisibility() == -1 ||
                        !gSDK->ReadClassVisibility(gSDK->ReadObjectClassId(target));
    ApplyRowResult row = BuildApplyRowResult(payload, kRowStatusApplied,
                                             std::string(kMsgVerified) + (hidden ? kMsgHidden : ""), field_results,
                                             uuid_text);
    row.creation_verified = true;
    row.visibility_warning = hidden;
    row.symbol_name = SymbolName(target);
    row.layer_name = layer_name;
    // The symbol is remembered for the fixture type only when the instruction named one explicitly
    // and carries a fixture_type key.
    if (payload.key_values.count("fixture_type") && !payload.symbol_name.empty())
      RememberSymbol(settings_host, FixtureType(payload), chosen_symbol);
    result.rows.push_back(std::move(row));
    ++result.applied_total;
  } catch (const std::exception& error) {
    ++result.failed_total;
    result.rows.push_back(BuildApplyRowResult(payload, kRowStatusError, error.what(), field_results, uuid_text));
  } catch (...) {
    // Exceptions that are not std::exception get the generic unverified-creation message.
    ++result.failed_total;
    result.rows.push_back(BuildApplyRowResult(payload, kRowStatusError, kMsgUnexpected, field_results, uuid_text));
  }
}

}  // namespace LXSync
