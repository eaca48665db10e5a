// Where Lighting Devices live: design layers. Decides where a new Lighting
// Device goes and checks where an existing one is. Host thread only.
#pragma once

#include "SDKTypes.h"

namespace LXSync {

inline constexpr const char* kLayerTypeUnreadable = "Vectorworks could not read the layer type. The layer was not changed.";
inline constexpr const char* kNoDesignLayer = "This Vectorworks document contains no design layer for fixture insertion.";
inline constexpr const char* kDesignLayerNotActivated = "Vectorworks could not activate the default design layer.";

// False for null and for non-layers; throws std::runtime_error
// (kLayerTypeUnreadable) when a layer's type cannot be read.
bool IsVectorworksDesignLayer(MCObjectHandle object);

// The layer that holds the object (the object itself when it is a layer),
// following parents, else owners, for at most 255 moves; null when none.
MCObjectHandle GetVectorworksParentLayer(MCObjectHandle object);

// The active layer when it is a design layer, else the first design layer in
// the host's order, made active. Throws std::runtime_error (kNoDesignLayer,
// kDesignLayerNotActivated, kLayerTypeUnreadable).
MCObjectHandle EnsureActiveVectorworksDesignLayer();

}  // namespace LXSync
