// A read-only key set stored as a darts-clone double array (every key with stored value
// 0) beside a minimal perfect hash that numbers the keys 0 .. Size() - 1; the number
// indexes a table of fixed-width value records.
//
// Image (little-endian, sections 8-aligned with zero padding):
//   u64 key count, u64 value width,
//   u64 A, A bytes of double-array units (A / 4 of them), padding,
//   u64 H, H bytes of the minimal perfect hash, padding,
//   key count × value width bytes of value records, record i at i × width, padding.
// Read in place: the units, bits and records stay in the loaded chunk. A load refuses
// images that are cut short, whose units point outside the array, whose hash does not
// number exactly the keys, or whose records overflow; the trie then stays as it was.
//
// Lookups and the exact iterators see a key only when its stored value is 0; the
// breadth-first search lists every key that has a leaf. Building is not offered here.
// Not thread-safe to load while read; iterators must be released before the trie.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DARTS_CLONE_TRIE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DARTS_CLONE_TRIE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "i18n/input/engine/hmm/internal/storage/darts_double_array.h"
#include "i18n/input/engine/hmm/internal/storage/minimal_perfect_hash.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"

namespace z18a_vuvir::engine::hmm {

class DartsCloneTrie : public TrieInterface {
 public:
  // One state of the breadth-first search: a double-array node and, with a wildcard, the
  // key bytes that led there with the wildcards replaced by the bytes they matched.
  struct TrieNode {
    uint64_t node = 0;
    std::string text;
  };

  DartsCloneTrie() = default;
  // Loaded from the three sections; unloaded when they do not make a sound trie.
  DartsCloneTrie(uint64_t value_width, uint64_t key_count, const MemoryChunk& array,
                 const MemoryChunk& hash, const MemoryChunk& values);
  DartsCloneTrie(const DartsCloneTrie&) = delete;
  DartsCloneTrie& operator=(const DartsCloneTrie&) = delete;

  std::string GetClassName() const override;
  size_t Load(const MemoryChunk& chunk) override;
  bool Persist(StoragePersisterInterface* out) const override;
  size_t GetSerializedSizeInBytes() const override;
  size_t Size() const override;
  Iterator* GetKeyIterator(LookupType type) const override;
  Iterator* GetKeyIteratorWithOptions(const IteratorOptions& options) const override;
  // Exact look-ups only; a wildcard byte in the options matches a range of bytes.
  TrieInterface::BFSIterator* GetBFSIterator(const BFSIteratorOptions& options) const override;
  bool GetKey(uint32_t node_id, std::string* key) const override;
  bool GetValue(uint32_t node_id, size_t value_index, MemoryChunk* value) const override;
  bool GetNodeId(std::string_view key, uint32_t* node_id) const override;
  bool IsValidKey(std::string_view key) const override;
  bool IsValidWildCardKey(std::string_view key) const override;
  Editor* Edit() override { return nullptr; }

  bool ContainsKey(std::string_view key) const;
  bool loaded() const { return loaded_; }

 private:
  class ExactIterator;
  class WildcardIterator;
  class BFSIterator;

  // Checks and installs the sections; false, leaving the trie as it was, when unsound.
  bool Install(uint64_t key_count, uint64_t value_width, const MemoryChunk& array,
               const MemoryChunk& hash, const MemoryChunk& values);
  uint32_t HashOf(std::string_view key) const {
    return hash_->GetMinimalPerfectHash(key.data(), key.size());
  }
  // A key of the set ends at the node: it has a leaf whose stored value is 0.
  bool IsKeyEnd(uint64_t node) const { return array_.Value(node) == 0; }

  bool loaded_ = false;
  uint64_t key_count_ = 0;
  uint64_t value_width_ = 0;
  MemoryChunk array_block_;
  MemoryChunk hash_block_;
  MemoryChunk value_block_;
  Darts::DoubleArrayImpl array_;
  std::unique_ptr<MinimalPerfectHash> hash_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DARTS_CLONE_TRIE_H_
