// The observation, commit, wait and acknowledgement answers on arbitrary
// text: a member the answer does not carry keeps its default.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "SyncJsonText.h"
#include "SyncV2Messages.h"

// Reads the same text as four kinds of answer, and every field that left its default must be named
// somewhere in the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A field that left its default must have come from a member of that name:
  // some quoted text decodes to the name (it may be written with escapes).
  const auto DefaultUnlessCarried = [text](std::string_view key, bool is_default) {
    // Nothing needs proving for a field still at its default.
    if (is_default) return;
    // This is the quick case, where the name is written with no escapes.
    if (text.find("\"" + std::string(key) + "\"") != std::string_view::npos) return;
    for (std::size_t quote = text.find('"'); quote != std::string_view::npos;
         quote = text.find('"', quote + 1)) {
      std::size_t end = std::string_view::npos;
      if (LXSync::DecodeJsonString(text, quote, end) == key && end != std::string_view::npos) return;
    }
    // No quoted text names the key, so the reader changed the field without any member to back it.
    std::abort();
  };

  // Each reader gets the whole text on its own; names shared across answers, such as error_count,
  // are checked once per reader.
  const LXSync::V2ObserveResult observe = LXSync::ReadV2ObserveAnswer(text);
  DefaultUnlessCarried("sync_run_id", observe.sync_run_id.empty());
  DefaultUnlessCarried("candidate_change_count", observe.candidate_change_count == 0);
  DefaultUnlessCarried("accepted_candidate_count", observe.accepted_candidate_count == 0);
  DefaultUnlessCarried("conflict_count", observe.conflict_count == 0);
  DefaultUnlessCarried("snapshot_changed", !observe.snapshot_changed);

  const LXSync::V2CommitResult commit = LXSync::ReadV2CommitAnswer(text);
  DefaultUnlessCarried("candidate_count", commit.candidate_count == 0);
  DefaultUnlessCarried("committed_candidate_count", commit.committed_candidate_count == 0);
  DefaultUnlessCarried("error_count", commit.error_count == 0);

  const LXSync::V2WaitApplyResult wait = LXSync::ReadV2WaitApplyAnswer(text);
  DefaultUnlessCarried("sync_run_id", wait.sync_run_id.empty());
  DefaultUnlessCarried("apply_available", !wait.apply_available);
  DefaultUnlessCarried("can_apply", !wait.can_apply);
  DefaultUnlessCarried("apply_blocked_by_review", !wait.apply_blocked_by_review);
  DefaultUnlessCarried("wait_timed_out", !wait.wait_timed_out);
  DefaultUnlessCarried("pending_apply_instruction_count",
                       wait.pending_apply_instruction_count == 0);
  DefaultUnlessCarried("created_instruction_count", wait.created_instruction_count == 0);
  DefaultUnlessCarried("requeued_instruction_count", wait.requeued_instruction_count == 0);
  DefaultUnlessCarried("review_count", wait.review_count == 0);
  DefaultUnlessCarried("retry_after_ms", wait.retry_after_ms == 0);

  const LXSync::V2AckResult ack = LXSync::ReadV2AckAnswer(text);
  DefaultUnlessCarried("ack_count", ack.ack_count == 0);
  DefaultUnlessCarried("advanced_field_count", ack.advanced_field_count == 0);
  DefaultUnlessCarried("error_count", ack.error_count == 0);
  DefaultUnlessCarried("object_missing_count", ack.object_missing_count == 0);
  return 0;
}
