// One conversion the engine offers for a vertex range: a Viterbi candidate (state paths
// of the Viterbi search that give the same text) or a state candidate (one decoding state
// of the state lattice). Neither the paths nor the state are owned: the candidate list
// owns the path vectors, the state lattice the states.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_H_

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/input/engine/formats/runtime_status.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/decoding_state.h"
#include "i18n/input/engine/hmm/internal/decoder/segment.h"
#include "i18n/input/engine/lib/viterbi/viterbi_decoder.h"

namespace z18a_vuvir::engine::hmm {

using CandidateType = proto::CandidateStatus::Type;

// Viterbi types: VITERBI, VITERBI_AUTO_COMPLETION, CONFIDENT_TOKEN_PATH_VITERBI_CANDIDATE.
bool IsViterbiCandidateType(CandidateType type);
// AUTO_COMPLETION and VITERBI_AUTO_COMPLETION.
bool IsCompletionCandidateType(CandidateType type);
// CONFIDENT_TOKEN_PATH and CONFIDENT_TOKEN_PATH_VITERBI_CANDIDATE.
bool IsConfidentCandidateType(CandidateType type);

class Candidate {
 public:
  // State flag bits a candidate reads (set by the state decoders).
  static constexpr uint16_t kPrimarySourceState = 0x001;
  static constexpr uint16_t kUserDictionaryState = 0x002;
  static constexpr uint16_t kKnownWordState = 0x010;
  static constexpr uint16_t kCorrectedState = 0x020;
  static constexpr uint16_t kEmojiState = 0x080;
  static constexpr uint16_t kEmojiAnnotatableState = 0x100;
  static constexpr uint16_t kConfidentState = 0x200;
  static constexpr uint16_t kInitialExpansionState = 0x400;

  // A Viterbi candidate without paths.
  Candidate() = default;
  // A state candidate of type STATE, or of the given type.
  explicit Candidate(const DecodingState* state) : Candidate(proto::CandidateStatus::STATE, state) {}
  Candidate(CandidateType type, const DecodingState* state);
  // A Viterbi candidate on the vector (not owned), taking the paths it already holds.
  explicit Candidate(ScoredStatePathVector* state_paths);

  // Add a path (or one state as a one-state path) to a Viterbi candidate.
  void AddViterbiStatePath(const lib::viterbi::Path<DecodingState>& path, float score, bool confident);
  void AddDecodingState(const DecodingState& state);
  // Recomputes the type and the corrected, emoji-annotatable and confident-path flags from
  // the paths; a candidate without paths keeps them.
  void UpdateViterbiCandidateType();

  // The paths of a Viterbi candidate, else null; the state of any other, else null.
  const ScoredStatePathVector* GetStatePaths() const;
  const DecodingState* GetDecodingState() const;

  // The stored type, reported as EMODJI_CANDIDATE when the emoji flag is set.
  CandidateType GetCandidateType() const;
  CandidateType type() const { return type_; }
  void set_type(CandidateType type) { type_ = type; }
  bool IsViterbi() const { return IsViterbiCandidateType(type_); }
  bool IsCompletion() const { return IsCompletionCandidateType(type_); }

  int GetStartVertexIndex() const;
  int GetEndVertexIndex() const;
  // The end vertex, one further for a completion when `actual_end` is set.
  int GetActualEndVertexIndex(bool actual_end) const;
  bool IsFromUserDictionary() const;
  bool IsFromSingleDataSource(bool allow_multi_state_paths) const;
  // The data source of the candidate's one state, or -1.
  int GetPrimaryDataSource() const;
  bool ContainsInitialToken() const;
  int GetPriority() const;
  // Out of vocabulary: some word of every path is unknown. A state candidate is out of
  // vocabulary unless its state is a known word.
  bool IsOOVCandidate() const;
  // The first state of the first path of a Viterbi candidate, else its state; null when
  // there is none.
  const DecodingState* GetFirstState() const;
  // The low 32 bits of the first state's id; 0 without a state.
  uint32_t GetFingerprint() const;
  // Whether the path's last state is an auto-completion (false for an empty path).
  static bool IsEndWithAutoCompletionState(const std::vector<const DecodingState*>& path);

  const std::string& cached_string() const { return cached_string_; }
  void set_cached_string(std::string_view text) { cached_string_.assign(text.data(), text.size()); }
  std::vector<std::string>& cached_sequence() { return cached_sequence_; }
  const std::vector<std::string>& cached_sequence() const { return cached_sequence_; }
  uint32_t data_sources() const { return data_sources_; }
  void set_data_sources(uint32_t mask) { data_sources_ = mask; }
  float ranking_score() const { return ranking_score_; }
  void set_ranking_score(float score) { ranking_score_ = score; }
  float channel_score_offset() const { return channel_score_offset_; }
  void set_channel_score_offset(float offset) { channel_score_offset_ = offset; }
  int32_t min_path_length() const { return min_path_length_; }
  const std::string& annotation() const { return annotation_; }
  void set_annotation(std::string annotation) { annotation_ = std::move(annotation); }

  // Flags.
  bool full_match_single_token() const { return full_match_single_token_; }
  void set_full_match_single_token(bool on) { full_match_single_token_ = on; }
  bool corrected() const { return corrected_; }
  bool single_known_word() const { return single_known_word_; }
  void set_single_known_word(bool on) { single_known_word_ = on; }
  bool emoji() const { return emoji_; }
  void set_emoji(bool on) { emoji_ = on; }
  bool emoji_annotatable() const { return emoji_annotatable_; }
  bool confident_path() const { return confident_path_; }
  // Shares its text with a candidate of another range; kept with the candidate so that
  // the mark follows it through sorts and swaps.
  bool duplicated() const { return duplicated_; }
  void set_duplicated(bool on) { duplicated_ = on; }

 private:
  void AddPath(const std::vector<const DecodingState*>& states, float score);

  std::string cached_string_;
  std::vector<std::string> cached_sequence_;
  CandidateType type_ = proto::CandidateStatus::VITERBI;
  uint32_t data_sources_ = 0;
  ScoredStatePathVector* state_paths_ = nullptr;
  const DecodingState* decoding_state_ = nullptr;
  float ranking_score_ = std::numeric_limits<float>::lowest();
  float channel_score_offset_ = 0;
  int32_t min_path_length_ = std::numeric_limits<int32_t>::max();
  std::string annotation_;
  bool full_match_single_token_ = false;
  bool corrected_ = false;
  bool single_known_word_ = false;
  bool emoji_ = false;
  bool emoji_annotatable_ = false;
  bool confident_path_ = false;
  bool duplicated_ = false;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_H_
