/*
 * Joins the tagged nodes and the drawing services into a document's content. Filling a document
 * either copies the file's drawing or takes the drawing for a new document, and then restores the
 * file's nodes onto the document-level object; ContentOf saves those same two parts back. The
 * destructor clears each process global only while it still points at this host.
 */
#include "SimSDK.h"

#include "VCOM.h"

namespace SimHost {

SimSDK::~SimSDK() {
  if (gSDK == this) gSDK = nullptr;
  if (gCBP == CallBack()) gCBP = nullptr;
}

void SimSDK::InstallInProcess() {
  gSDK = this;
  gCBP = CallBack();
}

void SimSDK::FillDocument(SimDocument& document, const SimFile* file) {
  const MCObjectHandle object = ToHandle(document.document_object.get());
  if (file && file->drawing) {
    document.drawing = &AddCopyOf(*file->drawing);
  } else {
    document.drawing = &DrawingForNewDocument();
  }
  if (file) RestoreTaggedNodes(object, file->nodes);
}

SimFile SimSDK::ContentOf(const SimDocument& document) {
  SimFile file;
  file.nodes = SaveTaggedNodes(ToHandle(document.document_object.get()));
  if (document.drawing) file.drawing = document.drawing->Copy();
  return file;
}

SimDrawing* SimSDK::PickedDrawing() const {
  const SimDocument* document = LastActiveDocument();
  return document ? document->drawing : nullptr;
}

}  // namespace SimHost
