// Seeds for the network-model fuzzer: a two-space network with UINT8 and UINT4 quantised
// embeddings, one hidden layer and a softmax, and the same network with float embeddings
// and a task specification.
#include <initializer_list>
#include <string>
#include <vector>

#include "base/testing/seed_corpus.h"
#include "nlp/pelk/components/common/mobile/embedding_network.pb.h"
#include "nlp/pelk/components/common/mobile/embedding_network_params.h"

namespace {

using nlp_pelk::mobile::EmbeddingNetworkProto;
using nlp_pelk::mobile::MatrixParams;

// Accepts values up to 255, as quantised weights need, and keeps zero bytes.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

void SetFloats(MatrixParams* matrix, int rows, int cols, const std::vector<float>& values) {
  matrix->set_rows(rows);
  matrix->set_cols(cols);
  for (float v : values) matrix->add_value(v);
}

// The sizes have to agree across layers. Embeddings with 2 and 1 features of 2 columns each
// concatenate to 2 * 2 + 1 * 2 = 6, the rows of the hidden layer; its 2 columns are the rows of
// the softmax, and each bias has one entry per output.
EmbeddingNetworkProto Quantised() {
  EmbeddingNetworkProto proto;
  MatrixParams* lengths = proto.add_embeddings();
  lengths->set_rows(3);
  lengths->set_cols(2);
  // This matrix declares its quantisation by a flag and the next one by quant_type, so one seed
  // covers both ways.
  lengths->set_is_quantized(true);
  lengths->set_quant_weights(Bytes({128, 129, 130, 126, 127, 131}));
  lengths->set_col_scales(Bytes({0x80, 0x3F, 0x00, 0x3F, 0x00, 0x40}));
  MatrixParams* bytes = proto.add_embeddings();
  bytes->set_rows(3);
  bytes->set_cols(2);
  bytes->set_quant_type(static_cast<int>(nlp_pelk::QuantizationType::UINT4));
  // Two 4-bit values share a byte, so 3 * 2 values take 3 bytes here and 6 in the matrix above.
  bytes->set_quant_weights(Bytes({0x89, 0x76, 0xF0}));
  bytes->set_col_scales(Bytes({0x80, 0x3D, 0x80, 0x3D, 0x80, 0x3F}));
  proto.add_embedding_num_features(2);
  proto.add_embedding_num_features(1);
  SetFloats(proto.add_hidden(), 6, 2, {1, 0, 0, 1, 1, 1, 2, 0, 0, 2, 1, -1});
  SetFloats(proto.add_hidden_bias(), 2, 1, {0.5, 0});
  SetFloats(proto.mutable_softmax(), 2, 2, {3, 4, 0.5, -1});
  SetFloats(proto.mutable_softmax_bias(), 2, 1, {0.25, 1});
  return proto;
}

}  // namespace

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  corpus.Add(Quantised().SerializeAsString());
  // The copy keeps the feature counts, hidden layer and softmax. The float embeddings have the
  // same 3 by 2 shape, so those still fit.
  EmbeddingNetworkProto plain = Quantised();
  plain.clear_embeddings();
  SetFloats(plain.add_embeddings(), 3, 2, {0, 1, 1, -1, -2, 6});
  SetFloats(plain.add_embeddings(), 3, 2, {0.5, 1.5, -0.5, -1.5, 120, -120});
  // The extension lives inside `plain`, so it has to be filled in before `plain` is serialised.
  auto* spec = plain.MutableExtension(EmbeddingNetworkProto::task_spec_in_embedding_network_proto);
  auto* parameter = spec->add_parameter();
  parameter->set_name("features");
  parameter->set_value("test-word-length(max=2)");
  corpus.Add(plain.SerializeAsString());
  EmbeddingNetworkProto no_hidden = Quantised();
  no_hidden.clear_hidden();
  no_hidden.clear_hidden_bias();
  SetFloats(no_hidden.mutable_softmax(), 6, 2, std::vector<float>(12, 0.5f));
  corpus.Add(no_hidden.SerializeAsString());
}
