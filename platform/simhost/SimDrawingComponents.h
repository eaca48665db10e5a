// The drawing's host interfaces for the component registry: the Lighting
// Device data interface (over the devices' Lighting Device data parameters)
// and the data-tag interface. Each query makes a fresh object that works on
// the drawing the accessor gives at each call (the active document's), and
// on an object's own drawing once given an object; their calls are counted
// like the drawing services.
#pragma once

#include <functional>

#include "SimComponents.h"
#include "SimDrawing.h"

namespace SimHost {

// Gives the drawing the host works on now.
using SimDrawingAccessor = std::function<SimDrawing&()>;

// Registers IID_LightingDeviceData and IID_DataTagSupport over the drawing
// that `drawing` gives.
void RegisterDrawingComponents(SimComponents& components, SimDrawingAccessor drawing);

}  // namespace SimHost
