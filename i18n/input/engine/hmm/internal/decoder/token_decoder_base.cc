/*
 * Takes candidate token edges from a concrete decoder through optional expansion and filtering
 * into the token lattice, and passes the scores of accepted edges on to the best-path recorders.
 * An edge holds its input path as an offset and a length into a pool for its end vertex, so the
 * path is saved before the edge is made, and GetIterator finds it through those numbers. ResetFrom
 * cuts lattice, pools, recorders, filters and corrector back to the same vertex, which keeps the
 * offsets in step. ResetDecoderSetting comes before decoding: it sets the in-edge limit and builds
 * filters and corrector.
 */
#include "i18n/input/engine/hmm/internal/decoder/token_decoder_base.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "absl/strings/str_format.h"
#include "base/logging.h"

namespace z18a_vuvir::engine::hmm {

// The setting is copied, while the lattice and the separators stay references. Either recorder may
// be null; the second one gets no edges until ResetDecoderSetting sees a positive beam.
TokenDecoderBase::TokenDecoderBase(const InputLattice& input_lattice,
                                   const SeparatorManager& separator_manager,
                                   LatticeBestPathToEndRecorder* token_recorder,
                                   LatticeBestPathToEndRecorder* second_recorder,
                                   const proto::TokenDecoderSetting& setting)
    : input_lattice_(input_lattice),
      separator_manager_(separator_manager),
      setting_(setting),
      token_recorder_(token_recorder),
      second_recorder_(second_recorder) {}

// The expander iterator is owned through a raw pointer and is released with Destroy(), not delete.
TokenDecoderBase::~TokenDecoderBase() {
  if (expander_iterator_ != nullptr) expander_iterator_->Destroy();
}

TokenDecoderBase::Iterator TokenDecoderBase::GetIterator(const TokenEdge& edge) const {
  // For a negative end, pool 0 merely gives the reference something to bind to; the check below
  // then returns an empty walk.
  const std::vector<int16_t>& pool = path_store_.pool(edge.end >= 0 ? edge.end : 0);
  const size_t offset = edge.path_offset();
  const size_t length = edge.path_length();
  // Signed and unsigned 16-bit values may alias; the walk reads them unsigned.
  const auto* data = reinterpret_cast<const uint16_t*>(pool.data());
  // A path may end exactly at the pool's end: with 8 entries, offset 5 and length 3 pass, while
  // length 4 gives an empty walk instead of a read past the data.
  if (edge.end < 0 || offset + length > pool.size()) {
    return Iterator(edge.end, data, data, &input_lattice_);
  }
  return Iterator(edge.end, data + offset, data + offset + length, &input_lattice_);
}

void TokenDecoderBase::ResetFrom(int vertex) {
  vertex = std::max(vertex, 0);
  // A vertex beyond the lattice has no token edges to drop, but the steps below still run, since
  // paths can have been saved there.
  if (vertex < token_lattice_.vertex_count()) {
    token_lattice_.ResetFrom(static_cast<int16_t>(vertex));
  }
  // Pools at or after the vertex hold only paths of edges that are gone or were never
  // added (filtered out); they are decoded again.
  path_store_.Truncate(static_cast<size_t>(vertex));
  if (second_recorder_ != nullptr) second_recorder_->ResetFrom(vertex);
  if (token_recorder_ != nullptr) token_recorder_->ResetFrom(vertex);
  for (const auto& filter : filters_) filter->ResetFrom(vertex);
  if (corrector_ != nullptr) corrector_->ResetFrom(vertex);
}

void TokenDecoderBase::ResetDecoderSetting(const proto::DecoderSetting& setting) {
  ResetFrom(0);
  // ResetFrom(0) skips the lattice when it has no vertices yet (0 < 0 is false), so it is reset
  // here in that case too, before its limit changes.
  token_lattice_.ResetFrom(0);
  // A negative limit becomes 0; cast directly, -1 would turn into 4294967295. With 0 the lattice
  // still accepts edges but shows none.
  token_lattice_.set_max_in_edge_num(
      static_cast<uint32_t>(std::max(setting.max_token_lattice_in_edges(), 0)));

  filters_.clear();
  // Mind the sense of the flag: the legacy filter is installed while enable_least_initial_filter
  // is off, and switching the flag on removes it.
  if (!setting.enable_least_initial_filter() &&
      setting.pinyin_initial_optimization_level() ==
          proto::DecoderSetting::LEGACY_LEAST_INITIAL_PRUNING) {
    filters_.push_back(std::make_unique<LeastInitialFilter>(setting.least_initial_filter_param()));
  }
  // This filter depends on the setting copied by the constructor, not on the argument, so a new
  // decoder setting does not change it.
  if (setting_.use_least_unknown_filter()) {
    filters_.push_back(std::make_unique<LeastUnknownFilter>());
  }

  max_expanded_tokens_ = setting.max_expanded_tokens();
  use_score_recorder_ = setting.beam() > 0.0f;
  // The new corrector receives the current forward dictionary through its context but no language
  // model; a later SetTokenLanguageModel call has to supply that.
  corrector_ = CreateCorrectorFromSetting(setting);
}

std::unique_ptr<TokenCorrector> TokenDecoderBase::CreateCorrectorFromSetting(
    const proto::DecoderSetting& setting) {
  if (!setting.has_corrector_setting()) return nullptr;
  const proto::CorrectorSetting& corrector = setting.corrector_setting();
  if (!corrector.has_correction_model_name() || !corrector.has_correction_model_setting()) {
    return nullptr;
  }
  // The pointers lead into this decoder. Members are destroyed in reverse order of declaration, so
  // the path store and the token lattice are gone before the corrector's destructor runs, and that
  // destructor must not use them.
  const TokenCorrectorContext context{&input_lattice_,
                                      &separator_manager_,
                                      forward_dictionary_,
                                      &path_store_,
                                      &token_lattice_,
                                      corrector.correction_model_name(),
                                      corrector.correction_model_setting(),
                                      corrector.prune_threshold(),
                                      corrector.keep_min_distance_only()};
  return TokenCorrectorRegisterer::Global().Create(kAutoCorrectorKey, context);
}

void TokenDecoderBase::SetTokenExpanderManager(const TokenExpanderManager* manager) {
  if (expander_iterator_ != nullptr) expander_iterator_->Destroy();
  // Cleared before the null check, so that a null manager switches expansion off and the destroyed
  // iterator is not destroyed a second time.
  expander_iterator_ = nullptr;
  if (manager == nullptr) return;
  static constexpr proto::TokenExpansionType kTypes[] = {proto::INITIAL, proto::FUZZY};
  expander_iterator_ = manager->GetIterator(kTypes);
}

void TokenDecoderBase::SetForwardOrderTokenDictionary(const TokenDictionaryInterface* dictionary) {
  // Kept as well as passed on, because a corrector made later takes it from here. The language
  // model below is passed on without being kept, so that call has no effect while there is no
  // corrector.
  forward_dictionary_ = dictionary;
  if (corrector_ != nullptr) corrector_->SetTokenDictionary(dictionary);
}

void TokenDecoderBase::SetTokenLanguageModel(LanguageModelReaderBase* language_model) {
  if (corrector_ != nullptr) corrector_->SetLanguageModel(language_model);
}

bool TokenDecoderBase::Compact(const lib::lattice::Range& range) {
  const int16_t last = token_lattice_.last_vertex();
  if (range.end != last) return false;
  // Just the lattice is compacted; the path store and the recorders stay as they are.
  token_lattice_.Compact(static_cast<int16_t>(range.begin), last);
  return true;
}

void TokenDecoderBase::AddTokenEdgeToLattice(TokenEdge&& edge) {
  // The recorders' edges are read before the lattice takes the edge's contents.
  const ScoredEdge ranked{edge.start, edge.end, edge.ranking_score};
  const ScoredEdge scored{edge.start, edge.end, edge.score};
  // An edge the lattice refuses (start not below end) reaches no recorder either.
  if (!token_lattice_.AddEdge(std::move(edge))) return;
  // The first recorder ranks by ranking score, the second by plain score. For "guo" typed at -1
  // and -0.5 a letter, they would get -1.5 and -3.
  if (token_recorder_ != nullptr) token_recorder_->AddEdge(ranked);
  if (use_score_recorder_ && second_recorder_ != nullptr) second_recorder_->AddEdge(scored);
}

// Every token edge made in place passes here: the lattice's steps are inlined into it.
[[gnu::flatten]]
void TokenDecoderBase::AddNewTokenEdgeToLattice(const TokenValue& value,
                                                const TokenValue& original_value, bool confident,
                                                float score, float ranking_score,
                                                uint32_t path_offset, uint32_t path_length,
                                                int16_t start, int16_t end) {
  // The first start and end tell the lattice where the edge belongs; the last pair are constructor
  // arguments of the edge. The scores are plain values still at hand afterwards, so nothing needs
  // copying beforehand.
  if (!token_lattice_.EmplaceEdge(start, end, value, original_value, confident, score,
                                  ranking_score, path_offset, path_length, start, end)) {
    return;
  }
  if (token_recorder_ != nullptr) token_recorder_->AddEdge(ScoredEdge{start, end, ranking_score});
  if (use_score_recorder_ && second_recorder_ != nullptr) {
    second_recorder_->AddEdge(ScoredEdge{start, end, score});
  }
}

void TokenDecoderBase::UpdateEncodedString(TokenValue* value, const TokenEdge& edge) const {
  // An expansion that leaves the token code unchanged reuses the edge's text and saves the
  // dictionary call. Without a dictionary the text of a changed code stays as it was.
  if (value->token_code == edge.value.token_code) {
    value->text = edge.value.text;
  } else if (token_dictionary_ != nullptr) {
    token_dictionary_->UpdateEncodedString(value);
  }
}

bool TokenDecoderBase::ExpandTokenEdgeToVector(const TokenEdge& edge,
                                               std::vector<TokenEdge>* out) const {
  out->clear();
  if (expander_iterator_ == nullptr) {
    out->push_back(edge);
    return true;
  }
  // An expanded initial of an uncertain edge is not expanded again unless the setting
  // allows expanded tokens.
  const bool no_reexpansion = !edge.confident && edge.expanded() &&
                              token_utils::IsInitial(edge.value.token_code) &&
                              max_expanded_tokens_ == 0;
  expander_iterator_->Reset(edge.value);
  for (; !expander_iterator_->Done(); expander_iterator_->Next()) {
    TokenValue expansion;
    float weight = 0;
    if (!expander_iterator_->Get(&expansion, &weight)) continue;
    if ((expansion.token_code & token_utils::kDroppedExpansionBit) != 0) continue;
    if (no_reexpansion) continue;
    UpdateEncodedString(&expansion, edge);
    expansion.flag = edge.value.flag;
    // The edge's value becomes the original value, and the weight is added to both scores: weight
    // -1 turns -3 and -1.5 into -4 and -2.5. Expansions of one edge share its stored path, so
    // nothing new is saved.
    out->emplace_back(expansion, edge.value, edge.confident, weight + edge.score,
                      weight + edge.ranking_score, edge.path_offset(), edge.path_length(),
                      edge.start, edge.end);
  }
  return !out->empty();
}

void TokenDecoderBase::CollectTokenEdge(TokenEdge&& edge, bool bulk,
                                        std::vector<TokenEdge>* pending) {
  if (expander_iterator_ == nullptr) {
    if (bulk) {
      AddTokenEdgeToLattice(std::move(edge));
    } else {
      pending->push_back(std::move(edge));
    }
    return;
  }
  // expanded_ is scratch space reused from call to call; the expansion step clears it first, which
  // also disposes of elements moved out last time. An empty result simply adds nothing.
  ExpandTokenEdgeToVector(edge, &expanded_);
  if (bulk) {
    for (TokenEdge& e : expanded_) AddTokenEdgeToLattice(std::move(e));
  } else {
    pending->insert(pending->end(), std::make_move_iterator(expanded_.begin()),
                    std::make_move_iterator(expanded_.end()));
  }
}

void TokenDecoderBase::FilterAndAddTokenEdges(std::vector<TokenEdge>* edges) {
  if (filters_.empty()) {
    for (TokenEdge& edge : *edges) AddTokenEdgeToLattice(std::move(edge));
    return;
  }
  keep_.assign(edges->size(), true);
  // Each filter judges the whole list, not what earlier filters left, and an edge needs all their
  // votes: masks 110 and 011 keep just the middle edge.
  for (const auto& filter : filters_) {
    filter->Filter(*edges, &mask_);
    for (size_t i = 0; i < keep_.size(); ++i) {
      // An edge that a short mask does not cover counts as rejected.
      if (i >= mask_.size() || !mask_[i]) keep_[i] = false;
    }
  }
  for (size_t i = 0; i < edges->size(); ++i) {
    if (keep_[i]) AddTokenEdgeToLattice(std::move((*edges)[i]));
  }
}

namespace {

uint32_t InEdgeIndexOf(uint32_t index) { return index; }
uint32_t InEdgeIndexOf(const lib::lattice::EdgeStub& stub) { return stub.edge_index; }

}  // namespace

// All checks come before the first write, so a refused path leaves its pool unchanged and creates
// no new pool.
template <typename Step>
bool TokenDecoderBase::SavePath(int end_vertex, std::span<const Step> path, uint32_t* offset) {
  if (end_vertex < 0 || path.empty() || path.size() > kMaxPathLength) {
    LX_LOG(ERROR) << "Token path refused: its length does not fit 8 bits.";
    return false;
  }
  // The pool's size is the offset the new path will get, so the path's start is limited, not its
  // end: a path starting at 16777215 is still stored.
  if (path_store_.pool(end_vertex).size() > kMaxPathOffset) {
    LX_LOG(ERROR) << "Token path refused: its offset does not fit 24 bits.";
    return false;
  }
  for (const Step& step : path) {
    if (InEdgeIndexOf(step) > std::numeric_limits<uint16_t>::max()) {
      LX_LOG(ERROR) << "Token path refused: an input edge index does not fit 16 bits.";
      return false;
    }
  }
  *offset = path_store_.SaveObjects(static_cast<size_t>(end_vertex), path.begin(), path.end(),
                                    [](const Step& step) { return InEdgeIndexOf(step); });
  return true;
}

bool TokenDecoderBase::SaveInputPath(int end_vertex, std::span<const uint32_t> indices,
                                     uint32_t* offset) {
  return SavePath(end_vertex, indices, offset);
}

bool TokenDecoderBase::SaveInputPath(int end_vertex,
                                     std::span<const lib::lattice::EdgeStub> path,
                                     uint32_t* offset) {
  return SavePath(end_vertex, path, offset);
}

void TokenDecoderBase::AddUnknownTokenToLattice(int vertex) {
  if (vertex <= 0 || vertex >= lib::lattice::kMaxVertexIndex) return;
  const auto* in_edges = input_lattice_.in_edges(static_cast<int16_t>(vertex));
  if (in_edges == nullptr) return;
  for (uint32_t i = 0; i < in_edges->size(); ++i) {
    const InputEdge& input = (*in_edges)[i];
    if (!input.confident) continue;
    TokenValue value;
    value.text = input.text;
    const std::vector<char32_t> code_points = CodePointsOf(input.text);
    const char32_t first = code_points.empty() ? token_utils::kEmptyTextCodePoint : code_points[0];
    // Only the first code point enters the code: "guo" gives 0xF4000067, and empty text gives
    // 0xF400F8FF. Texts with the same first character share a code and differ in value.text.
    value.token_code = static_cast<uint64_t>(first) | token_utils::kUnknownTokenBits;
    value.language = static_cast<int16_t>(input.language);
    uint32_t offset = 0;
    const uint32_t path[] = {i};
    if (!SaveInputPath(vertex, path, &offset)) return;
    // lowest() is the most negative finite float; min() would be a tiny positive number and rank
    // above ordinary negative scores.
    constexpr float kLowest = std::numeric_limits<float>::lowest();
    // Goes straight to the lattice, past expansion and filters, so neither can remove this token.
    AddTokenEdgeToLattice(
        TokenEdge(value, value, true, kLowest, kLowest, offset, 1, input.start,
                  static_cast<int16_t>(vertex)));
    return;
  }
}

void TokenDecoderBase::DebugLogTokenLattice(int verbosity) const {
#ifndef NDEBUG
  // Leaves before the walk, so that a quiet log costs no token lookups.
  if (!LX_VLOG_IS_ON(verbosity)) return;
  LX_VLOG(verbosity) << ">>>>>>>> Token Lattice >>>>>>>>";
  for (int v = 0; v < token_lattice_.vertex_count(); ++v) {
    const auto* edges = token_lattice_.in_edges(static_cast<int16_t>(v));
    const size_t size = edges == nullptr ? 0 : edges->size();
    LX_VLOG(verbosity) << "token lattice at end vertex " << v << ", size: " << size;
    for (size_t j = 0; j < size; ++j) {
      const TokenEdge& edge = (*edges)[j];
      std::string token = "<N/A>";
      if (token_dictionary_ != nullptr) token_dictionary_->GetToken(edge.value, &token);
      LX_VLOG(verbosity) << absl::StrFormat("[%3d] %d %s %s score:%.2f", static_cast<int>(j),
                                            edge.start, token, edge.DebugString(), edge.score);
    }
    LX_VLOG(verbosity) << "<<<<<<<< Token Lattice <<<<<<<<";
  }
#else
  (void)verbosity;
#endif
}

}  // namespace z18a_vuvir::engine::hmm
