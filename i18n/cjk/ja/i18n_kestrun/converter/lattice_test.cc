/*
 * Checks the pool's chunk reuse and the lattice's list order, key edits, cost reset and debug
 * text. Words come from the lattice's own pool through MakeNode and are read back in list order by
 * BeginValues and EndValues. No path search runs here, so the debug test sets prev and cost by
 * hand.
 */
#include "i18n/cjk/ja/i18n_kestrun/converter/lattice.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace i18n_kestrun {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Everything but key and value stays as Init left it, so bnext is null and the node alone is a
// complete list for Insert.
Node* MakeNode(Lattice* lattice, const std::string& key, const std::string& value) {
  Node* node = lattice->NewNode();
  node->key = key;
  node->value = value;
  return node;
}

// At the key length the list holds EOS too, and EndValues likewise finds BOS at position 0.
std::vector<std::string> BeginValues(const Lattice& lattice, size_t pos) {
  std::vector<std::string> values;
  for (const Node* n = lattice.begin_nodes(pos); n != nullptr; n = n->bnext) {
    values.push_back(n->value);
  }
  return values;
}

std::vector<std::string> EndValues(const Lattice& lattice, size_t pos) {
  std::vector<std::string> values;
  for (const Node* n = lattice.end_nodes(pos); n != nullptr; n = n->enext) {
    values.push_back(n->value);
  }
  return values;
}

TEST(FreeListTest, SingleRequestsUseAllButOneElementOfAChunk) {
  FreeList<int> list(4);
  int* a = list.Alloc();
  int* b = list.Alloc();
  int* c = list.Alloc();
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  int* d = list.Alloc();  // 3 + 1 reaches the chunk size: a new chunk
  EXPECT_TRUE(d < a || d > a + 3);
  list.Free();
  EXPECT_EQ(list.Alloc(), a);  // the first chunk is kept
}

TEST(LatticeTest, EmptyKeyHasBosAndEosAtZero) {
  Lattice lattice;
  EXPECT_FALSE(lattice.has_lattice());
  EXPECT_EQ(lattice.DebugString(), "");
  lattice.SetKey("");
  ASSERT_TRUE(lattice.has_lattice());
  EXPECT_EQ(lattice.bos_nodes()->value, "BOS");
  EXPECT_EQ(lattice.bos_nodes()->node_type, Node::BOS_NODE);
  EXPECT_EQ(lattice.eos_nodes()->value, "EOS");
  // Both sit at position 0 without clashing, because begin and end lists are separate arrays.
  EXPECT_EQ(lattice.begin_nodes(0), lattice.eos_nodes());
  EXPECT_EQ(lattice.end_nodes(0), lattice.bos_nodes());
  EXPECT_EQ(lattice.begin_nodes(3), nullptr);  // lists of key length + 4
}

TEST(LatticeTest, InsertPutsNewNodesFirstAndClipsTheirEnd) {
  Lattice lattice;
  lattice.SetKey("abcd");
  lattice.Insert(1, MakeNode(&lattice, "b", "old"));
  Node* first = MakeNode(&lattice, "bc", "x");
  first->bnext = MakeNode(&lattice, "bcdef", "y");  // runs past the key
  lattice.Insert(1, first);
  // The inserted chain keeps its own order and goes in front of the earlier word.
  EXPECT_THAT(BeginValues(lattice, 1), ElementsAre("x", "y", "old"));
  // 1 + 5 bytes would be 6, but the key ends at 4.
  EXPECT_EQ(first->bnext->end_pos, 4);
  EXPECT_EQ(first->end_pos, 3);
  EXPECT_EQ(first->begin_pos, 1);
  EXPECT_THAT(EndValues(lattice, 4), ElementsAre("y"));
  EXPECT_THAT(EndValues(lattice, 2), ElementsAre("old"));
  EXPECT_EQ(lattice.node_allocator()->node_count(), 5u);  // BOS, EOS and three words
}

TEST(LatticeTest, UpdateKeyKeepsALongCommonPrefix) {
  Lattice lattice;
  lattice.SetKey("あいう");
  lattice.Insert(0, MakeNode(&lattice, "あい", "ai"));
  lattice.Insert(3, MakeNode(&lattice, "いう", "iu"));
  lattice.SetCacheInfo(0, 9);
  // 12 > 9, so the edit is made in place: the cut falls at 6, where "ai" ends, and that word
  // stays.
  lattice.UpdateKey("あいえ");  // 6 of 9 bytes in common
  EXPECT_EQ(lattice.key(), "あいえ");
  EXPECT_THAT(BeginValues(lattice, 0), ElementsAre("ai"));
  EXPECT_THAT(BeginValues(lattice, 3), ElementsAre());  // いう ended past 6
  EXPECT_EQ(lattice.eos_nodes()->begin_pos, 9);
  // The stored 9 was limited to the 6 bytes that remained at the cut.
  EXPECT_EQ(lattice.cache_info(0), 6u);

  lattice.SetKey("あい");
  lattice.Insert(0, MakeNode(&lattice, "あい", "ai"));
  lattice.UpdateKey("かき");  // nothing in common: start over
  EXPECT_EQ(lattice.key(), "かき");
  // EOS is at 6, so an empty list at 0 shows that "ai" is gone.
  EXPECT_EQ(lattice.begin_nodes(0), nullptr);
  EXPECT_EQ(lattice.eos_nodes()->value, "EOS");
}

TEST(LatticeTest, ResetNodeCostKeepsOnlyMarkedNodes) {
  Lattice lattice;
  lattice.SetKey("abc");
  Node* kept = MakeNode(&lattice, "a", "kept");
  kept->attributes = Node::KEEP_ON_RESET;
  kept->base_wcost = 7;
  kept->wcost = 99;
  Node* gone1 = MakeNode(&lattice, "a", "gone1");
  Node* gone2 = MakeNode(&lattice, "ab", "gone2");
  kept->bnext = gone1;
  gone1->bnext = gone2;
  // Begin list 0 is now kept, gone1, gone2, which exercises removing two neighbours after a kept
  // node; end list 1 is gone1, kept, which exercises removing the head.
  lattice.Insert(0, kept);
  lattice.ResetNodeCost();
  EXPECT_THAT(BeginValues(lattice, 0), ElementsAre("kept"));
  EXPECT_THAT(EndValues(lattice, 1), ElementsAre("kept"));
  EXPECT_THAT(EndValues(lattice, 2), ElementsAre());
  EXPECT_EQ(kept->wcost, 7);
  EXPECT_EQ(lattice.bos_nodes()->value, "BOS");
}

TEST(LatticeTest, DebugStringShowsTheBestPathAndWhatItDefeated) {
  Lattice lattice;
  lattice.SetKey("ab");
  Node* a = MakeNode(&lattice, "a", "A");
  Node* b = MakeNode(&lattice, "b", "B");
  Node* ab = MakeNode(&lattice, "ab", "AB");
  lattice.Insert(0, a);
  lattice.Insert(1, b);
  lattice.Insert(0, ab);
  Node* bos = lattice.bos_nodes();
  Node* eos = lattice.eos_nodes();
  a->prev = bos;
  a->wcost = 10;
  a->cost = 15;
  b->prev = a;
  b->wcost = 1;
  b->cost = 20;
  ab->prev = bos;
  ab->wcost = 30;
  ab->cost = 30;
  eos->prev = b;
  eos->cost = 22;
  // The connection costs follow from the totals: 15 - 0 - 10 = 5 for A, 20 - 15 - 1 = 4 for B and
  // 22 - 20 - 0 = 2 for EOS.
  EXPECT_EQ(lattice.DebugString(),
            "Best path: [con:0][lid:0]\"BOS\"[wcost:0][cost:0][rid:0]"
            "[con:5][lid:0]\"A\"[wcost:10][cost:15][rid:0]"
            "[con:4][lid:0]\"B\"[wcost:1][cost:20][rid:0]"
            "[con:2][lid:0]\"EOS\"[wcost:0][cost:22][rid:0]\n");
  // AB ends at 2, where EOS begins, so it competes with B to precede EOS; its own connection cost
  // is 30 - 0 - 30 = 0.
  Lattice::SetDebugDisplayNode(0, 2, "AB");
  EXPECT_THAT(lattice.DebugString(),
              HasSubstr("The path [con:0][lid:0]\"BOS\"[wcost:0][cost:0][rid:0]"
                        "[con:0][lid:0]\"AB\"[wcost:30][cost:30][rid:0] ( + connection cost + "
                        "wcost: 0)\nwas defeated by the path "));
  // The display node is process-wide and would otherwise carry over into later DebugString calls.
  Lattice::ResetDebugDisplayNode();
  EXPECT_THAT(lattice.DebugString(), ::testing::Not(HasSubstr("defeated")));
}

}  // namespace
}  // namespace i18n_kestrun
