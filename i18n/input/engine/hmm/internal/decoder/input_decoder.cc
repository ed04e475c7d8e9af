/*
 * Grows one lattice from three kinds of input. Push and AddInputEdge close any open bulk input and
 * append edges directly, while BulkInput hands its sequences to the builder, which answers through
 * the OnBulkInput callbacks. The builder counts nodes from the point where the bulk input opened,
 * so the callbacks add bulk_start_vertex_ to get vertices; it must be set before the builder runs,
 * and -1 means that no bulk input is open. bulk_reset_vertex_ carries the first rebuilt vertex
 * from the finishing callback back to BulkInput.
 */
#include "i18n/input/engine/hmm/internal/decoder/input_decoder.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "i18n/input/engine/formats/sub_state_decoder_setting.pb.h"

namespace z18a_vuvir::engine::hmm {
namespace {

// Vertices past the lattice's range become its open end, which it refuses as an edge's
// end, rather than wrapping round to a vertex it holds.
int16_t Vertex(int v) {
  // Negative numbers go the same way: -1 and 40000 both give kMaxVertexIndex.
  return v < 0 || v > lib::lattice::kMaxVertexIndex ? lib::lattice::kMaxVertexIndex
                                                    : static_cast<int16_t>(v);
}

}  // namespace

InputDecoder::InputDecoder() : builder_(this, false, true) {}

void InputDecoder::ResetDecoderSetting(const proto::DecoderSetting& setting) {
  // Empties the lattice and closes the bulk input first, so the new bounds never apply to edges
  // made under the old ones.
  ResetFrom(0);
  // A negative setting becomes 0 before the cast; -1 would otherwise turn into 4294967295.
  lattice_.set_max_in_edge_num(
      static_cast<uint32_t>(std::max(setting.max_input_lattice_in_edges(), 0)));
  builder_.set_prune_leaf_nodes(setting.prune_bulk_input_tree_leaves());
  max_vertex_count_ = setting.max_input_length();
  bool edge_flag = true;
  for (const proto::SubStateDecoderSetting& sub : setting.sub_state_decoder_setting()) {
    if (sub.decoder_type() == proto::SubStateDecoderSetting::CONFIDENT_STATE_DECODER) {
      edge_flag = false;
    }
  }
  builder_.set_edge_flag(edge_flag);
}

int InputDecoder::Push(const std::vector<ScoredInput>& inputs, InputType input_type) {
  EndBulkInput();
  // Read once, before any edge is added: the first new edge moves the last vertex, and the
  // alternatives must all span the same step.
  const int last = LastVertex();
  // Starting at the floor means that inputs which all score below it match nothing, so none is
  // confident. One scoring exactly the floor can still be confident, but is never the best.
  float highest = kMinBestInputScore;
  for (const ScoredInput& input : inputs) highest = std::max(highest, input.score);
  const ScoredInput* best = nullptr;
  for (const ScoredInput& input : inputs) {
    if (input.score == highest && input.score > kMinBestInputScore) {
      best = &input;
      break;
    }
  }
  for (const ScoredInput& input : inputs) {
    const bool confident = input.score == highest;
    const std::string& confident_text =
        confident ? input.text : (best != nullptr ? best->text : std::string());
    // Made in its in-edge list: every keystroke adds its edges here.
    lattice_.EmplaceEdge(Vertex(last), Vertex(last + 1), input.score, input.second_score,
                         confident, input_type, input.text, confident_text, Vertex(last),
                         Vertex(last + 1));
  }
  return LastVertex();
}

int InputDecoder::AddInputEdge(int start_vertex, int end_vertex, const ScoredInput& input,
                               InputType input_type, bool confident,
                               const std::string* confident_text) {
  const int last = LastVertex();
  // With last vertex 2, 0 to 2 and 2 to 3 pass, while 0 to 1 and 2 to 4 do not. The check precedes
  // EndBulkInput, so a refused edge leaves an open bulk input open.
  if (start_vertex < 0 || start_vertex >= end_vertex ||
      (end_vertex != last && end_vertex != last + 1)) {
    LX_LOG(ERROR) << "Invalid input edge start_vertex: " << start_vertex
                  << " end_vertex: " << end_vertex << " largest: " << last;
    return -1;
  }
  EndBulkInput();
  std::string text = confident ? input.text
                               : (confident_text != nullptr ? *confident_text : std::string());
  lattice_.EmplaceEdge(Vertex(start_vertex), Vertex(end_vertex), input.score, input.score,
                       confident, input_type, input.text, std::move(text), Vertex(start_vertex),
                       Vertex(end_vertex));
  return LastVertex();
}

bool InputDecoder::BulkInput(const std::vector<ScoredTokenSequence>& sequences,
                             InputType input_type, lib::lattice::Range* range,
                             int* reset_vertex) {
  const int last = LastVertex();
  if (range->begin == last && range->end == last) {
    // If a bulk input already opened here but has added nothing, as after a refused update, it is
    // kept.
    if (bulk_start_vertex_ != last) {
      EndBulkInput();
      bulk_start_vertex_ = last;
    }
  } else if (!(bulk_start_vertex_ >= 0 && range->begin == bulk_start_vertex_ &&
               range->end == last)) {
    return false;
  }
  bulk_reset_vertex_ = 0;
  // An empty lattice counts as one vertex, since the first edge also needs a start. A limit of 5
  // with two vertices in place leaves 3.
  const int capacity =
      max_vertex_count_ - static_cast<int>(std::max<int64_t>(lattice_.vertex_count(), 1));
  // On refusal neither range nor reset_vertex is written, so the caller can retry with the same
  // range.
  if (!builder_.Update(sequences, input_type, capacity)) return false;
  *range = lib::lattice::Range{bulk_start_vertex_, LastVertex()};
  if (reset_vertex != nullptr) *reset_vertex = bulk_reset_vertex_;
  bulk_reset_vertex_ = 0;
  return true;
}

bool InputDecoder::IsValidBulkInputRange(const lib::lattice::Range& range) const {
  const int last = LastVertex();
  if (range.begin == last && range.end == last) return true;
  return range.end == last && bulk_start_vertex_ >= 0 && range.begin == bulk_start_vertex_;
}

bool InputDecoder::Compact(const lib::lattice::Range& range) {
  if (range.end != LastVertex()) return false;
  // Bounds begin before it is narrowed to 16 bits; a begin past the end becomes the end.
  const int begin = std::clamp(range.begin, -1, static_cast<int>(range.end));
  lattice_.Compact(static_cast<int16_t>(begin), Vertex(range.end));
  return true;
}

void InputDecoder::ResetFrom(int vertex) {
  EndBulkInput();
  // A vertex beyond the lattice changes no edges, though the bulk input is closed all the same.
  if (vertex < lattice_.vertex_count()) lattice_.ResetFrom(Vertex(vertex));
}

void InputDecoder::EndBulkInput() {
  bulk_start_vertex_ = -1;
  builder_.Reset();
}

void InputDecoder::OnBulkInputEdgeAdded(const InputToken& token, InputType input_type, bool flag,
                                        int parent_node, int child_node) {
  // Token edges score 0, because a sequence's scores are put on its leaf edge. With the start at
  // vertex 1, an edge from node 0 to node 1 spans vertices 1 to 2.
  lattice_.AddEdge(InputEdge(0, 0, flag, input_type, token.text, token.text, -1, token.language,
                             Vertex(bulk_start_vertex_ + parent_node),
                             Vertex(bulk_start_vertex_ + child_node)));
}

void InputDecoder::OnBulkInputUpdateFinished(const std::vector<LeafNodeInfo>& leaves,
                                             int reset_node) {
  bulk_reset_vertex_ = bulk_start_vertex_ + reset_node;
  // Taken once before the loop, so that all leaves meet in one new vertex; the first leaf edge
  // already raises the count.
  const int end = static_cast<int>(std::max<int64_t>(lattice_.vertex_count(), 1));
  for (const LeafNodeInfo& leaf : leaves) {
    lattice_.AddEdge(InputEdge(leaf.score, leaf.second_score, leaf.flag, kTypedInput, "", "",
                               Vertex(bulk_start_vertex_ + leaf.node), Vertex(end)));
  }
}

void InputDecoder::OnBulkInputResetFrom(int node) {
  if (bulk_start_vertex_ + node < lattice_.vertex_count()) {
    // Goes to the lattice directly: this class's own ResetFrom would close the bulk input that is
    // being updated.
    lattice_.ResetFrom(Vertex(bulk_start_vertex_ + node));
  }
}

}  // namespace z18a_vuvir::engine::hmm
