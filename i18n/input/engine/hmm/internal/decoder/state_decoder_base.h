// The sub-state decoders' common base, and the sink through which they add their states:
// the token path of a state is stored in the pool of its end vertex and packed into the
// state as offset | count << 24; the state goes into the state lattice and its scored edge
// to the best-path recorders.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_STATE_DECODER_BASE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_STATE_DECODER_BASE_H_

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/decoding_state.h"
#include "i18n/input/engine/hmm/internal/decoder/object_sequence_buckets.h"
#include "i18n/input/engine/hmm/internal/decoder/separator_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/state_lattice.h"
#include "i18n/input/engine/hmm/internal/decoder/token_selection_manager.h"
#include "i18n/input/engine/hmm/internal/storage/generation_model_interface.h"
#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"

namespace z18a_vuvir::engine::hmm {

class TokenDictionaryInterface;

// Token-lattice in-edge indices, one pool per state-lattice end vertex.
using TokenPaths = ObjectSequenceBuckets<uint16_t>;

class StateDecoderBase : public StateInfoProviderInterface {
 public:
  // Adds the states that end at the vertex.
  virtual void DecodeVertexPreViterbi(int vertex) = 0;
  // Writes the smallest vertex Viterbi must run again from, or kMaxVertexIndex.
  virtual void DecodeFromPostViterbi(int vertex, int* rerun_from) = 0;
  virtual void ResetFrom(int vertex) = 0;
  virtual void SetGenerationModel(const GenerationModelInterface* /*model*/) {}
  virtual void SetTokenDictionary(const TokenDictionaryInterface* dictionary) = 0;
};

// The state flags every dictionary entry gives: bit 0 single source, bit 1 a user word,
// bit 4 a full word, bits 7 and 8 the entry's flag bits 2 and 1.
inline uint16_t EntryStateFlags(const GenerationModelInterface::EntryData& entry) {
  return static_cast<uint16_t>(
      (entry.single_source ? 0x001 : 0) |
      (entry.user_score != GenerationModelInterface::EntryData::kInvalidScore ? 0x002 : 0) |
      (entry.full_word ? 0x010 : 0) | ((entry.flags & 4) != 0 ? 0x080 : 0) |
      ((entry.flags & 2) != 0 ? 0x100 : 0));
}

// The last word separator before the vertex (vertex 0 when there is none): words that end
// at the vertex start there or later.
inline int WordBoundaryBefore(const SeparatorManager& separators, int vertex) {
  for (int i = std::min(vertex - 1, separators.last_vertex()); i >= 1; --i) {
    if (separators.separator_level(i) >= kWordSeparator) return i;
  }
  return 0;
}

// One step of a breadth-first path: the in-edge index at its end vertex and the edge.
struct BFSPathStep {
  uint16_t in_edge;
  const TokenEdge* edge;
};

// The steps of a BFS iterator's path from its end back, and its weight. False, with the
// error line the decoders log, when the iterator does not know the path or a step names
// no in-edge of the lattice.
bool GetBFSPathSteps(const GenerationModelInterface::BFSIterator& bfs, const TokenLattice& lattice,
                     uint64_t path_id, std::vector<BFSPathStep>* steps, float* weight);

// Owned by the state decoder; none of the pointers is owned.
class DecodedStateSink {
 public:
  static constexpr size_t kMaxPathLength = 0xFF;
  static constexpr uint32_t kMaxPathOffset = 0xFFFFFF;

  DecodedStateSink(StateLattice* lattice, TokenPaths* paths,
                   LatticeBestPathFromStartRecorder* from_start,
                   LatticeBestPathToEndRecorder* to_end)
      : lattice_(lattice), paths_(paths), from_start_(from_start), to_end_(to_end) {}

  // Stores the path in the pool of `end_vertex` and answers its packed word. A path that
  // cannot be packed (empty, over 255 elements, or at an offset of 2^24 or more) is not
  // stored: false and one error line.
  bool SavePath(int end_vertex, std::span<const uint16_t> path, uint32_t* packed);
  // Adds the state (kept only when it starts before its end) and reports (start, end,
  // score) to both recorders.
  void AddState(const DecodingState& state, float reported_score);
  // Reports (start, end, score) to both recorders without adding a state.
  void ReportEdge(int start, int end, float score);

  // Overwrites the state at `index` of the vertex's list (its range included); false when
  // there is none.
  bool ReplaceState(int vertex, size_t index, const DecodingState& state);

  // The stored path of a state; empty when its word names no stored run.
  std::span<const uint16_t> PathOf(const DecodingState& state) const;

  const StateLattice& lattice() const { return *lattice_; }
  const LatticeBestPathFromStartRecorder& from_start() const { return *from_start_; }

 private:
  StateLattice* lattice_;
  TokenPaths* paths_;
  LatticeBestPathFromStartRecorder* from_start_;
  LatticeBestPathToEndRecorder* to_end_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_STATE_DECODER_BASE_H_
