// The word segmenter's compiled-in model. The tables (6,000 characters and 15,000 bigrams,
// frequent to rare, one a line, a string's id its line number) and the serialized task
// specification are data files compiled in; the network's weights follow from one hand-set
// rule and are derived on first use: a character continues the open word exactly when the
// bigram across the boundary before it is in the bigram table.
//
// Shapes: embedding 0 ("bigrams") 15002 x 16 and embedding 1 ("chars") 6003 x 32, UINT8 with
// one 16-bit scale per row; hidden layers 288 x 256 and 256 x 256 with biases; softmax
// 256 x 2 with its bias; all row-major.
//
// Thread safety: Get() builds the arrays once under a function-local static; they are
// read-only afterwards.
#ifndef LEXORA_NLP_PELK_COMPONENTS_SEGMENTATION_MOBILE_SEGMENTER_MODEL_DATA_H_
#define LEXORA_NLP_PELK_COMPONENTS_SEGMENTATION_MOBILE_SEGMENTER_MODEL_DATA_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace nlp_pelk::mobile::segmenter_model {

inline constexpr int kEmbeddingsNumRows[2] = {15002, 6003};
inline constexpr int kEmbeddingsNumCols[2] = {16, 32};
inline constexpr int kHiddenNumRows[2] = {288, 256};
inline constexpr int kHiddenNumCols[2] = {256, 256};
inline constexpr int kHiddenBiasNumRows[2] = {256, 256};
inline constexpr int kHiddenBiasNumCols[2] = {1, 1};
inline constexpr int kSoftmaxNumRows[1] = {256};
inline constexpr int kSoftmaxNumCols[1] = {2};
inline constexpr int kSoftmaxBiasNumRows[1] = {2};
inline constexpr int kSoftmaxBiasNumCols[1] = {1};
inline constexpr int kEmbeddingNumFeaturesValues[2] = {4, 7};

struct Model {
  std::vector<uint8_t> embeddings_weights[2];
  std::vector<uint16_t> embeddings_quant_scales[2];
  std::vector<float> hidden_weights[2];
  std::vector<float> hidden_bias_weights[2];
  std::vector<float> softmax_weights;
  std::vector<float> softmax_bias_weights;
  // The serialized TaskSpec.
  std::string_view task_spec;
  // One string a line, each line ended by a line feed; views of the compiled-in files.
  std::string_view chars;
  std::string_view char_bigrams;
};

// The model, built on the first call.
const Model& Get();

}  // namespace nlp_pelk::mobile::segmenter_model

#endif  // LEXORA_NLP_PELK_COMPONENTS_SEGMENTATION_MOBILE_SEGMENTER_MODEL_DATA_H_
