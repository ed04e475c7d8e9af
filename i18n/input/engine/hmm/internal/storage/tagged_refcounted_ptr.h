// Counted holders of shared engine data, and the handle that owns one reference.
//
// A TaggedRefcountedPtr<T> owns one T (a stored setting's bytes, a loaded data model) and
// counts its references; the last DecRef deletes the object and the holder. The tag is
// the owner's note to the other holders: 1 means "replaced or withdrawn, fetch again".
//
//   TaggedRefcountedPtr<std::string>* holder =
//       TaggedRefcountedPtr<std::string>::Create(std::make_unique<std::string>(bytes));
//   refcount::reffed_ptr<TaggedRefcountedPtr<std::string>> handle(holder);  // adopts
//
// Thread safety: IncRef, DecRef and the tag may be used from any thread. Increments need no
// ordering; a decrement is acquire-release so that the thread that frees the object sees
// every other holder's last use of it.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TAGGED_REFCOUNTED_PTR_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TAGGED_REFCOUNTED_PTR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace z18a_vuvir::engine::hmm {

template <typename T>
class TaggedRefcountedPtr {
 public:
  // A holder with count 1 (the creator's reference) and tag 0 that owns `object`.
  static TaggedRefcountedPtr* Create(std::unique_ptr<T> object) {
    return new TaggedRefcountedPtr(std::move(object));
  }

  TaggedRefcountedPtr(const TaggedRefcountedPtr&) = delete;
  TaggedRefcountedPtr& operator=(const TaggedRefcountedPtr&) = delete;

  // The object; null when the holder was made without one.
  T* get() const { return object_.get(); }

  void IncRef() { count_.fetch_add(1, std::memory_order_relaxed); }
  // Releases one reference; true when it was the last, in which case the object and this
  // holder are gone.
  bool DecRef() {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
    delete this;
    return true;
  }
  int32_t ref_count() const { return count_.load(std::memory_order_acquire); }

  // 0 while current, 1 once the owner replaced or withdrew the object.
  int32_t tag() const { return tag_.load(std::memory_order_acquire); }
  void set_tag(int32_t tag) { tag_.store(tag, std::memory_order_release); }

 private:
  explicit TaggedRefcountedPtr(std::unique_ptr<T> object) : object_(std::move(object)) {}
  ~TaggedRefcountedPtr() = default;

  std::unique_ptr<T> object_;
  std::atomic<int32_t> count_{1};
  std::atomic<int32_t> tag_{0};
};

}  // namespace z18a_vuvir::engine::hmm

namespace z18a_vuvir::engine::refcount {

// Owns one reference on a counted holder (anything with IncRef and DecRef), possibly
// none. Constructing from a pointer adopts a reference the caller already has (as handed
// out by the managers' RefAndGet operations); copying takes another.
template <typename Holder>
class reffed_ptr {
 public:
  reffed_ptr() = default;
  explicit reffed_ptr(Holder* holder) : holder_(holder) {}
  reffed_ptr(const reffed_ptr& other) : holder_(other.holder_) {
    if (holder_ != nullptr) holder_->IncRef();
  }
  reffed_ptr(reffed_ptr&& other) noexcept : holder_(std::exchange(other.holder_, nullptr)) {}
  reffed_ptr& operator=(reffed_ptr other) noexcept {
    std::swap(holder_, other.holder_);
    return *this;
  }
  ~reffed_ptr() { reset(); }

  // Releases the held reference (if any) and adopts `holder`'s.
  void reset(Holder* holder = nullptr) {
    Holder* old = std::exchange(holder_, holder);
    if (old != nullptr) old->DecRef();
  }
  // Gives up the reference without releasing it.
  Holder* release() { return std::exchange(holder_, nullptr); }

  Holder* get() const { return holder_; }
  Holder* operator->() const { return holder_; }
  explicit operator bool() const { return holder_ != nullptr; }

 private:
  Holder* holder_ = nullptr;
};

// A handle on a shared model that views it as the derived class X. REQUIRES: the held
// object is an X (the caller knows the class from the name it created the model by).
template <typename Holder, typename X>
class ReffedBasePtr {
 public:
  ReffedBasePtr() = default;
  explicit ReffedBasePtr(Holder* holder) : handle_(holder) {}

  X* get() const {
    return handle_ ? static_cast<X*>(handle_->get()) : nullptr;
  }
  X* operator->() const { return get(); }
  explicit operator bool() const { return static_cast<bool>(handle_); }
  const reffed_ptr<Holder>& handle() const { return handle_; }
  void reset(Holder* holder = nullptr) { handle_.reset(holder); }

 private:
  reffed_ptr<Holder> handle_;
};

}  // namespace z18a_vuvir::engine::refcount

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TAGGED_REFCOUNTED_PTR_H_
