#include "nlp/pelk/components/segmentation/mobile/segmenter_model_data.h"

#include <algorithm>
#include <cstring>

#include "base/memfile.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"

namespace nlp_pelk::mobile::segmenter_model {

// Written by lexora_embed_files: the files of data/, ended by an all-zero record.
const lexora::FileToc* segmenter_model_files_create();

namespace {

std::string_view File(const char* name) {
  for (const lexora::FileToc* file = segmenter_model_files_create(); file->name != nullptr;
       ++file) {
    if (std::strcmp(file->name, name) == 0) return std::string_view(file->data, file->size);
  }
  PELKM_CHECK(false) << "no compiled-in file " << name;
  return {};
}

// The bfloat16 form of -1/128: a stored byte b reads as (b - 128) * scale, so byte 0 reads
// as 1.0.
constexpr uint16_t kMinusOne128th = 0xbc00;

Model* Build() {
  auto* model = new Model;
  model->task_spec = File("task_spec.pb");
  model->chars = File("chars.txt");
  model->char_bigrams = File("bigrams.txt");
  for (int i = 0; i < 2; ++i) {
    model->embeddings_weights[i].assign(
        static_cast<size_t>(kEmbeddingsNumRows[i]) * kEmbeddingsNumCols[i], 0);
    model->embeddings_quant_scales[i].assign(kEmbeddingsNumRows[i], 0);
    model->hidden_weights[i].assign(static_cast<size_t>(kHiddenNumRows[i]) * kHiddenNumCols[i],
                                    0.0f);
    model->hidden_bias_weights[i].assign(kHiddenBiasNumRows[i], 0.0f);
  }
  // Every known bigram's row holds 1.0 in every element; the unknown and the missing
  // bigram (the last two rows) and the whole character table hold zeros.
  const int known_bigrams = kEmbeddingsNumRows[0] - 2;
  std::fill_n(model->embeddings_quant_scales[0].begin(), known_bigrams, kMinusOne128th);
  // Hidden unit 0 of layer 0 passes input 16, the first element of the second bigram slot
  // (the bigram across the boundary); unit 0 of layer 1 passes it on.
  model->hidden_weights[0][static_cast<size_t>(kEmbeddingsNumCols[0]) * kHiddenNumCols[0]] = 1.0f;
  model->hidden_weights[1][0] = 1.0f;
  // Label 0 (continue) from unit 0; label 1 (new word) from its bias.
  model->softmax_weights.assign(static_cast<size_t>(kSoftmaxNumRows[0]) * kSoftmaxNumCols[0],
                                0.0f);
  model->softmax_weights[0] = 1.0f;
  model->softmax_bias_weights = {0.0f, 0.5f};
  return model;
}

}  // namespace

const Model& Get() {
  static const Model* const model = Build();
  return *model;
}

}  // namespace nlp_pelk::mobile::segmenter_model
