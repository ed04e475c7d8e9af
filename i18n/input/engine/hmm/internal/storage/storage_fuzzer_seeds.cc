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

namespace {

namespace engine = z18a_vuvir::engine;

std::string SeedBytesOf(const engine::MemoryChunk& chunk) {
  return std::string(reinterpret_cast<const char*>(chunk.GetConstBasePointer()),
                     static_cast<size_t>(chunk.GetSize()));
}

std::string TrieSeed(const std::vector<std::string>& keys) {
  engine::hmm::DATrie trie;
  trie.Initialize("abcdefgh", '?');
  int32_t value = 0;
  for (const std::string& key : keys) trie.AddKeyValue(key, value++, nullptr, nullptr);
  engine::MemoryChunk image;
  trie.Write(&image);
  return SeedBytesOf(image);
}

}  // namespace

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  corpus.Add(TrieSeed({}));
  corpus.Add(TrieSeed({"a", "ab", "b"}));
  corpus.Add(TrieSeed({"aa", "ab", "abc", "b", "hgf", "hgfe", "cafe", "bead"}));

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
  for (int i = 0; i < 700; ++i) bits.push_back(i % 5 == 1);
  bits.build(true, true);
  engine::MemoryChunk bit_image;
  engine::MemoryChunkStoragePersister sink(&bit_image);
  bits.Persist(&sink);
  corpus.Add(SeedBytesOf(bit_image));
}
