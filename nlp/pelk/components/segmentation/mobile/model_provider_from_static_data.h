// The word segmenter's compiled-in model and the provider that serves it under
// "model-provider-from-static-data". No file is read: the task specification and the
// character tables are compiled in and used in place, the weights derived once
// (segmenter_model_data.h).
//
// Thread safety: the provider is created once under a function-local static and is
// read-only afterwards; every segmenter and thread shares it.
#ifndef LEXORA_NLP_PELK_COMPONENTS_SEGMENTATION_MOBILE_MODEL_PROVIDER_FROM_STATIC_DATA_H_
#define LEXORA_NLP_PELK_COMPONENTS_SEGMENTATION_MOBILE_MODEL_PROVIDER_FROM_STATIC_DATA_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "nlp/pelk/components/common/mobile/embedding_network_params.h"
#include "nlp/pelk/components/common/mobile/model_provider.h"
#include "nlp/pelk/components/common/mobile/task_spec.pb.h"

namespace nlp_pelk::mobile {

// The network parameters over the arrays of segmenter_model_data.h.
class SegmenterParams : public EmbeddingNetworkParamsWithSpec {
 public:
  bool is_valid() const override { return true; }

  // Parsed from the constant bytes on the first call and kept; null (and retried on the next
  // call) when they do not parse.
  const TaskSpec* GetTaskSpec() const override;

  int embeddings_size() const override { return 2; }
  int embeddings_num_rows(int i) const override;
  int embeddings_num_cols(int i) const override;
  const void* embeddings_weights(int i) const override;
  QuantizationType embeddings_quant_type(int /*i*/) const override {
    return QuantizationType::UINT8;
  }
  const uint16_t* embeddings_quant_scales(int i) const override;

  int hidden_size() const override { return 2; }
  int hidden_num_rows(int i) const override;
  int hidden_num_cols(int i) const override;
  const void* hidden_weights(int i) const override;

  int hidden_bias_size() const override { return 2; }
  int hidden_bias_num_rows(int i) const override;
  int hidden_bias_num_cols(int i) const override;
  const void* hidden_bias_weights(int i) const override;

  int softmax_size() const override { return 1; }
  int softmax_num_rows(int i) const override;
  int softmax_num_cols(int i) const override;
  const void* softmax_weights(int i) const override;

  int softmax_bias_size() const override { return 1; }
  int softmax_bias_num_rows(int i) const override;
  int softmax_bias_num_cols(int i) const override;
  const void* softmax_bias_weights(int i) const override;

  int embedding_num_features_size() const override { return 2; }
  int embedding_num_features(int i) const override;

  bool has_is_precomputed() const override { return false; }
  bool is_precomputed() const override { return false; }

 private:
  mutable std::mutex mu_;
  mutable std::unique_ptr<TaskSpec> task_spec_;
};

// Ids of the lines of a list of strings, one a line, each ended by a line feed (the last
// one may lack it); a string's id is its line number and the keys view the list, which
// must outlive the map. A duplicate is a check failure (the list is compiled in).
class CJKTCharacterMap : public segmenter::ModelProvider::CharMap {
 public:
  explicit CJKTCharacterMap(std::string_view lines);
};
using CJKTCharBigramMap = CJKTCharacterMap;

namespace segmenter {

inline constexpr char kStaticDataProviderName[] = "model-provider-from-static-data";

// Creates and registers the compiled-in provider on the first call. Every call returns
// kStaticDataProviderName when that registration succeeded and "" otherwise.
std::string RegisterModelProviderFromStaticData();

}  // namespace segmenter
}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_SEGMENTATION_MOBILE_MODEL_PROVIDER_FROM_STATIC_DATA_H_
