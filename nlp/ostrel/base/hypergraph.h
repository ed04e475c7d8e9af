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
#include "nlp/ostrel/base/graph_elements.h"

namespace ostrel_base {

template <typename N, typename E>
class Hypergraph;
template <typename N, typename E>
class Hyperedge;

template <typename N, typename E>
class HypergraphNode : public graph_internal::NodeElement<N, Hyperedge<N, E>> {
 public:
  const N& GetItem() const { return *this->payload_; }
  N* MutableItem() { return this->payload_.get(); }

 private:
  friend class Hypergraph<N, E>;
  friend class Hyperedge<N, E>;
  using graph_internal::NodeElement<N, Hyperedge<N, E>>::NodeElement;
};

template <typename N, typename E>
class Hyperedge : public graph_internal::Element<E> {
 public:
  const E& GetItem() const { return *this->payload_; }
  E* MutableItem() { return this->payload_.get(); }
  const std::vector<HypergraphNode<N, E>*>& Tail() const { return tail_; }
  HypergraphNode<N, E>* head() const { return head_; }

 private:
  friend class Hypergraph<N, E>;
  Hyperedge(uint64_t identity, const std::vector<HypergraphNode<N, E>*>& tail,
            HypergraphNode<N, E>* head)
      : graph_internal::Element<E>(identity, nullptr), tail_(tail), head_(head) {
    for (HypergraphNode<N, E>* node : tail_) {
      node->out_edges_.push_back(this);
      ++node->outdegree_;
    }
    LX_CHECK(head_ != nullptr) << "head_";
    head_->in_edges_.push_back(this);
    ++head_->indegree_;
  }

  std::vector<HypergraphNode<N, E>*> tail_;
  HypergraphNode<N, E>* head_;
};

template <typename N, typename E>
class Hypergraph
    : public graph_internal::ElementSets<N, E, HypergraphNode<N, E>, Hyperedge<N, E>> {
  using Base = graph_internal::ElementSets<N, E, HypergraphNode<N, E>, Hyperedge<N, E>>;

 public:
  using Node = HypergraphNode<N, E>;
  using Edge = Hyperedge<N, E>;
  using ByIdentity = graph_internal::ByIdentity;
  using typename Base::EdgeSet;
  using typename Base::NodeSet;

  Hypergraph() = default;

  template <typename T>
  Node* NewNode(const T& payload) {
    return this->Adopt(new Node(this->TakeNodeIdentity(), std::make_unique<T>(payload)));
  }

  // REQUIRES: every tail node and the head are nodes of this hypergraph.
  template <typename T>
  Edge* NewEdge(const std::vector<Node*>& tail, Node* head, const T& payload) {
    Edge* edge = new Edge(this->TakeEdgeIdentity(), tail, head);
    edge->payload_ = std::make_unique<T>(payload);
    return this->Adopt(edge);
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
  using Base::Clear;
  using Base::edges_;
  using Base::nodes_;
};

}  // namespace ostrel_base

#endif  // LEXORA_NLP_OSTREL_BASE_HYPERGRAPH_H_
