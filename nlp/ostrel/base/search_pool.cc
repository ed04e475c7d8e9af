#include "nlp/ostrel/base/search_pool.h"

#include <new>

namespace ostrel_base {
namespace {

constexpr size_t kGrain = 16;
constexpr size_t kClasses = kLargestPooled / kGrain;

struct FreeBlock {
  FreeBlock* next;
};

// Trivial, so it is usable at any time on its thread, even while the thread's other
// objects are being destroyed; `gone` then sends every block straight back.
struct Lists {
  FreeBlock* head[kClasses];
  size_t count[kClasses];
  bool armed;
  bool gone;
};
thread_local Lists lists;

// Releases the thread's lists when the thread ends.
struct Drainer {
  void Arm() { lists.armed = true; }
  ~Drainer() {
    for (size_t c = 0; c < kClasses; ++c) {
      while (lists.head[c] != nullptr) {
        FreeBlock* block = lists.head[c];
        lists.head[c] = block->next;
        ::operator delete(static_cast<void*>(block));
      }
      lists.count[c] = 0;
    }
    lists.gone = true;
  }
};
thread_local Drainer drainer;

size_t ClassOf(size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kGrain; }

}  // namespace

void* PoolAllocate(size_t bytes) {
  if (bytes > kLargestPooled) return ::operator new(bytes);
  const size_t c = ClassOf(bytes);
  FreeBlock* block = lists.head[c];
  if (block != nullptr) {
    lists.head[c] = block->next;
    --lists.count[c];
    return block;
  }
  return ::operator new((c + 1) * kGrain);
}

namespace {

void Push(void* block, size_t c) {
  FreeBlock* free_block = static_cast<FreeBlock*>(block);
  free_block->next = lists.head[c];
  lists.head[c] = free_block;
  ++lists.count[c];
}

// Every case but a block joining an armed list: out of line, so that the frees the search
// makes by the hundred thousand need no frame for these calls.
[[gnu::noinline]] void FreeOtherwise(void* block, size_t bytes) {
  const size_t c = ClassOf(bytes);
  if (bytes > kLargestPooled || lists.gone || lists.count[c] >= kMostKept) {
    ::operator delete(block);
    return;
  }
  drainer.Arm();
  Push(block, c);
}

}  // namespace

void PoolFree(void* block, size_t bytes) {
  if (block == nullptr) return;
  const size_t c = ClassOf(bytes);
  if (bytes > kLargestPooled || !lists.armed || lists.gone || lists.count[c] >= kMostKept) {
    FreeOtherwise(block, bytes);
    return;
  }
  Push(block, c);
}

}  // namespace ostrel_base
