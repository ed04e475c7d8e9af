// The double-array trie: the editable key set of the input engine's dictionaries.
//
// Image (little-endian): "DA-TRIE" and a zero byte; u64 checksum, the default CRC-64 over
// the 536 header bytes and then the cells; the header {u32 reserved, u32 wildcard byte,
// u32 key count, u32 cell count N (256 to 2^29 - 1), u32 alphabet size A (1 to 256, the
// terminator byte 0 included), code-to-byte table [256], byte-to-code table [256], u32 0};
// N cells of {i32 base, i32 check}. 552 + 8 N bytes in all.
//
// Cells: cell 0 heads the free list (base = -last free cell, check = -first); cell 1 is
// the root. The child of node p through byte c is cell base(p) + c (unsigned arithmetic)
// when that cell's check is p. A key is the path of its bytes and then a step through
// byte 0 to its leaf, whose base holds the key's 32-bit value and whose index is the
// key's node id. Free cells form a circular list through cell 0, ascending by index, with
// base = -previous and check = -next. Codes follow ascending byte order.
//
// A loaded trie reads the chunk it was loaded from in place; the first edit copies the
// cells through the chunk's copy-on-write, so the stored bytes never change. Every load
// check (magic, sizes, checksum, cells pointing outside, cycles, the free list) makes a
// failed load, and every read stays inside the N cells.
//
// Not thread-safe: readers and editors of one trie are serialised by the caller.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DA_TRIE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DA_TRIE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {

class DATrie : public TrieInterface {
 public:
  static constexpr uint32_t kMinCells = 256;
  static constexpr uint32_t kMaxCells = (1u << 29) - 1;
  static constexpr size_t kHeaderSize = 536;
  static constexpr size_t kImageHeadSize = 552;  // magic, checksum, header

  struct Header {
    uint32_t reserved = 0;
    uint32_t wildcard = 0;
    uint32_t key_count = 0;
    uint32_t num_cells = 0;
    uint32_t alphabet_size = 0;
    uint8_t code_to_byte[256] = {};
    uint8_t byte_to_code[256] = {};
    uint32_t zero = 0;
  };
  static_assert(sizeof(Header) == kHeaderSize);

  DATrie() = default;
  DATrie(const DATrie&) = delete;
  DATrie& operator=(const DATrie&) = delete;

  // TrieInterface.
  std::string GetClassName() const override;
  size_t Load(const MemoryChunk& chunk) override;
  // False, with an error line, for a trie grown past 2^29 - 1 cells (it stays usable).
  bool Persist(StoragePersisterInterface* out) const override;
  size_t GetSerializedSizeInBytes() const override;
  size_t Size() const override;
  Iterator* GetKeyIterator(LookupType type) const override;
  // Prefix look-ups get the prefix search; exact ones the wildcard search when the
  // options' wildcard is the trie's own, else the exact search. Null when not loaded.
  BFSIterator* GetBFSIterator(const BFSIteratorOptions& options) const override;
  bool GetKey(uint32_t node_id, std::string* key) const override;
  bool GetValue(uint32_t node_id, size_t value_index, MemoryChunk* value) const override;
  bool GetNodeId(std::string_view key, uint32_t* node_id) const override;
  bool IsValidKey(std::string_view key) const override;
  bool IsValidWildCardKey(std::string_view key) const override;
  Editor* Edit() override;
  bool GetRootTraversableNodeId(uint32_t* node) const override;
  bool GetChildrenByTraversableNodeId(uint32_t node, std::vector<std::string>* edge_labels,
                                      std::vector<uint32_t>* children) const override;
  bool GetKeyByTraversableNodeId(uint32_t node, std::string* key) const override;
  bool GetIncomeEdgeByTraversableNodeId(uint32_t node, std::string* label) const override;
  bool GetNodeIdByTraversableNodeId(uint32_t node, uint32_t* leaf_id) const override;

  // A walk down from one node a byte at a time, for callers that ask at the nodes it
  // reaches for the key ending there (a common-prefix search steps and asks at every byte).
  // It holds the cells, their count and its node's base from step to step, so that a step
  // reads one cell and a key's leaf one more, with none of the checks a call from a bare
  // node id makes again (loaded, a node inside the cells, its base read back). What stays
  // per byte is the test of the cell against the count, which every read of a damaged image
  // needs. The load's structure check found out once whether some node has a child through
  // a byte outside the alphabet; only over such cells does a step also look its byte up in
  // the alphabet, out of line. Any edit of the trie ends its walkers (the cells may move).
  class Walker {
   public:
    // At `start`, the root by default. Of a trie not loaded, or from cell 0 or a cell past
    // the last, the walker is at no node: every step fails and no key ends there.
    explicit Walker(const DATrie& trie, uint32_t start = 1)
        : trie_(&trie), cells_(trie.cells_read_) {
      const uint32_t n = trie.num_cells();
      if (trie.loaded_ && start != 0 && start < n) {
        count_ = n;
        leaf_limit_ = n - 2;
        step_limit_ = trie.edges_in_alphabet_ ? n : 0;
        node_ = start;
        base_ = static_cast<uint32_t>(trie.base(start));
      }
    }
    // To the child through `byte`; false when there is none, and the walker is then at no
    // node.
    bool Step(uint8_t byte) {
      // Wide, so that the inline step never wraps past the last cell: a sum that does,
      // from a negative base, goes out of line with the rest and wraps there as it always
      // has.
      const uint64_t t = base_ + byte;
      if (t < step_limit_) [[likely]] {
        if (Half(t, 1) == node_) {
          node_ = static_cast<uint32_t>(t);
          base_ = Half(t, 0);
          return true;
        }
      } else if (node_ != 0) {
        // Past the cells, or over cells that may have children outside the alphabet. The
        // byte goes as the sum that holds it, so that the inline step need not keep it.
        const uint32_t child = trie_->ChildRefusingOutside(node_, t);
        if (child != 0) {
          node_ = child;
          base_ = Half(child, 0);
          return true;
        }
      }
      // No node: the next step lands past the step limit, and no leaf is inside the count.
      node_ = 0;
      base_ = count_;
      return false;
    }
    // The leaf of the key that ends at the node, or 0; writes the key's value.
    uint32_t Leaf(int32_t* value) const {
      const uint64_t leaf = base_;
      // A leaf whose check names the node is in use: node is at least 1. Cells 0 and 1 are
      // never leaves: one test refuses them and the cells past the last.
      if (leaf - 2 >= leaf_limit_) return 0;
      if (Half(leaf, 1) != node_) return 0;
      *value = static_cast<int32_t>(Half(leaf, 0));
      return static_cast<uint32_t>(leaf);
    }
    // The node reached, 0 for none.
    uint32_t node() const { return node_; }

   private:
    // A cell's base (half 0) or check (half 1). Read apart, the check is compared where it
    // lies and the base read from the line the compare brought in: fewer instructions a
    // byte than one load of the cell split in two.
    uint32_t Half(uint64_t i, int h) const {
      uint32_t v;
      std::memcpy(&v, cells_ + 8 * i + 4 * h, 4);
      return v;
    }

    const DATrie* trie_;
    const uint8_t* cells_;
    uint32_t count_ = 0;       // the cells
    uint64_t leaf_limit_ = 0;  // the leaves there can be: count_ - 2, or 0
    uint32_t step_limit_ = 0;  // a step below it is read inline: the count, or 0
    uint32_t node_ = 0;
    uint64_t base_ = 0;  // the node's base, read as unsigned
  };

  // Reads. The searches return a leaf index (0 when nothing is found) and write its value.
  // The reads every look-up makes are inline: a key costs a cell per byte, and a call per
  // byte cost more than the cells did.
  uint32_t FindTrieNode(std::string_view key, uint32_t start = 1) const {
    Walker walker(*this, start);
    for (const char ch : key) {
      if (!walker.Step(static_cast<uint8_t>(ch))) return 0;
    }
    return walker.node();
  }
  uint32_t FindLeafNode(uint32_t node, int32_t* value) const {
    return Walker(*this, node).Leaf(value);
  }
  bool GetValue(std::string_view key, int32_t* value) const {
    Walker walker(*this);
    for (const char ch : key) {
      if (!walker.Step(static_cast<uint8_t>(ch))) return false;
    }
    return walker.Leaf(value) != 0;
  }
  // Patterns of the keys' length; the wildcard byte matches any alphabet byte but 0.
  uint32_t FindFirstValue(std::string_view pattern, int32_t* value) const;
  uint32_t FindLastValue(std::string_view pattern, int32_t* value) const;
  uint32_t FindNextValue(std::string_view pattern, uint32_t leaf, int32_t* value) const;
  uint32_t FindPrevValue(std::string_view pattern, uint32_t leaf, int32_t* value) const;
  // Keys under a prefix in ascending byte order, a key before its extensions.
  uint32_t PrefixFindFirstValue(std::string_view prefix, int32_t* value) const;
  uint32_t PrefixFindLastValue(std::string_view prefix, int32_t* value) const;
  uint32_t PrefixFindNextValue(std::string_view prefix, uint32_t leaf, int32_t* value) const;
  uint32_t PrefixFindPrevValue(std::string_view prefix, uint32_t leaf, int32_t* value) const;
  uint32_t GetNumberOfKeys() const { return loaded_ ? header_.key_count : 0; }
  bool IsValidCharacter(int c) const;
  // The structure and free-list checks of Load, on the current cells.
  bool IsValid() const;
  // Same cell count, header from the alphabet size on, and cells.
  bool Equals(const DATrie& other) const;
  // The image; 0 when not loaded or N is out of range.
  size_t Write(MemoryChunk* out) const;
  size_t Write(void* out) const;
  // Empty, N = 256, loaded; the buffer keeps its size.
  void Clear();
  const Header& header() const { return header_; }
  // Cells allocated, N or more.
  size_t GetCapacity() const { return static_cast<size_t>(cells_.GetSize() / 8); }

  // Writes.
  // An empty loaded trie over the alphabet (byte 0 always in, the wildcard never).
  bool Initialize(std::string_view alphabet, char wildcard);
  // Inserts or overwrites; false for an empty or invalid key, or when memory cannot be
  // had. Keys whose leaves move are reported to on_moved.
  bool AddKeyValue(std::string_view key, int32_t value, uint32_t* leaf,
                   const NodeMovedCallback* on_moved);
  bool RemoveKey(std::string_view key);
  // Overwrites the value of the key ending at node; its leaf, or 0.
  uint32_t UpdateLeafNode(uint32_t node, int32_t value);

  class DATrieEditor;

 private:
  class IteratorBase;
  class ExactMatchIterator;
  class PrefixMatchIterator;
  class BFSExactMatchIterator;
  class BFSPrefixIterator;
  class BFSWildcardMatchIterator;

  int32_t base(uint32_t i) const {
    int32_t v;
    std::memcpy(&v, cells_read_ + 8 * size_t{i}, 4);
    return v;
  }
  int32_t check(uint32_t i) const {
    int32_t v;
    std::memcpy(&v, cells_read_ + 8 * size_t{i} + 4, 4);
    return v;
  }
  void set_base(uint32_t i, int32_t v) { std::memcpy(cells_write_ + 8 * size_t{i}, &v, 4); }
  void set_check(uint32_t i, int32_t v) { std::memcpy(cells_write_ + 8 * size_t{i} + 4, &v, 4); }
  uint32_t num_cells() const { return header_.num_cells; }
  bool InUse(uint32_t i) const { return base(i) > 0 || check(i) > 0; }
  bool IsLeafId(uint32_t id) const;
  // The child of a node inside the cells through a byte of the alphabet (or byte 0), or
  // 0; the byte is `sum` less the node's base. Pure: a walker's loop around it keeps what
  // it holds in registers.
  [[gnu::pure]] uint32_t ChildRefusingOutside(uint32_t node, uint64_t sum) const;
  // The child through byte c, or 0.
  uint32_t Child(uint32_t node, uint8_t c) const {
    const uint32_t t = static_cast<uint32_t>(base(node)) + c;
    return t < num_cells() && check(t) == static_cast<int32_t>(node) ? t : 0;
  }
  uint32_t ChildByCode(uint32_t node, uint32_t code) const;
  // The code of the byte leading into a node (not the root).
  uint32_t IncomingCode(uint32_t node) const;
  // The first (ascending) or last leaf in pre-order after leaving `node`'s children below
  // `code` (exclusive, in the walk's direction), not leaving the subtree of `top`.
  uint32_t WalkLeaves(uint32_t top, uint32_t node, int64_t code, bool ascending) const;
  uint32_t PrefixNode(std::string_view prefix) const;
  uint32_t PrefixNeighbour(std::string_view prefix, uint32_t leaf, int32_t* value,
                           bool ascending) const;
  uint32_t MatchPattern(std::string_view pattern, size_t pos, uint32_t node,
                        bool ascending) const;
  uint32_t NeighbourMatch(std::string_view pattern, uint32_t leaf, int32_t* value,
                          bool ascending) const;
  // Also answers, when asked, whether every child is reached through a byte of the
  // alphabet (or byte 0).
  bool StructureIsSound(bool log, bool* edges_in_alphabet = nullptr) const;
  bool FreeListIsSound() const;
  uint64_t ComputeChecksum() const;
  void RefreshPointers();

  // Edit steps.
  bool MakeWritable();
  bool ExpandArrays();
  uint32_t AddBranchAtNode(uint32_t node, uint8_t c, const NodeMovedCallback* on_moved);
  // Takes the free cell for `node`'s child `c`; 0 when it is not free.
  uint32_t ClaimChild(uint32_t node, uint8_t c);
  bool FindNewBase(const std::vector<uint8_t>& bytes, uint8_t fit, uint32_t* new_base);
  uint32_t MoveBase(uint32_t tracked, uint32_t node, uint32_t new_base,
                    const std::vector<uint8_t>& bytes, const NodeMovedCallback* on_moved);
  void GetBranches(uint32_t node, std::vector<uint8_t>* bytes) const;
  size_t GetNumberOfBranches(uint32_t node) const;
  void AddFreeNode(uint32_t cell);
  void RemoveFreeNode(uint32_t cell);
  uint32_t GetNextFreeNode(uint32_t cell) const { return static_cast<uint32_t>(-check(cell)); }
  uint32_t GetPrevFreeNode(uint32_t cell) const { return static_cast<uint32_t>(-base(cell)); }
  void InitializeCells();

  bool loaded_ = false;
  // False while the cells may hold a child through a byte outside the alphabet.
  bool edges_in_alphabet_ = true;
  Header header_;
  MemoryChunk cells_;
  const uint8_t* cells_read_ = nullptr;
  uint8_t* cells_write_ = nullptr;  // null until the first edit
};

class DATrie::DATrieEditor : public TrieInterface::Editor {
 public:
  explicit DATrieEditor(DATrie* trie) : trie_(trie) {}
  // The value's first 4 bytes (little-endian); shorter values are refused.
  bool Add(std::string_view key, const MemoryChunk& value, uint32_t* leaf_id,
           const NodeMovedCallback* on_moved) override;
  bool Update(std::string_view key, const MemoryChunk& value) override;
  bool Remove(std::string_view key) override;

 private:
  DATrie* trie_;  // not owned
};

// Builds a DATrie from entries of one 4-byte value each, in the order given.
class DATrieBuilder : public TrieBuilderInterface {
 public:
  TrieInterface* Build(const Options& options, std::vector<Entry>* entries) override;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DA_TRIE_H_
