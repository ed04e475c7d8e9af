// The engine's queries over the last decoding: candidates and their highlight, selection
// and deletion, the composition's segments, tokens and input units, token candidates,
// predictions and undo. Every index is checked; a bad one gives a neutral answer.
#include <algorithm>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/hmm_engine.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using lib::lattice::Range;

// The range getters give this for a null argument or a bad index. Vertices count from 0, so -1
// cannot be taken for a real range.
constexpr Range kNoRange = {-1, -1};
// Bit 21, which is 0x200000. It is looked up both in a token's value and in its original value.
constexpr uint64_t kInitialTokenBit = uint64_t{1} << 21;

// Reads the code of the token's value, not of its original value. The bit must lie below the width
// of token_code, since a wider shift is undefined; the caller here goes up to 36.
bool HasCodeBit(const Token& token, int bit) {
  return (token.value.token_code >> bit) & 1;
}

// Restores the filter's reading of overlapped ranges on every way out of a fill.
class IgnoreOverlappedRangeStringScope {
 public:
  // The filter is not owned and has to outlive the scope.
  explicit IgnoreOverlappedRangeStringScope(StateCompatibleFilter* filter) : filter_(filter) {}
  // Sets the flag to false rather than to an earlier value, so these scopes must not be nested:
  // the inner one would switch the flag off for the outer one.
  ~IgnoreOverlappedRangeStringScope() { filter_->SetIgnoreOverlappedRangeString(false); }

 private:
  StateCompatibleFilter* filter_;
};

}  // namespace

// Both settings are needed. With use_bow_eow alone, braces stay in the texts as they are.
bool HmmEngine::StripsTags() const {
  return decoder_setting_.use_bow_eow() && decoder_setting_.use_word_separator_tags();
}

// Takes its own copy of the text and edits it in place. With both settings on, "{ab}{cd}" becomes
// "ab cd"; otherwise the text goes back unchanged.
std::string HmmEngine::StripTags(std::string text) const {
  if (StripsTags()) string_utils::StripWordSeparatorTags("{", "}", &text);
  return text;
}

// The null check comes first because the engine may have no list yet, and the sign check comes
// before the cast, which would turn -1 into a huge index.
bool HmmEngine::IsValidCandidateIndex(int index) const {
  return candidate_list_ != nullptr && index >= 0 &&
         static_cast<size_t>(index) < candidate_list_->size();
}

// Does no checking of its own: call IsValidCandidateIndex first. The reference points into the
// list, so callers copy the candidate or finish with it before they reset the list.
const Candidate& HmmEngine::CandidateAt(int index) const {
  return candidate_list_->mutable_candidates()[static_cast<size_t>(index)];
}

// Brings the decoding up to date, checks the range, lines the selection up with its begin, fills
// the list and then makes the composition follow one candidate. The old list is dropped before the
// checks, so a refused range leaves the list empty rather than as it was.
bool HmmEngine::FillCandidateList(Range range) {
  if (!initialized_) return false;
  candidate_list_->Reset();
  // next_decode_vertex_ is the first vertex still to be decoded. With input up to 4 and
  // next_decode_vertex_ at 3, decoding restarts at 3; at 5 nothing is pending and just the default
  // composition is refreshed.
  if (next_decode_vertex_ <= LastVertex()) {
    DecodeFromTokenLattice(next_decode_vertex_);
  } else {
    UpdateDefaultComposition(LastStateVertex());
  }
  // Both ends are read after the decoding above, so that the checks see the lattices as they are
  // now.
  const int last = LastVertex();
  const int last_state = LastStateVertex();
  range = NormalizeRange(range, last);
  const int b = range.begin;
  int e = range.end;
  // If the states end at 3 and the range at 4, the range is refused here unless the setting allows
  // it; with the setting on, the next line cuts it to 3.
  if (!decoder_setting_.allow_range_beyond_states() && last_state < e) return false;
  e = std::min(e, last_state);
  // b >= e refuses empty ranges such as {0, 0} as well as reversed ones such as {3, 1}.
  if (b < 0 || b > last || e < 0 || e > last || b >= e || e >= StateVertexCount()) return false;
  if (!HasStateEndingAt(e)) return false;

  // From here on each return, early or not, switches the filter's flag off again through the
  // scope's destructor.
  IgnoreOverlappedRangeStringScope scope(state_compatible_filter_.get());
  Range selected = state_selection_manager_->GetSelectedRange();
  // The selection stops short of the range. With nothing selected and a range of {2, 4}, the gap
  // {0, 2} is selected first, so that candidates start where the selection ends. The selected
  // range is then read again because it has grown.
  if (selected.end < b) {
    if (!SelectRange({selected.end, b})) return false;
    selected = state_selection_manager_->GetSelectedRange();
  }
  // The selection reaches into the range, for example up to 4 when the range starts at 2. Its text
  // is put back as the text of the whole selected range, and the filter is told to ignore that
  // text where it overlaps, for this fill only.
  if (b < selected.end) {
    const std::string text = state_compatible_filter_->GetSelectedCompatibleStringInRange(selected);
    state_selection_manager_->SelectRangeText(selected, text, &next_decode_vertex_);
    state_compatible_filter_->SetIgnoreOverlappedRangeString(true);
  }
  // The search must have taken in the states up to e before the list is filled, as the list may
  // draw its Viterbi candidates from it. Order 0 means no search.
  if (decoder_setting_.viterbi_order() != 0) {
    DecodeFromStateLattice(viterbi_start_vertex_);
    viterbi_decoder_->FinishAddState(e);
  }
  const bool ok = candidate_list_->FillCandidateList({b, e});
  if (ok) {
    // Applies only to an overlap: the candidate matching what was already selected between b and
    // the selection's end is raised.
    if (b < selected.end) candidate_list_->BoostSelectedCandidateInRange({b, selected.end});
    // The candidate the composition follows: the first one under the first-candidate strategy,
    // otherwise the highlighted one. The index is checked below because the list may be empty even
    // after a successful fill.
    const int driver = decoder_setting_.composition_update_strategy() ==
                               proto::DecoderSetting::COMPOSITION_UPDATE_FIRST_CANDIDATE
                           ? 0
                           : candidate_list_->highlighted_index();
    if (IsValidCandidateIndex(driver)) {
      // A copy, so that it stays good whatever the calls below do to the list.
      const Candidate candidate = CandidateAt(driver);
      // A candidate ending at 2 in a range ending at 4 leaves a rest, which the search tries to
      // complete. A candidate that covers the range skips the search, and the composition is built
      // from it directly, as it is when the search cannot help.
      if (candidate.GetEndVertexIndex() < e && ViterbiDecodeWithHighlightCandidate(candidate)) {
        composition_manager_->UpdateComposition();
      } else {
        composition_manager_->UpdateCompositionWithCandidate(candidate);
      }
    }
  }
  return ok;
}

// Finds the best continuation after a candidate: selects the candidate's state for a moment,
// searches from its end to the last state vertex, and takes the selection back. True means that a
// path reaches the end and the composition can be read from the search. Viterbi candidates are
// refused.
bool HmmEngine::ViterbiDecodeWithHighlightCandidate(const Candidate& candidate) {
  if (decoder_setting_.viterbi_order() <= 0 || candidate.IsViterbi()) return false;
  const int v = candidate.GetActualEndVertexIndex(decoder_setting_.use_bow_eow());
  const int s = candidate.GetStartVertexIndex();
  // The candidate must begin exactly where the selection ends; otherwise selecting it would leave
  // a gap or an overlap.
  if (state_selection_manager_->GetSelectedRange().end != s) return false;
  const DecodingState* state = candidate.GetDecodingState();
  if (state == nullptr || !state_selection_manager_->Select(*state, nullptr)) return false;
  // The start can move back but not forward. With a start of 4 and v of 2 it becomes 2, so the
  // next search from viterbi_start_vertex_ also covers the vertices decoded here under the trial
  // selection.
  viterbi_start_vertex_ = std::min(viterbi_start_vertex_, v);
  ViterbiDecode(v, LastStateVertex());
  // Takes back the trial selection from s + 1 on and keeps what was selected up to s. It has to
  // follow the search, which needs the candidate selected.
  state_selection_manager_->ResetFrom(static_cast<int16_t>(s + 1));
  return viterbi_decoder_->HasBestPathEndAt(LastStateVertex());
}

int HmmEngine::GetCandidateCount() const {
  return candidate_list_ == nullptr ? 0 : static_cast<int>(candidate_list_->size());
}

// Highlighting the candidate that is already highlighted succeeds without touching the
// composition, which saves a new search.
bool HmmEngine::HighlightCandidate(int index) {
  if (!IsValidCandidateIndex(index)) return false;
  if (candidate_list_->highlighted_index() == index) return true;
  candidate_list_->HighlightCandidate(index);
  // Under this strategy the composition stays with the first candidate, so moving the highlight
  // leaves it alone.
  if (decoder_setting_.composition_update_strategy() ==
      proto::DecoderSetting::COMPOSITION_UPDATE_FIRST_CANDIDATE) {
    return true;
  }
  const Candidate candidate = CandidateAt(index);
  if (ViterbiDecodeWithHighlightCandidate(candidate)) {
    composition_manager_->UpdateComposition();
  } else {
    composition_manager_->UpdateCompositionWithCandidate(candidate);
  }
  return true;
}

// Gives 0 both without a list and when the first candidate is highlighted; GetCandidateCount tells
// the two apart.
int HmmEngine::GetHighlightedCandidate() const {
  return candidate_list_ == nullptr ? 0 : candidate_list_->highlighted_index();
}

// Turns a candidate into a selection, then drops the list and decodes the states again. After a
// success the old indices mean nothing until the list is filled again; after a failure the list is
// kept.
bool HmmEngine::SelectCandidate(int index) {
  if (!IsValidCandidateIndex(index)) return false;
  const Candidate& candidate = CandidateAt(index);
  // Receives from Select the vertex from which the states have to be decoded again.
  int r = 0;
  bool selected = false;
  if (candidate.IsViterbi()) {
    const ScoredStatePathVector* paths = candidate.GetStatePaths();
    if (paths != nullptr) {
      std::vector<StatePath> state_paths;
      // Each state vector becomes a path of its own, but all carry the score of the whole: two
      // vectors under a score of 5 give two paths of score 5, not a split of it.
      for (const StateVector& states : paths->paths()) {
        StatePath& path = state_paths.emplace_back();
        path.states = states;
        path.score = paths->score();
      }
      selected = state_selection_manager_->Select(state_paths, &r);
    }
  } else if (const DecodingState* state = candidate.GetDecodingState()) {
    selected = state_selection_manager_->Select(*state, &r);
  }
  if (!selected) return false;
  // The candidate reference points into this list and is not used after this line.
  candidate_list_->Reset();
  DecodeFromStateLattice(r);
  return true;
}

// Drops the list and decodes again from the tokens; the result is true as soon as the index is
// valid. The start is read before the reset because it comes from the list.
bool HmmEngine::DeleteCandidate(int index) {
  if (!IsValidCandidateIndex(index)) return false;
  const int start = CandidateAt(index).GetStartVertexIndex();
  candidate_list_->Reset();
  // The first vertex at which something beginning at start can end: a candidate starting at 2
  // restarts the decoding at 3.
  DecodeFromTokenLattice(start + 1);
  return true;
}

std::string HmmEngine::GetCandidateString(int index) {
  if (!IsValidCandidateIndex(index)) return "";
  return StripTags(candidate_list_->GetCandidateString(index));
}

std::string HmmEngine::GetCandidateAnnotation(int index) const {
  return IsValidCandidateIndex(index) ? candidate_list_->GetCandidateAnnotation(index) : "";
}

// The score getters give 0.0f for a bad index, which a real score might also be, so check the
// count before comparing scores.
float HmmEngine::GetCandidateRankingScore(int index) const {
  return IsValidCandidateIndex(index) ? candidate_list_->GetCandidateRankingScore(index) : 0.0f;
}

float HmmEngine::GetCandidateChannelScore(int index) const {
  return IsValidCandidateIndex(index) ? candidate_list_->GetCandidateChannelScore(index) : 0.0f;
}

float HmmEngine::GetCandidateWordScore(int index) const {
  return IsValidCandidateIndex(index) ? candidate_list_->GetCandidateWordScore(index) : 0.0f;
}

Range HmmEngine::GetCandidateRange(int index) const {
  return IsValidCandidateIndex(index) ? candidate_list_->GetCandidateRange(index) : kNoRange;
}

int HmmEngine::GetCandidateType(int index) const {
  return IsValidCandidateIndex(index) ? candidate_list_->GetCandidateType(index) : 0;
}

// A bad index gives -1 here but 0 from the mask below, where no bit set already means no source.
int HmmEngine::GetCandidatePrimaryDataSource(int index) const {
  return IsValidCandidateIndex(index) ? CandidateAt(index).GetPrimaryDataSource() : -1;
}

uint32_t HmmEngine::GetCandidateDataSourceMask(int index) const {
  return IsValidCandidateIndex(index) ? CandidateAt(index).data_sources() : 0;
}

bool HmmEngine::IsCandidateFromSingleDataSource(int index) const {
  return IsValidCandidateIndex(index) &&
         CandidateAt(index).IsFromSingleDataSource(decoder_setting_.single_data_source_flag());
}

bool HmmEngine::IsCandidateCorrected(int index) const {
  return IsValidCandidateIndex(index) && candidate_list_->IsCandidateCorrected(index);
}

bool HmmEngine::IsCandidateDuplicated(int index) const {
  return IsValidCandidateIndex(index) && candidate_list_->IsCandidateDuplicated(index);
}

int HmmEngine::GetCandidateSegmentCount(int index) {
  return IsValidCandidateIndex(index) ? candidate_list_->GetCandidateSegmentCount(index) : 0;
}

// Only the candidate index is checked here; segment_index goes on to the list as it is. The same
// holds for token_index in GetCandidateToken.
const Segment* HmmEngine::GetCandidateSegment(int index, int segment_index) {
  return IsValidCandidateIndex(index) ? candidate_list_->GetCandidateSegment(index, segment_index)
                                      : nullptr;
}

int HmmEngine::GetCandidateTokenCount(int index) {
  return IsValidCandidateIndex(index) ? candidate_list_->GetCandidateTokenCount(index) : 0;
}

const Token* HmmEngine::GetCandidateToken(int index, int token_index) {
  return IsValidCandidateIndex(index) ? candidate_list_->GetCandidateToken(index, token_index)
                                      : nullptr;
}

// Counts the candidate's tokens that show one feature. A bad candidate index needs no check of its
// own: its token count is 0, so the loop does not run.
int HmmEngine::GetCandidateTokenFeatureCount(int index, int kind) {
  // Checked before the switch because the default case makes a bit number out of the kind, and an
  // arbitrary kind could shift too far.
  if (!proto::TokenFeatureType_IsValid(kind) || kind == proto::UNKNOWN) return 0;
  int count = 0;
  for (int k = 0; k < GetCandidateTokenCount(index); ++k) {
    const Token* token = GetCandidateToken(index, k);
    if (token == nullptr) continue;
    bool holds = false;
    switch (kind) {
      case proto::INITIAL_TOKEN:
        // The bit may be in the current value, the original value or both; the token still counts
        // once.
        holds = (token->value.token_code & kInitialTokenBit) != 0 ||
                (token->original_value.token_code & kInitialTokenBit) != 0;
        break;
      case proto::SPATIAL_CORRECTION_TOKEN:
        holds = token->IsSpatialCorrection();
        break;
      default:
        // The correction kinds 3 to 7 are bits 32 to 36.
        holds = HasCodeBit(*token, 29 + kind);
        break;
    }
    if (holds) ++count;
  }
  return count;
}

int HmmEngine::GetDataSourceIndex(const std::string& data_id) const {
  return decoding_generation_model_->GetDictionaryIndex(data_id);
}

float HmmEngine::GetInputChannelScore() const {
  return candidate_list_ == nullptr ? 0.0f : candidate_list_->input_channel_score();
}

// Pending input is decoded first so that predictions build on all of it. The result is false also
// when the fill ran but found nothing.
bool HmmEngine::FillPredictionCandidateList() {
  if (!initialized_) return false;
  CatchUpDecoding();
  return prediction_candidate_list_->Fill() != 0;
}

int HmmEngine::GetPredictionCandidateCount() const { return prediction_candidate_list_->size(); }

std::string HmmEngine::GetPredictionCandidateString(int index) const {
  if (index < 0 || index >= prediction_candidate_list_->size()) return "";
  return StripTags(prediction_candidate_list_->GetPredictionCandidateString(index));
}

int HmmEngine::GetPredictionCandidateDataSourceMask(int index) const {
  if (index < 0 || index >= prediction_candidate_list_->size()) return 0;
  return static_cast<int>(prediction_candidate_list_->GetPredictionCandidateDataSourceMask(index));
}

int HmmEngine::GetPredictionCandidateContextLength(int index) const {
  if (index < 0 || index >= prediction_candidate_list_->size()) return 0;
  return static_cast<int>(prediction_candidate_list_->GetPredictionCandidateContextLength(index));
}

int HmmEngine::GetPredictionCandidateContextWordCount(int index) const {
  if (index < 0 || index >= prediction_candidate_list_->size()) return 0;
  return static_cast<int>(
      prediction_candidate_list_->GetPredictionCandidateContextWordCount(index));
}

// Composition.

Range HmmEngine::GetDecodingRange() const { return {0, LastVertex()}; }

// Without a manager this is {0, 0}, not kNoRange, so a caller reading the end gets the same 0 as
// when nothing is converted.
Range HmmEngine::GetConvertedSegmentsRange() const {
  return state_selection_manager_ == nullptr ? Range{0, 0}
                                             : state_selection_manager_->GetSelectedRange();
}

// Gives 0 while input is waiting to be decoded, as the segments would then describe older input.
// With the last vertex at 4, a next_decode_vertex_ of 4 or less hides them and 5 shows them.
int HmmEngine::GetSegmentCount() const {
  if (composition_manager_ == nullptr || LastVertex() >= next_decode_vertex_) return 0;
  return static_cast<int>(composition_manager_->segments().size());
}

// GetSegmentCount also covers the missing manager and pending input. The pointer leads into the
// composition's own segments, so do not keep it across a change of the composition.
const Segment* HmmEngine::GetSegment(int index) const {
  if (index < 0 || index >= GetSegmentCount()) return nullptr;
  return &composition_manager_->segments()[static_cast<size_t>(index)];
}

// Null answers false here and in the queries below, so the result of GetSegment can be passed on
// unchecked.
bool HmmEngine::IsSegmentConverted(const Segment* segment) const {
  return segment != nullptr && segment->is_converted;
}

bool HmmEngine::IsSegmentConvertible(const Segment* segment) const {
  return segment != nullptr && segment->is_convertible;
}

bool HmmEngine::IsSegmentTargeted(const Segment* segment) const {
  return segment != nullptr && segment->is_targeted;
}

bool HmmEngine::IsSegmentTokenFullyMatched(const Segment* segment) const {
  return segment != nullptr && segment->IsTokenFullyMatched();
}

Range HmmEngine::GetSegmentRange(const Segment* segment) const {
  return segment == nullptr ? kNoRange : Range{segment->range[0], segment->range[1]};
}

std::string HmmEngine::GetSegmentConvertedString(const Segment* segment) const {
  return segment == nullptr ? "" : StripTags(segment->converted_string);
}

int HmmEngine::GetSegmentTokenCount(const Segment* segment) const {
  return segment == nullptr ? 0 : static_cast<int>(segment->tokens.size());
}

// The count is 0 for a null segment, so this one check covers null as well as a bad index.
const Token* HmmEngine::GetSegmentToken(const Segment* segment, int index) const {
  if (index < 0 || index >= GetSegmentTokenCount(segment)) return nullptr;
  return &segment->tokens[static_cast<size_t>(index)];
}

// Tokens and input units.

bool HmmEngine::IsTokenSelected(const Token* token) const {
  return token != nullptr && token->selected;
}

Range HmmEngine::GetTokenRange(const Token* token) const {
  return token == nullptr ? kNoRange : token->range;
}

// confident chooses which of the token's strings is read; for a dictionary token it makes no
// difference.
std::string HmmEngine::GetTokenText(const Token* token, bool confident) const {
  if (token == nullptr) return "";
  // A dictionary token shows its dictionary string, whatever its input edges hold.
  if (token->GetInputType() == kDictionaryTokenInput) return GetTokenNormalizedString(token);
  return token->GetString(confident);
}

std::string HmmEngine::GetTokenString(const Token* token) const {
  return GetTokenText(token, false);
}

std::string HmmEngine::GetTokenConfidentString(const Token* token) const {
  return GetTokenText(token, true);
}

// Null answers kTypedInput, which is also a real answer, so test the pointer if the difference
// matters.
InputType HmmEngine::GetTokenInputType(const Token* token) const {
  return token == nullptr ? kTypedInput : token->GetInputType();
}

bool HmmEngine::IsTokenConfident(const Token* token) const {
  return token != nullptr && token->confident;
}

// Looks the token's value up in the dictionary; a value the dictionary does not know gives an
// empty text.
std::string HmmEngine::GetTokenNormalizedString(const Token* token) const {
  if (token == nullptr) return "";
  std::string text;
  if (!token_dictionary_manager_->GetToken(token->value, &text)) return "";
  // Turning the text round has to come before the tags are stripped: a reversed "}ba{" must first
  // become "{ab}" for its braces to be recognized as tags.
  if (token_dictionary_manager_->IsTokenStringReversed()) {
    text = string_utils::ReverseUTF8String(text);
  }
  return StripTags(std::move(text));
}

// Only a token that came from a token edge has a category to report; others give -1, like null.
int HmmEngine::GetTokenCategory(const Token* token) const {
  if (token == nullptr || !token->from_token_edge) return -1;
  return token->value.category();
}

int HmmEngine::GetTokenLanguage(const Token* token) const {
  return token == nullptr ? TokenValue::kUnknownLanguage : token->value.language;
}

int HmmEngine::GetTokenInputUnitCount(const Token* token) const {
  return token == nullptr ? 0 : static_cast<int>(token->input_units.size());
}

const InputUnit* HmmEngine::GetTokenInputUnit(const Token* token, int index) const {
  if (index < 0 || index >= GetTokenInputUnitCount(token)) return nullptr;
  return &token->input_units[static_cast<size_t>(index)];
}

// An input unit is itself a pointer, so both the address passed in and the unit it holds may be
// null.
Range HmmEngine::GetInputUnitRange(const InputUnit* unit) const {
  if (unit == nullptr || *unit == nullptr) return kNoRange;
  return {(*unit)->start, (*unit)->end};
}

std::string HmmEngine::GetInputUnitString(const InputUnit* unit) const {
  return unit == nullptr || *unit == nullptr ? "" : (*unit)->text;
}

std::string HmmEngine::GetInputUnitConfidentString(const InputUnit* unit) const {
  return unit == nullptr || *unit == nullptr ? "" : (*unit)->confident_text;
}

bool HmmEngine::IsInputUnitConfident(const InputUnit* unit) const {
  return unit != nullptr && *unit != nullptr && (*unit)->confident;
}

// A missing unit counts as empty, unlike the confidence query, where it answers false.
bool HmmEngine::IsInputUnitEmpty(const InputUnit* unit) const {
  return unit == nullptr || *unit == nullptr || (*unit)->text.empty();
}

// Token candidates.

bool HmmEngine::FillTokenCandidateList(Range range) {
  if (!initialized_) return false;
  const int last_token = token_decoder_->token_lattice().last_vertex();
  range = NormalizeRange(range, last_token);
  // Cuts the range to the tokens decoded so far: an end of 5 over a token lattice ending at 2
  // becomes 2. If that leaves nothing, the begin >= end check below refuses it.
  range.end = std::min(range.end, last_token);
  if (range.begin < 0 || range.begin > LastVertex() || range.end < 0 ||
      range.end > LastVertex() || range.begin >= range.end) {
    return false;
  }
  return token_candidate_list_->Fill(range);
}

int HmmEngine::GetTokenCandidateCount() const {
  return token_candidate_list_ == nullptr ? 0 : token_candidate_list_->size();
}

std::string HmmEngine::GetTokenCandidateString(int index) const {
  return token_candidate_list_ == nullptr ? "" : token_candidate_list_->GetTokenCandidateString(index);
}

Range HmmEngine::GetTokenCandidateRange(int index) const {
  Range range;
  if (token_candidate_list_ == nullptr ||
      !token_candidate_list_->GetTokenCandidate(index, &range, nullptr)) {
    return kNoRange;
  }
  return range;
}

// In this mode a token selection is decoded again from the input lattice rather than from the
// token lattice, and a token candidate is also selected by its string.
bool HmmEngine::InputRedecodeMode() const {
  return decoder_setting_.enable_least_initial_filter() ||
         decoder_setting_.pinyin_initial_optimization_level() == 1;
}

void HmmEngine::RedecodeTokenSelection(int v) {
  if (InputRedecodeMode()) {
    DecodeFromInputLattice(v);
  } else {
    DecodeFromTokenLattice(v);
  }
}

// One token candidate can stand for several token values. All of them are offered to the
// selection, and one accepted value is enough for success.
bool HmmEngine::SelectTokenCandidate(int index) {
  Range range;
  std::vector<const TokenValue*> values;
  if (token_candidate_list_ == nullptr ||
      !token_candidate_list_->GetTokenCandidate(index, &range, &values)) {
    return false;
  }
  bool selected = false;
  for (const TokenValue* value : values) {
    if (token_selection_manager_->SelectToken(range, *value)) selected = true;
  }
  if (InputRedecodeMode()) {
    if (token_selection_manager_->SelectTokenByString(
            range, token_candidate_list_->GetTokenCandidateString(index))) {
      selected = true;
    }
  }
  if (!selected) return false;
  // Decoding restarts at the end of the chosen token: for a choice over {0, 1} that is vertex 1.
  RedecodeTokenSelection(range.end);
  return true;
}

// Selects the tokens from the front and stops at the first that is null or refused; what was
// selected before it stays selected. If the third of three is refused, the result is 2.
int HmmEngine::SelectTokens(const std::vector<const Token*>& tokens) {
  if (!initialized_) return 0;
  int walked = 0;
  for (const Token* token : tokens) {
    if (token == nullptr) break;
    // A token already selected counts as walked without being selected again. The original value
    // is used, not the current one.
    if (!token->selected &&
        !token_selection_manager_->SelectToken(token->range, token->original_value)) {
      break;
    }
    ++walked;
  }
  if (walked == 0) return 0;
  // At least one token was walked, so the front one is not null. Its end is the earliest only if
  // the tokens come in input order, which callers have to ensure.
  RedecodeTokenSelection(tokens.front()->range.end);
  return walked;
}

// Undo.

bool HmmEngine::UnconvertSegments(Range range) {
  if (!initialized_) return false;
  range = NormalizeRange(range, LastStateVertex());
  if (!IsValidRange(range)) return false;
  if (range.begin == range.end) return true;
  // UnselectRange reports here the vertex from which to decode again.
  int r = 0;
  if (!state_selection_manager_->UnselectRange(range, &r)) return false;
  DecodeFromStateLattice(r);
  return true;
}

bool HmmEngine::UnselectTokens(Range range) {
  if (!initialized_) return false;
  // The range is measured against the token lattice here, not the state lattice as in
  // UnconvertSegments.
  range = NormalizeRange(range, token_decoder_->token_lattice().last_vertex());
  if (!IsValidRange(range)) return false;
  if (range.begin == range.end) return true;
  int r = 0;
  if (!token_selection_manager_->UnselectRange(range, &r)) return false;
  RedecodeTokenSelection(r);
  return true;
}

}  // namespace z18a_vuvir::engine::hmm
