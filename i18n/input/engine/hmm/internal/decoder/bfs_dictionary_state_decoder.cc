/*
 * Turns the token lattice into dictionary-word states, one end vertex at a time.
 * DecodeVertexPreViterbi resets the model's BFS iterator, feeds it the in-edges of the vertex that
 * pass the filters, then drains the reported entries into scored states for the sink. Whether a
 * word may start at a vertex is read from the sink's own lattice, so states that end at earlier
 * vertices have to be there first. Exact words mostly go straight to the sink, while prefix words
 * and multi-edge initial paths wait in capped lists until the vertex is drained.
 */
#include "i18n/input/engine/hmm/internal/decoder/bfs_dictionary_state_decoder.h"

#include <algorithm>
#include <string_view>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/decoder/state_lattice.h"
#include "i18n/input/engine/hmm/internal/decoder/token_decoder_base.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using proto::DecoderSetting;
using proto::SubStateDecoderSetting;

constexpr char kLatinPrunerName[] = "LatinPathBasedStatePruner";

bool IsInitial(const TokenValue& value) { return (value.token_code & token_id::kInitialBit) != 0; }
bool IsLiteral(const TokenValue& value) { return (value.token_code & token_id::kLiteralBit) != 0; }
bool IsJoinable(const TokenEdge& edge) {
  return (edge.value.token_code & token_utils::kNotJoinableBit) == 0;
}

}  // namespace

// Fills options_ and arbiter_ completely before SetGenerationModel builds the iterator from them.
// The prefix list holds twice the completion candidates, so a maximum of 5 keeps 10 states; the
// clamp stops a negative count from turning into a huge size_t. A boundary_start_required on the
// entry wins over the general setting.
BFSDictionaryStateDecoder::BFSDictionaryStateDecoder(
    const TokenLattice* token_lattice, const GenerationModelInterface* model,
    const SeparatorManager* separators, const TokenSelectionManager* token_selection,
    const StateSelectionManager* state_selection, LatticeBestPathFromStartRecorder* from_start,
    DecodedStateSink* sink, const SubStateDecoderSetting& entry, const DecoderSetting& setting)
    : token_lattice_(token_lattice),
      separators_(separators),
      token_selection_(token_selection),
      state_selection_(state_selection),
      from_start_(from_start),
      sink_(sink),
      entry_(entry),
      prefix_top_count_(2 * setting.max_completion_candidates()),
      initial_penalty_(setting.initial_penalty()),
      word_bonus_(setting.word_bonus()),
      beam_(setting.beam()),
      boundary_start_required_(entry.has_boundary_start_required()
                                   ? entry.boundary_start_required()
                                   : setting.boundary_start_required()),
      boundary_for_flagged_tokens_(setting.use_viterbi_prediction_context()),
      boundary_check_off_(setting.disable_boundary_check()),
      allowed_languages_(entry.allowed_language().begin(), entry.allowed_language().end()),
      prefix_states_(static_cast<size_t>(std::max(prefix_top_count_, 0))) {
  const bool prefix = entry.lookup_type() == SubStateDecoderSetting::PREFIX;
  options_.accept_empty_input = 1;
  options_.accept_duplicate_input = 0;
  options_.lookup_type = prefix ? PREFIX_MATCH : EXACT_MATCH;
  options_.prefix_min_input_units = prefix ? entry.min_prefix_length() : 0;
  options_.restart_guard = 0;
  if (entry.has_trie_window_begin()) {
    options_.trie_window[0] = entry.trie_window_begin();
    options_.trie_window[1] = entry.trie_window_end();
    options_.trie_limit = static_cast<uint32_t>(entry.trie_limit());
  }
  // Hands the iterator the same prefix_penalty that AddStateLattice adds to non-exact entries;
  // that addition happens whether or not this branch runs.
  if (entry.use_non_exact_penalty()) {
    options_.non_exact_penalty = entry.prefix_penalty();
    options_.best_path_recorder = from_start;
    options_.generation_limit = setting.max_state_lattice_in_edges();
  }
  options_.multi_edge_entry_limit = 0;

  const float ratio = entry.prefix_arbiter_score_threshold();
  if (prefix && ratio != 0) {
    // Captures this, which stays valid because the decoder can be neither copied nor moved.
    auto confident = [this](const BFSIteratorInput& input) { return IsConfidentInput(input); };
    if (setting.token_lattice_only()) {
      const int lazy_offset = setting.use_bow_eow() ? 1 : 0;
      // The last vertex is fetched through a callback, so a lattice that grows after construction
      // is still read correctly.
      arbiter_ = std::make_unique<LazyDecodingPathArbiter>(
          ratio, lazy_offset, [this] { return static_cast<int>(token_lattice_->last_vertex()); },
          confident);
    } else {
      arbiter_ = std::make_unique<NormalDecodingPathArbiter>(ratio, confident);
    }
  }
  const auto pinyin = setting.pinyin_initial_optimization_level();
  if (pinyin == DecoderSetting::MODERATE_OPTIMIZATION ||
      pinyin == DecoderSetting::HIGH_OPTIMIZATION) {
    // Wraps whatever arbiter was chosen above, or null when there was none, so this step has to
    // follow that choice.
    arbiter_ = std::make_unique<PinyinInitialPathArbiter>(std::move(arbiter_));
    pinyin_filtering_ = true;
    selected_range_check_ = pinyin == DecoderSetting::HIGH_OPTIMIZATION;
  }
  // A borrowed pointer: it must be taken after the wrapping above and before the options reach the
  // model, and arbiter_ must not be replaced afterwards.
  options_.trie_filter = arbiter_.get();
  // Without a model there is no iterator, and decoding a vertex adds nothing until
  // SetGenerationModel supplies one.
  if (model != nullptr) SetGenerationModel(model);
  if (entry.has_path_pruner_name()) {
    if (entry.path_pruner_name() == kLatinPrunerName) {
      state_pruner_.emplace();
    } else {
      LX_LOG(ERROR) << "Invalid path based pruning arbiter name: " << entry.path_pruner_name();
    }
  }
}

// Runs before the members are destroyed, so the iterator goes while the arbiter named in its
// options still exists.
BFSDictionaryStateDecoder::~BFSDictionaryStateDecoder() {
  if (bfs_ != nullptr) bfs_->Destroy();
}

void BFSDictionaryStateDecoder::SetGenerationModel(const GenerationModelInterface* model) {
  model_ = model;
  GenerationModelInterface::BFSIterator* bfs = nullptr;
  if (model != nullptr) {
    switch (entry_.iterator_type()) {
      case SubStateDecoderSetting::WORD_ITERATOR:
        bfs = model->GetBFSWordIterator(options_);
        break;
      case SubStateDecoderSetting::TOKEN_ITERATOR:
        bfs = model->GetBFSTokenIterator(options_);
        break;
      default:
        return;
    }
  }
  // An iterator of the model that went would outlive it.
  if (bfs_ != nullptr) bfs_->Destroy();
  bfs_ = bfs;
  // Makes this decoder the source of the iterator's pruners, through CreatePruner.
  if (bfs_ != nullptr) bfs_->SetPrunerFactory(this);
}

// The decoder keeps no pointer to the new pruner, so releasing it falls to the caller.
BFSPrunerInterface* BFSDictionaryStateDecoder::CreatePruner() const {
  return beam_ == 0 ? nullptr : new BFSPathPruner(beam_);
}

bool BFSDictionaryStateDecoder::GetWord(const DecodingState* state, std::string* word) const {
  if (model_ == nullptr || !model_->GetWord(state->state_id, word)) return false;
  for (const std::string& remove : entry_.strings_to_remove()) {
    // An empty string is found at every position and erases nothing, so the loop below would not
    // end.
    if (remove.empty()) continue;
    // The search resumes where the text was erased and does not look back: removing "ab" turns
    // "abab" into an empty word, but "aabb" into "ab".
    for (size_t at = word->find(remove); at != std::string::npos; at = word->find(remove, at)) {
      word->erase(at, remove.size());
    }
  }
  return true;
}

bool BFSDictionaryStateDecoder::GetWordFingerprint(const DecodingState* state,
                                                   uint16_t* fingerprint) const {
  return model_ != nullptr && model_->GetWordFingerprint(state->state_id, fingerprint);
}

int BFSDictionaryStateDecoder::GetPrimaryDataSource(const DecodingState* state) const {
  return model_ == nullptr ? -1 : model_->GetPrimarySourceIndex(state->state_id);
}

int BFSDictionaryStateDecoder::GetCandidateType(const DecodingState* state) const {
  // AddStateLattice sets bit 0x008 from exact_match; the two places have to change together.
  return (state->flags & 0x008) != 0 ? DecodingState::kDictionaryWord
                                     : DecodingState::kAutoCompletion;
}

void BFSDictionaryStateDecoder::ResetFrom(int vertex) {
  if (bfs_ != nullptr) bfs_->ResetFrom(vertex);
}

void BFSDictionaryStateDecoder::DecodeVertexPreViterbi(int vertex) {
  ResetFrom(vertex);
  Enumerate(vertex);
  AddNewStates(vertex);
}

// edge_id is the in-edge index that Enumerate stored, valid only for the vertex in input.to. An
// index out of range counts as not confident.
bool BFSDictionaryStateDecoder::IsConfidentInput(const BFSIteratorInput& input) const {
  const auto* in_edges = token_lattice_->in_edges(static_cast<int16_t>(input.to));
  return in_edges != nullptr && input.edge_id >= 0 &&
         static_cast<size_t>(input.edge_id) < in_edges->size() &&
         (*in_edges)[static_cast<size_t>(input.edge_id)].confident;
}

void BFSDictionaryStateDecoder::Enumerate(int vertex) {
  if (bfs_ == nullptr || vertex < 0 || vertex >= token_lattice_->vertex_count()) return;
  const auto* in_edges = token_lattice_->in_edges(static_cast<int16_t>(vertex));
  if (in_edges == nullptr) return;
  // Without a selection manager the selected range ends at 0, so the range check below then bars
  // unselected initials from starting a word anywhere but at vertex 0.
  const int selected_end =
      state_selection_ != nullptr ? state_selection_->GetSelectedRange().end : 0;
  const StateLattice& states = sink_->lattice();
  const bool prefix = entry_.lookup_type() == SubStateDecoderSetting::PREFIX;
  const bool words = entry_.iterator_type() == SubStateDecoderSetting::WORD_ITERATOR;
  // In-edge indices travel in 16 bits.
  for (size_t j = 0; j < in_edges->size() && j <= UINT16_MAX; ++j) {
    const TokenEdge& edge = (*in_edges)[j];
    if (!entry_.allow_expanded_edges() && !edge.confident && edge.expanded()) continue;
    const bool selected = token_selection_ != nullptr && token_selection_->IsTokenEdgeSelected(edge);
    // With pinyin optimization an initial needs the user's selection or confidence to enter the
    // search at all.
    if (pinyin_filtering_ && !selected && !edge.confident && IsInitial(edge.value)) continue;
    if (!allowed_languages_.empty() && !allowed_languages_.contains(edge.value.language)) {
      continue;
    }
    if (token_selection_ != nullptr && !token_selection_->IsTokenEdgeCompatible(edge)) continue;
    const int start = edge.start;
    // Decides only whether a word may start with this edge; an unreachable edge is still added,
    // since it may continue an open path.
    bool reachable = start == 0 || (start > 0 && start < states.vertex_count() &&
                                    VertexReaches(states, 0, start));
    // With a selection that ends at 3, an unselected initial may start a word at 3 but not at 4.
    if (selected_range_check_ && !selected && IsInitial(edge.value) && start > selected_end) {
      reachable = false;
    }
    const bool separated = separators_->separator_level(start) >= kWordSeparator;
    // Vertex 0 counts as a boundary. Elsewhere the start needs a word separator, either for all
    // edges or, in the second case, for literal tokens only.
    if ((boundary_start_required_ ||
         (boundary_for_flagged_tokens_ && !boundary_check_off_ && IsLiteral(edge.value))) &&
        start != 0 && !separated) {
      reachable = false;
    }
    BFSIteratorInput input;
    input.from = static_cast<uint32_t>(start);
    input.to = vertex;
    input.weight = edge.score;
    input.label = edge.value.text;
    input.edge_id = static_cast<int32_t>(j);
    // These units are what the minimum prefix length is measured in. An edge with text "zhang" and
    // path length 3 counts as 1, 3 or 5, by the entry's length type.
    if (prefix) {
      switch (entry_.prefix_length_type()) {
        case SubStateDecoderSetting::TOKEN_COUNT:
          input.input_units = 1;
          break;
        case SubStateDecoderSetting::INPUT_UNIT_COUNT:
          input.input_units = edge.path_length();
          break;
        case SubStateDecoderSetting::ENCODING_STRING_LENGTH:
          input.input_units = static_cast<unsigned>(edge.value.text.size());
          break;
      }
    }
    input.can_start = reachable;
    // An edge behind a word separator may start a word but not carry one across the separator. The
    // extensible field ignores the separator and looks at the token alone.
    input.can_continue = IsJoinable(edge) && !separated;
    input.extensible = IsJoinable(edge) ? 1 : 0;
    // Looks at the original value too, so an edge that is no longer an initial after its value
    // changed is still marked.
    input.property_bits = IsInitial(edge.value) || IsInitial(edge.original_value) ? 1 : 0;
    bfs_->Add(words ? -1 : edge.value.category(), input);
  }
}

// Folds the edges of one path into info. On failure it returns before the reset, so info still
// holds the previous path and must not be used.
bool BFSDictionaryStateDecoder::UpdateTokenPathInfo(uint64_t path_id, TokenPathInfo* info) const {
  float weight = 0;
  std::vector<BFSPathStep> steps;
  if (!GetBFSPathSteps(*bfs_, *token_lattice_, path_id, &steps, &weight)) return false;
  *info = TokenPathInfo();
  info->weight = weight;
  for (const BFSPathStep& step : steps) {
    const TokenEdge& edge = *step.edge;
    info->in_edges.push_back(step.in_edge);
    // Steps run from the end vertex back, so the last assignment wins: edges 3-5 and then 0-3
    // leave start at 0.
    info->start = edge.start;
    info->initial |= IsInitial(edge.original_value);
    info->corrected |= edge.corrected;
    info->unselected_unconfident |=
        !edge.confident &&
        !(token_selection_ != nullptr && token_selection_->IsTokenEdgeSelected(edge));
    info->correction_info_sum += edge.correction_info;
    info->input_edge_sum += static_cast<int>(edge.path_length());
  }
  if (state_pruner_.has_value()) {
    info->pruned = state_pruner_->ShouldPrune(info->input_edge_sum, info->correction_info_sum);
  }
  return true;
}

void BFSDictionaryStateDecoder::AddNewStates(int vertex) {
  if (bfs_ == nullptr) return;
  bfs_->PrepareEntries(vertex);
  prefix_states_.clear();
  span_states_.clear();
  // Paths that start before this boundary are dropped below: with a boundary of 4, a path from 2
  // is skipped and one from 4 stays. A negative result becomes 0, which drops none.
  const int boundary = std::max(WordBoundaryBefore(*separators_, vertex), 0);
  TokenPathInfo info;
  bool have_path = false;
  bool path_ok = false;
  uint64_t path_id = 0;
  uint32_t packed = 0;
  float best = 0;
  for (; !bfs_->Done(); bfs_->Next()) {
    EntryData entry;
    if (!bfs_->GetEntryData(&entry)) {
      LX_LOG(ERROR) << "Can't get the entry data.";
      continue;
    }
    // Consecutive entries of one path share its info, saved path and best start score, so these
    // are worked out only when the path id changes. A failure is remembered in path_ok and skips
    // the path's other entries as well.
    if (!have_path || entry.path_id != path_id) {
      have_path = true;
      path_id = entry.path_id;
      path_ok = UpdateTokenPathInfo(path_id, &info);
      if (!path_ok) {
        LX_LOG(ERROR) << "Update token path info fail.";
      } else {
        path_ok = sink_->SavePath(vertex, info.in_edges, &packed);
        best = sink_->from_start().GetBestScoreFromStart(info.start);
      }
    }
    if (!path_ok || info.pruned || info.start < boundary) continue;
    // Unless the boundary rule is left to literal tokens, a full word must start at vertex 0 or at
    // a word separator.
    if (!boundary_for_flagged_tokens_ && entry.full_word && info.start != 0 &&
        separators_->separator_level(info.start) < kWordSeparator) {
      continue;
    }
    AddStateLattice(info, entry, packed, vertex, best);
  }
  // The capped lists are flushed only now, because a later entry could still push out an earlier
  // state.
  for (const DecodingState& state : prefix_states_) {
    sink_->AddState(state, state.generation_score + state.word_score + word_bonus_);
  }
  for (const auto& [span, states] : span_states_) {
    for (const DecodingState& state : states) {
      sink_->AddState(state, state.generation_score + state.word_score + word_bonus_);
    }
  }
}

void BFSDictionaryStateDecoder::AddStateLattice(const TokenPathInfo& info, const EntryData& entry,
                                                uint32_t packed_path, int vertex, float best) {
  const bool flagged = (entry.flags & 1) != 0;
  // With key score -2, path weight -1.5, prefix penalty -3 and initial penalty -1, gs is -7.5. A
  // word score of -4 and a bonus of 0.5 make the reported score -11; a best start score of -6
  // brings ranking_score to -17.
  float gs = entry.key_score + info.weight;
  if (!entry.exact_match) {
    if (flagged) return;
    gs += entry_.prefix_penalty();
  }
  // Flagged entries are accepted only on uncorrected paths whose unconfident edges were all
  // selected by the user; the check above also demands an exact match.
  if ((info.corrected || info.unselected_unconfident) && flagged) return;
  if (info.initial) gs += initial_penalty_;
  DecodingState state;
  state.state_id = entry.entry_id;
  state.state_decoder = this;
  state.word_id = entry.payload_info;
  state.decoder_data1 = entry.payload_extra;
  state.decoder_data2 = packed_path;
  state.decoder_data3 = static_cast<int32_t>(entry.source_mask);
  state.start_vertex = static_cast<int16_t>(info.start);
  state.end_vertex = static_cast<int16_t>(vertex);
  state.generation_score = gs;
  state.word_score = entry.interpolated_score;
  state.ranking_score = word_bonus_ + gs + state.word_score + best;
  state.extra_score = 0;
  state.flags = static_cast<uint16_t>(
      EntryStateFlags(entry) | ((entry.flags & 4) == 0 && entry.setting_mark ? 0x004 : 0) |
      (entry.exact_match ? 0x008 : 0) | (info.corrected ? 0x020 : 0) |
      (!info.unselected_unconfident ? 0x200 : 0) | (info.initial ? 0x400 : 0));
  const float reported = gs + state.word_score + word_bonus_;
  // A negative prefix_top_count_ turns this cap off, and non-exact states then take one of the
  // routes below. The edge is reported at once, even if the list later drops the state.
  if (!entry.exact_match && prefix_top_count_ >= 0) {
    prefix_states_.push(state);
    sink_->ReportEdge(info.start, vertex, reported);
  } else if (info.initial && info.in_edges.size() > 1 && entry_.per_span_top_count() > 0) {
    // The cap applies per span length: at vertex 6, paths from 2 share the list for 4. All states
    // here end at the same vertex, so each list belongs to one start.
    auto [it, inserted] = span_states_.try_emplace(
        vertex - info.start, static_cast<size_t>(entry_.per_span_top_count()));
    it->second.push(state);
    sink_->ReportEdge(info.start, vertex, reported);
  } else {
    sink_->AddState(state, reported);
  }
}

}  // namespace z18a_vuvir::engine::hmm
