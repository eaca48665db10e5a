/*
 * Entries are appended to entries_ and never erased, so the positions held in by_object_,
 * by_identity_ and by_uuid_ stay valid for the whole batch. Removing a device marks its entry dead
 * and takes its position out of the maps. The per-key position lists stay ascending, so their last
 * element is the most recently added live device. The unsettled sets only grow.
 */
#include "VWFixtureIndex.h"

#include <algorithm>

namespace LXSync {

void FixtureIdentityIndex::Add(MCObjectHandle object, const std::string& uuid, const std::string& identity) {
  if (!object) return;
  // Removing first means re-adding a known object moves it to the end and drops its old UUID and
  // identity keys.
  Remove(object);
  const std::size_t position = entries_.size();
  entries_.push_back({object, uuid, identity, true});
  by_object_[object] = position;
  // Empty keys are never indexed, so Find with an empty identity or UUID never matches.
  if (!identity.empty()) by_identity_[identity].push_back(position);
  if (!uuid.empty()) by_uuid_[uuid].push_back(position);
}

void FixtureIdentityIndex::Remove(MCObjectHandle object) {
  const auto it = by_object_.find(object);
  if (it == by_object_.end()) return;
  Entry& entry = entries_[it->second];
  const auto drop = [position = it->second](std::unordered_map<std::string, std::vector<std::size_t>>& map,
                                            const std::string& key) {
    const auto found = map.find(key);
    if (found == map.end()) return;
    std::erase(found->second, position);
    if (found->second.empty()) map.erase(found);
  };
  drop(by_identity_, entry.identity);
  drop(by_uuid_, entry.uuid);
  // The entry stays in place, dead, so later positions keep pointing at the right entries.
  entry.live = false;
  entry.object = nullptr;
  by_object_.erase(it);
}

void FixtureIdentityIndex::MarkUnsettled(const std::string& uuid, const std::string& identity) {
  if (!uuid.empty()) unsettled_uuids_.insert(uuid);
  if (!identity.empty()) unsettled_identities_.insert(identity);
}

void FixtureIdentityIndex::SetIdentity(MCObjectHandle object, const std::string& identity) {
  const auto it = by_object_.find(object);
  if (it == by_object_.end()) return;
  const std::size_t position = it->second;
  Entry& entry = entries_[position];
  if (entry.identity == identity) return;
  if (!entry.identity.empty()) {
    auto& positions = by_identity_[entry.identity];
    std::erase(positions, position);
    if (positions.empty()) by_identity_.erase(entry.identity);
  }
  entry.identity = identity;
  if (!identity.empty()) {
    // Keep host order within the list.
    auto& positions = by_identity_[identity];
    // Inserting at upper_bound keeps the list ascending. For example, giving position 4 an
    // identity whose list is {2, 7} yields {2, 4, 7}, and back() still returns the latest device.
    positions.insert(std::upper_bound(positions.begin(), positions.end(), position), position);
  }
}

std::string FixtureIdentityIndex::IdentityOf(MCObjectHandle object) const {
  const auto it = by_object_.find(object);
  return it == by_object_.end() ? std::string() : entries_[it->second].identity;
}

FixtureIdentityIndex::Match FixtureIdentityIndex::Find(const std::string& identity, const std::string& uuid) const {
  Match match;
  // Empty strings never count as unsettled, because MarkUnsettled skips them.
  match.unsettled = unsettled_identities_.count(identity) != 0 || unsettled_uuids_.count(uuid) != 0;
  if (!identity.empty()) {
    const auto it = by_identity_.find(identity);
    if (it != by_identity_.end() && !it->second.empty()) {
      match.identity_count = static_cast<int>(it->second.size());
      // back() is the highest position, which is the last device in host order.
      match.identity_match = entries_[it->second.back()].object;
    }
  }
  if (!uuid.empty()) {
    const auto it = by_uuid_.find(uuid);
    if (it != by_uuid_.end() && !it->second.empty()) match.uuid_match = entries_[it->second.back()].object;
  }
  return match;
}

}  // namespace LXSync
