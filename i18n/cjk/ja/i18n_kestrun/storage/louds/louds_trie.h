// A byte-labelled trie in LOUDS form, read in place from its image:
//
//   uint32 LOUDS bytes, uint32 terminal bytes, uint32 bits per label (8),
//   uint32 label bytes (>= 1), then the LOUDS bits, the terminal bits and one label per
//   node (by node id - 1), all little-endian.
//
// A key's id is the number of terminal nodes before its node in breadth-first order.
// Children are tried in stored order. The image must outlive the trie; immutable after
// Open, so lookups may run in parallel.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_STORAGE_LOUDS_LOUDS_TRIE_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_STORAGE_LOUDS_LOUDS_TRIE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "i18n/cjk/ja/i18n_kestrun/storage/louds/louds.h"
#include "i18n/cjk/ja/i18n_kestrun/storage/louds/simple_succinct_bit_vector_index.h"

namespace i18n_kestrun::storage::louds {

class LoudsTrie {
 public:
  using Node = Louds::Node;
  // Keys are at most this long; RestoreKeyString needs a buffer one byte longer.
  static constexpr int kMaxDepth = 256;

  LoudsTrie() = default;
  LoudsTrie(const LoudsTrie&) = delete;
  LoudsTrie& operator=(const LoudsTrie&) = delete;

  // Checks the header and that every part lies within the `image_size` bytes; logs the
  // failed condition and returns false when it does not hold.
  bool Open(const uint8_t* image, size_t image_size, size_t louds_lb0_cache_size = 0,
            size_t louds_lb1_cache_size = 0, size_t louds_select0_cache_size = 0,
            size_t louds_select1_cache_size = 0, size_t termvec_lb1_cache_size = 0);
  void Close();

  bool MoveToChildByLabel(char label, Node* node) const;
  // Moves label by label, stopping at the first failure.
  bool Traverse(std::string_view key, Node* node) const;
  bool IsTerminalNode(const Node& node) const {
    return terminal_bits_.Get(node.node_id() - 1);
  }
  char GetEdgeLabelToParentNode(const Node& node) const {
    return edge_character_[node.node_id() - 1];
  }
  // REQUIRES: IsTerminalNode(node).
  int GetKeyIdOfTerminalNode(const Node& node) const {
    return terminal_bits_.Rank1(node.node_id() - 1);
  }
  // False for an id outside the trie.
  bool GetTerminalNodeFromKeyId(int key_id, Node* node) const;

  // Key id of `key`, or -1.
  int ExactSearch(std::string_view key) const;

  // The key of `node` written at the end of `buffer` (kMaxDepth + 1 bytes); empty when the
  // node lies deeper than kMaxDepth (a corrupt image).
  std::string_view RestoreKeyString(Node node, char* buffer) const;
  // Empty for an id outside the trie.
  std::string_view RestoreKeyString(int key_id, char* buffer) const;

  // Every key that is a prefix of `key`, shortest first, with its id; stops when the
  // callback returns false.
  void PrefixSearch(std::string_view key,
                    const std::function<bool(std::string_view, int)>& callback) const;
  // Every key that starts with `prefix`, in label order below it, with its id; stops when
  // the callback returns false.
  void PredictiveSearch(std::string_view prefix,
                        const std::function<bool(std::string_view, int)>& callback) const;

  int num_keys() const { return terminal_bits_.GetNum1Bits(); }

 private:
  Louds louds_;
  SimpleSuccinctBitVectorIndex terminal_bits_;
  const char* edge_character_ = nullptr;
};

}  // namespace i18n_kestrun::storage::louds

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_STORAGE_LOUDS_LOUDS_TRIE_H_
