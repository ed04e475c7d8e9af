// A lazily pruned best-k collection.
#ifndef LEXORA_QUORREL_DEVICE_OPS_TOP_K_H_
#define LEXORA_QUORREL_DEVICE_OPS_TOP_K_H_

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace quorrel::device::ops {

// Keeps at least the k best elements by `Better` without sorting everything it is given:
// elements are appended until 2k are held, then an nth-element selection cuts the list back
// to the k best. After the first prune, an element is appended only when it beats the k-th
// best as of the last prune (items()[k - 1], which later appends never move).
template <typename T, typename Better, typename Extract>
class TopK {
 public:
  // REQUIRES: k >= 1.
  explicit TopK(int k) : k_(k) { LX_DCHECK(k_ >= 1); }

  // Adds `x` when it may still be among the k best. Returns the score an element must
  // reach to be kept: the k-th best as of the last prune, or the lowest finite float before
  // the first prune.
  float Add(T x) {
    if (!pruned_ || better_(x, items_[k_ - 1])) {
      items_.push_back(std::move(x));
      if (items_.size() >= 2 * static_cast<size_t>(k_)) Shrink();
    }
    return pruned_ ? extract_(items_[k_ - 1]) : std::numeric_limits<float>::lowest();
  }

  // Moves the k best to the front (unordered) and drops the rest.
  // REQUIRES: more than k elements held.
  void Shrink() {
    std::nth_element(items_.begin(), items_.begin() + (k_ - 1), items_.end(), better_);
    items_.resize(k_);
    pruned_ = true;
  }

  // Shrinks when more than k are held, then sorts best first.
  void ShrinkAndSort() {
    if (items_.size() > static_cast<size_t>(k_)) Shrink();
    std::sort(items_.begin(), items_.end(), better_);
  }

  int k() const { return k_; }
  bool pruned() const { return pruned_; }
  const std::vector<T>& items() const { return items_; }

 private:
  int k_;
  [[no_unique_address]] Better better_;
  [[no_unique_address]] Extract extract_;
  bool pruned_ = false;
  std::vector<T> items_;
};

}  // namespace quorrel::device::ops

#endif  // LEXORA_QUORREL_DEVICE_OPS_TOP_K_H_
