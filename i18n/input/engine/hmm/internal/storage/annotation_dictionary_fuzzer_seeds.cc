// Seeds for the annotation dictionary fuzzer: images written by the dictionary's own
// Persist.
#include <initializer_list>
#include <string>
#include <utility>

#include "base/testing/seed_corpus.h"
#include "i18n/input/engine/hmm/internal/storage/annotation_dictionary.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace {

namespace engine = z18a_vuvir::engine;

// Goes through Insert and Persist, so the padding is the dictionary's own and only the pair order
// is left to the map.
std::string Image(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  engine::hmm::AnnotationDictionary dictionary;
  for (const auto& [key, annotation] : pairs) dictionary.Insert(key, annotation);
  engine::MemoryChunk image;
  engine::MemoryChunkStoragePersister sink(&image);
  dictionary.Persist(&sink);
  return engine::testing::ChunkBytes(image);
}

}  // namespace

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  // The key fills its 8-byte frame without padding; the annotation needs 7 bytes of it.
  corpus.Add(Image({{"abcd", "hello"}}));
  // Adds several pairs, one of them entirely empty, which still takes 16 bytes.
  corpus.Add(Image({{"\xE4\xB8\xAD\xE5\x9B\xBD", "zhongguo"}, {"", ""}, {"k", "an annotation"}}));
}
