/*
 * Batch word look-up that keeps input order: each id comes from the derived reader's
 * StringPiece2WordID.
 */
#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"

namespace z18a_vuvir::engine::hmm {

void LanguageModelReaderBase::StringPieces2WordIDs(const std::vector<std::string_view>& words,
                                                   std::vector<WordId>* ids) const {
  if (ids == nullptr) return;
  // Earlier contents go: {7} with three words becomes three ids.
  ids->resize(words.size());
  for (size_t i = 0; i < words.size(); ++i) (*ids)[i] = StringPiece2WordID(words[i]);
}

}  // namespace z18a_vuvir::engine::hmm
