// A word-level ("high") model over a syllable-level ("low") model in one word-id space
// and one 64-bit history: a known word w is the odd id 2w + 1 and scored by the high
// model; the low model's sentence start (the even id 2s) opens an unknown word, scored
// as the high model's unknown word, which is then spelled syllable by syllable (even
// ids) by the low model up to its sentence end.
//
// A history packs both: (high history << L) | low history, the high part read back as
// the top H bits (H, L: the params' widths, 32 and 32 by default).
//
// Blob (little-endian, sections padded to 8):
//   1. params   u32 length, a serialized DoubleLevelLanguageModelParams
//   2. high     u64 length, a blob of the type high_level_model_type names
//   3. low      u64 length, a blob of the type low_level_model_type names
// Both inner models must be language models that keep histories. Read-only after load;
// the inner models are shared through counted handles.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DOUBLE_LEVEL_LANGUAGE_MODEL_READER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DOUBLE_LEVEL_LANGUAGE_MODEL_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/input/engine/formats/language_model_params.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm {

class DoubleLevelLanguageModelReader : public LanguageModelReaderBase {
 public:
  DoubleLevelLanguageModelReader() = default;
  // Adopts the two handles' references. REQUIRES: both hold language models.
  DoubleLevelLanguageModelReader(const proto::DoubleLevelLanguageModelParams& params,
                                 DataModelHandle high, DataModelHandle low);
  ~DoubleLevelLanguageModelReader() override = default;

  // Not implemented: logs an error and returns null.
  static DoubleLevelLanguageModelReader* CreateModelWithParams(
      const proto::DoubleLevelLanguageModelParams& params);

  std::string LMType() const override {
    return "z18a_vuvir.engine.hmm.DoubleLevelLanguageModelReader";
  }
  std::string WordID2String(WordId id) const override;
  WordId StringPiece2WordID(std::string_view word) const override;
  int VocSize() const override { return 0; }
  WordId MaxTermID() const override { return 0; }
  WordId SentenceStartID() const override { return High(high()->SentenceStartID()); }
  WordId SentenceEndID() const override { return High(high()->SentenceEndID()); }
  WordId UnkID() const override { return High(high()->UnkID()); }
  WordId NoneID() const override { return 0; }
  WordId UnkNotInTestvocID() const override { return 0; }
  History NullHistory() const override;
  History SentenceStartHistory() const override;
  float Lookup(History history, WordId word, History* next_history,
               int* words_found) const override;
  // High-level words only (odd ids); any even id gets the floor score.
  float LookupNGram(const WordId* words, int count, History* next_history,
                    int* words_found) const override;
  bool FindHistory(History, WordId*, int*) const override { return false; }
  History GetHistoryFromNGram(const WordId*, int) const override { return 0; }
  int StoredMaxOrder() const override;
  int UsedMaxOrder() const override { return 0; }
  void SetMaxOrder(int) override {}
  bool has_lookup_nextwords() const override { return high()->has_lookup_nextwords(); }
  void LookupNGramNextWordsContinuedBackoff(const WordId* words, int count, int limit,
                                            int* found, std::vector<WordId>* ids,
                                            std::vector<float>* scores,
                                            std::vector<int>* orders) const override;
  bool IsHistorySupported() const override { return true; }

  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  absl::Status LoadFromFile(const std::string& path, const std::string& load_option) override;

  // REQUIRES: loaded (or constructed with models).
  const LanguageModelReaderBase* high() const { return high_lm_; }
  const LanguageModelReaderBase* low() const { return low_lm_; }
  const DataModelHandle& high_handle() const { return high_; }
  const DataModelHandle& low_handle() const { return low_; }
  const proto::DoubleLevelLanguageModelParams& params() const { return params_; }

  History Combine(History high, History low) const;
  History HighPart(History history) const;
  History LowPart(History history) const;

 private:
  static WordId High(WordId w) { return 2 * w + 1; }

  proto::DoubleLevelLanguageModelParams params_;
  DataModelHandle high_;
  DataModelHandle low_;
  // The handles' models as language models.
  const LanguageModelReaderBase* high_lm_ = nullptr;
  const LanguageModelReaderBase* low_lm_ = nullptr;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DOUBLE_LEVEL_LANGUAGE_MODEL_READER_H_
