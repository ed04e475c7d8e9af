/*
 * Gathers the single accessors of an embedding network's parameters into matrix views, and copies
 * a model's own task parameters into a task context. Each getter checks that the matrix exists,
 * then asks the virtual accessors for shape and pointers, so an implementation supplies only
 * those. No elements are copied: a view is valid only as long as the parameters behind it.
 */
#include "nlp/pelk/components/common/mobile/embedding_network_params.h"

#include "absl/strings/str_cat.h"

namespace nlp_pelk {

absl::StatusOr<QuantizationType> ParseQuantizationType(const std::string& name) {
  if (name == "NONE") return QuantizationType::NONE;
  if (name == "UINT8") return QuantizationType::UINT8;
  if (name == "UINT4") return QuantizationType::UINT4;
  if (name == "FLOAT16") return QuantizationType::FLOAT16;
  return absl::InvalidArgumentError(absl::StrCat("Unsupported quantization type: ", name));
}

// A row of 8 columns takes 32 bytes as NONE, 8 as UINT8, 4 as UINT4 and 16 as FLOAT16.
int64_t RowSizeInBytes(QuantizationType type, int64_t cols) {
  switch (type) {
    case QuantizationType::NONE:
      return 4 * cols;
    case QuantizationType::UINT8:
      return cols;
    case QuantizationType::UINT4:
      return cols / 2;
    case QuantizationType::FLOAT16:
      return 2 * cols;
  }
  // Reached only by a value outside the enumerators, such as a number cast to the type.
  return -1;
}

EmbeddingNetworkParams::Matrix EmbeddingNetworkParams::GetEmbeddingMatrix(int i) const {
  CheckIndex(i, embeddings_size(), "embedding matrix");
  Matrix matrix;
  matrix.rows = embeddings_num_rows(i);
  matrix.cols = embeddings_num_cols(i);
  matrix.quant_type = embeddings_quant_type(i);
  matrix.elements = embeddings_weights(i);
  matrix.quant_scales = embeddings_quant_scales(i);
  return matrix;
}

EmbeddingNetworkParams::Matrix EmbeddingNetworkParams::GetHiddenLayerMatrix(int i) const {
  CheckIndex(i, hidden_size(), "hidden layer");
  Matrix matrix;
  matrix.rows = hidden_num_rows(i);
  matrix.cols = hidden_num_cols(i);
  matrix.quant_type = hidden_weights_quant_type(i);
  // quant_scales stays null: layers have an element type but no accessor for per-row scales.
  matrix.elements = hidden_weights(i);
  return matrix;
}

EmbeddingNetworkParams::Matrix EmbeddingNetworkParams::GetHiddenLayerBias(int i) const {
  CheckIndex(i, hidden_bias_size(), "hidden layer bias");
  Matrix matrix;
  matrix.rows = hidden_bias_num_rows(i);
  matrix.cols = hidden_bias_num_cols(i);
  // quant_type keeps its default, NONE, so a bias is described as 32-bit floats.
  matrix.elements = hidden_bias_weights(i);
  return matrix;
}

EmbeddingNetworkParams::Matrix EmbeddingNetworkParams::GetSoftmaxMatrix() const {
  PELKM_CHECK(HasSoftmax()) << "No softmax layer.";
  Matrix matrix;
  matrix.rows = softmax_num_rows(0);
  matrix.cols = softmax_num_cols(0);
  matrix.quant_type = softmax_weights_quant_type(0);
  matrix.elements = softmax_weights(0);
  return matrix;
}

EmbeddingNetworkParams::Matrix EmbeddingNetworkParams::GetSoftmaxBias() const {
  PELKM_CHECK(HasSoftmax()) << "No softmax layer.";
  Matrix matrix;
  matrix.rows = softmax_bias_num_rows(0);
  matrix.cols = softmax_bias_num_cols(0);
  matrix.elements = softmax_bias_weights(0);
  return matrix;
}

bool EmbeddingNetworkParamsWithSpec::UpdateTaskContextParameters(
    mobile::TaskContext* context) const {
  const mobile::TaskSpec* spec = GetTaskSpec();
  // Nothing has been written yet, so `context` is unchanged when the result is false.
  if (spec == nullptr) {
    PELKM_LOG(ERROR) << "Unable to get TaskSpec";
    return false;
  }
  for (const mobile::TaskSpec::Parameter& parameter : spec->parameter()) {
    context->SetParameter(parameter.name(), parameter.value());
  }
  return true;
}

}  // namespace nlp_pelk
