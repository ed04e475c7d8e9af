// Seeds for the input-engine trie and table fuzzer: images written by the project's own
// builder and writers.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/seed_corpus.h"
#include "i18n/input/engine/hmm/internal/storage/bit_vector.h"
#include "i18n/input/engine/hmm/internal/storage/da_trie.h"
#include "i18n/input/engine/hmm/internal/storage/range_table.h"
#include "i18n/input/engine/hmm/internal/storage/testing/darts_clone_image_writer.h"
#include "i18n/input/engine/hmm/internal/storage/variable_value_length_trie.h"

namespace {

namespace engine = z18a_vuvir::engine;

// Copies the bytes, so the seed does not depend on the chunk staying alive.
std::string SeedBytesOf(const engine::MemoryChunk& chunk) {
  return std::string(reinterpret_cast<const char*>(chunk.GetConstBasePointer()),
                     static_cast<size_t>(chunk.GetSize()));
}

// Keys may use the letters "a" to "h" of the alphabet set here. Values count up in list order, so
// {"a", "ab", "b"} stores 0, 1 and 2. An empty list is allowed and gives the image of an empty
// trie.
std::string TrieSeed(const std::vector<std::string>& keys) {
  engine::hmm::DATrie trie;
  trie.Initialize("abcdefgh", '?');
  int32_t value = 0;
  for (const std::string& key : keys) trie.AddKeyValue(key, value++, nullptr, nullptr);
  engine::MemoryChunk image;
  trie.Write(&image);
  return SeedBytesOf(image);
}

// Each key gets one value of six bytes, its first letter repeated, so "ab" stores "aaaaaa". That
// length has to match `value_size` below, and keys are limited to the letters a, b and c.
std::string VariableValueLengthTrieSeed(const std::vector<std::string>& keys) {
  std::vector<engine::hmm::TrieBuilderInterface::Entry> entries;
  for (const std::string& key : keys) {
    engine::hmm::TrieBuilderInterface::Entry entry;
    entry.key = key;
    engine::MemoryChunk value;
    value.Resize(6);
    std::memset(value.GetBasePointer(), key[0], 6);
    entry.values.push_back(value);
    entries.push_back(std::move(entry));
  }
  engine::hmm::TrieBuilderInterface::Options options;
  options.alphabet = {'a', 'b', 'c'};
  options.wildcard = '?';
  options.nested_trie_type = "DATrie";
  options.value_size = 6;
  engine::hmm::VariableValueLengthTrieBuilder builder;
  std::unique_ptr<engine::hmm::TrieInterface> trie(builder.Build(options, &entries));
  engine::MemoryChunk image;
  engine::MemoryChunkStoragePersister sink(&image);
  // A failed build leaves the image empty instead of dereferencing null.
  if (trie != nullptr) trie->Persist(&sink);
  return SeedBytesOf(image);
}

}  // namespace

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  corpus.Add(TrieSeed({}));
  corpus.Add(TrieSeed({"a", "ab", "b"}));
  corpus.Add(TrieSeed({"aa", "ab", "abc", "b", "hgf", "hgfe", "cafe", "bead"}));
  corpus.Add(VariableValueLengthTrieSeed({"a", "ab", "b"}));
  corpus.Add(VariableValueLengthTrieSeed({"aa", "ab", "abc", "b", "cab"}));
  corpus.Add(engine::testing::WriteDartsCloneTrieImage({{"a", 0, "1"}, {"ab", 0, "2"}}, 1));
  corpus.Add(engine::testing::WriteDartsCloneTrieImage(
      {{"aa", 0, "v1"}, {"ab", 0, "v2"}, {"abc", 0, "v3"}, {"b", 7, "v4"}, {"cab", 0, "v5"}}, 2,
      true));

  // The table is stored twice: once straight after Initialize(), and once after a series of
  // inserts and a removal, so the corpus holds both an empty and a used table.
  engine::RangeTable table;
  table.Initialize();
  engine::MemoryChunk image;
  table.Write(&image);
  corpus.Add(SeedBytesOf(image));
  engine::RangeTable::Range range;
  table.Insert(5, &range);
  for (int i = 0; i < 6; ++i) table.Insert(i, i % 2, &range);
  engine::RangeTable::Range other;
  table.Insert(9, &other);
  table.Remove(1, &range);
  table.Write(&image);
  corpus.Add(SeedBytesOf(image));

  engine::BitVector bits;
  // Sets the bits 1, 6, 11 and so on up to 696, which makes 140 ones among 700 bits. The vector is
  // built before it is persisted.
  for (int i = 0; i < 700; ++i) bits.push_back(i % 5 == 1);
  bits.build(true, true);
  engine::MemoryChunk bit_image;
  engine::MemoryChunkStoragePersister sink(&bit_image);
  bits.Persist(&sink);
  corpus.Add(SeedBytesOf(bit_image));
}
