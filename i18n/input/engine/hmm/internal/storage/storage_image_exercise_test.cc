/*
 * Builds a small valid image of four of the storage kinds with their own writers, then damages it
 * one byte at a time and hands each variant to ExerciseStorageImage. The assertions cover only the
 * building of the good image; after that a test fails by crashing or aborting, not through an
 * expectation.
 */
#include "i18n/input/engine/hmm/internal/storage/storage_image_exercise.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "i18n/input/engine/hmm/internal/storage/da_trie.h"
#include "i18n/input/engine/hmm/internal/storage/range_table.h"
#include "i18n/input/engine/hmm/internal/storage/testing/darts_clone_image_writer.h"
#include "i18n/input/engine/hmm/internal/storage/variable_value_length_trie.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::testing {
namespace {

// An image of s bytes gives 3 * s variants, each made from a fresh copy so that damage does not
// add up.
void FlipEveryByte(const std::string& good) {
  for (size_t at = 0; at < good.size(); ++at) {
    // The masks flip the lowest bit, the highest bit and all bits: a byte 0x07 becomes 0x06, 0x87
    // and 0xF8, which turns a small count or index into a near miss as well as a large value.
    for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ mask);
      // Damage to the stored checksum itself is overwritten here when the header is still
      // recognised; damage to the magic leaves the image as it is.
      ResealStorageImage(&bad);
      ExerciseStorageImage(reinterpret_cast<const uint8_t*>(bad.data()), bad.size());
    }
  }
}

// Every byte of a small trie image changed and the image resealed, so that the structure
// and free-list checks and then every look-up and edit run on what still loads.
TEST(StorageImageExerciseTest, ByteFlipsOfASmallTrieImageRunClean) {
  hmm::DATrie trie;
  ASSERT_TRUE(trie.Initialize("abc", '?'));
  // The keys include prefixes of one another and a branch, "ca", whose first byte is not a key
  // itself.
  for (const char* key : {"a", "ab", "abc", "b", "ca", "cab"}) {
    ASSERT_TRUE(trie.AddKeyValue(key, 7, nullptr, nullptr));
  }
  MemoryChunk image;
  ASSERT_NE(trie.Write(&image), 0u);
  FlipEveryByte(std::string(reinterpret_cast<const char*>(image.GetConstBasePointer()),
                            static_cast<size_t>(image.GetSize())));
}

TEST(StorageImageExerciseTest, ByteFlipsOfASmallRangeTableImageRunClean) {
  RangeTable table;
  ASSERT_TRUE(table.Initialize());
  RangeTable::Range a;
  RangeTable::Range b;
  ASSERT_TRUE(table.Insert(1, &a));
  ASSERT_TRUE(table.Insert(2, &b));
  // Inserting at position 0 puts each value in front, so the range ends as 4, 3, 2, 1, 0, 1.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(table.Insert(i, 0, &a));
  // Giving back the second range puts a released range into the image beside the live one, so the
  // flips also reach the free-range data.
  ASSERT_TRUE(table.Remove(b));
  MemoryChunk image;
  ASSERT_NE(table.Write(&image), 0u);
  FlipEveryByte(std::string(reinterpret_cast<const char*>(image.GetConstBasePointer()),
                            static_cast<size_t>(image.GetSize())));
}

// The same over a variable-value-length trie: its double-array trie is resealed in place.
TEST(StorageImageExerciseTest, ByteFlipsOfAVariableValueLengthTrieImageRunClean) {
  std::vector<hmm::TrieBuilderInterface::Entry> entries(3);
  const char* const keys[] = {"a", "ab", "b"};
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].key = keys[i];
    MemoryChunk value;
    ASSERT_TRUE(value.Resize(6));
    // The values are six equal letters, "aaaaaa" to "cccccc", and their length has to agree with
    // value_size below.
    std::memset(value.GetBasePointer(), 'a' + static_cast<int>(i), 6);
    entries[i].values.push_back(value);
  }
  hmm::TrieBuilderInterface::Options options;
  options.alphabet = {'a', 'b'};
  options.wildcard = '?';
  // This is the name ResealStorageImage looks for at the start of the image; with another one the
  // inner trie would keep its stale checksum.
  options.nested_trie_type = "DATrie";
  options.value_size = 6;
  hmm::VariableValueLengthTrieBuilder builder;
  std::unique_ptr<hmm::TrieInterface> trie(builder.Build(options, &entries));
  ASSERT_NE(trie, nullptr);
  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  ASSERT_TRUE(trie->Persist(&sink));
  FlipEveryByte(std::string(reinterpret_cast<const char*>(image.GetConstBasePointer()),
                            static_cast<size_t>(image.GetSize())));
}

// Three of the keys are prefixes of one another and "b" stands apart, so the flips hit both a
// chain and a branch.
TEST(StorageImageExerciseTest, ByteFlipsOfADartsCloneTrieImageRunClean) {
  FlipEveryByte(WriteDartsCloneTrieImage(
      {{"a", 0, "r1"}, {"ab", 0, "r2"}, {"abc", 0, "r3"}, {"b", 7, "r4"}}, 2));
}

}  // namespace
}  // namespace z18a_vuvir::engine::testing
