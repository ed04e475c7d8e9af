// One main language model with ancillary models, each owning a contiguous range of word
// ids. The main model knows each range only as one class token; a word of a range scores
// the main model's score of the token plus the ancillary model's score of the word.
//
// Chunk (a non-zero multiple of 8 bytes) opening with little-endian u32 words:
//   0            N, the number of ancillary models
//   1, 2         offset and size of the main model's blob
//   3 + 5i ...   per ancillary model i: offset, size, first id, last id (inclusive),
//                class token
// Each blob normally opens with a type-name header; one whose type cannot be created so
// is read as a headerless BigramModelReader. Every sub-model must be a language model.
//
// Histories are not supported (no load path gives the packed-history width). Read-only
// after load; owns its sub-models.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_COMPOSED_NGRAM_MODEL_READER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_COMPOSED_NGRAM_MODEL_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/input/engine/formats/language_model_params.pb.h"
#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm {

struct AncillaryModelDefinition {
  uint32_t first_word_id;
  uint32_t last_word_id;  // inclusive
  uint32_t class_token;
};

class ComposedNGramModelReader : public LanguageModelReaderBase {
 public:
  ComposedNGramModelReader();
  ~ComposedNGramModelReader() override;

  std::string LMType() const override {
    return "z18a_vuvir.engine.hmm.ComposedNGramModelReader";
  }
  std::string WordID2String(WordId id) const override;
  int VocSize() const override { return main_->VocSize(); }
  WordId MaxTermID() const override { return main_->MaxTermID(); }
  WordId SentenceStartID() const override { return main_->SentenceStartID(); }
  WordId SentenceEndID() const override { return main_->SentenceEndID(); }
  WordId UnkID() const override { return main_->UnkID(); }
  WordId NoneID() const override { return main_->NoneID(); }
  WordId UnkNotInTestvocID() const override { return main_->UnkNotInTestvocID(); }
  History NullHistory() const override { return 0; }
  History SentenceStartHistory() const override { return 0; }
  float LookupNGram(const WordId* words, int count, History* next_history,
                    int* words_found) const override;
  bool FindHistory(History, WordId*, int*) const override { return false; }
  History GetHistoryFromNGram(const WordId*, int) const override { return 0; }
  int StoredMaxOrder() const override { return main_->StoredMaxOrder(); }
  int UsedMaxOrder() const override { return -1; }
  void SetMaxOrder(int) override {}
  bool has_lookup_nextwords() const override { return true; }
  // Histories are not supported: the floor score, and the null history next.
  float Lookup(History history, WordId word, History* next_history,
               int* words_found) const override;
  void LookupNGramNextWordsContinuedBackoff(const WordId* words, int count, int limit,
                                            int* found, std::vector<WordId>* ids,
                                            std::vector<float>* scores,
                                            std::vector<int>* orders) const override;
  bool IsHistorySupported() const override;
  bool IsValidWordId(WordId id) const override { return main_->IsValidWordId(id); }
  WordId StringPiece2WordID(std::string_view word) const override;

  // Replaces whatever an earlier load read.
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  absl::Status LoadFromFile(const std::string& path, const std::string& load_option) override;

  // The first definition whose range holds the word, or -1.
  int GetAncillaryModelId(WordId word) const;
  int GetAncillaryModelId(const WordId* words, int count) const;

  // REQUIRES: loaded.
  const LanguageModelReaderBase& main_model() const { return *main_; }
  const std::vector<std::unique_ptr<LanguageModelReaderBase>>& ancillary_models() const {
    return ancillary_;
  }
  const std::vector<AncillaryModelDefinition>& definitions() const { return definitions_; }
  const std::set<WordId>& class_tokens() const { return class_tokens_; }

 private:
  proto::ComposedNGramModelParams params_;
  std::unique_ptr<LanguageModelReaderBase> main_;
  std::vector<std::unique_ptr<LanguageModelReaderBase>> ancillary_;
  std::vector<AncillaryModelDefinition> definitions_;
  std::set<WordId> class_tokens_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_COMPOSED_NGRAM_MODEL_READER_H_
