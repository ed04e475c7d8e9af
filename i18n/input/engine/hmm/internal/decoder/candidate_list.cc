/*
 * Builds the ranked list of conversions for a vertex range and answers questions about its entries
 * by index. A fill gathers Viterbi paths first and single lattice states second into the
 * de-duplicating store, then sorts, prunes and promotes that same vector in place. Texts are
 * cached inside the candidates and move with them, while tokens and segments are cached by index
 * and must be swapped or forgotten whenever the order changes. Settings, count limits and
 * separators outlive a refill, so they are set up before it.
 */
#include "i18n/input/engine/hmm/internal/decoder/candidate_list.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/logging.h"
#include "base/strings.h"
#include "i18n/input/engine/hmm/internal/decoder/candidate_promotions.h"
#include "i18n/input/engine/hmm/internal/decoder/candidate_ranking.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using lib::lattice::Range;
using proto::CandidateStatus;

// Counts code points, not bytes: a character of three UTF-8 bytes counts as 1.
int CodePointLength(std::string_view text) {
  std::vector<char32_t> code_points;
  return string_utils::SplitToUnicodePoints(text, &code_points);
}

// A state without a decoder is plainly STATE; its own type is not asked for.
CandidateType StateCandidateType(const DecodingState& state) {
  if (state.state_decoder == nullptr) return CandidateStatus::STATE;
  return static_cast<CandidateType>(state.GetCandidateType());
}

}  // namespace

// The lattice and the filter are used without a null check. The Viterbi decoder, token builder and
// segment builder may be null, which leaves out the Viterbi candidates, the tokens and the
// segments respectively. The two store functions capture this object, so they are tied to its
// address.
CandidateList::CandidateList(const StateLattice* lattice, const LatticeBestPathToEndRecorder* best_path_to_end_recorder,
                             const StateCompatibleFilterInterface* state_compatible_filter,
                             const StateViterbiDecoder* viterbi_decoder, const TokenBuilder* token_builder,
                             const SegmentBuilder* segment_builder,
                             const GenerationModelInterface* generation_model)
    : lattice_(lattice),
      recorder_(best_path_to_end_recorder),
      filter_(state_compatible_filter),
      viterbi_decoder_(viterbi_decoder),
      token_builder_(token_builder),
      segment_builder_(segment_builder),
      generation_model_(generation_model),
      dedup_([this](Candidate* c) -> const std::string& { return GetAndCacheCandidateString(c); },
             [this](const Candidate& a, const Candidate& b) { return CompareCandidate(a, b); }) {
  if (segment_builder_ != nullptr) segments_.emplace(*segment_builder_);
  Reset();
}

// Starts from default options, so nothing from an earlier setting lingers: without a suggestion
// setting, for example, its three limits return to their defaults. Count limits and separators are
// not touched.
void CandidateList::ResetDecoderSetting(const proto::DecoderSetting& setting) {
  setting_ = setting;
  Options o;
  o.max_candidate_num = setting.max_candidate_count();
  o.keep_same_text_candidates_of_other_ranges = setting.keep_same_text_candidates_of_other_ranges();
  o.accept_compatible_start_states = setting.accept_compatible_start_states();
  o.max_multi_char_non_viterbi_candidates = setting.max_multi_character_word_non_viterbi_candidates();
  o.prefer_single_path_viterbi = setting.prefer_single_path_viterbi();
  o.max_multi_path_viterbi_candidates = setting.max_multi_path_viterbi_candidates();
  o.max_completion_candidates = setting.max_completion_candidates();
  o.allow_partial_range_candidates = setting.allow_partial_range_candidates();
  o.enable_full_match_single_token_boost = setting.enable_full_match_single_token_boost();
  // 0 sets no score condition.
  if (setting.full_match_single_token_score_threshold() != 0) {
    o.full_match_single_token_score_threshold = setting.full_match_single_token_score_threshold();
  }
  o.confident_promotion_threshold = setting.confident_promotion_threshold();
  o.use_bow_eow = setting.use_bow_eow();
  o.max_oov_viterbi_candidates = setting.max_oov_candidates();
  o.keep_emoji_at_original_position =
      setting.has_keep_emoji_at_original_position() && setting.keep_emoji_at_original_position();
  o.boost_viterbi = setting.boost_viterbi();
  o.promote_higher_scored_after_confident = setting.promote_higher_scored_after_confident();
  o.cangjie_compare = setting.candidate_compare_strategy() == 1;
  o.enable_lstm_rerank = setting.has_rerank_viterbi_candidates() && setting.rerank_viterbi_candidates();
  if (setting.has_suggestion_setting()) {
    const proto::SuggestionSetting& suggestion = setting.suggestion_setting();
    o.strategy_sorted_prefix_size = suggestion.strategy_sorted_prefix_size();
    o.max_non_confident_dictionary_candidates = suggestion.max_non_confident_dictionary_candidates();
    o.max_initial_expansion_candidates = suggestion.max_initial_expansion_candidates();
  }
  options_ = o;
  // The store holds its own copy of this switch, so it has to be told separately.
  dedup_.set_keep_same_text_candidates_of_other_ranges(o.keep_same_text_candidates_of_other_ranges);
}

// The table is indexed by data source and grows on demand. On an empty table, a limit for source 3
// makes four entries, of which 0 to 2 get the default. A repeated call overwrites, and a negative
// index is ignored.
void CandidateList::AddCandidatesCountLimits(int data_source_index, int limit) {
  if (data_source_index < 0) return;
  const size_t index = static_cast<size_t>(data_source_index);
  if (count_limits_.size() <= index) count_limits_.resize(index + 1, kDefaultCandidatesLimit);
  count_limits_[index] = limit;
}

// The pair is ordered: a separator for (1, 2) is not used between 2 and 1. With the unknown
// language on the left it also applies before the first word.
void CandidateList::AddCandidatesSeparator(int left_language, int right_language, std::string_view separator) {
  separators_[{left_language, right_language}] = std::string(separator);
}

void CandidateList::Reset() {
  // The store takes its fingerprints relative to this range, so a fill must set the range before
  // it resets.
  dedup_.Reset(range_);
  token_cache_.clear();
  if (segments_) segments_->Reset();
  highlighted_index_ = 0;
}

// For changes of order that keep the candidates: tokens and segments are looked up by index and
// would otherwise answer for the wrong one.
void CandidateList::ForgetIndexedCaches() {
  token_cache_.clear();
  if (segments_) segments_->Reset();
}

bool CandidateList::FillCandidateList(const Range& range) {
  // The end must be an existing vertex. On this failure the previous list and range stay as they
  // were, whereas a fill that finds nothing returns false with an empty list.
  if (range.end >= lattice_->vertex_count()) return false;
  range_ = range;
  Reset();
  // This is the store's own vector, so every step below edits the candidates in place.
  std::vector<Candidate>& list = dedup_.candidates();
  if (viterbi_decoder_ != nullptr) FillViterbiCandidates(range);
  // Runs before the lattice states are added, so it only meets candidates from the Viterbi search.
  if (options_.enable_lstm_rerank) {
    RerankViterbiCandidates(rerank_model_, [this](Candidate* c) { GetAndCacheCandidateSequence(c); }, &list);
  }
  TwiddleCandidates();
  FillCandidatesFromStateLattice(range);
  // Every later rule reads the texts.
  CacheAllCandidateStrings();
  ForgetIndexedCaches();

  // The de-duplicator's marks are by index of arrival; the sort moves the candidates.
  for (const int index : dedup_.duplicated_indices()) mutable_at(index).set_duplicated(true);
  // Damaged model bytes can spell a text that is not UTF-8: such a candidate is no answer.
  const size_t before = list.size();
  // Erasing shifts the indices, so the marks above, which go by index of arrival, must already be
  // set.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [this](Candidate& c) {
                              return !lexora::IsStructurallyValidUtf8(GetAndCacheCandidateString(&c));
                            }),
             list.end());
  if (list.size() != before) {
    LX_LOG_FIRST_N(WARNING, 10) << "Left out " << before - list.size()
                                << " candidates that are not valid UTF-8 (damaged model data?).";
    ForgetIndexedCaches();
  }
  // The limits that follow work on this sorted order.
  SortCandidates(CreateStrategyScorer(setting_, range, options_.prefer_single_path_viterbi, options_.boost_viterbi),
                 CreateRankingScorer(setting_, range, recorder_), options_.strategy_sorted_prefix_size, &list);
  if (is_offensive_) MaybeRemoveNonConfidentPornViterbiCandidates(generation_model_, is_offensive_, &list);
  CullViterbiCandidates(options_.max_multi_path_viterbi_candidates, options_.max_oov_viterbi_candidates, &list);
  if (!count_limits_.empty()) PruneCandidatesByCountLimits(count_limits_, &list);
  PruneMultiCharacterWordNonViterbiCandidates(options_.max_multi_char_non_viterbi_candidates, &list);
  PruneCompletionCandidates(options_.max_completion_candidates, &list);
  PruneNonConfidentAndInitialExpansionCandidates(options_.max_non_confident_dictionary_candidates,
                                                 options_.max_initial_expansion_candidates, &list);
  // Compares without the single-path preference and the Viterbi boost, whatever the options say.
  SwapUserDictionaryCandidate(
      [this](const Candidate& a, const Candidate& b) { return CompareCandidate(a, b, false, false); }, &list);
  // The total is cut after the limits by kind, so places they free can still be filled. With a
  // maximum of 10 and 14 candidates, of which 3 were pruned, 11 remain and one is cut. Zero or
  // less means no cut.
  if (options_.max_candidate_num > 0 && static_cast<size_t>(options_.max_candidate_num) < list.size()) {
    list.resize(static_cast<size_t>(options_.max_candidate_num));
  }
  highlighted_index_ = GetHighlightedCandidateIndex(setting_, range, recorder_, list);

  // Only a negative threshold turns this promotion on; 0 leaves it off.
  if (options_.confident_promotion_threshold < 0) {
    PromoteConfidentCandidate(options_.confident_promotion_threshold,
                              [this](size_t i) { return GetInputLength(static_cast<int>(i)); }, &list);
    // Asking for input lengths has cached segments under the indices from before the promotion.
    ForgetIndexedCaches();
  }
  if (options_.promote_higher_scored_after_confident) PromoteHigherScoredAfterConfident(&list);
  SwapLiteralCandidate([this](size_t i) { return GetInputString(static_cast<int>(i)); }, &list);
  // The literal check reads input strings and so fills the segment cache again, and the order may
  // have changed since.
  ForgetIndexedCaches();

  if (emoji_lookup_) {
    AdjustEmojiLocationInCandidateList(emoji_lookup_, options_.keep_emoji_at_original_position, &list);
  }
  // Comes last, so only candidates that survived the limits are looked up.
  MaybeFillAnnotation();
  return !list.empty();
}

// With a range start of 2, a state starting at 2 passes, one starting at 0 passes only if the
// option is on and the filter accepts it, and one starting at 3 fails. The filter is asked only
// about earlier starts.
bool CandidateList::AcceptsStartState(const DecodingState& state, int range_start) const {
  if (state.start_vertex == range_start) return true;
  return options_.accept_compatible_start_states && state.start_vertex < range_start &&
         filter_->IsStateCompatible(state);
}

// Decides whether the token check is worth making. From range start 0, a candidate ending at 4
// qualifies by length, while one ending at 3 needs a score above the threshold.
bool CandidateList::WeighsFullMatchSingleToken(const Candidate& candidate, int range_start) const {
  return options_.enable_full_match_single_token_boost && token_builder_ != nullptr &&
         (candidate.GetEndVertexIndex() - range_start > 3 ||
          candidate.ranking_score() > options_.full_match_single_token_score_threshold);
}

// Turns the best paths to the range end into candidates, cutting off what lies before the range.
// Paths that end in the wrong place, or whose first remaining state starts in the wrong place, are
// skipped.
void CandidateList::FillViterbiCandidates(const Range& range) {
  std::vector<StatePath> paths;
  viterbi_decoder_->GetBestPaths(range.end, &paths);
  // With this option on, paths ending one vertex earlier are considered too, except those of
  // source 1, which are taken at the range end only.
  if (range.end > 1 && options_.use_bow_eow) {
    std::vector<StatePath> earlier;
    viterbi_decoder_->GetBestPaths(range.end - 1, &earlier);
    for (StatePath& path : earlier) {
      if (path.source != 1) paths.push_back(std::move(path));
    }
  }
  for (const StatePath& path : paths) {
    if (path.states.empty()) continue;
    const DecodingState* last = path.states.back();
    // An early end is otherwise accepted only when partial ranges are allowed; this exception lets
    // through a completion that stops one vertex short.
    const bool ends_early_in_completion = options_.use_bow_eow && last->end_vertex == range.end - 1 &&
                                          last->GetCandidateType() == CandidateStatus::AUTO_COMPLETION;
    if (!options_.allow_partial_range_candidates && last->end_vertex != range.end && !ends_early_in_completion) {
      continue;
    }
    // States ending at or before the range start belong to earlier text. With start 2 and states
    // 0-2 and 2-4, the tail begins at 2-4. A state 1-3 straddles the start and is left to the
    // start check below.
    const auto first = std::find_if(path.states.begin(), path.states.end(),
                                    [&](const DecodingState* s) { return s->end_vertex > range.begin; });
    if (first == path.states.end()) continue;
    const DecodingState& start = **first;
    if (options_.accept_compatible_start_states) {
      if (start.start_vertex < range.begin && !filter_->IsStateCompatible(start)) continue;
    } else if (start.start_vertex != range.begin) {
      continue;
    }
    StatePath tail;
    // The tail keeps the score of the whole path; the part cut off is not subtracted.
    tail.score = path.score;
    tail.source = path.source;
    tail.states.assign(first, path.states.end());
    auto vector = std::make_unique<ScoredStatePathVector>();
    // The candidate only points to the vector, so the two are handed to the store together.
    Candidate candidate(vector.get());
    candidate.AddViterbiStatePath(tail, path.score, path.source == 1);
    if (WeighsFullMatchSingleToken(candidate, range.begin)) {
      candidate.set_full_match_single_token(token_builder_->ContainsSingleNonPrefixMatchedToken(range.begin, tail));
    }
    // A refused candidate's path vector goes with it.
    dedup_.AddCandidate(std::move(candidate), path.score, std::move(vector));
  }
}

// Adds single lattice states as candidates. Completions must end at t, other states at e unless
// partial ranges are allowed. For the range 2 to 6 with the word-boundary option on, t is 5:
// vertices 5 and 6 are visited, or 3 to 6 with partial ranges.
void CandidateList::FillCandidatesFromStateLattice(const Range& range) {
  const int e = range.end;
  const int t = options_.use_bow_eow ? e - 1 : e;
  if (e > lattice_->vertex_count()) return;
  const int first = options_.allow_partial_range_candidates ? range.begin + 1 : t;
  // For a range end of 0 with the option on, t is -1, so the start is raised to 0.
  for (int v = std::max(first, 0); v <= e; ++v) {
    const auto vertex = static_cast<int16_t>(v);
    // When even the earliest start at this vertex lies after the range start, none of its states
    // can cover the range start.
    if (lattice_->bitmaps().min_start_vertex(vertex) > range.begin) continue;
    // A state is of use only if the lattice leads on from its end to the range end.
    if (e != 0 && !VertexReaches(*lattice_, v, e)) continue;
    const StateLattice::EdgeList* states = lattice_->in_edges(vertex);
    if (states == nullptr) continue;
    for (size_t i = 0; i < states->size(); ++i) {
      const DecodingState& state = (*states)[i];
      const CandidateType type = StateCandidateType(state);
      if (type == CandidateStatus::AUTO_COMPLETION) {
        // This holds for completions even when partial ranges are allowed.
        if (state.end_vertex != t) continue;
      } else if (!options_.allow_partial_range_candidates && state.end_vertex != e) {
        continue;
      }
      if (!AcceptsStartState(state, range.begin)) continue;
      // The candidate keeps a pointer into the lattice, so the lattice must stay in place as long
      // as the list is used.
      Candidate candidate(type, &state);
      if (WeighsFullMatchSingleToken(candidate, range.begin)) {
        candidate.set_full_match_single_token(token_builder_->ContainsSingleNonPrefixMatchedToken(range.begin, state));
      }
      dedup_.AddCandidate(std::move(candidate), 0);
    }
  }
}

// Called between the two fills, when the front candidate comes from the Viterbi search. Its text
// is joined from its tokens, so anything before the range start is left out.
void CandidateList::TwiddleCandidates() {
  if (twiddler_ == nullptr || candidates().empty()) return;
  CacheAllCandidateStrings();
  std::string top;
  for (const Token& token : GetTokensFromCandidate(candidates().front())) top += token.GetString(true);
  twiddler_->Twiddle(top, this);
  // The twiddler was given the whole list, so what is cached by index can no longer be relied on.
  ForgetIndexedCaches();
}

void CandidateList::MaybeFillAnnotation() {
  if (annotation_dictionary_ == nullptr) return;
  for (Candidate& candidate : dedup_.candidates()) {
    // A text without an entry leaves the candidate's annotation as it is.
    if (const auto annotation = annotation_dictionary_->LookUp(GetAndCacheCandidateString(&candidate))) {
      candidate.set_annotation(std::string(*annotation));
    }
  }
}

void CandidateList::CacheAllCandidateStrings() {
  // Texts already cached are not computed again, so repeated calls cost little.
  for (Candidate& candidate : dedup_.candidates()) GetAndCacheCandidateString(&candidate);
}

// Indices out of range change nothing and return false. Otherwise the candidates, their segments
// and their cached tokens move together, so no cache has to be cleared.
bool CandidateList::SwapCandidate(int i, int j) {
  const int n = static_cast<int>(size());
  if (i < 0 || j < 0 || i >= n || j >= n) return false;
  std::swap(mutable_at(i), mutable_at(j));
  if (segments_) segments_->Swap(static_cast<size_t>(i), static_cast<size_t>(j), size());
  // The cached tokens follow their candidates.
  auto ti = token_cache_.extract(i);
  // Both nodes are taken out before either goes back: while key j was still occupied, the insert
  // would refuse the node. When i equals j, the second extract finds nothing and the first node
  // returns under its old key.
  auto tj = token_cache_.extract(j);
  if (!ti.empty()) {
    ti.key() = j;
    token_cache_.insert(std::move(ti));
  }
  if (!tj.empty()) {
    tj.key() = i;
    token_cache_.insert(std::move(tj));
  }
  return true;
}

// Swaps neighbours so that the others keep their order: moving index 3 of A B C D gives D A B C,
// where one direct swap would give D B C A.
void CandidateList::MoveToFront(int index) {
  for (int k = index; k > 0; --k) SwapCandidate(k, k - 1);
}

// True means the selected text is in the list, even if it was already first and nothing moved. No
// selected text, or one that is not listed, gives false.
bool CandidateList::BoostSelectedCandidateInRange(const Range& range) {
  const std::string selected = filter_->GetSelectedCompatibleStringInRange(range);
  if (selected.empty()) return false;
  const int index = FindCandidate(selected);
  if (index > 0) MoveToFront(index);
  return index >= 0;
}

// Returns the first exact match or -1. Candidates without a cached text get one on the way.
int CandidateList::FindCandidate(std::string_view text) {
  for (int i = 0; i < static_cast<int>(size()); ++i) {
    if (GetAndCacheCandidateString(&mutable_at(i)) == text) return i;
  }
  return -1;
}

// The reference points into the entry at this index, so it should not be held across a change of
// order.
const std::string& CandidateList::GetCandidateString(int index) {
  return GetAndCacheCandidateString(&mutable_at(index));
}

// The begin is the list's, even for a candidate that starts earlier: in the range 2 to 5, a
// candidate from 0 to 4 is reported as 2 to 4.
Range CandidateList::GetCandidateRange(int index) const {
  return Range{range_.begin, std::min(range_.end, at(index).GetEndVertexIndex())};
}

// The qualifier is needed because the members of the same names hide the free functions.
float CandidateList::GetCandidateChannelScore(int index) const { return hmm::GetCandidateChannelScore(at(index)); }
float CandidateList::GetCandidateWordScore(int index) const { return hmm::GetCandidateWordScore(at(index)); }
void CandidateList::GetCandidateDetailedScore(int index, float* channel, float* word) const {
  hmm::GetCandidateDetailedScore(at(index), channel, word);
}

// Measured against the top candidate and its input length, so the list must not be empty.
float CandidateList::GetConfidenceLevel(int index) {
  return hmm::GetConfidenceLevel(at(index), at(0), GetInputLength(0));
}

// Sums the code points of the units' confident text, which can differ from the text that the input
// string is made of. Without a segment builder there are no segments and the length is 0.
int CandidateList::GetInputLength(int index) {
  int length = 0;
  for (const Segment& segment : BuildSegmentsForCandidate(index)) {
    for (const Token& token : segment.tokens) {
      for (const InputEdge* unit : token.input_units) length += CodePointLength(unit->confident_text);
    }
  }
  return length;
}

// Joins the raw text of the input units in segment and token order.
std::string CandidateList::GetInputString(int index) {
  std::string input;
  for (const Segment& segment : BuildSegmentsForCandidate(index)) {
    for (const Token& token : segment.tokens) {
      for (const InputEdge* unit : token.input_units) input += unit->text;
    }
  }
  return input;
}

// The result refers to a cache keyed by index, or to a shared empty vector when there is no
// segment builder.
const std::vector<Segment>& CandidateList::BuildSegmentsForCandidate(int index) {
  if (!segments_) return no_segments_;
  return segments_->BuildSegmentsForCandidate(static_cast<size_t>(index), candidates());
}

int CandidateList::GetCandidateSegmentCount(int index) {
  return static_cast<int>(BuildSegmentsForCandidate(index).size());
}

// An index out of range gives null. The pointer leads into the segment cache, so it should not be
// kept past a refill or a change of order.
const Segment* CandidateList::GetCandidateSegment(int index, int segment_index) {
  const std::vector<Segment>& segments = BuildSegmentsForCandidate(index);
  if (segment_index < 0 || static_cast<size_t>(segment_index) >= segments.size()) return nullptr;
  return &segments[static_cast<size_t>(segment_index)];
}

// A Viterbi candidate is represented by its first path. Without a token builder the result is
// empty.
std::vector<Token> CandidateList::GetTokensFromCandidate(const Candidate& candidate) const {
  std::vector<Token> tokens;
  if (token_builder_ == nullptr) return tokens;
  if (const ScoredStatePathVector* paths = candidate.GetStatePaths()) {
    if (!paths->paths().empty()) {
      for (const DecodingState* state : paths->paths().front()) {
        token_builder_->GetTokensFromDecodingState(state, &tokens);
      }
    }
  } else if (const DecodingState* state = candidate.GetDecodingState()) {
    token_builder_->GetTokensFromDecodingState(state, &tokens);
  }
  // A state that starts before the range also brings tokens from before it. With range start 2 and
  // tokens 0-2 and 2-4, only 2-4 stays. If no token begins exactly at the start, all are kept.
  const auto first = std::find_if(tokens.begin(), tokens.end(),
                                  [&](const Token& token) { return token.range.begin == range_.begin; });
  if (first != tokens.end()) tokens.erase(tokens.begin(), first);
  return tokens;
}

const std::vector<Token>& CandidateList::CachedTokens(int index) {
  auto it = token_cache_.find(index);
  // Computed at the first request for an index and kept until the cache is forgotten.
  if (it == token_cache_.end()) it = token_cache_.emplace(index, GetTokensFromCandidate(at(index))).first;
  return it->second;
}

int CandidateList::GetCandidateTokenCount(int index) { return static_cast<int>(CachedTokens(index).size()); }

// The pointer is valid only while the cached tokens are.
const Token* CandidateList::GetCandidateToken(int index, int token_index) {
  const std::vector<Token>& tokens = CachedTokens(index);
  if (token_index < 0 || static_cast<size_t>(token_index) >= tokens.size()) return nullptr;
  return &tokens[static_cast<size_t>(token_index)];
}

bool CandidateList::CompareCandidate(const Candidate& a, const Candidate& b) {
  return CompareCandidate(a, b, options_.prefer_single_path_viterbi, options_.boost_viterbi);
}

// The scorers are made anew for each comparison from the current setting and range, so the range
// must be set before the store starts comparing.
bool CandidateList::CompareCandidate(const Candidate& a, const Candidate& b, bool prefer_single_path,
                                     bool boost_viterbi) {
  // The Cangjie scorers read the texts, which every caller has cached by now.
  const CandidateScoreComparator<StrategyScoreFunction, RankingScoreFunction> compare(
      CreateStrategyScorer(setting_, range_, prefer_single_path, boost_viterbi),
      CreateRankingScorer(setting_, range_, recorder_));
  return compare(a, b);
}

// Fills the joined text and the list of words. Only the text contains separators: words "ab" of
// language 1 and "cd" of language 2, with a space set for (1, 2), give "ab cd" and the sequence
// "ab", "cd".
void CandidateList::InitializeStatePathStringAndSequence(const StateVector& path, std::string* text,
                                                         std::vector<std::string>* sequence) const {
  text->clear();
  sequence->clear();
  int32_t left = TokenValue::kUnknownLanguage;
  for (const DecodingState* state : path) {
    std::string word = filter_->GetStateCompatibleString(*state);
    // The tokens serve only to find the languages, so without separators they are not built.
    if (!separators_.empty()) {
      std::vector<Token> tokens;
      if (token_builder_ != nullptr) token_builder_->GetTokensFromDecodingState(state, &tokens);
      int32_t right = TokenValue::kUnknownLanguage;
      if (state->GetCandidateType() == CandidateStatus::UNKNOWN_STATE_CANDIDATE) {
        // An unknown state counts as language 0 on its left side, whatever its tokens say.
        right = 0;
      } else if (!tokens.empty()) {
        right = tokens.front().value.language;
      }
      if (const auto it = separators_.find({left, right}); it != separators_.end()) *text += it->second;
      // The next word is matched against this word's last token, while this word itself was
      // matched by its first, so a word of mixed languages can show a different one on each side.
      left = tokens.empty() ? TokenValue::kUnknownLanguage : tokens.back().value.language;
    }
    *text += word;
    // The word is moved away here, so it must already have been appended to the text.
    sequence->push_back(std::move(word));
  }
}

// Leaves the candidate unchanged, so the const debug log can use it. An empty cached text counts
// as not yet computed.
std::string CandidateList::GetCandidateString(const Candidate& candidate) const {
  if (!candidate.cached_string().empty()) return candidate.cached_string();
  if (const ScoredStatePathVector* paths = candidate.GetStatePaths()) {
    if (paths->paths().empty()) return "";
    std::string text;
    std::vector<std::string> sequence;
    InitializeStatePathStringAndSequence(paths->paths().front(), &text, &sequence);
    return text;
  }
  const DecodingState* state = candidate.GetDecodingState();
  return state == nullptr ? "" : filter_->GetStateCompatibleString(*state);
}

// For a Viterbi candidate the text comes as a by-product of its word sequence, so both are cached
// in one pass.
const std::string& CandidateList::GetAndCacheCandidateString(Candidate* candidate) const {
  if (candidate->cached_string().empty()) {
    if (candidate->GetStatePaths() != nullptr) {
      GetAndCacheCandidateSequence(candidate);
    } else {
      candidate->set_cached_string(GetCandidateString(*candidate));
    }
  }
  return candidate->cached_string();
}

// The sequence decides whether to compute: if it is missing, the text is rebuilt with it even when
// one was cached. A candidate without paths or with a state only returns its empty sequence.
const std::vector<std::string>& CandidateList::GetAndCacheCandidateSequence(Candidate* candidate) const {
  const ScoredStatePathVector* paths = candidate->GetStatePaths();
  if (candidate->cached_sequence().empty() && paths != nullptr && !paths->paths().empty()) {
    std::string text;
    InitializeStatePathStringAndSequence(paths->paths().front(), &text, &candidate->cached_sequence());
    candidate->set_cached_string(text);
  }
  return candidate->cached_sequence();
}

void CandidateList::DebugLogCandidateList(int verbosity, const Range& range) const {
  // Returns before any text is built, so a disabled log costs almost nothing.
  if (!LX_VLOG_IS_ON(verbosity)) return;
  // At most 100 candidates are printed, while the header still gives the full size.
  const size_t shown = std::min<size_t>(size(), 100);
  LX_VLOG(verbosity) << ">>>>>>>> Candidate List >>>>>>>>";
  LX_VLOG(verbosity) << "Abbreviations:";
  LX_VLOG(verbosity) << " rs: ranking score";
  LX_VLOG(verbosity) << " fmst: boosted since 'full match single token'";
  char line[256];
  std::snprintf(line, sizeof(line), "Candidate List range:[%d - %d], size:%u (top %d shown)", range.begin, range.end,
                static_cast<unsigned>(size()), static_cast<int>(shown));
  LX_VLOG(verbosity) << line;
  for (size_t i = 0; i < shown; ++i) {
    const Candidate& c = candidates()[i];
    const std::string text = GetCandidateString(c);
    const char* fmst = c.full_match_single_token() ? "Y" : "N";
    if (const ScoredStatePathVector* paths = c.GetStatePaths()) {
      std::snprintf(line, sizeof(line), "[%3d] %s rs:%8.4f fmst: %s ", static_cast<int>(i), "V", c.ranking_score(),
                    fmst);
      // The text is streamed separately, not formatted into the fixed buffer, so its length does
      // not matter.
      LX_VLOG(verbosity) << line << text;
      for (size_t p = 0; p < paths->paths().size(); ++p) {
        std::snprintf(line, sizeof(line), "      viterbi path [%d]:", static_cast<int>(p));
        LX_VLOG(verbosity) << line;
        for (const DecodingState* state : paths->paths()[p]) LX_VLOG(verbosity) << "        " << state->DebugString();
      }
    } else {
      std::snprintf(line, sizeof(line), "[%3d] %s rs:%8.4f fmst: %s ", static_cast<int>(i), "S", c.ranking_score(),
                    fmst);
      const DecodingState* state = c.GetDecodingState();
      // A candidate may have neither paths nor a state; it then prints an empty description.
      LX_VLOG(verbosity) << line << text << " " << (state == nullptr ? "" : state->DebugString());
    }
  }
  LX_VLOG(verbosity) << "<<<<<<<< Candidate List <<<<<<<<";
}

// Prints the states ending at each vertex without a cap, including those that never became
// candidates.
void CandidateList::DebugLogStateLattice(int verbosity) const {
  if (!LX_VLOG_IS_ON(verbosity)) return;
  LX_VLOG(verbosity) << ">>>>>>>> State Lattice >>>>>>>>";
  char line[128];
  for (int v = 0; v < lattice_->vertex_count(); ++v) {
    const StateLattice::EdgeList* states = lattice_->in_edges(static_cast<int16_t>(v));
    // A vertex without an edge list is still printed, with size 0.
    const size_t count = states == nullptr ? 0 : states->size();
    std::snprintf(line, sizeof(line), "state lattice at end vertex %d, size: %u", v, static_cast<unsigned>(count));
    LX_VLOG(verbosity) << line;
    for (size_t i = 0; i < count; ++i) {
      const DecodingState& state = (*states)[i];
      std::string word;
      state.GetWord(&word);
      std::snprintf(line, sizeof(line), "[%3d] ", static_cast<int>(i));
      LX_VLOG(verbosity) << line << word << " " << state.DebugString();
    }
  }
  LX_VLOG(verbosity) << "<<<<<<<< State Lattice <<<<<<<<";
}

}  // namespace z18a_vuvir::engine::hmm
