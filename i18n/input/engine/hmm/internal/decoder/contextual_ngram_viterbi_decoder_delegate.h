// N-gram delegates that correct the scores of polyphone characters (characters with
// several readings) by their context: while the search extends a path, each polyphone
// character in the newest three words is estimated anew from the polyphone word
// dictionary, and the path carries a weighted mean of the estimates that used ever later
// contexts in place of the character's context-free generation score.
//
// The estimates of a node are kept per end vertex, and the node's context value locates
// them: bit 0 marks a polyphone state, bits 1 to 31 hold the end vertex and bits 32 to 63
// the position of the node's list at that vertex. Context 0 or 1 locates the empty list
// of vertex 0.
//
// The reverse-transliteration variant knows characters by their token instead of by
// their word.
//
// Thread safety: none; called by the Viterbi decoder on the engine's thread.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CONTEXTUAL_NGRAM_VITERBI_DECODER_DELEGATE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CONTEXTUAL_NGRAM_VITERBI_DECODER_DELEGATE_H_

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/ngram_viterbi_decoder_delegate.h"
#include "i18n/input/engine/hmm/internal/decoder/token.h"
#include "i18n/input/engine/hmm/internal/storage/polyphone_word_dictionary.h"

namespace z18a_vuvir::engine::hmm {

struct ContextScoreInfo {
  int32_t context_length = 0;  // context words the estimate used
  float score = 0;             // the dictionary's score in that context
  float accumulated_score = 0;  // the combined estimate after this step
  int32_t relative_position = 0;  // <= 0: the character's place before the newest word
};

using ContextScoreInfos = std::vector<ContextScoreInfo>;

class ContextualNGramViterbiDecoderDelegate : public NGramViterbiDecoderDelegate {
 public:
  ContextualNGramViterbiDecoderDelegate();

  // Neither is owned; null makes the correction neutral.
  void SetPolyphoneWordDictionary(const PolyphoneWordDictionaryInterface* dictionary) {
    polyphone_word_dictionary_ = dictionary;
  }
  void SetTokenBuilder(const TokenBuilder* token_builder) { token_builder_ = token_builder; }

  float GetHmmScore(const StateNGram& ngram, uint64_t* new_history, uint64_t* context) override;
  int GetNgramOrder() override;
  void ResetFrom(int vertex) override;
  void PrepareContext(const DecodingState* state, uint64_t* context) override;

  virtual bool IsPolyphoneState(const DecodingState* state) const;
  // The character id the dictionary knows the node's state by, and its reading when the
  // node is a polyphone state (empty otherwise).
  virtual std::pair<int32_t, std::string> GetPolyphoneIdAndToken(const StateNode* node) const;

  static const DecodingState* GetState(const StateNode* node) {
    return node == nullptr ? nullptr : node->state;
  }
  // The list the node's context locates; the empty list of vertex 0 for a stale one.
  const ContextScoreInfos& GetContextScoreInfos(const StateNode* node) const;
  // The context without bit 0: the list's position in the high half, its vertex below.
  static uint64_t GetContextLocation(uint64_t context) {
    return (context >> 32 << 32) | ((context & 0xffffffffu) >> 1);
  }
  // A window whose word before the newest is a sentence begin asks nothing.
  bool IsValidQuery(std::span<const int32_t> query) const;
  // Stores the list under the vertex; returns the context that locates it.
  uint64_t AddContextScoreInfos(int vertex, int flag, ContextScoreInfos infos);
  // The estimates of every polyphone character in the n-gram's window go to `infos`;
  // returns what they change in the path's score.
  float CalculateTotalAccumulateAdjustScore(const StateNGram& ngram, ContextScoreInfos* infos,
                                            float base_score);
  // Combines the new estimate of the character at window position `index` with the
  // earlier ones the window's nodes hold; returns the change in the path's score.
  float CalculateAccumulateAdjustScore(const std::vector<const StateNode*>& window, int index,
                                       ContextScoreInfo* info, float generation_score) const;

 protected:
  const PolyphoneWordDictionaryInterface* polyphone_word_dictionary() const {
    return polyphone_word_dictionary_;
  }
  // The tokens the state spans; none without a token builder.
  std::vector<Token> TokensOf(const DecodingState& state) const;

 private:
  std::vector<std::vector<ContextScoreInfos>> context_score_infos_;  // by end vertex
  std::vector<const StateNode*> ngram_nodes_;
  const PolyphoneWordDictionaryInterface* polyphone_word_dictionary_ = nullptr;
  const TokenBuilder* token_builder_ = nullptr;
};

class ContextualRt13nViterbiDecoderDelegate : public ContextualNGramViterbiDecoderDelegate {
 public:
  // Token ids carry the character id in their low 21 bits.
  static constexpr uint64_t kCharacterIdMask = (uint64_t{1} << 21) - 1;

  bool IsPolyphoneState(const DecodingState* state) const override;
  // The first token's character id (0 without a token), and the state's word as the
  // reading of a polyphone node.
  std::pair<int32_t, std::string> GetPolyphoneIdAndToken(const StateNode* node) const override;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CONTEXTUAL_NGRAM_VITERBI_DECODER_DELEGATE_H_
