/*
 * Spells a token edge by walking its input edges from last to first, unless the last one is a
 * dictionary input that the dictionary can resolve.
 */
#include "i18n/input/engine/hmm/internal/decoder/token_string_provider.h"

namespace z18a_vuvir::engine::hmm {

std::string TokenStringProvider::GetTokenEdgeString(const TokenEdge& edge) const {
  std::string text;
  bool first = true;
  for (TokenEdgePathIterator it = path_iterator_factory_->GetIterator(edge); !it.Done();
       it.Next()) {
    const InputEdge* input = it.edge();
    if (input == nullptr) break;
    if (first && input->input_type == kDictionaryTokenInput && token_dictionary_ != nullptr) {
      std::string token;
      if (token_dictionary_->GetToken(edge.original_value, &token)) return token;
    }
    first = false;
    // The walk runs backwards, so each text goes in front: "1", then "n1".
    text.insert(0, input->text);
  }
  return text;
}

}  // namespace z18a_vuvir::engine::hmm
