// The directed-graph container of the decoder framework: nodes and edges that each own a
// payload (of a class derived from N or E), adjacency lists in creation order, deletion, a
// topological order, sources and sinks, a dot-language printer, and conversion to and from
// GraphPB. A derived graph writes and reads its payloads as extensions of NodePB and
// EdgePB through the four virtual hooks.
//
// Identity: every node and every edge gets a number when it is created, counting from 0
// per graph (separately for nodes and for edges) and restarting when the graph is emptied
// by Deserialize or Clear. The node and edge sets are ordered by it, so every walk over
// them (serialization, printing, ties in TopoSort) follows creation order and is the same
// on every run. Parallel edges and self-loops are allowed.
//
// The graph owns its nodes and edges; pointers to them stay valid until the element is
// deleted, or the graph is cleared, deserialized into or destroyed. A graph belongs to one
// thread at a time.
//
// A broken invariant (a null end of an edge, a cycle in TopoSort, a malformed GraphPB that
// this program wrote) is a check failure: graph messages are written and read only by the
// program itself.
#ifndef LEXORA_NLP_OSTREL_BASE_GRAPH_H_
#define LEXORA_NLP_OSTREL_BASE_GRAPH_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "nlp/ostrel/base/graph.pb.h"
#include "nlp/ostrel/base/graph_elements.h"

namespace ostrel_base {

template <typename N, typename E>
class Graph;
template <typename N, typename E>
class GraphEdge;

template <typename N, typename E>
class GraphNode : public graph_internal::NodeElement<N, GraphEdge<N, E>> {
 public:
  const N& payload() const { return *this->payload_; }
  N* mutable_payload() { return this->payload_.get(); }

 private:
  friend class Graph<N, E>;
  friend class GraphEdge<N, E>;
  GraphNode(const Graph<N, E>* owner, uint64_t identity, std::unique_ptr<N> payload)
      : graph_internal::NodeElement<N, GraphEdge<N, E>>(identity, std::move(payload)),
        owner_(owner) {}

  const Graph<N, E>* owner_;
};

template <typename N, typename E>
class GraphEdge : public graph_internal::Element<E> {
 public:
  const E& payload() const { return *this->payload_; }
  E* mutable_payload() { return this->payload_.get(); }
  GraphNode<N, E>* tail() const { return tail_; }
  GraphNode<N, E>* head() const { return head_; }

 private:
  friend class Graph<N, E>;
  GraphEdge(const Graph<N, E>* owner, uint64_t identity, GraphNode<N, E>* tail,
            GraphNode<N, E>* head)
      : graph_internal::Element<E>(identity, nullptr), owner_(owner), tail_(tail), head_(head) {
    LX_CHECK(tail_ != nullptr) << "tail_";
    tail_->out_edges_.push_back(this);
    LX_CHECK(head_ != nullptr) << "head_";
    head_->in_edges_.push_back(this);
    ++tail_->outdegree_;
    ++head_->indegree_;
  }

  const Graph<N, E>* owner_;
  GraphNode<N, E>* tail_;
  GraphNode<N, E>* head_;
};

template <typename N, typename E>
class Graph
    : public graph_internal::ElementSets<N, E, GraphNode<N, E>, GraphEdge<N, E>> {
  using Base = graph_internal::ElementSets<N, E, GraphNode<N, E>, GraphEdge<N, E>>;

 public:
  // A node's in-list holds the edges whose head is the node, its out-list those whose
  // tail it is, each in creation order; a self-loop is in both.
  using Node = GraphNode<N, E>;
  using Edge = GraphEdge<N, E>;
  using ByIdentity = graph_internal::ByIdentity;
  using typename Base::EdgeSet;
  using typename Base::NodeSet;

  Graph() = default;

  // A new node whose payload is a copy of `payload` (of type T, derived from N).
  template <typename T>
  Node* NewNode(const T& payload) {
    return this->Adopt(new Node(this, this->TakeNodeIdentity(), std::make_unique<T>(payload)));
  }

  // A new edge from `tail` to `head`, appended to the tail's out-list and the head's
  // in-list. REQUIRES: both are non-null nodes of this graph.
  template <typename T>
  Edge* NewEdge(Node* tail, Node* head, const T& payload) {
    LX_CHECK(tail == nullptr || tail->owner_ == this) << "tail_ of another graph";
    LX_CHECK(head == nullptr || head->owner_ == this) << "head_ of another graph";
    Edge* edge = new Edge(this, this->TakeEdgeIdentity(), tail, head);
    edge->payload_ = std::make_unique<T>(payload);
    return this->Adopt(edge);
  }

  // Room in `node`'s in- and out-list for `in` and `out` edges, for a builder that knows
  // the degrees before it makes the edges: each list then grows once.
  void ReserveEdges(Node* node, size_t in, size_t out) {
    node->in_edges_.reserve(in);
    node->out_edges_.reserve(out);
  }

  // False (and nothing changes) when `edge` is not an edge of this graph.
  bool DeleteEdge(Edge* edge) {
    if (edge == nullptr || edge->owner_ != this || edges_.erase(edge) == 0) return false;
    Unlink(&edge->tail_->out_edges_, edge);
    --edge->tail_->outdegree_;
    Unlink(&edge->head_->in_edges_, edge);
    --edge->head_->indegree_;
    delete edge;
    return true;
  }

  // Deletes the node with every edge touching it. False when `node` is not a node of this
  // graph.
  bool DeleteNode(Node* node) {
    if (node == nullptr || node->owner_ != this || nodes_.erase(node) == 0) return false;
    while (!node->in_edges_.empty()) DeleteEdge(node->in_edges_.front());
    while (!node->out_edges_.empty()) DeleteEdge(node->out_edges_.front());
    delete node;
    return true;
  }

  // Every node in topological order; of the nodes ready at one time the lowest identity
  // comes first. Self-loops are ignored; any other cycle is a check failure.
  // O((nodes + edges) log nodes).
  void TopoSort(std::vector<const Node*>* order) const {
    order->clear();
    std::map<const Node*, int> indegree;
    std::set<const Node*, ByIdentity> ready;
    for (const Node* node : nodes_) {
      int count = 0;
      for (const Edge* edge : node->in_edges_) count += edge->tail_ != node;
      indegree[node] = count;
      if (count == 0) ready.insert(node);
    }
    order->reserve(nodes_.size());
    while (order->size() < nodes_.size()) {
      LX_CHECK(!ready.empty()) << " this graph is cyclic";
      const Node* node = *ready.begin();
      ready.erase(ready.begin());
      order->push_back(node);
      for (const Edge* edge : node->out_edges_) {
        if (edge->head_ == node) continue;
        int& count = indegree[edge->head_];
        LX_CHECK(0 < count) << "0 < *indegree";
        if (--count == 0) ready.insert(edge->head_);
      }
    }
  }

  // Nodes whose in-edges (out-edges) are all self-loops, in node-set order, appended to the
  // emptied container (an ordered set of node pointers or a double-ended queue).
  template <typename Container>
  void GetSourceNodes(Container* out) const {
    out->clear();
    for (Node* node : nodes_) {
      if (OnlySelfLoops(node, node->in_edges_)) out->insert(out->end(), node);
    }
  }
  template <typename Container>
  void GetSinkNodes(Container* out) const {
    out->clear();
    for (Node* node : nodes_) {
      if (OnlySelfLoops(node, node->out_edges_)) out->insert(out->end(), node);
    }
  }

  // Nodes and edges numbered 0, 1, ... in set order; entry i of each list has id i.
  void Serialize(GraphPB* pb) const {
    pb->Clear();
    std::map<const Node*, int32_t> node_ids;
    std::map<const Edge*, int32_t> edge_ids;
    for (const Node* node : nodes_) node_ids.emplace(node, static_cast<int32_t>(node_ids.size()));
    for (const Edge* edge : edges_) edge_ids.emplace(edge, static_cast<int32_t>(edge_ids.size()));
    for (const Node* node : nodes_) {
      NodePB* node_pb = pb->add_node();
      node_pb->set_id(node_ids.at(node));
      this->SerializeNode(*node->payload_, node_pb);
      for (const Edge* edge : node->in_edges_) node_pb->add_in_edge(edge_ids.at(edge));
      for (const Edge* edge : node->out_edges_) node_pb->add_out_edge(edge_ids.at(edge));
    }
    for (const Edge* edge : edges_) {
      EdgePB* edge_pb = pb->add_edge();
      edge_pb->set_id(edge_ids.at(edge));
      edge_pb->add_tail(node_ids.at(edge->tail_));
      edge_pb->set_head(node_ids.at(edge->head_));
      this->SerializeEdge(*edge->payload_, edge_pb);
    }
  }

  // Replaces the graph by the one in `pb`, with payloads of the concrete types NT and ET
  // filled by the hooks. Adjacency is rebuilt from the edges, in EdgePB order; the in- and
  // out-lists of the NodePBs are not read. Of two NodePBs with the same id the later one
  // takes the id and the earlier node stays without edges.
  template <typename NT, typename ET>
  void Deserialize(const GraphPB& pb) {
    Clear();
    std::vector<Node*> node_slots(pb.node_size(), nullptr);
    for (const NodePB& node_pb : pb.node()) {
      Node* node = NewNode(NT());
      this->DeserializeNode(node_pb, node->mutable_payload());
      LX_CHECK(0 <= node_pb.id() && node_pb.id() < pb.node_size())
          << "node id " << node_pb.id() << " out of range";
      node_slots[node_pb.id()] = node;
    }
    for (const EdgePB& edge_pb : pb.edge()) {
      LX_CHECK(1 == edge_pb.tail_size()) << "1 == edge_pb.tail_size()";
      const int32_t tail = edge_pb.tail(0);
      const int32_t head = edge_pb.head();
      LX_CHECK(0 <= tail && tail < pb.node_size()) << "tail id " << tail << " out of range";
      LX_CHECK(0 <= head && head < pb.node_size()) << "head id " << head << " out of range";
      LX_CHECK(0 <= edge_pb.id() && edge_pb.id() < pb.edge_size())
          << "edge id " << edge_pb.id() << " out of range";
      Edge* edge = NewEdge(node_slots[tail], node_slots[head], ET());
      this->DeserializeEdge(edge_pb, edge->mutable_payload());
    }
  }

  // The graph in the dot language: one line per node (a diamond for a source, a double
  // circle for a sink, else a circle; labels empty) and one per edge, labelled with the
  // payload as `operator<<` writes it, double quotes escaped.
  std::string Print(bool left_to_right) const {
    std::string out = "digraph G {\n";
    if (left_to_right) out += "  rankdir=LR;\n";
    out += "  nodesep=.05;\n";
    for (const Node* node : nodes_) {
      const char* shape = OnlySelfLoops(node, node->in_edges_)    ? "diamond"
                          : OnlySelfLoops(node, node->out_edges_) ? "doublecircle"
                                                                  : "circle";
      out += "  " + std::to_string(node->identity_) + " [style=filled, shape=" + shape +
             ", fontsize=8, height=.2, label=\"\"];\n";
    }
    for (const Edge* edge : edges_) {
      std::ostringstream label;
      label << *edge->payload_;
      out += "  " + std::to_string(edge->tail_->identity_) + " -> " +
             std::to_string(edge->head_->identity_) + " [label=\"";
      for (const char c : label.str()) {
        if (c == '"') out += '\\';
        out += c;
      }
      out += "\"];\n";
    }
    out += "}\n";
    return out;
  }

  const NodeSet& nodes() const { return nodes_; }
  const EdgeSet& edges() const { return edges_; }

 protected:
  using Base::Clear;
  using Base::edges_;
  using Base::nodes_;

 private:
  static void Unlink(std::vector<Edge*>* list, const Edge* edge) {
    list->erase(std::find(list->begin(), list->end(), edge));
  }

  static bool OnlySelfLoops(const Node* node, const std::vector<Edge*>& edges) {
    return std::all_of(edges.begin(), edges.end(), [node](const Edge* edge) {
      return edge->tail_ == node && edge->head_ == node;
    });
  }
};

}  // namespace ostrel_base

#endif  // LEXORA_NLP_OSTREL_BASE_GRAPH_H_
