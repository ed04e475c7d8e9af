// Recycled memory for the decoder's small objects: hypotheses, their reference counts,
// recombination points, their lists, the stacks' map nodes, and the graph elements of the
// chart with their set nodes. One search makes and drops hundreds of thousands of them per
// sentence; taken from the general allocator, their making and freeing cost about as much
// as the search itself, and decoders on several threads would meet in its shared state.
//
// Each thread keeps its own free lists, one per size class of 16 bytes up to
// kLargestPooled; larger requests go to operator new. A block freed on another thread
// than the one that made it joins that thread's lists: the blocks are plain memory. A
// list holds at most kMostKept blocks, so an unusually large sentence does not keep its
// peak memory for good; the lists are released when their thread ends.
#ifndef LEXORA_NLP_OSTREL_BASE_SEARCH_POOL_H_
#define LEXORA_NLP_OSTREL_BASE_SEARCH_POOL_H_

#include <cstddef>

namespace ostrel_base {

inline constexpr size_t kLargestPooled = 512;
inline constexpr size_t kMostKept = size_t{1} << 17;

// Memory for `bytes` bytes, aligned as operator new aligns; freed by PoolFree with the
// same size.
void* PoolAllocate(size_t bytes);
void PoolFree(void* block, size_t bytes);

// A stateless allocator over the pool, for the standard containers and shared pointers.
template <typename T>
struct PoolAllocator {
  using value_type = T;

  PoolAllocator() = default;
  template <typename U>
  PoolAllocator(const PoolAllocator<U>& /*other*/) {}  // NOLINT: implicit by design

  T* allocate(size_t n) { return static_cast<T*>(PoolAllocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { PoolFree(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const PoolAllocator<U>& /*other*/) const {
    return true;
  }
  template <typename U>
  bool operator!=(const PoolAllocator<U>& /*other*/) const {
    return false;
  }
};

}  // namespace ostrel_base

#endif  // LEXORA_NLP_OSTREL_BASE_SEARCH_POOL_H_
