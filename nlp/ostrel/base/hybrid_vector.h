// Feature values and weights of the decoder framework: a dense part addressed by position
// for the features every object has, plus sparse (id, value) entries for the features only
// some objects have.
//
// Used as HybridVectorT<uint64_t, double>. Sort() reorders the sparse part of a const
// vector (the members are mutable), so a vector shared by several readers must be sorted
// once before they start; vectors are not shared between threads otherwise.
#ifndef LEXORA_NLP_OSTREL_BASE_HYBRID_VECTOR_H_
#define LEXORA_NLP_OSTREL_BASE_HYBRID_VECTOR_H_

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "nlp/ostrel/base/hybrid_vector.pb.h"

namespace ostrel_base {

// The sparse-only form: (id, value) pairs and whether they are in strictly ascending order.
template <typename IdT, typename ValueT>
struct SparseFeatureVectorT {
  std::vector<std::pair<IdT, ValueT>> entries;
  bool sorted = true;
};

template <typename IdT, typename ValueT>
class HybridVectorT {
 public:
  using Entry = std::pair<IdT, ValueT>;

  HybridVectorT() = default;
  HybridVectorT(size_t dense_size, size_t sparse_reserve) : dense_(dense_size, ValueT(0)) {
    sparse_.reserve(sparse_reserve);
  }
  explicit HybridVectorT(const SparseFeatureVectorT<IdT, ValueT>& sparse)
      : sparse_(sparse.entries), sorted_(sparse.sorted) {}

  // Element i: dense_[i] below the dense size, else the value of the (i - dense size)-th
  // sparse entry. REQUIRES: i < dense size + sparse size.
  ValueT operator[](size_t i) const {
    return i < dense_.size() ? dense_[i] : sparse_[i - dense_.size()].second;
  }

  std::vector<ValueT>& dense() { return dense_; }
  const std::vector<ValueT>& dense() const { return dense_; }
  const std::vector<Entry>& sparse() const { return sparse_; }
  void ClearSparse() {
    sparse_.clear();
    sorted_ = true;
  }
  bool sorted() const { return sorted_; }

  // A zero value is not stored.
  void PushBackSparse(const Entry& entry) {
    if (entry.second == ValueT(0)) return;
    sorted_ = sparse_.empty() || (sorted_ && sparse_.back().first < entry.first);
    sparse_.push_back(entry);
  }

  // Orders the sparse part by id (equal ids in unspecified order). O(n log n) once, then
  // free until the next out-of-order push.
  void Sort() const {
    if (sorted_) return;
    std::sort(sparse_.begin(), sparse_.end(),
              [](const Entry& a, const Entry& b) { return a.first < b.first; });
    sorted_ = true;
  }

  // REQUIRES: equal dense sizes.
  ValueT DotProduct(const HybridVectorT& hybrid) const {
    LX_CHECK(dense_.size() == hybrid.dense_.size());
    ValueT d = 0;
    for (size_t i = 0; i < dense_.size(); ++i) d = std::fma(dense_[i], hybrid.dense_[i], d);
    Sort();
    hybrid.Sort();
    return d + Intersection(hybrid);
  }

  // Sum of the products of the values of the sparse ids both vectors hold. REQUIRES: both
  // sparse parts sorted. Walks the shorter list and binary-searches the longer one from the
  // last match on: O(s log l).
  ValueT Intersection(const HybridVectorT& other) const {
    const std::vector<Entry>& a = sparse_.size() <= other.sparse_.size() ? sparse_ : other.sparse_;
    const std::vector<Entry>& b = sparse_.size() <= other.sparse_.size() ? other.sparse_ : sparse_;
    ValueT sum = 0;
    auto from = b.begin();
    for (const Entry& e : a) {
      from = std::lower_bound(from, b.end(), e.first,
                              [](const Entry& x, const IdT& id) { return x.first < id; });
      if (from == b.end()) break;
      if (from->first == e.first) {
        sum = std::fma(e.second, from->second, sum);
        ++from;
      }
    }
    return sum;
  }

  // this = op(this, hybrid), element by element; a sparse id missing on one side counts as
  // 0 there, and a zero result is not stored. REQUIRES: equal dense sizes.
  template <typename Op>
  void AssignOpT(const HybridVectorT& hybrid, Op op) {
    LX_CHECK(dense_.size() == hybrid.dense_.size());
    for (size_t i = 0; i < dense_.size(); ++i) dense_[i] = op(dense_[i], hybrid.dense_[i]);
    Sort();
    hybrid.Sort();
    std::vector<Entry> merged;
    merged.reserve(sparse_.size() + hybrid.sparse_.size());
    auto add = [&merged](IdT id, ValueT value) {
      if (value != ValueT(0)) merged.emplace_back(id, value);
    };
    size_t i = 0, j = 0;
    while (i < sparse_.size() || j < hybrid.sparse_.size()) {
      if (j == hybrid.sparse_.size() ||
          (i < sparse_.size() && sparse_[i].first < hybrid.sparse_[j].first)) {
        add(sparse_[i].first, op(sparse_[i].second, ValueT(0)));
        ++i;
      } else if (i == sparse_.size() || hybrid.sparse_[j].first < sparse_[i].first) {
        add(hybrid.sparse_[j].first, op(ValueT(0), hybrid.sparse_[j].second));
        ++j;
      } else {
        add(sparse_[i].first, op(sparse_[i].second, hybrid.sparse_[j].second));
        ++i;
        ++j;
      }
    }
    sparse_ = std::move(merged);
    sorted_ = true;
  }

  static ValueT Plus(const ValueT& a, const ValueT& b) { return a + b; }

  // Sparse entries in stored order, then the dense values.
  void Serialize(HybridVectorPB* pb) const {
    pb->Clear();
    for (const Entry& e : sparse_) {
      HybridVectorPB::SparsePB* s = pb->add_sparse();
      s->set_id(e.first);
      s->set_value(e.second);
    }
    for (const ValueT v : dense_) pb->add_dense(v);
  }

  // Keeps zero values and the stored order; sorted() tells whether the ids ascend.
  void Deserialize(const HybridVectorPB& pb) {
    sparse_.clear();
    sorted_ = true;
    for (const HybridVectorPB::SparsePB& s : pb.sparse()) {
      if (!sparse_.empty() && !(sparse_.back().first < s.id())) sorted_ = false;
      sparse_.emplace_back(s.id(), s.value());
    }
    dense_.assign(pb.dense().begin(), pb.dense().end());
  }

  // " (0) : <value>" per dense value, then " (<id>) : <value>" per sparse entry.
  std::string ToString() const {
    std::string out;
    char buffer[64];
    for (const ValueT v : dense_) {
      std::snprintf(buffer, sizeof(buffer), " (0) : %g", static_cast<double>(v));
      out += buffer;
    }
    for (const Entry& e : sparse_) {
      std::snprintf(buffer, sizeof(buffer), " (%" PRIu64 ") : %g", static_cast<uint64_t>(e.first),
                    static_cast<double>(e.second));
      out += buffer;
    }
    return out;
  }

 private:
  std::vector<ValueT> dense_;
  mutable std::vector<Entry> sparse_;
  mutable bool sorted_ = true;
};

using HybridVector = HybridVectorT<uint64_t, double>;

}  // namespace ostrel_base

#endif  // LEXORA_NLP_OSTREL_BASE_HYBRID_VECTOR_H_
