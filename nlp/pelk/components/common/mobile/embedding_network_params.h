// The parameters of an embedding network, whatever holds them (a parsed message, data
// compiled into the program).
//
// Embedding matrix i: rows = feature identifiers of space i, cols = its embedding dimension.
// Hidden layer j: weights rows = input size, cols = output size; bias rows = output size,
// cols = 1. The final ("softmax") layer likewise, with cols = number of classes.
// Implementations are immutable once built and may be shared by threads.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_PARAMS_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_PARAMS_H_

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"
#include "nlp/pelk/components/common/mobile/task_context.h"
#include "nlp/pelk/components/common/mobile/task_spec.pb.h"

namespace nlp_pelk {

// How the elements of a matrix are stored.
enum class QuantizationType : int {
  NONE = 0,     // 32-bit floats: 4 bytes per element
  UINT8 = 1,    // one byte b per element: (b - 128) * scale of the row
  UINT4 = 2,    // two per byte, the even column in the high nibble: (16 q - 120) * scale
  FLOAT16 = 3,  // upper halves of 32-bit floats: 2 bytes per element
};

// "NONE", "UINT8", "UINT4" or "FLOAT16", exactly; InvalidArgument
// ("Unsupported quantization type: <name>") for any other name.
absl::StatusOr<QuantizationType> ParseQuantizationType(const std::string& name);

// Bytes of one row of `cols` elements; -1 for an unknown type.
int64_t RowSizeInBytes(QuantizationType type, int64_t cols);

class EmbeddingNetworkParams {
 public:
  // A view of one matrix; the pointers belong to the parameters.
  struct Matrix {
    int rows = 0;
    int cols = 0;
    QuantizationType quant_type = QuantizationType::NONE;
    const void* elements = nullptr;
    // One 16-bit scale per row for UINT8 and UINT4; null otherwise.
    const uint16_t* quant_scales = nullptr;
  };

  virtual ~EmbeddingNetworkParams() = default;

  virtual bool is_valid() const = 0;
  // Copies the model's own task parameters into `context`; false when it has none.
  virtual bool UpdateTaskContextParameters(mobile::TaskContext* context) const = 0;

  virtual int embeddings_size() const = 0;
  virtual int embeddings_num_rows(int i) const = 0;
  virtual int embeddings_num_cols(int i) const = 0;
  virtual const void* embeddings_weights(int i) const = 0;
  virtual QuantizationType embeddings_quant_type(int i) const = 0;
  virtual const uint16_t* embeddings_quant_scales(int i) const = 0;

  virtual int hidden_size() const = 0;
  virtual int hidden_num_rows(int i) const = 0;
  virtual int hidden_num_cols(int i) const = 0;
  virtual QuantizationType hidden_weights_quant_type(int /*i*/) const {
    return QuantizationType::NONE;
  }
  virtual const void* hidden_weights(int i) const = 0;

  virtual int hidden_bias_size() const = 0;
  virtual int hidden_bias_num_rows(int i) const = 0;
  virtual int hidden_bias_num_cols(int i) const = 0;
  virtual const void* hidden_bias_weights(int i) const = 0;

  // 0 or 1.
  virtual int softmax_size() const = 0;
  virtual int softmax_num_rows(int i) const = 0;
  virtual int softmax_num_cols(int i) const = 0;
  virtual QuantizationType softmax_weights_quant_type(int /*i*/) const {
    return QuantizationType::NONE;
  }
  virtual const void* softmax_weights(int i) const = 0;

  virtual int softmax_bias_size() const = 0;
  virtual int softmax_bias_num_rows(int i) const = 0;
  virtual int softmax_bias_num_cols(int i) const = 0;
  virtual const void* softmax_bias_weights(int i) const = 0;

  virtual int embedding_num_features_size() const = 0;
  virtual int embedding_num_features(int i) const = 0;

  virtual bool has_is_precomputed() const = 0;
  virtual bool is_precomputed() const = 0;

  bool HasSoftmax() const { return softmax_size() == 1; }

  Matrix GetEmbeddingMatrix(int i) const;
  Matrix GetHiddenLayerMatrix(int i) const;
  Matrix GetHiddenLayerBias(int i) const;
  // REQUIRES: HasSoftmax().
  Matrix GetSoftmaxMatrix() const;
  Matrix GetSoftmaxBias() const;

 protected:
  // An index outside [0, size) is a bug of the caller (sizes are validated at set-up).
  static void CheckIndex(int index, int size, const char* what) {
    PELKM_CHECK_GE(index, 0) << what << " index " << index;
    PELKM_CHECK_LT(index, size) << what << " index " << index;
  }
};

// Parameters that carry the task specification the model was trained with.
class EmbeddingNetworkParamsWithSpec : public EmbeddingNetworkParams {
 public:
  // Null when the model has none.
  virtual const mobile::TaskSpec* GetTaskSpec() const = 0;

  // Every parameter of GetTaskSpec(), in order (later copies of a name win); inputs are not
  // copied. False (after an error line) without a task specification.
  bool UpdateTaskContextParameters(mobile::TaskContext* context) const override;
};

}  // namespace nlp_pelk

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_PARAMS_H_
