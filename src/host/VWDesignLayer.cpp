/*
 * Layer helpers for placing and locating Lighting Devices. The design-layer test reads a layer's
 * type variable and compares it with the design type. Parent lookup climbs parents, else aux
 * owners, up to the first layer. EnsureActiveVectorworksDesignLayer keeps the active layer when it
 * qualifies; otherwise it activates the first design layer visited and confirms the switch by
 * reading the active layer back.
 */
#include "VWDesignLayer.h"

#include <stdexcept>

#include "ISDK.h"

namespace LXSync {

namespace {
constexpr int kMaxParentMoves = 255;
}  // namespace

bool IsVectorworksDesignLayer(MCObjectHandle object) {
  if (!object || gSDK->ReadObjectType(object) != ObjectTypes::kLayer) return false;
  TVariableBlock value;
  value.Zero();
  value.type = 7;
  Sint16 layer_type = 0;
  if (!gSDK->ReadObjectVariable(object, ovLayerType, value) || !value.GetSint16(layer_type))
    throw std::runtime_error(kLayerTypeUnreadable);
  return layer_type == eLayerType_Design;
}

MCObjectHandle GetVectorworksParentLayer(MCObjectHandle object) {
  if (!object) return nullptr;
  MCObjectHandle current = object;
  // Example: an object in a group on a layer gives that layer at moves 2; a chain that leads back
  // to the starting object gives null.
  for (int moves = 0;; ++moves) {
    if (gSDK->ReadObjectType(current) == ObjectTypes::kLayer) return current;
    if (moves == kMaxParentMoves) return nullptr;
    MCObjectHandle next = gSDK->ReadParentObject(current);
    if (!next) next = gSDK->ReadAuxOwner(current);
    if (!next || next == object) return nullptr;
    current = next;
  }
}

MCObjectHandle EnsureActiveVectorworksDesignLayer() {
  const MCObjectHandle active = gSDK->ReadActiveLayer();
  if (IsVectorworksDesignLayer(active)) return active;
  MCObjectHandle found = nullptr;
  gSDK->VisitLayers([&found](MCObjectHandle layer) {
    if (!found && IsVectorworksDesignLayer(layer)) found = layer;
  });
  if (!found) throw std::runtime_error(kNoDesignLayer);
  gSDK->MakeLayerActive(found);
  const MCObjectHandle now_active = gSDK->ReadActiveLayer();
  if (now_active != found || !IsVectorworksDesignLayer(now_active)) throw std::runtime_error(kDesignLayerNotActivated);
  return found;
}

}  // namespace LXSync
