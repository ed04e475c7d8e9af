// The forward computation of an embedding network: the rows that the feature values select
// from each space's embedding matrix are concatenated and pass through fully connected
// hidden layers with rectified-linear activation to one raw score per class.
//
// Quantised embeddings are dequantised on the fly while they are added into the
// concatenated input. The activation is applied on input: a later layer skips
// non-positive inputs, so the stored hidden outputs are the values before activation.
//
// A network keeps a pointer to its parameters, which must outlive it. Read-only after
// construction: several threads may compute at once, each with its own vectors.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "nlp/pelk/components/common/mobile/embedding_network_params.h"
#include "nlp/pelk/components/common/mobile/feature_extractor.h"

namespace nlp_pelk::mobile {

class EmbeddingNetwork {
 public:
  using Matrix = EmbeddingNetworkParams::Matrix;

  // A network over parameters whose shapes agree: one embedding matrix per space, known
  // element types, layers that chain (the first layer may take extra inputs after the
  // concatenated embeddings), one-column biases of the layers' output sizes and a final
  // layer. InvalidArgument names the first disagreement.
  static absl::StatusOr<std::unique_ptr<EmbeddingNetwork>> Create(
      const EmbeddingNetworkParams* model);

  // The same checks, for parameters on their own.
  static absl::Status Validate(const EmbeddingNetworkParams& model);

  // REQUIRES: Validate(*model) is OK (a disagreement is a check failure here).
  explicit EmbeddingNetwork(const EmbeddingNetworkParams* model);
  virtual ~EmbeddingNetwork() = default;

  // Whether features of these types (per space, in `base` order) stay inside the network:
  // no more slots than the space has, and no identifier beyond its embedding matrix.
  absl::Status CheckFeatureSpaces(
      const std::vector<std::vector<FeatureType*>>& types_per_space) const;

  // One raw score per class (no normalisation). `features` holds one vector per space, in
  // space order; `extra_inputs` follow the concatenated embeddings as inputs of the first
  // layer. REQUIRES: every value lies in its type's domain (see CheckFeatureSpaces), and
  // extra_inputs has as many elements as the first layer takes beyond the embeddings.
  void ComputeFinalScores(const std::vector<FeatureVector>& features,
                          std::vector<float>* scores) const;
  void ComputeFinalScores(const std::vector<FeatureVector>& features,
                          const std::vector<float>& extra_inputs,
                          std::vector<float>* scores) const;

  // A caller's memo of the first layer's product with single embedding rows, for a caller
  // that scores many objects with few distinct feature values (every character of a text).
  // Belongs to one network and one thread at a time; grows with the distinct values seen.
  class FirstLayerCache {
   public:
    void Clear() {
      starts_.clear();
      products_.clear();
    }

   private:
    friend class EmbeddingNetwork;
    absl::flat_hash_map<uint64_t, size_t> starts_;  // (concat offset, id) -> product start
    std::vector<float> products_;
  };

  // ComputeFinalScores without extra inputs, through `cache`: the same scores up to
  // floating-point rounding, at the cost of the first layer only once per distinct feature
  // value and slot. Falls back to the plain computation when the first layer is stored in
  // another form than floats or takes extra inputs.
  void ComputeFinalScores(const std::vector<FeatureVector>& features, FirstLayerCache* cache,
                          std::vector<float>* scores) const;

  // A caller's memo of whole computations, for a caller whose objects often repeat all
  // their feature values at once (the characters around a position in repetitive text).
  // Keyed by every (slot, value) of the features; cleared once it holds `max_entries`
  // tuples, so it stays bounded on text that never repeats. Belongs to one network and one
  // thread at a time; it holds its own FirstLayerCache for the computations it misses.
  class ScoreMemo {
   public:
    explicit ScoreMemo(size_t max_entries = size_t{1} << 15) : max_entries_(max_entries) {}
    void Clear() {
      starts_.clear();
      scores_.clear();
      first_layer_.Clear();
    }
    size_t size() const { return starts_.size(); }

   private:
    friend class EmbeddingNetwork;
    absl::flat_hash_map<std::string, size_t> starts_;  // feature tuple -> scores start
    std::vector<float> scores_;
    std::string key_;  // scratch
    FirstLayerCache first_layer_;
    size_t max_entries_;
  };

  // ComputeFinalScores through `memo`: a repeated tuple of feature values gets the scores
  // its first sight got, bit for bit; a new one is computed through the memo's
  // FirstLayerCache (the same scores up to floating-point rounding).
  void ComputeFinalScores(const std::vector<FeatureVector>& features, ScoreMemo* memo,
                          std::vector<float>* scores) const;

  // The concatenated embeddings of `features`, resized to concat_size().
  void ConcatEmbeddings(const std::vector<FeatureVector>& features,
                        std::vector<float>* concat) const;

  // Whether slot `slot` of space `space` (a feature type's base()) can change the scores:
  // false when every embedding row of the space is zero and the first layer's weights for
  // the slot are finite, or those weights are all zero and every embedding row finite. A
  // discrete feature in a slot that does not matter adds exactly zero to the first layer,
  // whatever its value; the memos leave such features out.
  bool SlotMatters(int space, int slot) const { return slot_matters_[space][slot]; }

  int concat_size() const { return concat_size_; }
  int num_extra_inputs() const { return layer_weights_.front().rows - concat_size_; }
  int num_spaces() const { return static_cast<int>(embedding_matrices_.size()); }
  int num_classes() const { return layer_weights_.back().cols; }

 private:
  // Fills slot_matters_.
  void FindSilentSlots();
  // Whether the feature can be left out of the memos (see SlotMatters).
  bool IsSilent(int space, const FeatureType& type) const {
    const std::vector<bool>& slots = slot_matters_[space];
    return !type.is_continuous() && type.base() >= 0 &&
           type.base() < static_cast<int>(slots.size()) && !slots[type.base()];
  }

  // Layers first_layer .. last on `input`, the last one's output into `scores`.
  void ComputeLayers(int first_layer, const std::vector<float>& input,
                     std::vector<float>* scores) const;

  const EmbeddingNetworkParams* model_;  // not owned
  std::vector<Matrix> embedding_matrices_;
  std::vector<int> num_features_;         // per space
  std::vector<int> concat_offset_;        // per space
  std::vector<int> embedding_row_bytes_;  // per space
  int concat_size_ = 0;
  std::vector<std::vector<bool>> slot_matters_;  // per space, per slot
  // The hidden layers in order, then the final layer.
  std::vector<Matrix> layer_weights_;
  std::vector<Matrix> layer_biases_;
};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_H_
