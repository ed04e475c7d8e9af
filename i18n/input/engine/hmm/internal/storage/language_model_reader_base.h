// LanguageModelReaderBase: every n-gram language-model reader of the input engine is both
// an LMBase (how the decoders score words) and a DataModelInterface (how the data manager
// creates and loads it by registered type name). A pointer to either side reaches the
// same object; callers that created a model by a language model's name treat the
// DataModelInterface as a LanguageModelReaderBase.
//
// Readers implement StringPiece2WordID; String2WordID forwards to it.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LANGUAGE_MODEL_READER_BASE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LANGUAGE_MODEL_READER_BASE_H_

#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "nlp/lm/lm_base.h"

namespace z18a_vuvir::engine::hmm {

class LanguageModelReaderBase : public nlp::lm::LMBase, public DataModelInterface {
 public:
  WordId String2WordID(const std::string& word) const override {
    return StringPiece2WordID(word);
  }

  // Whether Lookup on 64-bit histories is the way to score; otherwise callers pass
  // StoredMaxOrder() word ids to LookupNGram.
  virtual bool IsHistorySupported() const { return false; }
  virtual bool IsValidWordId(WordId /*id*/) const { return true; }
  virtual WordId StringPiece2WordID(std::string_view word) const = 0;
  // A null output does nothing; otherwise it gets one id per word.
  virtual void StringPieces2WordIDs(const std::vector<std::string_view>& words,
                                    std::vector<WordId>* ids) const;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LANGUAGE_MODEL_READER_BASE_H_
