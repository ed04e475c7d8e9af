#include "nlp/ostrel/mt/trans_hyp.h"

#include <limits>
#include <new>

#include "base/logging.h"

namespace ostrel_mt {

// Frees a hypothesis block. A predecessor whose last reference this was is not released
// here but queued, and the outermost deleter on the thread drains the queue: releasing a
// chain of thousands of back pointers would otherwise recurse once per step.
struct TransHypDeleter {
  size_t bytes;
  void operator()(TransHyp* hyp) const {
    thread_local std::vector<std::shared_ptr<BackPtr>> pending;
    thread_local bool draining = false;
    if (hyp->prev != nullptr) pending.push_back(std::move(hyp->prev));
    hyp->~TransHyp();
    ostrel_base::PoolFree(static_cast<void*>(hyp), bytes);
    if (draining) return;
    draining = true;
    while (!pending.empty()) {
      std::shared_ptr<BackPtr> back = std::move(pending.back());
      pending.pop_back();
      back.reset();  // may queue more
    }
    draining = false;
  }
};

TransHyp::TransHyp(int num_values) : score(std::numeric_limits<float>::lowest()) {
  float* values = GetValues();
  for (int i = 0; i < num_values; ++i) values[i] = 0.0f;
}

size_t TransHyp::StatesOffset(int num_values) {
  const size_t bytes = sizeof(float) * static_cast<size_t>(num_values);
  return (bytes + 7) / 8 * 8;
}

size_t TransHyp::BlockSize(int num_values, int num_states) {
  return sizeof(TransHyp) + StatesOffset(num_values) +
         sizeof(uint64_t) * static_cast<size_t>(num_states);
}

std::shared_ptr<TransHyp> TransHyp::Make(int num_values, int num_states) {
  LX_CHECK(num_values >= 0 && num_states >= 0);
  // The pool aligns as operator new does, for any fundamental type, so the state words
  // are aligned too.
  const size_t bytes = BlockSize(num_values, num_states);
  void* block = ostrel_base::PoolAllocate(bytes);
  return std::shared_ptr<TransHyp>(new (block) TransHyp(num_values), TransHypDeleter{bytes},
                                   ostrel_base::PoolAllocator<TransHyp>());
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
