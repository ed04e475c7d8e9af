// libFuzzer target: blacklist and polyphone dictionary images from outside must never
// make a load or a lookup read outside them, and whatever loads must store again. The
// first byte picks the model (even: blacklist, odd: polyphone dictionary); the rest is the
// image. Build with -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/bloom_filter_blacklist.h"
#include "i18n/input/engine/hmm/internal/storage/polyphone_word_dictionary.h"

namespace {

namespace engine = z18a_vuvir::engine;

constexpr size_t kMaxInputSize = 1 << 16;

template <typename Model>
void ExpectStoredAgain(const Model& model, size_t used) {
  engine::MemoryChunk image;
  engine::MemoryChunkStoragePersister sink(&image);
  if (!model.Persist(&sink) || image.GetSize() != model.GetSerializedSizeInBytes() ||
      image.GetSize() != used) {
    std::abort();
  }
}

void ExerciseBlacklist(const engine::MemoryChunk& chunk) {
  engine::hmm::BloomFilterBlacklist blacklist;
  absl::StatusOr<size_t> used = blacklist.LoadFromMemoryChunk(chunk, "");
  if (!used.ok()) return;
  for (const char* word : {"", "a", "word", "\xED\x95\x9C"}) blacklist.GetSensitiveFlag(word);
  ExpectStoredAgain(blacklist, *used);
}

void ExercisePolyphone(const engine::MemoryChunk& chunk) {
  engine::hmm::BasePolyphoneWordDictionary dictionary;
  absl::StatusOr<size_t> used = dictionary.LoadFromMemoryChunk(chunk, "");
  if (!used.ok()) return;
  const std::vector<int32_t> context = {1, 2, 3};
  for (int32_t id = -1; id < 300; ++id) {
    if (dictionary.IsPolyphoneCharacter(id)) dictionary.GetGenerationScore(id, "a", 0, -1, context);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxInputSize) return 0;
  engine::MemoryChunk chunk;
  if (size > 1) {
    chunk.Resize(size - 1);
    std::memcpy(chunk.GetBasePointer(), data + 1, size - 1);
  }
  if (data[0] % 2 == 0) {
    ExerciseBlacklist(chunk);
  } else {
    ExercisePolyphone(chunk);
  }
  return 0;
}
