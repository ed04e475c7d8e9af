// Helpers of the static dictionaries' tests: builder options over marisa tries, a
// dictionary's image as Persist writes it, and a copy loaded back from that image.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TESTING_STATIC_DICTIONARY_TESTING_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TESTING_STATIC_DICTIONARY_TESTING_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm::testing {

inline DictionaryBuilderInterface::Options MarisaOptions(bool compact = false) {
  DictionaryBuilderInterface::Options options;
  options.key_set.trie_type = kMarisaTrieTypeName;
  options.value_set.trie_type = kMarisaTrieTypeName;
  options.compact = compact ? 1 : 0;
  return options;
}

// Empty when Persist fails; the size must match GetSerializedSizeInBytes.
inline std::string Image(const DictionaryInterface& dictionary) {
  MemoryChunk chunk;
  MemoryChunkStoragePersister persister(&chunk);
  if (!dictionary.Persist(&persister)) return {};
  EXPECT_EQ(chunk.GetSize(), dictionary.GetSerializedSizeInBytes());
  return engine::testing::ChunkBytes(chunk);
}

// A T loaded from the dictionary's image, which it must use whole.
template <typename T>
std::unique_ptr<T> Reload(const DictionaryInterface& dictionary) {
  auto loaded = std::make_unique<T>();
  const std::string image = Image(dictionary);
  const absl::StatusOr<size_t> used =
      loaded->LoadFromMemoryChunk(engine::testing::ChunkOf(image), "");
  EXPECT_TRUE(used.ok()) << used.status();
  if (used.ok()) {
    EXPECT_EQ(*used, image.size());
  }
  return loaded;
}

}  // namespace z18a_vuvir::engine::hmm::testing

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TESTING_STATIC_DICTIONARY_TESTING_H_
