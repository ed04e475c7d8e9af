// The search's dense matrix: one vector of elements in column-major order.
#ifndef LEXORA_NLP_OSTREL_BASE_MATRIX_H_
#define LEXORA_NLP_OSTREL_BASE_MATRIX_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/logging.h"

namespace ostrel_base {

template <typename T>
class Matrix {
 public:
  Matrix() = default;
  // REQUIRES: rows >= 0, cols >= 0. Every element is `fill`; no storage when either is 0.
  Matrix(int64_t rows, int64_t cols, const T& fill) : rows_(rows), cols_(cols) {
    LX_CHECK(rows >= 0 && cols >= 0);
    values_.assign(static_cast<size_t>(rows * cols), fill);
  }

  int64_t rows() const { return rows_; }
  int64_t cols() const { return cols_; }
  size_t size() const { return values_.size(); }

  // Element (r, c) lives at index r + rows * c. REQUIRES: 0 <= r < rows, 0 <= c < cols.
  static size_t Index(int64_t r, int64_t c, int64_t rows) {
    return static_cast<size_t>(r + rows * c);
  }
  T& operator()(int64_t r, int64_t c) { return values_[Index(r, c, rows_)]; }
  const T& operator()(int64_t r, int64_t c) const { return values_[Index(r, c, rows_)]; }

  const std::vector<T>& values() const { return values_; }

 private:
  std::vector<T> values_;
  int64_t rows_ = 0;
  int64_t cols_ = 0;
};

}  // namespace ostrel_base

#endif  // LEXORA_NLP_OSTREL_BASE_MATRIX_H_
