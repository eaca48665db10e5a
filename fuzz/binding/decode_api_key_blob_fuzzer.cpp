// Any text pasted at the prompt: decoding never crashes, a rejected blob that
// fails before it is split leaves the binding untouched, and an accepted one
// encodes back to a blob that decodes to the same three strings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DocumentBindingStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using LXSync::DocumentBindingStore;
  const std::string blob(reinterpret_cast<const char*>(data), size);
  LXSync::SyncBinding binding;
  binding.cursor = "unchanged";
  const bool accepted = DocumentBindingStore::DecodeApiKeyBlob(blob, binding);
  if (binding.cursor != "unchanged") std::abort();
  if (accepted) {
    if (!binding.IsComplete()) std::abort();
    LXSync::SyncBinding again;
    if (!DocumentBindingStore::DecodeApiKeyBlob(DocumentBindingStore::EncodeApiKeyBlob(binding),
                                                again) ||
        again.base_url != binding.base_url || again.show_id != binding.show_id ||
        again.api_key != binding.api_key) {
      std::abort();
    }
  }
  return 0;
}
