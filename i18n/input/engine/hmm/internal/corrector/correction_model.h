// What every correction model of the auto corrector shares: the proposed corrected input
// edges (CorrectionEdge) kept in the correction lattice, the bit-valued correction types,
// the map between input and correction vertices, the model interface and its helpers.
//
// The models are created by registered name from package settings, so a name nobody
// registered is bad data, not a program error: CreateCorrectionModel logs it and makes
// nothing.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_CORRECTION_MODEL_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_CORRECTION_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/registry.h"
#include "i18n/input/engine/formats/token_decoder_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/input_edge.h"
#include "i18n/input/engine/hmm/internal/decoder/separator_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/token_edge.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"
#include "i18n/input/engine/hmm/internal/storage/token_value.h"
#include "i18n/input/engine/hmm/lib/lattice/edge_stub.h"

namespace z18a_vuvir::engine::hmm {

class LanguageModelReaderBase;

// Single bits, so that the types along a path can be ORed.
enum CorrectionType : uint8_t {
  NO_CORRECTION = 0,
  MISORDER_CORRECTION = 2,
  MISSING_CORRECTION = 4,
  REDUNDANCY_CORRECTION = 8,
  REPLACEMENT_CORRECTION = 16,
  TABLE_REPLACEMENT_CORRECTION = 32,
};

// One proposed corrected input edge, kept in the list of the correction vertex it ends at.
struct CorrectionEdge {
  CorrectionEdge() = default;
  CorrectionEdge(int16_t start_vertex, int16_t end_vertex, float score, int32_t source_vertex,
                 uint32_t edge_index, InputType input_type, int32_t language, int32_t category,
                 std::string text, float edit_distance, bool start_new_root,
                 CorrectionType correction_type)
      : start_vertex(start_vertex),
        end_vertex(end_vertex),
        score(score),
        source_vertex(source_vertex),
        edge_index(edge_index),
        input_type(input_type),
        language(language),
        category(category),
        text(std::move(text)),
        edit_distance(edit_distance),
        start_new_root(start_new_root),
        correction_type(correction_type) {}

  int16_t start_vertex = -1;  // -1: the input vertex it came from has no correction vertex
  int16_t end_vertex = 0;
  float score = 0;             // log-probability: input-edge scores plus penalties
  int32_t source_vertex = 0;   // the input vertex it was proposed for
  uint32_t edge_index = 0;     // CorrectionModelUtils::EncodeEdgeIndex
  InputType input_type = kTypedInput;
  int32_t language = TokenValue::kUnknownLanguage;
  int32_t category = -1;       // -1: any category
  std::string text;
  float edit_distance = 0;
  bool start_new_root = true;
  CorrectionType correction_type = NO_CORRECTION;
};

// The correction lattice: per correction vertex the edges that end there.
using CorrectionLattice = std::vector<std::vector<CorrectionEdge>>;

// Links input vertices and correction vertices; vertex 0 maps to vertex 0 both ways.
struct VertexMap {
  // Makes the vector index + 1 long (padding with -1, or cutting) and sets its last entry.
  static void ResizeAndSet(std::vector<int>* vector, int index, int value) {
    vector->resize(static_cast<size_t>(index) + 1, -1);
    vector->back() = value;
  }
  // The correction vertex of an input vertex, or -1 for a gap or a vertex beyond the map.
  int CorrectionVertexOf(int source_vertex) const {
    if (source_vertex < 0 || static_cast<size_t>(source_vertex) >= source_to_correction.size()) {
      return -1;
    }
    return source_to_correction[static_cast<size_t>(source_vertex)];
  }
  int SourceVertexOf(int correction_vertex) const {
    if (correction_vertex < 0 ||
        static_cast<size_t>(correction_vertex) >= correction_to_source.size()) {
      return -1;
    }
    return correction_to_source[static_cast<size_t>(correction_vertex)];
  }

  std::vector<int> source_to_correction = {0};
  std::vector<int> correction_to_source = {0};
};

class CorrectionModelInterface {
 public:
  virtual ~CorrectionModelInterface() = default;

  // Appends exactly one list to the correction lattice, that of the new correction vertex,
  // with the proposals for the input edges that end at `vertex`.
  virtual void CorrectInputVertex(const InputLattice& input_lattice,
                                  const SeparatorManager& separator_manager,
                                  const VertexMap& vertex_map, int vertex,
                                  CorrectionLattice* correction_lattice) = 0;
  // The input edges behind a proposal, last first, as (input vertex, in-edge index).
  virtual bool GetReversedOriginalInputPath(const InputLattice& input_lattice,
                                            const SeparatorManager& separator_manager,
                                            const CorrectionEdge& edge,
                                            std::vector<lib::lattice::EdgeStub>* path) const = 0;
  // True drops a dictionary match; by default an uncorrected match or one that is not a
  // whole token.
  virtual bool ShouldPrune(int edit_distance, int start_vertex, float score,
                           const TokenValue& value, const TokenDictionaryInterface* dictionary);
  // Orders the candidates of one vertex; by default by start vertex, then higher score.
  virtual void Rank(std::vector<TokenEdge>* candidates, const TokenDictionaryInterface* dictionary);
  virtual void SetLanguageModel(LanguageModelReaderBase* /*language_model*/) {}
};

using CorrectionModelRegisterer =
    lexora::Registry<CorrectionModelInterface, const proto::CorrectionModelSetting&>;

// The model registered under the name, or null with one error line naming it.
std::unique_ptr<CorrectionModelInterface> CreateCorrectionModel(
    std::string_view name, const proto::CorrectionModelSetting& setting);

struct CorrectionModelUtils {
  static constexpr int32_t kInvalidLanguageId = -1;
  static constexpr uint32_t kInvalidEdgeIndex = 0xFFFF;
  static constexpr int kEdgeIndexBitsNum = 16;
  static constexpr float kInvalidLogProb = -100.0f;
  static constexpr int32_t kMaxEditDistance = 32767;
  // Bit 23 of a token id: the token is a whole token, not a prefix of one.
  static constexpr uint64_t kWholeTokenBit = uint64_t{1} << 23;

  static uint32_t EncodeEdgeIndex(uint32_t first, uint32_t second) {
    return (second << kEdgeIndexBitsNum) | (first & kInvalidEdgeIndex);
  }
  // Either output may be null.
  static void DecodeEdgeIndex(uint32_t code, uint32_t* first, uint32_t* second) {
    if (first != nullptr) *first = code & kInvalidEdgeIndex;
    if (second != nullptr) *second = code >> kEdgeIndexBitsNum;
  }
  static bool StartVertexAndScoreComparator(const TokenEdge& a, const TokenEdge& b) {
    if (a.start == b.start) return a.score > b.score;
    return a.start < b.start;
  }
  // Typed, of the language (or of any language), with text, and in the sorted vocabulary
  // when one is given.
  static bool IsValidInputEdge(const InputEdge& edge, int language,
                               const std::vector<std::string>* vocabulary);
  // The first valid confident in-edge of the vertex, in lattice order; false for vertex 0
  // and vertices past the lattice.
  static bool FindConfidentInputIndex(const InputLattice& lattice, int vertex, int language,
                                      const std::vector<std::string>* vocabulary, int* index);
  static bool FindConfidentInputIndex(const InputLattice& lattice, int vertex,
                                      const std::vector<std::string>* vocabulary, int* index) {
    return FindConfidentInputIndex(lattice, vertex, kInvalidLanguageId, vocabulary, index);
  }
  // The in-edge of the vertex at the index; null when there is none.
  static const InputEdge* InputEdgeAt(const InputLattice& lattice, int vertex, int index);
  // The text split into UTF-8 characters (an invalid byte is a character of its own).
  static std::vector<std::string> SplitUtf8(std::string_view text);
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_CORRECTION_MODEL_H_
