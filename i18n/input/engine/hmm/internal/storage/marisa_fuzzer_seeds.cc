// Seeds for the marisa trie and word id table fuzzer: blocks written by our own builder
// and tables.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/seed_corpus.h"
#include "i18n/input/engine/hmm/internal/storage/marisa_trie.h"
#include "i18n/input/engine/hmm/internal/storage/word_id_table.h"

namespace {

namespace engine = z18a_vuvir::engine;

std::string SeedBytesOf(const engine::MemoryChunk& chunk) {
  return std::string(reinterpret_cast<const char*>(chunk.GetConstBasePointer()),
                     static_cast<size_t>(chunk.GetSize()));
}

// Serves tries and word id tables alike, since it asks only for a Persist method taking a sink.
// The sink writes into a local chunk, so the bytes are copied into the returned string before that
// chunk goes away.
template <typename T>
std::string Persisted(const T& model) {
  engine::MemoryChunk out;
  engine::MemoryChunkStoragePersister sink(&out);
  model.Persist(&sink);
  return SeedBytesOf(out);
}

// Gives each key one two-byte value, because the builder refuses entries without exactly one value
// or with values of unequal size. The first value byte is the key's position in the list. A failed
// build yields an empty string.
std::string TrieSeed(const std::vector<std::string>& keys, int key_order) {
  std::vector<engine::hmm::TrieBuilderInterface::Entry> entries(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    entries[i].key = keys[i];
    engine::MemoryChunk value;
    value.Resize(2);
    value.GetBasePointer()[0] = static_cast<uint8_t>(i);
    entries[i].values.push_back(value);
  }
  engine::hmm::TrieBuilderInterface::Options options;
  options.key_order = key_order;
  engine::hmm::MarisaTrieBuilder builder;
  std::unique_ptr<engine::hmm::TrieInterface> trie(builder.Build(options, &entries));
  return trie == nullptr ? std::string() : Persisted(*trie);
}

}  // namespace

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  corpus.Add(TrieSeed({"a", "ab", "b"}, 0));
  corpus.Add(TrieSeed({"abration", "abrationally", "ba", "bation", "cab", "cabbage"}, 1));
  // Order 2 matches neither order the builder tests for, so this seed is built with flags of 0.
  // The first two keys differ only in their last byte.
  corpus.Add(TrieSeed({"aaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaab", "ab", "ba"}, 2));

  engine::hmm::WordIDTable ids_only;
  ids_only.SetSpecialWordID(engine::hmm::WordIDTable::UnkID, 3);
  corpus.Add(Persisted(ids_only));
  engine::hmm::WordIDTable by_start(true);
  by_start.SetWords(10, std::vector<std::string>{"ab", "abc", "b", "bation"});
  corpus.Add(Persisted(by_start));
  // The ids are given per word here and are not in word order: 20, 12, 7.
  engine::hmm::WordIDTable by_pair;
  by_pair.SetWordsWithID(
      std::vector<std::pair<std::string, uint32_t>>{{"ab", 20}, {"abc", 12}, {"cab", 7}});
  corpus.Add(Persisted(by_pair));
}
