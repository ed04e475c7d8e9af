// A bounded container that keeps the best N of the elements offered to it.
//
// The kept elements are the first min(N, stored) slots. Once N + 1 elements have been
// offered, one extra slot past the kept ones holds the element most recently turned away;
// it is never part of the result. While the kept elements form a heap, the worst of them
// sits at index 0, so an offer that cannot beat it costs one comparison.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_TOP_N_VECTOR_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_TOP_N_VECTOR_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace z18a_vuvir::engine {

// `Compare` (a, b) is true when a ranks before (is better than) b. With `kReserve`, room
// for min(N + 1, 64) elements is taken at construction.
template <typename T, typename Compare, bool kReserve>
class TopNVector {
 public:
  using value_type = T;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  explicit TopNVector(size_t n) : capacity_n_(Capped(n)) {
    if (kReserve) elements_.reserve(std::min<size_t>(n + 1, 64));
  }
  // Capacity n, whatever the reserve flag taking room only as elements come (the vector's
  // own growth), for owners that keep many containers of which most hold a few elements.
  struct RoomAsNeeded {};
  TopNVector(size_t n, RoomAsNeeded) : capacity_n_(Capped(n)) {}

  void push(const T& x) { Push(x); }
  // The same, taking the element's contents where it is kept.
  void push(T&& x) { Push(std::move(x)); }
  // push of the element T's constructor makes of `args`: made in place while the container
  // is not full, so that it is not moved in.
  template <typename... Args>
  void emplace(Args&&... args) {
    if (elements_.size() >= capacity_n_) {
      Push(T(std::forward<Args>(args)...));
      return;
    }
    elements_.emplace_back(std::forward<Args>(args)...);
    is_heap_ = false;
  }

  // The worst kept element. REQUIRES: size() > 0.
  const T& back() {
    if (!is_heap_) {
      std::make_heap(elements_.begin(), elements_.begin() + size(), cmp_);
      is_heap_ = true;
    }
    return elements_[0];
  }

  // Removes the worst kept element; nothing when empty.
  void pop() {
    if (elements_.size() == size_t{capacity_n_} + 1) elements_.pop_back();
    if (elements_.empty()) return;
    if (!is_heap_) {
      std::make_heap(elements_.begin(), elements_.end(), cmp_);
      is_heap_ = true;
    }
    if (elements_.size() == 1) {
      elements_.clear();
      return;
    }
    std::pop_heap(elements_.begin(), elements_.end(), cmp_);
    elements_.pop_back();
  }

  // Orders the kept elements by `ordering`; index order is then that order.
  template <typename Ordering>
  void sort(Ordering ordering) {
    std::sort(elements_.begin(), elements_.begin() + size(), ordering);
    is_heap_ = false;
  }

  // Brings the best k kept elements to positions 0 .. k - 1 (a heap with the worst of them
  // at 0); the other kept elements follow them.
  void extract_top_n(size_t k) {
    const size_t kept = size();
    if (k == 0 || k >= kept) return;
    const auto first = elements_.begin();
    std::make_heap(first, first + k, cmp_);
    for (size_t i = k; i < kept; ++i) {
      if (!cmp_(elements_[i], elements_[0])) continue;
      std::swap(elements_[i], elements_[k]);
      std::push_heap(first, first + k + 1, cmp_);
      std::pop_heap(first, first + k + 1, cmp_);
    }
    is_heap_ = false;
  }

  // Tells the container that a kept element was changed in place (a raised score): the
  // heap order is rebuilt before it is relied on again.
  void element_changed() { is_heap_ = false; }

  void shrink_elements() {
    if (elements_.capacity() > elements_.size()) elements_.shrink_to_fit();
  }

  size_t size() const { return std::min<size_t>(capacity_n_, elements_.size()); }
  bool empty() const { return size() == 0; }
  // Whether it holds no element, kept or turned away: nothing was offered since it was
  // made or cleared (or every element was popped). Unlike empty(), false for a container
  // that keeps none (N = 0) once it was offered one.
  bool holds_nothing() const { return elements_.empty(); }
  size_t capacity_n() const { return capacity_n_; }
  bool is_heap() const { return is_heap_; }
  void clear() {
    elements_.clear();
    is_heap_ = false;
  }
  // Empty, keeping the best n from now on; the room taken stays.
  void reset(size_t n) {
    clear();
    capacity_n_ = Capped(n);
  }

  // REQUIRES: i < size().
  T& operator[](size_t i) { return elements_[i]; }
  const T& operator[](size_t i) const { return elements_[i]; }

  iterator begin() { return elements_.begin(); }
  iterator end() { return elements_.begin() + size(); }
  const_iterator begin() const { return elements_.begin(); }
  const_iterator end() const { return elements_.begin() + size(); }

 private:
  // No caller keeps anywhere near 2^32 - 1 elements; a 32-bit bound keeps the container at
  // four words, the size of a lattice's per-vertex slot.
  static uint32_t Capped(size_t n) {
    return static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
  }

  template <typename U>
  void Push(U&& x) {
    const size_t n = capacity_n_;
    if (elements_.size() == n + 1 && !is_heap_) {
      if (n > 1) std::make_heap(elements_.begin(), elements_.begin() + n, cmp_);
      is_heap_ = true;
    }
    if (elements_.size() < n + 1) {
      elements_.push_back(std::forward<U>(x));
      is_heap_ = false;
      if (elements_.size() == n + 1) {
        if (elements_.size() > 1) {
          std::make_heap(elements_.begin(), elements_.end(), cmp_);
          std::pop_heap(elements_.begin(), elements_.end(), cmp_);
        }
        is_heap_ = true;
      }
      return;
    }
    if (n == 0) {  // nothing is kept: the offer only takes the scratch slot
      elements_[0] = std::forward<U>(x);
      return;
    }
    if (!cmp_(x, elements_[0])) return;
    elements_[n] = std::forward<U>(x);
    std::push_heap(elements_.begin(), elements_.end(), cmp_);
    std::pop_heap(elements_.begin(), elements_.end(), cmp_);
  }

  std::vector<T> elements_;
  uint32_t capacity_n_;
  bool is_heap_ = false;
  [[no_unique_address]] Compare cmp_;
};

}  // namespace z18a_vuvir::engine

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_TOP_N_VECTOR_H_
