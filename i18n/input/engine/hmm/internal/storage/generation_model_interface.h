// A generation model looks a key or a word up in every dictionary of one dictionary set at
// once and hands back each word once, as an EntryData record with the scores of the
// dictionary kinds that know it and one interpolated score. Callers walk it depth-first:
// push a token string (or a word) to go one level deeper, read the entries, pop to go
// back.
//
// Entry id of a generation model: the dictionary's own entry id shifted left by 8 bits,
// ORed with the dictionary's index in the model (so at most 256 dictionaries).
//
// Breadth-first iterators walk the token lattice vertex by vertex instead: add the input
// edges, prepare a vertex, read the words whose paths end there. Path id of a BFS record:
// the dictionary iterator's status id shifted left by 8 bits, ORed with the position of
// that dictionary's iterator among the model's BFS iterators.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_GENERATION_MODEL_INTERFACE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_GENERATION_MODEL_INTERFACE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/hmm/lib/lattice/edge_stub.h"
#include "i18n/input/engine/hmm/public/dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

// Made by a decoder that walks BFS iterators: one pruner per dictionary iterator.
class BFSPrunerFactoryInterface {
 public:
  // A new pruner the caller owns, or null.
  virtual BFSPrunerInterface* CreatePruner() const = 0;
  virtual ~BFSPrunerFactoryInterface() = default;
};

class GenerationModelInterface {
 public:
  // Scores are natural logarithms; kInvalidScore stands for "no such score".
  struct EntryData {
    static constexpr uint64_t kInvalidEntryId = ~uint64_t{0};
    static constexpr float kInvalidScore = -100.0f;

    uint64_t entry_id = kInvalidEntryId;
    uint64_t path_id = 0;
    uint32_t payload_info = 0;   // bits 8..31 of the value payload
    uint32_t payload_extra = 0;  // bits 40..63 of the value payload
    uint32_t source_mask = 0;
    float key_score = 0.0f;
    float system_score = kInvalidScore;
    float user_score = kInvalidScore;
    float user_key_score = kInvalidScore;
    float optional_score = kInvalidScore;
    float optional_key_score = kInvalidScore;
    float interpolated_score = kInvalidScore;
    float path_weight = 0.0f;
    uint32_t flags = 0;
    int32_t user_dictionary_index = -1;  // picks the interpolator
    bool single_source = true;
    bool exact_match = true;
    bool full_word = true;
    bool setting_mark = false;
  };

  class TokenIterator {
   public:
    // A category of -1 reaches every dictionary.
    virtual bool PushTokenString(int token_category, std::string_view token_string) = 0;
    virtual bool Pop() = 0;
    virtual bool GetTokenIds(std::vector<uint64_t>* ids) const = 0;
    virtual bool GetWord(std::string* word) const = 0;
    virtual bool GetEntryData(EntryData* entry) const = 0;
    virtual bool Done() const = 0;
    virtual void Next() = 0;
    virtual void Reset() = 0;
    virtual void Destroy() { delete this; }
    virtual ~TokenIterator() = default;
  };

  class WordIterator {
   public:
    virtual bool PushWord(std::string_view word) = 0;
    virtual bool Pop() = 0;
    virtual bool GetTokenIds(std::vector<uint64_t>* /*ids*/) const { return false; }
    virtual bool GetWord(std::string* word) const = 0;
    virtual bool GetEntryData(EntryData* entry) const = 0;
    virtual bool Done() const = 0;
    virtual void Next() = 0;
    virtual void Reset() = 0;
    virtual void Destroy() { delete this; }
    virtual ~WordIterator() = default;
  };

  // Its generation_limit caps the records of one vertex (0 or less: no cap).
  using BFSIteratorOptions = DictionaryInterface::BFSIteratorOptions;

  class BFSIterator {
   public:
    // Reaches the dictionaries of the category (-1: every one).
    virtual void Add(int token_category, const BFSIteratorInput& input) = 0;
    virtual void PrepareEntries(int vertex) = 0;
    virtual void ResetFrom(int vertex) = 0;
    virtual bool GetReversedLatticeEdgePath(uint64_t path_id,
                                            std::vector<lib::lattice::EdgeStub>* edges) const = 0;
    virtual bool GetPathWeight(uint64_t path_id, float* weight) const = 0;
    // True with no output string.
    virtual bool GetWord(std::string* word) const = 0;
    virtual bool GetEntryData(EntryData* entry) const = 0;
    virtual bool Done() const = 0;
    virtual void Next() = 0;
    // Not owned; asked at once for a pruner per dictionary iterator.
    virtual void SetPrunerFactory(BFSPrunerFactoryInterface* factory) = 0;
    virtual void Destroy() { delete this; }
    virtual ~BFSIterator() = default;
  };

  virtual ~GenerationModelInterface() = default;

  // Owned by the caller, released with Destroy; the model must outlive them.
  virtual TokenIterator* GetTokenIterator(DictionaryInterface::LookupType lookup) const = 0;
  virtual WordIterator* GetWordIterator(DictionaryInterface::LookupType lookup) const = 0;
  // Over the dictionaries' BFS key (token) or value (word) iterators; null from a model
  // without breadth-first lookups.
  virtual BFSIterator* GetBFSTokenIterator(const BFSIteratorOptions& /*options*/) const {
    return nullptr;
  }
  virtual BFSIterator* GetBFSWordIterator(const BFSIteratorOptions& /*options*/) const {
    return nullptr;
  }
  virtual bool GetWord(uint64_t entry_id, std::string* word) const = 0;
  virtual bool GetWordFingerprint(uint64_t entry_id, uint16_t* fingerprint) const = 0;
  virtual int GetDictionaryNumber() const = 0;
  virtual bool GetDictionaryDataId(int index, std::string* data_id) const = 0;
  // -1 for a data id that is not loaded.
  virtual int GetDictionaryIndex(const std::string& data_id) const = 0;
  virtual int GetPrimarySourceIndex(uint64_t entry_id) const = 0;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_GENERATION_MODEL_INTERFACE_H_
