// Token expanders: data models that map one token value to alternative values (initials,
// fuzzy spellings, reconversions), each with a score, for the token decoders.
//
// Two stored forms:
//   DirectMappingTokenExpander  bit-packed tables read in place: runs of 21-bit source ids
//                               with consecutive positions, one target and one score byte
//                               per position, and positions that point at a list of
//                               targets elsewhere in the same tables (the secondary index).
//   InMemoryTokenExpander       a map from whole 64-bit source ids to ranges of targets,
//                               each target with a float score.
// Both blobs begin with the u32-length-prefixed TokenExpanderMetaData (padded to 8).
//
// Loaded expanders are immutable and may be read from several threads, each with its own
// iterator; an iterator must not outlive its expander.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_EXPANDER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_EXPANDER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/flat_vector.h"
#include "i18n/input/engine/hmm/internal/storage/quantizer.h"
#include "i18n/input/engine/hmm/internal/storage/token_expander_metadata.pb.h"
#include "i18n/input/engine/hmm/internal/storage/token_value.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {

class TokenExpanderInterface : public DataModelInterface {
 public:
  class Iterator {
   public:
    // Starts the expansions of the value; false when the expander does not apply to it
    // (another category or language), so that the caller passes it on unchanged.
    virtual bool Reset(const TokenValue& value) = 0;
    // The current expansion and its score (0 down to -20 for stored scores).
    virtual bool Get(TokenValue* value, float* score) const = 0;
    virtual void Next() = 0;
    virtual bool Done() const = 0;
    virtual void Destroy() { delete this; }
    virtual ~Iterator() = default;
  };

  virtual std::string GetClassName() const = 0;
  virtual bool Persist(StoragePersisterInterface* persister) const = 0;
  virtual size_t GetSerializedSizeInBytes() const = 0;
  virtual proto::TokenExpansionType GetExpansionType() const = 0;
  // A new iterator owned by the caller (ended with Destroy), or null.
  virtual Iterator* GetIterator() const = 0;
};

class TokenExpanderBuilderInterface {
 public:
  struct Entry {
    uint64_t source_token_id = 0;
    std::vector<uint64_t> target_token_ids;
    std::vector<float> conditional_scores;  // one per target
  };
  virtual ~TokenExpanderBuilderInterface() = default;
};

class DirectMappingTokenExpander : public TokenExpanderInterface {
 public:
  DirectMappingTokenExpander() = default;
  // A loaded expander over the given tables: ascending 21-bit source ids, the first
  // position of each, one target id, score byte and secondary flag per position.
  DirectMappingTokenExpander(proto::TokenExpansionType type, int32_t language, int32_t category,
                             bool keep_unmatched_token, FlatVector<64> key_ids,
                             FlatVector<32> start_positions, FlatVector<64> target_ids,
                             MemoryChunk expansion_scores, std::vector<bool> is_secondary_index);

  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  std::string GetClassName() const override { return "DirectMappingTokenExpander"; }
  bool Persist(StoragePersisterInterface* persister) const override;
  size_t GetSerializedSizeInBytes() const override;
  proto::TokenExpansionType GetExpansionType() const override;
  Iterator* GetIterator() const override;

  // The first position of the id's expansions and their count.
  bool FindByTokenId(uint64_t token_id, size_t* position, uint32_t* count) const;
  // Follows a secondary-index position to its list.
  void UpdatePosition(size_t* position, uint32_t* count) const;
  bool GetExpansionByPosition(size_t position, uint64_t* target, uint32_t* score_byte) const;

  const proto::TokenExpanderMetaData& meta_data() const { return meta_data_; }
  const Quantizer& quantizer() const { return quantizer_; }

 private:
  absl::StatusOr<size_t> InternalLoad(const MemoryChunk& chunk);

  bool loaded_ = false;
  proto::TokenExpanderMetaData meta_data_;
  FlatVector<64> key_ids_;
  FlatVector<32> start_positions_;
  FlatVector<64> target_ids_;
  MemoryChunk expansion_scores_;
  const uint8_t* scores_ = nullptr;  // inside expansion_scores_
  std::vector<bool> is_secondary_index_;
  Quantizer quantizer_;
};

class InMemoryTokenExpander : public TokenExpanderInterface {
 public:
  InMemoryTokenExpander() = default;
  // Entries are taken in ascending source id (stably); an entry whose target and score
  // lists differ in length is skipped with a warning, and a source id keeps the targets of
  // its first entry.
  InMemoryTokenExpander(proto::TokenExpansionType type, int32_t language, int32_t category,
                        bool keep_unmatched_token,
                        std::vector<TokenExpanderBuilderInterface::Entry> entries);

  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  std::string GetClassName() const override { return "InMemoryTokenExpander"; }
  bool Persist(StoragePersisterInterface* persister) const override;
  size_t GetSerializedSizeInBytes() const override;
  proto::TokenExpansionType GetExpansionType() const override {
    return meta_data_.expansion_type();
  }
  Iterator* GetIterator() const override;

  // The source ids in ascending order and the number of targets of each.
  void GetFlatVector(FlatVector<64>* keys, FlatVector<32>* counts) const;

  const proto::TokenExpanderMetaData& meta_data() const { return meta_data_; }
  // First and last (inclusive) target index of the source id; null when it has none.
  const std::pair<int32_t, int32_t>* FindRange(uint64_t token_id) const;
  uint64_t target_id(size_t index) const { return target_ids_.at(index); }
  float conditional_score(size_t index) const { return conditional_scores_[index]; }

 private:
  // The targets and scores that the ranges reach, key by key, as they are persisted.
  void MappedTargets(std::vector<uint64_t>* targets, std::vector<float>* scores) const;

  proto::TokenExpanderMetaData meta_data_;
  std::map<uint64_t, std::pair<int32_t, int32_t>> expansion_ranges_;
  FlatVector<64> target_ids_;
  std::vector<float> conditional_scores_;
};

// Whether the expander's category and language admit the value.
bool TokenExpanderApplies(const proto::TokenExpanderMetaData& meta_data, const TokenValue& value);

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_EXPANDER_H_
