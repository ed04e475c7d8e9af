// The one interface behind every key set of the input engine: a trie created by type name,
// loaded from a memory chunk, looked up by key or node id, walked with depth-first key
// iterators or breadth-first lattice iterators, and, where the trie allows it, edited in
// place.
//
// Node ids are unsigned 32-bit numbers whose meaning belongs to the implementation (a cell
// index in the double-array trie, a key number in the others); a caller keeps them only
// while the trie is not edited, or follows the editor's node-moved notices. Values are
// opaque byte strings carried in memory chunks.
//
// Iterators and editors are created by their trie, owned by the caller and released with
// their Destroy() (or held in a scoped_destroyable_ptr) before the trie goes. Nothing
// here locks: callers that edit a trie while others read it serialise every operation.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TRIE_INTERFACE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TRIE_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/registry.h"
#include "i18n/input/engine/hmm/internal/storage/lattice_range.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::lib::lattice {
struct EdgeStub;  // one step of a lattice path, defined with the breadth-first search
}  // namespace z18a_vuvir::engine::lib::lattice

namespace z18a_vuvir::engine::hmm {

// Carries a node-moved notice (old id, new id) from a trie editor to holders of ids; may
// run many times, stays the caller's, and may be absent (null).
using NodeMovedCallback = std::function<void(uint32_t, uint32_t)>;

// Owns one object and releases it with its Destroy() when reset or destroyed.
template <typename T>
class scoped_destroyable_ptr {
 public:
  scoped_destroyable_ptr() = default;
  explicit scoped_destroyable_ptr(T* object) : object_(object) {}
  scoped_destroyable_ptr(const scoped_destroyable_ptr&) = delete;
  scoped_destroyable_ptr& operator=(const scoped_destroyable_ptr&) = delete;
  scoped_destroyable_ptr(scoped_destroyable_ptr&& other) noexcept : object_(other.release()) {}
  scoped_destroyable_ptr& operator=(scoped_destroyable_ptr&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~scoped_destroyable_ptr() { reset(); }

  void reset(T* object = nullptr) {
    if (object_ != nullptr && object_ != object) object_->Destroy();
    object_ = object;
  }
  T* release() {
    T* object = object_;
    object_ = nullptr;
    return object;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

enum LookupType : int32_t {
  EXACT_MATCH = 0,     // the key equal to the query
  PREFIX_MATCH = 1,    // every key that begins with the query, in ascending byte order
  WILDCARD_MATCH = 2,  // only through GetKeyIteratorWithOptions of the tries that have it
};

struct IteratorOptions {
  LookupType lookup_type = EXACT_MATCH;
  std::string wildcard_segment;                 // the segment that stands for the wildcard
  std::vector<std::string> wildcard_replacements;  // what the segment may stand for
};

class BFSPathArbiterInterface;

struct BFSIteratorOptions {
  bool allow_epsilon = false;    // empty-label edges carry paths without moving in the trie
  bool allow_duplicate = false;  // an edge repeating the path's last label carries it
  uint32_t min_prefix_input_units = 0;  // prefix look-up only from this many input units
  uint32_t lookup_type = EXACT_MATCH;   // EXACT_MATCH or PREFIX_MATCH
  bool restrict_word_start = false;     // words start past vertex 0 only after a stop
  int32_t wildcard = -1;                // the wildcard byte; outside 0..255 for none
  int32_t wildcard_min = 0;             // lowest byte a wildcard matches
  int32_t wildcard_max = 255;           // highest byte a wildcard matches
  BFSPathArbiterInterface* path_arbiter = nullptr;  // not owned; null for none
};

// One input-lattice edge handed to BFSIterator::Add.
struct BFSIteratorInput {
  uint32_t from = 0;
  int32_t to = 0;
  float weight = 0.0f;          // added along a path
  std::string_view label;       // empty for an epsilon edge
  unsigned input_units = 0;     // summed along a path in 16 bits
  int32_t edge_id = 0;          // lattice edge index, kept in 16 bits
  bool can_start = false;       // a word may begin with this edge
  bool can_continue = false;    // this edge may extend a word in progress
  uint8_t extensible = 0;       // a path ending here may take further labelled edges
  uint8_t property_bits = 0;    // OR-ed along a path
};

class BFSPathArbiterInterface {
 public:
  virtual ~BFSPathArbiterInterface() = default;
  virtual bool ShouldAppendInput(uint32_t tag, const BFSIteratorInput& input) = 0;
  virtual bool ShouldTriggerPrefixMatch(int vertex, uint32_t tag) = 0;
  virtual uint32_t GetNewTag(uint32_t tag, const BFSIteratorInput& input) = 0;
};

class BFSPrunerInterface {
 public:
  virtual bool CanPrune(int path_start_vertex, int to_vertex, float path_weight) = 0;
  virtual void ResetFrom(int vertex) = 0;
  virtual ~BFSPrunerInterface() = default;
};

class TrieInterface {
 public:
  // Depth-first key iterator over the pushed query segments.
  class Iterator {
   public:
    // Appends a segment and positions on the first match of the whole query; false when
    // the trie has no path for it.
    virtual bool Push(std::string_view segment) = 0;
    // Removes the last segment; false when none is pushed.
    virtual bool Pop() = 0;
    virtual size_t GetNumQuerySegments() const = 0;
    virtual bool GetKey(std::string* key) const = 0;
    virtual bool GetValue(MemoryChunk* value) const = 0;
    virtual bool GetValueIndex(size_t* index) const = 0;
    virtual bool GetNodeId(uint32_t* id) const = 0;
    virtual bool Done() const = 0;
    virtual void Next() = 0;
    // Clears the query; the iterator is exhausted.
    virtual void Reset() = 0;
    virtual void Destroy() { delete this; }
    virtual ~Iterator() = default;
  };

  class Editor {
   public:
    // Inserts or overwrites; writes the key's id. Every other key whose id the insertion
    // changes is reported once to `on_moved` (when given) with (old id, new id).
    virtual bool Add(std::string_view key, const MemoryChunk& value, uint32_t* leaf_id,
                     const NodeMovedCallback* on_moved) = 0;
    // Overwrites the value of an existing key; false when absent.
    virtual bool Update(std::string_view key, const MemoryChunk& value) = 0;
    virtual bool Remove(std::string_view key) = 0;
    virtual void Destroy() { delete this; }
    virtual ~Editor() = default;
  };

  // Breadth-first lattice iterator; its search is defined with the tries that offer it.
  class BFSIterator {
   public:
    virtual bool Add(const BFSIteratorInput& input) = 0;
    virtual void SetSeparator(int vertex) = 0;
    virtual void ResetFrom(int vertex) = 0;
    virtual void PrepareEntries(int vertex) = 0;
    virtual void Next() = 0;
    virtual bool Done() const = 0;
    virtual bool GetReversedLatticeEdgePath(uint32_t status_id,
                                            std::vector<lib::lattice::EdgeStub>* path) const = 0;
    virtual bool GetPathRange(uint32_t status_id, lib::lattice::Range* range) const = 0;
    virtual bool GetPathWeight(uint32_t status_id, float* weight) const = 0;
    virtual bool GetStatusId(uint32_t* status_id) const = 0;
    virtual bool GetNodeId(uint32_t* node_id) const = 0;
    virtual bool GetValue(MemoryChunk* value) const = 0;
    virtual bool GetValueIndex(size_t* index) const = 0;
    virtual bool GetKey(std::string* key) const = 0;
    virtual bool IsKeyExactMatch() const = 0;
    virtual void SetPruner(BFSPrunerInterface* pruner) = 0;
    virtual void Destroy() { delete this; }
    virtual uint32_t GetBitwiseProperty(uint32_t /*status_id*/) const { return 0; }
    virtual uint32_t GetInputEdgeCount(uint32_t /*status_id*/) const { return 0; }
    virtual ~BFSIterator() = default;
  };

  virtual ~TrieInterface() = default;
  virtual std::string GetClassName() const = 0;
  // Reads the image at the start of the chunk; the bytes it occupies, 0 on failure (the
  // trie then stays as it was).
  virtual size_t Load(const MemoryChunk& chunk) = 0;
  virtual bool Persist(StoragePersisterInterface* out) const = 0;
  virtual size_t GetSerializedSizeInBytes() const = 0;
  virtual size_t Size() const = 0;
  virtual Iterator* GetKeyIterator(LookupType type) const = 0;
  virtual Iterator* GetKeyIteratorWithOptions(const IteratorOptions& options) const {
    return GetKeyIterator(options.lookup_type);
  }
  virtual BFSIterator* GetBFSIterator(const BFSIteratorOptions& options) const = 0;
  virtual bool GetKey(uint32_t node_id, std::string* key) const = 0;
  virtual bool GetValue(uint32_t node_id, size_t value_index, MemoryChunk* value) const = 0;
  virtual bool GetNodeId(std::string_view key, uint32_t* node_id) const = 0;
  virtual bool IsValidKey(std::string_view key) const = 0;
  virtual bool IsValidWildCardKey(std::string_view key) const = 0;
  virtual Editor* Edit() = 0;
  // The node-by-node walk: root, children with their one-byte labels, the key a node
  // spells, the label into a node, and the id of the key that ends at a node.
  virtual bool GetRootTraversableNodeId(uint32_t* /*node*/) const { return false; }
  virtual bool GetChildrenByTraversableNodeId(uint32_t /*node*/,
                                              std::vector<std::string>* /*edge_labels*/,
                                              std::vector<uint32_t>* /*children*/) const {
    return false;
  }
  virtual bool GetKeyByTraversableNodeId(uint32_t /*node*/, std::string* /*key*/) const {
    return false;
  }
  virtual bool GetIncomeEdgeByTraversableNodeId(uint32_t /*node*/,
                                                std::string* /*label*/) const {
    return false;
  }
  virtual bool GetNodeIdByTraversableNodeId(uint32_t /*node*/, uint32_t* /*leaf_id*/) const {
    return false;
  }
};

class TrieBuilderInterface {
 public:
  struct Options {
    std::vector<uint8_t> alphabet;  // bytes keys may contain
    int32_t wildcard = 0;           // the wildcard byte recorded in the trie
    int32_t key_order = 0;          // 0: byte order; 1: weight order (where supported)
    std::string nested_trie_type;   // inner trie of a variable-value-length trie
    int32_t value_size = -1;        // value length where the trie type takes one
  };
  struct Entry {
    std::string_view key;
    std::vector<MemoryChunk> values;
    float weight = 0.0f;
    uint32_t id = 0;  // written by Build: the key's id in the new trie
  };

  virtual ~TrieBuilderInterface() = default;
  // A new loaded trie owned by the caller, or null.
  virtual TrieInterface* Build(const Options& options, std::vector<Entry>* entries) = 0;
};

// Trie classes and their builders register here under their type names, from libraries
// linked whole.
using TrieRegistry = lexora::Registry<TrieInterface>;
using TrieBuilderRegistry = lexora::Registry<TrieBuilderInterface>;

inline constexpr char kDATrieTypeName[] = "DATrie";
inline constexpr char kDartsCloneTrieTypeName[] = "DartsCloneTrie";
inline constexpr char kMarisaTrieTypeName[] = "MarisaTrie";
inline constexpr char kVariableValueLengthTrieTypeName[] = "VariableValueLengthTrie";

class TrieFactory {
 public:
  // A new, unloaded trie of the type (names compare byte for byte); null, and an error
  // line, for any other name.
  static std::unique_ptr<TrieInterface> CreateByTypeName(const std::string& name);
  static bool IsValidTypeName(const std::string& name);
};

class TrieBuilderFactory {
 public:
  static std::unique_ptr<TrieBuilderInterface> CreateBuilderByTrieName(std::string_view name);
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TRIE_INTERFACE_H_
