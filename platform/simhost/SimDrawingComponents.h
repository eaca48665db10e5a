// The drawing's host interfaces for the component registry: the Lighting
// Device data interface (over the devices' Lighting Device data parameters)
// and the data-tag interface. Each query makes a fresh object bound to the
// drawing; their calls are counted like the drawing services.
#pragma once

#include "SimComponents.h"
#include "SimDrawing.h"

namespace SimHost {

// Registers IID_LightingDeviceData and IID_DataTagSupport over `drawing`.
void RegisterDrawingComponents(SimComponents& components, SimDrawing& drawing);

}  // namespace SimHost
