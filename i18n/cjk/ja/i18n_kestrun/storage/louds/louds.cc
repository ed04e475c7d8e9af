/*
 * Moves through a tree stored as bits, where each node's children are a run of 1 bits closed by a
 * 0. Init fills tables for the low ordinals, and the moves turn to the bit index for the rest.
 */
#include "i18n/cjk/ja/i18n_kestrun/storage/louds/louds.h"

#include <algorithm>

namespace i18n_kestrun::storage::louds {

bool Louds::Init(const uint8_t* image, int length, size_t bitvec_lb0_cache_size,
                 size_t bitvec_lb1_cache_size, size_t select0_cache_size,
                 size_t select1_cache_size) {
  Reset();
  if (!index_.Init(image, length, bitvec_lb0_cache_size, bitvec_lb1_cache_size)) return false;
  select0_cache_size = std::min(select0_cache_size, static_cast<size_t>(index_.GetNum0Bits()));
  select1_cache_size = std::min(select1_cache_size, static_cast<size_t>(index_.GetNum1Bits()));
  select0_cache_.assign(select0_cache_size, 0);
  select1_cache_.assign(select1_cache_size, 0);
  // Entry 0 is unused, as select counts from 1. The stored value is already one past the 0 bit,
  // the place of the first child.
  for (size_t i = 1; i < select0_cache_size; ++i) {
    select0_cache_[i] = index_.Select0(static_cast<int>(i)) + 1;
  }
  for (size_t i = 1; i < select1_cache_size; ++i) {
    select1_cache_[i] = index_.Select1(static_cast<int>(i));
  }
  return true;
}

void Louds::Reset() {
  index_.Reset();
  select0_cache_.clear();
  select1_cache_.clear();
}

void Louds::MoveToFirstChild(Node* node) const {
  const int id = node->node_id_;
  node->edge_index_ = static_cast<size_t>(id) < select0_cache_.size()
                          ? select0_cache_[static_cast<size_t>(id)]
                          : index_.Select0(id) + 1;
  // There are id zeros before the edge, so edge - id ones precede it. In 10 110 10 0 0, node 2 has
  // its first child at edge 5, which is node 5 - 2 + 1 = 4.
  node->node_id_ = node->edge_index_ - id + 1;
}

void Louds::MoveToParent(Node* node) const {
  // The same sum backwards: edge 5 and node 4 give parent 2.
  node->node_id_ = node->edge_index_ - node->node_id_ + 1;
  SetNodeFromId(node->node_id_, node);
}

void Louds::SetNodeFromId(int node_id, Node* node) const {
  node->node_id_ = node_id;
  node->edge_index_ = node_id >= 0 && static_cast<size_t>(node_id) < select1_cache_.size()
                          ? select1_cache_[static_cast<size_t>(node_id)]
                          : index_.Select1(node_id);
}

}  // namespace i18n_kestrun::storage::louds
