// The directed-hypergraph container of the decoder framework: every edge leads from an
// ordered list of tail nodes (possibly empty, a node possibly listed more than once) to one
// head node. Nodes without in-edges are leaves; the one node without out-edges is the
// root. It holds derivation forests, where an edge is one rule application and its tail
// nodes are the antecedents.
//
// Identity, ownership and threads are as in the graph container (graph.h): elements are
// numbered in creation order per hypergraph, the node and edge sets are ordered by that
// number, the hypergraph owns its elements and belongs to one thread at a time. Only the
// per-element payload hooks exist; there is no whole-hypergraph message form.
//
// A broken invariant (a null head, a self-loop or cycle in TopoSort, several roots) is a
// check failure: hypergraphs are built by the program itself.
#ifndef LEXORA_NLP_OSTREL_BASE_HYPERGRAPH_H_
#define LEXORA_NLP_OSTREL_BASE_HYPERGRAPH_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "nlp/ostrel/base/graph.pb.h"

namespace ostrel_base {

template <typename N, typename E>
class Hypergraph {
 public:
  class Node;
  class Edge;

  struct ByIdentity {
    template <typename T>
    bool operator()(const T* a, const T* b) const {
      return a->identity() < b->identity();
    }
  };
  using NodeSet = std::set<Node*, ByIdentity>;
  using EdgeSet = std::set<Edge*, ByIdentity>;

  class Node {
   public:
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    uint64_t identity() const { return identity_; }
    const N& GetItem() const { return *payload_; }
    N* MutableItem() { return payload_.get(); }
    // Edges whose head is this node, in creation order.
    const std::vector<Edge*>& in_edges() const { return in_edges_; }
    // One entry per occurrence of this node in an edge's tail, in creation order.
    const std::vector<Edge*>& out_edges() const { return out_edges_; }
    int32_t Indegree() const { return indegree_; }
    int32_t Outdegree() const { return outdegree_; }

   private:
    friend class Hypergraph;
    friend class Edge;
    Node(uint64_t identity, std::unique_ptr<N> payload)
        : identity_(identity), payload_(std::move(payload)) {}

    uint64_t identity_;
    std::unique_ptr<N> payload_;
    std::vector<Edge*> in_edges_;
    std::vector<Edge*> out_edges_;
    int32_t indegree_ = 0;
    int32_t outdegree_ = 0;
  };

  class Edge {
   public:
    Edge(const Edge&) = delete;
    Edge& operator=(const Edge&) = delete;

    uint64_t identity() const { return identity_; }
    const E& GetItem() const { return *payload_; }
    E* MutableItem() { return payload_.get(); }
    const std::vector<Node*>& Tail() const { return tail_; }
    Node* head() const { return head_; }

   private:
    friend class Hypergraph;
    Edge(uint64_t identity, const std::vector<Node*>& tail, Node* head)
        : identity_(identity), tail_(tail), head_(head) {
      for (Node* node : tail_) {
        node->out_edges_.push_back(this);
        ++node->outdegree_;
      }
      LX_CHECK(head_ != nullptr) << "head_";
      head_->in_edges_.push_back(this);
      ++head_->indegree_;
    }

    uint64_t identity_;
    std::unique_ptr<E> payload_;
    std::vector<Node*> tail_;
    Node* head_;
  };

  Hypergraph() = default;
  Hypergraph(const Hypergraph&) = delete;
  Hypergraph& operator=(const Hypergraph&) = delete;

  virtual void SerializeNode(const N& /*payload*/, NodePB* /*pb*/) const {}
  virtual void SerializeEdge(const E& /*payload*/, EdgePB* /*pb*/) const {}
  virtual void DeserializeNode(const NodePB& /*pb*/, N* /*payload*/) {}
  virtual void DeserializeEdge(const EdgePB& /*pb*/, E* /*payload*/) {}

  virtual ~Hypergraph() { DestroyAll(); }

  template <typename T>
  Node* NewNode(const T& payload) {
    Node* node = new Node(next_node_identity_++, std::make_unique<T>(payload));
    LX_CHECK(nodes_.insert(node).second) << "nodes_.insert(node).second";
    return node;
  }

  // REQUIRES: every tail node and the head are nodes of this hypergraph.
  template <typename T>
  Edge* NewEdge(const std::vector<Node*>& tail, Node* head, const T& payload) {
    Edge* edge = new Edge(next_edge_identity_++, tail, head);
    edge->payload_ = std::make_unique<T>(payload);
    LX_CHECK(edges_.insert(edge).second) << "edges_.insert(edge).second";
    return edge;
  }

  bool DeleteEdge(Edge* edge) {
    if (edge == nullptr || edges_.erase(edge) == 0) return false;
    for (Node* node : edge->tail_) {
      auto& outs = node->out_edges_;
      outs.erase(std::remove(outs.begin(), outs.end(), edge), outs.end());
      --node->outdegree_;
    }
    auto& ins = edge->head_->in_edges_;
    ins.erase(std::find(ins.begin(), ins.end(), edge));
    --edge->head_->indegree_;
    delete edge;
    return true;
  }

  // Deletes the node with its in-edges. An edge the node is a tail of loses that tail
  // entry and stays while other tail entries remain (its rule is not changed).
  bool DeleteNode(Node* node) {
    if (node == nullptr || nodes_.erase(node) == 0) return false;
    while (!node->in_edges_.empty()) DeleteEdge(node->in_edges_.front());
    while (!node->out_edges_.empty()) {
      Edge* edge = node->out_edges_.front();
      auto pos = std::find(edge->tail_.begin(), edge->tail_.end(), node);
      LX_CHECK(pos != edge->tail_.end()) << "pos != edge->tail_.end()";
      edge->tail_.erase(pos);
      // With the tail empty, DeleteEdge leaves this node's out-list alone.
      if (edge->tail_.empty()) DeleteEdge(edge);
      node->out_edges_.erase(node->out_edges_.begin());
      --node->outdegree_;
    }
    delete node;
    return true;
  }

  // Every node after all tail nodes of its in-edges (leaves first, the root last); of the
  // nodes ready at one time the lowest identity comes first. O((nodes + tail entries) log).
  void TopoSort(std::vector<const Node*>* order) const {
    order->clear();
    if (nodes_.empty()) return;
    std::map<const Node*, int> indegree;
    std::set<const Node*, ByIdentity> ready;
    for (const Node* node : nodes_) {
      int count = 0;
      for (const Edge* edge : node->in_edges_) {
        for (const Node* n : edge->tail_) {
          LX_CHECK(n != node) << "n != node" << " node has self-loop";
          ++count;
        }
      }
      indegree[node] = count;
      if (count == 0) ready.insert(node);
    }
    order->reserve(nodes_.size());
    while (order->size() < nodes_.size()) {
      LX_CHECK(!ready.empty()) << "i2n != indegree2node.end()" << " this graph is cyclic";
      const Node* node = *ready.begin();
      ready.erase(ready.begin());
      order->push_back(node);
      for (const Edge* edge : node->out_edges_) {
        const Node* next = edge->head_;
        LX_CHECK(next != node) << "next != node" << " hypergraph contains self loop";
        auto it = indegree.find(next);
        LX_CHECK(it != indegree.end()) << "it != indegree2node.end()";
        LX_CHECK(0 < it->second) << "0 < *indegree";
        if (--it->second == 0) ready.insert(next);
      }
    }
  }

  // The node without out-edges; null when every node has one (or there are none).
  void GetRootNode(const Node** root) const {
    *root = nullptr;
    for (const Node* node : nodes_) {
      if (!node->out_edges_.empty()) continue;
      LX_CHECK(!*root) << "!*root" << " hypergraph has multiple root nodes";
      *root = node;
    }
  }

  const NodeSet& Nodes() const { return nodes_; }
  const EdgeSet& Edges() const { return edges_; }

 protected:
  void Clear() {
    DestroyAll();
    next_node_identity_ = 0;
    next_edge_identity_ = 0;
  }

  NodeSet nodes_;
  EdgeSet edges_;

 private:
  void DestroyAll() {
    for (Edge* edge : edges_) delete edge;
    for (Node* node : nodes_) delete node;
    edges_.clear();
    nodes_.clear();
  }

  uint64_t next_node_identity_ = 0;
  uint64_t next_edge_identity_ = 0;
};

}  // namespace ostrel_base

#endif  // LEXORA_NLP_OSTREL_BASE_HYPERGRAPH_H_
