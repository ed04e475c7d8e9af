// Predictions after the decoded input: next words from the n-gram and LSTM language
// models, completions of the word being typed from the prediction dictionaries, and an
// emoji for the last words. Equal texts merge; at most kMaxCandidates stay.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_PREDICTION_CANDIDATE_LIST_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_PREDICTION_CANDIDATE_LIST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "i18n/input/engine/formats/decoder_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/candidate.h"
#include "i18n/input/engine/hmm/internal/decoder/candidate_list_rules.h"
#include "i18n/input/engine/hmm/internal/decoder/input_edge.h"
#include "i18n/input/engine/hmm/internal/decoder/lstm_model.h"
#include "i18n/input/engine/hmm/internal/decoder/sensitive_word_filter.h"
#include "i18n/input/engine/hmm/internal/decoder/separator_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/viterbi_decoder.h"
#include "i18n/input/engine/hmm/internal/storage/generation_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"
#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"
#include "i18n/input/engine/hmm/public/dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

class PredictionCandidateList {
 public:
  static constexpr int kMaxCandidates = 20;
  // Highest n-gram order the contexts are cut for.
  static constexpr int kLSTMMaxOrder = 10;
  static constexpr uint32_t kNgramMask = 0x2;
  static constexpr uint32_t kLstmMask = 0x800;
  static constexpr uint32_t kEmojiMask = 0x20000;
  static constexpr uint32_t kInterpolatedMask = 0x8000000;

  struct PredictionCandidate {
    PredictionCandidate(float score, std::string_view text, uint32_t context_length,
                        uint32_t context_word_count, uint32_t data_source_mask)
        : score(score),
          text(text),
          data_source_mask(data_source_mask),
          context_length(context_length),
          context_word_count(context_word_count) {}
    float score;
    std::string text;
    uint32_t data_source_mask;
    uint32_t context_length;
    uint32_t context_word_count;
  };
  static bool ComparePredictionCandidates(const PredictionCandidate& a, const PredictionCandidate& b) {
    return a.score > b.score;
  }

  // Words in reading order with the score of the path they came from.
  using Context = std::pair<std::vector<std::string>, float>;

  // None is owned; all must outlive the list. The generation model may be null (no
  // completions, no interpolation), and so may the filter (nothing is filtered).
  PredictionCandidateList(const InputLattice* input_lattice, const StateViterbiDecoder* viterbi_decoder,
                          const GenerationModelInterface* generation_model,
                          const SeparatorManager* separator_manager,
                          const LatticeBestPathFromStartRecorder* best_path_from_start_recorder,
                          SensitiveWordFilter* sensitive_word_filter = nullptr);
  PredictionCandidateList(const PredictionCandidateList&) = delete;
  PredictionCandidateList& operator=(const PredictionCandidateList&) = delete;

  void set_emoji_dictionary(const DictionaryInterface* dictionary) { emoji_dictionary_ = dictionary; }
  void set_language_model(const LanguageModelReaderBase* model, float score_threshold = 0) {
    language_model_ = model;
    ngram_score_threshold_ = score_threshold;
  }
  // Takes the minimum context word count and score threshold of the model's setting.
  void set_lstm_model(const PredictionLstmModel* model);
  void set_offensive_entry_check(OffensiveEntryFunction check) { is_offensive_ = std::move(check); }

  void ResetDecoderSetting(const proto::DecoderSetting& setting);
  void ResetDecoderSettingforTest(bool viterbi_context, bool bow_eow = false) {
    use_viterbi_prediction_context_ = viterbi_context;
    use_bow_eow_ = bow_eow;
  }
  void Reset();

  // 1 when the input lattice is a chain of bulk target tokens (then the list is filled),
  // else 0 and the list stays empty.
  int Fill();

  int size() const { return static_cast<int>(candidates_.size()); }
  const std::vector<PredictionCandidate>& candidates() const { return candidates_; }
  const std::string& GetPredictionCandidateString(int i) const { return candidates_[i].text; }
  float GetPredictionCandidateScore(int i) const { return candidates_[i].score; }
  uint32_t GetPredictionCandidateDataSourceMask(int i) const { return candidates_[i].data_source_mask; }
  uint32_t GetPredictionCandidateContextLength(int i) const { return candidates_[i].context_length; }
  uint32_t GetPredictionCandidateContextWordCount(int i) const { return candidates_[i].context_word_count; }

  bool IsNgramModelReadyForPrediction() const;
  bool IsLstmModelReadyForPrediction() const;
  std::vector<Context> SegmentContext(int max_words) const;
  // Phrases of the best context's last words, longest first.
  void GetLastSegments(std::vector<std::string>* phrases) const;
  void DebugLogCandidateList(int verbosity) const;

 private:
  // Whether every vertex has one in-edge, a bulk target token.
  bool IsBulkTargetChain() const;
  const InputEdge* BestInEdge(int v) const;
  void AddToCandidateList(std::string_view text, float score, uint32_t context_length,
                          uint32_t context_word_count, uint32_t mask);
  void FillLanguageModelPredictionCandidates();
  void AddNgramPredictions(const Context& context, int context_word_count,
                           GenerationModelInterface::WordIterator* words);
  void AddLstmPredictions(const Context& context);
  void FillPrefixMatchingPredictionCandidates();
  void AddPredictionCandidatesByPrefix(int start_vertex, std::string_view prefix,
                                       GenerationModelInterface::WordIterator* words);
  void FillEmojiPredictionCandidates();
  bool IsOffensive(const GenerationModelInterface::EntryData& entry) const {
    return is_offensive_ && is_offensive_(entry);
  }
  std::vector<Context> SeparatorContext(int max_words) const;
  std::vector<Context> ViterbiContext(int max_words) const;
  std::vector<Context> MarkerContext(int max_words) const;

  const InputLattice* input_lattice_;
  const StateViterbiDecoder* viterbi_decoder_;
  const GenerationModelInterface* generation_model_;
  const SeparatorManager* separator_manager_;
  const LatticeBestPathFromStartRecorder* best_path_from_start_recorder_;
  SensitiveWordFilter* sensitive_word_filter_;
  const DictionaryInterface* emoji_dictionary_ = nullptr;
  const LanguageModelReaderBase* language_model_ = nullptr;
  float ngram_score_threshold_ = 0;
  const PredictionLstmModel* lstm_model_ = nullptr;
  int32_t lstm_min_context_word_count_ = 0;
  float lstm_score_threshold_ = 0;
  OffensiveEntryFunction is_offensive_;

  bool use_viterbi_prediction_context_ = true;
  bool use_bow_eow_ = false;
  float interpolation_weight_ = 0.1f;
  float log_weight_ = -2.3025851f;
  float log_rest_weight_ = -0.10536052f;

  std::vector<PredictionCandidate> candidates_;
  absl::flat_hash_map<std::string, int> index_by_text_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_PREDICTION_CANDIDATE_LIST_H_
