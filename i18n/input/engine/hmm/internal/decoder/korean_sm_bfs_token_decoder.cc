/*
 * Extends the breadth-first decoder with a step that looks one vertex back. In ROMAJA mode
 * FinishVertex examines the token edges ending at the vertex and may put a vowel on the leads
 * ending at vertex - 1, and ResetFrom removes it again. The mode comes from dictionary metadata
 * and starts as GENERAL, so a ROMAJA dictionary has to be set before decoding for the step to take
 * effect.
 */
#include "i18n/input/engine/hmm/internal/decoder/korean_sm_bfs_token_decoder.h"


#include "i18n/input/engine/hmm/internal/decoder/korean_token_data.h"

namespace z18a_vuvir::engine::hmm {

void KoreanSMBFSTokenDecoder::SetTokenDictionary(const TokenDictionaryInterface* dictionary) {
  BFSTokenDecoder::SetTokenDictionary(dictionary);
  if (dictionary == nullptr) return;
  if (const proto::TokenDictionaryMetaData* meta = dictionary->GetTokenDictionaryMetaData()) {
    TakeInputMode({meta});
  }
}

void KoreanSMBFSTokenDecoder::SetTokenDictionaryManager(const TokenDictionaryManager& manager) {
  // The base version is named outright so that the override above, which reads one dictionary's
  // metadata, is not run for the manager.
  BFSTokenDecoder::SetTokenDictionary(&manager);
  TakeInputMode(manager.GetTokenDictionaryMetaDatas());
}

void KoreanSMBFSTokenDecoder::TakeInputMode(
    const std::vector<const proto::TokenDictionaryMetaData*>& meta_datas) {
  for (const proto::TokenDictionaryMetaData* meta : meta_datas) {
    if (meta->type() != proto::TokenDictionaryMetaData::KOREAN_SM_TOKEN_DICTIONARY) continue;
    input_mode_ = meta->korean_sm_token_dictionary_meta_data().input_mode();
    return;
  }
}

void KoreanSMBFSTokenDecoder::ResetFrom(int vertex) {
  BFSTokenDecoder::ResetFrom(vertex);
  // The vowel at vertex - 1 was owed to a lead at vertex. That lead may not return when decoding
  // restarts, so the vowel goes too.
  DeleteSpecialVowel(vertex);
}

bool KoreanSMBFSTokenDecoder::ContainHangul(int vertex) const {
  const auto* edges = token_lattice_.in_edges(static_cast<int16_t>(vertex));
  if (edges == nullptr) return false;
  for (size_t i = 0; i < edges->size(); ++i) {
    if (KoreanTokenData::IsHangul((*edges)[i].value.token_code)) return true;
  }
  return false;
}

bool KoreanSMBFSTokenDecoder::ShouldAddSpecialVowel(int vertex) const {
  // For ㄱ ㄴ at vertex 2, no syllable ends at 1 and a lead ends at 2, so the answer is true; for ㄱ
  // ㅏ ㄴ ㄷ at vertex 4, 간 ends at 3, so it is false. Below vertex 2 there is no earlier consonant
  // to change.
  if (vertex < 2 || input_mode_ != proto::KoreanSMTokenDictionaryMetaData::ROMAJA ||
      ContainHangul(vertex - 1)) {
    return false;
  }
  const auto* edges = token_lattice_.in_edges(static_cast<int16_t>(vertex));
  if (edges == nullptr) return false;
  for (size_t i = 0; i < edges->size(); ++i) {
    if (KoreanTokenData::IsLeadJamo((*edges)[i].value.token_code)) return true;
  }
  return false;
}

void KoreanSMBFSTokenDecoder::FinishVertex(int vertex) {
  // Runs at every vertex: the input mode is read before any edge list.
  if (input_mode_ != proto::KoreanSMTokenDictionaryMetaData::ROMAJA ||
      !ShouldAddSpecialVowel(vertex)) {
    return;
  }
  auto* edges = token_lattice_.mutable_in_edges(static_cast<int16_t>(vertex - 1));
  if (edges == nullptr) return;
  for (size_t i = 0; i < edges->size(); ++i) {
    TokenEdge& edge = (*edges)[i];
    if (KoreanTokenData::IsLeadJamo(edge.value.token_code)) {
      KoreanTokenData::AddSpecialVowel(&edge.value);
    }
  }
}

void KoreanSMBFSTokenDecoder::DeleteSpecialVowel(int vertex) {
  if (vertex < 2 || input_mode_ != proto::KoreanSMTokenDictionaryMetaData::ROMAJA) return;
  auto* edges = token_lattice_.mutable_in_edges(static_cast<int16_t>(vertex - 1));
  if (edges == nullptr) return;
  for (size_t i = 0; i < edges->size(); ++i) KoreanTokenData::DeleteSpecialVowel(&(*edges)[i]);
}

LX_REGISTER_FACTORY(TokenDecoderBaseRegisterer, "KoreanSMBFSTokenDecoder",
                    &NewTokenDecoder<KoreanSMBFSTokenDecoder>)

}  // namespace z18a_vuvir::engine::hmm
