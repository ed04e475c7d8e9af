// A trie whose values may be longer than the 4 bytes a trie cell holds: an inner trie of
// any type maps each key to the byte offset of its value in a phrase table.
//
// Image: the inner trie with its type-name header, then the phrase table with its
// type-name header, each 8-byte aligned. Every operation forwards to the inner trie and
// translates values on the way out and in. Not thread-safe; iterators and editors must be
// released before the trie.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_VARIABLE_VALUE_LENGTH_TRIE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_VARIABLE_VALUE_LENGTH_TRIE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/phrase_table.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"

namespace z18a_vuvir::engine::hmm {

class VariableValueLengthTrie : public TrieInterface {
 public:
  VariableValueLengthTrie() = default;  // unloaded, for Load
  // Loaded, owning both.
  VariableValueLengthTrie(std::unique_ptr<TrieInterface> inner,
                          std::unique_ptr<PhraseTableInterface> table);

  std::string GetClassName() const override;
  // Refuses an inner trie of this same type, so that a crafted image cannot nest loads
  // without bound.
  size_t Load(const MemoryChunk& chunk) override;
  bool Persist(StoragePersisterInterface* out) const override;
  size_t GetSerializedSizeInBytes() const override;
  size_t Size() const override;
  Iterator* GetKeyIterator(LookupType type) const override;
  BFSIterator* GetBFSIterator(const BFSIteratorOptions& options) const override;
  bool GetKey(uint32_t node_id, std::string* key) const override;
  bool GetValue(uint32_t node_id, size_t value_index, MemoryChunk* value) const override;
  bool GetNodeId(std::string_view key, uint32_t* node_id) const override;
  bool IsValidKey(std::string_view key) const override;
  bool IsValidWildCardKey(std::string_view key) const override;
  Editor* Edit() override;

  // The phrase an inner value (a 4-byte little-endian offset) names, copied into `value`.
  bool GetValueByInternalTrieValue(const MemoryChunk& inner_value, MemoryChunk* value) const;

 private:
  class KeyIterator;
  class BFSKeyIterator;
  class EditorImpl;

  bool loaded_ = false;
  std::unique_ptr<TrieInterface> inner_;
  std::unique_ptr<PhraseTableInterface> table_;
};

class VariableValueLengthTrieBuilder : public TrieBuilderInterface {
 public:
  // Needs `value_size` of 0 or more, one value of that size per entry and a
  // `nested_trie_type` whose builder the factory gives.
  TrieInterface* Build(const Options& options, std::vector<Entry>* entries) override;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_VARIABLE_VALUE_LENGTH_TRIE_H_
