/*
 * Answers look-ups on a read-only key set by walking a double array to a node, then hashing the
 * walked key into the number that picks its value record. Load and the three-section constructor
 * both end in Install, and until that has succeeded once, look-ups fail and no iterator is handed
 * out. The depth-first iterators keep a stack of reached nodes that Push extends and Pop shortens,
 * while the breadth-first one carries sets of nodes from state to state. Iterators hold node
 * numbers and a plain pointer to the trie, so loading another image while one is in use leaves its
 * nodes referring to the wrong array.
 */
#include "i18n/input/engine/hmm/internal/storage/darts_clone_trie.h"

#include <cstring>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/bfs_trie_iterator_base.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine::hmm {

LX_REGISTER_FACTORY(TrieRegistry, kDartsCloneTrieTypeName,
                    []() -> std::unique_ptr<TrieInterface> {
                      // The factory yields an unloaded trie: Load must succeed on it before any
                      // look-up can find a key.
                      return std::make_unique<DartsCloneTrie>();
                    });

namespace {

constexpr uint64_t kDartsRoot = 0;
// Match states of the depth-first iterators besides a stored value.
constexpr int kDartsNoMatch = Darts::DoubleArrayImpl::kNoPath;
// Marks a path that exists in the array but ends at no key, so further segments can still be
// pushed from it.
constexpr int kDartsNoLeaf = Darts::DoubleArrayImpl::kNoValue;

}  // namespace

// The exact iterator: one node per pushed segment.
class DartsCloneTrie::ExactIterator : public TrieInterface::Iterator {
 public:
  explicit ExactIterator(const DartsCloneTrie* trie) : trie_(trie) {}

  // Walks on from the node of the last pushed segment, so the earlier text is not walked again. A
  // failed push leaves the stack and the key as they were and needs no Pop, but it does end the
  // current match.
  bool Push(std::string_view segment) override {
    uint64_t node = stack_.empty() ? kDartsRoot : stack_.back().node;
    if (!trie_->array_.Walk(segment, &node)) {
      match_ = kDartsNoMatch;
      return false;
    }
    // The key length is taken before the append, so that Pop can cut the key back to it. After
    // "ab" and then "cde", the second step stores 2, and popping it leaves "ab".
    stack_.push_back(Step{node, key_.size()});
    key_.append(segment);
    match_ = trie_->array_.Value(node);
    // The key has changed, so a number cached for the previous one must not be reused.
    id_ = -1;
    return true;
  }
  // The match of the shorter key is not restored: the iterator is done after a Pop until the next
  // successful Push.
  bool Pop() override {
    match_ = kDartsNoMatch;
    if (stack_.empty()) return false;
    key_.resize(stack_.back().key_length);
    stack_.pop_back();
    return true;
  }
  size_t GetNumQuerySegments() const override { return stack_.size(); }
  // Gives the pushed text even when no key ends there, so a true result does not mean that there
  // is a match.
  bool GetKey(std::string* key) const override {
    *key = key_;
    return true;
  }
  bool GetNodeId(uint32_t* id) const override {
    if (Done()) return false;
    // Hashed on first demand only, since many pushes merely pass through a prefix. The Done check
    // above comes first because the hash would also number a string outside the set.
    if (id_ < 0) id_ = trie_->HashOf(key_);
    *id = static_cast<uint32_t>(id_);
    return true;
  }
  bool GetValue(MemoryChunk* value) const override {
    uint32_t id = 0;
    return GetNodeId(&id) && trie_->GetValue(id, 0, value);
  }
  bool GetValueIndex(size_t* index) const override {
    *index = 0;
    return true;
  }
  // Only a stored value of 0 counts as a match. A missing path, a missing leaf and a leaf with
  // another value all read as done.
  bool Done() const override { return match_ != 0; }
  // One pushed text can match at most one key, so moving on always ends the iteration. The stack
  // stays, and more segments can be pushed.
  void Next() override { match_ = kDartsNoMatch; }
  void Reset() override {
    key_.clear();
    stack_.clear();
    match_ = kDartsNoMatch;
  }

 private:
  struct Step {
    uint64_t node;       // after the segment
    size_t key_length;   // before it
  };

  const DartsCloneTrie* trie_;
  std::string key_;
  std::vector<Step> stack_;
  int match_ = kDartsNoMatch;
  // Cached number of the current key, or -1 when not yet computed. It is signed and 64 bits wide
  // so that -1 cannot collide with any 32-bit number, and mutable because the const GetNodeId
  // fills it.
  mutable int64_t id_ = -1;
};

// The wildcard iterator: one layer of reached nodes per pushed segment, each node knowing
// the text that led to it and its parent in the layer before. Indexes are full width, so
// layers of any size never wrap.
class DartsCloneTrie::WildcardIterator : public TrieInterface::Iterator {
 public:
  WildcardIterator(const DartsCloneTrie* trie, const IteratorOptions& options)
      : trie_(trie),
        wildcard_segment_(options.wildcard_segment),
        replacements_(options.wildcard_replacements) {}

  // Tries every node of the last layer with the segment, or with each replacement when the segment
  // equals the wildcard. When nothing is reached, no layer is added and no Pop is due, but the
  // earlier matches are already gone.
  bool Push(std::string_view segment) override {
    std::vector<Reached> root;
    if (layers_.empty()) root.push_back(Reached{kDartsRoot, {}, 0});
    // This refers into layers_ without copying, so the new layer may only be added to layers_ once
    // all walks are finished.
    const std::vector<Reached>& starts = layers_.empty() ? root : layers_.back().nodes;
    matches_.clear();
    Layer layer;
    layer.key_length = key_.size();
    auto walk = [&](std::string_view text) {
      for (size_t i = 0; i < starts.size(); ++i) {
        uint64_t node = starts[i].node;
        if (!trie_->array_.Walk(text, &node)) continue;
        // The size before the push_back below is the index that the new node is about to get.
        if (trie_->IsKeyEnd(node)) matches_.push_back(layer.nodes.size());
        layer.nodes.push_back(Reached{node, std::string(text), i});
      }
    };
    if (segment == wildcard_segment_) {
      // Matches are taken from the back, so walking the replacements in reverse delivers the first
      // one first. With replacements "a" and "b" and two wildcards pushed, the second layer is
      // built as bb, ab, ba, aa and delivered as aa, ba, ab, bb, given that all four are keys.
      for (auto it = replacements_.rbegin(); it != replacements_.rend(); ++it) walk(*it);
    } else {
      walk(segment);
    }
    if (layer.nodes.empty()) {
      match_ = kDartsNoMatch;
      return false;
    }
    layers_.push_back(std::move(layer));
    key_.append(segment);
    // Nodes were reached, but none may end a key. The push still succeeds, because a longer text
    // may match.
    match_ = matches_.empty() ? kDartsNoLeaf : 0;
    return true;
  }
  // Earlier matches are not rebuilt, so after a Pop there is nothing to read until the next
  // successful Push.
  bool Pop() override {
    match_ = kDartsNoMatch;
    matches_.clear();
    if (layers_.empty()) return false;
    key_.resize(layers_.back().key_length);
    layers_.pop_back();
    return true;
  }
  size_t GetNumQuerySegments() const override { return layers_.size(); }
  // The texts along the current match's parents: replacements stand where the wildcard
  // segment was pushed.
  bool GetKey(std::string* key) const override {
    if (Done()) return false;
    key->clear();
    // Follows the parent indexes from the last layer to the first, putting each text in front of
    // what was gathered so far. The parent of a first-layer node refers to the root and is not
    // followed.
    size_t index = matches_.back();
    for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
      const Reached& reached = layer->nodes[index];
      key->insert(0, reached.text);
      index = reached.parent;
    }
    return true;
  }
  bool GetNodeId(uint32_t* id) const override {
    // The number comes from the rebuilt key, not from key_, which still holds the wildcard segment
    // as it was pushed.
    std::string key;
    if (!GetKey(&key)) return false;
    *id = trie_->HashOf(key);
    return true;
  }
  bool GetValue(MemoryChunk* value) const override {
    uint32_t id = 0;
    return GetNodeId(&id) && trie_->GetValue(id, 0, value);
  }
  bool GetValueIndex(size_t* index) const override {
    *index = 0;
    return true;
  }
  bool Done() const override { return match_ != 0; }
  void Next() override {
    if (matches_.empty()) return;
    matches_.pop_back();
    // Done looks at match_ alone, so it has to change as soon as the last match is used up.
    if (matches_.empty()) match_ = kDartsNoMatch;
  }
  void Reset() override {
    key_.clear();
    layers_.clear();
    matches_.clear();
    match_ = kDartsNoMatch;
  }

 private:
  struct Reached {
    uint64_t node;
    std::string text;  // the segment or replacement walked to get here
    size_t parent;     // in the layer before (the root for the first layer)
  };
  struct Layer {
    size_t key_length = 0;  // before the segment
    std::vector<Reached> nodes;
  };

  const DartsCloneTrie* trie_;
  std::string wildcard_segment_;
  std::vector<std::string> replacements_;
  std::string key_;
  std::vector<Layer> layers_;
  std::vector<size_t> matches_;  // indexes into the last layer, delivered last first
  int match_ = kDartsNoMatch;
};

// The breadth-first search: a status holds the set of nodes its labels reach (one node
// without a wildcard). Entries are the nodes that have a leaf, whatever value it stores.
class DartsCloneTrie::BFSIterator
    : public BFSTrieIteratorBase<TrieSearchStatusHolder<DartsCloneTrie::TrieNode>> {
 public:
  using NodeSet = TrieSearchStatusHolder<TrieNode>;

  BFSIterator(const DartsCloneTrie* trie, const BFSIteratorOptions& options)
      : BFSTrieIteratorBase<NodeSet>(options),
        trie_(trie),
        // Taken as unsigned, a negative wildcard is above 255 too: no wildcard.
        has_wildcard_(static_cast<uint32_t>(options.wildcard) <= 255),
        wildcard_(static_cast<uint8_t>(options.wildcard)) {}

 protected:
  bool PushFromRoot(std::string_view label, NodeSet* new_state) override {
    NodeSet root;
    // The set must hold the root node, because pushing from an empty set reaches nothing.
    root.Add(TrieNode{kDartsRoot, {}});
    PushInternal(label, root, new_state);
    return !new_state->empty();
  }
  bool Push(std::string_view label, const NodeSet& state, int, int,
            NodeSet* new_state) override {
    PushInternal(label, state, new_state);
    return !new_state->empty();
  }
  bool PrepareEntry(const NodeSet& state, bool, int vertex, int status_index) override {
    // The state is copied, so that NextEntry can go on through it after this call has returned.
    entries_ = state;
    vertex_ = vertex;
    status_index_ = status_index;
    position_ = 0;
    FindEntryFrom(0);
    return !EntryDone();
  }
  void NextEntry() override {
    // The check keeps the position from moving on once the entries are used up.
    if (!EntryDone()) FindEntryFrom(position_ + 1);
  }
  bool EntryDone() const override { return position_ >= entries_.size(); }
  bool GetEntryNodeId(uint32_t* node_id) const override {
    if (EntryDone()) return false;
    *node_id = id_;
    return true;
  }
  bool GetEntryValue(MemoryChunk* value) const override {
    return !EntryDone() && trie_->GetValue(id_, 0, value);
  }
  bool GetEntryValueIndex(size_t* index) const override {
    if (EntryDone()) return false;
    *index = 0;
    return true;
  }
  bool GetEntryKey(std::string* key) const override {
    if (EntryDone()) return false;
    *key = key_;
    return true;
  }
  bool IsEntryKeyExactMatch() const override { return !EntryDone(); }

 private:
  // Walks the segment from every state of `from` into `to`, one wildcard-ended piece at a
  // time: a piece ending in the wildcard fans out to every child in the label range.
  void PushInternal(std::string_view segment, const NodeSet& from, NodeSet* to) const {
    // The target is emptied before the source is read, so the two must be different sets.
    to->CleanUp();
    if (!has_wildcard_) {
      // Without a wildcard a set holds at most one node, and its text stays empty because the key
      // can be had from GetQuery. The root here merely avoids reading the first element of an
      // empty set.
      uint64_t node = from.empty() ? kDartsRoot : from[0].node;
      if (!from.empty() && trie_->array_.Walk(segment, &node)) to->Add(TrieNode{node, {}});
      return;
    }
    NodeSet current = from;
    for (;;) {
      const size_t w = segment.find(static_cast<char>(wildcard_));
      // When no wildcard is left, npos is passed on as it is, since npos + 1 would wrap to 0 and
      // give an empty piece. With '*' as the wildcard, "a*b" is cut into "a*" and then "b".
      const std::string_view piece = segment.substr(0, w == std::string_view::npos ? w : w + 1);
      NodeSet next;
      for (size_t i = 0; i < current.size(); ++i) {
        std::string text = current[i].text;
        text.append(piece);
        uint64_t node = current[i].node;
        if (w == std::string_view::npos) {
          if (trie_->array_.Walk(piece, &node)) next.Add(TrieNode{node, std::move(text)});
          continue;
        }
        Darts::StateData state;
        state.wildcard_char = wildcard_;
        state.label_begin = options().wildcard_min;
        state.label_end = options().wildcard_max;
        uint64_t key_pos = 0;
        int label = 0;
        // The first call walks the piece up to its wildcard and takes a first child, and the calls
        // after it step through the others. Only a missing path ends the loop: a child without a
        // value is kept, since a key may lie further down.
        for (int r = trie_->array_.traverseWithWildcard(&state, piece.data(), &node, &key_pos,
                                                        piece.size(), &label);
             r != Darts::DoubleArrayImpl::kNoPath;
             r = trie_->array_.traverseNextKey(&state, &node, &key_pos, &label)) {
          // The text ends in the wildcard byte at first and then in the previous match, so
          // overwriting the last byte suffices. For "a*" matching b and c, the texts added are
          // "ab" and "ac".
          text.back() = static_cast<char>(label);
          next.Add(TrieNode{node, text});
        }
      }
      // The piece was the whole rest of the segment, including the case where the segment ends in
      // the wildcard. Testing for a remaining wildcard instead would miss that case.
      if (piece.size() == segment.size()) {
        *to = std::move(next);
        return;
      }
      segment.remove_prefix(piece.size());
      current = std::move(next);
    }
  }

  // Stops at the first node with a leaf at or after the given position and prepares its key and
  // number. If there is none, the position ends at the size of the set, which is what EntryDone
  // tests.
  void FindEntryFrom(size_t position) {
    for (position_ = position; position_ < entries_.size(); ++position_) {
      const TrieNode& entry = entries_[position_];
      if (!trie_->array_.HasLeaf(entry.node)) continue;
      if (has_wildcard_) {
        // With a wildcard the query text differs from the matched key, so the key is taken from
        // the text gathered on the way. The key must be set before it is hashed below.
        key_ = entry.text;
      } else {
        GetQuery(vertex_, status_index_, &key_);
      }
      id_ = trie_->HashOf(key_);
      return;
    }
  }

  const DartsCloneTrie* trie_;
  bool has_wildcard_;
  uint8_t wildcard_;
  NodeSet entries_;
  int vertex_ = 0;
  int status_index_ = 0;
  size_t position_ = 0;
  std::string key_;
  uint32_t id_ = 0;
};

DartsCloneTrie::DartsCloneTrie(uint64_t value_width, uint64_t key_count,
                               const MemoryChunk& array, const MemoryChunk& hash,
                               const MemoryChunk& values) {
  // Both numbers are uint64_t and Install takes them in the opposite order, so the compiler would
  // not notice a mix-up. The result is dropped here, and loaded() tells whether it worked.
  Install(key_count, value_width, array, hash, values);
}

// Every check runs on local objects and the members are assigned only after the last one, which is
// why a refused image cannot disturb a trie already in use.
bool DartsCloneTrie::Install(uint64_t key_count, uint64_t value_width,
                             const MemoryChunk& array, const MemoryChunk& hash,
                             const MemoryChunk& values) {
  const uint64_t array_size = array.GetSize();
  if (array_size == 0 || array_size % 4 != 0) return false;
  const Darts::DoubleArrayImpl units(array.GetConstBasePointer(),
                                     static_cast<size_t>(array_size / 4));
  if (!units.IsValid()) return false;
  // The hash must number exactly the keys, so that every id it gives indexes a record.
  auto mph = std::make_unique<MinimalPerfectHash>();
  if (mph->Load(hash) == 0 || mph->Size() != key_count) return false;
  // Guards the product below. With a width of 8 and 2^61 keys it would wrap to 0, and an empty
  // value section would pass. A width of 0 is tested first to avoid dividing by zero.
  if (value_width != 0 && key_count > UINT64_MAX / value_width) return false;
  if (values.GetSize() != key_count * value_width) return false;
  key_count_ = key_count;
  value_width_ = value_width;
  array_block_ = array;
  hash_block_ = hash;
  value_block_ = values;
  array_ = units;
  hash_ = std::move(mph);
  loaded_ = true;
  return true;
}

// This is the same constant the factory is registered under, so the two must change together.
std::string DartsCloneTrie::GetClassName() const { return kDartsCloneTrieTypeName; }

// Returns the number of bytes used, padding included, or 0 on failure. The chunk may be longer
// than the image.
size_t DartsCloneTrie::Load(const MemoryChunk& chunk) {
  const auto size = static_cast<size_t>(chunk.GetSize());
  if (size < 16) return 0;
  uint64_t key_count = 0;
  uint64_t value_width = 0;
  // Copied with memcpy because the chunk's start need not be aligned for a 64-bit read.
  std::memcpy(&key_count, chunk.GetConstBasePointer(), 8);
  std::memcpy(&value_width, chunk.GetConstBasePointer() + 8, 8);
  size_t cursor = 16;
  MemoryChunk array;
  MemoryChunk hash;
  MemoryChunk values;
  if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, 8, &cursor, &array) ||
      !buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, 8, &cursor, &hash)) {
    return 0;
  }
  // The value section has no length header, so its size is this product and must be known not to
  // wrap before Install repeats the test.
  if (value_width != 0 && key_count > UINT64_MAX / value_width) return 0;
  const uint64_t value_bytes = key_count * value_width;
  // The cursor is compared first, because otherwise the subtraction could wrap around and let an
  // oversized section through.
  if (cursor > size || value_bytes > size - cursor) return 0;
  if (!buffer_utils::GetSubMemoryChunkAligned(chunk, static_cast<size_t>(value_bytes), 8,
                                              &cursor, &values) ||
      cursor > size) {
    return 0;
  }
  return Install(key_count, value_width, array, hash, values) ? cursor : 0;
}

// Stops at the first failed write, and what was already appended is not taken back. The order of
// the sections must match the order in which Load reads them.
bool DartsCloneTrie::Persist(StoragePersisterInterface* out) const {
  if (!loaded_ || out == nullptr) return false;
  uint64_t head[2] = {key_count_, value_width_};
  return out->Append(head, sizeof(head)) &&
         buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(array_block_, 8, out) &&
         buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(hash_block_, 8, out) &&
         buffer_utils::PersistMemoryChunkAligned(value_block_, 8, out);
}

size_t DartsCloneTrie::GetSerializedSizeInBytes() const {
  if (!loaded_) return 0;
  // Covers four 8-byte numbers: the key count, the value width and the length headers of the array
  // and the hash. Sections of 20, 40 and 12 bytes pad to 24, 40 and 16, which makes 112 in total.
  size_t total = 32;
  for (const MemoryChunk* block : {&array_block_, &hash_block_, &value_block_}) {
    const auto n = static_cast<size_t>(block->GetSize());
    total += n + buffer_utils::PaddingOf(n, 8);
  }
  return total;
}

size_t DartsCloneTrie::Size() const { return static_cast<size_t>(key_count_); }

// Wildcard look-ups need a wildcard segment and replacements, so they are refused here and go
// through GetKeyIteratorWithOptions.
TrieInterface::Iterator* DartsCloneTrie::GetKeyIterator(LookupType type) const {
  if (!loaded_ || type != EXACT_MATCH) return nullptr;
  return new ExactIterator(this);
}

TrieInterface::Iterator* DartsCloneTrie::GetKeyIteratorWithOptions(
    const IteratorOptions& options) const {
  if (!loaded_) return nullptr;
  if (options.lookup_type == EXACT_MATCH) return new ExactIterator(this);
  if (options.lookup_type == WILDCARD_MATCH) return new WildcardIterator(this, options);
  return nullptr;
}

TrieInterface::BFSIterator* DartsCloneTrie::GetBFSIterator(
    const BFSIteratorOptions& options) const {
  if (!loaded_ || options.lookup_type != EXACT_MATCH) return nullptr;
  return new BFSIterator(this, options);
}

// The hash leads from a key to its number only, and no table here leads back.
bool DartsCloneTrie::GetKey(uint32_t, std::string*) const {
  LX_LOG(ERROR) << "GetKey is not supported.";
  return false;
}

bool DartsCloneTrie::GetValue(uint32_t node_id, size_t, MemoryChunk* value) const {
  if (!loaded_ || node_id >= key_count_) return false;
  // Records of width 0 still belong to their keys, so the look-up succeeds with an emptied chunk.
  if (value_width_ == 0) {
    value->Free();
    return true;
  }
  // The product cannot wrap, since the number is below the key count and Install has checked the
  // full table size.
  return value_block_.GetSubChunk(node_id * value_width_, value_width_, value);
}

bool DartsCloneTrie::ContainsKey(std::string_view key) const {
  uint64_t node = kDartsRoot;
  return loaded_ && array_.Walk(key, &node) && IsKeyEnd(node);
}

bool DartsCloneTrie::GetNodeId(std::string_view key, uint32_t* node_id) const {
  // Membership has to be settled first, because the hash gives some number for strings outside the
  // set as well.
  if (!ContainsKey(key)) return false;
  *node_id = HashOf(key);
  return true;
}

bool DartsCloneTrie::IsValidKey(std::string_view key) const {
  // The double array uses the zero byte as the label that leads to a leaf, so a key cannot contain
  // it.
  return key.find('\0') == std::string_view::npos;
}

bool DartsCloneTrie::IsValidWildCardKey(std::string_view key) const { return IsValidKey(key); }

}  // namespace z18a_vuvir::engine::hmm
