// The word lattice of one text: for every byte position the nodes that begin there and
// the nodes that end there, framed by a BOS node (end list 0) and an EOS node (begin list
// at the key length). The lattice owns its nodes, which come from a pool that is emptied,
// not freed, whenever the key is replaced.
//
// One thread at a time; the debug display node is process-wide and guarded.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_CONVERTER_LATTICE_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_CONVERTER_LATTICE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/cjk/ja/i18n_kestrun/converter/free_list.h"
#include "i18n/cjk/ja/i18n_kestrun/converter/node.h"

namespace i18n_kestrun {

class NodeAllocator {
 public:
  static constexpr size_t kChunkSize = 1024;
  static constexpr size_t kMaxNodesSize = 8192;

  NodeAllocator() : node_freelist_(kChunkSize) {}

  // A cleared node from the pool.
  Node* NewNode() {
    Node* node = node_freelist_.Alloc();
    node->Init();
    ++node_count_;
    return node;
  }
  void Free() {
    node_freelist_.Free();
    node_count_ = 0;
  }
  size_t max_nodes_size() const { return kMaxNodesSize; }
  size_t node_count() const { return node_count_; }

 private:
  FreeList<Node> node_freelist_;
  size_t node_count_ = 0;
};

class Lattice {
 public:
  Lattice();
  Lattice(const Lattice&) = delete;
  Lattice& operator=(const Lattice&) = delete;
  ~Lattice();

  NodeAllocator* node_allocator() const { return node_allocator_.get(); }
  Node* NewNode() { return node_allocator_->NewNode(); }

  // Clears the lattice, takes the key and makes the BOS and EOS nodes.
  void SetKey(std::string_view key);
  const std::string& key() const { return key_; }
  void Clear();
  bool has_lattice() const { return !begin_nodes_.empty(); }

  // Puts the list `nodes` (linked through bnext) in front of begin list `pos`, each node
  // at the head of the end list where it ends (clipped to the key).
  void Insert(size_t pos, Node* nodes);

  Node* begin_nodes(size_t pos) const { return begin_nodes_[pos]; }
  Node* end_nodes(size_t pos) const { return end_nodes_[pos]; }
  Node* bos_nodes() const { return end_nodes_[0]; }
  Node* eos_nodes() const { return begin_nodes_[key_.size()]; }

  size_t history_end_pos() const { return history_end_pos_; }
  void set_history_end_pos(size_t pos) { history_end_pos_ = pos; }

  // REQUIRES: pos <= key().size().
  size_t cache_info(size_t pos) const;
  void SetCacheInfo(size_t pos, size_t length);

  // Keeps the nodes of the common prefix (in whole characters) when it is more than half
  // of the old key and the pool is not over its limit; else starts over.
  void UpdateKey(std::string_view new_key);
  // REQUIRES: new_len <= key().size().
  void ShrinkKey(size_t new_len);
  void AddSuffix(std::string_view suffix);
  // Restores the word cost of kept nodes and unlinks every other node but BOS and EOS.
  void ResetNodeCost();

  // The best path along `prev` links, and with a display node set, the paths that lost to
  // it there. Empty without a lattice.
  std::string DebugString() const;
  static void SetDebugDisplayNode(size_t begin_pos, size_t end_pos, std::string_view value);
  static void ResetDebugDisplayNode();

 private:
  Node* NewBosNode();
  Node* NewEosNode(size_t pos);

  std::string key_;
  size_t history_end_pos_ = 0;
  std::vector<Node*> begin_nodes_;
  std::vector<Node*> end_nodes_;
  std::unique_ptr<NodeAllocator> node_allocator_;
  std::vector<size_t> cache_info_;
};

}  // namespace i18n_kestrun

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_CONVERTER_LATTICE_H_
