/*
 * Turns the Korean letters that end at one input vertex into scored edges of a correction lattice,
 * and maps such an edge back to its source letters. CorrectInputVertex appends one slot per call,
 * copies the valid letters into it, then builds edits around one confident letter and, where
 * found, the confident letter before it. Each edge packs the indexes of its source letters into
 * edge_index, which GetReversedOriginalInputPath unpacks against the same input lattice.
 */
#include "i18n/input/engine/hmm/internal/corrector/korean_correction_model.h"

#include <algorithm>
#include <memory>
#include <set>

#include "i18n/input/engine/formats/language.pb.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using Utils = CorrectionModelUtils;

LX_REGISTER_FACTORY(CorrectionModelRegisterer, "KoreanCorrectionModel",
                    [](const proto::CorrectionModelSetting& setting) {
                      return std::make_unique<KoreanCorrectionModel>(setting);
                    });

}  // namespace

KoreanCorrectionModel::KoreanCorrectionModel(const proto::CorrectionModelSetting& setting)
    : alphabet_(Utils::SplitUtf8(setting.correction_characters())),
      penalty_(setting.correction_cost()) {
  std::sort(alphabet_.begin(), alphabet_.end());
}

void KoreanCorrectionModel::CorrectInputVertex(const InputLattice& input_lattice,
                                               const SeparatorManager& /*separator_manager*/,
                                               const VertexMap& vertex_map, int vertex,
                                               CorrectionLattice* correction_lattice) {
  // The slot is appended before the early return below, so a vertex without a confident letter
  // still takes its place in the numbering. c is the slot's index and the end vertex of its edges.
  correction_lattice->emplace_back();
  const int16_t c = static_cast<int16_t>(correction_lattice->size() - 1);
  std::vector<CorrectionEdge>& out = correction_lattice->back();
  // Room for one insertion and one replacement per alphabet letter plus two dropped-letter edges;
  // unchanged letters come on top and may make the vector grow.
  out.reserve(2 * alphabet_.size() + 2);
  const auto start_of = [&vertex_map](int input_vertex) {
    return static_cast<int16_t>(vertex_map.CorrectionVertexOf(input_vertex));
  };
  const auto add = [&](int16_t start, float score, uint32_t edge_index, int32_t language,
                       int32_t category, std::string text, float edit_distance,
                       CorrectionType type) {
    out.emplace_back(start, c, score, vertex, edge_index, kTypedInput, language, category,
                     std::move(text), edit_distance, true, type);
  };

  std::set<std::string> seen;
  if (const auto* edges = input_lattice.in_edges(static_cast<int16_t>(vertex));
      edges != nullptr && vertex > 0 && vertex <= input_lattice.last_vertex()) {
    for (size_t i = 0; i < edges->size(); ++i) {
      const InputEdge& e = (*edges)[i];
      if (!Utils::IsValidInputEdge(e, proto::KOREAN, &alphabet_)) continue;
      add(start_of(e.start), e.score, Utils::EncodeEdgeIndex(static_cast<uint32_t>(i),
                                                             Utils::kInvalidEdgeIndex),
          e.language, -1, e.text, 0, NO_CORRECTION);
      // Remembered so that the replacement loop doesn't offer a letter that already stands here
      // unchanged.
      seen.insert(e.text);
    }
  }

  int k = 0;
  if (!Utils::FindConfidentInputIndex(input_lattice, vertex, proto::KOREAN, &alphabet_, &k)) {
    return;
  }
  const InputEdge& e = *Utils::InputEdgeAt(input_lattice, vertex, k);
  int q = 0;
  const bool has_previous =
      Utils::FindConfidentInputIndex(input_lattice, e.start, proto::KOREAN, &alphabet_, &q);
  const int16_t start = start_of(e.start);
  const uint32_t single = Utils::EncodeEdgeIndex(static_cast<uint32_t>(k), Utils::kInvalidEdgeIndex);
  constexpr int32_t kAnyCategory = -1;

  for (const std::string& letter : alphabet_) {
    add(start, penalty_, single, proto::KOREAN, kAnyCategory, e.text + letter, 1,
        MISSING_CORRECTION);
  }
  // Both edges run from the start of p to this vertex but carry one letter. The first keeps p and
  // drops e; when p begins at correction vertex 0, a second keeps e instead. With letter scores of
  // -0.1 and a penalty of -2, both score -2.2.
  if (e.start > 0 && has_previous) {
    const InputEdge& p = *Utils::InputEdgeAt(input_lattice, e.start, q);
    const int16_t sp = start_of(p.start);
    const uint32_t both = Utils::EncodeEdgeIndex(static_cast<uint32_t>(k), static_cast<uint32_t>(q));
    const float score = p.score + e.score + penalty_;
    add(sp, score, both, proto::KOREAN, kAnyCategory, p.text, 1, REDUNDANCY_CORRECTION);
    if (sp == 0) add(sp, score, both, proto::KOREAN, kAnyCategory, e.text, 1, REDUNDANCY_CORRECTION);
  }
  for (const std::string& letter : alphabet_) {
    if (seen.count(letter) != 0) continue;
    add(start, e.score + penalty_, single, proto::KOREAN, kAnyCategory, letter, 1,
        REPLACEMENT_CORRECTION);
  }
}

bool KoreanCorrectionModel::GetReversedOriginalInputPath(
    const InputLattice& input_lattice, const SeparatorManager& /*separator_manager*/,
    const CorrectionEdge& edge, std::vector<lib::lattice::EdgeStub>* path) const {
  uint32_t first = 0;
  uint32_t second = 0;
  Utils::DecodeEdgeIndex(edge.edge_index, &first, &second);
  if (first == Utils::kInvalidEdgeIndex) return false;
  path->assign({{edge.source_vertex, first}});
  // The second index counts among the edges into the vertex where the first letter starts, so that
  // letter is looked up to find the vertex. The path thus runs from the last letter back.
  if (second != Utils::kInvalidEdgeIndex) {
    const InputEdge* e = Utils::InputEdgeAt(input_lattice, edge.source_vertex,
                                            static_cast<int>(first));
    if (e != nullptr) path->push_back({e->start, second});
  }
  return true;
}

}  // namespace z18a_vuvir::engine::hmm
