/*
 * Builds correction edges for Latin letters one vertex at a time and recovers the typed letters
 * behind an edge. CorrectInputVertex opens a lattice slot, derives dropped, swapped and inserted
 * letters from the confident typed edges, then passes one confident letter to AddReplacements and
 * AddCaseConversions if these are switched on. seen_texts_ serves a single call, while word_edge_
 * is carried to the next, so the capitalised word grows as vertices are visited in rising order.
 * Its edge holds no letter indexes, and GetReversedOriginalInputPath walks back through the input
 * lattice for it instead.
 */
#include "i18n/input/engine/hmm/internal/corrector/latin_correction_model.h"

#include <memory>

namespace z18a_vuvir::engine::hmm {
namespace {

using Utils = CorrectionModelUtils;

LX_REGISTER_FACTORY(CorrectionModelRegisterer, "LatinCorrectionModel",
                    [](const proto::CorrectionModelSetting& setting) {
                      return std::make_unique<LatinCorrectionModel>(setting);
                    });

// Makes a swap cheaper than the other letter edits: with a penalty of -2 a swap adds -1.2, an
// inserted letter -2.
constexpr float kMisorderPenaltyFactor = 0.6f;

std::string AsciiUpper(std::string text) {
  for (char& ch : text) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return text;
}

uint32_t Single(int index) {
  return Utils::EncodeEdgeIndex(static_cast<uint32_t>(index), Utils::kInvalidEdgeIndex);
}

CorrectionEdge MakeEdge(int start, int16_t c, float score, int vertex, uint32_t edge_index,
                        const InputEdge& like, std::string text, float edit_distance,
                        CorrectionType type) {
  return CorrectionEdge(static_cast<int16_t>(start), c, score, vertex, edge_index, like.input_type,
                        like.language, -1, std::move(text), edit_distance, true, type);
}

// Decides how far a replacement or a capitalised word may reach back: a separator cuts the word at
// its vertex, just as the start of the input does.
bool IsWordStart(const SeparatorManager& separators, int vertex) {
  return vertex == 0 || separators.has_separator(vertex);
}

}  // namespace

LatinCorrectionModel::LatinCorrectionModel(const proto::CorrectionModelSetting& setting)
    : alphabet_(Utils::SplitUtf8(setting.correction_characters())),
      penalty_(setting.correction_cost()),
      case_penalty_(setting.case_conversion_score()),
      replacement_on_(setting.apply_replacement()),
      case_conversion_on_(setting.apply_case_conversion()) {}

void LatinCorrectionModel::CorrectInputVertex(const InputLattice& input_lattice,
                                              const SeparatorManager& separator_manager,
                                              const VertexMap& vertex_map, int vertex,
                                              CorrectionLattice* correction_lattice) {
  correction_lattice->emplace_back();
  const int16_t c = static_cast<int16_t>(correction_lattice->size() - 1);
  std::vector<CorrectionEdge>& out = correction_lattice->back();
  seen_texts_.clear();
  const auto start_of = [&vertex_map](int input_vertex) {
    return vertex_map.CorrectionVertexOf(input_vertex);
  };
  const auto add = [&](int start, float score, uint32_t edge_index, const InputEdge& like,
                       std::string text, CorrectionType type) {
    out.push_back(MakeEdge(start, c, score, vertex, edge_index, like, std::move(text), 1, type));
  };

  const auto* edges = vertex > 0 && vertex <= input_lattice.last_vertex()
                          ? input_lattice.in_edges(static_cast<int16_t>(vertex))
                          : nullptr;
  for (size_t i = 0; edges != nullptr && i < edges->size(); ++i) {
    const InputEdge& e = (*edges)[i];
    // Recorded before the filter below, so that letters which are not typed or not confident also
    // keep AddReplacements from offering their text.
    seen_texts_.insert(e.text);
    if (e.input_type != kTypedInput || !e.confident || e.text.empty()) continue;
    // Drops e and keeps e2, on an edge from the start of e2 to this vertex. The typed letters
    // before e all count here, confident or not.
    if (const auto* before = input_lattice.in_edges(e.start); before != nullptr && e.start > 0) {
      for (size_t j = 0; j < before->size(); ++j) {
        const InputEdge& e2 = (*before)[j];
        if (e2.input_type != kTypedInput) continue;
        add(start_of(e2.start), e2.score + penalty_,
            Utils::EncodeEdgeIndex(static_cast<uint32_t>(i), static_cast<uint32_t>(j)), e2, e2.text,
            REDUNDANCY_CORRECTION);
      }
    }
    int p_index = 0;
    if (Utils::FindConfidentInputIndex(input_lattice, e.start, nullptr, &p_index)) {
      const InputEdge& p = *Utils::InputEdgeAt(input_lattice, e.start, p_index);
      // Swapping two equal letters would only give the typed text again. For "ab" at vertex 2, e
      // is "b" and p is "a", so the edge from 0 reads "ba".
      if (p.text != e.text) {
        add(start_of(p.start), e.score + p.score + kMisorderPenaltyFactor * penalty_,
            Utils::EncodeEdgeIndex(static_cast<uint32_t>(i), static_cast<uint32_t>(p_index)), e,
            e.text + p.text, MISORDER_CORRECTION);
      }
    }
    // The letter goes in front of e; a letter missing after e can be offered at the next vertex,
    // in front of the letter typed there.
    for (const std::string& letter : alphabet_) {
      add(start_of(e.start), e.score + penalty_, Single(static_cast<int>(i)), e, letter + e.text,
          MISSING_CORRECTION);
    }
  }

  int k = 0;
  if (!Utils::FindConfidentInputIndex(input_lattice, vertex, nullptr, &k)) return;
  if (replacement_on_) {
    AddReplacements(input_lattice, separator_manager, vertex_map, vertex, k, c, &out);
  }
  if (case_conversion_on_) {
    AddCaseConversions(separator_manager, vertex_map, *Utils::InputEdgeAt(input_lattice, vertex, k),
                       vertex, k, c, &out);
  }
}

void LatinCorrectionModel::AddReplacements(const InputLattice& input_lattice,
                                           const SeparatorManager& separator_manager,
                                           const VertexMap& vertex_map, int vertex, int index,
                                           int16_t c, std::vector<CorrectionEdge>* out) const {
  const InputEdge& e = *Utils::InputEdgeAt(input_lattice, vertex, index);
  const InputEdge* previous = nullptr;
  int q = 0;
  // Inside a word the replacement takes the previous confident letter along, and if there is none
  // no replacement is made. A null `previous` below therefore means that e begins a word. With
  // "ca" typed and "t" in the alphabet, vertex 1 gets "t" for "c", and vertex 2 gets "ct" spanning
  // both letters.
  if (!IsWordStart(separator_manager, e.start)) {
    if (!Utils::FindConfidentInputIndex(input_lattice, e.start, nullptr, &q)) return;
    previous = Utils::InputEdgeAt(input_lattice, e.start, q);
  }
  for (const std::string& letter : alphabet_) {
    if (seen_texts_.count(letter) != 0) continue;
    if (previous != nullptr) {
      out->push_back(MakeEdge(vertex_map.CorrectionVertexOf(previous->start), c,
                              e.score + previous->score + penalty_, vertex,
                              Utils::EncodeEdgeIndex(static_cast<uint32_t>(index),
                                                     static_cast<uint32_t>(q)),
                              e, previous->text + letter, 1, REPLACEMENT_CORRECTION));
    } else {
      out->push_back(MakeEdge(vertex_map.CorrectionVertexOf(e.start), c, e.score + penalty_,
                              vertex, Single(index), e, letter, 1, REPLACEMENT_CORRECTION));
    }
  }
}

void LatinCorrectionModel::AddCaseConversions(const SeparatorManager& separator_manager,
                                              const VertexMap& vertex_map, const InputEdge& e,
                                              int vertex, int index, int16_t c,
                                              std::vector<CorrectionEdge>* out) {
  const std::string upper = AsciiUpper(e.text);
  const bool changed = upper != e.text;
  const int start = vertex_map.CorrectionVertexOf(e.start);
  // The word edge always spans from the word start to the vertex before this letter; when
  // no such edge was made (no earlier letter of the word was confident, or it belongs to
  // input since edited), the letter starts a word of its own.
  const bool extends = !IsWordStart(separator_manager, e.start) && word_edge_.has_value() &&
                       word_edge_->source_vertex == e.start;
  if (!extends) {
    if (e.text.size() == 1 && e.text[0] >= 'A' && e.text[0] <= 'Z') {
      std::string lower = e.text;
      lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
      out->push_back(MakeEdge(start, c, e.score, vertex, Single(index), e, std::move(lower), 1,
                              REPLACEMENT_CORRECTION));
    }
    // Stored even when e is a capital already, since a later letter can still change the word. The
    // two invalid indexes mark a word edge for GetReversedOriginalInputPath, because a word can
    // have more letters than the two that edge_index has room for.
    word_edge_ = MakeEdge(start, c, e.score + (changed ? case_penalty_ : 0.0f), vertex,
                          Utils::EncodeEdgeIndex(Utils::kInvalidEdgeIndex,
                                                 Utils::kInvalidEdgeIndex),
                          e, upper, changed ? 1.0f : 0.0f, REPLACEMENT_CORRECTION);
    if (changed) out->push_back(*word_edge_);
    return;
  }
  // Grows the stored edge in place: its start stays, and source_vertex moves here so that the next
  // letter can connect. The case penalty is added once, at the first letter that changes. Typing
  // "Ab" stores "A" with distance 0; "b" then adds its score and the penalty, sets the distance to
  // 1 and emits "AB"; a following "c" adds just its own score.
  CorrectionEdge& word = *word_edge_;
  word.end_vertex = c;
  word.score += e.score + (changed && word.edit_distance == 0 ? case_penalty_ : 0.0f);
  word.source_vertex = vertex;
  word.text += upper;
  if (changed) word.edit_distance = 1;
  // A word typed in capitals throughout still has distance 0 and equals the input, so it isn't
  // emitted.
  if (word.edit_distance != 0) out->push_back(word);
  // Capitalises the current letter alone. At the start of a word this isn't needed, as the word
  // edge is that same single letter.
  if (changed) {
    out->push_back(MakeEdge(start, c, e.score + case_penalty_, vertex, Single(index), e, upper, 1,
                            REPLACEMENT_CORRECTION));
  }
}

bool LatinCorrectionModel::GetReversedOriginalInputPath(
    const InputLattice& input_lattice, const SeparatorManager& separator_manager,
    const CorrectionEdge& edge, std::vector<lib::lattice::EdgeStub>* path) const {
  path->clear();
  uint32_t first = 0;
  uint32_t second = 0;
  Utils::DecodeEdgeIndex(edge.edge_index, &first, &second);
  // Follows the confident letters back from source_vertex, found by the same lookup that picked
  // them for the word, until one begins the word or none is found. For "cat" at vertex 3 the path
  // holds the letters ending at 3, 2 and 1, in that order.
  if (first == Utils::kInvalidEdgeIndex) {
    int u = edge.source_vertex;
    int index = 0;
    while (Utils::FindConfidentInputIndex(input_lattice, u, nullptr, &index)) {
      path->push_back({u, static_cast<uint32_t>(index)});
      const int s = Utils::InputEdgeAt(input_lattice, u, index)->start;
      if (IsWordStart(separator_manager, s)) break;
      u = s;
    }
    return true;
  }
  path->push_back({edge.source_vertex, first});
  // The second index belongs to the vertex where the first letter starts. If that letter can't be
  // looked up, the path keeps the first stub alone.
  if (second != Utils::kInvalidEdgeIndex) {
    if (const InputEdge* e = Utils::InputEdgeAt(input_lattice, edge.source_vertex,
                                                static_cast<int>(first))) {
      path->push_back({e->start, second});
    }
  }
  return true;
}

}  // namespace z18a_vuvir::engine::hmm
