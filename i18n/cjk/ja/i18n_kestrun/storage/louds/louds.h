// Level-order unary degree sequence: the tree shape of a LOUDS trie, navigated by rank and
// select. Node ids are 1-based breadth-first numbers; the root is (edge index 0, id 1).
//
// Reads the bit array in place; the image must outlive the object. Immutable after Init.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_STORAGE_LOUDS_LOUDS_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_STORAGE_LOUDS_LOUDS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "i18n/cjk/ja/i18n_kestrun/storage/louds/simple_succinct_bit_vector_index.h"

namespace i18n_kestrun::storage::louds {

class Louds {
 public:
  class Node {
   public:
    int edge_index() const { return edge_index_; }
    int node_id() const { return node_id_; }

   private:
    friend class Louds;
    int edge_index_ = 0;
    int node_id_ = 1;
  };

  Louds() = default;
  Louds(const Louds&) = delete;
  Louds& operator=(const Louds&) = delete;

  // False when the bit array is rejected (its length is not a multiple of 4).
  bool Init(const uint8_t* image, int length, size_t bitvec_lb0_cache_size,
            size_t bitvec_lb1_cache_size, size_t select0_cache_size, size_t select1_cache_size);
  void Reset();

  static bool IsRoot(const Node& node) { return node.node_id_ == 1; }
  void MoveToFirstChild(Node* node) const;
  static void MoveToNextSibling(Node* node) {
    ++node->edge_index_;
    ++node->node_id_;
  }
  void MoveToParent(Node* node) const;
  // The node's incoming bit is a 1 (a missing first child or the step past the last
  // sibling lands on a 0 bit or past the end).
  bool IsValidNode(const Node& node) const {
    return node.edge_index_ >= 0 && node.edge_index_ < index_.bits() &&
           index_.Get(node.edge_index_);
  }
  // Nodes of the tree (the 1 bits).
  int num_nodes() const { return index_.GetNum1Bits(); }
  // For a node reached from the root; used to locate a key id's node.
  void SetNodeFromId(int node_id, Node* node) const;

 private:
  SimpleSuccinctBitVectorIndex index_;
  std::vector<int> select0_cache_;
  std::vector<int> select1_cache_;
};

}  // namespace i18n_kestrun::storage::louds

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_STORAGE_LOUDS_LOUDS_H_
