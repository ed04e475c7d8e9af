/*
 * Scores feature vectors with a feed-forward network: the embedding rows that the features pick
 * are added into one concatenated input, which passes through the hidden layers and then the
 * softmax layer. Create validates the parameters before the constructor gathers matrices and
 * offsets, so that scoring starts from consistent shapes. The plain route builds the whole input,
 * the cached one sums stored first-layer products, and the memo one looks up finished results and
 * computes misses through the cached one. The scores are the last layer's linear outputs, with no
 * softmax normalisation applied.
 */
#include "nlp/pelk/components/common/mobile/embedding_network.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "absl/strings/str_cat.h"
#include "nlp/pelk/components/common/mobile/dense_kernels.h"
#include "nlp/pelk/components/common/mobile/float16.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"

namespace nlp_pelk::mobile {
namespace {

// Layers read their weights as floats or as upper halves of floats.
bool IsLayerWeightType(QuantizationType type) {
  return type == QuantizationType::NONE || type == QuantizationType::FLOAT16;
}

// Checks one layer against the size of what feeds it. Only the first layer may have more rows than
// input_size, the surplus being for the caller's extra inputs: over 96 concatenated floats, 100
// rows leave room for 4. Later layers must match exactly, as they receive the previous layer's
// outputs and nothing else.
absl::Status CheckLayer(const EmbeddingNetworkParams::Matrix& weights,
                        const EmbeddingNetworkParams::Matrix& bias, int64_t input_size,
                        bool may_take_extra_inputs, const std::string& what) {
  if (!IsLayerWeightType(weights.quant_type)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Unsupported weights quantization type: ", static_cast<int>(weights.quant_type), " (",
        what, ")"));
  }
  if (weights.rows < 0 || weights.cols <= 0) {
    return absl::InvalidArgumentError(
        absl::StrCat(what, " has the shape ", weights.rows, "x", weights.cols));
  }
  if (may_take_extra_inputs ? weights.rows < input_size : weights.rows != input_size) {
    return absl::InvalidArgumentError(absl::StrCat(what, " has ", weights.rows,
                                                   " rows for an input of size ", input_size));
  }
  if (weights.elements == nullptr && weights.rows > 0) {
    return absl::InvalidArgumentError(absl::StrCat(what, " has no weights"));
  }
  if (bias.cols != 1 || bias.rows != weights.cols || bias.elements == nullptr ||
      bias.quant_type != QuantizationType::NONE) {
    return absl::InvalidArgumentError(absl::StrCat("The bias of ", what, " has the shape ",
                                                   bias.rows, "x", bias.cols, " for ",
                                                   weights.cols, " outputs"));
  }
  return absl::OkStatus();
}

// Adds `weight` times row `row` of `matrix` (of `cols` elements) to `out`.
void AddEmbeddingRow(const EmbeddingNetworkParams::Matrix& matrix, int row, float weight,
                     float* out) {
  // The row is added to `out`, not stored, so the caller has to clear it beforehand. Row numbers
  // are widened to 64 bits before the multiplication, since row * cols can pass the int range in a
  // large matrix.
  const int cols = matrix.cols;
  switch (matrix.quant_type) {
    case QuantizationType::NONE: {
      const float* values = static_cast<const float*>(matrix.elements) + int64_t{row} * cols;
      for (int k = 0; k < cols; ++k) out[k] += weight * values[k];
      break;
    }
    // A byte stands for its distance from 128 times the row's own scale: with scale 0.5 and weight
    // 1, byte 130 adds 1.0 and byte 128 adds nothing.
    case QuantizationType::UINT8: {
      const uint8_t* bytes = static_cast<const uint8_t*>(matrix.elements) + int64_t{row} * cols;
      const float scale = weight * Float16To32(matrix.quant_scales[row]);
      for (int k = 0; k < cols; ++k) out[k] += (static_cast<int>(bytes[k]) - 128) * scale;
      break;
    }
    // Two columns share a byte, the even one in the high half, so a row takes cols / 2 bytes and
    // Validate refuses odd column counts. A half n stands for 16 * n - 120, before scaling: 0
    // gives -120, 7 gives -8, 8 gives 8 and 15 gives 120, so no code stands for zero itself.
    case QuantizationType::UINT4: {
      const uint8_t* bytes =
          static_cast<const uint8_t*>(matrix.elements) + int64_t{row} * (cols / 2);
      const float scale = weight * Float16To32(matrix.quant_scales[row]);
      for (int k = 0; k < cols / 2; ++k) {
        out[2 * k] += (16 * (bytes[k] >> 4) - 120) * scale;
        out[2 * k + 1] += (16 * (bytes[k] & 0xF) - 120) * scale;
      }
      break;
    }
    case QuantizationType::FLOAT16: {
      const uint16_t* values =
          static_cast<const uint16_t*>(matrix.elements) + int64_t{row} * cols;
      for (int k = 0; k < cols; ++k) out[k] += weight * Float16To32(values[k]);
      break;
    }
  }
}

// y += x * (row `row` of the upper halves of floats).
void AddFloat16Row(const EmbeddingNetworkParams::Matrix& weights, int64_t row, float x,
                   float* y) {
  const int cols = weights.cols;
  const uint16_t* values = static_cast<const uint16_t*>(weights.elements) + row * cols;
  for (int k = 0; k < cols; ++k) y[k] += x * Float16To32(values[k]);
}

// The embedding row a feature value picks and the weight the row is added with: a
// continuous feature's value packs both, a discrete one's is the row, at weight 1.
struct RowPick {
  int row;
  float weight;
};
RowPick PickRow(const FeatureType& type, FeatureValue value,
                const EmbeddingNetworkParams::Matrix& matrix) {
  int feature_id = static_cast<int>(value);
  float weight = 1.0f;
  if (type.is_continuous()) {
    feature_id = ContinuousFeatureId(value);
    weight = ContinuousFeatureWeight(value);
  }
  PELKM_CHECK_GE(feature_id, 0);
  PELKM_CHECK_LT(feature_id, matrix.rows);
  return {feature_id, weight};
}

}  // namespace

absl::Status EmbeddingNetwork::Validate(const EmbeddingNetworkParams& model) {
  if (!model.is_valid()) return absl::InvalidArgumentError("The network parameters are invalid");
  const int spaces = model.embedding_num_features_size();
  if (spaces != model.embeddings_size()) {
    return absl::InvalidArgumentError(absl::StrCat("The network has ", model.embeddings_size(),
                                                   " embedding matrices for ", spaces,
                                                   " embedding spaces"));
  }
  int64_t concat_size = 0;
  for (int i = 0; i < spaces; ++i) {
    const Matrix matrix = model.GetEmbeddingMatrix(i);
    const int num_features = model.embedding_num_features(i);
    const int type = static_cast<int>(matrix.quant_type);
    if (type < 0 || type > 3) {
      return absl::InvalidArgumentError(
          absl::StrCat("Unknown quant type: ", type, " (embeddings #", i, ")"));
    }
    if (num_features < 0 || matrix.rows < 0 || matrix.cols < 0) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Embedding space #", i, " has ", num_features, " features over a ", matrix.rows, "x",
          matrix.cols, " matrix"));
    }
    // Slots of no width add nothing, and nothing in the file bounds how many it claims.
    if (matrix.cols == 0 && num_features > 0) {
      return absl::InvalidArgumentError(absl::StrCat("Embedding space #", i, " has ",
                                                     num_features, " features over a ",
                                                     matrix.rows, "x0 matrix"));
    }
    if (matrix.quant_type == QuantizationType::UINT4 && matrix.cols % 2 != 0) {
      return absl::InvalidArgumentError(
          absl::StrCat("UINT4 quantization with odd #cols (embeddings #", i, ")"));
    }
    if (matrix.rows > 0 && matrix.cols > 0 &&
        (matrix.elements == nullptr ||
         ((matrix.quant_type == QuantizationType::UINT8 ||
           matrix.quant_type == QuantizationType::UINT4) &&
          matrix.quant_scales == nullptr))) {
      return absl::InvalidArgumentError(absl::StrCat("Embeddings #", i, " have no weights"));
    }
    // Both factors are non-negative ints, so the product fits 64 bits, and the running sum is at
    // most INT_MAX before each addition. 50000 features of 50000 columns give 2500000000, above
    // 2147483647, and are refused. The constructor relies on this bound to keep its offsets in
    // plain int.
    concat_size += int64_t{num_features} * matrix.cols;
    if (concat_size > INT_MAX) {
      return absl::InvalidArgumentError("The concatenated embeddings are too large");
    }
  }
  if (model.hidden_size() != model.hidden_bias_size()) {
    return absl::InvalidArgumentError(absl::StrCat("The network has ", model.hidden_size(),
                                                   " hidden layers and ",
                                                   model.hidden_bias_size(), " biases"));
  }
  // Each layer's column count becomes the row count required of the next: a 96x64 hidden layer
  // demands 64 rows of the layer after it. Without hidden layers the softmax layer comes first and
  // may take the extra inputs itself.
  int64_t input_size = concat_size;
  for (int j = 0; j < model.hidden_size(); ++j) {
    const Matrix weights = model.GetHiddenLayerMatrix(j);
    if (absl::Status status = CheckLayer(weights, model.GetHiddenLayerBias(j), input_size,
                                         j == 0, absl::StrCat("Hidden layer #", j));
        !status.ok()) {
      return status;
    }
    input_size = weights.cols;
  }
  if (!model.HasSoftmax()) return absl::InvalidArgumentError("No softmax layer.");
  if (model.softmax_bias_size() != 1) {
    return absl::InvalidArgumentError("The softmax layer has no bias");
  }
  return CheckLayer(model.GetSoftmaxMatrix(), model.GetSoftmaxBias(), input_size,
                    model.hidden_size() == 0, "The softmax layer");
}

// The network reads weights through the matrices' elements pointers, so the data behind `model`
// must stay in place for as long as the network is used.
absl::StatusOr<std::unique_ptr<EmbeddingNetwork>> EmbeddingNetwork::Create(
    const EmbeddingNetworkParams* model) {
  if (model == nullptr) return absl::InvalidArgumentError("No network parameters");
  if (absl::Status status = Validate(*model); !status.ok()) return status;
  return std::make_unique<EmbeddingNetwork>(model);
}

EmbeddingNetwork::EmbeddingNetwork(const EmbeddingNetworkParams* model) : model_(model) {
  // Spaces lie one after another in the concatenated input, and each feature slot of a space takes
  // matrix.cols floats. Two slots of 8 columns followed by three of 16 give the offsets 0 and 16
  // and a concat_size_ of 64.
  int offset = 0;
  for (int i = 0; i < model_->embedding_num_features_size(); ++i) {
    concat_offset_.push_back(offset);
    const Matrix matrix = model_->GetEmbeddingMatrix(i);
    PELKM_CHECK_LE(static_cast<int>(matrix.quant_type), 3)
        << "Unknown quant type: " << static_cast<int>(matrix.quant_type);
    embedding_matrices_.push_back(matrix);
    embedding_row_bytes_.push_back(static_cast<int>(RowSizeInBytes(matrix.quant_type, matrix.cols)));
    num_features_.push_back(model_->embedding_num_features(i));
    offset += model_->embedding_num_features(i) * matrix.cols;
  }
  concat_size_ = offset;

  PELKM_CHECK_EQ(model_->hidden_size(), model_->hidden_bias_size());
  for (int j = 0; j < model_->hidden_size(); ++j) {
    layer_weights_.push_back(model_->GetHiddenLayerMatrix(j));
    const Matrix bias = model_->GetHiddenLayerBias(j);
    PELKM_CHECK_EQ(1, bias.cols);
    PELKM_CHECK(bias.quant_type == QuantizationType::NONE) << "Quantization not allowed here";
    layer_biases_.push_back(bias);
  }
  PELKM_CHECK(model_->HasSoftmax());
  // Appended after the hidden layers, so layer_weights_.front() is the first layer even in a
  // network without hidden ones, and the last entry is the one that writes the scores.
  layer_weights_.push_back(model_->GetSoftmaxMatrix());
  const Matrix softmax_bias = model_->GetSoftmaxBias();
  PELKM_CHECK_EQ(1, softmax_bias.cols);
  PELKM_CHECK(softmax_bias.quant_type == QuantizationType::NONE) << "Quantization not allowed here";
  layer_biases_.push_back(softmax_bias);
  FindSilentSlots();
}

// Finds the slots that add nothing to the first layer, whichever embedding row is picked. Every
// slot starts out marked as mattering and stays so when the first layer is not stored as floats,
// which is the only form scanned here. Must run after the offsets, matrices and layers are filled
// in.
void EmbeddingNetwork::FindSilentSlots() {
  slot_matters_.resize(num_spaces());
  for (int i = 0; i < num_spaces(); ++i) slot_matters_[i].assign(num_features_[i], true);
  const Matrix& first = layer_weights_.front();
  if (first.quant_type != QuantizationType::NONE) return;
  const float* w = static_cast<const float*>(first.elements);
  // Whether every value of [begin, end) is zero, and whether every one is finite.
  const auto scan = [](const float* begin, const float* end, bool* zero, bool* finite) {
    // The flags only turn from true to false, so the walk can stop once both have; an empty range
    // leaves both true.
    for (const float* v = begin; v != end && (*zero || *finite); ++v) {
      if (*v != 0) *zero = false;
      if (!std::isfinite(*v)) *finite = false;
    }
  };
  std::vector<float> row;
  for (int i = 0; i < num_spaces(); ++i) {
    const Matrix& matrix = embedding_matrices_[i];
    // Gathered over all rows of the matrix, since a feature may pick any of them. Each row is
    // decoded at weight 1 and judged as floats, whatever its encoding.
    bool rows_zero = true;
    bool rows_finite = true;
    row.resize(matrix.cols);
    // Rows of no columns are all zero however many a file claims: not walked one by one.
    for (int r = 0; matrix.cols > 0 && r < matrix.rows && (rows_zero || rows_finite); ++r) {
      std::fill(row.begin(), row.end(), 0.0f);
      AddEmbeddingRow(matrix, r, 1.0f, row.data());
      scan(row.data(), row.data() + row.size(), &rows_zero, &rows_finite);
    }
    for (int slot = 0; slot < num_features_[i]; ++slot) {
      // The slot's inputs are matrix.cols consecutive rows of the first layer, hence one
      // contiguous block. With offset 16, 8 columns, slot 2 and 64 outputs it starts at row 32,
      // which is float 2048, and spans 512 floats.
      const float* block =
          w + (static_cast<size_t>(concat_offset_[i]) + size_t{static_cast<size_t>(slot)} * matrix.cols) *
                  first.cols;
      bool weights_zero = true;
      bool weights_finite = true;
      scan(block, block + static_cast<size_t>(matrix.cols) * first.cols, &weights_zero,
           &weights_finite);
      // Zeros on one side silence the slot only if the other side is finite, because zero times an
      // infinity or a NaN is NaN, not zero.
      slot_matters_[i][slot] = !((rows_zero && weights_finite) || (weights_zero && rows_finite));
    }
  }
}

// Matches the extractor's feature types with the network's spaces. A space may have fewer types
// than the network has slots, but each type's whole domain must have rows, since PickRow checks
// every value against the same row count.
absl::Status EmbeddingNetwork::CheckFeatureSpaces(
    const std::vector<std::vector<FeatureType*>>& types_per_space) const {
  if (static_cast<int>(types_per_space.size()) != num_spaces()) {
    return absl::InvalidArgumentError(absl::StrCat("The features have ", types_per_space.size(),
                                                   " embedding spaces, the network ",
                                                   num_spaces()));
  }
  for (int i = 0; i < num_spaces(); ++i) {
    const std::vector<FeatureType*>& types = types_per_space[i];
    if (static_cast<int>(types.size()) > num_features_[i]) {
      return absl::InvalidArgumentError(absl::StrCat("Embedding space #", i, " has ",
                                                     types.size(), " features, the network ",
                                                     num_features_[i]));
    }
    for (const FeatureType* type : types) {
      if (type->GetDomainSize() > embedding_matrices_[i].rows) {
        return absl::InvalidArgumentError(absl::StrCat(
            "Feature ", type->name(), " has ", type->GetDomainSize(),
            " values, embedding space #", i, " only ", embedding_matrices_[i].rows, " rows"));
      }
    }
  }
  return absl::OkStatus();
}

void EmbeddingNetwork::ConcatEmbeddings(const std::vector<FeatureVector>& features,
                                        std::vector<float>* concat) const {
  // Slots that no feature fills stay zero, and several values of one feature add up in its slot.
  concat->assign(concat_size_, 0.0f);
  PELKM_CHECK_EQ(static_cast<int>(features.size()), num_spaces());
  for (int i = 0; i < num_spaces(); ++i) {
    const Matrix& matrix = embedding_matrices_[i];
    const FeatureVector& vector = features[i];
    for (int e = 0; e < vector.size(); ++e) {
      const FeatureType* type = vector.type(e);
      // base() selects the slot within the space: with offset 16, base 2 and 8 columns, the row
      // lands on floats 32 to 39. The end is checked against the whole input before anything is
      // written.
      const int feature_offset = concat_offset_[i] + type->base() * matrix.cols;
      const int embedding_dim = matrix.cols;
      PELKM_CHECK_LE(feature_offset + embedding_dim, static_cast<int>(concat->size()));
      const RowPick pick = PickRow(*type, vector.value(e), matrix);
      AddEmbeddingRow(matrix, pick.row, pick.weight, concat->data() + feature_offset);
    }
  }
}

void EmbeddingNetwork::ComputeFinalScores(const std::vector<FeatureVector>& features,
                                          std::vector<float>* scores) const {
  ComputeFinalScores(features, std::vector<float>(), scores);
}

void EmbeddingNetwork::ComputeFinalScores(const std::vector<FeatureVector>& features,
                                          const std::vector<float>& extra_inputs,
                                          std::vector<float>* scores) const {
  // Scratch of this thread, kept between calls: a caller scores every character of a text.
  thread_local std::vector<float> input;
  ConcatEmbeddings(features, &input);
  // Extra inputs take the first layer's rows from concat_size_ on. Their number must make up the
  // difference exactly, none if there is none, or the size check in ComputeLayers fails.
  input.insert(input.end(), extra_inputs.begin(), extra_inputs.end());
  ComputeLayers(0, input, scores);
}

void EmbeddingNetwork::ComputeFinalScores(const std::vector<FeatureVector>& features,
                                          FirstLayerCache* cache,
                                          std::vector<float>* scores) const {
  const Matrix& first = layer_weights_.front();
  if (cache == nullptr || first.quant_type != QuantizationType::NONE ||
      num_extra_inputs() != 0) {
    ComputeFinalScores(features, scores);
    return;
  }
  // The first layer is linear in each embedding row: its output is the bias plus, for
  // every feature, the feature's weight times that row's product with the layer's rows
  // for the feature's slot, which the cache holds once computed.
  thread_local std::vector<float> output;
  const Matrix& bias = layer_biases_.front();
  const float* bias_values = static_cast<const float*>(bias.elements);
  // Starts from the bias, to which every feature's product is then added. The sums run in another
  // order than on the plain route, so the results may differ from it by rounding.
  output.assign(bias_values, bias_values + bias.rows);
  const float* w = static_cast<const float*>(first.elements);
  const dense_kernels::AddRowsFn add_rows = dense_kernels::AddRows();
  PELKM_CHECK_EQ(static_cast<int>(features.size()), num_spaces());
  for (int i = 0; i < num_spaces(); ++i) {
    const Matrix& matrix = embedding_matrices_[i];
    const FeatureVector& vector = features[i];
    for (int e = 0; e < vector.size(); ++e) {
      const FeatureType* type = vector.type(e);
      // Its product with the first layer is zero.
      if (IsSilent(i, *type)) continue;
      const int feature_offset = concat_offset_[i] + type->base() * matrix.cols;
      PELKM_CHECK_LE(feature_offset + matrix.cols, concat_size_);
      const RowPick pick = PickRow(*type, vector.value(e), matrix);
      // The slot's offset fills the upper half and the row the lower, so offset 32 and row 5 give
      // 32 * 2^32 + 5. The weight is left out because it is applied afterwards, which lets a
      // continuous feature reuse a row's product at any weight. Nothing in the key identifies the
      // network, so a cache must not be shared between networks.
      const uint64_t key =
          (uint64_t{static_cast<uint32_t>(feature_offset)} << 32) | static_cast<uint32_t>(pick.row);
      // The size taken before the resize is where a new product will begin; a known key keeps its
      // stored start. Positions are stored rather than pointers because growing products_ may move
      // its storage.
      auto [it, inserted] = cache->starts_.try_emplace(key, cache->products_.size());
      if (inserted) {
        thread_local std::vector<float> row;
        thread_local std::vector<int> nonzero;
        row.assign(matrix.cols, 0.0f);
        AddEmbeddingRow(matrix, pick.row, 1.0f, row.data());
        nonzero.clear();
        for (int k = 0; k < matrix.cols; ++k) {
          if (row[k] != 0) nonzero.push_back(k);
        }
        // The new product must start at zero, since the kernel adds to it, and data() may be read
        // only after the resize. The indices in `nonzero` count from the slot's first row, so the
        // weight pointer is advanced to that row.
        cache->products_.resize(cache->products_.size() + first.cols, 0.0f);
        add_rows(w + static_cast<size_t>(feature_offset) * first.cols, first.cols, row.data(),
                 nonzero.data(), static_cast<int>(nonzero.size()),
                 cache->products_.data() + it->second);
      }
      // The stored product is passed as a one-row matrix with the weight as its only input, so the
      // kernel adds weight * product to the output.
      static constexpr int kOnlyRow = 0;
      add_rows(cache->products_.data() + it->second, first.cols, &pick.weight, &kOnlyRow, 1,
               output.data());
    }
  }
  // A lone layer's output is already the scores. Otherwise it is handed on unrectified, as
  // ComputeLayers drops the non-positive inputs of later layers itself.
  if (layer_weights_.size() == 1) {
    scores->assign(output.begin(), output.end());
    return;
  }
  ComputeLayers(1, output, scores);
}

// Looks up the scores by the raw bytes of the features, and computes and stores them on a miss.
// Feature order counts: the same features in another order get another key. The key does not
// identify the network either, so entries of two networks must not mix in one memo.
void EmbeddingNetwork::ComputeFinalScores(const std::vector<FeatureVector>& features,
                                          ScoreMemo* memo, std::vector<float>* scores) const {
  std::string& key = memo->key_;
  key.clear();
  const auto append = [&key](const auto& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof(value));
  };
  // Features that cannot change the scores are left out of the key, so that windows that
  // differ only in them share one entry.
  for (int i = 0; i < static_cast<int>(features.size()); ++i) {
    const FeatureVector& vector = features[i];
    append(static_cast<int32_t>(vector.size()));
    for (int e = 0; e < vector.size(); ++e) {
      if (i < num_spaces() && IsSilent(i, *vector.type(e))) continue;
      append(static_cast<int32_t>(vector.type(e)->base()));
      append(vector.value(e));
    }
  }
  if (auto it = memo->starts_.find(key); it != memo->starts_.end()) {
    const float* start = memo->scores_.data() + it->second;
    scores->assign(start, start + num_classes());
    return;
  }
  // The first-layer products grow with the distinct values seen: bounded along with it.
  constexpr size_t kMaxFirstLayerFloats = size_t{4} << 20;
  // Tested before computing, so one call may still take the products past 4194304 floats, which at
  // 64 outputs is 65536 products. `key` refers to memo->key_ and is read again after this, so
  // Clear has to leave that member alone.
  if (memo->starts_.size() >= memo->max_entries_ ||
      memo->first_layer_.products_.size() >= kMaxFirstLayerFloats) {
    memo->Clear();
  }
  ComputeFinalScores(features, &memo->first_layer_, scores);
  PELKM_CHECK_EQ(static_cast<int>(scores->size()), num_classes());
  // The start is the size before the scores are appended, so these two steps cannot be swapped.
  memo->starts_.emplace(key, memo->scores_.size());
  memo->scores_.insert(memo->scores_.end(), scores->begin(), scores->end());
}

// Runs the layers from first_layer to the last. With first_layer above 0, `input` is the
// unrectified output of the layer before. `scores` must not be the same vector as `input`, because
// an output is overwritten with the bias before the input is read.
void EmbeddingNetwork::ComputeLayers(int first_layer, const std::vector<float>& input,
                                     std::vector<float>* scores) const {
  thread_local std::vector<float> buffers[2];
  const std::vector<float>* x = &input;
  const int layers = static_cast<int>(layer_weights_.size());
  for (int j = first_layer; j < layers; ++j) {
    const Matrix& weights = layer_weights_[j];
    const Matrix& bias = layer_biases_[j];
    // Buffers alternate by parity so that a layer does not write the one it reads: of three
    // layers, 0 writes buffers[0], 1 reads it and writes buffers[1], and 2 reads that and writes
    // `scores`.
    std::vector<float>* y = j + 1 == layers ? scores : &buffers[j % 2];
    const float* bias_values = static_cast<const float*>(bias.elements);
    y->assign(bias_values, bias_values + bias.rows);
    PELKM_CHECK_EQ(weights.cols, static_cast<int>(y->size()));
    PELKM_CHECK_EQ(weights.rows, static_cast<int>(x->size()));
    if (weights.quant_type == QuantizationType::FLOAT16) {
      float* out = y->data();
      for (int k = 0; k < weights.rows; ++k) {
        const float value = (*x)[k];
        // The rectified-linear activation of the previous layer, applied on input.
        if (j > 0 && value <= 0) continue;
        AddFloat16Row(weights, k, value, out);
      }
    } else {
      // y += W^T x over the inputs that contribute: every positive input of a later layer
      // (the previous layer's rectified-linear activation) and every nonzero one of the
      // first. Their weight rows are contiguous in row-major order, and a sparse input
      // (partly empty embeddings, mostly inactive units) costs only its active rows.
      thread_local std::vector<int> active;
      // The list outlives the layer and the call, so indices left from earlier use have to go
      // first.
      active.clear();
      for (int k = 0; k < weights.rows; ++k) {
        const float value = (*x)[k];
        if (j > 0 ? value > 0 : value != 0) active.push_back(k);
      }
      dense_kernels::AddRows()(static_cast<const float*>(weights.elements), weights.cols,
                               x->data(), active.data(), static_cast<int>(active.size()),
                               y->data());
    }
    // The output is passed on with its negative values, which the next layer skips; those of the
    // last layer reach the caller unchanged.
    x = y;
  }
}

}  // namespace nlp_pelk::mobile
