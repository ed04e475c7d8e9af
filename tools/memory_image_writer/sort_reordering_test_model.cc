/*
 * Puts together a model whose networks have only zero weights, so the biases decide every score.
 * Build fills the specification, both networks and the serialized files; Image then packs the
 * specification and the files. The feature lists, the network shapes and the file names depend on
 * each other and must be changed together.
 */
#include "tools/memory_image_writer/sort_reordering_test_model.h"

#include <vector>

#include "tools/approx_map_writer/approx_map_writer.h"
#include "tools/memory_image_writer/memory_image_writer.h"

namespace lexora::memory_image_writer {
namespace {

using nlp_pelk::mobile::MatrixParams;

void SetZeros(MatrixParams* matrix, int rows, int cols) {
  matrix->set_rows(rows);
  matrix->set_cols(cols);
  for (int i = 0; i < rows * cols; ++i) matrix->add_value(0.0f);
}

void SetColumn(MatrixParams* matrix, const std::vector<float>& values) {
  matrix->set_rows(static_cast<int>(values.size()));
  matrix->set_cols(1);
  for (float v : values) matrix->add_value(v);
}

// One embedding space per (rows, slots): zero embeddings of dimension 1, no hidden layer,
// a zero softmax layer over the concatenation and the given biases.
void MakeNetwork(const std::vector<std::pair<int, int>>& spaces, const std::vector<float>& biases,
                 nlp_pelk::mobile::EmbeddingNetworkProto* network) {
  // Clearing lets Build run again on the same object; otherwise the repeated fields would grow.
  network->Clear();
  int concat = 0;
  for (const auto& [rows, slots] : spaces) {
    SetZeros(network->add_embeddings(), rows, 1);
    network->add_embedding_num_features(slots);
    // Each slot adds one input because the embeddings have dimension 1. The parser network gets 3
    // + 2 + 2 + 4 = 11 inputs, hence an 11 by 3 softmax matrix for its three biases.
    concat += slots;
  }
  SetZeros(network->mutable_softmax(), concat, static_cast<int>(biases.size()));
  SetColumn(network->mutable_softmax_bias(), biases);
}

}  // namespace

void SortReorderingTestModel::Build() {
  spec.Clear();
  files.clear();
  // Parser features: tags, clusters, swap marks, hashed words through the span locators.
  AddTaskParameter(&spec, "mindel_parser_features",
                   "stack.no-fusary-tag stack(1).no-fusary-tag sort-input.no-fusary-tag;"
                   "stack.approx-map-cluster sort-input(1).approx-map-cluster;"
                   "stack.has-swapped-while-sorting stack(1).has-swapped-while-sorting;"
                   "stack.span-rightmost.hashed-word stack.precedes.hashed-word "
                   "stack(1).follows.hashed-word input.hashed-word");
  // Names and dimensions follow the order of the semicolon-separated feature groups, and so do the
  // (rows, slots) pairs given to MakeNetwork. The first group has three tag features, so its pair
  // has 3 slots.
  AddTaskParameter(&spec, "mindel_parser_embedding_names", "tags;clusters;swapped;words");
  AddTaskParameter(&spec, "mindel_parser_embedding_dims", "1;1;1;1");
  AddTaskParameter(&spec, "hashed_word_dimension", "16");
  AddTaskParameter(&spec, "approx_map_padding_factor", "8");
  AddTaskParameter(&spec, "mindel_simple_pos_features", "word-byte(0) offset(1).word-byte(0)");
  AddTaskParameter(&spec, "mindel_simple_pos_embedding_names", "bytes");
  AddTaskParameter(&spec, "mindel_simple_pos_embedding_dims", "1");
  AddTaskInput(&spec, "network", "reorder-network.pb");
  AddTaskInput(&spec, "pos-network", "pos-network.pb");
  AddTaskInput(&spec, "tag-map", "tags.tfm");
  AddTaskInput(&spec, "approx-map-clusters", "clusters.am");

  // Domains: tags 3 + 2, clusters 2 + 2, swap marks 2, hashed words 16.
  MakeNetwork({{5, 3}, {4, 2}, {2, 2}, {16, 4}}, {shift_bias, swap_bias, append_bias}, &network);
  // Two slots for the two word-byte features; the single bias makes the single output.
  MakeNetwork({{257, 2}}, {0.0f}, &pos_network);
  files["reorder-network.pb"] = network.SerializeAsString();
  files["pos-network.pb"] = pos_network.SerializeAsString();
  files["tags.tfm"] = "3\nNN 30\nVB 20\nJJ 10\n";
  approx_writer::StringMapOptions options;
  // Must agree with the approx_map_padding_factor parameter set above.
  options.padding_factor = 8;
  files["clusters.am"] =
      approx_writer::WriteStringApproxMap({{"a", 0}, {"b", 1}, {"c", 1}}, options).value();
}

// Reads only spec and files. A change to network or pos_network after Build has no effect until it
// is serialized into files again.
std::string SortReorderingTestModel::Image() const {
  return WriteModelImage(spec, files, alignment);
}

std::string WriteSortReorderingTestModel(float shift_bias, float swap_bias, float append_bias) {
  SortReorderingTestModel model;
  model.shift_bias = shift_bias;
  model.swap_bias = swap_bias;
  model.append_bias = append_bias;
  model.Build();
  return model.Image();
}

}  // namespace lexora::memory_image_writer
