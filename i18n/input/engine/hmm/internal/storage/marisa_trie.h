// The compact read-only trie with values: a marisa trie image that numbers its keys 0 to
// K - 1, and K fixed-width value records in key-id order.
//
// Block (little-endian, offsets from its start, padding bytes zero):
//   u64 S, u64 W, the S image bytes exactly as marisa writes them, padding to 8, K x W
//   value bytes (absent when K x W is 0), padding to 8.
//
// The image is checked whole (util/marisa_image/trie_image.h) before marisa maps it in
// place, never copied; every call into marisa is guarded, so a damaged block is a failed
// load and never an escaping exception. Building, reverse lookup and the prefix key
// iterator go through marisa; the node walks, the incremental and wildcard walks of the
// iterators and the breadth-first searches read the checked image directly.
//
// Node ids of the walks are the image's first-level node ids (the root is 0); every other
// id (values, GetNodeId, iterator node ids) is a key id. Read-only; a loaded trie may be
// read from several threads, each iterator belongs to one.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MARISA_TRIE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MARISA_TRIE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "util/marisa_image/trie_image.h"

namespace marisa {
class Trie;
}  // namespace marisa

namespace z18a_vuvir::engine::hmm {

// One position of a breadth-first search: a node, or `pending_length` bytes into the edge
// of its child `pending_child` (-1 when at the node itself).
struct MarisaSearchStatus {
  uint32_t marisa_node = 0;
  int32_t pending_length = 0;
  bool is_key = false;
  int32_t pending_child = -1;
};

class MarisaTrie : public TrieInterface {
 public:
  // Where a walk stands: a node and how much of the query it has consumed.
  struct SearchState {
    uint32_t node = lexora::marisa_image::TrieImage::kRoot;
    size_t query_pos = 0;
  };
  enum LookupResult { kKey = 0, kPath = 1, kNoPath = 2 };

  MarisaTrie();
  // Loaded from parts: an image chunk holding exactly what `trie` writes, the values and
  // their width. Not loaded when the image does not read.
  MarisaTrie(const MemoryChunk& image, std::unique_ptr<marisa::Trie> trie,
             const MemoryChunk& values, uint64_t value_width);
  ~MarisaTrie() override;
  MarisaTrie(const MarisaTrie&) = delete;
  MarisaTrie& operator=(const MarisaTrie&) = delete;

  // TrieInterface.
  std::string GetClassName() const override;
  size_t Load(const MemoryChunk& chunk) override;
  bool Persist(StoragePersisterInterface* out) const override;
  size_t GetSerializedSizeInBytes() const override;
  size_t Size() const override;
  Iterator* GetKeyIterator(LookupType type) const override;
  BFSIterator* GetBFSIterator(const BFSIteratorOptions& options) const override;
  bool GetKey(uint32_t key_id, std::string* key) const override;
  bool GetValue(uint32_t key_id, size_t value_index, MemoryChunk* value) const override;
  // The value_width() bytes of the key's value, in place; null when the key id is out of
  // range or the trie keeps no values.
  const uint8_t* ValueBytes(uint32_t key_id) const {
    return key_id < valued_keys_ ? value_bytes_ + uint64_t{key_id} * value_width_ : nullptr;
  }
  bool GetNodeId(std::string_view key, uint32_t* key_id) const override;
  bool IsValidKey(std::string_view) const override { return true; }
  bool IsValidWildCardKey(std::string_view) const override { return false; }
  Editor* Edit() override { return nullptr; }
  bool GetRootTraversableNodeId(uint32_t* node) const override;
  bool GetChildrenByTraversableNodeId(uint32_t node, std::vector<std::string>* edge_labels,
                                      std::vector<uint32_t>* children) const override;
  bool GetKeyByTraversableNodeId(uint32_t node, std::string* key) const override;
  bool GetIncomeEdgeByTraversableNodeId(uint32_t node, std::string* label) const override;
  bool GetNodeIdByTraversableNodeId(uint32_t node, uint32_t* key_id) const override;

  // Walks query[state.query_pos, end) from state.node. kKey: the whole query is a key
  // (state at its node, *key_id set); kPath: the query is consumed at a node that ends no
  // key, or inside a multi-byte edge (state at the last whole node and position); kNoPath:
  // no path, state unchanged. REQUIRES: loaded.
  LookupResult IncrementalLookup(std::string_view query, SearchState* state,
                                 uint32_t* key_id) const;

  // Keys below a position in pre-order (a key before its extensions, children in the
  // image's order), resumable: each Next() yields the next one.
  class PredictiveCursor {
   public:
    // Exhausted until started; one cursor serves many searches without allocating anew.
    explicit PredictiveCursor(const MarisaTrie* trie);
    // From `node`, or, with `edge_child` set, from `consumed` bytes into that child's edge.
    void Start(uint32_t node, int32_t edge_child = -1, size_t consumed = 0);
    // Exhausts the cursor.
    void Finish() {
      started_ = true;
      frames_.clear();
    }
    bool Next();
    uint32_t key_id() const { return key_id_; }
    // The found key's bytes after the starting position.
    const std::string& completion() const { return completion_; }

   private:
    struct Frame {
      uint32_t next_child;
      uint32_t end_child;
      size_t key_length;
      size_t next_begin;  // where next_child's children begin in the tree bits
      // Among the nodes before next_child: those with long labels and the keys, counted on
      // from the first child that needs them (kUnranked until then).
      size_t long_label_rank;
      size_t key_rank;
    };
    static constexpr size_t kUnranked = ~size_t{0};
    void Push(uint32_t node, size_t begin);
    const lexora::marisa_image::TrieImage* image_;
    uint32_t start_ = 0;
    bool started_ = true;
    std::vector<Frame> frames_;
    std::string completion_;
    uint32_t key_id_ = 0;
  };

  // Starts the cursor on the keys that begin with `prefix`, in marisa's predictive-search
  // order; false, the cursor exhausted, when no key does. REQUIRES: loaded.
  bool PredictiveSearch(std::string_view prefix, PredictiveCursor* cursor) const;

  // A trie of at most this many nodes (a token dictionary's syllables or letters make far
  // fewer) keeps its children and keys in tables of 17 bytes a node, built at load: the
  // image's child search ranks and selects in its tree bits whenever its cache misses,
  // which was half of a token decoder's walk one letter at a time.
  static constexpr size_t kTabulatedNodes = size_t{1} << 14;

  const lexora::marisa_image::TrieImage& image() const { return image_; }
  const marisa::Trie* marisa_trie() const { return trie_.get(); }
  uint64_t value_width() const { return value_width_; }

 private:
  class IteratorBase;

 public:
  // The EXACT_MATCH key iterator, as its own class: a token dictionary walks it at every
  // letter it is offered, and calls through the general iterator cost a push a third of
  // its instructions.
  class ExactMatchIterator;
  // GetKeyIterator(EXACT_MATCH); null unless loaded.
  ExactMatchIterator* GetExactMatchIterator() const;

 private:
  class PrefixIterator;
  class BFSIteratorBase;
  class BFSExactMatchIterator;
  class BFSPrefixIterator;

  void Clear();
  // Notes where the values lie, for ValueBytes.
  void NoteValues();
  // Fills the child tables of a small trie; leaves them empty for a larger one.
  void TabulateChildren();
  // image_.FindChild, from the child tables when the trie has them.
  uint32_t FindChild(uint32_t node, uint8_t byte, uint64_t* link) const {
    if (first_child_.empty()) return image_.FindChild(node, byte, link);
    const uint32_t first = first_child_[node];
    const uint32_t end = first_child_[node + 1];
    if constexpr (std::endian::native == std::endian::little) {
      // Eight first bytes at a time: a child a byte was a branch that missed at almost
      // every walk step, the child asked for lying anywhere among its siblings. Siblings'
      // first bytes differ, and the lowest zero byte of the difference is exact (a borrow
      // only marks bytes above a zero one), so it is the child asked for unless it lies
      // past the last sibling.
      constexpr uint64_t kOnes = 0x0101010101010101;
      constexpr uint64_t kHighs = 0x8080808080808080;
      for (uint32_t c = first; c < end; c += 8) {
        uint64_t bytes = 0;
        std::memcpy(&bytes, child_byte_.data() + (c - 1), 8);
        const uint64_t diff = bytes ^ (kOnes * byte);
        const uint64_t zeros = (diff - kOnes) & ~diff & kHighs;
        if (zeros == 0) continue;
        const uint32_t child = c + static_cast<uint32_t>(std::countr_zero(zeros) >> 3);
        if (child >= end) break;
        *link = child_link_[child - 1];
        return child;
      }
    } else {
      for (uint32_t c = first; c < end; ++c) {
        if (child_byte_[c - 1] == byte) {
          *link = child_link_[c - 1];
          return c;
        }
      }
    }
    return lexora::marisa_image::TrieImage::kNoNode;
  }

  // The key a walk's last node ends: kNoKey for none, from the tables when the trie has
  // them.
  static constexpr uint32_t kNoKey = ~uint32_t{0};
  uint32_t KeyOf(uint32_t node) const {
    if (!key_of_node_.empty()) return key_of_node_[node];
    return image_.IsTerminal(node) ? image_.KeyId(node) : kNoKey;
  }

  // The nodes of a trie of at most kTabulatedNodes nodes: node n's children are
  // first_child_[n] .. first_child_[n + 1] - 1 (node ids), child c's first label byte is
  // child_byte_[c - 1] and its link child_link_[c - 1] (the root is no child), and the key
  // node n ends is key_of_node_[n]. child_byte_ runs kChildBytePadding zero bytes past the
  // last child, so that eight bytes can be read from any child's on.
  static constexpr size_t kChildBytePadding = 7;
  std::vector<uint32_t> first_child_;
  std::vector<uint8_t> child_byte_;
  std::vector<uint64_t> child_link_;
  std::vector<uint32_t> key_of_node_;

  bool loaded_ = false;
  MemoryChunk image_chunk_;
  std::unique_ptr<marisa::Trie> trie_;  // mapped over image_chunk_, or built
  lexora::marisa_image::TrieImage image_;       // reads image_chunk_
  MemoryChunk values_;
  uint64_t value_width_ = 0;
  // values_'s bytes, and the keys whose whole value lies in them (none unless loaded).
  const uint8_t* value_bytes_ = nullptr;
  uint64_t valued_keys_ = 0;
};

// Depth-first key iterators: the key text is the pushed segments joined.
class MarisaTrie::IteratorBase : public TrieInterface::Iterator {
 public:
  explicit IteratorBase(const MarisaTrie* trie) : trie_(trie) {}

  bool Push(std::string_view segment) override {
    return PushThen(segment, [this] { return Lookup(); });
  }
  bool Pop() override {
    has_entry_ = false;
    if (segments_.empty()) return false;
    key_.resize(key_.size() - segments_.back().length);
    segments_.pop_back();
    return true;
  }
  size_t GetNumQuerySegments() const override { return segments_.size(); }
  bool GetValue(MemoryChunk* value) const override {
    return trie_->GetValue(key_id_, 0, value);
  }
  bool GetValueIndex(size_t* index) const override {
    *index = 0;
    return true;
  }
  bool GetNodeId(uint32_t* id) const override {
    *id = key_id_;
    return true;
  }
  bool Done() const override { return !has_entry_; }
  void Reset() override {
    has_entry_ = false;
    key_.clear();
    segments_.clear();
  }

 protected:
  struct Segment {
    size_t length;
    SearchState state;  // after the segment
  };
  // Positions on the first match of key_; false when there is none to go on from.
  virtual bool Lookup() = 0;
  // Push, with `lookup` in the place of Lookup().
  template <typename LookupT>
  bool PushThen(std::string_view segment, LookupT lookup) {
    const size_t before = key_.size();
    key_.append(segment);
    if (!lookup()) {
      key_.resize(before);
      return false;
    }
    segments_.push_back(Segment{segment.size(), state_});
    return true;
  }

  const MarisaTrie* trie_;
  std::string key_;
  std::vector<Segment> segments_;
  SearchState state_;
  uint32_t key_id_ = 0;
  bool has_entry_ = false;
};

// Resumes at the state the last push left, so only the new segment is walked.
class MarisaTrie::ExactMatchIterator final : public MarisaTrie::IteratorBase {
 public:
  using IteratorBase::IteratorBase;

  // Through this class the look-up is a direct call.
  bool Push(std::string_view segment) override {
    return PushThen(segment, [this] { return Lookup(); });
  }
  bool GetKey(std::string* key) const override {
    *key = key_;
    return true;
  }
  void Next() override { has_entry_ = false; }

 protected:
  bool Lookup() override {
    state_ = segments_.empty() ? SearchState{} : segments_.back().state;
    const LookupResult result = trie_->IncrementalLookup(key_, &state_, &key_id_);
    has_entry_ = result == kKey;
    return result != kNoPath;
  }
};

// Builds a MarisaTrie from entries of one value each, all of one length. Options'
// key_order picks marisa's node order: 0 by label, 1 by weight, else marisa's default.
class MarisaTrieBuilder : public TrieBuilderInterface {
 public:
  TrieInterface* Build(const Options& options, std::vector<Entry>* entries) override;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MARISA_TRIE_H_
