/*
 * Keeps a short dimension list inline in dims_, with rank_ telling how many leading slots count.
 * The constructors check the rank before they copy, while the edits shift entries in place and
 * leave room and position to the caller. Counting, axis lookup, printing and comparison read only
 * the leading slots, so values left behind by an erase never show.
 */
#include "quorrel/device/inference/shape.h"

#include <algorithm>
#include <limits>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"

namespace quorrel::device::inference {

Shape::Shape(const int* dims, int size) {
  LX_CHECK(size <= kMaxRank) << "Max rank of " << kMaxRank << ", shape has " << size;
  rank_ = size;
  std::copy(dims, dims + size, dims_);
}

Shape::Shape(const flatbuffers::Vector<int32_t>* dims) {
  if (dims == nullptr) return;
  const int size = static_cast<int>(dims->size());
  LX_CHECK(size <= kMaxRank) << "Max rank of " << kMaxRank << ", shape has " << size;
  rank_ = size;
  for (int i = 0; i < size; ++i) dims_[i] = dims->Get(i);
}

absl::Span<const int> Shape::subspan(int pos, int len) const {
  if (len < 0) len = rank_ - pos;
  return absl::Span<const int>(dims_ + pos, len);
}

void Shape::push_back(int dim) { dims_[rank_++] = dim; }

void Shape::insert(int* pos, int dim) {
  // Copying backward moves the last entry first, so no entry is overwritten before it has moved.
  // rank_ grows last because end() is computed from it.
  std::copy_backward(pos, end(), end() + 1);
  *pos = dim;
  ++rank_;
}

void Shape::erase(int* pos) {
  std::copy(pos + 1, end(), pos);
  --rank_;
}

int32_t Shape::element_count() const {
  if (rank_ <= 0) return 1;
  // This needs its own pass: multiplied in, the -1 in [2,-1,3] would give -6 instead of 0.
  for (int i = 0; i < rank_; ++i) {
    if (dims_[i] == -1) return 0;
  }
  int64_t product = 1;
  // For [65536,65536,2] the second step reaches 2^32 and is clamped to 2147483647, and the third
  // is clamped again. A later 0 still brings the product to 0.
  for (int i = 0; i < rank_; ++i) {
    product *= dims_[i];
    // |dims| < 2^31 each, so an int64 product of the running value (already clamped to
    // the int32 range) and one dim cannot overflow.
    if (product > std::numeric_limits<int32_t>::max()) {
      product = std::numeric_limits<int32_t>::max();
    } else if (product < std::numeric_limits<int32_t>::min()) {
      product = std::numeric_limits<int32_t>::min();
    }
  }
  return static_cast<int32_t>(product);
}

absl::StatusOr<int> Shape::ResolveAxis(int axis) const {
  // The range check below rejects every axis at rank 0, so a scalar's two accepted values return
  // early.
  if (rank_ == 0 && (axis == 0 || axis == -1)) return 0;
  const int resolved = axis < 0 ? axis + rank_ : axis;
  if (resolved < 0 || resolved >= rank_) {
    return absl::InvalidArgumentError(absl::StrCat("Axis ", resolved, " (orig ", axis,
                                                   ") out of bounds of rank ", rank_));
  }
  return resolved;
}

std::string Shape::DebugString() const {
  return absl::StrCat("[", absl::StrJoin(begin(), end(), ","), "]");
}

bool operator==(const Shape& a, const Shape& b) {
  return a.rank_ == b.rank_ && std::equal(a.begin(), a.end(), b.begin());
}

std::ostream& operator<<(std::ostream& stream, const Shape& shape) {
  return stream << shape.DebugString();
}

}  // namespace quorrel::device::inference
