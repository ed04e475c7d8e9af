// Dictionary words whose token sequences end at a vertex of the token lattice. For each
// vertex the token paths ending there are walked backwards, depth first, feeding their
// tokens to an exact-match token iterator of the generation model; a StateArbiter steers
// and prunes the walk, and every path the iterator holds words for becomes one state per
// word.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_DICTIONARY_STATE_DECODER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_DICTIONARY_STATE_DECODER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/lattice_path_matcher.h"
#include "i18n/input/engine/hmm/internal/decoder/separator_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/state_decoder_base.h"
#include "i18n/input/engine/hmm/internal/decoder/token_selection_manager.h"
#include "i18n/input/engine/hmm/internal/storage/generation_model_interface.h"

namespace z18a_vuvir::engine::hmm {

// Accepts the token edges a dictionary path may take, right to left: not across a word
// boundary, within the expanded-token budget and the beam, joinable, compatible with the
// token selection, and known to the token iterator.
class StateArbiter
    : public LatticeTraverseArbiter<TokenEdge, GenerationModelInterface::TokenIterator*> {
 public:
  static constexpr float kMinScore = -10000.0f;

  // None is owned; a beam of 0 turns beam pruning off. Without a model nothing matches.
  StateArbiter(const GenerationModelInterface* model, const SeparatorManager* separators,
               const TokenSelectionManager* token_selection, int max_expanded_tokens,
               float beam);
  ~StateArbiter() override;
  StateArbiter(const StateArbiter&) = delete;
  StateArbiter& operator=(const StateArbiter&) = delete;

  bool Match(GenerationModelInterface::TokenIterator** result) override;
  bool Push(const TokenEdge& edge) override;
  void Pop() override;
  void Reset() override;

 private:
  int depth() const { return static_cast<int>(expanded_.size()); }

  GenerationModelInterface::TokenIterator* iterator_ = nullptr;  // owned
  const SeparatorManager* separators_;
  const TokenSelectionManager* token_selection_;
  int max_expanded_tokens_;
  int expanded_count_ = 0;
  int boundary_vertex_ = 0;
  float beam_;
  std::vector<bool> expanded_;
  // Per depth, only with a beam.
  std::vector<float> scores_;
  std::vector<int16_t> starts_;
  int matched_depth_ = 0;
  std::vector<float> best_scores_;  // per vertex
  bool can_extend_ = true;
};

class DictionaryStateDecoder : public StateDecoderBase {
 public:
  static constexpr int kCandidateType = 2;

  struct Options {
    uint32_t max_expanded_tokens = 0;
    float initial_penalty = 0;
    float word_bonus = 0;
    float beam = 0;
    bool boundary_start_required = false;
  };

  // None is owned; all must outlive the decoder.
  DictionaryStateDecoder(const TokenLattice* token_lattice, const GenerationModelInterface* model,
                         const SeparatorManager* separators,
                         const TokenSelectionManager* token_selection, DecodedStateSink* sink,
                         const Options& options);
  ~DictionaryStateDecoder() override;

  bool GetWord(const DecodingState* state, std::string* word) const override;
  bool GetWordFingerprint(const DecodingState* state, uint16_t* fingerprint) const override;
  int GetPrimaryDataSource(const DecodingState* state) const override;
  int GetCandidateType(const DecodingState*) const override { return kCandidateType; }

  void DecodeVertexPreViterbi(int vertex) override;
  void DecodeFromPostViterbi(int /*vertex*/, int* rerun_from) override {
    *rerun_from = lib::lattice::kMaxVertexIndex;
  }
  void ResetFrom(int /*vertex*/) override {}
  // Rebuilds the arbiter and the matcher on the model.
  void SetGenerationModel(const GenerationModelInterface* model) override;
  void SetTokenDictionary(const TokenDictionaryInterface* dictionary) override {
    token_dictionary_ = dictionary;
  }

 private:
  using TokenIterator = GenerationModelInterface::TokenIterator;
  using Matcher = LatticePathMatcher<TokenLattice, TokenIterator*>;

  // Turns matched paths into states, caching the walked path's scores per depth.
  class TokenLatticeMatcherDelegate : public Matcher::Delegate {
   public:
    explicit TokenLatticeMatcherDelegate(DictionaryStateDecoder* decoder) : decoder_(decoder) {}
    void OnEnumerateStart() override { cache_.clear(); }
    bool OnPathMatched(TokenIterator* const& iterator,
                       const std::vector<EdgeStub>& path) override;

   private:
    struct CachedPathInfo {
      EdgeStub element;
      float score = 0;  // edge scores from depth 0 to here
      bool initial = false;
      bool corrected = false;
      uint16_t in_edge_index = 0;
    };
    // False when a path element names no in-edge.
    bool CachePath(const std::vector<EdgeStub>& path);

    DictionaryStateDecoder* decoder_;
    std::vector<CachedPathInfo> cache_;
    std::vector<uint16_t> indices_;
  };

  void AddStates(TokenIterator* iterator, int start, int end, float path_score,
                 bool corrected, uint32_t packed_path);

  const TokenLattice* token_lattice_;
  const GenerationModelInterface* model_;
  const SeparatorManager* separators_;
  const TokenSelectionManager* token_selection_;
  DecodedStateSink* sink_;
  const TokenDictionaryInterface* token_dictionary_ = nullptr;  // kept, not read
  Options options_;
  std::unique_ptr<StateArbiter> arbiter_;
  TokenLatticeMatcherDelegate delegate_{this};
  std::unique_ptr<Matcher> matcher_;
};

// The words of transliteration dictionaries carry "%" marks (schwa deletion) that are not
// shown.
class T13nDictionaryStateDecoder : public DictionaryStateDecoder {
 public:
  using DictionaryStateDecoder::DictionaryStateDecoder;
  bool GetWord(const DecodingState* state, std::string* word) const override;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_DICTIONARY_STATE_DECODER_H_
