// The text of a token edge: the dictionary string of a token typed as a dictionary token,
// otherwise the texts of the input edges it covers.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_STRING_PROVIDER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_STRING_PROVIDER_H_

#include <string>

#include "i18n/input/engine/hmm/internal/decoder/input_edge.h"
#include "i18n/input/engine/hmm/internal/decoder/lattice_path_iterator.h"
#include "i18n/input/engine/hmm/internal/decoder/token_edge.h"
#include "i18n/input/engine/hmm/internal/decoder/token_selection_manager.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"
#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"
#include "i18n/input/engine/hmm/lib/lattice/lattice.h"

namespace z18a_vuvir::engine::hmm {

// The token decoder as the walker of the input edges under a token edge.
using TokenEdgePathIteratorFactory = LatticePathIteratorFactory<TokenEdge, InputLattice>;
using TokenEdgePathIterator = TokenEdgePathIteratorFactory::Iterator;

class TokenStringProvider : public TokenStringProviderInterface {
 public:
  // Neither is owned; both must outlive the provider. Without a dictionary every edge
  // reads as its input texts.
  TokenStringProvider(const TokenEdgePathIteratorFactory* path_iterator_factory,
                      const TokenDictionaryInterface* token_dictionary)
      : path_iterator_factory_(path_iterator_factory), token_dictionary_(token_dictionary) {}

  std::string GetTokenEdgeString(const TokenEdge& edge) const override;
  bool GetTokenNormalizedString(const TokenValue& value, std::string* text) const {
    return token_dictionary_ != nullptr && token_dictionary_->GetToken(value, text);
  }

 private:
  const TokenEdgePathIteratorFactory* path_iterator_factory_;
  const TokenDictionaryInterface* token_dictionary_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_STRING_PROVIDER_H_
