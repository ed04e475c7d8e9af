// Pieces the editable dictionaries share: the metadata section (the message, or before
// version 3 the 24-byte record), range words in trie values, byte copies, and the shells of
// their depth-first and breadth-first iterators.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_UTILS_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_UTILS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_interface.h"
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_metadata.pb.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "i18n/input/engine/hmm/public/data_version_header.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm::mutable_dictionary_utils {

inline size_t Padded8(size_t n) { return n + buffer_utils::PaddingOf(n, 8); }

inline uint32_t WordAt(const void* data) {
  uint32_t word = 0;
  std::memcpy(&word, data, 4);
  return word;
}

// A private, writable copy (trie values may point into a loaded image).
MemoryChunk CopyOf(const MemoryChunk& chunk);
// The first word of the chunk replaced; false when it holds fewer than 4 bytes.
bool SetWord(MemoryChunk* chunk, uint32_t word);
// The bytes of data[offset, size) into `out`, resized to fit.
bool CopyTail(const void* data, size_t size, size_t offset, MemoryChunk* out);
// The range word of a node's trie value (and the value); false below 4 bytes.
bool RangeWordOf(const TrieInterface& trie, uint32_t node, uint32_t* word,
                 MemoryChunk* value = nullptr);

// Reads the metadata section at the cursor; failures carry "[name] Failed to read in the
// meta_data." (message) or "... meta data." (record).
absl::Status LoadMetaData(const MemoryChunk& chunk, const DataVersionHeader& header,
                          std::string_view name, size_t* cursor,
                          proto::MutableDictionaryMetaData* meta);
// The metadata section's size for the header.
size_t MetaDataSize(const proto::MutableDictionaryMetaData& meta,
                    const DataVersionHeader& header);

// The iterator shells. Each owns the trie iterator it is made with and reads the pairs of
// the trie's entries through a `Walker` made from the dictionary and that trie iterator:
// Clear() leaves any pair; Position() goes onto the first pair from where the walker
// stands, Next() onto the next one; index() and count() are the pair's index in its
// entry's range and that range's size (0 off a pair); GetKey, GetValue,
// GetKeyValuePayload, GetValuePayload, GetEntryId and GetValueFingerprint read the pair.
template <typename Base, typename TrieIterator, typename Walker>
class PairIteratorShell : public Base, public MutableDictionaryInterface::IteratorBase {
 public:
  template <typename Dictionary>
  PairIteratorShell(const Dictionary* dictionary, TrieIterator* trie_iterator)
      : trie_iterator_(trie_iterator), walker_(dictionary, trie_iterator) {}

  bool GetKey(std::string* key) const override { return walker_.GetKey(key); }
  bool GetValue(std::string* value) const override { return walker_.GetValue(value); }
  bool GetKeyValuePayload(MemoryChunk* payload) const override {
    return walker_.GetKeyValuePayload(payload);
  }
  bool GetValuePayload(MemoryChunk* payload) const override {
    return walker_.GetValuePayload(payload);
  }
  bool GetEntryId(uint64_t* entry_id) const override { return walker_.GetEntryId(entry_id); }
  bool GetValueFingerprint(uint16_t* fingerprint) const override {
    return walker_.GetValueFingerprint(fingerprint);
  }
  bool Done() const override { return trie_iterator_->Done(); }
  void Next() override { walker_.Next(); }
  size_t GetCorrespondingIndex() const override { return walker_.index(); }
  size_t GetCorrespondingSize() const override { return walker_.count(); }

 protected:
  scoped_destroyable_ptr<TrieIterator> trie_iterator_;
  Walker walker_;
};

template <typename Walker>
class DFSPairIterator
    : public PairIteratorShell<DictionaryInterface::Iterator, TrieInterface::Iterator, Walker> {
 public:
  using PairIteratorShell<DictionaryInterface::Iterator, TrieInterface::Iterator,
                          Walker>::PairIteratorShell;

  bool Push(std::string_view segment) override {
    this->walker_.Clear();
    const bool pushed = this->trie_iterator_->Push(segment);
    if (pushed) this->walker_.Position();
    return pushed;
  }
  bool Pop() override {
    this->walker_.Clear();
    return this->trie_iterator_->Pop();
  }
  int GetNumQuerySegments() const override {
    return static_cast<int>(this->trie_iterator_->GetNumQuerySegments());
  }
  void Reset() override {
    this->walker_.Clear();
    this->trie_iterator_->Reset();
  }
};

// Entries are read at the vertex last prepared; edges or a reset at or before it leave the
// pair the walker was on.
template <typename Walker>
class BFSPairIterator : public PairIteratorShell<DictionaryInterface::BFSIterator,
                                                 TrieInterface::BFSIterator, Walker> {
 public:
  using PairIteratorShell<DictionaryInterface::BFSIterator, TrieInterface::BFSIterator,
                          Walker>::PairIteratorShell;

  void Add(const BFSIteratorInput& input) override {
    if (vertex_ >= input.to) this->walker_.Clear();
    this->trie_iterator_->Add(input);
  }
  void PrepareEntries(int vertex) override {
    this->walker_.Clear();
    vertex_ = vertex;
    this->trie_iterator_->PrepareEntries(vertex);
    this->walker_.Position();
  }
  void ResetFrom(int vertex) override {
    if (vertex_ >= vertex) this->walker_.Clear();
    this->trie_iterator_->ResetFrom(vertex);
  }
  bool GetStatusId(uint32_t* status_id) const override {
    return this->trie_iterator_->GetStatusId(status_id);
  }
  bool GetReversedLatticeEdgePath(uint32_t status_id,
                                  std::vector<lib::lattice::EdgeStub>* path) const override {
    return this->trie_iterator_->GetReversedLatticeEdgePath(status_id, path);
  }
  bool GetPathRange(uint32_t status_id, lib::lattice::Range* range) const override {
    return this->trie_iterator_->GetPathRange(status_id, range);
  }
  bool GetPathWeight(uint32_t status_id, float* weight) const override {
    return this->trie_iterator_->GetPathWeight(status_id, weight);
  }
  bool IsKeyExactMatch() const override { return this->trie_iterator_->IsKeyExactMatch(); }
  void SetPruner(BFSPrunerInterface* pruner) override { this->trie_iterator_->SetPruner(pruner); }

 private:
  int vertex_ = -1;
};

}  // namespace z18a_vuvir::engine::hmm::mutable_dictionary_utils

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_UTILS_H_
