// The breadth-first token decoder over the composing Korean token dictionary, registered
// as "KoreanSMBFSTokenDecoder". In romaja input a lone consonant that follows a lone
// consonant which became no syllable gives that earlier consonant the vowel U+1173, so
// that it reads as a syllable of its own; a restart at the later vertex takes the vowel
// back out. There is no auto-corrector step.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_KOREAN_SM_BFS_TOKEN_DECODER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_KOREAN_SM_BFS_TOKEN_DECODER_H_

#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/bfs_token_decoder.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_manager.h"

namespace z18a_vuvir::engine::hmm {

class KoreanSMBFSTokenDecoder : public BFSTokenDecoder {
 public:
  using BFSTokenDecoder::BFSTokenDecoder;

  void ResetFrom(int vertex) override;
  // A dictionary that reports composing-dictionary metadata sets the input mode; any
  // other (a manager among them) leaves it as it was.
  void SetTokenDictionary(const TokenDictionaryInterface* dictionary) override;
  // Decodes over the manager's dictionaries, the input mode taken from the first
  // composing dictionary among them. The manager must outlive the decoder.
  void SetTokenDictionaryManager(const TokenDictionaryManager& manager);

  proto::KoreanSMTokenDictionaryMetaData::KoreanInputMode input_mode() const {
    return input_mode_;
  }

 private:
  void TakeInputMode(const std::vector<const proto::TokenDictionaryMetaData*>& meta_datas);
  // Some visible token edge ending at the vertex is a syllable.
  bool ContainHangul(int vertex) const;
  bool ShouldAddSpecialVowel(int vertex) const;
  // Adds the special vowel where it is due; no corrector runs here.
  void FinishVertex(int vertex) override;
  void DeleteSpecialVowel(int vertex);

  proto::KoreanSMTokenDictionaryMetaData::KoreanInputMode input_mode_ =
      proto::KoreanSMTokenDictionaryMetaData::GENERAL;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_KOREAN_SM_BFS_TOKEN_DECODER_H_
