/*
 * Checks the directed graph container by building small graphs and comparing orders, adjacency
 * lists, degrees and messages with expected values. Payloads carry only a label, so expectations
 * name elements by label instead of by pointer. LabelGraph's hooks move those labels through two
 * id-keyed maps rather than through the message; a graph that is to be read back therefore needs
 * its maps filled before Deserialize runs. Many expectations rest on creation order, because
 * identities are handed out from 0 in that order and decide ties and set iteration.
 */
#include "nlp/ostrel/base/graph.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ostrel_base {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The container owns payloads through a pointer to this base, so the destructor must be virtual
// for a Derived to be destroyed correctly. It also makes the type polymorphic, which the
// round-trip test's dynamic_cast needs.
struct Payload {
  virtual ~Payload() = default;
  std::string label;
};

struct Derived : Payload {
  explicit Derived(std::string l = "") { label = std::move(l); }
};

// Keeps the payload labels beside the message (by element id), so that a round trip
// shows which payload each hook saw.
class LabelGraph : public Graph<Payload, Payload> {
 public:
  using Graph::Clear;

  // Relies on the id being in the message before the hook is called, since the id is the map key.
  void SerializeNode(const Payload& node, NodePB* pb) const override {
    node_labels[pb->id()] = node.label;
  }
  void SerializeEdge(const Payload& edge, EdgePB* pb) const override {
    edge_labels[pb->id()] = edge.label;
  }
  void DeserializeNode(const NodePB& pb, Payload* node) override {
    // A missing id yields an empty label and adds an entry to the map instead of failing.
    node->label = node_labels[pb.id()];
  }
  void DeserializeEdge(const EdgePB& pb, Payload* edge) override {
    edge->label = edge_labels[pb.id()];
  }

  // Mutable because the serialize hooks are const yet must record what they saw.
  mutable std::map<int, std::string> node_labels;
  mutable std::map<int, std::string> edge_labels;
};

using Node = LabelGraph::Node;
using Edge = LabelGraph::Edge;

std::vector<std::string> Labels(const std::vector<const Node*>& nodes) {
  std::vector<std::string> labels;
  for (const Node* node : nodes) labels.push_back(node->payload().label);
  return labels;
}

// Copies a set or deque of nodes into a vector and hands it to the overload above. That call does
// not recurse, because a non-template function wins over a template when both match equally well.
template <typename Container>
std::vector<std::string> Labels(const Container& nodes) {
  return Labels(std::vector<const Node*>(nodes.begin(), nodes.end()));
}

std::vector<std::string> EdgeLabels(const std::vector<Edge*>& edges) {
  std::vector<std::string> labels;
  for (const Edge* edge : edges) labels.push_back(edge->payload().label);
  return labels;
}

TEST(GraphTest, EmptyGraph) {
  LabelGraph graph;
  // The stale null entry shows that TopoSort empties its output even when there is nothing to
  // sort.
  std::vector<const Node*> order = {nullptr};
  graph.TopoSort(&order);
  EXPECT_THAT(order, IsEmpty());
  GraphPB pb;
  // A leftover node in the message: a size of 0 bytes afterwards proves that Serialize clears it
  // first.
  pb.add_node();
  graph.Serialize(&pb);
  EXPECT_EQ(pb.ByteSizeLong(), 0u);
  graph.NewNode(Derived("x"));
  graph.Deserialize<Derived, Derived>(GraphPB());
  EXPECT_THAT(graph.nodes(), IsEmpty());
  EXPECT_THAT(graph.edges(), IsEmpty());
}

// a -> b twice, b -> b, b -> c; d has a self-loop only.
class ShapesTest : public ::testing::Test {
 protected:
  // The order of these calls is part of the fixture: nodes a to d get identities 0 to 3 and edges
  // ab1 to dd get 0 to 4, numbers that the round-trip test checks.
  ShapesTest() {
    a = graph.NewNode(Derived("a"));
    b = graph.NewNode(Derived("b"));
    c = graph.NewNode(Derived("c"));
    d = graph.NewNode(Derived("d"));
    ab1 = graph.NewEdge(a, b, Derived("ab1"));
    ab2 = graph.NewEdge(a, b, Derived("ab2"));
    bb = graph.NewEdge(b, b, Derived("bb"));
    bc = graph.NewEdge(b, c, Derived("bc"));
    dd = graph.NewEdge(d, d, Derived("dd"));
  }

  LabelGraph graph;
  Node *a, *b, *c, *d;
  Edge *ab1, *ab2, *bb, *bc, *dd;
};

TEST_F(ShapesTest, SelfLoopsCountInDegreesButNotInOrderOrEnds) {
  // The edges ab1, ab2 and bb come in, while bb and bc go out, so the loop bb counts once on each
  // side.
  EXPECT_EQ(b->Indegree(), 3);
  EXPECT_EQ(b->Outdegree(), 2);
  EXPECT_EQ(d->Indegree(), 1);
  EXPECT_EQ(d->Outdegree(), 1);
  EXPECT_THAT(EdgeLabels(b->in_edges()), ElementsAre("ab1", "ab2", "bb"));
  EXPECT_THAT(EdgeLabels(b->out_edges()), ElementsAre("bb", "bc"));

  std::vector<const Node*> order;
  graph.TopoSort(&order);
  EXPECT_THAT(Labels(order), ElementsAre("a", "b", "c", "d"));

  std::set<const Node*, LabelGraph::ByIdentity> sources;
  graph.GetSourceNodes(&sources);
  // Node d is both a source here and a sink below, since its only edge is its own loop.
  EXPECT_THAT(Labels(sources), ElementsAre("a", "d"));
  // Starts with a, which is not a sink, to show that old contents are dropped.
  std::deque<const Node*> sinks = {a};
  graph.GetSinkNodes(&sinks);
  EXPECT_THAT(Labels(sinks), ElementsAre("c", "d"));
}

TEST(GraphTest, ReadyNodesComeOutLowestIdentityFirst) {
  LabelGraph graph;
  Node* first = graph.NewNode(Derived("first"));
  Node* second = graph.NewNode(Derived("second"));
  Node* third = graph.NewNode(Derived("third"));
  // third must precede first; second is free and has the lowest identity of the ready.
  graph.NewEdge(third, first, Derived());
  std::vector<const Node*> order;
  // At the start second (1) and third (2) are ready; first, despite identity 0, has to wait until
  // third is out.
  graph.TopoSort(&order);
  EXPECT_THAT(Labels(order), ElementsAre("second", "third", "first"));
  EXPECT_LT(first->identity(), second->identity());
  EXPECT_LT(second->identity(), third->identity());
}

TEST(GraphDeathTest, CycleStops) {
  LabelGraph graph;
  Node* x = graph.NewNode(Derived("x"));
  Node* y = graph.NewNode(Derived("y"));
  graph.NewEdge(x, y, Derived());
  graph.NewEdge(y, x, Derived());
  std::vector<const Node*> order;
  // The statement runs in a child process, so the graph here survives and can be used again on the
  // next line.
  EXPECT_DEATH(graph.TopoSort(&order), "this graph is cyclic");
  EXPECT_DEATH(graph.NewEdge(x, nullptr, Derived()), "head_");
}

TEST_F(ShapesTest, Deletion) {
  LabelGraph other;
  Node* foreign = other.NewNode(Derived("f"));
  Edge* foreign_edge = other.NewEdge(foreign, foreign, Derived());
  // Numbering is per graph, so foreign_edge shares identity 0 with ab1, and foreign shares it with
  // a. A lookup by identity alone would hit the wrong element; the pointer itself must match too.
  EXPECT_FALSE(graph.DeleteEdge(foreign_edge));
  EXPECT_FALSE(graph.DeleteNode(foreign));
  EXPECT_EQ(foreign->Indegree(), 1);
  EXPECT_EQ(graph.edges().size(), 5u);

  EXPECT_TRUE(graph.DeleteEdge(ab2));
  EXPECT_FALSE(graph.DeleteEdge(nullptr));
  EXPECT_THAT(EdgeLabels(b->in_edges()), ElementsAre("ab1", "bb"));
  EXPECT_EQ(a->Outdegree(), 1);

  // b's parallel edge, self-loop and out-edge go once each.
  graph.NewEdge(a, b, Derived("ab3"));
  // Five edges exist now: ab1, bb, bc, dd and ab3. All but dd touch b, and bb sits in both of its
  // lists.
  EXPECT_TRUE(graph.DeleteNode(b));
  EXPECT_EQ(graph.nodes().size(), 3u);
  EXPECT_EQ(graph.edges().size(), 1u);  // dd
  EXPECT_EQ(a->Outdegree(), 0);
  EXPECT_THAT(a->out_edges(), IsEmpty());
  EXPECT_EQ(c->Indegree(), 0);
  EXPECT_THAT(c->in_edges(), IsEmpty());
}

TEST_F(ShapesTest, RoundTripKeepsParallelEdges) {
  GraphPB pb;
  graph.Serialize(&pb);
  ASSERT_EQ(pb.node_size(), 4);
  ASSERT_EQ(pb.edge_size(), 5);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pb.node(i).id(), i);
  // Node b (id 1): in ab1, ab2, bb; out bb, bc (edge ids in creation order).
  EXPECT_THAT(pb.node(1).in_edge(), ElementsAre(0, 1, 2));
  EXPECT_THAT(pb.node(1).out_edge(), ElementsAre(2, 3));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pb.edge(i).id(), i);
  EXPECT_THAT(pb.edge(1).tail(), ElementsAre(0));
  EXPECT_EQ(pb.edge(1).head(), 1);
  EXPECT_EQ(graph.node_labels[1], "b");
  EXPECT_EQ(graph.edge_labels[1], "ab2");

  LabelGraph back;
  // The labels are not in the message, so the hooks of the new graph can find them only in these
  // copies.
  back.node_labels = graph.node_labels;
  back.edge_labels = graph.edge_labels;
  back.Deserialize<Derived, Derived>(pb);
  GraphPB again;
  back.Serialize(&again);
  // Equal bytes cover ids, tails, heads and adjacency lists in one comparison.
  EXPECT_EQ(again.SerializeAsString(), pb.SerializeAsString());
  std::vector<const Node*> order;
  back.TopoSort(&order);
  ASSERT_THAT(Labels(order), ElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(EdgeLabels(order[1]->in_edges()), ElementsAre("ab1", "ab2", "bb"));
  // The payload class comes from Deserialize's template argument, not from the message.
  EXPECT_NE(dynamic_cast<const Derived*>(&order[0]->payload()), nullptr);
}

TEST(GraphTest, AdjacencyFollowsEdgeMessages) {
  // The node lists in the message are wrong on purpose: they are not read.
  GraphPB pb;
  for (int i = 0; i < 2; ++i) {
    NodePB* node = pb.add_node();
    node->set_id(i);
    node->add_in_edge(7);
  }
  const int order[] = {1, 0};  // edge 1 comes first in the message
  for (const int id : order) {
    EdgePB* edge = pb.add_edge();
    edge->set_id(id);
    edge->add_tail(0);
    edge->set_head(1);
  }
  LabelGraph graph;
  graph.edge_labels = {{0, "e0"}, {1, "e1"}};
  graph.Deserialize<Derived, Derived>(pb);
  std::vector<const Node*> sorted;
  graph.TopoSort(&sorted);
  // Both lists follow message order, not edge ids: sorting by id would give e0 before e1.
  EXPECT_THAT(EdgeLabels(sorted[0]->out_edges()), ElementsAre("e1", "e0"));
  EXPECT_THAT(EdgeLabels(sorted[1]->in_edges()), ElementsAre("e1", "e0"));

  // Of two nodes with id 0 the later takes the id; the earlier stays without edges.
  pb.mutable_node(1)->set_id(0);
  // Both tails are already 0, so each edge becomes a loop on whichever node holds id 0.
  pb.mutable_edge(0)->set_head(0);
  pb.mutable_edge(1)->set_head(0);
  graph.node_labels = {{0, "n"}};
  graph.Deserialize<Derived, Derived>(pb);
  ASSERT_EQ(graph.nodes().size(), 2u);
  // The set is ordered by identity, so its first and last elements are the nodes created first and
  // last.
  const Node* earlier = *graph.nodes().begin();
  const Node* later = *graph.nodes().rbegin();
  EXPECT_EQ(earlier->Indegree() + earlier->Outdegree(), 0);
  EXPECT_EQ(later->Indegree(), 2);
}

TEST(GraphDeathTest, MalformedMessagesStop) {
  GraphPB pb;
  pb.add_node()->set_id(0);
  EdgePB* edge = pb.add_edge();
  edge->set_id(0);
  edge->set_head(0);
  LabelGraph graph;
  // Wrapped so that the template's comma does not split the macro's arguments.
  const auto deserialize = [&graph, &pb] { graph.Deserialize<Derived, Derived>(pb); };
  // No tail has been added yet; the next case has two. Each death happens in a child process, so
  // one graph serves all the cases.
  EXPECT_DEATH(deserialize(), "1 == edge_pb.tail_size\\(\\)");
  edge->add_tail(0);
  edge->add_tail(0);
  EXPECT_DEATH(deserialize(), "1 == edge_pb.tail_size\\(\\)");
  edge->mutable_tail()->RemoveLast();
  edge->set_head(1);
  // With one node, 0 is the only id in range.
  EXPECT_DEATH(deserialize(), "head id 1 out of range");
  pb.mutable_node(0)->set_id(-1);
  // The edge still has the bad head 1, so this message shows that node ids are checked before
  // edges.
  EXPECT_DEATH(deserialize(), "node id -1 out of range");
  // A slot that no NodePB filled.
  pb.mutable_node(0)->set_id(0);
  pb.add_node()->set_id(0);
  // Two nodes make id 1 valid by range, but both claimed id 0. Slot 1 stays null, and the edge's
  // null head check stops the program.
  EXPECT_DEATH(deserialize(), "head_");
}

TEST(GraphTest, ClearRestartsIdentities) {
  LabelGraph graph;
  graph.NewNode(Derived());
  graph.NewNode(Derived());
  graph.Clear();
  // Without the restart this node would get identity 2.
  EXPECT_EQ(graph.NewNode(Derived())->identity(), 0u);
}

}  // namespace
}  // namespace ostrel_base
