// The pull answer on arbitrary text: no more instructions are kept than the
// pull asks for, every kept one has an id and an object UUID, its operation
// is never empty, and the cut objects lie inside the answer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "SyncV2Messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const LXSync::V2PullApplyResult result = LXSync::ReadV2PullApplyAnswer(text);
  if (result.instructions.size() > LXSync::kV2PullLimit) std::abort();
  for (const LXSync::V2ApplyInstruction& instruction : result.instructions) {
    if (instruction.instruction_id.empty() || instruction.vectorworks_uid.empty() ||
        instruction.operation.empty() ||
        instruction.fixture.operation != instruction.operation ||
        instruction.fixture.vectorworks_uid != instruction.vectorworks_uid) {
      std::abort();
    }
  }
  std::size_t objects = 0;
  LXSync::VisitV2InstructionObjects(text, [&](std::string_view object) {
    ++objects;
    if (object.data() < text.data() || object.data() + object.size() > text.data() + size ||
        object.front() != '{' || object.back() != '}') {
      std::abort();
    }
    return true;
  });
  if (objects < result.instructions.size()) std::abort();
  return 0;
}
