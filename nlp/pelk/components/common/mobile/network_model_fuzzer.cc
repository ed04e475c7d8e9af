// libFuzzer target: network messages from model data must never crash decoding, set-up or
// a forward pass over identifiers inside each space. Build with -DLEXORA_BUILD_FUZZERS=ON
// and clang.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nlp/pelk/components/common/mobile/embedding_network.h"
#include "nlp/pelk/components/common/mobile/embedding_network.pb.h"
#include "nlp/pelk/components/common/mobile/embedding_network_params_from_proto.h"

namespace pm = ::nlp_pelk::mobile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  auto proto = std::make_unique<pm::EmbeddingNetworkProto>();
  if (!proto->ParseFromArray(data, static_cast<int>(size))) return 0;
  auto params = pm::EmbeddingNetworkParamsFromProto::Create(std::move(proto));
  if (!params.ok()) return 0;
  auto network = pm::EmbeddingNetwork::Create(params->get());
  if (!network.ok()) return 0;
  // Keep the work bounded: a valid message may still declare huge layers of few values.
  if ((*network)->concat_size() > (1 << 16)) return 0;
  std::vector<std::unique_ptr<pm::NumericFeatureType>> types;
  std::vector<pm::FeatureVector> features((*network)->num_spaces());
  for (int i = 0; i < (*network)->num_spaces(); ++i) {
    const int rows = (*params)->embeddings_num_rows(i);
    const int slots = (*params)->embedding_num_features(i);
    if (rows == 0) continue;
    for (int slot = 0; slot < slots && slot < 4; ++slot) {
      types.push_back(std::make_unique<pm::NumericFeatureType>("f", rows));
      types.back()->set_base(slot);
      features[i].add(types.back().get(), rows - 1);
    }
  }
  std::vector<float> extra((*network)->num_extra_inputs(), 1.0f);
  std::vector<float> scores;
  (*network)->ComputeFinalScores(features, extra, &scores);
  return 0;
}
