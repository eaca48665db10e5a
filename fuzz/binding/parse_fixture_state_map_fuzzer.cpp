// Any stored fixture-states text: parsing never throws or crashes, and what
// it reads is written back to a text that reads the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DocumentBindingStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using LXSync::DocumentBindingStore;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto states = DocumentBindingStore::ParseFixtureStateMap(text);
  const auto again = DocumentBindingStore::ParseFixtureStateMap(
      DocumentBindingStore::SerializeFixtureStateMap(states));
  if (again.size() != states.size()) std::abort();
  for (const auto& [uuid, state] : states) {
    auto it = again.find(uuid);
    if (it == again.end()) std::abort();
    const LXSync::FixtureState& other = it->second;
    if (other.channel != state.channel || other.absolute_address != state.absolute_address ||
        other.synced_at != state.synced_at || other.field_signature != state.field_signature ||
        other.fields != state.fields) {
      std::abort();
    }
  }
  return 0;
}
