#include "i18n/input/engine/hmm/public/dictionary_interface.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/hmm/public/bfs_options_helper.h"
#include "i18n/input/engine/hmm/public/data_version_header.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::lexora::testing::ScopedLogCapture;
using ::testing::Contains;
using ::testing::HasSubstr;
using engine::testing::ChunkBytes;
using engine::testing::ExactChunkOf;

// The CRC by its definition, one bit at a time: degree 32, polynomial 0xb9e50c1d,
// reflected, the register starting at the polynomial, no final step.
uint32_t BitwiseCrc32(const std::string& bytes) {
  constexpr uint32_t kPolynomial = 0xb9e50c1d;
  uint32_t crc = kPolynomial;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    // The low bit decides whether the polynomial is mixed in after the shift, which is the
    // reflected form: bits leave at the low end.
    for (int i = 0; i < 8; ++i) crc = (crc & 1) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
  }
  return crc;
}

std::string HeaderBytes(const DataVersionHeader& header) {
  MemoryChunk chunk;
  MemoryChunkStoragePersister sink(&chunk);
  EXPECT_TRUE(header.Persist(&sink));
  // Cut to the header's size, so anything the chunk might hold beyond it stays out of the
  // comparisons.
  return ChunkBytes(chunk).substr(0, DataVersionHeader::kSize);
}

TEST(DataVersionHeaderTest, ChecksumCoversTheVersionBytesOnly) {
  // Version 0.0 belongs here because its checksum is not zero: the register starts non-zero, and
  // eight zero bytes cannot bring it to zero. The last pair has four different minor bytes, stored
  // as 78 56 34 12, so a byte order that differs between writing and reading would show.
  for (const auto& [major, minor] : std::vector<std::pair<uint32_t, uint32_t>>{
           {3, 1}, {1, 0}, {0, 0}, {2, 7}, {0xFFFFFFFF, 0x12345678}}) {
    const DataVersionHeader header = DataVersionHeader::Of(major, minor);
    const std::string bytes = HeaderBytes(header);
    ASSERT_EQ(bytes.size(), 16u);
    // The reference CRC runs over the stored bytes from offset 8 on, not over the fields, so this
    // also checks that the checksum covers the version exactly as it is written.
    EXPECT_EQ(header.checksum, BitwiseCrc32(bytes.substr(8))) << major << "." << minor;
    EXPECT_EQ(header.checksum >> 32, 0u);
    size_t cursor = 0;
    const absl::StatusOr<DataVersionHeader> read =
        DataVersionHeader::Read(ExactChunkOf(bytes), &cursor);
    ASSERT_TRUE(read.ok()) << read.status();
    EXPECT_EQ(cursor, 16u);
    EXPECT_EQ(read->major_version, major);
    EXPECT_EQ(read->minor_version, minor);
  }
}

// Each damaged input must give the same kind of error and leave the cursor where it was, so that a
// caller can tell that nothing was consumed.
TEST(DataVersionHeaderTest, DamagedOrShortHeadersFailTheirLoad) {
  const std::string good = HeaderBytes(DataVersionHeader::Of(3, 1));
  // One byte short, empty, and a full copy that the next line damages.
  std::vector<std::string> damaged = {good.substr(0, 15), "", good};
  // Byte 12 is the low byte of the little-endian minor version, so flipping its lowest bit turns 1
  // into 0.
  damaged[2][12] ^= 1;  // minor 0 under the checksum of 3.1
  std::string no_version = good;
  // HasVersion would be false for this header, but Read does not ask it: a stored zero is compared
  // like any other checksum and fails.
  no_version.replace(0, 8, 8, '\0');  // checksum 0 with a version stored
  damaged.push_back(no_version);
  for (const std::string& bytes : damaged) {
    size_t cursor = 0;
    const absl::StatusOr<DataVersionHeader> read =
        DataVersionHeader::Read(ExactChunkOf(bytes), &cursor);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.status().code(), absl::StatusCode::kInternal);
    EXPECT_THAT(read.status().message(), HasSubstr("Data version header"));
    EXPECT_EQ(cursor, 0u);
  }
}

TEST(DictionaryUtilsTest, ValueRangesAndEntryIds) {
  using namespace dictionary_utils;
  // 0xA03 is 2563, that is 5 * 512 + 3: start 5 above the low nine bits and count 3 within them.
  EXPECT_EQ(ValueRangeStart(0x00000A03), 5u);
  EXPECT_EQ(ValueRangeCount(0x00000A03), 3u);
  EXPECT_EQ(ValueRangeWord(5, 3), 0x00000A03u);
  // The largest start, 8388607, and the largest count, 511, fill the 23 and 9 bits exactly, so
  // neither field spills into the other.
  EXPECT_EQ(ValueRangeWord(kMaxKeyValueEntries, kMaxValuesPerKey), 0xFFFFFFFFu);

  const uint64_t key_id = KeyBasedEntryId(0x12345678, kSelfValueOffset);
  // The digit groups follow the layout: the 8 is bit 47, 1FF is the offset in bits 32-40, and the
  // last eight digits are the node id.
  EXPECT_EQ(key_id, 0x00008'1FF'12345678u);
  EXPECT_TRUE(IsKeyBasedEntryId(key_id));
  EXPECT_EQ(EntryOffset(key_id), 511u);
  EXPECT_EQ(EntryNodeId(key_id), 0x12345678u);
  const uint64_t value_id = ValueBasedEntryId(42);
  EXPECT_FALSE(IsKeyBasedEntryId(value_id));
  EXPECT_EQ(EntryNodeId(value_id), 42u);
  // The range index was left out of the call, so its default of 0 appears as the offset.
  EXPECT_EQ(EntryOffset(value_id), 0u);
}

// A trie that only counts how often it is asked for a key iterator.
class CountingTrie : public TrieInterface {
 public:
  std::string GetClassName() const override { return "CountingTrie"; }
  size_t Load(const MemoryChunk&) override { return 0; }
  bool Persist(StoragePersisterInterface*) const override { return false; }
  size_t GetSerializedSizeInBytes() const override { return 0; }
  size_t Size() const override { return 0; }
  Iterator* GetKeyIterator(LookupType) const override {
    ++asked;
    return nullptr;
  }
  BFSIterator* GetBFSIterator(const BFSIteratorOptions&) const override { return nullptr; }
  bool GetKey(uint32_t, std::string*) const override { return false; }
  bool GetValue(uint32_t, size_t, MemoryChunk*) const override { return false; }
  bool GetNodeId(std::string_view, uint32_t*) const override { return false; }
  bool IsValidKey(std::string_view) const override { return false; }
  bool IsValidWildCardKey(std::string_view) const override { return false; }
  Editor* Edit() override { return nullptr; }

  // Mutable because GetKeyIterator is const and still has to count.
  mutable int asked = 0;
};

TEST(DictionaryUtilsTest, TrieIteratorsOnlyForKnownLookupTypes) {
  CountingTrie trie;
  for (int type = 0; type <= 2; ++type) {
    EXPECT_EQ(dictionary_utils::GetTrieIterator(&trie, static_cast<LookupType>(type)), nullptr);
  }
  // The iterators are null for known types too, since this trie has none to give, so only the
  // count shows that the trie was asked.
  EXPECT_EQ(trie.asked, 3);
  EXPECT_EQ(dictionary_utils::GetTrieIterator(&trie, static_cast<LookupType>(3)), nullptr);
  // As an unsigned number -1 is far above 2, so it is refused by the same comparison as 3.
  EXPECT_EQ(dictionary_utils::GetTrieIterator(&trie, static_cast<LookupType>(-1)), nullptr);
  EXPECT_EQ(trie.asked, 3);
}

TEST(DictionaryUtilsTest, PropertyBlocksRoundTrip) {
  internal::proto::DictionaryPropertyProto property;
  property.set_keys_reversed(false);
  MemoryChunk chunk;
  ASSERT_TRUE(dictionary_utils::SerializeDictionaryPropertyToMemoryChunk(property, &chunk));
  // The chunk started out empty, so its size comes entirely from the serializer's resize.
  EXPECT_EQ(chunk.GetSize(), property.ByteSizeLong());
  internal::proto::DictionaryPropertyProto parsed;
  ASSERT_TRUE(dictionary_utils::ParseDictionaryPropertyFromMemoryChunk(chunk, &parsed));
  EXPECT_FALSE(parsed.keys_reversed());
  // The explicit length of 1 makes the input a lone field tag; parsing runs out of bytes where the
  // value should begin.
  EXPECT_FALSE(dictionary_utils::ParseDictionaryPropertyFromMemoryChunk(
      ExactChunkOf(std::string("\x08", 1)), &parsed));  // a field without its value
}

TEST(BFSOptionsHelperTest, CopiesTheTrieFieldsAndRefusesUnknownTypes) {
  // Only the address of this object matters: the conversion stores the pointer without calling it,
  // and the overrides are there to make the class concrete.
  class NoArbiter : public BFSPathArbiterInterface {
    bool ShouldAppendInput(uint32_t, const BFSIteratorInput&) override { return true; }
    bool ShouldTriggerPrefixMatch(int, uint32_t) override { return true; }
    uint32_t GetNewTag(uint32_t tag, const BFSIteratorInput&) override { return tag; }
  } arbiter;
  // The values set below all differ from the defaults of the dictionary options, so a field that
  // was skipped in the conversion is less likely to go unnoticed.
  DictionaryInterface::BFSIteratorOptions options;
  options.accept_empty_input = 0;
  options.accept_duplicate_input = 1;
  options.prefix_min_input_units = 3;
  options.restart_guard = 1;
  options.trie_window[0] = '*';
  options.trie_window[1] = 'a';
  options.trie_limit = 'z';
  options.trie_filter = &arbiter;
  // The conversion does not read the penalty; setting it must not disturb the trie fields.
  options.non_exact_penalty = -2;

  options.lookup_type = PREFIX_MATCH;
  EXPECT_EQ(ToTrieBFSIteratorOptions(options).lookup_type, PREFIX_MATCH);
  options.lookup_type = EXACT_MATCH;
  EXPECT_EQ(ToTrieBFSIteratorOptions(options).lookup_type, EXACT_MATCH);

  // Capturing starts after the two valid conversions, so the messages come from the unknown type
  // alone.
  ScopedLogCapture log;
  options.lookup_type = static_cast<LookupType>(7);
  const BFSIteratorOptions trie = ToTrieBFSIteratorOptions(options);
  EXPECT_THAT(log.messages(), Contains("Unknown BFSIterator Type : 7"));
  // Every call starts from new trie options, so the PREFIX_MATCH of the first conversion cannot
  // carry over to this one.
  EXPECT_EQ(trie.lookup_type, EXACT_MATCH);
  // The flags and limits are checked on the result for the unknown type, which shows that the
  // error does not end the conversion early.
  EXPECT_FALSE(trie.allow_epsilon);
  EXPECT_TRUE(trie.allow_duplicate);
  EXPECT_EQ(trie.min_prefix_input_units, 3u);
  EXPECT_TRUE(trie.restrict_word_start);
  EXPECT_EQ(trie.wildcard, '*');
  EXPECT_EQ(trie.wildcard_min, 'a');
  EXPECT_EQ(trie.wildcard_max, 'z');
  EXPECT_EQ(trie.path_arbiter, &arbiter);
}

// A dictionary that overrides only what it must.
class MinimalDictionary : public DictionaryInterface {
 public:
  bool Persist(StoragePersisterInterface*) const override { return false; }
  // Declaring this overload hides the base class's versioned one, which the using-declaration
  // below brings back; without it the Defaults test could not call that one on this type.
  size_t GetSerializedSizeInBytes() const override { return 0; }
  using DictionaryInterface::GetSerializedSizeInBytes;
  uint32_t Size() const override { return 0; }
  uint32_t GetSupportedTokenCategory() const override { return 0; }
  Iterator* GetKeyIterator(LookupType) const override { return nullptr; }
  Iterator* GetValueIterator(LookupType) const override { return nullptr; }
  BFSIterator* GetBFSKeyIterator(const BFSIteratorOptions&) const override { return nullptr; }
  bool GetKey(uint64_t, std::string*) const override { return false; }
  bool GetValue(uint64_t, std::string*) const override { return false; }
  bool GetKeyValuePayload(uint64_t, MemoryChunk*) const override { return false; }
  bool GetValuePayload(uint64_t, MemoryChunk*) const override { return false; }
  bool GetValueFingerprint(uint64_t, uint16_t*) const override { return false; }
  Editor* Edit() const override { return nullptr; }
};

TEST(DictionaryInterfaceTest, Defaults) {
  const MinimalDictionary dictionary;
  // The capture has to exist before the size call, because the message is logged during it.
  ScopedLogCapture log;
  // The default ignores the header it is given, so a valid version still yields size 0.
  EXPECT_EQ(dictionary.GetSerializedSizeInBytes(DataVersionHeader::Of(3, 1)), 0u);
  EXPECT_THAT(log.messages(),
              Contains("Get size by version is not supported by the dictionary."));
  MemoryChunk payload;
  EXPECT_FALSE(dictionary.GetPropertyPayload(&payload));
  const std::string name = "lexicon";
  EXPECT_EQ(dictionary.GetTraversableLexiconInterface(&name), nullptr);
  EXPECT_EQ(dictionary.GetBFSValueIterator({}), nullptr);
  EXPECT_TRUE(dictionary.ValuesAreFullWords());
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
