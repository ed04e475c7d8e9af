// Sequences of small objects stored per bucket (a lattice vertex): each bucket is one
// growable pool, and a saved sequence is known by the offset where it begins in its pool.
// The decoders keep the input paths of their edges this way instead of a vector per edge.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_OBJECT_SEQUENCE_BUCKETS_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_OBJECT_SEQUENCE_BUCKETS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace z18a_vuvir::engine::hmm {

// Dropped pools keep their room: a decoder that decodes again and again reuses them.
template <typename T>
class ObjectSequenceBuckets {
 public:
  // Appends the objects (or what `project` makes of each), each narrowed to T, to pool
  // `index` (made when missing) and answers the offset at which they begin.
  template <typename Iterator, typename Projection = std::identity>
  uint32_t SaveObjects(size_t index, Iterator first, Iterator last, Projection project = {}) {
    if (index >= pools_.size()) pools_.resize(index + 1);
    // Pools from count_ on were emptied when they were dropped.
    if (index >= count_) count_ = index + 1;
    std::vector<T>& pool = pools_[index];
    const auto offset = static_cast<uint32_t>(pool.size());
    for (; first != last; ++first) pool.push_back(static_cast<T>(std::invoke(project, *first)));
    return offset;
  }
  // The pool of `index`; empty when there is none.
  const std::vector<T>& pool(size_t index) const {
    return index < count_ ? pools_[index] : kEmpty;
  }
  size_t size() const { return count_; }
  // Drops the pools from `count` on.
  void Truncate(size_t count) {
    for (size_t i = count; i < count_; ++i) pools_[i].clear();
    if (count < count_) count_ = count;
  }

 private:
  // Not a function's local, so that reading it needs no guard on every stored path.
  inline static const std::vector<T> kEmpty;
  std::vector<std::vector<T>> pools_;
  size_t count_ = 0;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_OBJECT_SEQUENCE_BUCKETS_H_
