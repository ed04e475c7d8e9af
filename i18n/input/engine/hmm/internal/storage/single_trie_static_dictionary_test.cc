/*
 * Tests a dictionary that keeps keys and values in one trie, from building through lookup to
 * loading its stored image. BuildSingleTrie hands an entry list to the builder, which sorts it in
 * place and writes each entry's key and value ids back, and later checks use those ids. Small
 * hand-made dictionaries are then read through exact, prefix and breadth-first iterators, by entry
 * id and as a lexicon, often again after a reload. Other tests compare image bytes with
 * hand-worked ones, expect refused builds to log their reason, and expect altered or shortened
 * images to be rejected.
 */
#include "i18n/input/engine/hmm/internal/storage/single_trie_static_dictionary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/testing/guarded_image.h"
#include "base/testing/hex_bytes.h"
#include "base/testing/log_capture.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"
#include "i18n/input/engine/hmm/internal/storage/single_trie_static_dictionary_builder.h"
#include "i18n/input/engine/hmm/internal/storage/testing/static_dictionary_testing.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "util/hash/crc.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using engine::testing::ChunkBytes;
using engine::testing::ChunkOf;
using ::lexora::testing::GuardedImage;
using ::lexora::testing::Hex;
using ::lexora::testing::ScopedLogCapture;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Image;
using testing::MarisaOptions;
using testing::Reload;
using Entry = DictionaryBuilderInterface::Entry;
using Options = DictionaryBuilderInterface::Options;

// The argument becomes a std::string first, so a plain literal ends at its first zero byte. A
// payload with a zero inside needs an explicit length, as in std::string("a\0\0", 3).
MemoryChunk Bytes(const std::string& bytes) { return ChunkOf(bytes); }

// The caller owns the result, which is null when the build is refused. The list behind `entries`
// comes back sorted with its ids filled in, so after this call an index means the sorted position.
std::unique_ptr<DictionaryInterface> BuildSingleTrie(const Options& options,
                                                     std::vector<Entry>* entries) {
  return dictionary_builder_utils::BuildDictionary("SingleTrieStaticDictionary", options, entries);
}

// (key, value, payload byte or -1, entry id) of every pair an exact lookup gives.
struct Pair {
  std::string value;
  // Stays -1 when the pair has no payload, which keeps that case apart from a stored zero byte.
  int payload = -1;
  uint64_t entry_id = 0;
  bool operator==(const Pair&) const = default;
};
// Collects the pairs of one key in iterator order, and checks on the way that each entry id leads
// back to the same value through the dictionary. A missing iterator or an unknown key gives an
// empty list, so a caller has to know the key exists before it indexes the result.
std::vector<Pair> Lookup(const DictionaryInterface& dictionary, const std::string& key) {
  std::vector<Pair> pairs;
  scoped_destroyable_ptr<DictionaryInterface::Iterator> it(dictionary.GetKeyIterator(EXACT_MATCH));
  if (!it || !it->Push(key)) return pairs;
  for (; !it->Done(); it->Next()) {
    Pair pair;
    EXPECT_TRUE(it->GetValue(&pair.value));
    MemoryChunk payload;
    if (it->GetKeyValuePayload(&payload)) pair.payload = payload.GetConstBasePointer()[0];
    EXPECT_TRUE(it->GetEntryId(&pair.entry_id));
    std::string by_id;
    EXPECT_TRUE(dictionary.GetValue(pair.entry_id, &by_id));
    EXPECT_EQ(by_id, pair.value);
    pairs.push_back(pair);
  }
  return pairs;
}

// Position of a value within its key's range: 0 for the first value, 1 for the second.
uint64_t Offset(uint64_t entry_id) { return dictionary_utils::EntryOffset(entry_id); }

// Two keys share the value "x", so a single self entry (x, x) is added and both pairs point to one
// value node. The same checks run on the basic and compact forms, each as built and as reloaded
// from its image.
TEST(SingleTrieStaticDictionaryTest, SharedValueBecomesItsOwnKey) {
  for (const bool compact : {false, true}) {
    std::vector<Entry> entries = {{"a", "x", Bytes("\x05")}, {"b", "x", Bytes("\x06")}};
    std::unique_ptr<DictionaryInterface> dictionary =
        BuildSingleTrie(MarisaOptions(compact), &entries);
    ASSERT_NE(dictionary, nullptr);
    // Basic: (a,x), (b,x), (x,x); compact: x is its own only value and takes no row, and
    // the table ends in one zero byte.
    EXPECT_EQ(dictionary->Size(), 3u) << compact;
    for (const bool reloaded : {false, true}) {
      // Declared outside the branch because `d` points into it for the rest of the round.
      std::unique_ptr<SingleTrieStaticDictionary> copy;
      const DictionaryInterface* d = dictionary.get();
      if (reloaded) {
        copy = Reload<SingleTrieStaticDictionary>(*dictionary);
        d = copy.get();
      }
      const std::vector<Pair> a = Lookup(*d, "a");
      ASSERT_EQ(a.size(), 1u);
      EXPECT_EQ(a[0].value, "x");
      EXPECT_EQ(a[0].payload, 5);
      EXPECT_EQ(Offset(a[0].entry_id), 0u);
      EXPECT_TRUE(dictionary_utils::IsKeyBasedEntryId(a[0].entry_id));
      // The id met during lookup has to equal the one the builder wrote into the entry.
      EXPECT_EQ(a[0].entry_id, entries[0].key_entry_id);
      EXPECT_EQ(Lookup(*d, "b")[0].payload, 6);
      const std::vector<Pair> x = Lookup(*d, "x");
      ASSERT_EQ(x.size(), 1u);
      EXPECT_EQ(x[0].value, "x");
      // The self entry brought no pair payload of its own, yet a zero byte is read rather than
      // none: the basic form has a row for it, and the compact form falls back on the zero byte
      // that ends its table.
      EXPECT_EQ(x[0].payload, 0);
      // With no row for "x", the compact form uses 511, the largest nine-bit offset, to say that
      // the key is its own value. The basic form has a real row at offset 0.
      EXPECT_EQ(Offset(x[0].entry_id), compact ? 511u : 0u);
      // Both pairs share the value node, which the value iterator alone lists.
      EXPECT_EQ(entries[0].value_entry_id, entries[1].value_entry_id);
      scoped_destroyable_ptr<DictionaryInterface::Iterator> values(
          d->GetValueIterator(PREFIX_MATCH));
      // An empty prefix matches all values. "a" and "b" lie in the same trie but are not values,
      // so they must not show up in the list.
      ASSERT_TRUE(values->Push(""));
      std::vector<std::string> listed;
      for (; !values->Done(); values->Next()) {
        std::string value;
        ASSERT_TRUE(values->GetValue(&value));
        uint64_t id = 0;
        ASSERT_TRUE(values->GetEntryId(&id));
        EXPECT_EQ(id, entries[0].value_entry_id);
        // A value iterator knows no key, since one value may belong to several, as "x" does here.
        EXPECT_FALSE(values->GetKey(&value));
        listed.push_back(value);
      }
      EXPECT_THAT(listed, ElementsAre("x"));
      std::string key;
      // A key-based id leads back to its key, while the value id of the same entry does not.
      EXPECT_TRUE(d->GetKey(entries[1].key_entry_id, &key));
      EXPECT_EQ(key, "b");
      EXPECT_FALSE(d->GetKey(entries[1].value_entry_id, &key));
      uint16_t fingerprint = 0;
      EXPECT_FALSE(d->GetValueFingerprint(entries[0].value_entry_id, &fingerprint));
    }
  }
}

// The input already is its own self entry, so no second one is added and the size stays 1. The
// pair takes the rowless form, with offset 511 and payload 0.
TEST(SingleTrieStaticDictionaryTest, CompactSelfValueReadsTheTrailingZeroByte) {
  std::vector<Entry> entries = {{"x", "x"}};
  std::unique_ptr<DictionaryInterface> dictionary = BuildSingleTrie(MarisaOptions(true), &entries);
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(dictionary->Size(), 1u);
  EXPECT_THAT(Lookup(*dictionary, "x"), ElementsAre(Pair{"x", 0, entries[0].key_entry_id}));
  EXPECT_EQ(Offset(entries[0].key_entry_id), 511u);
}

// Metadata and table sections worked by hand for {(a, x, 7)} with marisa keys: the
// working list (a, x), (x, x).
TEST(SingleTrieStaticDictionaryTest, SectionsAreBitExact) {
  // The header flags get differing settings so that swapped or shifted bytes would show in the
  // comparison below.
  Options options = MarisaOptions();
  options.token_category = 0x0302;
  options.values_are_full_words = 0;
  options.build_fingerprints = 1;
  std::vector<Entry> entries = {{"a", "x", Bytes("\x07"), Bytes("pq")}};
  std::unique_ptr<DictionaryInterface> dictionary = BuildSingleTrie(options, &entries);
  ASSERT_NE(dictionary, nullptr);
  const std::string image = Image(*dictionary);
  // "MarisaTrie": u32 10, ten bytes, pad to 16; count 2, category, flags
  // (fingerprints 1, compact 0, value only 0, reserved 1, full words 0), pad to 32.
  EXPECT_EQ(Hex(image.substr(0, 32)),
            "0A 00 00 00 4D 61 72 69 73 61 54 72 69 65 00 00 "
            "02 00 00 00 02 03 00 00 01 00 00 01 00 00 00 00");
  // The trie assigns the node number, so the expected bytes take it from the value id, whose low
  // 32 bits hold it, instead of fixing a number here.
  const uint32_t x_node = static_cast<uint32_t>(entries[0].value_entry_id);
  // The node table is an eight-byte length, here 8, and one 32-bit node per row. Both rows, (a, x)
  // and (x, x), name the node of "x", which fills bytes 32 to 47.
  std::string nodes =
      engine::testing::U64(8) + engine::testing::U32(x_node) + engine::testing::U32(x_node);
  EXPECT_EQ(Hex(image.substr(32, 16)), Hex(nodes));
  // Payload chunk: two rows, (a, x) = 7 and (x, x) = 0, padded.
  EXPECT_EQ(Hex(image.substr(48, 16)), "02 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00");

  std::unique_ptr<SingleTrieStaticDictionary> loaded =
      Reload<SingleTrieStaticDictionary>(*dictionary);
  uint16_t fingerprint = 0;
  // Fingerprints are looked up by key-based id but computed from the value: the expected number is
  // the 16-bit CRC of the single byte "x".
  ASSERT_TRUE(loaded->GetValueFingerprint(entries[0].key_entry_id, &fingerprint));
  uint64_t lo = 0;
  uint64_t hi = 0;
  CRC::Default(16, 0)->Empty(&lo, &hi);
  CRC::Default(16, 0)->Extend(&lo, &hi, "x", 1);
  EXPECT_EQ(fingerprint, static_cast<uint16_t>(lo));
  MemoryChunk payload;
  // The value payload hangs on the value's node, so the value id alone is enough to reach it.
  ASSERT_TRUE(loaded->GetValuePayload(entries[0].value_entry_id, &payload));
  EXPECT_EQ(ChunkBytes(payload), "pq");
  EXPECT_EQ(loaded->GetSupportedTokenCategory(), 0x0302u);
  EXPECT_FALSE(loaded->ValuesAreFullWords());
}

// Keys sort in ascending order and values ascend within a key, but an empty key goes last although
// it would compare lowest. The caller's list keeps its four entries; the self entries are not left
// in it.
TEST(SingleTrieStaticDictionaryTest, SortsAndPutsEmptyKeysLast) {
  std::vector<Entry> entries = {{"b", "x"}, {"", "z"}, {"a", "y"}, {"a", "x"}};
  ASSERT_NE(BuildSingleTrie(MarisaOptions(), &entries), nullptr);
  std::vector<std::pair<std::string, std::string>> order;
  for (const Entry& e : entries) order.emplace_back(e.key, e.value);
  EXPECT_THAT(order, ElementsAre(std::pair<std::string, std::string>{"a", "x"},
                                 std::pair<std::string, std::string>{"a", "y"},
                                 std::pair<std::string, std::string>{"b", "x"},
                                 std::pair<std::string, std::string>{"", "z"}));
  // An entry with an empty key adds only its value, so it has no key-based id and the field is 0.
  EXPECT_EQ(entries[3].key_entry_id, 0u);
  // "y" is the second value of "a", after "x", hence offset 1.
  EXPECT_EQ(Offset(entries[1].key_entry_id), 1u);
}

// Each case has to give a null dictionary and log exactly the listed message, though other
// messages may be logged beside it.
TEST(SingleTrieStaticDictionaryTest, RefusedBuildsSayWhy) {
  struct Case {
    const char* name;
    Options options;
    std::vector<Entry> entries;
    const char* message;
  };
  // Compact form refuses both key trie types set here, but at different steps, so the two cases
  // expect different messages.
  Options darts = MarisaOptions(true);
  darts.key_set.trie_type = kDartsCloneTrieTypeName;
  Options da_compact = MarisaOptions(true);
  da_compact.key_set.trie_type = kDATrieTypeName;
  Options bad_type = MarisaOptions();
  bad_type.value_set.trie_type = "NoTrie";
  Options by_value = MarisaOptions();
  // Ordering by value puts (b, x) and the self entry (x, x) before (a, y). Key "a" then follows
  // key "x", which breaks the rule that equal keys stand together in ascending order.
  by_value.compare = [](const Entry& a, const Entry& b) { return a.value < b.value; };
  // In the "value is a key" case, (a, b) calls for the self entry (b, b), but "b" already is a key
  // with the value "c". In the last case "a" is shorter than the two meaningful bytes of "ab".
  std::vector<Case> cases = {
      {"no entries", MarisaOptions(), {}, "There is no input entries."},
      {"value trie type",
       bad_type,
       {{"a", "x"}},
       "Invalid underlying trie type for values: NoTrie"},
      {"compact keys",
       da_compact,
       {{"a", "x"}},
       "Invalid underlying trie type for compacted dictionary."},
      {"compact darts", darts, {{"a", "x"}}, "Failed to build data trie."},
      {"two-byte payload",
       MarisaOptions(),
       {{"a", "x", Bytes("\x01\x02")}},
       "Failed to build the key value table."},
      {"two-byte payload, compact",
       MarisaOptions(true),
       {{"a", "x", Bytes("\x01\x02")}},
       "Failed to build the key value table and index."},
      {"repeat", MarisaOptions(), {{"a", "x"}, {"a", "x"}}, "Duplicated entry detected: <a, x>."},
      {"value is a key",
       MarisaOptions(),
       {{"a", "b"}, {"b", "c"}},
       "<V, V> entry \"b, b\" is conflict with existing entries."},
      {"order",
       by_value,
       {{"b", "x"}, {"a", "y"}},
       "The input entries should be sorted by using key string as the primary key. Error is a "
       "after x"},
      {"short value payload",
       MarisaOptions(),
       {{"a", "x", {}, Bytes("ab")}, {"b", "y", {}, Bytes("a")}},
       "The size of all memory chunk objects must be identical"},
  };
  // A key of 512 values does not fit a range word's nine bits; 511 do.
  std::vector<std::string> values;
  // The limit follows from the logged condition: 511 values give Log2Ceiling(512) = 9, which fits
  // nine bits, while 512 values give Log2Ceiling(513) = 10.
  for (int i = 0; i < 512; ++i) values.push_back("v" + std::to_string(i));
  std::vector<Entry> wide;
  for (const std::string& value : values) wide.emplace_back("a", value);
  cases.push_back({"512 values", MarisaOptions(), wide,
                   "Bits::Log2Ceiling(kv_size + 1) <= dictionary_utils::kNumValuesPerKeyBits"});
  // The case above holds its own copy of the list, so it keeps 512 entries while this one shrinks
  // to 511 and must build.
  wide.pop_back();
  EXPECT_NE(BuildSingleTrie(MarisaOptions(), &wide), nullptr);
  // Not const, because a build may reorder the case's entries.
  for (Case& c : cases) {
    ScopedLogCapture log;
    EXPECT_EQ(BuildSingleTrie(c.options, &c.entries), nullptr) << c.name;
    EXPECT_THAT(log.messages(), Contains(c.message)) << c.name;
  }
}

// Zero bytes at the end of a value payload do not count towards its length. "ab" has two
// meaningful bytes and "a\0\0" has one, so the common length is 2: the first is stored whole and
// the second is cut to "a\0".
TEST(SingleTrieStaticDictionaryTest, ValuePayloadsKeepTheirLongestMeaningfulLength) {
  std::vector<Entry> entries = {{"k", "v", {}, Bytes("ab")},
                                {"l", "w", {}, Bytes(std::string("a\0\0", 3))}};
  std::unique_ptr<DictionaryInterface> dictionary = BuildSingleTrie(MarisaOptions(), &entries);
  ASSERT_NE(dictionary, nullptr);
  MemoryChunk payload;
  ASSERT_TRUE(dictionary->GetValuePayload(entries[0].value_entry_id, &payload));
  EXPECT_EQ(ChunkBytes(payload), "ab");
  ASSERT_TRUE(dictionary->GetValuePayload(entries[1].value_entry_id, &payload));
  EXPECT_EQ(ChunkBytes(payload), std::string("a\0", 2));
}

TEST(SingleTrieStaticDictionaryTest, PrefixLookupsAndValueOnly) {
  // Both key trie types must list the same pairs in the same order, so callers can't tell them
  // apart by a prefix lookup.
  for (const char* type : {kDATrieTypeName, kMarisaTrieTypeName}) {
    Options options = MarisaOptions();
    options.key_set.trie_type = type;
    std::vector<Entry> entries = {
        {"ab", "X", Bytes("\x01")}, {"ab", "Y", Bytes("\x02")}, {"abc", "Z", Bytes("\x03")}};
    std::unique_ptr<DictionaryInterface> dictionary = BuildSingleTrie(options, &entries);
    ASSERT_NE(dictionary, nullptr) << type;
    std::unique_ptr<SingleTrieStaticDictionary> loaded =
        Reload<SingleTrieStaticDictionary>(*dictionary);
    scoped_destroyable_ptr<DictionaryInterface::Iterator> it(loaded->GetKeyIterator(PREFIX_MATCH));
    // "a" is only a prefix here, not a key. The walk goes through both values of "ab" before it
    // moves on to "abc".
    ASSERT_TRUE(it->Push("a"));
    std::vector<std::string> seen;
    for (; !it->Done(); it->Next()) {
      std::string key;
      std::string value;
      ASSERT_TRUE(it->GetKey(&key));
      ASSERT_TRUE(it->GetValue(&value));
      seen.push_back(key + ":" + value);
    }
    EXPECT_THAT(seen, ElementsAre("ab:X", "ab:Y", "abc:Z")) << type;
  }
  // A value-only dictionary gives null for both kinds of key iterator, so callers have to test for
  // null. Key-based ids lead nowhere in it, while value ids and value iterators still work.
  Options value_only = MarisaOptions();
  value_only.build_value_only = 1;
  std::vector<Entry> entries = {{"a", "x"}};
  std::unique_ptr<DictionaryInterface> dictionary = BuildSingleTrie(value_only, &entries);
  ASSERT_NE(dictionary, nullptr);
  std::unique_ptr<SingleTrieStaticDictionary> loaded =
      Reload<SingleTrieStaticDictionary>(*dictionary);
  EXPECT_EQ(loaded->GetKeyIterator(EXACT_MATCH), nullptr);
  EXPECT_EQ(loaded->GetBFSKeyIterator({}), nullptr);
  std::string value;
  EXPECT_FALSE(loaded->GetValue(entries[0].key_entry_id, &value));
  EXPECT_TRUE(loaded->GetValue(entries[0].value_entry_id, &value));
  EXPECT_EQ(value, "x");
  scoped_destroyable_ptr<DictionaryInterface::Iterator> values(
      loaded->GetValueIterator(EXACT_MATCH));
  ASSERT_TRUE(values->Push("x"));
  EXPECT_FALSE(values->Done());
}

// Makes an edge on which a key may both start and continue, so a key can begin at any vertex of
// the test lattice and not just at 0.
BFSIteratorInput Edge(uint32_t from, int32_t to, std::string_view label, float weight) {
  BFSIteratorInput input;
  input.from = from;
  input.to = to;
  input.label = label;
  input.weight = weight;
  input.can_start = input.can_continue = true;
  input.extensible = 1;
  input.input_units = 1;
  return input;
}

// Lattice 0 -"a"-> 1 -"b"-> 2 and 0 -"b"-> 2: keys "ab" (two values) and "b" (from either
// start), ranked by path weight plus the payload callback, best first.
TEST(SingleTrieStaticDictionaryTest, BreadthFirstKeysRankByScore) {
  std::vector<Entry> entries = {
      {"ab", "X", Bytes("\x01")}, {"ab", "Y", Bytes("\x09")}, {"b", "Z", Bytes("\x04")}};
  std::unique_ptr<DictionaryInterface> built = BuildSingleTrie(MarisaOptions(), &entries);
  ASSERT_NE(built, nullptr);
  std::unique_ptr<SingleTrieStaticDictionary> dictionary =
      Reload<SingleTrieStaticDictionary>(*built);
  for (const bool freelists : {true, false}) {
    // A global switch: the same ranking must come out with and without free lists. The test sets
    // it back to true at its end so that later tests see the usual value.
    use_freelists = freelists;
    DictionaryInterface::BFSIteratorOptions options;
    // Negating the pair payload makes a larger byte rank worse: 1 costs one point and 9 costs
    // nine.
    options.score_callback = [](const MemoryChunk& pair, const MemoryChunk&) {
      return -static_cast<float>(pair.GetConstBasePointer()[0]);
    };
    scoped_destroyable_ptr<DictionaryInterface::BFSIterator> it(
        dictionary->GetBFSKeyIterator(options));
    ASSERT_TRUE(it);
    const auto edge = Edge;
    it->Add(edge(0, 1, "a", -1.0f));
    // At vertex 1 the only path spells "a", a prefix of "ab" but not a key, so nothing is listed.
    // The iterator still has to remember the path, as the next edge completes "ab" from it.
    it->PrepareEntries(1);
    EXPECT_TRUE(it->Done());
    it->Add(edge(1, 2, "b", -1.0f));
    it->Add(edge(0, 2, "b", -0.5f));
    it->PrepareEntries(2);
    std::vector<std::string> seen;
    for (; !it->Done(); it->Next()) {
      std::string key;
      std::string value;
      ASSERT_TRUE(it->GetKey(&key));
      ASSERT_TRUE(it->GetValue(&value));
      uint64_t id = 0;
      ASSERT_TRUE(it->GetEntryId(&id));
      EXPECT_TRUE(dictionary_utils::IsKeyBasedEntryId(id));
      // The score goes into the text with six decimals. The weights and payloads used are exact in
      // binary floating point, so comparing text is stable.
      seen.push_back(key + ":" + value + "@" + std::to_string(it->GetRankingScore()));
    }
    // X: -2 - 1; Z from 0: -0.5 - 4, from 1: -1 - 4; Y: -2 - 9.
    EXPECT_THAT(seen,
                ElementsAre("ab:X@-3.000000", "b:Z@-4.500000", "b:Z@-5.000000", "ab:Y@-11.000000"));
    // The value side walks the same trie but accepts only value nodes, and again has no key to
    // give.
    scoped_destroyable_ptr<DictionaryInterface::BFSIterator> values(
        dictionary->GetBFSValueIterator({}));
    values->Add(edge(0, 1, "Z", 0));
    values->PrepareEntries(1);
    ASSERT_FALSE(values->Done());
    std::string value;
    ASSERT_TRUE(values->GetValue(&value));
    EXPECT_EQ(value, "Z");
    EXPECT_FALSE(values->GetKey(&value));
  }
  use_freelists = true;
}

// A breadth-first pair's value id names the value its entry id names, in either static
// dictionary, compact or not: reading it spares only the walk through the key's range. A
// key whose only value is itself (in a compact single trie it takes no row) has none, its
// entry id reaching the value directly.
TEST(SingleTrieStaticDictionaryTest, BreadthFirstValueIdsNameThePairsValues) {
  struct Case {
    const char* type;
    bool compact;
    std::vector<std::string> values;   // sorted
    // Just the rowless self value belongs here, so the list is empty in all cases but the compact
    // single trie.
    std::vector<std::string> without;  // values that come without a value id
  };
  // A single trie keeps every value as a key too, "X" with itself as its only value.
  const std::vector<std::string> single = {"X", "X", "Y", "Y", "b", "b", "b"};
  // Two tries add no self keys, so "X" comes once, from "ab". "Y" comes from "a" and "ab", and "b"
  // three times: from key "b" at vertex 1, and from "ab" and "b" at vertex 2.
  const std::vector<std::string> two = {"X", "Y", "Y", "b", "b", "b"};
  const Case cases[] = {{"SingleTrieStaticDictionary", false, single, {}},
                        {"SingleTrieStaticDictionary", true, single, {"X"}},
                        {"StaticDictionary", false, two, {}},
                        {"StaticDictionary", true, two, {}}};
  for (const Case& c : cases) {
    // "b" also is its own only value, but its pair carries payload 4, and the cases expect it to
    // come with a value id even in compact form. "X" becomes a key through a self entry without a
    // pair payload.
    std::vector<Entry> entries = {{"ab", "X", Bytes("\x01")}, {"ab", "Y", Bytes("\x02")},
                                  {"ab", "b", Bytes("\x03")}, {"b", "b", Bytes("\x04")},
                                  {"a", "Y", Bytes("\x05")}};
    const std::unique_ptr<DictionaryInterface> dictionary =
        dictionary_builder_utils::BuildDictionary(c.type, MarisaOptions(c.compact), &entries);
    ASSERT_NE(dictionary, nullptr) << c.type;
    scoped_destroyable_ptr<DictionaryInterface::BFSIterator> it(
        dictionary->GetBFSKeyIterator({}));
    ASSERT_TRUE(it);
    // Keys "a", "b" and "X" at vertex 1, "ab" and "b" at 2.
    it->Add(Edge(0, 1, "a", 0));
    it->Add(Edge(0, 1, "X", 0));
    it->Add(Edge(0, 1, "b", 0));
    it->Add(Edge(1, 2, "b", 0));
    std::vector<std::string> values;
    std::vector<std::string> without;
    // Vertices are prepared in ascending order, since "ab" at vertex 2 extends the path that
    // reached vertex 1.
    for (const int vertex : {1, 2}) {
      for (it->PrepareEntries(vertex); !it->Done(); it->Next()) {
        std::string value;
        std::string by_entry;
        uint64_t entry_id = 0;
        ASSERT_TRUE(it->GetValue(&value));
        ASSERT_TRUE(it->GetEntryId(&entry_id));
        ASSERT_TRUE(dictionary->GetValue(entry_id, &by_entry));
        EXPECT_EQ(by_entry, value) << c.type;
        values.push_back(value);
        uint64_t value_id = 0;
        // A missing value id is a valid answer, so it is recorded and compared at the end instead
        // of failing here.
        if (!it->GetValueEntryId(&value_id)) {
          without.push_back(value);
          continue;
        }
        EXPECT_FALSE(dictionary_utils::IsKeyBasedEntryId(value_id));
        std::string by_value;
        ASSERT_TRUE(dictionary->GetValue(value_id, &by_value)) << c.type << " " << value;
        EXPECT_EQ(by_value, value) << c.type;
      }
    }
    // Sorted because the order among pairs is not under test here; only which values come, and how
    // often, matters.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, c.values) << c.type << c.compact;
    EXPECT_EQ(without, c.without) << c.type << c.compact;
  }
}

// Walks the trie node by node as a decoder would and checks that the end node knows its full key
// and score.
TEST(SingleTrieStaticDictionaryTest, LexiconViewWalksTheTrie) {
  std::vector<Entry> entries = {{"ab", "X", Bytes("\xFF")}};
  std::unique_ptr<DictionaryInterface> dictionary = BuildSingleTrie(MarisaOptions(), &entries);
  ASSERT_NE(dictionary, nullptr);
  std::unique_ptr<keyboard::decoder::LexiconInterface> lexicon(
      dictionary->GetTraversableLexiconInterface(nullptr));
  ASSERT_NE(lexicon, nullptr);
  // Follow "a", "b" from the root.
  keyboard::decoder::LexiconNode node = lexicon->GetRootNode();
  for (char c : std::string("ab")) {
    std::vector<keyboard::decoder::LexiconNode> children;
    lexicon->GetChildren(node, &children);
    bool found = false;
    for (const auto& child : children) {
      // The code is compared as an unsigned byte, since plain char may be signed and would not
      // match for bytes above 0x7F.
      if (child.code == static_cast<uint8_t>(c)) {
        node = child;
        found = true;
      }
    }
    ASSERT_TRUE(found) << c;
  }
  EXPECT_EQ(lexicon->GetKey(node), "ab");
  float log_prob = 0;
  ASSERT_TRUE(lexicon->TermLogProb(node, &log_prob));
  // The pair payload 0xFF, the largest byte, has to come out as log probability -20. The node ends
  // a term, yet it has no prefix score.
  EXPECT_FLOAT_EQ(log_prob, -20.0f);
  EXPECT_FALSE(lexicon->PrefixLogProb(node, &log_prob));
}

// Takes sound images, changes one byte in each, and expects the load to fail and leave an empty
// dictionary.
TEST(SingleTrieStaticDictionaryTest, DamagedTablesFailTheLoad) {
  std::vector<Entry> entries = {{"a", "x"}, {"b", "y"}};
  std::unique_ptr<DictionaryInterface> basic = BuildSingleTrie(MarisaOptions(), &entries);
  std::unique_ptr<DictionaryInterface> compact = BuildSingleTrie(MarisaOptions(true), &entries);
  ASSERT_NE(basic, nullptr);
  ASSERT_NE(compact, nullptr);
  // The count (bytes 16-19) promises more rows than the tables hold.
  std::string image = Image(*basic);
  // The true count is 4: the two entries and the self entries of "x" and "y". Only its low byte
  // needs changing to claim 9 rows.
  image[16] = 9;
  SingleTrieStaticDictionary dictionary;
  absl::StatusOr<size_t> used = dictionary.LoadFromMemoryChunk(ChunkOf(image), "");
  EXPECT_EQ(used.status().message(), "[SingleTrieStaticDictionary] Initialization failed.");
  EXPECT_EQ(dictionary.Size(), 0u);
  // A compact node table whose width exceeds 32 bits does not decode.
  image = Image(*compact);
  // The offset skips the 32 header bytes and the node table's eight-byte length, then four bytes
  // into the table to reach its width.
  image[32 + 8 + 4] = 33;
  // Loads into the object whose first load failed, so a failed load must also leave it ready for
  // another try.
  used = dictionary.LoadFromMemoryChunk(ChunkOf(image), "");
  EXPECT_EQ(used.status().message(), "[SingleTrieStaticDictionary] Initialization failed.");
  EXPECT_EQ(dictionary.GetKeyIterator(EXACT_MATCH), nullptr);
}

// Cuts the image at each length from 0 to one byte short of full. Payloads and fingerprints are
// included so that the cuts also fall inside those optional sections.
TEST(SingleTrieStaticDictionaryTest, EveryTruncationFailsCleanly) {
  std::vector<Entry> entries = {
      {"a", "x", Bytes("\x01"), Bytes("p")}, {"b", "x"}, {"b", "y", {}, Bytes("q")}};
  for (const bool compact : {false, true}) {
    Options options = MarisaOptions(compact);
    options.build_fingerprints = 1;
    // A fresh copy each round, because the build sorts the list and writes ids into it.
    std::vector<Entry> copy = entries;
    std::unique_ptr<DictionaryInterface> dictionary = BuildSingleTrie(options, &copy);
    ASSERT_NE(dictionary, nullptr);
    const std::string image = Image(*dictionary);
    for (size_t length = 0; length < image.size(); ++length) {
      // Holds just the first `length` bytes. It is declared before the chunk and the dictionary,
      // which are therefore destroyed before the memory they may refer to.
      const GuardedImage guarded(std::string_view(image).substr(0, length));
      const MemoryChunk chunk(new PointerWrapperMMap(guarded.data(), length));
      SingleTrieStaticDictionary loaded;
      EXPECT_FALSE(loaded.LoadFromMemoryChunk(chunk, "").ok()) << length;
    }
  }
}

// The factory takes the name of the dictionary, not of its builder class. An unknown name ends the
// process instead of returning null, hence the death checks.
TEST(DictionaryBuilderFactoryTest, AcceptsDictionaryNamesOnly) {
  EXPECT_NE(DictionaryBuilderFactory::CreateBuilderByDictionaryName("SingleTrieStaticDictionary"),
            nullptr);
  EXPECT_DEATH(
      DictionaryBuilderFactory::CreateBuilderByDictionaryName("SingleTrieStaticDictionaryBuilder"),
      "no dictionary builder");
  EXPECT_DEATH(DictionaryBuilderFactory::CreateBuilderByDictionaryName("Nothing"),
               "no dictionary builder");
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
