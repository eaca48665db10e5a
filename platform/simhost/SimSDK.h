// The simulated host's main interface: host services, tagged data nodes and
// drawing services joined into the one ISDK object the module reaches through
// gSDK. Each part keeps its own state; this class only joins them: a
// document's content is its drawing (from the drawing services) and the
// tagged nodes of its document-level object, and the drawing services work
// on the drawing of the active document.
//
// Which drawing a document gets: the first document opened or created takes
// the initial drawing (the one that exists before any document, where tests
// build a drawing before opening it); every later one a new, empty drawing;
// a document opened from a file on the disk a copy of the file's drawing.
// With no document active, Drawing() is the drawing of the document active
// last (before any document, the initial drawing).
#pragma once

#include "ISDK.h"
#include "SimComponents.h"
#include "SimDrawingComponents.h"
#include "SimDrawingServices.h"
#include "SimHostServices.h"
#include "SimTaggedNodes.h"

namespace SimHost {

class SimSDK final : public VectorWorks::ISDK,
                     public SimHostServices,
                     public SimTaggedNodes,
                     public SimDrawingServices {
 public:
  SimSDK() : components_(*this, Calls()) {
    SimHostServices::RegisterComponents(components_);
    RegisterDrawingComponents(components_, [this]() -> SimDrawing& { return Drawing(); });
  }
  SimSDK(const SimSDK&) = delete;
  SimSDK& operator=(const SimSDK&) = delete;
  ~SimSDK() override;

  // The component registry and the callback block handed to modules.
  SimComponents& Components() { return components_; }
  VectorWorks::CallBackPtr CallBack() { return components_.CallBack(); }

  // Points this process's own SDK globals (gSDK, gCBP) at this host, for code
  // linked into the test itself rather than loaded as a module. The
  // destructor clears them again when they still point here.
  void InstallInProcess();

 private:
  void FillDocument(SimDocument& document, const SimFile* file) override;
  SimFile ContentOf(const SimDocument& document) override;
  SimDrawing* PickedDrawing() const override;

  SimComponents components_;
};

}  // namespace SimHost
