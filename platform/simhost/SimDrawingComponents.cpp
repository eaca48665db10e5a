/*
 * Supplies the objects behind the Lighting Device data and data-tag interfaces, each working on
 * simulated objects resolved from handles. A Lighting Device object must first be bound to a live
 * plugin object that carries Lighting Device data. Reads, writes and commits then act on that
 * bound object, and each call is entered on whatever drawing the accessor gives at that moment.
 * Writes are staged on the device and reach its parameters only on commit, and reads look at
 * staged values first. RegisterDrawingComponents ties each interface id to a factory that makes a
 * new object per query.
 */
#include "SimDrawingComponents.h"

#include "IDataTagSupport.h"
#include "ILightingDeviceData.h"

namespace SimHost {

namespace {

using VectorWorks::Extension::IDataTagSupport;
using VectorWorks::SpotlightInterfaces::ILightingDeviceData;

class SimLightingDeviceData final : public SimComponent<ILightingDeviceData> {
 public:
  SimLightingDeviceData(SimLiveCounter live, SimDrawingAccessor drawing)
      : SimComponent<ILightingDeviceData>(std::move(live)), drawing_(std::move(drawing)) {}

  // A failed bind leaves any earlier binding in place. A successful bind empties the device's
  // staged list, so writes staged under an earlier binding of the same device are dropped.
  bool BindLightingDevice(MCObjectHandle object) override {
    drawing_().Enter("BindLightingDevice", object);
    SimObject* target = SimDrawing::Resolve(object);
    if (!target || target->deleted || target->type != ObjectTypes::kPluginObject || !target->has_ld_data)
      return false;
    device_ = target;
    device_->ld_staged.clear();
    return true;
  }

  Sint32 CountLightingDeviceParams() override {
    // Bound() gives a null handle when nothing is bound, so the call is still entered before
    // returning 0.
    drawing_().Enter("CountLightingDeviceParams", Bound());
    return device_ ? static_cast<Sint32>(device_->ld_params.size()) : 0;
  }

  bool ReadLightingDeviceParamName(Sint32 index, TXString& name) override {
    drawing_().Enter("ReadLightingDeviceParamName", Bound());
    if (!device_ || index < 0 || static_cast<std::size_t>(index) >= device_->ld_params.size()) return false;
    name = TXString(device_->ld_params[static_cast<std::size_t>(index)].first);
    return true;
  }

  bool ReadLightingDeviceParam(const TXString& name, TXString& value, Sint32 mode, Sint32 unit) override {
    drawing_().Enter("ReadLightingDeviceParam", Bound());
    // Only mode 0 with unit -2 is accepted. Names in unreadable_params fail even when a value for
    // them is staged. Staged entries are scanned in write order, so the earliest staged entry for
    // a name is the one returned.
    if (!device_ || mode != 0 || unit != -2 || device_->unreadable_params.count(name.GetStdString())) return false;
    for (const auto& [key, text] : device_->ld_staged) {
      if (key == name.GetStdString()) {
        value = TXString(text);
        return true;
      }
    }
    const auto found = SimDrawing::LdParam(device_, name.GetStdString());
    if (!found) return false;
    value = TXString(*found);
    return true;
  }

  bool WriteLightingDeviceParam(const TXString& name, const TXString& value, Sint32 mode, Sint32 unit) override {
    drawing_().Enter("WriteLightingDeviceParam", Bound());
    if (!device_ || mode != 0 || unit != -2) return false;
    // Only names that LdParam already finds can be staged; an unknown name is refused rather than
    // added. Repeated writes to one name each append an entry.
    if (!SimDrawing::LdParam(device_, name.GetStdString())) return false;
    device_->ld_staged.emplace_back(name.GetStdString(), value.GetStdString());
    return true;
  }

  bool CommitLightingDevice() override {
    drawing_().Enter("CommitLightingDevice", Bound());
    if (!device_) return false;
    SimParams staged;
    // Swapping empties the device's staged list before refuse_commit is checked, so a refused
    // commit still discards the staged writes.
    staged.swap(device_->ld_staged);
    if (device_->refuse_commit) return false;
    // Staged pairs are applied in the order they were written.
    for (const auto& [key, text] : staged) SimDrawing::WriteParam(device_, device_->ld_params, key, text);
    return true;
  }

 private:
  MCObjectHandle Bound() const { return device_ ? SimDrawing::Handle(device_) : nullptr; }

  SimDrawingAccessor drawing_;
  SimObject* device_ = nullptr;
};

class SimDataTagSupport final : public SimComponent<IDataTagSupport> {
 public:
  SimDataTagSupport(SimLiveCounter live, SimDrawingAccessor drawing)
      : SimComponent<IDataTagSupport>(std::move(live)), drawing_(std::move(drawing)) {}

  // The refresh is counted on the object's own drawing, not on the accessor's drawing.
  bool RefreshObjectDataTags(MCObjectHandle object) override {
    drawing_().Enter("RefreshObjectDataTags", object);
    SimObject* target = SimDrawing::Resolve(object);
    if (!target || target->deleted) return false;
    ++target->drawing->data_tag_refreshes;
    return true;
  }

 private:
  SimDrawingAccessor drawing_;
};

}  // namespace

// Each factory captures the accessor by value and makes a new object per query, so two queries
// never share a binding.
void RegisterDrawingComponents(SimComponents& components, SimDrawingAccessor drawing) {
  components.Register(VectorWorks::SpotlightInterfaces::IID_LightingDeviceData,
                      [drawing](const SimLiveCounter& live) -> VectorWorks::IVWUnknown* {
                        return new SimLightingDeviceData(live, drawing);
                      });
  components.Register(VectorWorks::Extension::IID_DataTagSupport,
                      [drawing](const SimLiveCounter& live) -> VectorWorks::IVWUnknown* {
                        return new SimDataTagSupport(live, drawing);
                      });
}

}  // namespace SimHost
