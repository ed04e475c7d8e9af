// Completions of the word being typed. Nothing is added before Viterbi; after it, the text
// of the input's last stretch, as read from the confident state at the last vertex and
// from the Viterbi decoder's best paths, is looked up as a word prefix in the prediction
// model, and the best completions become states that end at the last vertex. Whenever the
// lookup runs, Viterbi is asked to run again from the last vertex.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_AUTO_COMPLETION_STATE_DECODER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_AUTO_COMPLETION_STATE_DECODER_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/state_decoder_base.h"
#include "i18n/input/engine/hmm/internal/decoder/token_selection_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/viterbi_decoder.h"
#include "i18n/input/engine/hmm/internal/storage/generation_model_interface.h"

namespace z18a_vuvir::engine::hmm {

class AutoCompletionStateDecoder : public StateDecoderBase {
 public:
  static constexpr int kPrimaryDataSource = 250;

  struct Options {
    float edge_bonus = 0;          // added to the score reported to the recorders
    int min_prefix_length = 0;     // in characters, for prefixes read from Viterbi paths
    int max_prefix_count = 65536;  // 0 switches the decoder off
    int completion_count = -1;     // 0 switches the decoder off; negative keeps them all
    float length_weight = 4.6f;
    float length_bias = 0;
  };

  // None is owned; all must outlive the decoder.
  AutoCompletionStateDecoder(const TokenLattice* token_lattice,
                             const GenerationModelInterface* prediction_model,
                             const StateViterbiDecoder* viterbi, DecodedStateSink* sink,
                             const Options& options);
  ~AutoCompletionStateDecoder() override;

  bool GetWord(const DecodingState* state, std::string* word) const override;
  bool GetWordFingerprint(const DecodingState* state, uint16_t* fingerprint) const override;
  int GetPrimaryDataSource(const DecodingState*) const override { return kPrimaryDataSource; }
  int GetCandidateType(const DecodingState*) const override {
    return DecodingState::kAutoCompletion;
  }

  void DecodeVertexPreViterbi(int /*vertex*/) override {}
  void DecodeFromPostViterbi(int vertex, int* rerun_from) override;
  void ResetFrom(int /*vertex*/) override {}
  // Collects the ids of the dictionary's end-of-sentence tokens.
  void SetTokenDictionary(const TokenDictionaryInterface* dictionary) override;

  // (start, end) of the stretch completed; empty when start is not before end.
  std::pair<int, int> GetPrefixRange() const;

 private:
  using EntryData = GenerationModelInterface::EntryData;

  struct Prefix {
    std::string text;
    float score = 0;
    int start = 0;
    uint32_t packed_path = 0;
    bool path_stored = false;
    // A prefix read from a Viterbi path: that path's states from the first one that ends
    // after `start`.
    std::vector<const DecodingState*> states;
  };
  struct Suggestion {
    size_t prefix;
    EntryData entry;
    std::string word;
    float prefix_score = 0;
    float ranking_score = 0;
  };

  void AddConfidentPrefix();
  void AddViterbiPrefixes(const std::pair<int, int>& range);
  void CollectSuggestions();
  float PrefixScore(const Prefix& prefix, const std::string& word) const;
  // Stores the prefix's token path in the pool of the last vertex; path_stored stays false
  // when it cannot be stored.
  void StoreViterbiPath(Prefix* prefix);

  const TokenLattice* token_lattice_;
  const GenerationModelInterface* model_;
  const StateViterbiDecoder* viterbi_;
  DecodedStateSink* sink_;
  Options options_;
  GenerationModelInterface::WordIterator* iterator_ = nullptr;  // owned
  std::set<uint64_t> eos_tokens_;
  std::vector<Prefix> prefixes_;
  std::vector<Suggestion> suggestions_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_AUTO_COMPLETION_STATE_DECODER_H_
