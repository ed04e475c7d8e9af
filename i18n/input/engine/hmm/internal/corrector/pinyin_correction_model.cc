/*
 * Offers corrected pinyin letters at a vertex, then filters the tokens matched over them with a
 * Viterbi decoder. CorrectInputVertex must run first for a vertex, as it cuts the per-vertex state
 * to end there. ShouldPrune then feeds exact tokens to the decoder and lets those with one
 * correction through, and Rank adds these and keeps the ones that end a best path. The state
 * vectors are indexed by input vertex, while decoder positions count from the current root.
 */
#include "i18n/input/engine/hmm/internal/corrector/pinyin_correction_model.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/logging.h"
#include "i18n/input/engine/formats/language.pb.h"
#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using Utils = CorrectionModelUtils;

LX_REGISTER_FACTORY(CorrectionModelRegisterer, "PinyinCorrectionModel",
                    [](const proto::CorrectionModelSetting& setting) {
                      return std::make_unique<PinyinCorrectionModel>(setting);
                    });

// Either bit is enough for a token value to get past the first check of ShouldPrune.
constexpr uint64_t kTokenBits = (uint64_t{1} << 22) | Utils::kWholeTokenBit;

// The one token string of the value's encoded text; empty unless there is exactly one.
std::string TokenText(const TokenValue& value, const TokenDictionaryInterface* dictionary) {
  if (dictionary == nullptr) return {};
  std::vector<std::string> tokens;
  std::vector<int> languages;
  int position = 0;
  dictionary->GetTokenStringsFromEncodedString(value.category(), value.text, &position, &tokens,
                                               &languages);
  return tokens.size() == 1 ? tokens[0] : std::string();
}

}  // namespace

PinyinCorrectionModel::PinyinCorrectionModel(const proto::CorrectionModelSetting& setting)
    : setting_(setting), delegate_(setting.viterbi_beam_width()) {
  for (const auto& [key, value] : setting_.replacement()) {
    // An empty key would match a letter with empty confident text, and an empty value would make
    // an edge without text.
    if (key.empty() || value.empty()) {
      LX_LOG(WARNING) << "Replacement entry \"" << key << "\" -> \"" << value
                      << "\" skipped: both sides need text.";
      continue;
    }
    replacement_.emplace(key, value);
  }
  lib::viterbi::ViterbiDecoderOptions options;
  options.nbest_size = setting_.viterbi_order();
  decoder_.Initialize(options, &delegate_);
}

void PinyinCorrectionModel::SetLanguageModel(LanguageModelReaderBase* language_model) {
  // The delegate is changed first, so that the decoder doesn't refresh with the old model still
  // set.
  delegate_.set_language_model(language_model);
  decoder_.RefreshData();
}

void PinyinCorrectionModel::AddCorrectedInputEdge(const VertexMap& vertex_map, int edit_distance,
                                                  float score, std::string text,
                                                  int start_vertex, int end_vertex,
                                                  uint32_t first_edge, uint32_t second_edge,
                                                  CorrectionType type,
                                                  CorrectionLattice* correction_lattice) const {
  const int16_t c = static_cast<int16_t>(correction_lattice->size() - 1);
  correction_lattice->back().emplace_back(
      static_cast<int16_t>(vertex_map.CorrectionVertexOf(start_vertex)), c, score, end_vertex,
      Utils::EncodeEdgeIndex(first_edge, second_edge), kTypedInput, proto::CHINESE, -1,
      std::move(text), static_cast<float>(edit_distance), true, type);
}

void PinyinCorrectionModel::CorrectInputVertex(const InputLattice& input_lattice,
                                               const SeparatorManager& separator_manager,
                                               const VertexMap& vertex_map, int vertex,
                                               CorrectionLattice* correction_lattice) {
  correction_lattice->emplace_back();
  const int16_t c = static_cast<int16_t>(correction_lattice->size() - 1);
  const size_t v = static_cast<size_t>(std::max(vertex, 0));
  // Resizing also discards the flags of later vertices when an earlier one is done again, which
  // keeps GetEndVertexIndex equal to v. Vertex 0 is set last because for v = 0 the line before it
  // has just cleared the flag.
  boundary_flags_.resize(v + 1, false);
  boundary_flags_[v] = false;
  boundary_flags_[0] = true;
  // Skipped vertices inherit the last known root: with three roots stored and v = 5, entries 3 to
  // 5 take the value of roots_[2].
  const int16_t carried_root =
      roots_.empty() || v == 0 ? 0 : roots_[std::min(v, roots_.size()) - 1];
  roots_.resize(v + 1, carried_root);
  roots_[v] = v == 0 ? 0 : roots_[v - 1];
  // The decoder was handed plain pointers to states that token_states_ owns, so it is reset before
  // those states are freed.
  decoder_.ResetFrom(vertex - roots_[v]);
  token_states_.resize(v + 1);
  token_states_[v].clear();

  int first = 0;
  if (!Utils::FindConfidentInputIndex(input_lattice, vertex, nullptr, &first)) {
    // Without a confident letter the vertex becomes a boundary and the new root, and its slot
    // stays empty. AddTokenState leaves out later tokens that start before it.
    boundary_flags_[v] = true;
    roots_[v] = static_cast<int16_t>(vertex);
    return;
  }
  const InputEdge& e1 = *Utils::InputEdgeAt(input_lattice, vertex, first);
  int second = 0;
  const bool has_second = Utils::FindConfidentInputIndex(input_lattice, e1.start, nullptr, &second);
  const uint32_t first_index = static_cast<uint32_t>(first);
  correction_lattice->back().emplace_back(
      static_cast<int16_t>(vertex_map.CorrectionVertexOf(e1.start)), c, e1.score, vertex,
      Utils::EncodeEdgeIndex(first_index, Utils::kInvalidEdgeIndex), e1.input_type, e1.language,
      -1, e1.text, 0.0f, true, NO_CORRECTION);

  const float penalty = setting_.correction_cost();
  const std::string& text1 = e1.confident_text;
  if (has_second) {
    const InputEdge& e2 = *Utils::InputEdgeAt(input_lattice, e1.start, second);
    const bool separated = separator_manager.has_separator(e1.start);
    const float score = penalty + e1.score + e2.score;
    const uint32_t second_index = static_cast<uint32_t>(second);
    // A swap may not cross a separator, and equal letters would give the typed text again. For
    // "abc" at vertex 3, e1 is "c" and e2 is "b", so the edge from 1 reads "cb"; letter scores of
    // -0.1 and a cost of -2 give it -2.2.
    if (!separated && text1 != e2.confident_text) {
      AddCorrectedInputEdge(vertex_map, 1, score, text1 + e2.confident_text, e2.start, vertex,
                            first_index, second_index, MISORDER_CORRECTION, correction_lattice);
    }
    // Drops e2 and keeps e1. The first letter after the root is not dropped, so "ab" at vertex 2
    // gets no such edge.
    if (!separated && e2.start != roots_[v]) {
      AddCorrectedInputEdge(vertex_map, 1, score, text1, e2.start, vertex, first_index,
                            second_index, REDUNDANCY_CORRECTION, correction_lattice);
    }
  }
  for (const char letter : setting_.correction_characters()) {
    // Skips the letter that the text already ends with. For "c" and the characters "bx" the texts
    // are "cb", "bc", "cx" and "xc". The setting is read char by char, so each letter has to be a
    // single byte.
    if (!text1.empty() && letter == text1.back()) continue;
    for (std::string text : {text1 + letter, letter + text1}) {
      AddCorrectedInputEdge(vertex_map, 1, e1.score + penalty, std::move(text), e1.start, vertex,
                            first_index, Utils::kInvalidEdgeIndex, MISSING_CORRECTION,
                            correction_lattice);
    }
  }
  if (auto it = replacement_.find(text1); it != replacement_.end()) {
    AddCorrectedInputEdge(vertex_map, 1, e1.score + penalty, it->second, e1.start, vertex,
                          first_index, Utils::kInvalidEdgeIndex, TABLE_REPLACEMENT_CORRECTION,
                          correction_lattice);
  }
}

bool PinyinCorrectionModel::GetReversedOriginalInputPath(
    const InputLattice& input_lattice, const SeparatorManager& /*separator_manager*/,
    const CorrectionEdge& edge, std::vector<lib::lattice::EdgeStub>* path) const {
  path->clear();
  uint32_t first = 0;
  uint32_t second = 0;
  Utils::DecodeEdgeIndex(edge.edge_index, &first, &second);
  // The edges this model builds all carry a valid first index, so it is used without a check.
  path->push_back({edge.source_vertex, first});
  if (second != Utils::kInvalidEdgeIndex) {
    if (const InputEdge* e = Utils::InputEdgeAt(input_lattice, edge.source_vertex,
                                                static_cast<int>(first))) {
      path->push_back({e->start, second});
    }
  }
  return true;
}

// The state is owned by token_states_ under its end vertex and keeps input vertices, while the
// decoder gets a plain pointer and positions counted from the root: with root 4, a token from 6 to
// 9 is added as 2 to 5.
void PinyinCorrectionModel::AddTokenState(uint32_t word_id, float score, int start, int end) {
  const int root = roots_[static_cast<size_t>(end)];
  if (start < root) return;
  auto state = std::make_unique<TokenState>(TokenState{word_id, score, start, end});
  decoder_.AddState(start - root, end - root, state.get());
  token_states_[static_cast<size_t>(end)].push_back(std::move(state));
}

bool PinyinCorrectionModel::ShouldPrune(int edit_distance, int start_vertex, float score,
                                        const TokenValue& value,
                                        const TokenDictionaryInterface* dictionary) {
  if (start_vertex < 0 || static_cast<size_t>(start_vertex) >= boundary_flags_.size() ||
      (value.token_code & kTokenBits) == 0) {
    return true;
  }
  const std::string text = TokenText(value, dictionary);
  if (edit_distance > 1 || text.empty()) return true;
  if (edit_distance == 1) return false;
  const int t = GetEndVertexIndex();
  // Exact tokens pass the flag along: vertex 0 is set, "zhong" from 0 to 5 sets 5, and "gou" from
  // 5 to 8 sets 8. This happens without a language model too.
  if (boundary_flags_[static_cast<size_t>(start_vertex)]) boundary_flags_[static_cast<size_t>(t)] = true;
  if (delegate_.language_model() != nullptr) {
    AddTokenState(delegate_.language_model()->String2WordID(text), score, start_vertex, t);
  }
  return true;
}

void PinyinCorrectionModel::Rank(std::vector<TokenEdge>* candidates,
                                 const TokenDictionaryInterface* dictionary) {
  const LanguageModelReaderBase* model = delegate_.language_model();
  if (model == nullptr || boundary_flags_.empty()) {
    candidates->clear();
    return;
  }
  const int t = GetEndVertexIndex();
  const int root = roots_[static_cast<size_t>(t)];
  const float bonus = setting_.marked_edge_bonus();
  std::vector<uint32_t> word_ids;
  word_ids.reserve(candidates->size());
  const auto flagged = [this](int x) {
    return x >= 0 && static_cast<size_t>(x) < boundary_flags_.size() &&
           boundary_flags_[static_cast<size_t>(x)];
  };
  for (TokenEdge& candidate : *candidates) {
    // The bonus is added before AddTokenState so that it counts in the path score: "guo" from 5 to
    // 8 at -2 with a bonus of 0.25 enters at -1.75.
    if ((candidate.start == 0 || flagged(candidate.start)) && flagged(candidate.end)) {
      candidate.score += bonus;
      candidate.ranking_score += bonus;
    }
    word_ids.push_back(model->String2WordID(TokenText(candidate.value, dictionary)));
    if (candidate.end == t) AddTokenState(word_ids.back(), candidate.score, candidate.start, t);
  }
  // Needed even with no candidates, because ShouldPrune may have added exact tokens here. Its
  // calls for this vertex must therefore come before Rank.
  decoder_.FinishAddState(t - root);
  std::set<std::pair<uint32_t, int>> best_ends;
  if (decoder_.HasBestPathEndAt(t - root)) {
    std::vector<lib::viterbi::Path<TokenState>> paths;
    decoder_.AppendBestPaths(t - root, &paths);
    for (const auto& path : paths) {
      if (!path.states.empty()) {
        // Word id and input start vertex identify the token that ends a path. If the exact "gou"
        // ends the single best path, a corrected "guo" finds no match below and is dropped.
        best_ends.emplace(path.states.back()->word_id, path.states.back()->start_vertex);
      }
    }
  }
  std::vector<TokenEdge> kept;
  for (size_t i = 0; i < candidates->size(); ++i) {
    // word_ids runs parallel to the candidates, so they must keep their order until this loop is
    // done; sorting comes after.
    if (best_ends.count({word_ids[i], (*candidates)[i].start}) != 0) {
      kept.push_back(std::move((*candidates)[i]));
    }
  }
  std::sort(kept.begin(), kept.end(), Utils::StartVertexAndScoreComparator);
  *candidates = std::move(kept);
}

}  // namespace z18a_vuvir::engine::hmm
