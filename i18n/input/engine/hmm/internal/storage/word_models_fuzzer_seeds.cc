// Seeds for the word-model fuzzer: a blacklist and a polyphone dictionary written by the
// models' own Persist, each behind the byte that picks its reader.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "base/testing/seed_corpus.h"
#include "i18n/input/engine/hmm/internal/storage/bloom_filter_blacklist.h"
#include "i18n/input/engine/hmm/internal/storage/polyphone_word_dictionary.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "util/hash/fingerprint2011.h"

namespace {

namespace engine = z18a_vuvir::engine;

// The fuzzer looks only at whether the first byte is even or odd, then hands the rest to the
// loader. The image is copied with its explicit size because it may contain zero bytes.
template <typename Model>
std::string Seed(char selector, const Model& model) {
  engine::MemoryChunk image;
  engine::MemoryChunkStoragePersister sink(&image);
  model.Persist(&sink);
  return std::string(1, selector) +
         std::string(reinterpret_cast<const char*>(image.GetConstBasePointer()),
                     static_cast<size_t>(image.GetSize()));
}

// Keys are fingerprints of the word's bytes without the terminating zero. A lookup finds them only
// if it hashes the same way.
std::unique_ptr<engine::ExistenceFilter> Filter(std::initializer_list<const char*> words) {
  auto filter = std::make_unique<engine::ExistenceFilter>();
  filter->InitializeWithOptimalParameters(static_cast<int>(words.size()), 0.05);
  for (const char* word : words) filter->Insert(Fingerprint2011(word, std::strlen(word)));
  return filter;
}

// Copies the value as it lies in memory, so the bytes are little-endian where the host is.
std::string Le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

}  // namespace

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  engine::hmm::BloomFilterBlacklist blacklist;
  // The first filter holds the union of the words in the other three.
  blacklist.InitializeWithFilters(Filter({"a", "b", "c"}), Filter({"a"}), Filter({"b"}),
                                  Filter({"c"}));
  corpus.Add(Seed('\0', blacklist));

  // Character 1 reads "a" or "b" after 1 2 3; character 2 reads "a" anywhere it is listed.
  z18a_vuvir::engine::hmm::proto::PolyphoneWordDictionaryMetaData metadata;
  // The counts must agree with the tables below: two character records of three values and three
  // word records of five.
  metadata.set_character_count(2);
  metadata.set_word_count(3);
  // Character 2 carries 2 and 16: two word records, those of character 1, come before its own, and
  // its "a" starts at byte 16 of the tokens. Adding a word or token to character 1 shifts both.
  const std::string characters = Le32(1) + Le32(0) + Le32(0) + Le32(2) + Le32(2) + Le32(16);
  const std::string words = Le32(0) + Le32(1) + Le32(2) + Le32(3) + Le32(7500) + Le32(1) + Le32(1) +
                            Le32(2) + Le32(3) + Le32(2500) + Le32(0) + Le32(1) + Le32(1) + Le32(1) +
                            Le32(10000);
  // Each token fills 8 bytes, padded with zeros. The explicit length 24 is needed because the
  // string would otherwise end at the first zero.
  const std::string tokens = std::string("a\0\0\0\0\0\0\0b\0\0\0\0\0\0\0a\0\0\0\0\0\0\0", 24);
  corpus.Add(
      Seed('\1', engine::hmm::BasePolyphoneWordDictionary(
                     metadata, engine::testing::ExactChunkOf(characters),
                     engine::testing::ExactChunkOf(words), engine::testing::ExactChunkOf(tokens))));
}
