// libFuzzer target: expander blobs from outside must never make the loaders or the
// iterators read outside them. The first byte picks the expander class; every loaded
// expander is asked for the ids of its keys' neighbourhood and persisted again. Build with
// -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/token_expander.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace {

namespace hmm = z18a_vuvir::engine::hmm;

void Exercise(const hmm::TokenExpanderInterface& expander) {
  hmm::TokenExpanderInterface::Iterator* it = expander.GetIterator();
  if (it == nullptr) return;
  for (uint64_t id = 0; id < 64; ++id) {
    hmm::TokenValue value;
    value.token_code = id;
    if (!it->Reset(value)) continue;
    for (int steps = 0; !it->Done() && steps < 1024; ++steps, it->Next()) {
      hmm::TokenValue out;
      float score = 0;
      it->Get(&out, &score);
    }
  }
  it->Destroy();
  z18a_vuvir::engine::MemoryChunk image;
  z18a_vuvir::engine::MemoryChunkStoragePersister sink(&image);
  expander.Persist(&sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const z18a_vuvir::engine::MemoryChunk chunk(new hmm::PointerWrapperMMap(data + 1, size - 1));
  hmm::DirectMappingTokenExpander direct;
  hmm::InMemoryTokenExpander in_memory;
  hmm::TokenExpanderInterface& expander =
      data[0] % 2 == 0 ? static_cast<hmm::TokenExpanderInterface&>(direct) : in_memory;
  if (expander.LoadFromMemoryChunk(chunk, "").ok()) Exercise(expander);
  return 0;
}
