// The rules by which the candidate list trims and rearranges its sorted candidates: the
// Viterbi cull, per-source count limits, the three pruning rules and the placement of
// emoji candidates behind the words they annotate. Each works on the candidates' cached
// texts, which the list computes before it calls them, and keeps the order of what stays.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_LIST_RULES_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_LIST_RULES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/candidate.h"
#include "i18n/input/engine/hmm/internal/storage/generation_model_interface.h"

namespace z18a_vuvir::engine::hmm {

inline constexpr int32_t kDefaultCandidatesLimit = 2147483647;
// Shorter lists are not pruned by count limits.
inline constexpr size_t kMaxCountIgnoreCandidatesLimit = 15;

// Code points, not counting variation selectors (U+FE00..U+FE0F, U+E0100..U+E01EF,
// U+180B..U+180F). A malformed byte counts as one.
size_t Utf8LengthIgnoringVariationSelectors(std::string_view text);
bool IsSingleCharCandidate(const Candidate& candidate);

// Keeps a Viterbi candidate only while fewer than `max_multi_path` Viterbi candidates came
// before it or it is a single word, and (for a non-negative `max_oov`) while fewer than
// `max_oov` out-of-vocabulary ones passed that first test before it.
void CullViterbiCandidates(int32_t max_multi_path, int32_t max_oov, std::vector<Candidate>* candidates);

// For lists longer than kMaxCountIgnoreCandidatesLimit: at most limits[s] candidates of
// primary data source s; candidates of other sources stay.
void PruneCandidatesByCountLimits(const std::vector<int32_t>& limits, std::vector<Candidate>* candidates);

// Each keeps the first `max` candidates the rule matches and removes the later matches; a
// negative `max`, or one not below the list size, does nothing.
void PruneMultiCharacterWordNonViterbiCandidates(int32_t max, std::vector<Candidate>* candidates);
void PruneCompletionCandidates(int32_t max, std::vector<Candidate>* candidates);
// State candidates that are not confident, then multi-character state candidates that
// expand an initial.
void PruneNonConfidentAndInitialExpansionCandidates(int32_t max_non_confident, int32_t max_initial_expansion,
                                                    std::vector<Candidate>* candidates);

// Whether a dictionary entry marks its word as offensive.
using OffensiveEntryFunction = std::function<bool(const GenerationModelInterface::EntryData& entry)>;

// Removes the Viterbi candidates that are not a single known word and whose text the
// generation model knows as offensive; when that would empty the list, the first stays.
// Nothing happens without a model.
void MaybeRemoveNonConfidentPornViterbiCandidates(const GenerationModelInterface* generation_model,
                                                  const OffensiveEntryFunction& is_offensive,
                                                  std::vector<Candidate>* candidates);

// The emoji texts the emoji dictionary gives for a word, in its order.
using EmojiLookup = std::function<std::vector<std::string>(const std::string& word)>;

// Moves each emoji candidate that annotates an earlier or later word to stand right
// behind the first such word. Unless `keep_at_original_position`, the moved emojis leave
// their places and emojis no word claims are removed.
void AdjustEmojiLocationInCandidateList(const EmojiLookup& lookup, bool keep_at_original_position,
                                        std::vector<Candidate>* candidates);

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_LIST_RULES_H_
