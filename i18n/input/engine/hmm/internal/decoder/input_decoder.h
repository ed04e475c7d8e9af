// The engine's input lattice and the operations that grow it: a step of alternative
// scored inputs from the last vertex, an explicit edge between vertices, and bulk inputs
// laid out as a prefix tree whose nodes become vertices after the vertex where the bulk
// input opened. The token decoders read the lattice.
//
// A bulk input stays open from a bulk call at the last vertex until any other change
// closes it; while open, each bulk call replaces what the previous one built after the
// kept prefixes.
//
// Thread safety: none; driven by the engine's thread.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_INPUT_DECODER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_INPUT_DECODER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "i18n/input/engine/formats/decoder_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/bulk_input_lattice_builder.h"
#include "i18n/input/engine/hmm/internal/decoder/input_edge.h"
#include "i18n/input/engine/hmm/internal/decoder/scored_input.h"
#include "i18n/input/engine/hmm/lib/lattice/lattice.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"

namespace z18a_vuvir::engine::hmm {

class InputDecoder : public BulkInputLatticeBuilderDelegate {
 public:
  // Scores at or below this are no alternative worth naming as the best.
  static constexpr float kMinBestInputScore = -10000.0f;

  InputDecoder();

  // Empties the lattice and takes its in-edge bound, the bulk input's size bound and
  // whether bulk inputs keep only their shared prefixes between updates.
  void ResetDecoderSetting(const proto::DecoderSetting& setting);
  // One edge per input from the last vertex to a new one; returns the new last vertex.
  // The inputs of the highest score are confident; the first of them, when it scores
  // above kMinBestInputScore, gives the others their confident text.
  int Push(const std::vector<ScoredInput>& inputs, InputType input_type);
  // An edge start -> end, where end is the last vertex or the one after it; returns the
  // new last vertex, or -1 (logged, nothing changed) for any other edge.
  int AddInputEdge(int start_vertex, int end_vertex, const ScoredInput& input,
                   InputType input_type, bool confident, const std::string* confident_text);
  // Opens a bulk input when `range` is empty at the last vertex, else continues the open
  // one, whose range it must be. On success `range` becomes the bulk input's span and
  // `reset_vertex` (when given) the first vertex this call rebuilt.
  bool BulkInput(const std::vector<ScoredTokenSequence>& sequences, InputType input_type,
                 lib::lattice::Range* range, int* reset_vertex);
  bool IsValidBulkInputRange(const lib::lattice::Range& range) const;
  // Drops the edges inside a range that ends at the last vertex and lead nowhere.
  bool Compact(const lib::lattice::Range& range);
  // Closes any bulk input and forgets vertex v and the later ones.
  void ResetFrom(int vertex);
  void EndBulkInput();

  const InputLattice& lattice() const { return lattice_; }
  int bulk_start_vertex() const { return bulk_start_vertex_; }

  void OnBulkInputEdgeAdded(const InputToken& token, InputType input_type, bool flag,
                            int parent_node, int child_node) override;
  void OnBulkInputUpdateFinished(const std::vector<LeafNodeInfo>& leaves,
                                 int reset_node) override;
  void OnBulkInputResetFrom(int node) override;

 private:
  int LastVertex() const { return lattice_.last_vertex(); }

  InputLattice lattice_;
  BulkInputLatticeBuilder builder_;
  int32_t bulk_start_vertex_ = -1;
  int32_t max_vertex_count_ = 0;
  int32_t bulk_reset_vertex_ = 0;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_INPUT_DECODER_H_
