/*
 * Supplies the default pruning and ranking of dictionary matches, the creation of models by
 * registered name, and the helpers that models use to read input edges. FindConfidentInputIndex
 * runs the in-edges of a vertex through IsValidInputEdge and hands back a position in that list,
 * which InputEdgeAt turns into an edge again, so an index means nothing without the vertex it was
 * found at.
 */
#include "i18n/input/engine/hmm/internal/corrector/correction_model.h"

#include <algorithm>

#include "base/logging.h"

namespace z18a_vuvir::engine::hmm {

bool CorrectionModelInterface::ShouldPrune(int edit_distance, int /*start_vertex*/,
                                           float /*score*/, const TokenValue& value,
                                           const TokenDictionaryInterface* /*dictionary*/) {
  // A match at edit distance 1 with bit 23 set stays; distance 0 or a clear bit drops it, whatever
  // its score.
  return edit_distance == 0 || (value.token_code & CorrectionModelUtils::kWholeTokenBit) == 0;
}

void CorrectionModelInterface::Rank(std::vector<TokenEdge>* candidates,
                                    const TokenDictionaryInterface* /*dictionary*/) {
  // Candidates with equal start and score keep their arrival order. Scores must not be NaN, which
  // would break the ordering the sort relies on.
  std::stable_sort(candidates->begin(), candidates->end(),
                   CorrectionModelUtils::StartVertexAndScoreComparator);
}

std::unique_ptr<CorrectionModelInterface> CreateCorrectionModel(
    std::string_view name, const proto::CorrectionModelSetting& setting) {
  std::unique_ptr<CorrectionModelInterface> model =
      CorrectionModelRegisterer::Global().Create(name, setting);
  if (model == nullptr) {
    LX_LOG(ERROR) << "Unknown correction model \"" << name << "\"; input is not corrected.";
  }
  return model;
}

bool CorrectionModelUtils::IsValidInputEdge(const InputEdge& edge, int language,
                                            const std::vector<std::string>* vocabulary) {
  if (edge.input_type != kTypedInput) return false;
  // Languages are compared only when both sides name one; kInvalidLanguageId, passed by the
  // overload without a language, switches the test off.
  if (language != kInvalidLanguageId && language != TokenValue::kUnknownLanguage &&
      edge.language != TokenValue::kUnknownLanguage && edge.language != language) {
    return false;
  }
  if (edge.text.empty()) return false;
  // Null accepts any text, but an empty vocabulary rejects every edge.
  return vocabulary == nullptr ||
         std::binary_search(vocabulary->begin(), vocabulary->end(), edge.text);
}

bool CorrectionModelUtils::FindConfidentInputIndex(const InputLattice& lattice, int vertex,
                                                   int language,
                                                   const std::vector<std::string>* vocabulary,
                                                   int* index) {
  // The range is tested before the cast to int16_t, which could turn a large vertex into a
  // different one.
  if (vertex <= 0 || vertex > lattice.last_vertex()) return false;
  const auto* edges = lattice.in_edges(static_cast<int16_t>(vertex));
  if (edges == nullptr) return false;
  for (size_t i = 0; i < edges->size(); ++i) {
    const InputEdge& edge = (*edges)[i];
    if (edge.confident && IsValidInputEdge(edge, language, vocabulary)) {
      *index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

const InputEdge* CorrectionModelUtils::InputEdgeAt(const InputLattice& lattice, int vertex,
                                                   int index) {
  if (vertex < 0 || vertex > lattice.last_vertex() || index < 0) return nullptr;
  const auto* edges = lattice.in_edges(static_cast<int16_t>(vertex));
  if (edges == nullptr || static_cast<size_t>(index) >= edges->size()) return nullptr;
  return &(*edges)[static_cast<size_t>(index)];
}

std::vector<std::string> CorrectionModelUtils::SplitUtf8(std::string_view text) {
  std::vector<std::string> characters;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    size_t end = i + 1;
    // Stops at the first byte that is not a continuation, so a cut sequence does not swallow the
    // next character: E3 84 41 gives E3 84, then 41.
    while (end < i + length && end < text.size() &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      ++end;
    }
    characters.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return characters;
}

}  // namespace z18a_vuvir::engine::hmm
