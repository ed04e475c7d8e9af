// The marisa trie's breadth-first lattice searches. A search state is the set of trie
// positions one label reaches: one position without a wildcard, every match of the
// pattern with one. A position may lie inside a multi-byte edge; the next label goes on
// from there.
#include <cstdint>
#include <string>
#include <string_view>

#include "i18n/input/engine/hmm/internal/storage/bfs_trie_iterator_base.h"
#include "i18n/input/engine/hmm/internal/storage/marisa_trie.h"

namespace z18a_vuvir::engine::hmm {

using MarisaStatusSet = TrieSearchStatusHolder<MarisaSearchStatus>;

// Only EntryKeyId and the entry stepping are left to the subclasses. The walks and the value
// getters are shared, and the trie must outlive the iterator because both pointers reach into it.
class MarisaTrie::BFSIteratorBase : public BFSTrieIteratorBase<MarisaStatusSet> {
 public:
  // A wildcard outside 0 to 255 becomes -1, which no byte value equals, so an option of 300
  // behaves as no wildcard.
  BFSIteratorBase(const MarisaTrie* trie, const BFSIteratorOptions& options)
      : BFSTrieIteratorBase<MarisaStatusSet>(options),
        trie_(trie),
        image_(&trie->image_),
        wildcard_(options.wildcard >= 0 && options.wildcard <= 255 ? options.wildcard : -1) {}

 protected:
  bool PushFromRoot(std::string_view label, MarisaStatusSet* new_state) override {
    // Walk only adds to the set, so whatever an earlier push left in it has to go first.
    new_state->CleanUp();
    Walk(label, 0, MarisaSearchStatus{}, new_state);
    return !new_state->empty();
  }
  bool Push(std::string_view label, const MarisaStatusSet& state, int, int,
            MarisaStatusSet* new_state) override {
    new_state->CleanUp();
    // The new set is the union of what the label reaches from each old position; a position that
    // does not match adds nothing, and the push fails only when none matches.
    for (size_t i = 0; i < state.size(); ++i) Walk(label, 0, state[i], new_state);
    return !new_state->empty();
  }

  // Every entry is a key: its id names its value.
  virtual uint32_t EntryKeyId() const = 0;
  bool GetEntryNodeId(uint32_t* node_id) const override {
    if (EntryDone()) return false;
    *node_id = EntryKeyId();
    return true;
  }
  bool GetEntryValue(MemoryChunk* value) const override {
    // The done check comes first because EntryKeyId may index the status set, which has no element
    // at the end position.
    return !EntryDone() && trie_->GetValue(EntryKeyId(), 0, value);
  }
  bool GetEntryValueIndex(size_t* index) const override {
    if (EntryDone()) return false;
    *index = 0;
    return true;
  }

  // The exact entries of a set: its positions that end a key.
  bool PrepareExactEntries(const MarisaStatusSet& state, int vertex, int status_index) {
    // Kept in a member because NextExactEntry goes on scanning the set after this call has
    // returned.
    statuses_ = state;
    vertex_ = vertex;
    status_index_ = status_index;
    position_ = 0;
    FindKeyFrom(0);
    return !ExactEntryDone();
  }
  void NextExactEntry() {
    // The bound check keeps position_ from moving past size(), so further calls after the end
    // change nothing.
    if (position_ < statuses_.size()) FindKeyFrom(position_ + 1);
  }
  bool ExactEntryDone() const { return position_ >= statuses_.size(); }
  uint32_t ExactKeyId() const {
    // REQUIRES: !ExactEntryDone(). FindKeyFrom stops only at positions with is_key set, so the
    // node is terminal and has a key id.
    return image_->KeyId(statuses_[position_].marisa_node);
  }

  const MarisaTrie* trie_;
  const lexora::marisa_image::TrieImage* image_;
  MarisaStatusSet statuses_;
  int vertex_ = 0;
  int status_index_ = 0;
  size_t position_ = 0;

 private:
  // Matches label[i, end) from the position, adding every position reached.
  void Walk(std::string_view label, size_t i, const MarisaSearchStatus& at,
            MarisaStatusSet* out) const {
    // The label may end anywhere, also inside an edge; the position is recorded as it is and the
    // next label resumes there.
    if (i == label.size()) {
      out->Add(at);
      return;
    }
    // The cast keeps bytes from 128 up positive, so that they compare correctly with a wildcard of
    // 0 to 255.
    const int byte = static_cast<uint8_t>(label[i]);
    if (at.pending_child >= 0) {
      const auto child = static_cast<uint32_t>(at.pending_child);
      std::string edge;
      image_->AppendLabel(child, &edge);
      const auto consumed = static_cast<size_t>(at.pending_length);
      // Inside an edge only one byte can follow. With 2 bytes of "ation" consumed it is edge[2],
      // 'i', and a wildcard accepts just that byte.
      if (byte != wildcard_ && static_cast<uint8_t>(edge[consumed]) != byte) return;
      Walk(label, i + 1, Advance(at.marisa_node, child, consumed + 1, edge.size()), out);
      return;
    }
    if (byte != wildcard_) {
      // This matches the first byte of the edge alone; the rest of a longer edge is checked byte
      // by byte through the pending branch above.
      const uint32_t child = image_->FindChild(at.marisa_node, static_cast<uint8_t>(byte));
      if (child == lexora::marisa_image::TrieImage::kNoNode) return;
      Walk(label, i + 1, Enter(at.marisa_node, child), out);
      return;
    }
    uint32_t first = 0;
    uint32_t count = 0;
    image_->Children(at.marisa_node, &first, &count);
    // Child ids are consecutive, and a wildcard takes the first byte of each child's edge, so a
    // node with three children branches into three walks.
    for (uint32_t c = first; c < first + count; ++c) {
      Walk(label, i + 1, Enter(at.marisa_node, c), out);
    }
  }

  // The position one byte into the child's edge.
  MarisaSearchStatus Enter(uint32_t node, uint32_t child) const {
    // A one-byte edge is used up on entry. For a longer one the position keeps the parent node,
    // with the child pending.
    if (!image_->HasLongLabel(child)) return AtNode(child);
    return MarisaSearchStatus{node, 1, false, static_cast<int32_t>(child)};
  }
  MarisaSearchStatus Advance(uint32_t node, uint32_t child, size_t consumed,
                             size_t edge_length) const {
    // For an edge of 5 bytes, 4 consumed is still pending and 5 lands on the child itself.
    if (consumed == edge_length) return AtNode(child);
    return MarisaSearchStatus{node, static_cast<int32_t>(consumed), false,
                              static_cast<int32_t>(child)};
  }
  MarisaSearchStatus AtNode(uint32_t node) const {
    // The one place where is_key can become true, so a position inside an edge is never reported
    // as a key.
    return MarisaSearchStatus{node, 0, image_->IsTerminal(node), -1};
  }

  void FindKeyFrom(size_t position) {
    // When no key is left position_ stops at size(), which is what ExactEntryDone tests.
    for (position_ = position; position_ < statuses_.size(); ++position_) {
      if (statuses_[position_].is_key) return;
    }
  }

  int wildcard_;  // -1 for none
};

class MarisaTrie::BFSExactMatchIterator : public MarisaTrie::BFSIteratorBase {
 public:
  using BFSIteratorBase::BFSIteratorBase;

 protected:
  bool PrepareEntry(const MarisaStatusSet& state, bool, int vertex, int status_index) override {
    return PrepareExactEntries(state, vertex, status_index);
  }
  void NextEntry() override { NextExactEntry(); }
  bool EntryDone() const override { return ExactEntryDone(); }
  uint32_t EntryKeyId() const override { return ExactKeyId(); }
  bool GetEntryKey(std::string* key) const override {
    // The key is the text that was pushed, wildcards included. Two keys matched by one pattern
    // give two entries with equal text and different ids.
    return !EntryDone() && GetQuery(vertex_, status_index_, key);
  }
  bool IsEntryKeyExactMatch() const override { return !EntryDone(); }
};

// Without prefix expansion, the first exact entry; with it, every key below the set's
// first position, by a predictive search resumed there.
class MarisaTrie::BFSPrefixIterator : public MarisaTrie::BFSIteratorBase {
 public:
  using BFSIteratorBase::BFSIteratorBase;

 protected:
  bool PrepareEntry(const MarisaStatusSet& state, bool expand_prefix, int vertex,
                    int status_index) override {
    expanding_ = expand_prefix;
    if (!expanding_) {
      exact_done_ = !PrepareExactEntries(state, vertex, status_index);
      return !exact_done_;
    }
    if (state.empty()) return false;
    vertex_ = vertex;
    status_index_ = status_index;
    const MarisaSearchStatus& first = state[0];
    // A pending_child of -1 means the position is the node itself, the same value Start takes by
    // default. Later positions of the set are not expanded.
    cursor_.Start(first.marisa_node, first.pending_child,
                  static_cast<size_t>(first.pending_length));
    // Start only places the cursor, so the first Next is needed to stand on an entry.
    cursor_done_ = !cursor_.Next();
    return !cursor_done_;
  }
  void NextEntry() override {
    if (expanding_) {
      if (!cursor_done_) cursor_done_ = !cursor_.Next();
    } else {
      // Without expansion there is a single entry, so one step ends it even if the set holds more
      // keys.
      exact_done_ = true;
    }
  }
  bool EntryDone() const override { return expanding_ ? cursor_done_ : exact_done_; }
  uint32_t EntryKeyId() const override {
    return expanding_ ? cursor_.key_id() : ExactKeyId();
  }
  bool GetEntryKey(std::string* key) const override {
    if (EntryDone() || !GetQuery(vertex_, status_index_, key)) return false;
    // The completion holds only the bytes after the position, including the rest of a half-read
    // edge, so it follows the query directly.
    if (expanding_) key->append(cursor_.completion());
    return true;
  }
  bool IsEntryKeyExactMatch() const override {
    return !EntryDone() && (!expanding_ || cursor_.completion().empty());
  }

 private:
  bool expanding_ = false;
  bool exact_done_ = true;
  bool cursor_done_ = true;
  // Initialised after the base class, so trie_ is already set here.
  PredictiveCursor cursor_{trie_};
};

TrieInterface::BFSIterator* MarisaTrie::GetBFSIterator(const BFSIteratorOptions& options) const {
  // The caller owns the returned iterator and has to handle null, also given for any other lookup
  // type.
  if (!loaded_) return nullptr;
  if (options.lookup_type == EXACT_MATCH) return new BFSExactMatchIterator(this, options);
  if (options.lookup_type == PREFIX_MATCH) return new BFSPrefixIterator(this, options);
  return nullptr;
}

}  // namespace z18a_vuvir::engine::hmm
