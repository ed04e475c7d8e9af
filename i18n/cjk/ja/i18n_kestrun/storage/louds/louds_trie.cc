/*
 * Looks up, restores and lists the keys of a trie read in place from its image. Three parallel
 * parts work together: the LOUDS bits give the shape, the terminal bits mark the nodes where a key
 * ends, and the label array holds the byte that leads to each node. Node ids count from 1 and
 * index the other two parts as id - 1. Open must succeed before searches find anything; a null
 * edge_character_ marks a closed trie.
 */
#include "i18n/cjk/ja/i18n_kestrun/storage/louds/louds_trie.h"

#include <cstring>
#include <vector>

#include "base/logging.h"
#include "i18n/cjk/ja/i18n_kestrun/storage/louds/little_endian.h"

namespace i18n_kestrun::storage::louds {
namespace {

bool Fail(const char* condition) {
  LX_LOG(ERROR) << "Check failed: " << condition;
  return false;
}

}  // namespace

bool LoudsTrie::Open(const uint8_t* image, size_t image_size, size_t louds_lb0_cache_size,
                     size_t louds_lb1_cache_size, size_t louds_select0_cache_size,
                     size_t louds_select1_cache_size, size_t termvec_lb1_cache_size) {
  Close();
  if (image == nullptr || image_size < 16) return Fail("image_size >= 16");
  const int32_t louds_size = ReadInt32(image);
  const int32_t terminal_size = ReadInt32(image + 4);
  const int32_t num_character_bits = ReadInt32(image + 8);
  const int32_t edge_character_size = ReadInt32(image + 12);
  if (num_character_bits != 8) return Fail("num_character_bits == 8");
  if (edge_character_size <= 0) return Fail("edge_character_size > 0");
  // The signs are tested before the casts, and the sum is made in 64 bits so that large sizes
  // cannot wrap round and pass. Bytes left over after the labels are accepted.
  if (louds_size < 0 || terminal_size < 0 ||
      static_cast<uint64_t>(louds_size) + static_cast<uint64_t>(terminal_size) +
              static_cast<uint64_t>(edge_character_size) >
          image_size - 16) {
    return Fail("16 + louds_size + terminal_size + edge_character_size <= image_size");
  }
  const uint8_t* louds_image = image + 16;
  const uint8_t* terminal_image = louds_image + louds_size;
  if (!louds_.Init(louds_image, louds_size, louds_lb0_cache_size, louds_lb1_cache_size,
                   louds_select0_cache_size, louds_select1_cache_size) ||
      !terminal_bits_.Init(terminal_image, terminal_size, 0, termvec_lb1_cache_size)) {
    // louds_ may already have been accepted when the terminal bits are refused, so both are reset.
    Close();
    return false;
  }
  // Every node needs a label and a terminal bit.
  if (louds_.num_nodes() > edge_character_size || louds_.num_nodes() > terminal_size * 8) {
    Close();
    return Fail("num_nodes <= edge_character_size && num_nodes <= terminal_size * 8");
  }
  edge_character_ = reinterpret_cast<const char*>(terminal_image + terminal_size);
  return true;
}

void LoudsTrie::Close() {
  louds_.Reset();
  terminal_bits_.Reset();
  edge_character_ = nullptr;
}

// Scans the children one by one, as siblings have consecutive ids and edges. The node is moved
// even when the label is not found, so a caller that needs its old position must keep a copy.
bool LoudsTrie::MoveToChildByLabel(char label, Node* node) const {
  louds_.MoveToFirstChild(node);
  while (louds_.IsValidNode(*node)) {
    // An id past the labels only comes from a corrupt shape.
    if (node->node_id() < 1 || node->node_id() > louds_.num_nodes()) return false;
    if (edge_character_[node->node_id() - 1] == label) return true;
    Louds::MoveToNextSibling(node);
  }
  return false;
}

bool LoudsTrie::Traverse(std::string_view key, Node* node) const {
  for (char c : key) {
    if (!MoveToChildByLabel(c, node)) return false;
  }
  return true;
}

bool LoudsTrie::GetTerminalNodeFromKeyId(int key_id, Node* node) const {
  if (key_id < 0 || key_id >= num_keys()) return false;
  // Key ids number the terminal nodes from 0 in node order. With terminal bits 0 1 1 1, key 2 is
  // the third 1, at bit 3, which is node 4.
  const int node_id = terminal_bits_.Select1(key_id + 1) + 1;
  louds_.SetNodeFromId(node_id, node);
  return true;
}

int LoudsTrie::ExactSearch(std::string_view key) const {
  if (edge_character_ == nullptr) return -1;
  Node node;
  if (!Traverse(key, &node)) return -1;
  return IsTerminalNode(node) ? GetKeyIdOfTerminalNode(node) : -1;
}

// Climbs from the node to the root and so fills the buffer from its end. The view points into the
// tail of the buffer, not at its start, and lives as long as the buffer, which needs kMaxDepth + 1
// bytes.
std::string_view LoudsTrie::RestoreKeyString(Node node, char* buffer) const {
  char* const end = buffer + kMaxDepth;
  *end = '\0';
  char* p = end;
  while (!Louds::IsRoot(node)) {
    // The root test comes first, so a key of exactly kMaxDepth bytes passes with p at the buffer's
    // start.
    if (p == buffer || node.node_id() < 1 || node.node_id() > louds_.num_nodes()) {
      LX_LOG(ERROR) << "Key deeper than " << kMaxDepth << " bytes or outside the trie";
      return std::string_view();
    }
    *--p = edge_character_[node.node_id() - 1];
    louds_.MoveToParent(&node);
  }
  return std::string_view(p, static_cast<size_t>(end - p));
}

std::string_view LoudsTrie::RestoreKeyString(int key_id, char* buffer) const {
  Node node;
  if (!GetTerminalNodeFromKeyId(key_id, &node)) return std::string_view();
  return RestoreKeyString(node, buffer);
}

void LoudsTrie::PrefixSearch(std::string_view key,
                             const std::function<bool(std::string_view, int)>& callback) const {
  if (edge_character_ == nullptr) return;
  Node node;
  // A terminal root means that the empty key is stored, and it is a prefix of any text.
  if (IsTerminalNode(node) && !callback(key.substr(0, 0), GetKeyIdOfTerminalNode(node))) return;
  for (size_t i = 0; i < key.size(); ++i) {
    if (!MoveToChildByLabel(key[i], &node)) return;
    // The reported key is a view of the caller's text, so nothing is copied.
    if (IsTerminalNode(node) && !callback(key.substr(0, i + 1), GetKeyIdOfTerminalNode(node))) {
      return;
    }
  }
}

void LoudsTrie::PredictiveSearch(
    std::string_view prefix, const std::function<bool(std::string_view, int)>& callback) const {
  if (edge_character_ == nullptr) return;
  Node current;
  if (!Traverse(prefix, &current)) return;
  // One string is grown and cut back during the walk, so a callback that keeps a key must copy it.
  std::string key(prefix);
  auto valid = [this](const Node& node) {
    return louds_.IsValidNode(node) && node.node_id() <= louds_.num_nodes();
  };
  // Depth-first in stored child order; `path` holds the nodes below the prefix.
  std::vector<Node> path;
  // Adds the node to path and its label to key together; the two must stay in step for the pops
  // below. The result is false when the callback asks to stop.
  auto enter = [&](const Node& node) {
    path.push_back(node);
    key.push_back(edge_character_[node.node_id() - 1]);
    return !IsTerminalNode(node) || callback(key, GetKeyIdOfTerminalNode(node));
  };
  if (IsTerminalNode(current) && !callback(key, GetKeyIdOfTerminalNode(current))) return;
  // For keys a, ab, b and an empty prefix, the walk enters a, then ab. Node ab has no child and no
  // sibling and is popped; then a is popped and its sibling b entered.
  while (true) {
    Node child = current;
    louds_.MoveToFirstChild(&child);
    // Nodes deeper than kMaxDepth are passed over, as their keys would not fit the buffer of
    // RestoreKeyString.
    if (static_cast<int>(key.size()) < kMaxDepth && valid(child)) {
      if (!enter(child)) return;
      current = child;
      continue;
    }
    // Next sibling of the deepest node that has one.
    while (true) {
      // An empty path means the walk is back at the prefix's own node, whose siblings do not start
      // with the prefix.
      if (path.empty()) return;
      Node sibling = path.back();
      Louds::MoveToNextSibling(&sibling);
      path.pop_back();
      key.pop_back();
      if (valid(sibling)) {
        if (!enter(sibling)) return;
        current = sibling;
        break;
      }
    }
  }
}

}  // namespace i18n_kestrun::storage::louds
