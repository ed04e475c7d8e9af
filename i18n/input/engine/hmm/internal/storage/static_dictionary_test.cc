/*
 * Builds small two-trie dictionaries from literal entries and checks what they serve, how their
 * header is laid out, and which builds and loads are refused. The tests go through BuildTwoTrie,
 * except for the range test, which puts a dictionary together by hand to control its exception
 * lists. A build sorts the entries it is given and fills in their entry ids, so indexes into
 * `entries` after a build mean sorted order. The tests of lookups read from a reloaded dictionary,
 * so they cover the stored form as well as the builder.
 */
#include "i18n/input/engine/hmm/internal/storage/static_dictionary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/guarded_image.h"
#include "base/testing/hex_bytes.h"
#include "base/testing/log_capture.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"
#include "i18n/input/engine/hmm/internal/storage/testing/static_dictionary_testing.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using engine::testing::ChunkBytes;
using engine::testing::ChunkOf;
using ::lexora::testing::GuardedImage;
using ::lexora::testing::Hex;
using ::lexora::testing::ScopedLogCapture;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::Image;
using testing::MarisaOptions;
using testing::Reload;
using Entry = DictionaryBuilderInterface::Entry;
using Options = DictionaryBuilderInterface::Options;

// Selects the builder by its registered name. The result is null when the build is refused, so
// callers check it before use.
std::unique_ptr<DictionaryInterface> BuildTwoTrie(const Options& options,
                                                  std::vector<Entry>* entries) {
  return dictionary_builder_utils::BuildDictionary("StaticDictionary", options, entries);
}

// "key:value/payload byte" of every pair a prefix lookup of the query gives.
std::vector<std::string> PrefixPairs(const DictionaryInterface& dictionary,
                                     const std::string& query) {
  std::vector<std::string> pairs;
  scoped_destroyable_ptr<DictionaryInterface::Iterator> it(dictionary.GetKeyIterator(PREFIX_MATCH));
  // A dictionary without a key iterator and a refused query both give an empty list.
  if (!it || !it->Push(query)) return pairs;
  for (; !it->Done(); it->Next()) {
    std::string key;
    std::string value;
    MemoryChunk payload;
    EXPECT_TRUE(it->GetKey(&key) && it->GetValue(&value) && it->GetKeyValuePayload(&payload));
    uint64_t id = 0;
    // Each pair is looked up a second time through its entry id, so a disagreement between
    // iteration and lookup by id fails the test.
    EXPECT_TRUE(it->GetEntryId(&id));
    std::string by_id;
    EXPECT_TRUE(dictionary.GetValue(id, &by_id));
    EXPECT_EQ(by_id, value);
    // The first payload byte is written as a number: key "a", value "x" and payload "\x01" become
    // "a:x/1". Every entry needs a payload of at least one byte.
    pairs.push_back(key + ":" + value + "/" + std::to_string(payload.GetConstBasePointer()[0]));
  }
  return pairs;
}

// Runs the same checks on the plain and the compact worker, which must not differ in what they
// serve. After the build the entries stand as (a, x), (a, y), (ab, z), (b, x), (c, w), and the
// indexes 0 to 4 below refer to that order.
TEST(StaticDictionaryTest, BothWorkersServeEveryPair) {
  for (const bool compact : {false, true}) {
    std::vector<Entry> entries = {{"b", "x", ChunkOf("\x03")},
                                  {"a", "y", ChunkOf("\x02")},
                                  {"a", "x", ChunkOf("\x01")},
                                  {"ab", "z", ChunkOf("\x04"), ChunkOf("ab")},
                                  {"c", "w", ChunkOf("\x05"), ChunkOf("c")}};
    std::unique_ptr<DictionaryInterface> built = BuildTwoTrie(MarisaOptions(compact), &entries);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->Size(), 5u);
    std::unique_ptr<StaticDictionary> dictionary = Reload<StaticDictionary>(*built);
    EXPECT_THAT(PrefixPairs(*dictionary, "a"), ElementsAre("a:x/1", "a:y/2", "ab:z/4")) << compact;
    EXPECT_THAT(PrefixPairs(*dictionary, "b"), ElementsAre("b:x/3"));
    // Sorted in place; (a, x) and (b, x) share the value node.
    EXPECT_EQ(entries[0].value, "x");
    EXPECT_EQ(entries[0].value_entry_id, entries[3].value_entry_id);
    // Payloads "ab" and "c" are stored in two bytes: "c" gains a zero byte.
    MemoryChunk payload;
    ASSERT_TRUE(dictionary->GetValuePayload(entries[4].key_entry_id, &payload));
    EXPECT_EQ(ChunkBytes(payload), std::string("c\0", 2));
    // A value entry id reaches the value payload directly, where the key entry id above goes
    // through the pair.
    ASSERT_TRUE(dictionary->GetValuePayload(entries[2].value_entry_id, &payload));
    EXPECT_EQ(ChunkBytes(payload), "ab");
    // The marisa value trie brings fingerprints, by node id below its size only.
    uint16_t fingerprint = 0;
    EXPECT_TRUE(dictionary->GetValueFingerprint(entries[1].key_entry_id, &fingerprint));
    EXPECT_EQ(fingerprint, dictionary_builder_utils::ValueFingerprint("y"));
    // The four distinct values have the marisa ids 0 to 3, so 4 is the first id without a
    // fingerprint.
    EXPECT_FALSE(dictionary->GetValueFingerprint(4, &fingerprint));
    std::string key;
    EXPECT_TRUE(dictionary->GetKey(entries[2].key_entry_id, &key));
    EXPECT_EQ(key, "ab");
  }
}

// Fails as soon as the order or width of a header field changes. Each name takes a four-byte
// little-endian length and ten letters, 14 bytes; two names make 28, the count and the category
// bring it to 36, and five one-byte flags to 41. Seven zero bytes fill up to 48.
TEST(StaticDictionaryTest, MetadataIsBitExact) {
  Options options = MarisaOptions();
  options.token_category = 5;
  std::vector<Entry> entries = {{"a", "x", ChunkOf("\x01")}};
  std::unique_ptr<DictionaryInterface> dictionary = BuildTwoTrie(options, &entries);
  ASSERT_NE(dictionary, nullptr);
  // Two unpadded names (10 + 10 bytes with their lengths: 28), count 1, category 5, flags
  // (fingerprints 1, compact 0, value only 0, reserved 1, full words 1): 41, padded to 48.
  EXPECT_EQ(Hex(Image(*dictionary).substr(0, 48)),
            "0A 00 00 00 4D 61 72 69 73 61 54 72 69 65 0A 00 00 00 4D 61 72 69 73 61 54 72 69 65 "
            "01 00 00 00 05 00 00 00 01 00 00 01 01 00 00 00 00 00 00 00");
}

// E = {3, 7, 9 (nine key nodes)}, S = {3, 9, 12 (twelve pairs)}.
TEST(StaticDictionaryTest, CompactIndexRanges) {
  std::vector<std::string> keys;
  // Nine one-letter keys, "a" to "i", give key nodes 0 to 8.
  for (char c = 'a'; c < 'a' + 9; ++c) keys.emplace_back(1, c);
  DictionaryBuilderInterface::KeySetOptions key_set;
  key_set.trie_type = kMarisaTrieTypeName;
  std::vector<TrieBuilderInterface::Entry> key_entries;
  for (const std::string& key : keys) key_entries.push_back({key, {MemoryChunk()}, 0.0f, 0});
  // Copied before the first build, so that each trie is built from a list of its own.
  std::vector<TrieBuilderInterface::Entry> value_entries = key_entries;
  std::unique_ptr<TrieInterface> key_trie =
      dictionary_builder_utils::BuildTrie(key_set, 0, &key_entries);
  std::unique_ptr<TrieInterface> value_trie =
      dictionary_builder_utils::BuildTrie(key_set, 0, &value_entries);
  ASSERT_NE(key_trie, nullptr);
  ASSERT_NE(value_trie, nullptr);
  auto index = std::make_unique<StaticDictionary::KeyValueTableIndex>();
  // Nodes 3 and 7 have several rows, starting at rows 3 and 9; the last elements, 9 and 12, are
  // the totals. Other nodes have one row each. Nodes 4 to 6 therefore fill the three rows before
  // 9, which puts node 5 at 9 - (7 - 5) = 7. Node 3 keeps rows 3 to 5, so its count is 3. Node 8
  // takes row 11, which leaves rows 9 and 10 to node 7.
  const std::vector<uint32_t> e = {3, 7, 9};
  const std::vector<uint32_t> s = {3, 9, 12};
  ASSERT_TRUE(index->exceptions.Build(e));
  ASSERT_TRUE(index->starts.Build(s));
  // One value node for each of the twelve pairs. Their contents play no part in the range checks,
  // but their number has to agree with `key_value_count`.
  FlatVector<32> nodes(std::vector<uint32_t>(12, 0));
  MemoryChunk node_chunk;
  MemoryChunkStoragePersister persister(&node_chunk);
  ASSERT_TRUE(nodes.Persist(&persister));
  StaticDictionary::MetaData meta;
  meta.key_trie_type = meta.value_trie_type = kMarisaTrieTypeName;
  meta.key_value_count = 12;
  meta.compact = 1;
  StaticDictionary dictionary(meta, std::move(key_trie), std::move(value_trie), node_chunk,
                              ChunkOf(std::string(12, '\0')), MemoryChunk(), std::move(index));
  ASSERT_TRUE(dictionary.loaded());
  struct Case {
    uint32_t node, start, count;
  };
  for (const Case& c : std::vector<Case>{{2, 2, 1}, {3, 3, 3}, {5, 7, 1}, {7, 9, 2}, {8, 11, 1}}) {
    uint32_t start = 0;
    uint32_t count = 0;
    ASSERT_TRUE(dictionary.GetValueRange(c.node, &start, &count)) << c.node;
    EXPECT_EQ(start, c.start) << c.node;
    EXPECT_EQ(count, c.count) << c.node;
  }
  uint32_t start = 0;
  uint32_t count = 0;
  // Node 9 is the end mark in the exception list and not a key, so it has no range.
  EXPECT_FALSE(dictionary.GetValueRange(9, &start, &count));
}

// A refused build must return null and also log the exact message of the step that failed. The
// plain and the compact worker word the table failure differently, so both are covered.
TEST(StaticDictionaryTest, RefusedBuildsSayWhy) {
  Options da_values = MarisaOptions();
  da_values.value_set.trie_type = kDATrieTypeName;
  struct Case {
    const char* name;
    Options options;
    std::vector<Entry> entries;
    const char* message;
  };
  std::vector<Case> cases = {
      {"DATrie values",
       da_values,
       {{"a", "x", ChunkOf("\x01")}},
       "Failed to build the fingerprint table."},
      {"empty pair payload", MarisaOptions(), {{"a", "x"}}, "Failed to build the key value table."},
      {"empty pair payload, compact",
       MarisaOptions(true),
       {{"a", "x"}},
       "Failed to build the key value table and index."},
  };
  for (Case& c : cases) {
    // Created anew for each case and before its build, so a message from an earlier case cannot
    // satisfy this one.
    ScopedLogCapture log;
    EXPECT_EQ(BuildTwoTrie(c.options, &c.entries), nullptr) << c.name;
    EXPECT_THAT(log.messages(), Contains(c.message)) << c.name;
  }
}

// Entries without a pair payload are accepted here, although a full build refuses them, because no
// key value table is made.
TEST(StaticDictionaryTest, ValueOnlyServesValues) {
  Options options = MarisaOptions(true);
  options.build_value_only = 1;
  std::vector<Entry> entries = {{"a", "x"}, {"b", "y"}};
  std::unique_ptr<DictionaryInterface> built = BuildTwoTrie(options, &entries);
  ASSERT_NE(built, nullptr);
  std::unique_ptr<StaticDictionary> dictionary = Reload<StaticDictionary>(*built);
  // `compact` was asked for, but a value-only build takes precedence and the stored flag stays 0.
  EXPECT_EQ(dictionary->meta_data().compact, 0);
  EXPECT_EQ(dictionary->GetKeyIterator(EXACT_MATCH), nullptr);
  EXPECT_EQ(dictionary->GetBFSKeyIterator({}), nullptr);
  std::string value;
  ASSERT_TRUE(dictionary->GetValue(entries[1].value_entry_id, &value));
  EXPECT_EQ(value, "y");
  // Setting the key-based bit makes this an id that would need the key side, which a value-only
  // dictionary does not have.
  EXPECT_FALSE(dictionary->GetValue(entries[1].key_entry_id | dictionary_utils::kKeyBasedEntryIdBit,
                                    &value));
  scoped_destroyable_ptr<DictionaryInterface::Iterator> values(
      dictionary->GetValueIterator(PREFIX_MATCH));
  // The empty prefix matches every value, so the walk lists the whole value trie.
  ASSERT_TRUE(values->Push(""));
  std::vector<std::string> listed;
  for (; !values->Done(); values->Next()) {
    ASSERT_TRUE(values->GetValue(&value));
    listed.push_back(value);
  }
  EXPECT_THAT(listed, ElementsAre("x", "y"));
}

// Every proper prefix of the image, down to zero bytes, must be refused by the load. The full
// length is left out because that image is valid. One value has a payload, so the cuts also fall
// in the value payload section.
TEST(StaticDictionaryTest, EveryTruncationFailsCleanly) {
  for (const bool compact : {false, true}) {
    std::vector<Entry> entries = {{"a", "x", ChunkOf("\x01"), ChunkOf("p")},
                                  {"a", "y", ChunkOf("\x02")},
                                  {"b", "y", ChunkOf("\x03")}};
    std::unique_ptr<DictionaryInterface> dictionary =
        BuildTwoTrie(MarisaOptions(compact), &entries);
    ASSERT_NE(dictionary, nullptr);
    const std::string image = Image(*dictionary);
    for (size_t length = 0; length < image.size(); ++length) {
      // Declared before the chunk and the dictionary that read it, so it is destroyed after them.
      const GuardedImage guarded(std::string_view(image).substr(0, length));
      const MemoryChunk chunk(new PointerWrapperMMap(guarded.data(), length));
      StaticDictionary loaded;
      EXPECT_FALSE(loaded.LoadFromMemoryChunk(chunk, "").ok()) << length;
    }
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
