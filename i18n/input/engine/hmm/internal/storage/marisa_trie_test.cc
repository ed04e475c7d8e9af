/*
 * Checks the marisa trie against two independent references: the plain list of keys, and marisa's
 * own trie over the same image. Helpers generate repeatable key sets, build a trie whose values
 * encode each key's index, and serialise it. The first tests compare the block byte for byte, then
 * cover refusals, empty sets, both child-search paths, threads and damaged input. The
 * parameterised fixture repeats the node walks, key iterators, predictive searches and lattice
 * searches for each key order on a trie that was persisted and loaded again. Random choices use
 * fixed seeds, so a failure repeats.
 */
#include "i18n/input/engine/hmm/internal/storage/marisa_trie.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/hex_bytes.h"
#include "base/testing/log_capture.h"
#include "i18n/input/engine/hmm/internal/storage/bfs_trie_iterator_base.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "marisa/agent.h"
#include "marisa/base.h"
#include "marisa/iostream.h"
#include "marisa/keyset.h"
#include "marisa/trie.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::testing::HasSubstr;

// Keys over "abc" with long shared tails (edges of several bytes, nested tries and a
// tail), some of them repeated.
std::vector<std::string> TestKeys(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  // "ation" begins "ationalisation" and "ing" begins "ingly", so some keys end in the middle of
  // others; the empty tail leaves bare keys.
  const std::vector<std::string> tails = {"", "ation", "ationalisation", "ing", "ingly"};
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    std::string key;
    // A body of 1 to 6 letters, so no key is ever empty.
    for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) key += 'a' + rng() % 3;
    keys.push_back(key + tails[rng() % tails.size()]);
    // About one key in ten is repeated at once, so callers must expect fewer distinct keys than
    // list elements.
    if (rng() % 10 == 0) keys.push_back(keys.back());
  }
  return keys;
}

using testing::ChunkBytes;
using testing::U64;

MemoryChunk ChunkOf(const std::string& bytes) { return testing::ExactChunkOf(bytes); }

// Builds with our builder; each key's value is its first index in `keys`, in `width`
// bytes (0 for none).
std::unique_ptr<MarisaTrie> Build(const std::vector<std::string>& keys, int key_order,
                                  size_t width, std::vector<TrieBuilderInterface::Entry>* out) {
  std::vector<TrieBuilderInterface::Entry> entries(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    entries[i].key = keys[i];
    // The same weights as in MarisaImage; they have to agree for the two images to be comparable
    // in weight order too.
    entries[i].weight = static_cast<float>(i % 7);
    MemoryChunk value;
    if (width != 0) {
      value.Resize(width);
      for (size_t b = 0; b < width; ++b) {
        // Little-endian: index 300 in two bytes is 0x2C, 0x01. An index too large for the width
        // loses its upper bytes.
        value.GetBasePointer()[b] = static_cast<uint8_t>(i >> (8 * b));
      }
    }
    // Width 0 still adds one empty value, since the builder wants exactly one per entry.
    entries[i].values.push_back(value);
  }
  TrieBuilderInterface::Options options;
  options.key_order = key_order;
  MarisaTrieBuilder builder;
  // The builder hands over ownership. A refused build stays null through the cast, so callers
  // check before use.
  std::unique_ptr<MarisaTrie> trie(static_cast<MarisaTrie*>(builder.Build(options, &entries)));
  // Taken after the build, because by then the builder has filled in each entry's key id.
  if (out != nullptr) *out = entries;
  return trie;
}

std::string Persisted(const TrieInterface& trie) {
  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  EXPECT_TRUE(trie.Persist(&sink));
  return ChunkBytes(out);
}

// marisa's own image of the key set.
std::string MarisaImage(const std::vector<std::string>& keys, int flags, marisa::Trie* trie) {
  marisa::Keyset keyset;
  for (size_t i = 0; i < keys.size(); ++i) {
    keyset.push_back(keys[i].data(), keys[i].size(), static_cast<float>(i % 7));
  }
  // The caller passes the trie in so that it can go on using it after the image has been written.
  trie->build(keyset, flags);
  std::ostringstream out;
  out << *trie;
  return out.str();
}

// What a look-up of `query` answers by the key set alone: a key, a prefix of one, or neither.
MarisaTrie::LookupResult ExpectedLookup(const std::set<std::string>& key_set,
                                        const std::string& query) {
  if (key_set.count(query) != 0) return MarisaTrie::kKey;
  // Keys that begin with the query sort together, starting at the first key not less than it, so
  // one comparison decides. With keys "ab" and "b", query "a" finds "ab" and is a path, while
  // "abd" finds "b" and is none.
  const auto after = key_set.lower_bound(query);
  const bool prefix = after != key_set.end() && after->compare(0, query.size(), query) == 0;
  return prefix ? MarisaTrie::kPath : MarisaTrie::kNoPath;
}

TEST(MarisaTrieTest, BlockIsMarisasImageAndPaddedValues) {
  // Five inputs but four distinct keys: "b" stands at index 0 and again at index 4.
  const std::vector<std::string> keys = {"b", "ab", "abc", "ba", "b"};
  std::vector<TrieBuilderInterface::Entry> entries;
  lexora::testing::ScopedLogCapture log;
  std::unique_ptr<MarisaTrie> trie = Build(keys, 0, 3, &entries);
  ASSERT_NE(trie, nullptr);
  EXPECT_THAT(log.messages(),
              ::testing::Contains(HasSubstr(
                  "The key set may contain duplicated entries: input 5 vs. output 4")));
  EXPECT_EQ(trie->Size(), 4u);
  EXPECT_EQ(entries[0].id, entries[4].id);

  marisa::Trie reference;
  // Label order is what key_order 0 asks of the builder, so the two images must be identical.
  const std::string image = MarisaImage(keys, MARISA_LABEL_ORDER, &reference);
  // Record i is the value of the last entry with key id i: index i in 3 bytes.
  std::string values(4 * 3, '\0');
  for (size_t i = 0; i < keys.size(); ++i) {
    // Indexes run upwards, so for the repeated "b" the value 4 overwrites the 0 written first.
    values[entries[i].id * 3] = static_cast<char>(i);
  }
  std::string expected = U64(image.size()) + U64(3) + image;
  // Rounds up to a multiple of 8: 21 bytes would become (21 + 7) / 8 * 8 = 24.
  expected.resize((expected.size() + 7) / 8 * 8, '\0');
  // Four records of 3 bytes are 12 bytes, and 4 zero bytes bring them to 16.
  expected += values + std::string(4, '\0');
  const std::string bytes = Persisted(*trie);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(trie->GetSerializedSizeInBytes(), bytes.size());

  MarisaTrie loaded;
  // Load must take only its own block and return that length, whatever follows in the chunk.
  const MemoryChunk chunk = ChunkOf(bytes + "trailing");
  EXPECT_EQ(loaded.Load(chunk), bytes.size());
  MemoryChunk value;
  ASSERT_TRUE(loaded.GetValue(entries[4].id, 0, &value));
  // The length is given explicitly because the value contains zero bytes, where a C string would
  // stop.
  EXPECT_EQ(ChunkBytes(value), std::string("\x04\0\0", 3));
  // Ids run from 0 to 3, so 4 is the first one out of range.
  EXPECT_FALSE(loaded.GetValue(4, 0, &value));
  // A null output only asks whether the value exists.
  EXPECT_TRUE(loaded.GetValue(0, 0, nullptr));
  // The value bytes in place are the ones GetValue hands out, built or loaded.
  for (const MarisaTrie* t : {trie.get(), &loaded}) {
    for (uint32_t id = 0; id < 4; ++id) {
      ASSERT_TRUE(t->GetValue(id, 0, &value));
      ASSERT_NE(t->ValueBytes(id), nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->ValueBytes(id)), 3),
                ChunkBytes(value));
    }
    EXPECT_EQ(t->ValueBytes(4), nullptr);
  }
  EXPECT_EQ(loaded.GetClassName(), "MarisaTrie");
}

TEST(MarisaTrieTest, BuilderRefusals) {
  MarisaTrieBuilder builder;
  TrieBuilderInterface::Options options;
  std::vector<TrieBuilderInterface::Entry> entries;
  // No entries and no entry list at all are both refused with null rather than with an empty trie.
  EXPECT_EQ(builder.Build(options, &entries), nullptr);
  EXPECT_EQ(builder.Build(options, nullptr), nullptr);
  entries.resize(2);
  entries[0].key = "a";
  entries[1].key = "b";
  // Values of 2 and 3 bytes cannot share one fixed record width.
  entries[0].values.push_back(ChunkOf("xy"));
  entries[1].values.push_back(ChunkOf("xyz"));
  {
    lexora::testing::ScopedLogCapture log;
    EXPECT_EQ(builder.Build(options, &entries), nullptr);
    EXPECT_THAT(log.messages(), ::testing::Contains("Length of each value should be same."));
  }
  // Entry 1 now has two values, which has a message of its own even though the lengths still
  // differ.
  entries[1].values.push_back(ChunkOf("xy"));
  {
    lexora::testing::ScopedLogCapture log;
    EXPECT_EQ(builder.Build(options, &entries), nullptr);
    EXPECT_THAT(log.messages(), ::testing::Contains("Each key should contains only 1 value."));
  }
}

TEST(MarisaTrieTest, RegisteredByName) {
  // The factory gives an object that is not loaded yet, hence size 0 and no iterator until Load
  // succeeds.
  std::unique_ptr<TrieInterface> trie = TrieFactory::CreateByTypeName("MarisaTrie");
  ASSERT_NE(trie, nullptr);
  EXPECT_EQ(trie->GetClassName(), "MarisaTrie");
  EXPECT_EQ(trie->Size(), 0u);
  EXPECT_EQ(trie->GetKeyIterator(EXACT_MATCH), nullptr);
  EXPECT_NE(TrieBuilderFactory::CreateBuilderByTrieName("MarisaTrie"), nullptr);
}

TEST(MarisaTrieTest, WidthZeroAndEmptyKeySet) {
  std::unique_ptr<MarisaTrie> trie = Build({"x", "yz"}, 1, 0, nullptr);
  ASSERT_NE(trie, nullptr);
  // The ids are valid here; it is the zero width that leaves nothing to return.
  EXPECT_FALSE(trie->GetValue(0, 0, nullptr));
  EXPECT_EQ(trie->ValueBytes(0), nullptr);
  MarisaTrie loaded;
  const std::string bytes = Persisted(*trie);
  EXPECT_EQ(loaded.Load(ChunkOf(bytes)), bytes.size());
  EXPECT_FALSE(loaded.GetValue(1, 0, nullptr));
  EXPECT_EQ(loaded.ValueBytes(1), nullptr);
  EXPECT_EQ(MarisaTrie().ValueBytes(0), nullptr);

  // marisa writes an image for no keys; it loads, but has no root to walk from.
  marisa::Trie empty;
  const std::string image = MarisaImage({}, 0, &empty);
  // The width says 4, but with no keys there are no value bytes, so the block ends after the
  // padded image.
  std::string block = U64(image.size()) + U64(4) + image;
  block.resize((block.size() + 7) / 8 * 8, '\0');
  MarisaTrie none;
  EXPECT_EQ(none.Load(ChunkOf(block)), block.size());
  uint32_t root = 7;
  EXPECT_FALSE(none.GetRootTraversableNodeId(&root));
}

// A walk answers by the key set whether the trie keeps its children in tables (a small
// trie) or searches the image for them (a large one), the query walked whole or resumed
// from where a first part left it (inside an edge of several bytes, too).
TEST(MarisaTrieTest, LookupsAnswerByTheKeySetWithAndWithoutChildTables) {
  std::mt19937 rng(3);
  const std::vector<std::string> many = [&rng] {
    std::vector<std::string> keys;
    for (int i = 0; i < 20000; ++i) {
      std::string key;
      // Words of 2 to 12 letters over the whole alphabet share little beyond their first few
      // letters, which makes the trie grow past the table limit.
      for (int n = 2 + static_cast<int>(rng() % 11); n > 0; --n) key += 'a' + rng() % 26;
      keys.push_back(key);
    }
    return keys;
  }();
  const std::vector<std::string> few = TestKeys(800, 11);
  for (const std::vector<std::string>* key_list : {&few, &many}) {
    const std::vector<std::string>& keys = *key_list;
    const std::unique_ptr<MarisaTrie> trie = Build(keys, 2, 0, nullptr);
    ASSERT_NE(trie, nullptr);
    const std::set<std::string> key_set(keys.begin(), keys.end());
    std::vector<std::string> queries;
    for (const std::string& key : key_set) {
      // Every prefix is asked for, from the empty text to the key itself.
      for (size_t n = 0; n <= key.size(); ++n) queries.push_back(key.substr(0, n));
      // Changes only the last letter, 'b' to 'c' for example, so the walk goes wrong at the very
      // end. The result may happen to be a key, which is why the expectation is computed and not
      // assumed.
      queries.push_back(key.substr(0, key.size() - 1) + static_cast<char>(key.back() ^ 1));
    }
    for (const std::string& query : queries) {
      const MarisaTrie::LookupResult expected = ExpectedLookup(key_set, query);
      MarisaTrie::SearchState whole;
      uint32_t id = ~0u;
      ASSERT_EQ(trie->IncrementalLookup(query, &whole, &id), expected) << query;
      if (expected == MarisaTrie::kKey) {
        std::string key;
        ASSERT_TRUE(trie->GetKey(id, &key));
        EXPECT_EQ(key, query);
      }
      MarisaTrie::SearchState resumed;
      uint32_t resumed_id = ~0u;
      // The first part has any length from nothing to the whole query, so the cut also falls
      // inside edges.
      const std::string_view first = std::string_view(query).substr(0, rng() % (query.size() + 1));
      // If the first part already leaves the trie, no longer text can be found, so the full query
      // must have no path either.
      if (trie->IncrementalLookup(first, &resumed, &resumed_id) == MarisaTrie::kNoPath) {
        EXPECT_EQ(expected, MarisaTrie::kNoPath) << query;
        continue;
      }
      // The whole query is passed again, not just the rest: the state's query_pos says where to go
      // on.
      EXPECT_EQ(trie->IncrementalLookup(query, &resumed, &resumed_id), expected) << query;
      if (expected == MarisaTrie::kKey) {
        EXPECT_EQ(resumed_id, id) << query;
      }
    }
    // Confirms that the two lists lie on either side of the limit; otherwise one of the two search
    // paths would go untested unnoticed.
    EXPECT_EQ(trie->image().num_nodes() > MarisaTrie::kTabulatedNodes, key_list == &many);
  }
}

// Nodes of 1 to 40 children, their first bytes across the whole byte range (0 and 255
// among them), each asked for every byte: a child table must find each child wherever it
// lies among its siblings, and no child past the last one.
TEST(MarisaTrieTest, ChildTablesFindEveryChildAmongManySiblings) {
  std::vector<std::string> keys;
  std::string firsts;
  // 97 is odd and so shares no factor with 256, which makes all 40 bytes distinct: 255, 96, 193,
  // 34 and so on.
  for (int i = 0; i < 40; ++i) firsts += static_cast<char>((i * 97 + 255) % 256);
  for (size_t i = 0; i < firsts.size(); ++i) {
    // First byte i is followed by i + 1 different second bytes, as 7 shares no factor with 40. For
    // i = 2 they are the bytes at indexes 2, 9 and 16.
    for (size_t j = 0; j <= i; ++j) keys.push_back({firsts[i], firsts[(j * 7 + i) % 40]});
  }
  const std::unique_ptr<MarisaTrie> trie = Build(keys, 0, 0, nullptr);
  ASSERT_NE(trie, nullptr);
  // Above this size the image would be searched instead and the tables would not be tested.
  ASSERT_LE(trie->image().num_nodes(), MarisaTrie::kTabulatedNodes);
  const std::set<std::string> key_set(keys.begin(), keys.end());
  std::vector<std::string> queries;
  for (int b = 0; b < 256; ++b) {
    queries.push_back(std::string(1, static_cast<char>(b)));
    // Asks for all 256 second bytes after each first byte, so absent children are tried as often
    // as present ones.
    for (char first : firsts) queries.push_back({first, static_cast<char>(b)});
  }
  for (const std::string& query : queries) {
    const MarisaTrie::LookupResult expected = ExpectedLookup(key_set, query);
    MarisaTrie::SearchState state;
    uint32_t id = ~0u;
    // Printed as hex because the queries are arbitrary bytes.
    ASSERT_EQ(trie->IncrementalLookup(query, &state, &id), expected)
        << ::lexora::testing::Hex(query);
    if (expected != MarisaTrie::kKey) continue;
    std::string key;
    ASSERT_TRUE(trie->GetKey(id, &key));
    EXPECT_EQ(key, query);
  }
}

// Reverse lookups of two tries taking turns, on several threads at once, each answer the
// key marisa's own reverse lookup gives, with refused ids between them.
TEST(MarisaTrieTest, ReverseLookupsOfTriesTakingTurnsOnSeveralThreads) {
  const std::vector<std::string> few = TestKeys(800, 11);
  std::vector<std::string> many;
  // 7919 and 100003 have no common factor, so the 5000 numbers are all different, in scattered
  // order.
  for (int i = 0; i < 5000; ++i) many.push_back("k" + std::to_string(i * 7919 % 100003));
  const std::unique_ptr<MarisaTrie> tries[] = {Build(few, 2, 0, nullptr),
                                               Build(many, 1, 0, nullptr)};
  std::vector<std::string> expected[2];
  for (int t = 0; t < 2; ++t) {
    ASSERT_NE(tries[t], nullptr);
    for (uint32_t id = 0; id < tries[t]->Size(); ++id) {
      // The expected keys are collected with a fresh agent for each id, before any thread starts.
      marisa::Agent agent;
      agent.set_query(static_cast<std::size_t>(id));
      tries[t]->marisa_trie()->reverse_lookup(agent);
      // Copies the bytes, since the key points into memory that goes away with the agent.
      expected[t].emplace_back(agent.key().ptr(), agent.key().length());
    }
  }
  // Each thread counts in its own element, so no lock is needed and the checks stay on the main
  // thread.
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) {
    // n is captured by value because the loop changes it while threads run; the rest may be
    // captured by reference as the threads are joined before it goes out of scope.
    threads.emplace_back([&, n] {
      std::string key;
      for (uint32_t i = 0; i < 20000; ++i) {
        // Switches trie at every step, so anything a thread kept from the previous lookup belongs
        // to the other trie.
        const int t = (i + n) % 2;
        const uint32_t id = (i * 31 + n) % tries[t]->Size();
        if (!tries[t]->GetKey(id, &key) || key != expected[t][id]) ++wrong[n];
        // Size() is one past the last id. The refusal must not disturb the valid lookups that
        // follow.
        if (i % 97 == 0 && tries[t]->GetKey(tries[t]->Size(), &key)) ++wrong[n];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(wrong, ::testing::Each(0));
}

TEST(MarisaTrieTest, DamagedBlocksFailToLoad) {
  std::unique_ptr<MarisaTrie> trie = Build(TestKeys(300, 3), 0, 2, nullptr);
  ASSERT_NE(trie, nullptr);
  const std::string bytes = Persisted(*trie);
  // Cut at every 8-byte boundary: never a load.
  for (size_t cut = 0; cut < bytes.size(); cut += 8) {
    MarisaTrie cut_trie;
    // Load reports failure as 0 bytes taken.
    EXPECT_EQ(cut_trie.Load(ChunkOf(bytes.substr(0, cut))), 0u) << cut;
  }
  // Sizes that promise more than the chunk, and a flipped byte in every 8 of the image.
  std::string big = bytes;
  // Replaces S, the first 8 bytes, with a length far beyond the chunk.
  big.replace(0, 8, U64(uint64_t{1} << 62));
  MarisaTrie t;
  EXPECT_EQ(t.Load(ChunkOf(big)), 0u);
  std::string wide = bytes;
  // Replaces W. K times 2^61 no longer fits 64 bits once K reaches 8, so a product computed
  // without care could wrap to a small size.
  wide.replace(8, 8, U64(uint64_t{1} << 61));
  EXPECT_EQ(t.Load(ChunkOf(wide)), 0u);
  // Starts after S and W and runs on into the values, where a changed byte need not make the block
  // unreadable.
  for (size_t at = 16; at < bytes.size(); at += 8) {
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
    MarisaTrie f;
    // Either outcome is accepted here: a refusal, or a load whose lookups are then exercised.
    if (f.Load(ChunkOf(flipped)) == 0) continue;
    // What loads must still answer within itself.
    for (uint32_t id = 0; id < f.Size(); ++id) {
      std::string key;
      uint32_t found = 0;
      // The answers are not compared, since the flip may have changed the keys; the calls only
      // have to return.
      if (f.GetKey(id, &key)) f.GetNodeId(key, &found);
    }
  }
  // A failed load keeps what was there.
  EXPECT_EQ(t.Load(ChunkOf(bytes)), bytes.size());
  // 40 bytes cut the good block short, and the trie loaded just before must remain in place.
  EXPECT_EQ(t.Load(ChunkOf(bytes.substr(0, 40))), 0u);
  EXPECT_EQ(t.Size(), trie->Size());
}

// The fixture: one key set, marisa's trie over the same image, and the keys by id.
class MarisaTrieWalkTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    keys_ = TestKeys(800, 11);
    // The test parameter is the builder's key_order, which changes node order and key ids but not
    // the set of keys.
    trie_ = Build(keys_, GetParam(), 4, nullptr);
    ASSERT_NE(trie_, nullptr);
    bytes_ = Persisted(*trie_);
    ASSERT_EQ(loaded_.Load(ChunkOf(bytes_)), bytes_.size());
    unique_.insert(keys_.begin(), keys_.end());
    // Repeated keys share one id, so the size is compared with the set and not with the list.
    ASSERT_EQ(loaded_.Size(), unique_.size());
  }

  // marisa's trie over the very image loaded_ reads, so key ids can be compared directly.
  const marisa::Trie& oracle() const { return *loaded_.marisa_trie(); }

  uint32_t OracleId(const std::string& key) const {
    marisa::Agent agent;
    agent.set_query(key.data(), key.size());
    // ~0u stands for a key that is not there.
    return oracle().lookup(agent) ? static_cast<uint32_t>(agent.key().id()) : ~0u;
  }

  std::vector<std::string> keys_;
  std::set<std::string> unique_;
  std::unique_ptr<MarisaTrie> trie_;
  std::string bytes_;
  MarisaTrie loaded_;
};

TEST_P(MarisaTrieWalkTest, NodeWalkSpellsEveryKeyOnce) {
  // Starts at 1 so that the check for 0 shows the call really wrote the root.
  uint32_t root = 1;
  ASSERT_TRUE(loaded_.GetRootTraversableNodeId(&root));
  EXPECT_EQ(root, 0u);
  std::set<std::string> spelt;
  // Each element pairs a node with the text spelt by the edge labels on the way to it, which every
  // later check is held against.
  std::vector<std::pair<uint32_t, std::string>> stack = {{root, ""}};
  while (!stack.empty()) {
    const auto [node, text] = stack.back();
    stack.pop_back();
    std::string key;
    ASSERT_TRUE(loaded_.GetKeyByTraversableNodeId(node, &key));
    ASSERT_EQ(key, text);
    uint32_t key_id = 0;
    if (loaded_.GetNodeIdByTraversableNodeId(node, &key_id)) {
      // The insertion fails if a key is reached a second time.
      EXPECT_TRUE(spelt.insert(text).second);
      EXPECT_EQ(OracleId(text), key_id);
      std::string by_id;
      ASSERT_TRUE(loaded_.GetKey(key_id, &by_id));
      EXPECT_EQ(by_id, text);
    } else {
      // A node without a key id must spell a text that is not in the key set.
      EXPECT_EQ(unique_.count(text), 0u);
    }
    std::vector<std::string> labels;
    std::vector<uint32_t> children;
    const bool any = loaded_.GetChildrenByTraversableNodeId(node, &labels, &children);
    // The call returns false for a leaf, in step with an empty child list.
    EXPECT_EQ(any, !children.empty());
    for (size_t i = 0; i < children.size(); ++i) {
      std::string edge;
      ASSERT_TRUE(loaded_.GetIncomeEdgeByTraversableNodeId(children[i], &edge));
      EXPECT_EQ(edge, labels[i]);
      stack.emplace_back(children[i], text + labels[i]);
    }
  }
  EXPECT_EQ(spelt, unique_);
  std::vector<std::string> labels;
  std::vector<uint32_t> children;
  // An id far beyond the node count must be refused and not read.
  EXPECT_FALSE(loaded_.GetChildrenByTraversableNodeId(1u << 30, &labels, &children));
  std::string key;
  EXPECT_FALSE(loaded_.GetKeyByTraversableNodeId(1u << 30, &key));
}

TEST_P(MarisaTrieWalkTest, ExactIteratorResumesSegmentBySegment) {
  std::mt19937 rng(5);
  std::vector<std::string> queries(unique_.begin(), unique_.end());
  // Half a key with a "b" added often leaves the trie partway, which gives pushes that must fail.
  for (const std::string& key : unique_) queries.push_back(key.substr(0, key.size() / 2) + "b");
  for (const std::string& query : queries) {
    scoped_destroyable_ptr<TrieInterface::Iterator> it(loaded_.GetKeyIterator(EXACT_MATCH));
    // The query in random segments; a push fails exactly when no key begins with the text.
    size_t pos = 0;
    bool path = true;
    while (pos < query.size() && path) {
      // Segments of 1 to 4 bytes, so pushes often end inside a longer edge.
      const size_t n = std::min(query.size() - pos, size_t{1} + rng() % 4);
      const std::string text = query.substr(0, pos + n);
      const bool is_prefix = std::any_of(unique_.begin(), unique_.end(), [&](const auto& k) {
        return k.compare(0, text.size(), text) == 0;
      });
      path = it->Push(query.substr(pos, n));
      ASSERT_EQ(path, is_prefix) << text;
      if (path) {
        pos += n;
        // A push can succeed without an entry: the text is then only the beginning of some key.
        EXPECT_EQ(it->Done(), unique_.count(text) == 0) << text;
      }
    }
    // After a failed push the iterator still holds the shorter text, so there is nothing to check
    // for this query.
    if (!path) continue;
    uint32_t id = 0;
    if (!it->Done()) {
      ASSERT_TRUE(it->GetNodeId(&id));
      EXPECT_EQ(id, OracleId(query));
      std::string key;
      it->GetKey(&key);
      EXPECT_EQ(key, query);
      MemoryChunk value;
      EXPECT_TRUE(it->GetValue(&value));
      // An exact match has a single entry, so one step ends it.
      it->Next();
      EXPECT_TRUE(it->Done());
    }
    // Popping back to the first segment and pushing the rest again finds the same.
    const size_t segments = it->GetNumQuerySegments();
    std::string first;
    while (it->GetNumQuerySegments() > 1) EXPECT_TRUE(it->Pop());
    if (segments > 1) {
      it->GetKey(&first);
      // The remainder goes in as one segment and continues from the state saved with the first, so
      // popping must have restored that state.
      EXPECT_TRUE(it->Push(query.substr(first.size())));
      EXPECT_EQ(it->Done(), unique_.count(query) == 0);
    }
    uint32_t by_trie = 0;
    EXPECT_EQ(loaded_.GetNodeId(query, &by_trie), unique_.count(query) == 1);
  }
}

TEST_P(MarisaTrieWalkTest, PredictiveSearchesMatchMarisaAndTheKeyList) {
  // Fixed prefixes for the edge cases: the empty one selects all keys, and "cation" is one letter
  // plus a whole tail.
  std::vector<std::string> prefixes = {"", "a", "ab", "abc", "cation", "bat", "cc"};
  // Two thirds of a key often stops within a shared tail, so the search has to start inside an
  // edge.
  for (const std::string& key : unique_) prefixes.push_back(key.substr(0, key.size() * 2 / 3));
  for (const std::string& prefix : prefixes) {
    std::set<std::string> expected;
    for (const std::string& key : unique_) {
      if (key.compare(0, prefix.size(), prefix) == 0) expected.insert(key);
    }
    // marisa's order and ids, through our prefix iterator.
    marisa::Agent agent;
    agent.set_query(prefix.data(), prefix.size());
    std::vector<std::pair<uint32_t, std::string>> oracle_order;
    while (oracle().predictive_search(agent)) {
      oracle_order.emplace_back(agent.key().id(),
                                std::string(agent.key().ptr(), agent.key().length()));
    }
    scoped_destroyable_ptr<TrieInterface::Iterator> it(loaded_.GetKeyIterator(PREFIX_MATCH));
    std::vector<std::pair<uint32_t, std::string>> ours;
    // A failed push leaves our list empty, which must agree with marisa finding nothing.
    if (it->Push(prefix)) {
      for (; !it->Done(); it->Next()) {
        uint32_t id = 0;
        std::string key;
        it->GetNodeId(&id);
        it->GetKey(&key);
        ours.emplace_back(id, key);
      }
    }
    // Compared as sequences, so order, ids and repeated results all count.
    EXPECT_EQ(ours, oracle_order) << prefix;

    // Our resumable search from where an exact walk of the prefix stops.
    std::vector<std::pair<uint32_t, std::string>> resumed;
    MarisaTrie::PredictiveCursor cursor(&loaded_);
    // The return value alone has to tell whether any key begins with the prefix.
    EXPECT_EQ(loaded_.PredictiveSearch(prefix, &cursor), !expected.empty());
    while (cursor.Next()) resumed.emplace_back(cursor.key_id(), prefix + cursor.completion());
    EXPECT_EQ(resumed, oracle_order) << prefix;
    std::set<std::string> found;
    for (const auto& entry : ours) found.insert(entry.second);
    // The key list is a second reference, which would show a mistake that marisa's trie and ours
    // had in common.
    EXPECT_EQ(found, expected) << prefix;
  }
}

struct BfsEntry {
  std::string key;
  uint32_t id;
  bool exact;
  // Gives the sort a total order over all three fields, so two lists with the same entries compare
  // equal.
  bool operator<(const BfsEntry& o) const {
    return std::tie(key, id, exact) < std::tie(o.key, o.id, o.exact);
  }
  bool operator==(const BfsEntry& o) const {
    return key == o.key && id == o.id && exact == o.exact;
  }
};

// The entries at the lattice's last vertex for a chain of labels from vertex 0.
std::vector<BfsEntry> RunBfs(const MarisaTrie& trie, const std::vector<std::string>& labels,
                             uint32_t lookup_type, int32_t wildcard) {
  BFSIteratorOptions options;
  options.lookup_type = lookup_type;
  options.wildcard = wildcard;
  scoped_destroyable_ptr<TrieInterface::BFSIterator> it(trie.GetBFSIterator(options));
  for (size_t i = 0; i < labels.size(); ++i) {
    BFSIteratorInput input;
    input.from = static_cast<uint32_t>(i);
    input.to = static_cast<int32_t>(i + 1);
    input.label = labels[i];
    // Only the first label may start a match, so every entry covers the chain from vertex 0.
    input.can_start = i == 0;
    input.can_continue = true;
    input.extensible = 1;
    // A label that cannot be added means no key fits the chain, which is reported as no entries.
    if (!it->Add(input)) return {};
  }
  std::vector<BfsEntry> out;
  for (it->PrepareEntries(static_cast<int>(labels.size())); !it->Done(); it->Next()) {
    BfsEntry e;
    EXPECT_TRUE(it->GetKey(&e.key));
    EXPECT_TRUE(it->GetNodeId(&e.id));
    e.exact = it->IsKeyExactMatch();
    MemoryChunk value;
    // The fixture keeps 4-byte values, so every entry must have one.
    EXPECT_TRUE(it->GetValue(&value));
    out.push_back(e);
  }
  // The order of the entries is not under test, so both sides are sorted before comparing.
  std::sort(out.begin(), out.end());
  return out;
}

bool MatchesPattern(std::string_view key, std::string_view pattern, char wildcard) {
  // A wildcard stands for exactly one byte, so lengths must be equal.
  if (key.size() != pattern.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (pattern[i] != wildcard && pattern[i] != key[i]) return false;
  }
  return true;
}

TEST_P(MarisaTrieWalkTest, BreadthFirstSearchesMatchTheKeyList) {
  std::mt19937 rng(9);
  std::vector<std::string> patterns;
  for (const std::string& key : unique_) {
    if (rng() % 4 != 0) continue;
    std::string p = key;
    for (char& c : p) {
      // About one letter in five becomes a wildcard, so a pattern may hold several or none.
      if (rng() % 5 == 0) c = '?';
    }
    patterns.push_back(p);
    // More than half of the key, without wildcards: "abation" gives its first 4 letters, "abat".
    patterns.push_back(key.substr(0, 1 + key.size() / 2));
  }
  patterns.push_back("???");
  patterns.push_back("a?i");
  for (const std::string& pattern : patterns) {
    std::vector<std::string> labels;
    for (size_t pos = 0; pos < pattern.size();) {
      // Labels of 1 to 3 bytes make the search stop and resume inside edges.
      const size_t n = std::min(pattern.size() - pos, size_t{1} + rng() % 3);
      labels.push_back(pattern.substr(pos, n));
      pos += n;
    }
    // Exact with the wildcard: every key the pattern matches.
    std::vector<BfsEntry> expected;
    for (const std::string& key : unique_) {
      if (MatchesPattern(key, pattern, '?')) {
        // The expected text is the pattern, since an exact entry returns the query; the id tells
        // which key was matched.
        expected.push_back(BfsEntry{pattern, static_cast<uint32_t>(OracleId(key)), true});
      }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(RunBfs(loaded_, labels, EXACT_MATCH, '?'), expected) << pattern;
    // Without a wildcard the byte '?' matches itself only (no key holds it).
    for (int32_t none : {-1, 300}) {
      const bool plain = pattern.find('?') == std::string::npos;
      // With the wildcard off, a pattern holding '?' finds nothing, and a plain one finds what it
      // found before.
      EXPECT_EQ(RunBfs(loaded_, labels, EXACT_MATCH, none).size(),
                plain ? expected.size() : 0u);
    }
    // Prefix expansion follows only the first position of a set, so it would not list every match
    // of a pattern with wildcards.
    if (pattern.find('?') != std::string::npos) continue;
    // Prefix expansion: every key that begins with the text, keys and completions.
    std::vector<BfsEntry> prefixed;
    for (const std::string& key : unique_) {
      if (key.compare(0, pattern.size(), pattern) == 0) {
        // Only the key equal to the text counts as exact; the others carry a completion.
        prefixed.push_back(BfsEntry{key, OracleId(key), key == pattern});
      }
    }
    std::sort(prefixed.begin(), prefixed.end());
    EXPECT_EQ(RunBfs(loaded_, labels, PREFIX_MATCH, -1), prefixed) << pattern;
  }
}

// Label order, weight order and marisa's default.
INSTANTIATE_TEST_SUITE_P(KeyOrders, MarisaTrieWalkTest, ::testing::Values(0, 1, 2));

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
