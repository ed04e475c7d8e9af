/*
 * Builds small hypergraphs through a subclass that exposes node and edge creation, then checks
 * degrees, tail lists, topological order, root lookup and deletion. An edge runs from a list of
 * tail nodes to one head, and Order turns a graph's sort into labels that a test can compare with
 * plain strings. The death tests expect two roots, a self-loop, a cycle or a null head to stop the
 * process with a message.
 */
#include "nlp/ostrel/base/hypergraph.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ostrel_base {
namespace {

using ::testing::ElementsAre;

struct Item {
  virtual ~Item() = default;
  std::string label;
};
// The label sits in the Item base, so it can be read through GetItem() without knowing the derived
// type.
struct Named : Item {
  explicit Named(std::string l) { label = std::move(l); }
};

using HG = Hypergraph<Item, Item>;
using Node = HG::Node;
using Edge = HG::Edge;

class TestHG : public HG {
 public:
  Node* N(const std::string& l) { return NewNode(Named(l)); }
  Edge* E(std::vector<Node*> tail, Node* head, const std::string& l = "") {
    return NewEdge(tail, head, Named(l));
  }
};

std::vector<std::string> Order(const TestHG& g) {
  std::vector<const Node*> order;
  g.TopoSort(&order);
  std::vector<std::string> out;
  for (const Node* n : order) out.push_back(n->GetItem().label);
  return out;
}

TEST(HypergraphTest, LeafRulesAndOrder) {
  TestHG g;
  EXPECT_TRUE(Order(g).empty());
  // A non-null start value that is never dereferenced: the null seen afterwards must have been
  // written by GetRootNode.
  const Node* root = reinterpret_cast<const Node*>(&g);
  g.GetRootNode(&root);
  EXPECT_EQ(root, nullptr);

  Node* top = g.N("top");
  Node* a = g.N("a");
  Node* b = g.N("b");
  g.E({}, a, "leaf a");
  g.E({}, b, "leaf b");
  // The tail names b before a although a was made first: Tail() keeps the given order, while the
  // sort still puts a before b.
  Edge* both = g.E({b, a}, top, "both");
  EXPECT_EQ(a->Indegree(), 1);
  EXPECT_EQ(top->Indegree(), 1);
  EXPECT_THAT(both->Tail(), ElementsAre(b, a));
  EXPECT_THAT(Order(g), ElementsAre("a", "b", "top"));
  g.GetRootNode(&root);
  EXPECT_EQ(root, top);
}

TEST(HypergraphTest, RepeatedTailNodeCountsTwice) {
  TestHG g;
  Node* a = g.N("a");
  Node* top = g.N("top");
  g.E({}, a);
  // Each mention in the tail counts, so this single edge gives a two outgoing entries, and
  // deleting it must remove both.
  Edge* twice = g.E({a, a}, top);
  EXPECT_EQ(a->Outdegree(), 2);
  EXPECT_EQ(a->out_edges().size(), 2u);
  EXPECT_THAT(Order(g), ElementsAre("a", "top"));
  EXPECT_TRUE(g.DeleteEdge(twice));
  EXPECT_EQ(a->Outdegree(), 0);
  EXPECT_TRUE(a->out_edges().empty());
  EXPECT_EQ(top->Indegree(), 0);
}

TEST(HypergraphTest, DeletingTailNodesShortensThenDeletesEdge) {
  TestHG g;
  Node* a = g.N("a");
  Node* b = g.N("b");
  Node* top = g.N("top");
  Edge* e = g.E({a, b}, top);
  // The edge outlives a because b is still in its tail; losing b as well empties the tail and
  // takes the edge along.
  EXPECT_TRUE(g.DeleteNode(a));
  ASSERT_EQ(g.Edges().size(), 1u);
  EXPECT_THAT(e->Tail(), ElementsAre(b));
  EXPECT_EQ(top->Indegree(), 1);
  EXPECT_TRUE(g.DeleteNode(b));
  EXPECT_TRUE(g.Edges().empty());
  EXPECT_EQ(top->Indegree(), 0);
  EXPECT_TRUE(top->in_edges().empty());
  EXPECT_FALSE(g.DeleteNode(nullptr));
  EXPECT_EQ(g.Nodes().size(), 1u);
}

TEST(HypergraphTest, DeletingANodeListedTwiceDeletesTheEdge) {
  TestHG g;
  Node* a = g.N("a");
  Node* top = g.N("top");
  // Deleting a strikes both mentions at once, which leaves no tail.
  g.E({a, a}, top);
  g.E({}, a);
  EXPECT_TRUE(g.DeleteNode(a));
  EXPECT_TRUE(g.Edges().empty());
  EXPECT_EQ(top->Indegree(), 0);
}

TEST(HypergraphDeathTest, BrokenStructuresStop) {
  // No edge joins a and b, so both qualify as the root.
  EXPECT_DEATH(
      {
        TestHG g;
        Node* a = g.N("a");
        g.N("b");
        const Node* root;
        (void)a;
        g.GetRootNode(&root);
      },
      "hypergraph has multiple root nodes");
  EXPECT_DEATH(
      {
        TestHG g;
        Node* a = g.N("a");
        Node* b = g.N("b");
        g.E({a, b}, b);
        Order(g);
      },
      "node has self-loop");
  EXPECT_DEATH(
      {
        TestHG g;
        Node* a = g.N("a");
        Node* b = g.N("b");
        g.E({a}, b);
        g.E({b}, a);
        Order(g);
      },
      "this graph is cyclic");
  EXPECT_DEATH(
      {
        TestHG g;
        g.E({}, nullptr);
      },
      "head_");
}

}  // namespace
}  // namespace ostrel_base
