// The host's component layer as the module sees it: 16-byte interface
// identifiers, reference-counted interfaces, the callback block through which
// the module reaches the host, and the GS_ functions that register, query and
// retire interfaces.
//
// Threading: everything here is used on the host thread only.
//
// Lifetimes: an interface obtained with GS_VWQueryInterface carries one
// reference for the caller, who releases it (VCOMPtr does that). An object the
// module creates for the host (plugin_module_main, create action) starts with
// a reference count of 0; the host adds and releases references, and when the
// count returns to 0 the object asks the host to destroy it through the module
// (GS_VWNotifyDeleteInterface, which leads to the destroy action).
#pragma once

#include <array>
#include <cstring>

#include "SDKTypes.h"

namespace VectorWorks {

class ISDK;

// 16-byte identifier in the usual GUID layout: a 32-bit and two 16-bit groups
// in little-endian order, then eight bytes in order.
struct VWIID {
  Uint32 data1 = 0;
  Uint16 data2 = 0;
  Uint16 data3 = 0;
  Uint8 data4[8] = {};

  constexpr VWIID() = default;
  constexpr VWIID(Uint32 d1, Uint16 d2, Uint16 d3, Uint8 b0, Uint8 b1, Uint8 b2, Uint8 b3,
                  Uint8 b4, Uint8 b5, Uint8 b6, Uint8 b7)
      : data1(d1), data2(d2), data3(d3), data4{b0, b1, b2, b3, b4, b5, b6, b7} {}

  // The 16 bytes as stored: the three groups little-endian, then data4.
  constexpr std::array<Uint8, 16> Bytes() const {
    return {Uint8(data1), Uint8(data1 >> 8), Uint8(data1 >> 16), Uint8(data1 >> 24),
            Uint8(data2), Uint8(data2 >> 8), Uint8(data3),       Uint8(data3 >> 8),
            data4[0],     data4[1],          data4[2],           data4[3],
            data4[4],     data4[5],          data4[6],           data4[7]};
  }

  friend constexpr bool operator==(const VWIID& a, const VWIID& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i) {
      if (a.data4[i] != b.data4[i]) return false;
    }
    return true;
  }
  friend constexpr bool operator<(const VWIID& a, const VWIID& b) { return a.Bytes() < b.Bytes(); }
};
static_assert(sizeof(VWIID) == 16);

using VWGroupID = VWIID;  // a group of extensions (menu commands, update support)
using TSinkIID = VWIID;   // an event-sink kind

using VCOMError = Sint32;
inline constexpr VCOMError kVCOMError_NoError = 0;
inline constexpr VCOMError kVCOMError_Failed = 1;
inline constexpr VCOMError kVCOMError_NoInterface = 2;
inline constexpr VCOMError kVCOMError_NotInitialized = 3;

// Base of every interface that crosses between host and module.
class IVWUnknown {
 public:
  virtual Uint32 AddRef() = 0;
  virtual Uint32 Release() = 0;

 protected:
  virtual ~IVWUnknown() = default;
};

// The host's side of the component layer, reached through the callback block.
class IVCOMHost {
 public:
  // The host's main interface for a module of the given interface version.
  virtual ISDK* GetSDK(Sint32 module_interface_version) = 0;
  // Records that the module provides `iid` in `group`.
  virtual VCOMError RegisterInterface(const VWIID& iid, const VWGroupID& group, void* module_info,
                                      bool immediate) = 0;
  // A host interface with one reference for the caller, or an error.
  virtual VCOMError QueryInterface(const VWIID& iid, IVWUnknown** out) = 0;
  // A module object whose count reached 0; the host destroys it through the
  // module's entry point.
  virtual void NotifyDeleteInterface(IVWUnknown* object) = 0;

 protected:
  virtual ~IVCOMHost() = default;
};

// The block the host hands to plugin_module_main and to each extension.
struct CallBackBlock {
  IVCOMHost* host = nullptr;
};
using CallBackPtr = CallBackBlock*;

// Reference counting for objects that delete themselves (event sinks, host
// objects): the count starts at 0 and the object is freed when a Release
// brings it back to 0.
template <class Interface>
class VCOMImpl : public Interface {
 public:
  VCOMImpl() = default;
  VCOMImpl(const VCOMImpl&) = delete;
  VCOMImpl& operator=(const VCOMImpl&) = delete;

  Uint32 AddRef() override { return ++ref_count_; }
  Uint32 Release() override {
    if (ref_count_ == 0) return 0;
    const Uint32 left = --ref_count_;
    if (left == 0) delete this;
    return left;
  }
  Uint32 RefCount() const { return ref_count_; }

 protected:
  ~VCOMImpl() override = default;

 private:
  Uint32 ref_count_ = 0;
};

}  // namespace VectorWorks

// The callback block of the running module; set by GS_InitializeVCOM.
extern VectorWorks::CallBackPtr gCBP;

// Starts the component layer with the host's block: keeps it in gCBP, hands
// the host plugin_module_ver() and obtains gSDK. False when there is no block
// or the host gives no main interface.
bool GS_InitializeVCOM(VectorWorks::CallBackPtr cbp);
VectorWorks::VCOMError GS_VWRegisterInterface(const VectorWorks::VWIID& iid,
                                              const VectorWorks::VWGroupID& group,
                                              void* module_info, bool immediate);
// 0 on success; the interface then holds one reference for the caller.
VectorWorks::VCOMError GS_VWQueryInterface(const VectorWorks::VWIID& iid,
                                           VectorWorks::IVWUnknown** out);
// False when there is no host to tell.
bool GS_VWNotifyDeleteInterface(VectorWorks::IVWUnknown* object);

namespace VectorWorks {

// Reference counting for objects the module creates for the host: the count
// starts at 0; when it returns to 0 the host is told, and the host destroys
// the object through the module's destroy action. Without a host to tell, the
// object frees itself.
template <class Interface>
class VCOMImmediateImpl : public Interface {
 public:
  VCOMImmediateImpl() = default;
  VCOMImmediateImpl(const VCOMImmediateImpl&) = delete;
  VCOMImmediateImpl& operator=(const VCOMImmediateImpl&) = delete;
  ~VCOMImmediateImpl() override = default;

  Uint32 AddRef() override { return ++ref_count_; }
  Uint32 Release() override {
    if (ref_count_ == 0) return 0;
    const Uint32 left = --ref_count_;
    if (left == 0 && !GS_VWNotifyDeleteInterface(this)) delete this;
    return left;
  }
  Uint32 RefCount() const { return ref_count_; }

 private:
  Uint32 ref_count_ = 0;
};

// Holds one reference to an interface of type T (derived from IVWUnknown)
// and releases it.
template <class T>
class VCOMPtr {
 public:
  VCOMPtr() = default;
  explicit VCOMPtr(T* adopted) : object_(adopted) {}
  VCOMPtr(const VCOMPtr&) = delete;
  VCOMPtr& operator=(const VCOMPtr&) = delete;
  VCOMPtr(VCOMPtr&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  VCOMPtr& operator=(VCOMPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  ~VCOMPtr() { Reset(); }

  // For GS_VWQueryInterface: drops the held reference and receives a new one.
  IVWUnknown** ReceiveUnknown() {
    Reset();
    return &object_;
  }
  T* Get() const { return static_cast<T*>(object_); }
  T* operator->() const { return Get(); }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives up the reference without releasing it.
  T* Detach() {
    T* out = Get();
    object_ = nullptr;
    return out;
  }
  void Reset() {
    if (object_) object_->Release();
    object_ = nullptr;
  }

 private:
  IVWUnknown* object_ = nullptr;
};

}  // namespace VectorWorks
