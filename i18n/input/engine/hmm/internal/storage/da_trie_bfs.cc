// The double-array trie's breadth-first lattice searches: exact and prefix over one node
// per status, wildcard over the set of nodes one pattern label reaches.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "i18n/input/engine/hmm/internal/storage/bfs_trie_iterator_base.h"
#include "i18n/input/engine/hmm/internal/storage/da_trie.h"

namespace z18a_vuvir::engine::hmm {

// Node numbers are cell indexes, and 0 stands for "no node" in every search here, which is why the
// root sits at 1.
constexpr uint32_t kDATrieBfsRoot = 1;

// The entry accessors both double-array searches share: the current entry is a leaf.
template <typename T>
class DATrieBfsLeafEntries : public BFSTrieIteratorBase<T> {
 public:
  // The trie is borrowed, not owned, so it must outlive the iterator.
  DATrieBfsLeafEntries(const DATrie* trie, const BFSIteratorOptions& options)
      : BFSTrieIteratorBase<T>(options), trie_(trie) {}

 protected:
  bool EntryDone() const override { return leaf_ == 0; }
  bool GetEntryNodeId(uint32_t* node_id) const override {
    if (leaf_ == 0) return false;
    *node_id = leaf_;
    return true;
  }
  // The test on leaf_ comes first, so the trie is not asked about node 0 once the entries have run
  // out.
  bool GetEntryValue(MemoryChunk* value) const override {
    return leaf_ != 0 && trie_->GetValue(leaf_, 0, value);
  }
  // A leaf holds exactly one value, so its index can only be 0.
  bool GetEntryValueIndex(size_t* index) const override {
    if (leaf_ == 0) return false;
    *index = 0;
    return true;
  }
  bool GetEntryKey(std::string* key) const override {
    return leaf_ != 0 && trie_->GetKey(leaf_, key);
  }
  bool IsEntryKeyExactMatch() const override { return leaf_ != 0; }

  const DATrie* trie_;
  uint32_t leaf_ = 0;
};

class DATrie::BFSExactMatchIterator : public DATrieBfsLeafEntries<uint32_t> {
 public:
  using DATrieBfsLeafEntries<uint32_t>::DATrieBfsLeafEntries;

 protected:
  // An empty label leaves the search on the same node. Otherwise the walk goes on from state, and
  // a missing child yields 0, which is reported as failure.
  bool Push(std::string_view label, const uint32_t& state, int, int,
            uint32_t* new_state) override {
    *new_state = label.empty() ? state : trie_->FindTrieNode(label, state);
    return *new_state != 0;
  }
  bool PushFromRoot(std::string_view label, uint32_t* new_state) override {
    return Push(label, kDATrieBfsRoot, 0, 0, new_state);
  }
  // A status offers at most one entry, the leaf below its node, so NextEntry has only to clear
  // leaf_.
  bool PrepareEntry(const uint32_t& state, bool, int, int) override {
    int32_t value = 0;
    leaf_ = trie_->FindLeafNode(state, &value);
    return leaf_ != 0;
  }
  void NextEntry() override { leaf_ = 0; }
};

class DATrie::BFSPrefixIterator : public DATrie::BFSExactMatchIterator {
 public:
  using BFSExactMatchIterator::BFSExactMatchIterator;

 protected:
  // own_leaf_ is looked up even when completions are wanted, because IsEntryKeyExactMatch compares
  // each listed leaf with it. With keys "ab" and "abc" and the query "ab", only the first is
  // exact.
  bool PrepareEntry(const uint32_t& state, bool expand_prefix, int vertex,
                    int status_index) override {
    int32_t value = 0;
    own_leaf_ = trie_->FindLeafNode(state, &value);
    expanding_ = expand_prefix;
    if (!expanding_) {
      leaf_ = own_leaf_;
      return leaf_ != 0;
    }
    // The text is kept in query_ because NextEntry passes it again, with the current leaf as the
    // cursor, to find the following completion.
    GetQuery(vertex, status_index, &query_);
    leaf_ = trie_->PrefixFindFirstValue(query_, &value);
    return leaf_ != 0;
  }
  void NextEntry() override {
    if (!expanding_ || leaf_ == 0) {
      leaf_ = 0;
      return;
    }
    int32_t value = 0;
    leaf_ = trie_->PrefixFindNextValue(query_, leaf_, &value);
  }
  bool IsEntryKeyExactMatch() const override { return leaf_ != 0 && leaf_ == own_leaf_; }

 private:
  bool expanding_ = false;
  uint32_t own_leaf_ = 0;
  std::string query_;
};

class DATrie::BFSWildcardMatchIterator
    : public DATrieBfsLeafEntries<TrieSearchStatusHolder<uint32_t>> {
 public:
  using NodeSet = TrieSearchStatusHolder<uint32_t>;

  // The lower bound is raised to 1 so that a wildcard cannot step over byte 0, the end-of-key
  // edge. The upper one is cut to 255 so that the cast to a byte in Walk cannot wrap.
  BFSWildcardMatchIterator(const DATrie* trie, const BFSIteratorOptions& options)
      : DATrieBfsLeafEntries<NodeSet>(trie, options),
        wildcard_(static_cast<uint8_t>(options.wildcard)),
        lowest_(std::max(options.wildcard_min, 1)),
        highest_(std::min(options.wildcard_max, 255)) {}

 protected:
  bool Push(std::string_view label, const NodeSet& state, int, int, NodeSet* new_state) override {
    if (label.empty()) {
      *new_state = state;
      return !state.empty();
    }
    // Walk only adds nodes, so the target set has to start empty.
    new_state->CleanUp();
    for (size_t i = 0; i < state.size(); ++i) Walk(label, 0, state[i], new_state);
    return !new_state->empty();
  }
  bool PushFromRoot(std::string_view label, NodeSet* new_state) override {
    NodeSet root;
    root.Add(kDATrieBfsRoot);
    return Push(label, root, 0, 0, new_state);
  }
  bool PrepareEntry(const NodeSet& state, bool, int, int) override {
    nodes_ = state;
    position_ = 0;
    FindEntryFrom(0);
    return leaf_ != 0;
  }
  void NextEntry() override {
    // Once the set is used up, leaf_ is 0 and further calls change nothing.
    if (leaf_ != 0) FindEntryFrom(position_ + 1);
  }

 private:
  // Positions are full-width indexes, so labels of any length are walked without wrapping.
  void Walk(std::string_view label, size_t pos, uint32_t node, NodeSet* out) const {
    if (pos == label.size()) {
      out->Add(node);
      return;
    }
    // Converted to unsigned so that bytes from 0x80 up compare equal to wildcard_ and select the
    // right child.
    const auto b = static_cast<uint8_t>(label[pos]);
    if (b != wildcard_) {
      const uint32_t child = trie_->Child(node, b);
      if (child != 0) Walk(label, pos + 1, child, out);
      return;
    }
    // The counter is an int because an 8-bit one would wrap at 255 and the loop would not end.
    for (int c = lowest_; c <= highest_; ++c) {
      const uint32_t child = trie_->Child(node, static_cast<uint8_t>(c));
      if (child != 0) Walk(label, pos + 1, child, out);
    }
  }

  // Nodes that end no key are passed over. With keys "ab" and "b", the label "?" reaches two
  // nodes, but only the second has a leaf.
  void FindEntryFrom(size_t position) {
    leaf_ = 0;
    for (position_ = position; position_ < nodes_.size(); ++position_) {
      int32_t value = 0;
      leaf_ = trie_->FindLeafNode(nodes_[position_], &value);
      if (leaf_ != 0) return;
    }
  }

  uint8_t wildcard_;
  int lowest_;
  int highest_;
  NodeSet nodes_;
  size_t position_ = 0;
};

TrieInterface::BFSIterator* DATrie::GetBFSIterator(const BFSIteratorOptions& options) const {
  if (!loaded_) return nullptr;
  if (options.lookup_type == PREFIX_MATCH) return new BFSPrefixIterator(this, options);
  if (options.lookup_type != EXACT_MATCH) return nullptr;
  // The sign is tested before the cast, so a negative option cannot turn into a large unsigned
  // number. A wildcard other than the trie's own falls through to the exact search, where it is an
  // ordinary byte.
  if (options.wildcard >= 0 && static_cast<uint32_t>(options.wildcard) == header_.wildcard) {
    return new BFSWildcardMatchIterator(this, options);
  }
  return new BFSExactMatchIterator(this, options);
}

}  // namespace z18a_vuvir::engine::hmm
