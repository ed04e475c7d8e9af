// libFuzzer target: editable dictionary blobs (two-trie or single-trie) from outside must
// never make the loader, the iterators, the lookups by id or the editor read or write
// outside them (mutable_dictionary_exercise.h says how the bytes are read). A loaded
// dictionary is walked from both sides, edited and persisted again.
// Build with -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>

#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  z18a_vuvir::engine::testing::ExerciseMutableDictionaryBlob(data, size);
  return 0;
}
