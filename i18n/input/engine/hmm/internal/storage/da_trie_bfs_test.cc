/*
 * Checks the trie lattice searches against results that can be worked out without a trie. The
 * randomised test enumerates all paths of small lattices, compares their labels with the keys by
 * plain string operations and expects the same records from the iterator. The remaining tests fix
 * single behaviours: byte order, choice of search, eviction, word starts and status ids. They
 * share one sequence: build a trie, get an iterator, add edges, then list the entries at a vertex
 * through EntriesAt. Edges into a vertex are added before those leaving it, since an edge extends
 * what its start vertex already holds.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/storage/bfs_trie_iterator_base.h"
#include "i18n/input/engine/hmm/internal/storage/da_trie.h"
#include "i18n/input/engine/hmm/internal/storage/darts_clone_trie.h"
#include "i18n/input/engine/hmm/internal/storage/testing/darts_clone_image_writer.h"
#include "i18n/input/engine/hmm/lib/lattice/edge_stub.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::z18a_vuvir::engine::testing::ChunkOf;
using ::z18a_vuvir::engine::testing::DartsCloneKey;
using ::z18a_vuvir::engine::testing::WriteDartsCloneTrieImage;

// (end vertex, key, start vertex, weight) of one listed entry.
using BfsRecord = std::tuple<int, std::string, int, float>;

// Owns its label, whereas the input built from it by WordInput only views that text, so the edge
// must outlive the input.
struct BfsEdge {
  uint32_t from;
  int32_t to;
  std::string label;
  float weight;
};

// Values are the 1-based positions in keys. The wildcard '?' is kept out of the alphabet, so keys
// may use only the letters a, b and c.
std::unique_ptr<DATrie> MakeBfsTrie(const std::vector<std::string>& keys) {
  auto trie = std::make_unique<DATrie>();
  EXPECT_TRUE(trie->Initialize("abc", '?'));
  for (size_t i = 0; i < keys.size(); ++i) {
    uint32_t leaf = 0;
    EXPECT_TRUE(trie->AddKeyValue(keys[i], static_cast<int32_t>(i + 1), &leaf, nullptr));
  }
  return trie;
}

BFSIteratorInput WordInput(const BfsEdge& e) {
  BFSIteratorInput input;
  input.from = e.from;
  input.to = e.to;
  input.weight = e.weight;
  input.label = e.label;
  input.input_units = 1;
  // The id can be read back from the ends while both are single digits: the edge from 2 to 3 gets
  // 100 + 20 + 3 = 123.
  input.edge_id = static_cast<int32_t>(100 + e.from * 10 + static_cast<uint32_t>(e.to));
  input.can_start = true;
  input.can_continue = true;
  input.extensible = 1;
  return input;
}

// Lists one vertex and checks on the way that each status id agrees with its path: the low 16 bits
// of the id and the end of the range must both be the vertex asked for.
std::vector<BfsRecord> EntriesAt(TrieInterface::BFSIterator* it, int vertex) {
  std::vector<BfsRecord> out;
  for (it->PrepareEntries(vertex); !it->Done(); it->Next()) {
    std::string key;
    uint32_t id = 0;
    lib::lattice::Range range;
    float weight = 0;
    EXPECT_TRUE(it->GetKey(&key));
    EXPECT_TRUE(it->GetStatusId(&id));
    EXPECT_EQ(static_cast<int>(id & 0xffff), vertex);
    EXPECT_TRUE(it->GetPathRange(id, &range));
    EXPECT_TRUE(it->GetPathWeight(id, &weight));
    EXPECT_EQ(range.end, vertex);
    out.emplace_back(vertex, key, range.begin, weight);
  }
  return out;
}

// Every path of the lattice, as (start, end, label, weight), by depth-first enumeration.
void AllPaths(const std::vector<BfsEdge>& edges, int start, int at, const std::string& label,
              float weight, std::vector<std::tuple<int, int, std::string, float>>* out) {
  // The recursion ends because the edges passed in lead to higher vertices. A path is recorded
  // before it is extended, so its shorter beginnings are listed too, while the empty path is not.
  for (const BfsEdge& e : edges) {
    if (static_cast<int>(e.from) != at) continue;
    out->emplace_back(start, e.to, label + e.label, weight + e.weight);
    AllPaths(edges, start, e.to, label + e.label, weight + e.weight, out);
  }
}

// A '?' counts as a wildcard in the pattern only and stands for exactly one byte, hence the length
// test first.
bool MatchesPattern(const std::string& key, const std::string& pattern) {
  if (key.size() != pattern.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != key[i]) return false;
  }
  return true;
}

TEST(DATrieBfsTest, AgreesWithBruteForceOverRandomLattices) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(7501);
  const char kLetters[] = "ab?";
  size_t listed_in_all = 0;
  for (int round = 0; round < 120; ++round) {
    std::set<std::string> key_set;
    for (int i = 0; i < 8; ++i) {
      std::string key;
      // Keys have one to four letters. The set merges repeats, so a round may have fewer than
      // eight keys, and it hands them over in byte order.
      for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) key += "ab"[rng() % 2];
      key_set.insert(key);
    }
    const std::vector<std::string> keys(key_set.begin(), key_set.end());
    const std::unique_ptr<DATrie> trie = MakeBfsTrie(keys);
    std::vector<DartsCloneKey> darts_keys;
    for (const std::string& key : keys) darts_keys.push_back({key, 0, ""});
    const std::string darts_image = WriteDartsCloneTrieImage(darts_keys, 0);
    DartsCloneTrie darts;
    ASSERT_EQ(darts.Load(ChunkOf(darts_image)), darts_image.size());
    const int vertices = 2 + static_cast<int>(rng() % 7);  // up to 8
    std::vector<BfsEdge> edges;
    for (int i = 0, n = 3 + static_cast<int>(rng() % 10); i < n; ++i) {
      // from stops at vertices - 2, which keeps the modulus for to at 1 or more. With 5 vertices
      // and from = 3 the modulus is 1 and to can only be 4.
      const auto from = static_cast<uint32_t>(rng() % (vertices - 1));
      const auto to = static_cast<int32_t>(from + 1 + rng() % (vertices - 1 - from));
      std::string label;
      // Labels may contain '?' in every mode. Outside the wildcard mode it is a plain byte that no
      // key contains, so such paths must find nothing.
      for (int k = 1 + static_cast<int>(rng() % 2); k > 0; --k) label += kLetters[rng() % 3];
      // Weights are whole numbers from -7 to 0, so their sums are exact in a float and records can
      // be compared for equality.
      edges.push_back({from, to, label, -static_cast<float>(rng() % 8)});
    }
    // Each edge goes forward, so ordering by end vertex puts all edges into a vertex before any
    // edge out of it. Otherwise a late incoming edge would miss the extensions already made from
    // that vertex.
    std::stable_sort(edges.begin(), edges.end(),
                     [](const BfsEdge& a, const BfsEdge& b) { return a.to < b.to; });
    std::vector<std::tuple<int, int, std::string, float>> paths;
    for (int start = 0; start < vertices; ++start) AllPaths(edges, start, start, "", 0, &paths);

    // Both trie kinds hold the same keys and must give the same records for the same lattice.
    for (const TrieInterface* searched : {static_cast<const TrieInterface*>(trie.get()),
                                          static_cast<const TrieInterface*>(&darts)}) {
      for (const int mode : {0, 1, 2}) {  // exact, prefix, wildcard
        BFSIteratorOptions options;
        options.lookup_type = mode == 1 ? PREFIX_MATCH : EXACT_MATCH;
        if (mode == 2) {
          options.wildcard = '?';
          options.wildcard_min = 'a';
          options.wildcard_max = 'z';
        }
        scoped_destroyable_ptr<TrieInterface::BFSIterator> it(searched->GetBFSIterator(options));
        if (searched == &darts && mode == 1) {  // the darts-clone search is exact only
          ASSERT_FALSE(it);
          continue;
        }
        ASSERT_TRUE(it);
        for (const BfsEdge& e : edges) it->Add(WordInput(e));
        std::vector<BfsRecord> got;
        for (int v = 0; v < vertices; ++v) {
          const std::vector<BfsRecord> at = EntriesAt(it.get(), v);
          got.insert(got.end(), at.begin(), at.end());
        }
        std::vector<BfsRecord> want;
        for (const auto& [start, end, label, weight] : paths) {
          for (const std::string& key : keys) {
            // In prefix mode a key shorter than the label fails as well: "ab" compared with "abb"
            // is unequal, while "ab" with the label "a" is a hit.
            const bool hit = mode == 0   ? key == label
                             : mode == 1 ? key.compare(0, label.size(), label) == 0
                                         : MatchesPattern(key, label);
            if (hit) want.emplace_back(end, key, start, weight);
          }
        }
        // Sorted vectors rather than sets, so that two paths with equal labels, ends and weights
        // must also be listed twice.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        ASSERT_EQ(got, want) << searched->GetClassName() << " round " << round << " mode " << mode;
        listed_in_all += got.size();
      }
    }
  }
  EXPECT_GT(listed_in_all, 1000u);  // the lattices are dense enough to find keys
}

TEST(DATrieBfsTest, WildcardListsEveryReachedKeyInByteOrder) {
  struct Case {
    std::vector<std::string> keys;
    std::string label;
    std::vector<std::string> listed;
  };
  // The second case shows that "?" takes one byte and so leaves out "ab". In the last one, "?c"
  // reaches nothing because no key has c as its second letter.
  const Case cases[] = {
      {{"ab", "bb"}, "?b", {"ab", "bb"}},
      {{"a", "ab", "b"}, "?", {"a", "b"}},
      {{"aa", "ab", "abc", "b"}, "a?", {"aa", "ab"}},
      {{"aa", "ab", "abc", "b"}, "??c", {"abc"}},
      {{"aa", "ab", "abc", "b"}, "?c", {}},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<DATrie> trie = MakeBfsTrie(c.keys);
    BFSIteratorOptions options;
    options.wildcard = '?';
    options.wildcard_min = 'a';
    options.wildcard_max = 'z';
    scoped_destroyable_ptr<TrieInterface::BFSIterator> it(trie->GetBFSIterator(options));
    // The unnamed edge lives until the end of this statement, long enough for Add to read the
    // label through the view.
    it->Add(WordInput({0, 1, c.label, -1}));
    std::vector<std::string> listed;
    for (const BfsRecord& r : EntriesAt(it.get(), 1)) listed.push_back(std::get<1>(r));
    EXPECT_EQ(listed, c.listed) << c.label;
  }
}

TEST(DATrieBfsTest, ChoosesTheSearchByLookupTypeAndWildcard) {
  const std::unique_ptr<DATrie> trie = MakeBfsTrie({"ab"});
  BFSIteratorOptions options;
  options.wildcard = '*';  // not the trie's wildcard: a plain exact search
  scoped_destroyable_ptr<TrieInterface::BFSIterator> exact(trie->GetBFSIterator(options));
  // Here '*' is looked up as itself, so "*b" does not reach "ab".
  exact->Add(WordInput({0, 1, "*b", 0}));
  EXPECT_TRUE(EntriesAt(exact.get(), 1).empty());
  options.lookup_type = WILDCARD_MATCH;
  // A wildcard search is requested as an exact lookup plus the trie's wildcard byte. This lookup
  // type itself is refused.
  EXPECT_EQ(trie->GetBFSIterator(options), nullptr);
  DATrie unloaded;
  EXPECT_EQ(unloaded.GetBFSIterator(BFSIteratorOptions{}), nullptr);
}

TEST(DATrieBfsTest, EvictionKeepsTheBestThousand) {
  const std::unique_ptr<DATrie> trie = MakeBfsTrie({"a"});
  // The cast gives access to statuses_at. It holds because default options select the exact
  // search, whose state is a single uint32_t node.
  auto* it = static_cast<BFSTrieIteratorBase<uint32_t>*>(
      trie->GetBFSIterator(BFSIteratorOptions{}));
  scoped_destroyable_ptr<TrieInterface::BFSIterator> owner(it);
  // Fills vertex 1 with a thousand statuses of distinct weights, so the lowest kept weight is 1.
  for (int w = 1; w <= 1000; ++w) {
    ASSERT_TRUE(it->Add(WordInput({0, 1, "a", static_cast<float>(w)})));
  }
  // A multiset keeps equal weights apart, which lets the checks below count how many statuses
  // weigh 1.0.
  auto weights = [&] {
    std::multiset<float> out;
    for (const auto& s : *it->statuses_at(1)) out.insert(s.weight);
    return out;
  };
  EXPECT_EQ(weights().size(), 1000u);
  it->Add(WordInput({0, 1, "a", 0.5f}));  // below all kept: dropped
  it->Add(WordInput({0, 1, "a", 1.0f}));  // equal to the lowest: dropped
  EXPECT_EQ(*weights().begin(), 1.0f);
  EXPECT_EQ(weights().count(1.0f), 1u);
  // With 1 gone and 2000 added, the count stays at 1000 and the lowest kept weight becomes 2.
  it->Add(WordInput({0, 1, "a", 2000.0f}));  // evicts the lowest
  EXPECT_EQ(weights().size(), 1000u);
  EXPECT_EQ(*weights().begin(), 2.0f);
  EXPECT_EQ(*weights().rbegin(), 2000.0f);
  EXPECT_EQ(EntriesAt(it, 1).size(), 1000u);
}

TEST(DATrieBfsTest, EpsilonWordStartsSeparatorsAndRefusedEdges) {
  const std::unique_ptr<DATrie> trie = MakeBfsTrie({"a", "ab", "b"});
  BFSIteratorOptions options;
  options.allow_epsilon = true;
  options.restrict_word_start = true;
  auto* it = static_cast<BFSTrieIteratorBase<uint32_t>*>(trie->GetBFSIterator(options));
  scoped_destroyable_ptr<TrieInterface::BFSIterator> owner(it);
  it->Add(WordInput({0, 1, "", -1}));  // epsilon out of 0: starts at the root
  it->Add(WordInput({1, 2, "a", -1}));
  EXPECT_EQ(EntriesAt(it, 2), (std::vector<BfsRecord>{{2, "a", 0, -2}}));
  // Out of vertex 2 an epsilon edge extends the path but starts no word.
  it->Add(WordInput({2, 3, "", -1}));
  EXPECT_EQ(EntriesAt(it, 3), (std::vector<BfsRecord>{{3, "a", 0, -3}}));
  // With restrict_word_start, an edge that can continue does not start a word at 3...
  it->Add(WordInput({3, 4, "b", -1}));
  // The path from 0 reads "", "a", "", "b" at -1 each, giving "ab" with weight -4. A "b" starting
  // at 3 would have shown up as a second record.
  EXPECT_EQ(EntriesAt(it, 4), (std::vector<BfsRecord>{{4, "ab", 0, -4}}));
  // ... while one that cannot continue does, and extends nothing.
  // Inputs kept past one statement view the labels of named edges.
  const BfsEdge lone_edge{3, 5, "b", -1}, dead_edge{4, 6, "c", -1}, after_edge{5, 7, "a", 0};
  BFSIteratorInput lone = WordInput(lone_edge);
  lone.can_continue = false;
  EXPECT_TRUE(it->Add(lone));
  // Had the edge also extended the path from 0, "ab" would be listed here with weight -4.
  EXPECT_EQ(EntriesAt(it, 5), (std::vector<BfsRecord>{{5, "b", 3, -1}}));
  // An edge that neither extends nor starts anything leaves no trace.
  BFSIteratorInput dead = WordInput(dead_edge);
  // After "ab" there is no child c, and the edge may not start a word because it can continue, so
  // Add has nothing to store.
  EXPECT_FALSE(it->Add(dead));
  EXPECT_EQ(it->edge_count_at(6), 0u);
  // A separator ends the words in progress there.
  it->SetSeparator(5);
  BFSIteratorInput after = WordInput(after_edge);
  after.can_continue = false;
  EXPECT_TRUE(it->Add(after));
  EXPECT_EQ(EntriesAt(it, 7), (std::vector<BfsRecord>{{7, "a", 5, 0}}));
  // Vertices past the status id's 16 bits, and backward edges, are refused.
  EXPECT_FALSE(it->Add(WordInput({0, 0x7fff, "a", 0})));
  // An edge must lead to a strictly higher vertex, so a loop on one vertex is refused just like a
  // backward edge.
  EXPECT_FALSE(it->Add(WordInput({3, 3, "a", 0})));
  EXPECT_FALSE(it->Add(WordInput({4, 2, "a", 0})));
  // One below the refused vertex number, so the two calls pin the limit from both sides.
  EXPECT_TRUE(it->Add(WordInput({0, 0x7ffe, "a", 0})));

  it->PrepareEntries(4);
  // The reset happens while vertex 4 is being listed, so it must end that listing as well as drop
  // vertices 3 and up. Vertex 2 keeps its entry.
  it->ResetFrom(3);
  EXPECT_TRUE(it->Done());
  EXPECT_TRUE(EntriesAt(it, 4).empty());
  EXPECT_EQ(EntriesAt(it, 2).size(), 1u);
}

TEST(DATrieBfsTest, PathsPrefixUnitsAndStatusIds) {
  const std::unique_ptr<DATrie> trie = MakeBfsTrie({"a", "ab", "abc", "abca"});
  BFSIteratorOptions options;
  options.lookup_type = PREFIX_MATCH;
  // Each edge from WordInput counts as one unit, so completions are offered from the second edge
  // on.
  options.min_prefix_input_units = 2;
  scoped_destroyable_ptr<TrieInterface::BFSIterator> it(trie->GetBFSIterator(options));
  it->Add(WordInput({0, 1, "a", -1}));
  it->Add(WordInput({1, 2, "b", -1}));
  it->Add(WordInput({2, 3, "c", -1}));
  // One input unit: the exact key only.
  EXPECT_EQ(EntriesAt(it.get(), 1), (std::vector<BfsRecord>{{1, "a", 0, -1}}));
  // Two: every completion, in byte order, the key itself flagged exact.
  std::vector<std::pair<std::string, bool>> listed;
  for (it->PrepareEntries(2); !it->Done(); it->Next()) {
    std::string key;
    it->GetKey(&key);
    listed.emplace_back(key, it->IsKeyExactMatch());
  }
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, bool>>{
                        {"ab", true}, {"abc", false}, {"abca", false}}));

  it->PrepareEntries(3);
  uint32_t id = 0;
  ASSERT_TRUE(it->GetStatusId(&id));
  std::vector<lib::lattice::EdgeStub> path;
  ASSERT_TRUE(it->GetReversedLatticeEdgePath(id, &path));
  // The last edge comes first. Each stub pairs the edge's end vertex with its id, such as 3 and
  // 123 for the edge from 2 to 3.
  EXPECT_EQ(path, (std::vector<lib::lattice::EdgeStub>{{3, 123}, {2, 112}, {1, 101}}));
  EXPECT_EQ(it->GetInputEdgeCount(id), 3u);
  MemoryChunk value;
  ASSERT_TRUE(it->GetValue(&value));
  EXPECT_EQ(value.GetSize(), 4u);

  // The low half names vertex 3 and the high half status 1, but only one path there matches a key,
  // so the lookup fails and must leave the path empty.
  EXPECT_FALSE(it->GetReversedLatticeEdgePath(1u << 16 | 3, &path));
  EXPECT_TRUE(path.empty());
  lib::lattice::Range range;
  EXPECT_FALSE(it->GetPathRange(9, &range));
  float weight = 0;
  // Both halves of this id are out of range, and the call has to report that by returning false.
  EXPECT_FALSE(it->GetPathWeight(0xffffffffu, &weight));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
