// Memory handed out in order from large blocks and released all at once with the arena.
// Only the most recent allocation can be handed back early, which lets a short-lived
// object made last (a command built and then refused) cost nothing.
//
//   lexora::Arena arena;
//   Foo* foo = arena.New<Foo>(1, 2);
//   arena.Delete(foo);  // runs the destructor; the memory returns only if foo was last
//
// Thread safety: none.
#ifndef LEXORA_BASE_ARENA_H_
#define LEXORA_BASE_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace lexora {

class Arena {
 public:
  static constexpr size_t kBlockSize = 32768;

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() = default;

  // `size` bytes aligned to `alignment` (a power of two). A request larger than a block
  // gets a block of its own.
  void* Allocate(size_t size, size_t alignment = alignof(std::max_align_t));
  // Hands `ptr` back when it is the most recent allocation; otherwise its memory stays
  // until the arena goes. Null does nothing.
  void Free(void* ptr);

  template <typename T, typename... Args>
  T* New(Args&&... args) {
    return new (Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }
  // Default-constructed array of `count` elements.
  template <typename T>
  T* NewArray(size_t count) {
    if (count == 0) return nullptr;
    T* items = static_cast<T*>(Allocate(sizeof(T) * count, alignof(T)));
    for (size_t i = 0; i < count; ++i) new (items + i) T();
    return items;
  }
  template <typename T>
  void Delete(T* object) {
    if (!object) return;
    object->~T();
    Free(object);
  }

  size_t block_count() const { return blocks_.size(); }
  // Bytes handed out and not handed back, including alignment padding.
  size_t bytes_used() const { return bytes_used_; }

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
  };

  std::vector<Block> blocks_;
  size_t used_in_current_ = 0;  // bytes in use in blocks_.back()
  void* last_ = nullptr;         // most recent allocation
  size_t last_start_ = 0;        // used_in_current_ before it (padding included)
  size_t bytes_used_ = 0;
};

}  // namespace lexora

#endif  // LEXORA_BASE_ARENA_H_
