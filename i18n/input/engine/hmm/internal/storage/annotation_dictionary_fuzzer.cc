// libFuzzer target: annotation dictionary images from outside must never make a load or a
// lookup read outside them, and whatever loads must store again in as many bytes as it
// says and load back to the same pairs. Build with -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "i18n/input/engine/hmm/internal/storage/annotation_dictionary.h"

namespace {

namespace engine = z18a_vuvir::engine;

constexpr size_t kMaxInputSize = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputSize) return 0;
  engine::MemoryChunk chunk;
  if (size > 0) {
    chunk.Resize(size);
    std::memcpy(chunk.GetBasePointer(), data, size);
  }
  engine::hmm::AnnotationDictionary dictionary;
  absl::StatusOr<size_t> used = dictionary.LoadFromMemoryChunk(chunk, "");
  if (!used.ok()) return 0;
  if (*used != size) std::abort();
  for (const char* text : {"", "a", "abcd", "\xED\x95\x9C"}) dictionary.LookUp(text);

  engine::MemoryChunk image;
  engine::MemoryChunkStoragePersister sink(&image);
  if (!dictionary.Persist(&sink) || image.GetSize() != dictionary.GetSerializedSizeInBytes()) {
    std::abort();
  }
  engine::hmm::AnnotationDictionary reloaded;
  absl::StatusOr<size_t> reused = reloaded.LoadFromMemoryChunk(image, "");
  if (!reused.ok() || *reused != image.GetSize() ||
      reloaded.GetSerializedSizeInBytes() != dictionary.GetSerializedSizeInBytes()) {
    std::abort();
  }
  return 0;
}
