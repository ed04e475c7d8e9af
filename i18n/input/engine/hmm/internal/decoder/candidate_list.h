// The ordered conversions the engine offers for a vertex range: tails of the best Viterbi
// paths that start at the range start and single states of the state lattice that cover
// the range, merged by text, sorted, trimmed, promoted and annotated. Every candidate
// query of the engine reads this list; a fill rebuilds it.
//
// Not thread-safe: a list belongs to one engine.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_LIST_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_LIST_H_

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "i18n/input/engine/formats/decoder_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/candidate.h"
#include "i18n/input/engine/hmm/internal/decoder/candidate_deduplicator.h"
#include "i18n/input/engine/hmm/internal/decoder/candidate_list_rules.h"
#include "i18n/input/engine/hmm/internal/decoder/candidate_segments.h"
#include "i18n/input/engine/hmm/internal/decoder/lstm_model.h"
#include "i18n/input/engine/hmm/internal/decoder/state_compatible_filter.h"
#include "i18n/input/engine/hmm/internal/decoder/state_lattice.h"
#include "i18n/input/engine/hmm/internal/decoder/token.h"
#include "i18n/input/engine/hmm/internal/decoder/viterbi_decoder.h"
#include "i18n/input/engine/hmm/internal/storage/annotation_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/generation_model_interface.h"
#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"

namespace z18a_vuvir::engine::hmm {

class CandidateList;

// Rearranges a filled list by the concatenated token text of its first candidate. No
// data model of the engine provides one yet.
class CandidateTwiddlerInterface {
 public:
  virtual ~CandidateTwiddlerInterface() = default;
  virtual void Twiddle(const std::string& top_input, CandidateList* list) const = 0;
};

class CandidateList {
 public:
  // None is owned; the lattice, recorder and filter must be present, the others may be
  // null (their steps are then skipped). All must outlive the list.
  CandidateList(const StateLattice* lattice, const LatticeBestPathToEndRecorder* best_path_to_end_recorder,
                const StateCompatibleFilterInterface* state_compatible_filter,
                const StateViterbiDecoder* viterbi_decoder, const TokenBuilder* token_builder,
                const SegmentBuilder* segment_builder, const GenerationModelInterface* generation_model);
  CandidateList(const CandidateList&) = delete;
  CandidateList& operator=(const CandidateList&) = delete;

  void ResetDecoderSetting(const proto::DecoderSetting& setting);
  void ClearCandidatesCountLimits() { count_limits_.clear(); }
  void AddCandidatesCountLimits(int data_source_index, int limit);
  void ClearCandidatesSeparators() { separators_.clear(); }
  void AddCandidatesSeparator(int left_language, int right_language, std::string_view separator);

  // Collaborators attached by the engine; null switches their step off.
  void set_twiddler(const CandidateTwiddlerInterface* twiddler) { twiddler_ = twiddler; }
  // The emoji texts of a word, in the emoji dictionary's order.
  void set_emoji_lookup(EmojiLookup lookup) { emoji_lookup_ = std::move(lookup); }
  void set_annotation_dictionary(const AnnotationDictionary* dictionary) { annotation_dictionary_ = dictionary; }
  void set_rerank_model(const LstmModel* model) { rerank_model_ = model; }
  // Whether the generation model's entry marks its word as offensive.
  void set_offensive_entry_check(OffensiveEntryFunction check) { is_offensive_ = std::move(check); }

  // False, with the list untouched, when the range ends outside the state lattice; else
  // whether the new list has candidates.
  bool FillCandidateList(const lib::lattice::Range& range);
  void Reset();
  bool SwapCandidate(int i, int j);
  void HighlightCandidate(int index) { highlighted_index_ = index; }
  // Moves the candidate that spells the selection in `range` to the front.
  bool BoostSelectedCandidateInRange(const lib::lattice::Range& range);
  // The index of the first candidate of that text, else -1.
  int FindCandidate(std::string_view text);

  // Queries; REQUIRES: 0 <= index < size().
  size_t size() const { return candidates().size(); }
  const std::string& GetCandidateString(int index);
  float GetCandidateRankingScore(int index) const { return at(index).ranking_score(); }
  const std::string& GetCandidateAnnotation(int index) const { return at(index).annotation(); }
  bool IsCandidateCorrected(int index) const { return at(index).corrected(); }
  CandidateType GetCandidateType(int index) const { return at(index).GetCandidateType(); }
  bool IsCandidateDuplicated(int index) const { return at(index).duplicated(); }
  lib::lattice::Range GetCandidateRange(int index) const;
  float GetCandidateChannelScore(int index) const;
  float GetCandidateWordScore(int index) const;
  void GetCandidateDetailedScore(int index, float* channel, float* word) const;
  float GetConfidenceLevel(int index);
  int GetInputLength(int index);
  std::string GetInputString(int index);
  int GetCandidateTokenCount(int index);
  // Null for a token index out of range.
  const Token* GetCandidateToken(int index, int token_index);
  int GetCandidateSegmentCount(int index);
  // Null for a segment index out of range.
  const Segment* GetCandidateSegment(int index, int segment_index);
  const std::vector<Segment>& BuildSegmentsForCandidate(int index);

  // True when a sorts before b under the current setting's order.
  bool CompareCandidate(const Candidate& a, const Candidate& b);
  bool CompareCandidate(const Candidate& a, const Candidate& b, bool prefer_single_path, bool boost_viterbi);
  std::string GetCandidateString(const Candidate& candidate) const;
  const std::string& GetAndCacheCandidateString(Candidate* candidate) const;
  const std::vector<std::string>& GetAndCacheCandidateSequence(Candidate* candidate) const;
  std::string GetDecodingStateString(const DecodingState& state) const {
    return filter_->GetStateCompatibleString(state);
  }

  void DebugLogCandidateList(int verbosity, const lib::lattice::Range& range) const;
  void DebugLogStateLattice(int verbosity) const;

  int highlighted_index() const { return highlighted_index_; }
  float input_channel_score() const { return input_channel_score_; }
  const lib::lattice::Range& range() const { return range_; }
  // For the twiddler.
  std::vector<Candidate>& mutable_candidates() { return dedup_.candidates(); }

 private:
  // The values of the decoder setting the list reads, with the list's own defaults.
  struct Options {
    int32_t max_candidate_num = 0;
    bool keep_same_text_candidates_of_other_ranges = false;
    bool accept_compatible_start_states = false;
    int32_t max_multi_char_non_viterbi_candidates = 0;
    bool prefer_single_path_viterbi = false;
    int32_t max_multi_path_viterbi_candidates = 0;
    int32_t max_completion_candidates = -1;
    bool allow_partial_range_candidates = false;
    bool enable_full_match_single_token_boost = false;
    float full_match_single_token_score_threshold = std::numeric_limits<float>::lowest();
    float confident_promotion_threshold = 0;
    bool use_bow_eow = false;
    int32_t max_oov_viterbi_candidates = -1;
    bool keep_emoji_at_original_position = false;
    bool boost_viterbi = false;
    bool promote_higher_scored_after_confident = false;
    bool cangjie_compare = false;
    bool enable_lstm_rerank = false;
    int32_t strategy_sorted_prefix_size = 5;
    int32_t max_non_confident_dictionary_candidates = 5;
    int32_t max_initial_expansion_candidates = 10;
  };

  const std::vector<Candidate>& candidates() const { return dedup_.candidates(); }
  const Candidate& at(int index) const { return candidates()[static_cast<size_t>(index)]; }
  Candidate& mutable_at(int index) { return dedup_.candidates()[static_cast<size_t>(index)]; }

  void FillViterbiCandidates(const lib::lattice::Range& range);
  void FillCandidatesFromStateLattice(const lib::lattice::Range& range);
  bool AcceptsStartState(const DecodingState& state, int range_start) const;
  // Whether the full-match single-token flag is computed for the candidate.
  bool WeighsFullMatchSingleToken(const Candidate& candidate, int range_start) const;
  void TwiddleCandidates();
  void MaybeFillAnnotation();
  void CacheAllCandidateStrings();
  // Forgets what was cached by index once the order changes.
  void ForgetIndexedCaches();
  void MoveToFront(int index);

  void InitializeStatePathStringAndSequence(const StateVector& path, std::string* text,
                                            std::vector<std::string>* sequence) const;
  std::vector<Token> GetTokensFromCandidate(const Candidate& candidate) const;
  const std::vector<Token>& CachedTokens(int index);

  const StateLattice* lattice_;
  const LatticeBestPathToEndRecorder* recorder_;
  const StateCompatibleFilterInterface* filter_;
  const StateViterbiDecoder* viterbi_decoder_;
  const TokenBuilder* token_builder_;
  const SegmentBuilder* segment_builder_;
  const GenerationModelInterface* generation_model_;

  const CandidateTwiddlerInterface* twiddler_ = nullptr;
  EmojiLookup emoji_lookup_;
  const AnnotationDictionary* annotation_dictionary_ = nullptr;
  const LstmModel* rerank_model_ = nullptr;
  OffensiveEntryFunction is_offensive_;

  proto::DecoderSetting setting_;
  Options options_;
  std::vector<int32_t> count_limits_;
  absl::flat_hash_map<std::pair<int32_t, int32_t>, std::string> separators_;

  CandidateDeduplicator dedup_;
  lib::lattice::Range range_;
  std::map<int, std::vector<Token>> token_cache_;
  std::optional<CandidateSegments<Token>> segments_;
  std::vector<Segment> no_segments_;
  int32_t highlighted_index_ = 0;
  float input_channel_score_ = 0;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_LIST_H_
