// The ordered matching that places a Bloomier filter's keys: every key is matched to one of
// its lhs_degree array positions, in an order such that no later key touches an earlier
// key's position. Assigning cells in the reverse of that order (the order
// GetNextNodeAndHashFunc hands them out) never changes a cell an assigned key depends on.
// Found by repeated peeling, growing the array until it succeeds.
#ifndef LEXORA_NLP_APPROX_MAP_ORDERED_MATCHING_H_
#define LEXORA_NLP_APPROX_MAP_ORDERED_MATCHING_H_

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "nlp/approx_map/approx_table.h"

namespace nlp {

// A uniformly distributed 64-bit value: the first 32-bit output in the high half.
uint64_t Draw64(std::mt19937* rnd);

class OrderedMatching {
 public:
  using Hash = UniversalHash<unsigned long long>;

  // num_hash_functions is lhs_degree, or 1 with lhs_degree 3 (one three-way hash). The
  // keys, hashes and random source stay the caller's and must outlive the matching.
  bool Init(const std::vector<uint64_t>* keys, int lhs_degree, Hash* hashes,
            int num_hash_functions, std::mt19937* rnd);
  bool SolveMatching(float min_ratio, float max_ratio, int period);
  // Pops the last entry of the order; false when none is left.
  bool GetNextNodeAndHashFunc(uint32_t* key_index, uint8_t* hash_choice);

  bool Reset(uint32_t rhs_size);
  bool AttemptMatching();
  bool HashApproxKeyToRHSNodes(uint64_t key, uint32_t* positions) const;
  bool DeleteGraph();
  bool PrintGraphStats() const;

  bool found() const { return found_; }
  uint32_t rhs_size() const { return rhs_size_; }

 private:
  static constexpr uint8_t kTaken = 255;
  static constexpr uint8_t kMaxDegree = 254;

  bool OneThreeWayHash() const { return num_hash_functions_ == 1 && lhs_degree_ == 3; }
  bool ResetWithRetries(uint32_t rhs);

  bool found_ = false;
  const std::vector<uint64_t>* keys_ = nullptr;
  std::vector<bool> matched_;
  uint32_t rhs_size_ = 0;
  std::vector<uint8_t> degree_;
  uint8_t lhs_degree_ = 0;
  int32_t num_hash_functions_ = 0;
  Hash* hashes_ = nullptr;
  std::mt19937* rnd_ = nullptr;
  std::vector<std::pair<uint32_t, uint8_t>> order_;
};

}  // namespace nlp

#endif  // LEXORA_NLP_APPROX_MAP_ORDERED_MATCHING_H_
