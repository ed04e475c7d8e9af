// Embedding-network parameters over a parsed EmbeddingNetworkProto, as read from model data.
//
// Quantised embedding matrices are decoded once, at construction, into byte and scale
// vectors; the message's byte strings are then released. Every matrix is checked against
// its declared shape, so that the network never reads past a matrix.
// Immutable after construction; may be shared by threads.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_PARAMS_FROM_PROTO_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_PARAMS_FROM_PROTO_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "nlp/pelk/components/common/mobile/embedding_network.pb.h"
#include "nlp/pelk/components/common/mobile/embedding_network_params.h"

namespace nlp_pelk::mobile {

// Field 9 when present, else UINT8 when field 4 is true, else NONE. The value is not
// range-checked.
int GetQuantizationType(const MatrixParams& matrix);

// Reads exactly `n` little-endian elements of T (uint8_t or uint16_t) from `bytes` into
// `out`. Any other byte count logs and returns InvalidArgument ("Wrong number of bytes:
// actual ... vs expected ... ; will fill vector with zeros") and leaves n zeros in `out`, so
// a caller that reads n values stays inside it. The zeros are allocated: a caller with an
// untrusted n refuses too short a byte string first.
template <typename T>
absl::Status FillVectorFromDataBytesInLittleEndian(std::string_view bytes, int64_t n,
                                                   std::vector<T>* out);

class EmbeddingNetworkParamsFromProto : public EmbeddingNetworkParamsWithSpec {
 public:
  // Parameters that passed every check, or InvalidArgument naming the matrix at fault.
  static absl::StatusOr<std::unique_ptr<EmbeddingNetworkParamsFromProto>> Create(
      std::unique_ptr<EmbeddingNetworkProto> proto);

  // Decodes and checks; is_valid() and status() tell the outcome. Prefer Create.
  explicit EmbeddingNetworkParamsFromProto(std::unique_ptr<EmbeddingNetworkProto> proto);

  bool is_valid() const override { return status_.ok(); }
  const absl::Status& status() const { return status_; }

  // Null (after an error line) when the message has no task specification.
  const TaskSpec* GetTaskSpec() const override;

  int embeddings_size() const override { return proto_->embeddings_size(); }
  int embeddings_num_rows(int i) const override;
  int embeddings_num_cols(int i) const override;
  const void* embeddings_weights(int i) const override;
  QuantizationType embeddings_quant_type(int i) const override;
  const uint16_t* embeddings_quant_scales(int i) const override;

  int hidden_size() const override { return proto_->hidden_size(); }
  int hidden_num_rows(int i) const override;
  int hidden_num_cols(int i) const override;
  QuantizationType hidden_weights_quant_type(int i) const override;
  const void* hidden_weights(int i) const override;

  int hidden_bias_size() const override { return proto_->hidden_bias_size(); }
  int hidden_bias_num_rows(int i) const override;
  int hidden_bias_num_cols(int i) const override;
  const void* hidden_bias_weights(int i) const override;

  int softmax_size() const override { return proto_->has_softmax() ? 1 : 0; }
  int softmax_num_rows(int i) const override;
  int softmax_num_cols(int i) const override;
  QuantizationType softmax_weights_quant_type(int i) const override;
  const void* softmax_weights(int i) const override;

  int softmax_bias_size() const override { return proto_->has_softmax_bias() ? 1 : 0; }
  int softmax_bias_num_rows(int i) const override;
  int softmax_bias_num_cols(int i) const override;
  const void* softmax_bias_weights(int i) const override;

  int embedding_num_features_size() const override {
    return proto_->embedding_num_features_size();
  }
  int embedding_num_features(int i) const override;

  bool has_is_precomputed() const override { return proto_->has_is_precomputed(); }
  bool is_precomputed() const override { return proto_->is_precomputed(); }

 private:
  absl::Status Decode();

  std::unique_ptr<EmbeddingNetworkProto> proto_;
  absl::Status status_;
  // Per embedding matrix: UINT8 and UINT4 bytes, FLOAT16 elements, and per-row scales.
  std::vector<std::vector<uint8_t>> quant_weights_;
  std::vector<std::vector<uint16_t>> float16_weights_;
  std::vector<std::vector<uint16_t>> quant_scales_;
};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_PARAMS_FROM_PROTO_H_
