/*
 * Tests a double-array trie through its public calls and through the bytes of its serialized
 * image. Small helpers build a trie from a std::map, walk its cursors into key lists, and read or
 * patch single cells of an image. The tests compare look-ups, searches and edits with a std::map
 * or with fixed answers. The image tests follow one path: write the trie, change header or cell
 * bytes, recompute the checksum, load the result, then check what is refused and what still
 * answers. A leaf id of 0 means "no key" throughout, and it is also what ends the cursor loops.
 */
#include "i18n/input/engine/hmm/internal/storage/da_trie.h"

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/guarded_image.h"
#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/hmm/internal/storage/memory_chunk_utils.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/storage_utils.h"
#include "util/hash/checksummer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using z18a_vuvir::engine::testing::ChunkBytes;
using z18a_vuvir::engine::testing::ChunkOf;
using z18a_vuvir::engine::testing::ExactChunkOf;

using ::testing::HasSubstr;

// Values travel through the generic trie interfaces as chunks of exactly 4 bytes. ChunkValue is
// the inverse, and a 3-byte chunk is refused by the editor in the random-edit test.
MemoryChunk ValueChunk(int32_t value) { return memory_chunk_utils::ToMemoryChunk(value); }

int32_t ChunkValue(const MemoryChunk& chunk) {
  int32_t value = 0;
  EXPECT_EQ(chunk.GetSize(), 4u);
  std::memcpy(&value, chunk.GetConstBasePointer(), 4);
  return value;
}

// Write reports the number of bytes written, so 0 means failure. The copy returned here can be
// patched freely without touching the trie.
std::string ImageOf(const DATrie& trie) {
  MemoryChunk out;
  EXPECT_NE(trie.Write(&out), 0u);
  return ChunkBytes(out);
}

// The image is a 552-byte header followed by cells of two int32 fields. Field 0 is the base (in a
// leaf, the stored value) and field 1 is the check (the parent cell). In free cells both hold
// negated list links. For example, field 1 of cell 255 lies at 552 + 2040 + 4 = 2596. memcpy
// avoids any alignment demand on the string's data.
int32_t CellField(const std::string& image, uint32_t cell, int field) {
  int32_t v;
  std::memcpy(&v, image.data() + 552 + 8 * cell + 4 * field, 4);
  return v;
}

// Changing a cell makes the stored checksum stale, so a caller that wants Load to get beyond the
// checksum must call Reseal after its last change.
void SetCellField(std::string* image, uint32_t cell, int field, int32_t v) {
  std::memcpy(image->data() + 552 + 8 * cell + 4 * field, &v, 4);
}

// A fresh checksum over header and cells, so that the structural checks are reached.
void Reseal(std::string* image) {
  // Bytes 0 to 15, the magic and the checksum's own 8 bytes, stay out of the sum. Everything from
  // byte 16 on is covered, so header fields such as the cell count need a reseal too.
  Checksummer checksummer(64);
  checksummer.Extend(image->data() + 16, static_cast<int64_t>(image->size() - 16));
  const uint64_t sum = checksummer.GetChecksum();
  std::memcpy(image->data() + 8, &sum, 8);
}

// Goes through the builder rather than AddKeyValue, so Build's filling in of entry ids is tested
// by each caller. The map supplies distinct keys in byte order, and a key that could not be
// inserted would show up here with id 0.
std::unique_ptr<DATrie> BuildTrie(const std::map<std::string, int32_t>& keys,
                                  const std::string& alphabet, char wildcard) {
  std::vector<TrieBuilderInterface::Entry> entries;
  for (const auto& [key, value] : keys) {
    TrieBuilderInterface::Entry entry;
    entry.key = key;
    entry.values.push_back(ValueChunk(value));
    entries.push_back(std::move(entry));
  }
  TrieBuilderInterface::Options options;
  options.alphabet.assign(alphabet.begin(), alphabet.end());
  options.wildcard = wildcard;
  DATrieBuilder builder;
  std::unique_ptr<TrieInterface> trie(builder.Build(options, &entries));
  for (const auto& entry : entries) EXPECT_NE(entry.id, 0u) << entry.key;
  // The builder returns the interface type, while the tests need calls that DATrie has beyond it.
  // A null result passes through as null, so callers check the pointer before use.
  return std::unique_ptr<DATrie>(static_cast<DATrie*>(trie.release()));
}

// Collects keys by feeding each leaf back as the cursor for the next call. Every leaf is turned
// back into its key, so GetKey is tested along with the search.
std::vector<std::string> PrefixKeys(const DATrie& trie, const std::string& prefix) {
  std::vector<std::string> keys;
  int32_t value = 0;
  for (uint32_t leaf = trie.PrefixFindFirstValue(prefix, &value); leaf != 0;
       leaf = trie.PrefixFindNextValue(prefix, leaf, &value)) {
    std::string key;
    EXPECT_TRUE(trie.GetKey(leaf, &key));
    keys.push_back(key);
  }
  return keys;
}

// Walks from the last match to the first but puts each key at the front. The result is therefore
// in ascending order and can be compared with the same expected list as PrefixKeys.
std::vector<std::string> PrefixKeysBackwards(const DATrie& trie, const std::string& prefix) {
  std::vector<std::string> keys;
  int32_t value = 0;
  for (uint32_t leaf = trie.PrefixFindLastValue(prefix, &value); leaf != 0;
       leaf = trie.PrefixFindPrevValue(prefix, leaf, &value)) {
    std::string key;
    EXPECT_TRUE(trie.GetKey(leaf, &key));
    keys.insert(keys.begin(), key);
  }
  return keys;
}

// Runs a wildcard search in either direction. Both return their keys in ascending order, because
// the backward walk inserts at the front.
std::vector<std::string> PatternKeys(const DATrie& trie, const std::string& pattern,
                                     bool forwards) {
  std::vector<std::string> keys;
  int32_t value = 0;
  uint32_t leaf = forwards ? trie.FindFirstValue(pattern, &value)
                           : trie.FindLastValue(pattern, &value);
  for (; leaf != 0; leaf = forwards ? trie.FindNextValue(pattern, leaf, &value)
                                    : trie.FindPrevValue(pattern, leaf, &value)) {
    std::string key;
    EXPECT_TRUE(trie.GetKey(leaf, &key));
    if (forwards) {
      keys.push_back(key);
    } else {
      keys.insert(keys.begin(), key);
    }
  }
  return keys;
}

// The alphabet "c?ba" must give the same codes as "abc": bytes are coded in ascending order
// whatever order they are given in, and the wildcard gets no code of its own. The size is 4
// because code 0 is counted besides a, b and c.
TEST(DATrieTest, InitializeCodesTheAlphabetAndLinksEveryFreeCell) {
  for (const char* alphabet : {"abc", "c?ba"}) {
    DATrie trie;
    ASSERT_TRUE(trie.Initialize(alphabet, '?'));
    const DATrie::Header& h = trie.header();
    EXPECT_EQ(h.alphabet_size, 4u);
    EXPECT_EQ(h.num_cells, 256u);
    EXPECT_EQ(h.wildcard, static_cast<uint32_t>('?'));
    EXPECT_EQ(h.code_to_byte[0], 0);
    EXPECT_EQ(h.byte_to_code[uint8_t{'a'}], 1);
    EXPECT_EQ(h.byte_to_code[uint8_t{'b'}], 2);
    EXPECT_EQ(h.byte_to_code[uint8_t{'c'}], 3);
    EXPECT_EQ(h.byte_to_code[uint8_t{'?'}], 0);
    const std::string image = ImageOf(trie);
    ASSERT_EQ(image.size(), 552u + 8 * 256);
    // Cell 0 heads the doubly linked free list: field 0 names the last free cell and field 1 the
    // first, both negated. With 256 cells these are 255 and 2, since cell 1 is the root and is its
    // own parent.
    EXPECT_EQ(CellField(image, 0, 0), -255);
    EXPECT_EQ(CellField(image, 0, 1), -2);
    EXPECT_EQ(CellField(image, 1, 0), 1);
    EXPECT_EQ(CellField(image, 1, 1), 1);
    // In a free cell field 0 links back and field 1 links on, with 0 ending the list at either
    // side. Cell 2 holds 0 and -3, cell 3 holds -2 and -4, and cell 255 holds -254 and 0.
    for (int k = 2; k < 256; ++k) {
      EXPECT_EQ(CellField(image, k, 0), k == 2 ? 0 : -(k - 1));
      EXPECT_EQ(CellField(image, k, 1), k == 255 ? 0 : -(k + 1));
    }
    EXPECT_TRUE(trie.IsValid());
    EXPECT_TRUE(trie.IsValidKey(""));
    // Byte 0 leads from a node to its leaf, so it can't occur inside a key. The explicit length 3
    // keeps the string from being cut at that byte.
    EXPECT_FALSE(trie.IsValidKey(std::string("a\0b", 3)));
    EXPECT_FALSE(trie.IsValidKey("a?"));
    EXPECT_TRUE(trie.IsValidWildCardKey("a?"));
    uint32_t id = 0;
    EXPECT_FALSE(trie.GetNodeId("", &id));
  }
}

TEST(DATrieTest, PrefixSearchGoesInByteOrderWithAKeyBeforeItsExtensions) {
  auto trie = BuildTrie({{"a", 1}, {"ab", 2}, {"b", 3}}, "ab", '?');
  ASSERT_NE(trie, nullptr);
  EXPECT_EQ(PrefixKeys(*trie, "a"), (std::vector<std::string>{"a", "ab"}));
  EXPECT_EQ(PrefixKeys(*trie, ""), (std::vector<std::string>{"a", "ab", "b"}));
  EXPECT_EQ(PrefixKeysBackwards(*trie, ""), (std::vector<std::string>{"a", "ab", "b"}));
  uint32_t b = 0;
  ASSERT_TRUE(trie->GetNodeId("b", &b));
  int32_t value = 0;
  // Stepping back from "b" must descend to the last key below "a", which is "ab". Stopping at "a"
  // itself would skip a key.
  const uint32_t before = trie->PrefixFindPrevValue("", b, &value);
  std::string key;
  ASSERT_TRUE(trie->GetKey(before, &key));
  EXPECT_EQ(key, "ab");
  EXPECT_EQ(value, 2);

  scoped_destroyable_ptr<TrieInterface::Iterator> it(trie->GetKeyIterator(PREFIX_MATCH));
  ASSERT_TRUE(it->Push("a"));
  std::vector<std::string> seen;
  for (; !it->Done(); it->Next()) {
    ASSERT_TRUE(it->GetKey(&key));
    seen.push_back(key);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "ab"}));
  // "c" is outside the alphabet, so the Push fails and adds no segment. The count stays at 1 from
  // Push("a"), which is why one Pop succeeds and the next one fails.
  EXPECT_FALSE(it->Push("c"));
  EXPECT_TRUE(it->Done());
  EXPECT_EQ(it->GetNumQuerySegments(), 1u);
  EXPECT_TRUE(it->Pop());
  EXPECT_FALSE(it->Pop());
  // Key iterators don't cover wildcard matching; patterns are searched through the Find...Value
  // calls instead. A number that is no known lookup type also gives null rather than some default
  // iterator.
  EXPECT_EQ(trie->GetKeyIterator(WILDCARD_MATCH), nullptr);
  EXPECT_EQ(trie->GetKeyIterator(static_cast<LookupType>(7)), nullptr);
}

// The wildcard stands for exactly one byte, never for none or several: "a?" finds "aa" and "ab"
// but not "abc", and "?" finds only "b". A pattern with a byte outside the alphabet, such as "x?",
// matches nothing.
TEST(DATrieTest, PatternSearchWithTheWildcardByte) {
  auto trie = BuildTrie({{"aa", 1}, {"ab", 2}, {"abc", 3}, {"b", 4}}, "abc", '?');
  ASSERT_NE(trie, nullptr);
  EXPECT_EQ(PatternKeys(*trie, "a?", true), (std::vector<std::string>{"aa", "ab"}));
  EXPECT_EQ(PatternKeys(*trie, "a?", false), (std::vector<std::string>{"aa", "ab"}));
  int32_t value = 0;
  std::string key;
  ASSERT_TRUE(trie->GetKey(trie->FindLastValue("a?", &value), &key));
  EXPECT_EQ(key, "ab");
  EXPECT_EQ(PatternKeys(*trie, "??", true), (std::vector<std::string>{"aa", "ab"}));
  EXPECT_EQ(PatternKeys(*trie, "?", true), (std::vector<std::string>{"b"}));
  EXPECT_EQ(PatternKeys(*trie, "?b?", true), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(trie->FindFirstValue("", &value), 0u);
  EXPECT_EQ(trie->FindFirstValue("x?", &value), 0u);
}

// Exact, prefix and wildcard answers against a std::map over the same generated keys,
// on a trie that has grown well past its first 256 cells.
TEST(DATrieTest, LookupsMatchAStdMapOnGeneratedKeys) {
  // A fixed seed gives the same key set on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  std::map<std::string, int32_t> keys;
  // The loop counts distinct keys, since a repeated key only overwrites its value. With 1 to 6
  // letters out of 5 there are 19530 possible keys, so 3000 are reached easily and many are
  // prefixes of others.
  while (keys.size() < 3000) {
    std::string key;
    const int length = 1 + static_cast<int>(rng() % 6);
    for (int j = 0; j < length; ++j) key.push_back(static_cast<char>('a' + rng() % 5));
    keys[key] = static_cast<int32_t>(rng());  // negative values among them
  }
  auto trie = BuildTrie(keys, "abcde", '?');
  ASSERT_NE(trie, nullptr);
  EXPECT_GT(trie->header().num_cells, 512u);
  EXPECT_TRUE(trie->IsValid());
  EXPECT_EQ(trie->Size(), keys.size());
  EXPECT_EQ(trie->GetNumberOfKeys(), keys.size());
  for (const auto& [key, value] : keys) {
    uint32_t id = 0;
    ASSERT_TRUE(trie->GetNodeId(key, &id)) << key;
    MemoryChunk v;
    ASSERT_TRUE(trie->GetValue(id, 0, &v));
    EXPECT_EQ(ChunkValue(v), value);
    std::string back;
    ASSERT_TRUE(trie->GetKey(id, &back));
    EXPECT_EQ(back, key);
  }
  uint32_t id = 0;
  // Neither key can be present: "abcdeab" has 7 bytes while generated keys have at most 6, and "f"
  // is outside the alphabet.
  EXPECT_FALSE(trie->GetNodeId("abcdeab", &id));
  EXPECT_FALSE(trie->GetNodeId("f", &id));
  for (const std::string prefix : {"", "a", "ab", "eee", "abcde", "x"}) {
    std::vector<std::string> want;
    // Keys sharing a prefix are adjacent in the sorted map, so the scan starts at lower_bound and
    // stops at the first key that doesn't begin with it. rfind(prefix, 0) can only match at
    // position 0, which makes it a starts-with test. The empty prefix takes in the whole map.
    for (auto it = keys.lower_bound(prefix); it != keys.end() && it->first.rfind(prefix, 0) == 0;
         ++it) {
      want.push_back(it->first);
    }
    EXPECT_EQ(PrefixKeys(*trie, prefix), want) << prefix;
    EXPECT_EQ(PrefixKeysBackwards(*trie, prefix), want) << prefix;
  }
  for (const std::string pattern : {"?", "a?", "?b?", "??c?", "e??e?", "abcd?"}) {
    std::vector<std::string> want;
    for (const auto& [key, value] : keys) {
      // The expected answer is found by brute force: equal length, and at each position either '?'
      // or the same byte. Going through the map keeps it in the order in which the trie should
      // return its keys.
      bool match = key.size() == pattern.size();
      for (size_t i = 0; match && i < key.size(); ++i) {
        match = pattern[i] == '?' || pattern[i] == key[i];
      }
      if (match) want.push_back(key);
    }
    EXPECT_EQ(PatternKeys(*trie, pattern, true), want) << pattern;
    EXPECT_EQ(PatternKeys(*trie, pattern, false), want) << pattern;
  }
}

// Random inserts, overwrites and removes against a std::map; ids are followed through
// the node-moved notices in a shadow map, and the structure and free list are checked
// after every step.
TEST(DATrieTest, RandomEditsMatchAStdMapAndMovedNoticesKeepIdsCurrent) {
  DATrie trie;
  ASSERT_TRUE(trie.Initialize("abcdefgh", '?'));
  // Three maps follow the trie: model holds key to value, ids holds key to leaf, and by_id is the
  // inverse of ids. The last two must change together, because the callback finds a moved key by
  // its old leaf.
  std::map<std::string, int32_t> model;
  std::map<std::string, uint32_t> ids;
  std::map<uint32_t, std::string> by_id;
  int moves = 0;
  // Runs inside Add, before the loop has recorded the key being added, so it only meets leaves
  // recorded by earlier steps. An ASSERT here leaves the lambda alone, not the test.
  const NodeMovedCallback on_moved = [&](uint32_t from, uint32_t to) {
    ++moves;
    auto it = by_id.find(from);
    ASSERT_NE(it, by_id.end()) << "a move of an unknown leaf " << from;
    const std::string key = it->second;
    by_id.erase(it);
    // The target must be vacant in by_id, so a chain of moves has to be reported in an order in
    // which no leaf lands on one not yet moved away.
    ASSERT_EQ(by_id.count(to), 0u);
    by_id[to] = key;
    ids[key] = to;
  };
  // The editor is released through Destroy() rather than delete, hence the custom deleter. It is
  // declared after the trie and so goes away before it.
  std::unique_ptr<TrieInterface::Editor, void (*)(TrieInterface::Editor*)> editor(
      trie.Edit(), [](TrieInterface::Editor* e) { e->Destroy(); });
  std::mt19937 rng(9);
  for (int step = 0; step < 4000; ++step) {
    std::string key;
    const int length = 1 + static_cast<int>(rng() % 5);
    for (int j = 0; j < length; ++j) key.push_back(static_cast<char>('a' + rng() % 8));
    // About two steps in three add or overwrite and the rest remove. The trie therefore keeps
    // growing while cells are also freed and used again.
    if (rng() % 3 != 0) {
      const int32_t value = static_cast<int32_t>(rng());
      uint32_t leaf = 0;
      ASSERT_TRUE(editor->Add(key, ValueChunk(value), &leaf, &on_moved));
      // For an overwrite, the key's old entry is dropped first. ids[key] is already current here
      // even if this Add moved the leaf, because the callback has updated it. The new leaf can
      // then be recorded without leaving a stale one behind.
      if (ids.count(key)) by_id.erase(ids[key]);
      model[key] = value;
      ids[key] = leaf;
      by_id[leaf] = key;
    } else {
      // The model's own erase count says whether the key was there, and Remove has to give the
      // same answer, including false for a missing key.
      const bool present = model.erase(key) != 0;
      ASSERT_EQ(editor->Remove(key), present);
      if (present) {
        // by_id must be cleared before ids: after ids.erase(key), the lookup ids[key] would create
        // an entry of 0 and the real leaf would stay in by_id.
        by_id.erase(ids[key]);
        ids.erase(key);
      }
    }
    ASSERT_TRUE(trie.IsValid()) << "step " << step;
    // The full comparison goes through every key, so it runs only on every 97th step and after the
    // last one. The structural check above runs on each step.
    if (step % 97 == 0 || step == 3999) {
      ASSERT_EQ(trie.Size(), model.size());
      for (const auto& [k, v] : model) {
        uint32_t id = 0;
        ASSERT_TRUE(trie.GetNodeId(k, &id)) << k;
        // The id looked up must equal the one followed through the notices. A move that was not
        // reported, or was reported with a wrong target, shows up here even when the value is
        // still right.
        ASSERT_EQ(id, ids[k]) << k;
        int32_t got = 0;
        ASSERT_TRUE(trie.GetValue(k, &got));
        ASSERT_EQ(got, v);
      }
    }
  }
  // These two checks guard the test itself: without any move or any growth past the first 256
  // cells, the run would have proved nothing about notices or resizing.
  EXPECT_GT(moves, 0);
  EXPECT_GT(trie.header().num_cells, 256u);
  EXPECT_EQ(trie.GetNumberOfKeys(), model.size());
  EXPECT_TRUE(editor->Update(model.begin()->first, ValueChunk(-7)));
  int32_t got = 0;
  EXPECT_TRUE(trie.GetValue(model.begin()->first, &got));
  EXPECT_EQ(got, -7);
  // Update changes existing keys only. This key has 7 bytes and generated ones have at most 5, so
  // it is certainly missing.
  EXPECT_FALSE(editor->Update("hhhhhhh", ValueChunk(1)));
  MemoryChunk short_value;
  short_value.Resize(3);
  EXPECT_FALSE(editor->Add("abc", short_value, nullptr, nullptr));
  EXPECT_FALSE(editor->Update(model.begin()->first, short_value));
}

// Adding a key again keeps its leaf and replaces the value, so the count stays at 1. Refused here
// are the empty key, a key with a byte outside the alphabet, and the removal of "ab", which is
// only a prefix of the stored key.
TEST(DATrieTest, OverwritingAndRemovingTheOnlyKey) {
  DATrie trie;
  ASSERT_TRUE(trie.Initialize("abc", '?'));
  uint32_t first = 0;
  uint32_t second = 0;
  ASSERT_TRUE(trie.AddKeyValue("abc", 1, &first, nullptr));
  ASSERT_TRUE(trie.AddKeyValue("abc", -2, &second, nullptr));
  EXPECT_EQ(first, second);
  EXPECT_EQ(trie.GetNumberOfKeys(), 1u);
  int32_t value = 0;
  ASSERT_TRUE(trie.GetValue("abc", &value));
  EXPECT_EQ(value, -2);
  EXPECT_FALSE(trie.AddKeyValue("", 1, &first, nullptr));
  EXPECT_FALSE(trie.AddKeyValue("abd", 1, &first, nullptr));
  EXPECT_FALSE(trie.RemoveKey("ab"));
  ASSERT_TRUE(trie.RemoveKey("abc"));
  // Every cell but the root is free again, listed in ascending order.
  const std::string image = ImageOf(trie);
  // The table has grown past 256 cells and removal doesn't shrink it, so the expected links depend
  // on n. If n were 512, cell 0 would hold -511 and -2, and cell 511 would end the list with 0.
  const int n = static_cast<int>(trie.header().num_cells);
  EXPECT_GT(n, 256);
  EXPECT_EQ(CellField(image, 0, 0), -(n - 1));
  EXPECT_EQ(CellField(image, 0, 1), -2);
  for (int k = 2; k < n; ++k) {
    ASSERT_EQ(CellField(image, k, 0), k == 2 ? 0 : -(k - 1)) << k;
    ASSERT_EQ(CellField(image, k, 1), k == n - 1 ? 0 : -(k + 1)) << k;
  }
  EXPECT_EQ(trie.GetNumberOfKeys(), 0u);
}

TEST(DATrieTest, ACollisionThatMovesAKeyReportsItOnce) {
  // Keys sharing no prefix fill the cells next to each other, so later keys collide with
  // the sibling groups of earlier ones; every notice names a leaf that held a key.
  DATrie trie;
  ASSERT_TRUE(trie.Initialize("abcdefghijklmnop", '?'));
  std::map<uint32_t, std::string> leaves;
  std::vector<std::pair<uint32_t, uint32_t>> notices;
  const NodeMovedCallback on_moved = [&](uint32_t from, uint32_t to) {
    notices.push_back({from, to});
    auto it = leaves.find(from);
    ASSERT_NE(it, leaves.end());
    // The new entry is written while the iterator is still in use, which is allowed because
    // inserting into a std::map leaves iterators valid. Erasing the old leaf means that a second
    // notice for it fails the check above.
    leaves[to] = it->second;
    leaves.erase(from);
  };
  for (char a = 'a'; a <= 'p'; ++a) {
    // Each letter is added alone and then followed by "a". The second key, such as "ba", puts a
    // child beside the leaf of "b" under the same node, so a sibling group holding a live leaf has
    // to find room.
    for (const std::string& key : {std::string(1, a), std::string(1, a) + "a"}) {
      uint32_t leaf = 0;
      ASSERT_TRUE(trie.AddKeyValue(key, a, &leaf, &on_moved));
      // Recorded only after the add has returned, once all its notices have been applied to the
      // earlier leaves.
      leaves[leaf] = key;
    }
  }
  ASSERT_FALSE(notices.empty());
  for (const auto& [leaf, key] : leaves) {
    uint32_t id = 0;
    ASSERT_TRUE(trie.GetNodeId(key, &id));
    EXPECT_EQ(id, leaf) << key;
  }
}

// Traversable ids name the nodes along a key, starting from the root at 1, and differ from the
// leaf ids that GetNodeId returns. GetNodeIdByTraversableNodeId goes from one to the other and
// fails for "a", which is a prefix but not a key.
TEST(DATrieTest, TraversableNodesSpellTheKeys) {
  auto trie = BuildTrie({{"ab", 1}, {"ac", 2}, {"b", 3}}, "abc", '?');
  uint32_t root = 0;
  ASSERT_TRUE(trie->GetRootTraversableNodeId(&root));
  EXPECT_EQ(root, 1u);
  std::vector<std::string> labels;
  std::vector<uint32_t> children;
  ASSERT_TRUE(trie->GetChildrenByTraversableNodeId(root, &labels, &children));
  EXPECT_EQ(labels, (std::vector<std::string>{"a", "b"}));
  std::string text;
  ASSERT_TRUE(trie->GetKeyByTraversableNodeId(children[0], &text));
  EXPECT_EQ(text, "a");
  ASSERT_TRUE(trie->GetIncomeEdgeByTraversableNodeId(children[1], &text));
  EXPECT_EQ(text, "b");
  uint32_t leaf = 0;
  ASSERT_TRUE(trie->GetNodeIdByTraversableNodeId(children[1], &leaf));
  uint32_t id = 0;
  ASSERT_TRUE(trie->GetNodeId("b", &id));
  EXPECT_EQ(leaf, id);
  EXPECT_FALSE(trie->GetNodeIdByTraversableNodeId(children[0], &leaf));
  // Emptied between calls so that the next comparison sees only the children of "a".
  labels.clear();
  children.clear();
  ASSERT_TRUE(trie->GetChildrenByTraversableNodeId(trie->FindTrieNode("a"), &labels, &children));
  EXPECT_EQ(labels, (std::vector<std::string>{"b", "c"}));
}

// Neither Initialize nor Load has run, so every call must fail quietly with 0, false or null. This
// differs from an initialized trie without keys: there IsValidKey("") is true, here it is false.
TEST(DATrieTest, AnUnloadedTrieAnswersNothing) {
  DATrie trie;
  uint32_t id = 0;
  std::string key;
  MemoryChunk value;
  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  EXPECT_EQ(trie.Size(), 0u);
  EXPECT_EQ(trie.GetSerializedSizeInBytes(), 0u);
  EXPECT_FALSE(trie.Persist(&sink));
  EXPECT_EQ(trie.GetKeyIterator(EXACT_MATCH), nullptr);
  EXPECT_EQ(trie.Edit(), nullptr);
  EXPECT_FALSE(trie.GetNodeId("a", &id));
  EXPECT_FALSE(trie.GetKey(2, &key));
  EXPECT_FALSE(trie.GetValue(2, 0, &value));
  EXPECT_FALSE(trie.IsValidKey(""));
  EXPECT_FALSE(trie.GetRootTraversableNodeId(&id));
  DATrie::Walker walker(trie);
  int32_t found = 0;
  EXPECT_EQ(walker.Leaf(&found), 0u);
  EXPECT_FALSE(walker.Step('a'));
  EXPECT_FALSE(walker.Step(0));
}

// The values of the keys that are prefixes of `query`, a walker's step and leaf a byte;
// the node the walk stopped at (0 when a step failed).
std::vector<int32_t> CommonPrefixValues(const DATrie& trie, std::string_view query,
                                        uint32_t start, uint32_t* stopped_at) {
  // The leaf is asked for after each step and not before the first, so a key ending at the start
  // node isn't reported. Starting at "ab" with the query "c" gives only 3, the value of "abc".
  std::vector<int32_t> values;
  DATrie::Walker walker(trie, start);
  for (const char ch : query) {
    if (!walker.Step(static_cast<uint8_t>(ch))) break;
    int32_t value = 0;
    if (walker.Leaf(&value) != 0) values.push_back(value);
  }
  *stopped_at = walker.node();
  return values;
}

TEST(DATrieTest, AWalkerFindsTheKeysAlongItsQueryAndStopsAtTheFirstMissingChild) {
  auto trie = BuildTrie({{"a", 1}, {"ab", 2}, {"abc", 3}, {"b", 4}, {"bca", 5}}, "abcd", '?');
  const uint32_t a = trie->FindTrieNode("a");
  const uint32_t ab = trie->FindTrieNode("ab");
  ASSERT_NE(a, 0u);
  ASSERT_NE(ab, 0u);
  const uint32_t n = trie->header().num_cells;
  struct Case {
    std::string query;
    uint32_t start;
    std::vector<int32_t> values;
    bool whole;  // every byte stepped
  };
  // A failed step keeps the values found before it: "bcab" collects 4 at "b" and 5 at "bca", then
  // stops as "bca" has no child "b". In the case with byte 0 the value 2 must appear once, so the
  // leaf cell reached through that byte must not report itself as a key. The last three start at
  // cell 0 or beyond the last cell, where no step can succeed.
  const Case cases[] = {
      {"abc", 1, {1, 2, 3}, true},
      {"abcab", 1, {1, 2, 3}, false},
      {"bcab", 1, {4, 5}, false},
      {"", 1, {}, true},
      {"c", 1, {}, false},
      {"abd", 1, {1, 2}, false},           // 'd' is in the alphabet, not in the trie
      {"ab\xff", 1, {1, 2}, false},       // a byte outside the alphabet
      {std::string("ab\0c", 4), 1, {1, 2}, false},  // byte 0 leads to the leaf, and no further
      {"bc", a, {2, 3}, true},
      {"c", ab, {3}, true},
      {"a", 0, {}, false},
      {"a", n, {}, false},
      {"a", n + 300, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.query) + " from " + std::to_string(c.start));
    uint32_t stopped_at = 0;
    EXPECT_EQ(CommonPrefixValues(*trie, c.query, c.start, &stopped_at), c.values);
    // A walk that stepped every byte stands where the look-up from the same node lands.
    if (c.whole) {
      EXPECT_NE(stopped_at, 0u);
      EXPECT_EQ(stopped_at, trie->FindTrieNode(c.query, c.start));
    } else {
      EXPECT_EQ(stopped_at, 0u);
    }
  }
  // A walker whose step failed stays at no node: no byte leads anywhere from there, not
  // even to the free cell whose check is 0 (cell 255 of an empty trie), and no key ends
  // there.
  DATrie empty;
  ASSERT_TRUE(empty.Initialize("abcd", '?'));
  ASSERT_EQ(CellField(ImageOf(empty), 255, 1), 0);
  // Walks both a filled and an empty trie. No key in either starts with 'd', so the first step
  // fails and leaves the walker at node 0. All 256 bytes are then tried on the same walker, since
  // one success would bring it back to life.
  for (const DATrie* walked : {trie.get(), &empty}) {
    DATrie::Walker walker(*walked);
    ASSERT_FALSE(walker.Step('d'));
    for (int byte = 0; byte < 256; ++byte) {
      EXPECT_FALSE(walker.Step(static_cast<uint8_t>(byte))) << byte;
      int32_t value = 0;
      EXPECT_EQ(walker.Leaf(&value), 0u) << byte;
      EXPECT_EQ(walker.node(), 0u);
    }
  }
  // The root is never a key, even where its base makes it its own child through byte 0.
  DATrie small;
  ASSERT_TRUE(small.Initialize("ab", '?'));
  ASSERT_TRUE(small.AddKeyValue("b", 7, nullptr, nullptr));
  // Confirms the situation the test needs: with base 1 and code 0 for byte 0, the child cell is 1
  // + 0 = 1, the root itself, whose check is also 1. The step is therefore taken, but Leaf must
  // still report no key.
  ASSERT_EQ(CellField(ImageOf(small), 1, 0), 1);
  DATrie::Walker at_root(small);
  int32_t value = 0;
  EXPECT_EQ(at_root.Leaf(&value), 0u);
  ASSERT_TRUE(at_root.Step(0));
  EXPECT_EQ(at_root.node(), 1u);
  EXPECT_EQ(at_root.Leaf(&value), 0u);
  EXPECT_EQ(small.FindLeafNode(1, &value), 0u);
}

// A loadable image may give a node a base whose children lie past the last cell, and a
// key a value that, read as a base, points anywhere; the walk refuses those steps and
// leaves without reading a byte outside the cells (the chunk holds exactly the image, so
// the sanitizers see any read past it).
TEST(DATrieTest, AWalkOverBasesPointingOutsideTheCellsStaysInside) {
  auto trie = BuildTrie({{"ab", 1}, {"ac", 2}, {"b", 3}}, "abc", '?');
  std::string image = ImageOf(*trie);
  const uint32_t n = trie->header().num_cells;
  const uint32_t a = trie->FindTrieNode("a");
  uint32_t ab = 0, ac = 0;
  ASSERT_TRUE(trie->GetNodeId("ab", &ab));
  ASSERT_TRUE(trie->GetNodeId("ac", &ac));
  // With base n - 1, code 1 for 'a' already points at cell n, one past the last. The changed
  // values give the leaves a base near the int32 maximum and a negative one. Load still accepts
  // the image, so the bounds have to be kept by the look-ups and the walker.
  SetCellField(&image, a, 0, static_cast<int32_t>(n - 1));  // "a"'s children past the end
  SetCellField(&image, ab, 0, 0x7ffffff0);                   // the values of "ab" and "ac"
  SetCellField(&image, ac, 0, -1);
  Reseal(&image);
  DATrie loaded;
  ASSERT_EQ(loaded.Load(ExactChunkOf(image)), image.size());
  int32_t value = 0;
  EXPECT_FALSE(loaded.GetValue("ab", &value));
  EXPECT_FALSE(loaded.GetValue("ac", &value));
  // "b" doesn't pass through the changed cells and must keep its value.
  ASSERT_TRUE(loaded.GetValue("b", &value));
  EXPECT_EQ(value, 3);
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    DATrie::Walker walker(loaded);
    ASSERT_TRUE(walker.Step('a'));
    EXPECT_FALSE(walker.Step(static_cast<uint8_t>(byte)));
  }
  // From the leaves, whose values are read as bases.
  for (uint32_t leaf : {ab, ac}) {
    DATrie::Walker walker(loaded, leaf);
    EXPECT_EQ(walker.Leaf(&value), 0u);
    for (int byte = 0; byte < 256; ++byte) {
      DATrie::Walker from_leaf(loaded, leaf);
      EXPECT_FALSE(from_leaf.Step(static_cast<uint8_t>(byte))) << leaf << " " << byte;
    }
  }
}

// Built, persisted with its name header to a file, mapped back and created by name: the
// answers are those of the map, and an edit after loading leaves the file untouched.
TEST(DATrieTest, PersistedWithNameHeaderMappedBackAndEditedInPrivate) {
  const std::map<std::string, int32_t> keys = {
      {"hana", 1}, {"han", 2}, {"dul", 3}, {"set", -4}, {"net", 5}, {"hanb", 6}};
  auto built = BuildTrie(keys, "abcdefghijklmnopqrstuvwxyz", '?');
  ASSERT_NE(built, nullptr);
  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  ASSERT_TRUE(storage_utils::PersistModelWithNameHeader8BytesAligned(*built, &sink));
  lexora::testing::TempDir dir;
  const std::string path = dir.WriteFile("trie.bin", ChunkBytes(image));

  MemoryChunk mapped;
  ASSERT_TRUE(storage_utils::CreateMemoryChunkFromReadonlyFileMMap(path, &mapped));
  size_t cursor = 0;
  std::unique_ptr<TrieInterface> trie =
      storage_utils::CreateModelWithNameHeaderAligned<TrieInterface, TrieFactory>(mapped, 8,
                                                                                  &cursor);
  ASSERT_NE(trie, nullptr);
  // The cursor must end exactly at the end of the mapping, which shows that the name header, its
  // padding and the trie together account for every byte.
  EXPECT_EQ(cursor, mapped.GetSize());
  EXPECT_EQ(trie->GetClassName(), "DATrie");
  for (const auto& [key, value] : keys) {
    scoped_destroyable_ptr<TrieInterface::Iterator> it(trie->GetKeyIterator(EXACT_MATCH));
    // The key is pushed in two pieces, such as "h" and "ana", and must match as if given whole.
    // All keys here have at least 3 bytes, so neither piece is empty.
    ASSERT_TRUE(it->Push(key.substr(0, 1)));
    ASSERT_TRUE(it->Push(key.substr(1)));
    ASSERT_FALSE(it->Done()) << key;
    MemoryChunk v;
    ASSERT_TRUE(it->GetValue(&v));
    EXPECT_EQ(ChunkValue(v), value);
  }
  // The class name was checked above, so the cast to the concrete type holds. It is needed for the
  // cursor calls used by the helpers.
  auto* da = static_cast<DATrie*>(trie.get());
  EXPECT_EQ(PrefixKeys(*da, "han"), (std::vector<std::string>{"han", "hana", "hanb"}));
  EXPECT_EQ(PatternKeys(*da, "?et", true), (std::vector<std::string>{"net", "set"}));

  {
    // The inner scope ends the edit session before the trie and the file are examined.
    scoped_destroyable_ptr<TrieInterface::Editor> editor(trie->Edit());
    ASSERT_TRUE(editor->Add("zzz", ValueChunk(9), nullptr, nullptr));
    ASSERT_TRUE(editor->Remove("han"));
  }
  uint32_t id = 0;
  EXPECT_TRUE(trie->GetNodeId("zzz", &id));
  EXPECT_FALSE(trie->GetNodeId("han", &id));
  std::ifstream file(path, std::ios::binary);
  std::stringstream on_disk;
  on_disk << file.rdbuf();
  EXPECT_EQ(on_disk.str(), ChunkBytes(image));
  // The mapped chunk is compared as well as the file: the edits must not show even in the mapping
  // the trie was loaded from.
  EXPECT_EQ(ChunkBytes(mapped), ChunkBytes(image));
}

TEST(DATrieTest, DamagedImagesAreFailedLoads) {
  auto trie = BuildTrie({{"ab", 1}, {"abc", 2}, {"b", 3}}, "abc", '?');
  const std::string good = ImageOf(*trie);
  const uint32_t ab = trie->FindTrieNode("ab");
  const uint32_t a = trie->FindTrieNode("a");
  ASSERT_NE(ab, 0u);
  {
    // First shows that the undamaged image loads and equals its source, so the failures below come
    // from the damage alone.
    DATrie loaded;
    EXPECT_EQ(loaded.Load(ChunkOf(good)), good.size());
    EXPECT_TRUE(loaded.Equals(*trie));
  }
  struct Case {
    const char* name;
    std::function<void(std::string*)> damage;
    const char* message;  // logged error, if any
  };
  // Most cases reseal the image, so that the check they aim at is reached instead of the checksum.
  // The magic case needs no reseal because those bytes are not summed. The flipped cell byte, at
  // 552 + 72 + 1 = 625, and the altered checksum are left unsealed on purpose, as the checksum
  // itself must catch them.
  const Case cases[] = {
      {"magic's last byte", [](std::string* s) { (*s)[7] = 'x'; }, nullptr},
      {"255 cells", [](std::string* s) {
         // One less than the 256 cells a newly initialized trie has. The count lies at offset 28
         // of the header.
         const uint32_t n = 255;
         std::memcpy(s->data() + 28, &n, 4);
         Reseal(s);
       }, nullptr},
      {"2^29 cells", [](std::string* s) {
         // 2^29 cells of 8 bytes are 2^32 bytes, a size that would wrap to 0 in 32-bit arithmetic
         // and must not pass for a small image.
         const uint32_t n = 1u << 29;
         std::memcpy(s->data() + 28, &n, 4);
         Reseal(s);
       }, nullptr},
      {"alphabet of 0", [](std::string* s) {
         const uint32_t n = 0;
         std::memcpy(s->data() + 32, &n, 4);
         Reseal(s);
       }, nullptr},
      {"one flipped cell byte", [](std::string* s) { (*s)[552 + 8 * 9 + 1] ^= 0x10; }, nullptr},
      {"a wrong checksum", [](std::string* s) { (*s)[8] ^= 1; }, nullptr},
      {"a cycle", [&](std::string* s) {
         // "ab" already has "a" as its parent, so making "ab" the parent of "a" closes a ring.
         // Climbing from either would never reach the root.
         SetCellField(s, a, 1, static_cast<int32_t>(ab));
         Reseal(s);
       }, "Loop detected. Cur "},
      {"a parent outside", [&](std::string* s) {
         SetCellField(s, ab, 1, 5000);
         Reseal(s);
       }, "Cross boundary: Cur"},
      {"a root that is not its own parent", [&](std::string* s) {
         SetCellField(s, 1, 1, static_cast<int32_t>(ab));
         Reseal(s);
       }, nullptr},
      {"a free list whose back link is wrong", [&](std::string* s) {
         // Follows the list from its head to the second free cell and makes that one link back to
         // cell 1 instead of to the first. The forward links stay whole, so only a check of both
         // directions notices.
         const int32_t first = -CellField(*s, 0, 1);
         const int32_t second = -CellField(*s, static_cast<uint32_t>(first), 1);
         SetCellField(s, static_cast<uint32_t>(second), 0, -1);
         Reseal(s);
       }, nullptr},
      {"a free cell left off the list", [&](std::string* s) {
         // The list is closed neatly around its first cell: if it began 9, 10, the head would now
         // name 10, and 10 would link back to 0. The links agree with each other, so only
         // accounting for every cell shows that 9 belongs neither to the list nor to the trie.
         const int32_t first = -CellField(*s, 0, 1);
         const int32_t second = -CellField(*s, static_cast<uint32_t>(first), 1);
         SetCellField(s, 0, 1, -second);
         SetCellField(s, static_cast<uint32_t>(second), 0, 0);
         Reseal(s);
       }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new copy of the good image, so damage doesn't add up.
    std::string bad = good;
    c.damage(&bad);
    lexora::testing::ScopedLogCapture logs;
    DATrie loaded;
    EXPECT_EQ(loaded.Load(ChunkOf(bad)), 0u);
    EXPECT_EQ(loaded.Size(), 0u);
    if (c.message != nullptr) {
      EXPECT_THAT(logs.messages(), ::testing::Contains(HasSubstr(c.message)));
    }
    // A trie that failed to load keeps what it had.
    EXPECT_EQ(trie->Load(ChunkOf(bad)), 0u);
    EXPECT_EQ(trie->Size(), 3u);
  }
  // Every cut of the image fails without reading past its end.
  for (size_t length = 0; length < good.size(); length += length < 600 ? 1 : 97) {
    lexora::testing::GuardedImage guarded(std::string_view(good).substr(0, length));
    MemoryChunk chunk;
    // The cut of length 0 is passed as an untouched, default-made chunk.
    if (length != 0) {
      chunk.Resize(length);
      std::memcpy(chunk.GetBasePointer(), guarded.data(), length);
    }
    DATrie loaded;
    EXPECT_EQ(loaded.Load(chunk), 0u) << length;
  }
}

// A sealed image may give a node a child through a byte its header leaves out of the
// alphabet; such a key is not found, however the walk is made, while the rest of the trie
// answers as before.
TEST(DATrieTest, KeysThroughBytesOutsideTheAlphabetAreNotFound) {
  auto trie = BuildTrie({{"ab", 1}, {"ad", 2}, {"b", 3}}, "abcd", '?');
  std::string image = ImageOf(*trie);
  constexpr size_t kAlphabetSize = 32, kCodeToByte = 36, kByteToCode = 292;
  // Confirms the hand-written offset before it is used for patching: 'd' is byte 100, so its code
  // is read from 292 + 100 = 392, and as the fourth letter it has code 4.
  ASSERT_EQ(static_cast<uint8_t>(image[kByteToCode + 'd']), 4);
  const uint32_t four = 4;
  std::memcpy(image.data() + kAlphabetSize, &four, 4);
  // The size, the code-to-byte entry and the byte-to-code entry are changed together, so the
  // header agrees with itself and Load accepts it. The cells are left alone: the child of "a"
  // reached by code 4 is still there, but no byte has that code any longer.
  image[kCodeToByte + 4] = 0;
  image[kByteToCode + 'd'] = 0;
  Reseal(&image);
  DATrie loaded;
  ASSERT_EQ(loaded.Load(ChunkOf(image)), image.size());
  int32_t value = 0;
  EXPECT_FALSE(loaded.GetValue("ad", &value));
  const uint32_t a = loaded.FindTrieNode("a");
  ASSERT_NE(a, 0u);
  // The same key is tried by look-up from the root, from the node of "a" and by walker, since each
  // has to refuse the byte on its own.
  EXPECT_EQ(loaded.FindTrieNode("d", a), 0u);
  EXPECT_EQ(loaded.FindTrieNode("ad"), 0u);
  DATrie::Walker walker(loaded, a);
  EXPECT_FALSE(walker.Step('d'));
  DATrie::Walker other(loaded, a);
  ASSERT_TRUE(other.Step('b'));
  ASSERT_NE(other.Leaf(&value), 0u);
  EXPECT_EQ(value, 1);
  uint32_t id = 0;
  EXPECT_FALSE(loaded.GetNodeId("ad", &id));
  ASSERT_TRUE(loaded.GetValue("ab", &value));
  EXPECT_EQ(value, 1);
  ASSERT_TRUE(loaded.GetValue("b", &value));
  EXPECT_EQ(value, 3);
  // The same image with its alphabet whole finds the key.
  DATrie whole;
  ASSERT_EQ(whole.Load(ChunkOf(ImageOf(*trie))), image.size());
  ASSERT_TRUE(whole.GetValue("ad", &value));
  EXPECT_EQ(value, 2);
}

// A sealed image may hold an inner node whose base no writer of this code would give it
// (0 here); an edit through it is refused instead of taking cell 0 for a free cell.
TEST(DATrieTest, EditsThroughAForeignInnerNodeAreRefused) {
  auto trie = BuildTrie({{"ab", 1}, {"abc", 2}, {"b", 3}}, "abc", '?');
  std::string image = ImageOf(*trie);
  // This is the inner node for "ab", not its leaf. With base 0, its leaf would be looked for in
  // cell 0 + 0 = 0, the head of the free list, whose negative fields resemble those of a free
  // cell.
  SetCellField(&image, trie->FindTrieNode("ab"), 0, 0);
  Reseal(&image);
  DATrie loaded;
  ASSERT_EQ(loaded.Load(ChunkOf(image)), image.size());
  EXPECT_FALSE(loaded.AddKeyValue("ab", 5, nullptr, nullptr));
  // "abca" passes through the changed node as well. Both edits must be refused without leaving
  // anything half done, which the check after them confirms.
  EXPECT_FALSE(loaded.AddKeyValue("abca", 5, nullptr, nullptr));
  EXPECT_TRUE(loaded.IsValid());
  // Other edits may meet the node too; whatever they answer, the trie stays sound.
  loaded.AddKeyValue("ba", 6, nullptr, nullptr);
  EXPECT_TRUE(loaded.IsValid());
  int32_t value = 0;
  EXPECT_TRUE(loaded.GetValue("b", &value));
  EXPECT_EQ(value, 3);
}

TEST(DATrieTest, BuilderRefusesAndReports) {
  // The builder, options and entries are shared by all the blocks below, so each starts from what
  // the previous one left, and their order matters.
  DATrieBuilder builder;
  TrieBuilderInterface::Options options;
  options.alphabet = {'a', 'b'};
  EXPECT_EQ(builder.Build(options, nullptr), nullptr);
  std::vector<TrieBuilderInterface::Entry> entries(2);
  entries[0].key = "ab";
  entries[0].values = {ValueChunk(1)};
  entries[1].key = "ab";
  entries[1].values = {ValueChunk(2)};
  {
    lexora::testing::ScopedLogCapture logs;
    options.key_order = 1;
    // An unsupported key order gives no trie at all. The same entries build once the order is set
    // back to 0.
    EXPECT_EQ(builder.Build(options, &entries), nullptr);
    EXPECT_THAT(logs.messages(),
                ::testing::Contains("Da trie only supports output keys in alphabet order."));
  }
  options.key_order = 0;
  {
    lexora::testing::ScopedLogCapture logs;
    std::unique_ptr<TrieInterface> trie(builder.Build(options, &entries));
    ASSERT_NE(trie, nullptr);
    EXPECT_THAT(logs.messages(), ::testing::Contains("Duplicated entry: ab, 1"));
    MemoryChunk value;
    ASSERT_TRUE(trie->GetValue(entries[0].id, 0, &value));
    // A repeated key doesn't fail the build: it is logged, the later value 2 replaces 1, and both
    // entries receive the id of the one leaf.
    EXPECT_EQ(ChunkValue(value), 2);
    EXPECT_EQ(entries[0].id, entries[1].id);
  }
  {
    lexora::testing::ScopedLogCapture logs;
    // A second value on one entry, in contrast, makes the whole build return null.
    entries[1].values.push_back(ValueChunk(3));
    EXPECT_EQ(builder.Build(options, &entries), nullptr);
    EXPECT_THAT(logs.messages(), ::testing::Contains("Each key should contains only 1 value."));
  }
  {
    lexora::testing::ScopedLogCapture logs;
    // Dropping the second entry also drops its two values, so what remains to fail is the key
    // alone: 'c' is not in the alphabet {a, b}.
    entries.resize(1);
    entries[0].key = "ac";
    std::unique_ptr<TrieInterface> trie(builder.Build(options, &entries));
    ASSERT_NE(trie, nullptr);
    // Build still returns a trie and marks the entry it left out with id 0. The entry held a leaf
    // id from the earlier build, so this also shows that the id is overwritten on failure.
    EXPECT_EQ(entries[0].id, 0u);
    EXPECT_THAT(logs.messages(), ::testing::Contains("Failed to insert key: ac"));
    EXPECT_THAT(logs.messages(), ::testing::Contains("Failed to insert entry: ac, 1"));
  }
}

// Type names are case-sensitive, and both the factory and the name check log an unknown one, which
// gives two equal messages for "datrie".
TEST(TrieFactoryTest, NamesAreExactAndBuildersAreKnownByTrieName) {
  lexora::testing::ScopedLogCapture logs;
  EXPECT_NE(TrieFactory::CreateByTypeName("DATrie"), nullptr);
  EXPECT_EQ(TrieFactory::CreateByTypeName("datrie"), nullptr);
  EXPECT_FALSE(TrieFactory::IsValidTypeName("datrie"));
  EXPECT_TRUE(TrieFactory::IsValidTypeName("MarisaTrie"));
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"Invalid trie type name: datrie",
                                                       "Invalid trie type name: datrie"}));
  EXPECT_NE(TrieBuilderFactory::CreateBuilderByTrieName("DATrie"), nullptr);
  EXPECT_EQ(TrieBuilderFactory::CreateBuilderByTrieName("DartsCloneTrie"), nullptr);
  EXPECT_EQ(TrieBuilderFactory::CreateBuilderByTrieName(""), nullptr);
  EXPECT_EQ(logs.messages().back(), "Does not support building darts-clone in client.");
  // Two messages for "datrie" and one for the darts-clone builder make 3, so the accepted names
  // above logged nothing.
  EXPECT_EQ(logs.messages().size(), 3u);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
