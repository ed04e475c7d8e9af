// Intrusive reference counting for the runtime's synchronisation objects.
//
//   ref_ptr<Fence> fence = make_ref<Fence>("name");   // count 1, owned by `fence`
//   ref_ptr<WaitableObject> object = fence;            // count 2
//
// A `RefObject<T>` starts with a count of 1 that belongs to its creator. `make_ref` and
// `assign_ref` adopt that first reference; `add_ref` takes a new one. When the count
// drops to zero the object is deleted through T, whose destructor must be virtual when
// objects are deleted through a base.
//
// Thread safety: counts change atomically, so references to one object may be taken and
// dropped on any threads; a single `ref_ptr` is not safe for concurrent mutation.
#ifndef QUORREL_DEVICE_BASE_REF_PTR_H_
#define QUORREL_DEVICE_BASE_REF_PTR_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace quorrel::device {

template <typename T>
class RefObject {
 public:
  RefObject() = default;
  // A copy is a new object: it starts with its own single reference.
  RefObject(const RefObject&) : counter_(1) {}
  RefObject& operator=(const RefObject&) { return *this; }

  void AddReference() const { counter_.fetch_add(1, std::memory_order_relaxed); }
  void ReleaseReference() const {
    if (counter_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete static_cast<const T*>(this);
    }
  }
  int64_t ref_count() const { return counter_.load(std::memory_order_acquire); }

 protected:
  ~RefObject() = default;

 private:
  mutable std::atomic<int64_t> counter_{1};
};

template <typename T>
class ref_ptr {
 public:
  ref_ptr() = default;
  ref_ptr(std::nullptr_t) {}  // NOLINT: implicit like a null pointer

  ref_ptr(const ref_ptr& other) : ptr_(other.ptr_) {
    if (ptr_) ptr_->AddReference();
  }
  ref_ptr(ref_ptr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ref_ptr(const ref_ptr<U>& other) : ptr_(other.get()) {  // NOLINT
    if (ptr_) ptr_->AddReference();
  }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ref_ptr(ref_ptr<U>&& other) noexcept : ptr_(other.release()) {}  // NOLINT

  ~ref_ptr() { reset(); }

  ref_ptr& operator=(ref_ptr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  // Drops the reference, if any.
  void reset() {
    if (T* old = std::exchange(ptr_, nullptr)) old->ReleaseReference();
  }
  // Gives up the reference without dropping it.
  T* release() { return std::exchange(ptr_, nullptr); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  friend bool operator==(const ref_ptr& a, const ref_ptr& b) { return a.ptr_ == b.ptr_; }
  friend bool operator==(const ref_ptr& a, std::nullptr_t) { return a.ptr_ == nullptr; }

 private:
  template <typename U>
  friend ref_ptr<U> assign_ref(U* p);
  explicit ref_ptr(T* adopted) : ptr_(adopted) {}

  T* ptr_ = nullptr;
};

// Wraps `p` and takes over the reference its creator holds (no count change).
template <typename T>
ref_ptr<T> assign_ref(T* p) {
  return ref_ptr<T>(p);
}

// Wraps `p` with a new reference (count + 1).
template <typename T>
ref_ptr<T> add_ref(T* p) {
  if (p) p->AddReference();
  return assign_ref(p);
}

// Creates an object whose first reference the result holds.
template <typename T, typename... Args>
ref_ptr<T> make_ref(Args&&... args) {
  return assign_ref(new T(std::forward<Args>(args)...));
}

}  // namespace quorrel::device

#endif  // QUORREL_DEVICE_BASE_REF_PTR_H_
