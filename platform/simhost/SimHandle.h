// Every object the simulated host hands out as an MCObjectHandle starts with
// this base, so that any operation can tell what kind of object it was given.
#pragma once

#include "SDKTypes.h"

namespace SimHost {

struct SimObjectBase {
  explicit SimObjectBase(Sint16 object_type) : type(object_type) {}
  virtual ~SimObjectBase() = default;
  Sint16 type;
};

inline SimObjectBase* FromHandle(MCObjectHandle handle) {
  return reinterpret_cast<SimObjectBase*>(handle);
}
inline MCObjectHandle ToHandle(SimObjectBase* object) {
  return reinterpret_cast<MCObjectHandle>(object);
}

}  // namespace SimHost
