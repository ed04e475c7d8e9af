// Seeds for the editable dictionary fuzzer: a few pairs in each dictionary as its builder
// makes them, behind the byte that picks the class and the header version 3.
#include <memory>
#include <string>
#include <vector>

#include "base/testing/seed_corpus.h"
#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/storage_persister.h"

// Makes one blob per dictionary class: builds the dictionary, persists it to memory, puts the
// selector byte in front and adds the result to the corpus. A class whose build or persist fails
// adds no seed and does not stop the other one.
void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  namespace hmm = z18a_vuvir::engine::hmm;
  namespace engine = z18a_vuvir::engine;
  for (const bool single : {false, true}) {
    hmm::DictionaryBuilderInterface::Options options;
    options.key_set.trie_type = hmm::kVariableValueLengthTrieTypeName;
    options.key_set.sub_trie_type = hmm::kDATrieTypeName;
    options.value_set = options.key_set;
    options.key_value_payload_size = 4;
    // The single-trie class takes no value payload, so the size is 0 and the chunks made from
    // value below are empty.
    options.value_payload_size = single ? 0 : 2;
    options.build_fingerprints = 1;
    const std::string pair = engine::testing::U32(3);
    const std::string value = single ? "" : std::string("\x01\x02", 2);
    std::vector<hmm::DictionaryBuilderInterface::Entry> entries;
    // The pairs overlap: "ab" has two values, "x" has two keys, and "ab" and "x" each occur as key
    // and as value.
    for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
             {"ab", "x"}, {"ab", "y"}, {"k1", "v1"}, {"a", "ab"}, {"x", "x"}}) {
      entries.emplace_back(k, v, engine::testing::ExactChunkOf(pair),
                           engine::testing::ExactChunkOf(value));
    }
    const auto dictionary = hmm::dictionary_builder_utils::BuildDictionary(
        single ? "SingleTrieMutableDictionary" : "MutableDictionary", options, &entries);
    if (dictionary == nullptr) continue;
    engine::MemoryChunk image;
    engine::MemoryChunkStoragePersister sink(&image);
    if (!dictionary->Persist(&sink)) continue;
    // 0x03 is version 3 with bit 2 clear, the two-trie class; 0x07 is 4 + 3, the single-trie class
    // at the same version.
    corpus.Add(std::string(1, single ? '\x07' : '\x03') + engine::testing::ChunkBytes(image));
  }
}
