// The constant arrays of the word segmenter's compiled-in model (segmenter_model_data.cc,
// written by generate_segmenter_model.py). Shapes: embedding 0 ("bigrams") 15002 x 16 and
// embedding 1 ("chars") 6003 x 32, UINT8 with one 16-bit scale per row; hidden layers
// 288 x 256 and 256 x 256 with biases; softmax 256 x 2 with its bias; all row-major.
#ifndef LEXORA_NLP_PELK_COMPONENTS_SEGMENTATION_MOBILE_SEGMENTER_MODEL_DATA_H_
#define LEXORA_NLP_PELK_COMPONENTS_SEGMENTATION_MOBILE_SEGMENTER_MODEL_DATA_H_

#include <cstdint>

namespace nlp_pelk::mobile::segmenter_model {

extern const int kEmbeddingsNumRows[2];
extern const int kEmbeddingsNumCols[2];
extern const int kHiddenNumRows[2];
extern const int kHiddenNumCols[2];
extern const int kHiddenBiasNumRows[2];
extern const int kHiddenBiasNumCols[2];
extern const int kSoftmaxNumRows[1];
extern const int kSoftmaxNumCols[1];
extern const int kSoftmaxBiasNumRows[1];
extern const int kSoftmaxBiasNumCols[1];
extern const int kEmbeddingNumFeaturesValues[2];

extern const uint8_t kEmbeddingsWeights0[240032];
extern const uint8_t kEmbeddingsWeights1[192096];
extern const uint16_t kEmbeddingsQuantScales0[15002];
extern const uint16_t kEmbeddingsQuantScales1[6003];
extern const float kHiddenWeights0[288 * 256];
extern const float kHiddenWeights1[256 * 256];
extern const float kHiddenBiasWeights0[256];
extern const float kHiddenBiasWeights1[256];
extern const float kSoftmaxWeights0[256 * 2];
extern const float kSoftmaxBiasWeights0[2];

// A serialized TaskSpec of kTaskSpecSerializationSize bytes.
extern const int kTaskSpecSerializationSize;
extern const char kTaskSpecSerializationBytes[];

// Consecutive NUL-terminated strings, frequent to rare, ended by an empty string; a
// string's id is its position.
namespace char_map {
extern const char kMergedTokens[];  // 6,000 one-character strings
}
namespace char_bigram_map {
extern const char kMergedTokens[];  // 15,000 two-character strings
}

}  // namespace nlp_pelk::mobile::segmenter_model

#endif  // LEXORA_NLP_PELK_COMPONENTS_SEGMENTATION_MOBILE_SEGMENTER_MODEL_DATA_H_
