/*
 * Holds the words of one key in singly linked lists, two per byte position: bnext chains what
 * begins there, enext what ends there, so an inserted word sits in one list of each kind. SetKey
 * must come before Insert; UpdateKey either edits the key in place through ShrinkKey and AddSuffix
 * or calls SetKey. Unlinking a node does not return it to the pool; Clear empties that as a whole.
 * DebugString follows the prev links, which the caller has to set.
 */
#include "i18n/cjk/ja/i18n_kestrun/converter/lattice.h"

#include <algorithm>
#include <mutex>
#include <sstream>

#include "base/logging.h"
#include "i18n/cjk/ja/i18n_kestrun/base/util.h"

namespace i18n_kestrun {
namespace {

struct DebugDisplayNode {
  size_t begin_pos = 0;
  size_t end_pos = 0;
  std::string value;
};

std::mutex& DisplayMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

DebugDisplayNode& DisplayNode() {
  static DebugDisplayNode* node = new DebugDisplayNode;
  return *node;
}

void NodeText(const Node* node, std::ostream* os) {
  LX_CHECK(node != nullptr) << "node";
  // The connection cost is not stored but recovered from the running totals: cost 15 with wcost 10
  // after a predecessor of cost 0 prints con:5. Without a prev the predecessor counts as 0.
  const int prev_cost = node->prev == nullptr ? 0 : node->prev->cost;
  *os << "[con:" << node->cost - prev_cost - node->wcost << "]"
      << "[lid:" << node->lid << "]"
      << "\"" << node->value << "\""
      << "[wcost:" << node->wcost << "]"
      << "[cost:" << node->cost << "]"
      << "[rid:" << node->rid << "]";
}

void PathText(const Node* end_node, std::ostream* os) {
  LX_CHECK(end_node != nullptr) << "end_node";
  std::vector<const Node*> path;
  // The prev links run from end to start, so the path is collected first and printed in reverse.
  for (const Node* n = end_node; n != nullptr; n = n->prev) path.push_back(n);
  for (auto it = path.rbegin(); it != path.rend(); ++it) NodeText(*it, os);
}

// Unlinks from a list (through `link`) every node that `remove` selects.
template <typename Remove>
void RemoveFromList(Node** head, Node* Node::*link, Remove remove) {
  // The last node kept, from which removed neighbours are bridged. A removed node's own links stay
  // as they are, so its place in the other kind of list is untouched.
  Node* prev = nullptr;
  for (Node* node = *head; node != nullptr;) {
    Node* following = node->*link;
    if (remove(node)) {
      if (prev == nullptr) {
        *head = following;
      } else {
        LX_CHECK(prev->*link == node)
            << (link == &Node::bnext ? "prev->bnext == node" : "prev->enext == node");
        prev->*link = following;
      }
    } else {
      prev = node;
    }
    node = following;
  }
}

}  // namespace

Lattice::Lattice() : node_allocator_(std::make_unique<NodeAllocator>()) {}
Lattice::~Lattice() = default;

Node* Lattice::NewBosNode() {
  Node* node = NewNode();
  node->value = "BOS";
  node->node_type = Node::BOS_NODE;
  return node;
}

Node* Lattice::NewEosNode(size_t pos) {
  Node* node = NewNode();
  node->value = "EOS";
  node->node_type = Node::EOS_NODE;
  node->begin_pos = node->end_pos = static_cast<uint16_t>(pos);
  return node;
}

void Lattice::SetKey(std::string_view key) {
  // The pool has to be emptied before BOS and EOS are taken from it; emptied afterwards, it would
  // hand out their memory again.
  Clear();
  key_ = std::string(key);
  // Positions 0 to the key size need size + 1 lists; the other three stay null, so a lookup just
  // past the end finds an empty list.
  const size_t size = key_.size() + 4;
  begin_nodes_.assign(size, nullptr);
  end_nodes_.assign(size, nullptr);
  cache_info_.assign(size, 0);
  end_nodes_[0] = NewBosNode();
  begin_nodes_[key_.size()] = NewEosNode(key_.size());
}

void Lattice::Clear() {
  key_.clear();
  begin_nodes_.clear();
  end_nodes_.clear();
  cache_info_.clear();
  node_allocator_->Free();
  history_end_pos_ = 0;
}

void Lattice::Insert(size_t pos, Node* nodes) {
  if (nodes == nullptr) return;
  Node* last = nullptr;
  for (Node* node = nodes; node != nullptr; node = node->bnext) {
    // A word may run past the key: at pos 1 of a 4-byte key, 5 bytes would end at 6 and are
    // clipped to 4.
    const size_t end_pos = std::min(key_.size(), pos + node->key.size());
    node->begin_pos = static_cast<uint16_t>(pos);
    node->end_pos = static_cast<uint16_t>(end_pos);
    node->cost = 0;
    node->prev = nullptr;
    node->next = nullptr;
    // Pushing at the head reverses the order of `nodes` within an end list, while the begin list
    // keeps it.
    node->enext = end_nodes_[end_pos];
    end_nodes_[end_pos] = node;
    last = node;
  }
  last->bnext = begin_nodes_[pos];
  begin_nodes_[pos] = nodes;
}

size_t Lattice::cache_info(size_t pos) const {
  LX_CHECK(pos <= key_.size()) << "pos <= key_.size()";
  return cache_info_[pos];
}

void Lattice::SetCacheInfo(size_t pos, size_t length) {
  LX_CHECK(pos <= key_.size()) << "pos <= key_.size()";
  cache_info_[pos] = length;
}

void Lattice::UpdateKey(std::string_view new_key) {
  size_t prefix = 0;
  while (prefix < key_.size() && prefix < new_key.size()) {
    // Compares whole characters, since a byte comparison could stop inside one: う and え share
    // their first two UTF-8 bytes, yet あいう against あいえ gives 6, not 8.
    const size_t old_len = Util::OneCharLen(key_.data() + prefix);
    const size_t new_len = Util::OneCharLen(new_key.data() + prefix);
    if (old_len != new_len || prefix + old_len > key_.size() || prefix + new_len > new_key.size() ||
        key_.compare(prefix, old_len, new_key.substr(prefix, new_len)) != 0) {
      break;
    }
    prefix += old_len;
  }
  // With 6 of 9 bytes shared, 12 > 9 keeps the nodes; exactly half, or an empty old key, starts
  // over. The node count matters because in-place edits take new BOS and EOS nodes and return
  // none.
  if (prefix * 2 > key_.size() && node_allocator_->node_count() <= NodeAllocator::kMaxNodesSize) {
    const std::string suffix(new_key.substr(prefix));
    ShrinkKey(prefix);
    AddSuffix(suffix);
  } else {
    SetKey(new_key);
  }
}

void Lattice::ShrinkKey(size_t new_len) {
  const size_t old_len = key_.size();
  LX_CHECK(new_len <= old_len) << "new_len <= old_len";
  if (new_len == old_len) return;
  for (size_t pos = 0; pos < new_len; ++pos) {
    RemoveFromList(&begin_nodes_[pos], &Node::bnext,
                   [new_len](const Node* n) { return n->end_pos > new_len; });
  }
  // Words beginning at new_len go, together with the old EOS, whereas words ending exactly there
  // stay: the end lists are cleared from new_len + 1.
  for (size_t pos = new_len; pos <= old_len; ++pos) begin_nodes_[pos] = nullptr;
  for (size_t pos = new_len + 1; pos <= old_len; ++pos) end_nodes_[pos] = nullptr;
  begin_nodes_[new_len] = NewEosNode(new_len);
  // A cached length may not reach past the cut: 9 at position 0 becomes 6 when the key shrinks to
  // 6.
  for (size_t j = 0; j < new_len; ++j) cache_info_[j] = std::min(cache_info_[j], new_len - j);
  std::fill(cache_info_.begin() + static_cast<std::ptrdiff_t>(new_len), cache_info_.end(), 0);
  key_.resize(new_len);
}

void Lattice::AddSuffix(std::string_view suffix) {
  if (suffix.empty()) return;
  const size_t old_len = key_.size();
  const size_t new_len = old_len + suffix.size();
  begin_nodes_.resize(new_len + 4);
  end_nodes_.resize(new_len + 4);
  // Starting at old_len drops the former EOS; the end list there is kept, since its words now
  // border on the suffix.
  for (size_t pos = old_len; pos < begin_nodes_.size(); ++pos) begin_nodes_[pos] = nullptr;
  for (size_t pos = old_len + 1; pos < end_nodes_.size(); ++pos) end_nodes_[pos] = nullptr;
  end_nodes_[0] = NewBosNode();
  begin_nodes_[new_len] = NewEosNode(new_len);
  cache_info_.resize(new_len + 4, 0);
  key_.append(suffix);
}

void Lattice::ResetNodeCost() {
  auto reset_or_remove = [](Node* node) {
    if (node->node_type == Node::BOS_NODE || node->node_type == Node::EOS_NODE) return false;
    if (node->attributes & Node::KEEP_ON_RESET) {
      node->wcost = node->base_wcost;
      return false;
    }
    return true;
  };
  // Both lists need the pass, or a removed word would still be reachable through the other. The
  // bound includes the EOS list and the words ending at the key's end.
  for (size_t pos = 0; pos <= key_.size(); ++pos) {
    RemoveFromList(&begin_nodes_[pos], &Node::bnext, reset_or_remove);
    RemoveFromList(&end_nodes_[pos], &Node::enext, reset_or_remove);
  }
}

void Lattice::SetDebugDisplayNode(size_t begin_pos, size_t end_pos, std::string_view value) {
  std::lock_guard<std::mutex> lock(DisplayMutex());
  DisplayNode() = {begin_pos, end_pos, std::string(value)};
}

void Lattice::ResetDebugDisplayNode() {
  std::lock_guard<std::mutex> lock(DisplayMutex());
  // An empty value switches the display off; the positions left behind are not read.
  DisplayNode().value.clear();
}

std::string Lattice::DebugString() const {
  if (!has_lattice()) return "";
  std::ostringstream os;
  const Node* eos = eos_nodes();
  os << "Best path: ";
  PathText(eos, &os);
  os << "\n";
  DebugDisplayNode display;
  {
    std::lock_guard<std::mutex> lock(DisplayMutex());
    display = DisplayNode();
  }
  if (display.value.empty()) return os.str();
  // Goes back along the best path while the display node could still lie before n. Words ending
  // where n begins are its possible predecessors, and the first one whose prev chain holds the
  // display node is reported.
  for (const Node* n = eos; n != nullptr && n->prev != nullptr && n->begin_pos >= display.end_pos;
       n = n->prev) {
    bool found = false;
    for (const Node* e = end_nodes_[n->begin_pos]; e != nullptr && !found; e = e->enext) {
      if (e->prev == nullptr) continue;
      for (const Node* w = e; w->prev != nullptr; w = w->prev) {
        if (w->begin_pos == display.begin_pos && w->end_pos == display.end_pos &&
            w->value == display.value) {
          os << "The path ";
          PathText(e, &os);
          os << " ( + connection cost + wcost: " << n->wcost << ")\n"
             << "was defeated by the path ";
          PathText(n->prev, &os);
          os << " connecting to the node ";
          NodeText(n, &os);
          os << "\n";
          found = true;
          break;
        }
      }
    }
  }
  return os.str();
}

}  // namespace i18n_kestrun
