// What the graph (graph.h) and the hypergraph (hypergraph.h) containers share: elements
// numbered in creation order that own a payload, nodes with in- and out-lists, node and
// edge sets ordered by that number, the four payload hooks of a derived container, and the
// bookkeeping that creates, numbers and destroys the elements. Each container adds its own
// edges (one tail, or a list of tails) and its own algorithms.
//
// A container owns its elements and belongs to one thread at a time.
#ifndef LEXORA_NLP_OSTREL_BASE_GRAPH_ELEMENTS_H_
#define LEXORA_NLP_OSTREL_BASE_GRAPH_ELEMENTS_H_

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "nlp/ostrel/base/graph.pb.h"
#include "nlp/ostrel/base/search_pool.h"

namespace ostrel_base::graph_internal {

// Orders nodes or edges by identity (creation number).
struct ByIdentity {
  template <typename T>
  bool operator()(const T* a, const T* b) const {
    return a->identity() < b->identity();
  }
};

// A node or an edge: its creation number and its payload (of a class derived from P).
template <typename P>
class Element {
 public:
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  uint64_t identity() const { return identity_; }

  // A chart makes and drops thousands of elements per sentence: their blocks come from the
  // pool. An element is deleted through its own class, so `bytes` is that class's size.
  static void* operator new(size_t bytes) { return PoolAllocate(bytes); }
  static void operator delete(void* block, size_t bytes) { PoolFree(block, bytes); }

 protected:
  Element(uint64_t identity, std::unique_ptr<P> payload)
      : identity_(identity), payload_(std::move(payload)) {}

  uint64_t identity_;
  std::unique_ptr<P> payload_;
};

// A node with the edges that lead to it and away from it, in creation order.
template <typename N, typename EdgeT>
class NodeElement : public Element<N> {
 public:
  // Edges whose head is this node.
  const std::vector<EdgeT*>& in_edges() const { return in_edges_; }
  // Edges that leave this node: one entry per time the node is a tail of the edge.
  const std::vector<EdgeT*>& out_edges() const { return out_edges_; }
  int32_t Indegree() const { return indegree_; }
  int32_t Outdegree() const { return outdegree_; }

 protected:
  using Element<N>::Element;

  std::vector<EdgeT*> in_edges_;
  std::vector<EdgeT*> out_edges_;
  int32_t indegree_ = 0;
  int32_t outdegree_ = 0;
};

// The element sets of a container with nodes NodeT (payloads N) and edges EdgeT (payloads
// E), and the payload hooks of a derived container.
template <typename N, typename E, typename NodeT, typename EdgeT>
class ElementSets {
 public:
  using NodeSet = std::set<NodeT*, ByIdentity, PoolAllocator<NodeT*>>;
  using EdgeSet = std::set<EdgeT*, ByIdentity, PoolAllocator<EdgeT*>>;

  ElementSets(const ElementSets&) = delete;
  ElementSets& operator=(const ElementSets&) = delete;

  // Payload hooks for derived containers; the base writes and reads no payload data.
  virtual void SerializeNode(const N& /*payload*/, NodePB* /*pb*/) const {}
  virtual void SerializeEdge(const E& /*payload*/, EdgePB* /*pb*/) const {}
  virtual void DeserializeNode(const NodePB& /*pb*/, N* /*payload*/) {}
  virtual void DeserializeEdge(const EdgePB& /*pb*/, E* /*payload*/) {}

  virtual ~ElementSets() { DestroyAll(); }

 protected:
  ElementSets() = default;

  uint64_t TakeNodeIdentity() { return next_node_identity_++; }
  uint64_t TakeEdgeIdentity() { return next_edge_identity_++; }
  // Takes ownership of a new element. A new element has the largest identity of its set,
  // so it goes in at the end without a walk down the tree.
  NodeT* Adopt(NodeT* node) {
    AppendNew(&nodes_, node);
    return node;
  }
  EdgeT* Adopt(EdgeT* edge) {
    AppendNew(&edges_, edge);
    return edge;
  }

  // Destroys every node and edge; numbering starts again at 0.
  void Clear() {
    DestroyAll();
    next_node_identity_ = 0;
    next_edge_identity_ = 0;
  }

  NodeSet nodes_;
  EdgeSet edges_;

 private:
  template <typename Set, typename T>
  static void AppendNew(Set* set, T* element) {
    const size_t before = set->size();
    set->insert(set->end(), element);
    LX_CHECK(set->size() > before) << "a new element's identity is already in its set";
  }

  void DestroyAll() {
    for (EdgeT* edge : edges_) delete edge;
    for (NodeT* node : nodes_) delete node;
    edges_.clear();
    nodes_.clear();
  }

  uint64_t next_node_identity_ = 0;
  uint64_t next_edge_identity_ = 0;
};

}  // namespace ostrel_base::graph_internal

#endif  // LEXORA_NLP_OSTREL_BASE_GRAPH_ELEMENTS_H_
