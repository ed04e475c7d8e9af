// The partial translations of the stack search and the points where they recombine.
//
// A TransHyp is one step of the search: a predecessor extended by one chart edge. It
// points back to a BackPtr, not to a hypothesis, so every hypothesis recombined into one
// BackPtr shares one history and the search space forms a lattice. A BackPtr gathers the
// hypotheses of one source coverage and one feature-state key, best first.
//
// Memory: a hypothesis is one block holding its shared pointer's counts and its fixed
// fields, then V floats (the values of this step alone) and, from the next 8-byte
// boundary, S state words (the features' states after this step, feature by feature).
// Hypotheses are held through the std::shared_ptr TransHyp::Make makes; back pointers
// through std::shared_ptr as well (MakeBackPtr), by their stack entry and by every
// successor. Blocks and list nodes come from the search pool (base/search_pool.h).
// Releasing the last reference to a long chain frees it without recursion, so the length
// of a sentence does not bound the stack depth.
//
// Hypotheses and back pointers belong to one decoder and are used by one thread.
#ifndef LEXORA_NLP_OSTREL_MT_TRANS_HYP_H_
#define LEXORA_NLP_OSTREL_MT_TRANS_HYP_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "nlp/ostrel/base/search_pool.h"
#include "nlp/ostrel/mt/coverage.h"

namespace ostrel_mt {

class BackPtr;
class ChartEdge;
template <typename T>
struct HypBlockAllocator;

class alignas(8) TransHyp {
 public:
  // A hypothesis with room for `num_values` values and `num_states` state words: no edge,
  // no predecessor, the lowest finite score, first gap 0, all values 0; the states are
  // left for the creator to write. REQUIRES: both counts >= 0.
  static std::shared_ptr<TransHyp> Make(int num_values, int num_states);

  // Bytes of the fixed fields, the values, padding to 8 bytes and the states; the block
  // holds the shared pointer's counts too.
  static size_t BlockSize(int num_values, int num_states);
  // Offset of the states from the start of the values. Every scored step asks it twice:
  // in line.
  static size_t StatesOffset(int num_values) {
    const size_t bytes = sizeof(float) * static_cast<size_t>(num_values);
    return (bytes + 7) / 8 * 8;
  }

  TransHyp(const TransHyp&) = delete;
  TransHyp& operator=(const TransHyp&) = delete;

  float* GetValues() { return reinterpret_cast<float*>(this + 1); }
  const float* GetValues() const { return reinterpret_cast<const float*>(this + 1); }
  // REQUIRES: `num_values` is the V the hypothesis was made with.
  uint64_t* GetStates(int num_values) {
    return reinterpret_cast<uint64_t*>(reinterpret_cast<char*>(GetValues()) +
                                       StatesOffset(num_values));
  }
  const uint64_t* GetStates(int num_values) const {
    return reinterpret_cast<const uint64_t*>(reinterpret_cast<const char*>(GetValues()) +
                                             StatesOffset(num_values));
  }

  // The phrase option of this step: the chart's initial edge for the sentence's first
  // hypothesis, its final edge for a completion.
  const ChartEdge* chart_edge = nullptr;
  // The predecessor's recombination point; empty for the first hypothesis.
  std::shared_ptr<BackPtr> prev;
  // Accumulated weighted score, higher is better. While the hypothesis waits in a stack
  // that is not yet next, it includes the future-cost estimate of its coverage.
  float score;
  // Leftmost source word not yet covered (see the decoder for how far it is advanced).
  int32_t first_gap = 0;

 private:
  template <typename T>
  friend struct HypBlockAllocator;
  explicit TransHyp(int num_values);
  ~TransHyp() = default;
};

class BackPtr {
 public:
  using HypList =
      std::list<std::shared_ptr<TransHyp>, ostrel_base::PoolAllocator<std::shared_ptr<TransHyp>>>;

  BackPtr(const Coverage& coverage, int cardinality)
      : coverage(coverage), cardinality(cardinality) {}

  bool empty() const { return hyps.empty(); }
  const std::shared_ptr<TransHyp>& front() const { return hyps.front(); }

  // Every hypothesis recombined here; the front is the best.
  HypList hyps;
  Coverage coverage;
  // Covered words of the stack that created this point.
  int32_t cardinality;
};

// A recombination point in one block from the search pool.
std::shared_ptr<BackPtr> MakeBackPtr(const Coverage& coverage, int cardinality);

// The recombination key: a hash of the state words the features expose. `runs` are
// (first state index, count) pairs into `states`; no runs give 0. The hash is fixed, so
// keys are the same in every process.
uint64_t StateKey(const uint64_t* states, const std::vector<std::pair<int, int>>& runs);
// The word hash the key is built from (h = n, then per word h = (h ^ mix(w)) * M, then a
// final avalanche).
uint64_t HashWords(const uint64_t* words, size_t n);

}  // namespace ostrel_mt

#endif  // LEXORA_NLP_OSTREL_MT_TRANS_HYP_H_
