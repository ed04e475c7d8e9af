// Tensor shapes: at most `kMaxRank` dimensions, -1 for a dimension not yet known.
#ifndef QUORREL_DEVICE_INFERENCE_SHAPE_H_
#define QUORREL_DEVICE_INFERENCE_SHAPE_H_

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "flatbuffers/flatbuffers.h"

namespace quorrel::device::inference {

// A fixed-capacity list of dimensions, copied by value. Rank 0 is a scalar. It reads
// like an array of int whose size is its rank.
class Shape {
 public:
  static constexpr int kMaxRank = 6;

  Shape() = default;
  // REQUIRES: size <= kMaxRank (check failure otherwise).
  Shape(const int* dims, int size);
  Shape(std::initializer_list<int> dims) : Shape(dims.begin(), static_cast<int>(dims.size())) {}
  explicit Shape(absl::Span<const int> dims) : Shape(dims.data(), static_cast<int>(dims.size())) {}
  // A null vector gives rank 0. REQUIRES: at most kMaxRank entries.
  explicit Shape(const flatbuffers::Vector<int32_t>* dims);

  int size() const { return rank_; }
  bool empty() const { return rank_ == 0; }
  int* begin() { return dims_; }
  int* end() { return dims_ + rank_; }
  const int* begin() const { return dims_; }
  const int* end() const { return dims_ + rank_; }
  const int* data() const { return dims_; }
  int& operator[](int i) { return dims_[i]; }
  int operator[](int i) const { return dims_[i]; }

  // dims[pos] ... dims[pos + len - 1]; len -1 runs to the rank. REQUIRES: pos <= rank.
  absl::Span<const int> subspan(int pos, int len = -1) const;

  // REQUIRES: the result stays within kMaxRank; pos points into this shape's dims.
  void push_back(int dim);
  void insert(int* pos, int dim);
  void erase(int* pos);

  // 1 for rank 0; 0 when a dimension is -1 (unknown size); otherwise the product. A
  // product beyond the int32 range saturates at its limit instead of wrapping.
  int32_t element_count() const;

  // The axis counted from the front (a negative axis counts from the back). A scalar
  // accepts 0 and -1.
  absl::StatusOr<int> ResolveAxis(int axis) const;

  // "[2,-1,8]"; "[]" for rank 0.
  std::string DebugString() const;

  friend bool operator==(const Shape& a, const Shape& b);

 private:
  int rank_ = 0;
  int dims_[kMaxRank] = {};
};

// Status messages write shapes as their DebugString.
std::ostream& operator<<(std::ostream& stream, const Shape& shape);

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_SHAPE_H_
