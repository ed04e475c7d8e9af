#include "nlp/ostrel/mt/trans_hyp.h"

#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace ostrel_mt {

namespace {

// Where the last hypothesis block made on this thread ends before its extra bytes: the
// hypothesis must end there for its values to fall inside the block.
thread_local char* made_end = nullptr;

}  // namespace

// The allocator of a hypothesis's block. std::allocate_shared puts the shared pointer's
// counts and the hypothesis in one block, the hypothesis last; the block is made `extra`
// bytes longer for the values and states that follow the hypothesis: one block from the
// pool where a hypothesis and its counts took two, and the counts each copy of the
// pointer touches sit beside the fields the search reads.
template <typename T>
struct HypBlockAllocator {
  using value_type = T;

  explicit HypBlockAllocator(size_t extra) : extra(extra) {}
  template <typename U>
  HypBlockAllocator(const HypBlockAllocator<U>& other) : extra(other.extra) {}  // NOLINT

  T* allocate(size_t n) {
    void* block = ostrel_base::PoolAllocate(n * sizeof(T) + extra);
    made_end = static_cast<char*>(block) + n * sizeof(T);
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t n) { ostrel_base::PoolFree(block, n * sizeof(T) + extra); }

  template <typename U>
  void construct(U* hyp, int num_values) {
    ::new (static_cast<void*>(hyp)) TransHyp(num_values);
  }
  // A predecessor whose last reference this was is not released here but queued, and the
  // outermost release on the thread drains the queue: releasing a chain of thousands of
  // back pointers would otherwise recurse once per step.
  template <typename U>
  void destroy(U* hyp) {
    thread_local std::vector<std::shared_ptr<BackPtr>> pending;
    thread_local bool draining = false;
    if (hyp->prev != nullptr) pending.push_back(std::move(hyp->prev));
    hyp->~TransHyp();
    if (draining) return;
    draining = true;
    while (!pending.empty()) {
      std::shared_ptr<BackPtr> back = std::move(pending.back());
      pending.pop_back();
      back.reset();  // may queue more
    }
    draining = false;
  }

  template <typename U>
  bool operator==(const HypBlockAllocator<U>& other) const {
    return extra == other.extra;
  }
  template <typename U>
  bool operator!=(const HypBlockAllocator<U>& other) const {
    return extra != other.extra;
  }

  size_t extra;
};

TransHyp::TransHyp(int num_values) : score(std::numeric_limits<float>::lowest()) {
  float* values = GetValues();
  for (int i = 0; i < num_values; ++i) values[i] = 0.0f;
}

size_t TransHyp::BlockSize(int num_values, int num_states) {
  return sizeof(TransHyp) + StatesOffset(num_values) +
         sizeof(uint64_t) * static_cast<size_t>(num_states);
}

std::shared_ptr<TransHyp> TransHyp::Make(int num_values, int num_states) {
  LX_CHECK(num_values >= 0 && num_states >= 0);
  // The pool aligns as operator new does, for any fundamental type, and the hypothesis is
  // 8-aligned inside the block, so the state words are aligned too.
  const size_t extra = BlockSize(num_values, num_states) - sizeof(TransHyp);
  std::shared_ptr<TransHyp> hyp =
      std::allocate_shared<TransHyp>(HypBlockAllocator<TransHyp>(extra), num_values);
  // The standard library lays the block out: a library that put anything after the
  // hypothesis would have its values overlap it.
  LX_CHECK(reinterpret_cast<char*>(hyp.get() + 1) == made_end)
      << "a hypothesis does not end its block";
  return hyp;
}

std::shared_ptr<BackPtr> MakeBackPtr(const Coverage& coverage, int cardinality) {
  return std::allocate_shared<BackPtr>(ostrel_base::PoolAllocator<BackPtr>(), coverage,
                                       cardinality);
}

namespace {

constexpr uint64_t kMul = 0xC6A4A7935BD1E995ULL;

uint64_t Mix(uint64_t w) {
  w *= kMul;
  w ^= w >> 47;
  return w * kMul;
}

// In line in StateKey, which hashes twice a run for every new hypothesis.
inline uint64_t Hash(const uint64_t* words, size_t n) {
  uint64_t h = n;
  for (size_t i = 0; i < n; ++i) h = (h ^ Mix(words[i])) * kMul;
  h ^= h >> 47;
  h *= kMul;
  h ^= h >> 47;
  return h;
}

}  // namespace

uint64_t HashWords(const uint64_t* words, size_t n) { return Hash(words, n); }

uint64_t StateKey(const uint64_t* states, const std::vector<std::pair<int, int>>& runs) {
  uint64_t key = 0;
  for (const auto& [first, count] : runs) {
    const uint64_t pair[2] = {Hash(states + first, static_cast<size_t>(count)), key};
    key = Hash(pair, 2);
  }
  return key;
}

}  // namespace ostrel_mt
