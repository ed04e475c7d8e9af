// The engine's input operations and the decoding chain that follows every change:
// input lattice -> token decoder -> state decoder -> Viterbi search -> composition.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using lib::lattice::kMaxVertexIndex;
using lib::lattice::Range;

// The tags enter the lattice as ordinary typed input, so each one takes a vertex and counts
// towards the maximum input length.
constexpr char kBeginOfWordTag[] = "{";
constexpr char kEndOfWordTag[] = "}";
// The text that marks the space key among the alternatives of a touch.
constexpr char kBlank[] = " ";

// The pieces between blanks, empty ones dropped.
std::vector<std::string_view> SplitAtBlanks(std::string_view text) {
  // The pieces are views into the caller's text, which must outlive them.
  std::vector<std::string_view> words;
  size_t start = 0;
  // Running up to and including text.size() is harmless, as an empty piece is dropped. "a  b"
  // gives "a" (0 to 1), an empty piece at 2, and "b" (3 to 4); start then becomes 5 and the loop
  // ends.
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

// Answers 0 until the state decoder exists, so callers may ask before initialisation.
int HmmEngine::LastStateVertex() const {
  return state_decoder_ == nullptr ? 0 : state_decoder_->state_lattice().last_vertex();
}

int HmmEngine::StateVertexCount() const {
  return state_decoder_ == nullptr ? 0
                                   : static_cast<int>(state_decoder_->state_lattice().vertex_count());
}

int HmmEngine::MaxInputLength() const { return decoder_setting_.max_input_length(); }

// Replaces each end on its own, so {2, kMaxVertexIndex} with v = 5 becomes {2, 5}. It does not
// check the result: callers must still test order and bounds.
Range HmmEngine::NormalizeRange(Range r, int v) {
  if (r.begin == kMaxVertexIndex) r.begin = v;
  if (r.end == kMaxVertexIndex) r.end = v;
  return r;
}

int HmmEngine::Append(const std::vector<ScoredInput>& inputs, InputType input_type) {
  if (!initialized_ || LastVertex() >= MaxInputLength()) return -1;
  // A string is accepted only as a single alternative; it is split up, and each piece comes back
  // through this method as typed input. Several strings, or no input, are refused.
  if (inputs.empty() || input_type == kStringInput) {
    if (input_type == kStringInput && inputs.size() == 1) return AppendString(inputs.front());
    return -1;
  }
  // Closes an open bulk input before the push, so that its compaction covers only vertices that
  // existed before this input.
  EndBulkInput();
  const int v = input_decoder_->Push(inputs, input_type);
  if (v < 0) return -1;
  // Zero means no vertex is waiting, and a value already set is kept. In a batch that begins with
  // 5 waiting, appends at 5 and 6 leave it at 5, where EndBatchEditing then starts.
  if (next_decode_vertex_ == 0) next_decode_vertex_ = v;
  DecodeFromInputLattice(v);
  return v;
}

// One alternative per vertex. It passes through Append, so the length limit is tested and decoding
// runs for each character or tag.
int HmmEngine::AppendTyped(const std::string& text, float score) {
  return Append({ScoredInput(text, score, 0)}, kTypedInput);
}

int HmmEngine::AppendString(const ScoredInput& input) {
  const std::vector<std::string_view> words = SplitAtBlanks(input.text);
  // Text with nothing but blanks adds nothing and answers 0, which is distinct from the -1 of a
  // refusal.
  if (words.empty()) return 0;
  // The first vertex this string will create, and so the point to cut back to on failure. With a
  // limit of 5 and the last vertex at 3, "abc" gets 4 and 5, "c" is refused, and ResetFrom(4)
  // removes both.
  const int restart = input_decoder_->lattice().vertex_count() > 0 ? LastVertex() + 1 : 1;
  const bool bow_eow = decoder_setting_.use_bow_eow();
  const bool tags = bow_eow && decoder_setting_.use_word_separator_tags();
  int r = 0;
  // Any piece refused (the input is full) takes the whole string back out.
  const auto failed = [&] {
    if (r >= 0) return false;
    ResetFrom(restart);
    return true;
  };
  for (std::string_view word_view : words) {
    const std::string word(word_view);
    if (!bow_eow) {
      // Marks the vertex where the word starts. For "ab cd" on empty input, separators are asked
      // for at 0 and 2, and the characters take vertices 1 to 4.
      SetSeparator(r, kWordSeparator);
    } else if (tags) {
      // With tags "ab cd" becomes { a b } { c d }, eight vertices in place of four; the tags score
      // 0.
      r = AppendTyped(kBeginOfWordTag, 0);
      if (failed()) return -1;
    }
    std::string normalized =
        input_normalizer_ != nullptr ? input_normalizer_->NormalizeInput(word) : word;
    // A normaliser that returns nothing must not make the word vanish, so the word as written is
    // used.
    if (normalized.empty()) normalized = word;
    std::vector<std::string> characters;
    // Splits by UTF-8 character, not by byte: "中国" takes two vertices although it is six bytes
    // long.
    string_utils::SplitToUTF8Chars(normalized, &characters);
    for (const std::string& character : characters) {
      // Each character carries the string's whole score; it is not divided among them.
      r = AppendTyped(character, input.score);
      if (failed()) return -1;
    }
    if (tags) {
      r = AppendTyped(kEndOfWordTag, 0);
      if (failed()) return -1;
    }
  }
  return r;
}

int HmmEngine::AppendTouchPoint(const keyboard::decoder::TouchPoint& point) {
  if (!initialized_) return -1;
  const std::vector<ScoredInput> candidates = touch_spatial_decoder_->GetNearestInputs(point);
  const auto blank = std::find_if(candidates.begin(), candidates.end(),
                                  [](const ScoredInput& c) { return c.text == kBlank; });
  // Without a blank the keys are plain alternatives for one new vertex.
  if (blank == candidates.end()) return Append(candidates, kTypedInput);
  const int last = LastVertex();
  // Tested here because AddInputEdge, unlike Append, has no length check of its own.
  if (last >= MaxInputLength()) return -1;
  int end = last + 1;
  bool added = false;
  // With last = 5 the end tag runs from 5 to 6, the begin tag from 6 to 7 with the blank's scores,
  // and the other keys from 5 to 7. The end tag goes first, and if it is refused the begin tag is
  // not tried.
  if (decoder_setting_.use_bow_eow()) {
    // The blank ends the word and begins the next; the other keys span both tags.
    added = AddInputEdge(last, last + 1, ScoredInput(kEndOfWordTag, 0, 0), kTypedInput) >= 0 &&
            AddInputEdge(last + 1, last + 2,
                         ScoredInput(kBeginOfWordTag, blank->score, blank->second_score),
                         kTypedInput) >= 0;
    end = last + 2;
  }
  const ScoredInput* best = nullptr;
  float best_score = std::numeric_limits<float>::lowest();
  for (const ScoredInput& c : candidates) {
    if (c.text == kBlank) continue;
    // The null test lets the first key win whatever its score, so best is set as soon as there is
    // a key other than the blank.
    if (best == nullptr || c.score > best_score) {
      best = &c;
      best_score = c.score;
    }
  }
  for (const ScoredInput& c : candidates) {
    if (c.text == kBlank) continue;
    // Keys that tie for the best score are all marked confident, and each edge carries the best
    // key's text as confident text. Dereferencing best is sound: reaching this line means a key
    // other than the blank exists.
    if (AddInputEdge(last, end, c, kTypedInput, c.score == best_score, &best->text) >= 0) {
      added = true;
    }
  }
  // No edge reaches `end` unless something was added.
  return added ? end : -1;
}

// An edge from outside counts as confident and names no other confident text.
int HmmEngine::AddInputEdge(int start, int end, const ScoredInput& input, InputType input_type) {
  return AddInputEdge(start, end, input, input_type, true, nullptr);
}

int HmmEngine::AddInputEdge(int start, int end, const ScoredInput& input, InputType input_type,
                            bool confident, const std::string* confident_text) {
  if (!initialized_) return -1;
  const int v =
      input_decoder_->AddInputEdge(start, end, input, input_type, confident, confident_text);
  if (v < 0) return -1;
  // Comes after the edge has been accepted, so a refused edge leaves an open bulk input as it was.
  EndBulkInput();
  // An edge may end inside the existing lattice, so the waiting vertex can move back: from 8 to 5
  // if the decoder answers 5. During a batch this is what makes the later decoding start early
  // enough.
  if (next_decode_vertex_ == 0 || v < next_decode_vertex_) next_decode_vertex_ = v;
  DecodeFromInputLattice(v);
  return v;
}

Range HmmEngine::BulkInput(const std::vector<ScoredTokenSequence>& sequences, Range range) {
  return BulkInputOfType(sequences, range, kBulkTokenInput);
}

Range HmmEngine::BulkInputTargetTokens(const std::vector<ScoredTokenSequence>& sequences,
                                       Range range) {
  return BulkInputOfType(sequences, range, kBulkTargetTokenInput);
}

Range HmmEngine::BulkInputOfType(const std::vector<ScoredTokenSequence>& sequences, Range range,
                                 InputType type) {
  if (!initialized_ || LastVertex() >= MaxInputLength() || sequences.empty()) return {-1, -1};
  range = NormalizeRange(range, LastVertex());
  // Compared after normalising, so kMaxVertexIndex and the explicit last vertex count as the same
  // begin.
  if (range.begin != bulk_input_start_) EndBulkInput();
  int reset = 0;
  // The input decoder may rewrite the range, and it sets reset to the vertex from which tokens
  // must be decoded again.
  if (!input_decoder_->BulkInput(sequences, type, &range, &reset)) return {-1, -1};
  DecodeFromInputLattice(reset);
  // Set only on success, from the rewritten range, so the next call compares against where this
  // input really began.
  bulk_input_start_ = range.begin;
  return range;
}

void HmmEngine::EndBulkInput() {
  // Nothing is open at -1; a bulk input with no vertex after its start stays open.
  if (bulk_input_start_ == -1 || bulk_input_start_ >= LastVertex()) return;
  input_decoder_->EndBulkInput();
  CompactLattice({bulk_input_start_, LastVertex()});
  bulk_input_start_ = -1;
}

void HmmEngine::CompactLattice(Range range) {
  if (!initialized_) return;
  // Works from the top down, as states are built from tokens and tokens from input edges. If an
  // upper layer declines, the layers below it are left alone.
  if (state_decoder_->Compact(range) && token_decoder_->Compact(range)) {
    input_decoder_->Compact(range);
  }
}

bool HmmEngine::SetSeparator(int vertex, SeparatorLevel level) {
  if (!initialized_) return false;
  const int v = NormalizeInputVertexIndex(vertex);
  if (!IsValidVertexIndex(v)) return false;
  // An unchanged level costs no decoding and leaves an open bulk input open.
  if (separator_manager_->separator_level(v) != level) {
    EndBulkInput();
    separator_manager_->set_separator_at(v, level);
    // Nothing ending at or before v crosses the separator. Setting one at 3 keeps vertices 1 to 3
    // and decodes from 4.
    DecodeFromInputLattice(v + 1);
  }
  return true;
}

bool HmmEngine::HasTokenSeparator(int vertex) const {
  const int v = NormalizeInputVertexIndex(vertex);
  return IsValidVertexIndex(v) && separator_manager_->separator_level(v) == kTokenSeparator;
}

SeparatorLevel HmmEngine::GetSeparator(int vertex) const {
  return separator_manager_->separator_level(NormalizeInputVertexIndex(vertex));
}

bool HmmEngine::HasStateEndingAt(int v) const {
  // The bounds are tested before the cast to int16_t, which could otherwise turn a large index
  // into a wrong one.
  if (state_decoder_ == nullptr || v < 0 || v > kMaxVertexIndex) return false;
  const auto* states = state_decoder_->state_lattice().in_edges(static_cast<int16_t>(v));
  return states != nullptr && states->size() > 0;
}

bool HmmEngine::Delete(Range range) {
  if (!initialized_) return false;
  const int last = LastVertex();
  range = NormalizeRange(range, last);
  const int b = range.begin;
  const int e = range.end;
  // Only a tail can be deleted: with the last vertex at 5, {2, 5} is accepted and {2, 4} refused.
  if (b < 0 || b > last || e < b || e != last) return false;
  // Vertex b itself stays; {2, 5} removes 3, 4 and 5.
  ResetFrom(b + 1);
  // After the cut b is the last vertex, so if no state ends there, states are decoded again from b
  // before the composition is rebuilt.
  if (b < StateVertexCount() && !HasStateEndingAt(b) &&
      !decoder_setting_.use_viterbi_prediction_context()) {
    DecodeFromTokenLattice(b);
  }
  EndBulkInput();
  if (decoder_setting_.token_lattice_only()) return true;
  return UpdateDefaultComposition(LastStateVertex());
}

void HmmEngine::CatchUpDecoding() {
  // A finished decoding leaves next_decode_vertex_ at LastVertex() + 1, so this does nothing
  // unless vertices are still waiting.
  if (next_decode_vertex_ <= LastVertex()) DecodeFromTokenLattice(next_decode_vertex_);
}

bool HmmEngine::SelectRange(Range range) {
  if (!initialized_) return false;
  // Must precede NormalizeRange: decoding can move the last state vertex, which stands in for
  // kMaxVertexIndex.
  CatchUpDecoding();
  range = NormalizeRange(range, LastStateVertex());
  if (!IsValidRange(range)) return false;
  int r = 0;
  if (!state_selection_manager_->SelectRange(range, &r)) return false;
  // The selection manager sets r to the vertex where the search must restart; the tokens and
  // states are kept.
  DecodeFromStateLattice(r);
  return true;
}

bool HmmEngine::SelectRangeText(Range range, std::string_view text) {
  if (!initialized_) return false;
  range = NormalizeRange(range, LastStateVertex());
  if (!IsValidRange(range)) return false;
  int r = 0;
  if (!state_selection_manager_->SelectRangeText(range, text, &r)) return false;
  // Set before decoding, because the Viterbi step below may ask this filter which states fit the
  // selection.
  state_compatible_filter_->SetIgnoreOverlappedRangeString(false);
  DecodeFromStateLattice(r);
  return true;
}

void HmmEngine::BeginBatchEditing() { batch_editing_ = true; }

void HmmEngine::EndBatchEditing() {
  // Cleared first, since DecodeFromInputLattice returns at once while the flag is set.
  batch_editing_ = false;
  DecodeFromInputLattice(next_decode_vertex_);
}

void HmmEngine::DecodeFromInputLattice(int v) {
  if (batch_editing_ || !initialized_) return;
  token_lattice_recorder_->ResetFrom(v);
  // The token decoder answers the vertex from which states must be rebuilt, and that, not v, is
  // passed on.
  const int t = token_decoder_->DecodeFrom(v);
  if (decoder_setting_.token_lattice_only()) return;
  DecodeFromTokenLattice(t);
}

void HmmEngine::DecodeFromTokenLattice(int v) {
  if (!initialized_) return;
  state_from_start_recorder_->ResetFrom(v);
  state_lattice_recorder_->ResetFrom(v);
  state_decoder_->DecodeFromPreViterbi(v);
  DecodeFromStateLattice(v);
  // kMaxVertexIndex means no second search is wanted. The post-Viterbi step may lower it, and the
  // search then runs once more from there without repeating that step.
  int rerun_from = kMaxVertexIndex;
  state_decoder_->DecodeFromPostViterbi(v, &rerun_from);
  if (rerun_from != kMaxVertexIndex) DecodeFromStateLattice(rerun_from);
}

bool HmmEngine::DecodeFromStateLattice(int a) {
  const int last_state = LastStateVertex();
  if (decoder_setting_.viterbi_order() > 0) {
    // Starts at the earlier of the requested vertex and the first one not yet searched, but never
    // below 1: with 8 unsearched and a = 5 it starts at 5; after a cut to 3 it starts at 3.
    ViterbiDecode(std::max(std::min(viterbi_start_vertex_, a), 1), last_state);
    viterbi_start_vertex_ = last_state + 1;
  }
  const bool composed = UpdateDefaultComposition(last_state);
  next_decode_vertex_ = input_decoder_->lattice().vertex_count() == 0 ? 1 : LastVertex() + 1;
  return composed;
}

void HmmEngine::ViterbiDecode(int from, int to) {
  const int last_state = LastStateVertex();
  if (to < from || last_state < from) return;
  viterbi_decoder_->ResetFrom(from);
  const int selected_end = state_selection_manager_->GetSelectedRange().end;
  // Up to the end of the selection only selected states enter the search; beyond it the lattice
  // supplies them. With from = 1, a selection ending at 3 and to = 6, vertices 1 to 3 come from
  // the selection and 4 to 6 from the lattice.
  for (int i = from; i <= selected_end; ++i) {
    std::vector<const DecodingState*> states;
    if (!state_selection_manager_->GetSelectedDecodingStates(static_cast<int16_t>(i), &states)) {
      continue;
    }
    for (const DecodingState* state : states) {
      viterbi_decoder_->AddState(state->start_vertex, state->end_vertex, state);
    }
  }
  const StateLattice& lattice = state_decoder_->state_lattice();
  const int per_vertex = decoder_setting_.max_viterbi_states_per_vertex();
  for (int i = std::max(from, selected_end + 1); i <= to; ++i) {
    const auto* states = lattice.in_edges(static_cast<int16_t>(i));
    int added = 0;
    // The limit counts states added, so skipped ones use up no room; among those that qualify, the
    // earliest in the list win.
    for (size_t k = 0; states != nullptr && k < states->size() && added < per_vertex; ++k) {
      const DecodingState& state = (*states)[k];
      if ((state.flags & DecodingState::kViterbiFlag) == 0) continue;
      // A state starting inside the selection would bypass it. With the selection ending at 3, a
      // state from 2 to 5 is dropped unless the setting allows compatible starts and the filter
      // agrees; one from 3 to 5 passes.
      if (state.start_vertex < selected_end &&
          !(decoder_setting_.accept_compatible_start_states() &&
            state_compatible_filter_->IsStateCompatible(state))) {
        continue;
      }
      viterbi_decoder_->AddState(state.start_vertex, state.end_vertex, &state);
      ++added;
    }
  }
  viterbi_decoder_->FinishAddState(to);
}

bool HmmEngine::UpdateDefaultComposition(int v) {
  if (decoder_setting_.compose_from_confident_state()) {
    const int k = GetSelectionCompatibleConfidientStateIndex(static_cast<int16_t>(v));
    if (k != -1) {
      const auto* states = state_decoder_->state_lattice().in_edges(static_cast<int16_t>(v));
      // The list cannot be null here, because k was found in it.
      return composition_manager_->UpdateCompositionWithState((*states)[k]);
    }
  }
  return composition_manager_->UpdateComposition();
}

int HmmEngine::GetSelectionCompatibleConfidientStateIndex(int16_t v) const {
  if (v < 0 || v >= StateVertexCount()) return -1;
  const auto* states = state_decoder_->state_lattice().in_edges(v);
  for (size_t k = 0; states != nullptr && k < states->size(); ++k) {
    const DecodingState& state = (*states)[k];
    if (state.GetCandidateType() != DecodingState::kConfidentTokenPath) continue;
    // The first confident state decides alone: if it does not fit the selection the answer is -1,
    // and later states are not tried.
    return state_compatible_filter_->IsStateCompatible(state, true) ? static_cast<int>(k) : -1;
  }
  return -1;
}

void HmmEngine::ResetFrom(int v) {
  // These two are cleared even in an uninitialised engine; the layers below are touched only after
  // initialisation.
  bulk_input_start_ = -1;
  prediction_candidate_list_->Reset();
  if (!initialized_) return;
  composition_manager_->Reset();
  // Clamped before narrowing, so -1 becomes 0 and an oversized vertex becomes kMaxVertexIndex
  // instead of wrapping in int16_t.
  v = std::clamp(v, 0, static_cast<int>(kMaxVertexIndex));
  const auto v16 = static_cast<int16_t>(v);
  input_decoder_->ResetFrom(v);
  separator_manager_->reset_separator_from(v);
  token_lattice_recorder_->ResetFrom(v);
  token_decoder_->ResetFrom(v);
  state_decoder_->ResetFrom(v);
  state_from_start_recorder_->ResetFrom(v);
  state_lattice_recorder_->ResetFrom(v);
  viterbi_decoder_->ResetFrom(v);
  candidate_list_->Reset();
  state_compatible_filter_->Reset();
  state_selection_manager_->ResetFrom(v16);
  token_selection_manager_->ResetFrom(v16);
  // Both marks only move back. With 8 waiting, a reset from 4 gives 4; with 3 waiting it stays 3,
  // so earlier unfinished work is not forgotten.
  next_decode_vertex_ = std::min(next_decode_vertex_, v);
  viterbi_start_vertex_ = std::min(viterbi_start_vertex_, v);
}

void HmmEngine::DebugLogScoredInputVector(int verbosity, const std::vector<ScoredInput>& inputs) {
  // Leaves before any formatting when this verbosity is off.
  if (!LX_VLOG_IS_ON(verbosity)) return;
  LX_VLOG(verbosity) << ">>>>>>>> Scored Input Vector >>>>>>>>";
  for (size_t i = 0; i < inputs.size(); ++i) {
    char line[256];
    // snprintf cuts a long text to the buffer and still terminates it.
    std::snprintf(line, sizeof(line), "[%d] %-2s(%8.4f)", static_cast<int>(i),
                  inputs[i].text.c_str(), inputs[i].score);
    LX_VLOG(verbosity) << line;
  }
  LX_VLOG(verbosity) << "<<<<<<<< Scored Input Vector <<<<<<<<";
}

void HmmEngine::DebugLogScoredInputSequenceVector(
    int verbosity, const std::vector<ScoredTokenSequence>& sequences) {
  if (!LX_VLOG_IS_ON(verbosity)) return;
  LX_VLOG(verbosity) << ">>>>>>>> Scored Token Sequence Vector >>>>>>>>";
  for (size_t i = 0; i < sequences.size(); ++i) {
    char piece[256];
    std::snprintf(piece, sizeof(piece), "[%3d] ", static_cast<int>(i));
    std::string line = piece;
    for (const InputToken& token : sequences[i].tokens) {
      // Only one token at a time goes through the fixed buffer, while the line is a growing
      // string, so a long sequence is logged whole and just an oversized token is cut.
      std::snprintf(piece, sizeof(piece), " %-6s ", token.text.c_str());
      line += piece;
    }
    std::snprintf(piece, sizeof(piece), "(%8.4f, %8.4f)", sequences[i].score,
                  sequences[i].second_score);
    line += piece;
    LX_VLOG(verbosity) << line;
  }
  LX_VLOG(verbosity) << "<<<<<<<< Scored Token Sequence Vector <<<<<<<<";
}

}  // namespace z18a_vuvir::engine::hmm
