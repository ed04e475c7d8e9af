// Keeps prediction from proposing sensitive words. After each decoding pass, Prepare
// marks the input vertices whose best path ends in, or passes through, text the blacklist
// flags, and whether the input ends in text that stops prediction altogether; then
// ShouldFilter judges each prediction candidate by the dictionary words it would complete
// over the last input edges, alone and after the states of the best path before them.
//
// Blacklist flags: 2 sensitive by itself, 1 sensitive after a sensitive context, 4 an
// input ending that stops prediction. Without a blacklist everything passes.
//
// Thread safety: none; driven by the engine's thread. Nothing passed in is owned; all of
// it must outlive the filter.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_SENSITIVE_WORD_FILTER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_SENSITIVE_WORD_FILTER_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/input_edge.h"
#include "i18n/input/engine/hmm/internal/decoder/separator_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/viterbi_decoder.h"
#include "i18n/input/engine/hmm/internal/storage/bloom_filter_blacklist.h"
#include "i18n/input/engine/hmm/internal/storage/generation_model_interface.h"

namespace z18a_vuvir::engine::hmm {

class SensitiveWordFilter {
 public:
  SensitiveWordFilter(const InputLattice* input_lattice,
                      const StateViterbiDecoder* viterbi_decoder,
                      const GenerationModelInterface* generation_model,
                      const SeparatorManager* separator_manager);

  // Null turns the filter off; takes effect at the next Prepare.
  void set_blacklist(const BloomFilterBlacklist* blacklist) { blacklist_ = blacklist; }

  // Fixes the state the next ShouldFilter calls judge by, up to the input's last vertex.
  void Prepare();
  bool ShouldPerformPrediction() const { return blacklist_ == nullptr || !block_prediction_; }
  // True when the candidate, typed after the prepared input, completes a dictionary word
  // that is sensitive by itself or after its sensitive context.
  bool ShouldFilter(std::string_view candidate);

  // The last vertex in (0, prepared last vertex] whose separator splits words; 0 when none.
  int FindPreviousSegmentBoundary() const;
  // The input text between two vertices of the cached text; empty for a span outside it.
  std::string_view GetInputString(int from, int to) const;

  void PrepareInternal(int last_vertex);
  void CacheInputString(int last_vertex);

 private:
  struct WordIteratorDeleter {
    void operator()(GenerationModelInterface::WordIterator* it) const { it->Destroy(); }
  };
  using WordIteratorPtr =
      std::unique_ptr<GenerationModelInterface::WordIterator, WordIteratorDeleter>;

  // The first kept in-edge of the vertex, or null.
  const InputEdge* FirstInEdge(int vertex) const;
  // The first best path to the vertex whose last state is not an auto-completion; null
  // when there is none.
  const StatePath* FirstCompletePath(int vertex) const;
  bool IsWord(const std::string& text);
  int32_t FlagsOf(std::string_view text) const { return blacklist_->GetSensitiveFlag(text); }
  bool SensitiveAt(int vertex) const {
    return vertex >= 0 && static_cast<size_t>(vertex) < sensitive_at_.size() &&
           sensitive_at_[vertex];
  }
  // Whether the word, starting at vertex `from`, is sensitive by itself, after its
  // sensitive start, or joined to the input of the last states before it.
  bool IsSensitiveWordAt(int from, const std::string& word) const;

  const InputLattice* input_lattice_;
  const StateViterbiDecoder* viterbi_decoder_;
  const GenerationModelInterface* generation_model_;
  const SeparatorManager* separator_manager_;
  const BloomFilterBlacklist* blacklist_ = nullptr;

  int last_vertex_ = -1;
  // Where the words the candidates complete may start at the earliest.
  int segment_boundary_ = 0;
  WordIteratorPtr word_iterator_;
  std::vector<std::vector<StatePath>> best_paths_;
  std::vector<bool> sensitive_at_;
  bool block_prediction_ = false;
  std::string input_text_;
  std::vector<int> text_offset_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_SENSITIVE_WORD_FILTER_H_
