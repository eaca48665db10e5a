// The Lighting Devices of the drawing by portable identity and by UUID, built
// with one walk of the drawing for a whole batch of instructions and kept
// current by the batch as it creates, deletes and stores identities, so that
// creation and repair never walk the drawing once per instruction.
//
// Host thread only; valid for one batch (handles never outlive it). Lookups
// answer what a fresh walk would: every live device in the host's order,
// devices added by the batch last.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "SDKTypes.h"

namespace LXSync {

class FixtureIdentityIndex {
 public:
  struct Match {
    MCObjectHandle identity_match = nullptr;  // the last device carrying the identity
    int identity_count = 0;                   // how many devices carry it
    MCObjectHandle uuid_match = nullptr;      // the last device with the UUID
    bool unsettled = false;                   // the identity or UUID is of an unsettled device
  };

  FixtureIdentityIndex() = default;

  // Adds a device found by the walk or created by the batch.
  void Add(MCObjectHandle object, const std::string& uuid, const std::string& identity);
  // Forgets a deleted device.
  void Remove(MCObjectHandle object);
  // Records a device whose deletion could not be checked: it may still be in
  // the drawing, so its UUID and identity stay unusable for the rest of the
  // batch.
  void MarkUnsettled(const std::string& uuid, const std::string& identity);
  // Records the identity a device carries now.
  void SetIdentity(MCObjectHandle object, const std::string& identity);
  bool Contains(MCObjectHandle object) const { return by_object_.count(object) != 0; }
  // The identity recorded for a device (empty when none or unknown).
  std::string IdentityOf(MCObjectHandle object) const;

  Match Find(const std::string& identity, const std::string& uuid) const;

 private:
  struct Entry {
    MCObjectHandle object;
    std::string uuid;
    std::string identity;
    bool live;
  };
  std::vector<Entry> entries_;  // host order
  std::unordered_map<MCObjectHandle, std::size_t> by_object_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_identity_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_uuid_;
  std::unordered_set<std::string> unsettled_uuids_;
  std::unordered_set<std::string> unsettled_identities_;
};

}  // namespace LXSync
