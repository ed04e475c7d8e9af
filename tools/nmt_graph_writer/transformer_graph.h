// Writes a trained translation model (manifest.h) as the graphs the transformer back end
// runs, in a file each or both in one: "encode" (ids and paddings in, each decoder layer's
// per-head cross-attention keys and values out) and "decode_step" (one id per row, the step
// index and the caches in; the updated caches and the next id's log-probabilities out).
#ifndef LEXORA_TOOLS_NMT_GRAPH_WRITER_TRANSFORMER_GRAPH_H_
#define LEXORA_TOOLS_NMT_GRAPH_WRITER_TRANSFORMER_GRAPH_H_

#include <string>

#include "absl/status/statusor.h"
#include "tools/nmt_graph_writer/manifest.h"

namespace lexora::nmt_graph {

enum class WeightType {
  kFloat32,
  // int8 matrices with one scale per output unit, float activations.
  kHybridInt8,
};

// The cache of head h of decoder layer i is "k_<i*heads+h>" / "v_<i*heads+h>", the
// cross-attention tensors "cross_k_<i*heads+h>" / "cross_v_<i*heads+h>", each of width
// d_model / heads.
// REQUIRES: CheckManifest(manifest) is ok.
std::string EncoderModel(const Manifest& manifest, WeightType weights);
std::string DecodeStepModel(const Manifest& manifest, WeightType weights);
// Both in one file, the "encode" subgraph first: what the two hold alike (the embedding
// table, the position table) is written once.
std::string TransformerModel(const Manifest& manifest, WeightType weights);

}  // namespace lexora::nmt_graph

#endif  // LEXORA_TOOLS_NMT_GRAPH_WRITER_TRANSFORMER_GRAPH_H_
