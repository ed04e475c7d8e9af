// A doubly linked list whose links live inside its elements.
//
// An element carries one `IntrusiveLinkBase<Tag>` per list it can be on at the same time;
// a list is bound to one tag. The list never allocates. What happens to an element that
// leaves the list is decided by the hooks `OnAdd`, `OnRemove` and `OnDeallocate`:
//
//   IntrusiveList<T>                  plain list; elements are not owned
//   IntrusiveListUnrefBase<T>         same hooks as the plain list, for lists of commands
//   IntrusiveList<std::unique_ptr<T>> owns its elements: deallocation deletes them
//
//   struct Item : IntrusiveLinkBase<> { int v; };
//   IntrusiveList<std::unique_ptr<Item>> items;
//   items.push_back(std::make_unique<Item>());
//   for (Item* item : items) ...
//
// Thread safety: none; a list and the links of its elements belong to one thread at a time.
#ifndef QUORREL_DEVICE_BASE_INTRUSIVE_LIST_H_
#define QUORREL_DEVICE_BASE_INTRUSIVE_LIST_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>

namespace quorrel::device {

struct IntrusiveListDefaultTag {};

template <typename T, typename Tag>
class IntrusiveListBase;

// The (previous, next) link of one list membership.
template <typename Tag = IntrusiveListDefaultTag>
class IntrusiveLinkBase {
 public:
  IntrusiveLinkBase() = default;
  // Links are not copied: a copy is on no list.
  IntrusiveLinkBase(const IntrusiveLinkBase&) {}
  IntrusiveLinkBase& operator=(const IntrusiveLinkBase&) { return *this; }

 private:
  template <typename T, typename U>
  friend class IntrusiveListBase;
  IntrusiveLinkBase* prev_ = nullptr;
  IntrusiveLinkBase* next_ = nullptr;
  bool linked_ = false;
};

template <typename T, typename Tag = IntrusiveListDefaultTag>
class IntrusiveListBase {
 public:
  using Link = IntrusiveLinkBase<Tag>;

  // Walks forwards (or backwards with --) over the elements.
  class Iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = T*;
    using difference_type = std::ptrdiff_t;
    using pointer = T**;
    using reference = T*;

    Iterator() = default;
    Iterator(const IntrusiveListBase* list, Link* link) : list_(list), link_(link) {}
    T* operator*() const { return ToElement(link_); }
    Iterator& operator++() {
      link_ = link_->next_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    Iterator& operator--() {
      link_ = link_ ? link_->prev_ : list_->tail_;
      return *this;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.link_ == b.link_; }

   private:
    const IntrusiveListBase* list_ = nullptr;
    Link* link_ = nullptr;
  };

  IntrusiveListBase() = default;
  IntrusiveListBase(const IntrusiveListBase&) = delete;
  IntrusiveListBase& operator=(const IntrusiveListBase&) = delete;
  // Unlinks every element, first to last. Derived lists whose hooks matter clear
  // themselves in their own destructor, while their hooks still exist.
  virtual ~IntrusiveListBase() { clear(); }

  virtual void OnAdd(T* value) { (void)value; }
  virtual void OnRemove(T* value) { (void)value; }
  virtual void OnDeallocate(T* value) { (void)value; }

  bool empty() const { return count_ == 0; }
  uint64_t size() const { return count_; }
  T* front() const { return ToElement(head_); }
  T* back() const { return ToElement(tail_); }
  // The neighbours of an element on this list (null at the ends).
  T* next(T* value) const { return value ? ToElement(LinkOf(value)->next_) : nullptr; }
  T* previous(T* value) const { return value ? ToElement(LinkOf(value)->prev_) : nullptr; }
  // Whether `value` is linked through this list's tag (on this or another list).
  static bool is_linked(const T* value) { return LinkOf(const_cast<T*>(value))->linked_; }

  Iterator begin() const { return Iterator(this, head_); }
  Iterator end() const { return Iterator(this, nullptr); }

  void push_back(T* value) { insert(nullptr, value); }
  void push_front(T* value) { insert(front(), value); }

  // Links `value` before `position`; a null position appends.
  void insert(T* position, T* value) {
    Link* link = LinkOf(value);
    Link* before = position ? LinkOf(position) : nullptr;
    link->next_ = before;
    link->prev_ = before ? before->prev_ : tail_;
    if (link->prev_) {
      link->prev_->next_ = link;
    } else {
      head_ = link;
    }
    if (before) {
      before->prev_ = link;
    } else {
      tail_ = link;
    }
    link->linked_ = true;
    ++count_;
    OnAdd(value);
  }

  // Unlinks `value` and deallocates it; returns the element that followed it.
  T* erase(T* value) {
    if (!value) return nullptr;
    T* following = next(value);
    Unlink(value);
    OnDeallocate(value);
    return following;
  }

  void pop_front() { erase(front()); }

  // Unlinks `value` without deallocating it (the caller takes it over).
  void remove(T* value) {
    if (!value) return;
    Unlink(value);
    OnRemove(value);
  }

  // Moves every element of `other` to the end of this list, in order, without hooks.
  void merge_from(IntrusiveListBase* other) {
    if (other == this || other->empty()) return;
    if (tail_) {
      tail_->next_ = other->head_;
      other->head_->prev_ = tail_;
    } else {
      head_ = other->head_;
    }
    tail_ = other->tail_;
    count_ += other->count_;
    other->head_ = other->tail_ = nullptr;
    other->count_ = 0;
  }

  // Erases every element, first to last.
  void clear() {
    while (head_) erase(front());
  }

 private:
  static Link* LinkOf(T* value) { return static_cast<Link*>(value); }
  static T* ToElement(Link* link) { return link ? static_cast<T*>(link) : nullptr; }

  void Unlink(T* value) {
    Link* link = LinkOf(value);
    if (link->prev_) {
      link->prev_->next_ = link->next_;
    } else {
      head_ = link->next_;
    }
    if (link->next_) {
      link->next_->prev_ = link->prev_;
    } else {
      tail_ = link->prev_;
    }
    link->prev_ = link->next_ = nullptr;
    link->linked_ = false;
    --count_;
  }

  Link* head_ = nullptr;
  Link* tail_ = nullptr;
  uint64_t count_ = 0;
};

// A list of elements it does not own; its hooks do nothing.
template <typename T, typename Tag = IntrusiveListDefaultTag>
class IntrusiveListUnrefBase : public IntrusiveListBase<T, Tag> {};

// A list that owns its elements and deletes each one it deallocates.
template <typename T, typename Tag = IntrusiveListDefaultTag>
class IntrusiveListUniquePtrBase : public IntrusiveListBase<T, Tag> {
 public:
  ~IntrusiveListUniquePtrBase() override { this->clear(); }

  void OnDeallocate(T* value) override { delete value; }

  using IntrusiveListBase<T, Tag>::push_back;
  using IntrusiveListBase<T, Tag>::push_front;
  void push_back(std::unique_ptr<T> value) { IntrusiveListBase<T, Tag>::push_back(value.release()); }
  void push_front(std::unique_ptr<T> value) {
    IntrusiveListBase<T, Tag>::push_front(value.release());
  }
  // Unlinks `value` and hands its ownership to the caller.
  std::unique_ptr<T> take(T* value) {
    this->remove(value);
    return std::unique_ptr<T>(value);
  }
};

template <typename T, typename Tag = IntrusiveListDefaultTag>
class IntrusiveList : public IntrusiveListBase<T, Tag> {};

template <typename T, typename Tag>
class IntrusiveList<std::unique_ptr<T>, Tag> : public IntrusiveListUniquePtrBase<T, Tag> {};

}  // namespace quorrel::device

#endif  // QUORREL_DEVICE_BASE_INTRUSIVE_LIST_H_
