#include "nlp/pelk/components/segmentation/mobile/model_provider_from_static_data.h"

#include <string_view>

#include "nlp/pelk/components/common/mobile/lite_logging.h"
#include "nlp/pelk/components/segmentation/mobile/segmenter_model_data.h"

namespace nlp_pelk::mobile {

namespace model = segmenter_model;

const TaskSpec* SegmenterParams::GetTaskSpec() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (task_spec_ == nullptr) {
    auto spec = std::make_unique<TaskSpec>();
    const std::string_view bytes = model::Get().task_spec;
    if (!spec->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      return nullptr;
    }
    task_spec_ = std::move(spec);
  }
  return task_spec_.get();
}

int SegmenterParams::embeddings_num_rows(int i) const {
  CheckIndex(i, 2, "embedding");
  return model::kEmbeddingsNumRows[i];
}
int SegmenterParams::embeddings_num_cols(int i) const {
  CheckIndex(i, 2, "embedding");
  return model::kEmbeddingsNumCols[i];
}
const void* SegmenterParams::embeddings_weights(int i) const {
  CheckIndex(i, 2, "embedding");
  return model::Get().embeddings_weights[i].data();
}
const uint16_t* SegmenterParams::embeddings_quant_scales(int i) const {
  CheckIndex(i, 2, "embedding");
  return model::Get().embeddings_quant_scales[i].data();
}
int SegmenterParams::hidden_num_rows(int i) const {
  CheckIndex(i, 2, "hidden layer");
  return model::kHiddenNumRows[i];
}
int SegmenterParams::hidden_num_cols(int i) const {
  CheckIndex(i, 2, "hidden layer");
  return model::kHiddenNumCols[i];
}
const void* SegmenterParams::hidden_weights(int i) const {
  CheckIndex(i, 2, "hidden layer");
  return model::Get().hidden_weights[i].data();
}
int SegmenterParams::hidden_bias_num_rows(int i) const {
  CheckIndex(i, 2, "hidden bias");
  return model::kHiddenBiasNumRows[i];
}
int SegmenterParams::hidden_bias_num_cols(int i) const {
  CheckIndex(i, 2, "hidden bias");
  return model::kHiddenBiasNumCols[i];
}
const void* SegmenterParams::hidden_bias_weights(int i) const {
  CheckIndex(i, 2, "hidden bias");
  return model::Get().hidden_bias_weights[i].data();
}
int SegmenterParams::softmax_num_rows(int i) const {
  CheckIndex(i, 1, "softmax");
  return model::kSoftmaxNumRows[i];
}
int SegmenterParams::softmax_num_cols(int i) const {
  CheckIndex(i, 1, "softmax");
  return model::kSoftmaxNumCols[i];
}
const void* SegmenterParams::softmax_weights(int i) const {
  CheckIndex(i, 1, "softmax");
  return model::Get().softmax_weights.data();
}
int SegmenterParams::softmax_bias_num_rows(int i) const {
  CheckIndex(i, 1, "softmax bias");
  return model::kSoftmaxBiasNumRows[i];
}
int SegmenterParams::softmax_bias_num_cols(int i) const {
  CheckIndex(i, 1, "softmax bias");
  return model::kSoftmaxBiasNumCols[i];
}
const void* SegmenterParams::softmax_bias_weights(int i) const {
  CheckIndex(i, 1, "softmax bias");
  return model::Get().softmax_bias_weights.data();
}
int SegmenterParams::embedding_num_features(int i) const {
  CheckIndex(i, 2, "embedding");
  return model::kEmbeddingNumFeaturesValues[i];
}

CJKTCharacterMap::CJKTCharacterMap(std::string_view lines) {
  int id = 0;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    const std::string_view key = lines.substr(0, end);
    const bool inserted = emplace(absl::string_view(key.data(), key.size()), id++).second;
    PELKM_CHECK(inserted) << "duplicate key: " << key;
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }
}

namespace segmenter {
namespace {

class ModelProviderFromStaticData : public ModelProvider {
 public:
  ModelProviderFromStaticData()
      : char_map_(model::Get().chars), char_bigram_map_(model::Get().char_bigrams) {
    // Leaves the context empty (after an error line) when the specification does not
    // parse; a segmenter built on it is then invalid.
    params_.UpdateTaskContextParameters(&task_context_);
  }

  const TaskContext* GetTaskContext() const override { return &task_context_; }
  const EmbeddingNetworkParams* GetNnParams() const override { return &params_; }
  const CharMap& GetCharMap() const override { return char_map_; }
  const CharMap& GetCharBigramMap() const override { return char_bigram_map_; }

 private:
  TaskContext task_context_;
  SegmenterParams params_;
  CJKTCharacterMap char_map_;
  CJKTCharBigramMap char_bigram_map_;
};

}  // namespace

std::string RegisterModelProviderFromStaticData() {
  static const bool registered =
      RegisterModelProvider(kStaticDataProviderName, std::make_unique<ModelProviderFromStaticData>());
  return registered ? kStaticDataProviderName : "";
}

}  // namespace segmenter
}  // namespace nlp_pelk::mobile
