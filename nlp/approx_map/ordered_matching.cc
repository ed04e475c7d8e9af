/*
 * Assigns each key one of its hashed slots so that the slots can later be filled one after another
 * without disturbing earlier results. Init stores the inputs, then SolveMatching draws random hash
 * functions, counts how many keys touch each slot, and repeatedly removes keys that are alone on a
 * slot. If keys remain, it draws again, enlarging the slot array from time to time. After success,
 * GetNextNodeAndHashFunc hands out the assignments in reverse order of removal, the order in which
 * a filter can be filled. Both the hash functions and the random generator belong to the caller
 * and are changed here.
 */
#include "nlp/approx_map/ordered_matching.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/logging.h"

namespace nlp {
namespace {

// The largest offset that 16 bits of the single hash can add to its base slot.
constexpr uint32_t kOneHashSpan = 0xFFFF;

// Scales keys plus slack by ratio and rounds up to a prime, because Reset uses the size itself as
// modulus when each slot has its own hash. With 400 keys, slack 100 and ratio 1.25 the target is
// 625 and the result 631.
uint32_t RhsFor(uint64_t num_keys, uint32_t slack, float ratio) {
  const float target = static_cast<float>(num_keys + slack) * ratio;
  const uint64_t rhs = UniversalHash<unsigned long long>::GetNextPrime(static_cast<uint64_t>(target));
  return std::max<uint32_t>(static_cast<uint32_t>(rhs), 2);
}

}  // namespace

uint64_t Draw64(std::mt19937* rnd) {
  // Two separate statements fix which draw becomes the high half; within one expression the order
  // of the calls would be unspecified, and a seed could give different results.
  const uint64_t high = (*rnd)();
  const uint64_t low = (*rnd)();
  return high << 32 | low;
}

bool UniversalHash<unsigned long long>::PickRandomParameters(std::mt19937* rnd) {
  LX_CHECK(p_ > 0);
  LX_CHECK(rnd);
  // The low bit is forced on, so the multiplier is odd and lies in 1..p - 1. Modulus 1 needs its
  // own case, since the formula would divide by zero.
  a_ = p_ == 1 ? 0 : (Draw64(rnd) % (p_ - 1)) | 1;
  b_ = Draw64(rnd) % p_;
  return true;
}

bool UniversalHash<unsigned long long>::IsPrime(uint64_t x) {
  // 1 counts as prime here: it is a usable modulus, and it gives the downward search in
  // GetPreviousPrime a place to stop.
  if (x == 1 || x == 2 || x == 3 || x == kLargePrime) return true;
  if (x > kLargePrime || x % 2 == 0 || x % 3 == 0) return false;
  if (x > (uint64_t{1} << 50)) LX_LOG(WARNING) << "This primality test will be slow.";
  const double r = std::ceil(std::sqrt(static_cast<double>(x)));
  if (r < 5) return true;
  uint64_t step = 2;
  // Multiples of 2 and 3 are already excluded, so the steps alternate between 2 and 4 and try 5,
  // 7, 11, 13, 17 and so on.
  for (uint64_t d = 5; static_cast<double>(d) <= r; d += step, step = 6 - step) {
    if (x % d == 0) return false;
  }
  return true;
}

uint64_t UniversalHash<unsigned long long>::GetNextPrime(uint64_t n) {
  // kLargePrime passes IsPrime, so this limit guarantees that the upward search ends.
  LX_CHECK(n <= kLargePrime);
  if (n < 4) return n < 2 ? 1 : n;
  for (uint64_t x = n | 1;; x += 2) {
    if (IsPrime(x)) return x;
  }
}

uint64_t UniversalHash<unsigned long long>::GetPreviousPrime(uint64_t n) {
  LX_CHECK(n > 0);
  uint64_t x = (n % 2 == 0) ? n - 1 : n;
  while (!IsPrime(x)) x -= 2;
  return x;
}

bool OrderedMatching::Init(const std::vector<uint64_t>* keys, int lhs_degree, Hash* hashes,
                           int num_hash_functions, std::mt19937* rnd) {
  if (num_hash_functions != lhs_degree && !(lhs_degree == 3 && num_hash_functions == 1)) {
    LX_LOG(WARNING) << "Number of hash functions must equal lhs_degree "
                    << "unless using a single three-way hash function.";
    return false;
  }
  // Only the pointers are kept, so keys, hash functions and generator must outlive the matching.
  keys_ = keys;
  lhs_degree_ = static_cast<uint8_t>(lhs_degree);
  hashes_ = hashes;
  num_hash_functions_ = num_hash_functions;
  rnd_ = rnd;
  found_ = false;
  order_.clear();
  order_.reserve(keys == nullptr ? 0 : keys->size());
  matched_.assign(keys == nullptr ? 0 : keys->size(), false);
  return true;
}

bool OrderedMatching::HashApproxKeyToRHSNodes(uint64_t key, uint32_t* positions) const {
  if (OneThreeWayHash()) {
    const Hash& h = hashes_[0];
    const uint64_t g = h.a() * key + h.b();
    // The high half of g selects the base and the two low 16-bit groups are added to it, so all
    // three slots lie within 65535 of each other. A group of 0 makes two slots coincide.
    const uint32_t s0 = static_cast<uint32_t>((g >> 32) % h.p());
    positions[0] = s0;
    positions[1] = s0 + static_cast<uint32_t>((g >> 16) & 0xFFFF);
    positions[2] = s0 + static_cast<uint32_t>(g & 0xFFFF);
    return true;
  }
  for (int i = 0; i < lhs_degree_; ++i) positions[i] = static_cast<uint32_t>(hashes_[i](key));
  return true;
}

// Starts one attempt: draws new parameters for every hash function and recounts the slot degrees.
// AttemptMatching uses up these counts, so each attempt needs a fresh Reset.
bool OrderedMatching::Reset(uint32_t rhs_size) {
  if (keys_ == nullptr || keys_->empty()) {
    LX_LOG(WARNING) << "LHS size is 0";
    return false;
  }
  if (hashes_ == nullptr) {
    LX_LOG(WARNING) << "The hash functions are not initialized.";
    return false;
  }
  if (rnd_ == nullptr) {
    LX_LOG(WARNING) << "The random number generator is not initialized.";
    return false;
  }
  rhs_size_ = rhs_size;
  degree_.assign(rhs_size, 0);
  found_ = false;
  for (int i = 0; i < num_hash_functions_; ++i) {
    uint64_t range = rhs_size;
    if (OneThreeWayHash()) {
      // Keeps s0 + 65535 below rhs_size.
      range = rhs_size > kOneHashSpan ? Hash::GetPreviousPrime(rhs_size - kOneHashSpan) : 0;
    }
    if (range == 0 || !Hash::IsPrime(range)) {
      LX_LOG(WARNING) << "Failed to set hash function range: " << range;
      return false;
    }
    hashes_[i].set_range(range);
    if (!hashes_[i].PickRandomParameters(rnd_)) {
      LX_LOG(WARNING) << "Failed to select parameters for hash function.";
      return false;
    }
  }
  matched_.assign(keys_->size(), false);
  // The degree is stored in a byte, so 256 entries are enough for one key's slots.
  uint32_t positions[256];
  for (uint64_t key : *keys_) {
    HashApproxKeyToRHSNodes(key, positions);
    for (int j = 0; j < lhs_degree_; ++j) {
      if (positions[j] >= rhs_size_) {
        // Only a range wider than the array can get here; treat it as a failed attempt.
        LX_LOG(WARNING) << "Failed to set hash function range: " << rhs_size_;
        return false;
      }
      uint8_t& d = degree_[positions[j]];
      if (d == kMaxDegree) {
        LX_LOG(WARNING) << "One RHS has degree " << int{kMaxDegree};
        return false;
      }
      // A key that hits one slot twice is counted twice there, so it can never be alone on that
      // slot and must be matched through another.
      ++d;
    }
  }
  if (LX_VLOG_IS_ON(1)) PrintGraphStats();
  return true;
}

bool OrderedMatching::PrintGraphStats() const {
  std::map<int, uint64_t> histogram;
  for (uint8_t d : degree_) ++histogram[d];
  for (const auto& [d, count] : histogram) {
    LX_LOG(INFO) << count << " rhs nodes with degree = " << d;
  }
  return true;
}

// Peels the graph: a key that is alone on a slot takes it and leaves its other slots, which may
// free further keys. With A on slots 0, 1, 2 and B on 1, 2, 3, A takes 0, slots 1 and 2 drop to
// one key, and B takes 1. Keys removed later never touch a slot taken earlier, which is why
// filling in reverse works.
bool OrderedMatching::AttemptMatching() {
  const uint64_t n = keys_->size();
  uint64_t num_matched = 0;
  std::vector<uint64_t> used(lhs_degree_, 0);
  uint32_t positions[256];
  int passes = 0;
  order_.clear();
  while (num_matched < n) {
    ++passes;
    uint64_t this_pass = 0;
    for (uint64_t k = 0; k < n; ++k) {
      if (matched_[k]) continue;
      HashApproxKeyToRHSNodes((*keys_)[k], positions);
      for (int j = 0; j < lhs_degree_; ++j) {
        if (degree_[positions[j]] != 1) continue;
        order_.emplace_back(static_cast<uint32_t>(k), static_cast<uint8_t>(j));
        ++used[j];
        degree_[positions[j]] = kTaken;
        for (int o = 0; o < lhs_degree_; ++o) {
          if (o != j && degree_[positions[o]] != kTaken) --degree_[positions[o]];
        }
        matched_[k] = true;
        ++this_pass;
        break;
      }
    }
    num_matched += this_pass;
    // A pass without progress means that no remaining key is alone on a slot; further passes would
    // change nothing, so new hash functions are needed.
    if (this_pass == 0) break;
  }
  found_ = num_matched == n;
  if (found_) {
    LX_LOG(INFO) << "Found matching in " << passes << " passes.";
    for (int j = 0; j < lhs_degree_; ++j) {
      LX_LOG(INFO) << used[j] << " nodes used hash function " << j;
    }
  } else {
    LX_VLOG(1) << "Unmatched = " << (n - num_matched);
  }
  return found_;
}

bool OrderedMatching::ResetWithRetries(uint32_t rhs) {
  for (int remaining = 10; remaining >= 1; --remaining) {
    if (Reset(rhs)) return true;
    LX_LOG(WARNING) << "Failed to reset ordered matching: trying " << remaining
                    << " times more.";
  }
  LX_LOG(WARNING) << "Failed to initialize matching properly.";
  return false;
}

bool OrderedMatching::SolveMatching(float min_ratio, float max_ratio, int period) {
  if (keys_ == nullptr || keys_->empty()) {
    LX_LOG(WARNING) << "LHS is empty.";
    return false;
  }
  if (hashes_ == nullptr) {
    LX_LOG(WARNING) << "Hash functions are not initialized.";
    return false;
  }
  if (rnd_ == nullptr) {
    LX_LOG(WARNING) << "Random number generator is not initialized.";
    return false;
  }
  // The attempt counter is taken modulo period, so zero must not get through.
  if (period < 1) period = 1;
  const uint64_t num_keys = keys_->size();
  // One-hash slots need 65535 cells beyond the modulus, which a small key set would not provide by
  // itself. From 131070 keys on, the usual slack of 100 is used.
  const uint32_t slack = OneThreeWayHash() && num_keys < 2 * kOneHashSpan ? kOneHashSpan : 100;
  float ratio = min_ratio;
  uint32_t rhs = RhsFor(num_keys, slack, ratio);
  if (!ResetWithRetries(rhs)) return false;
  if (!AttemptMatching()) {
    const uint32_t limit =
        static_cast<uint32_t>(static_cast<float>(slack + num_keys) * max_ratio);
    uint64_t attempts = 0;
    while (rhs <= limit) {
      ++attempts;
      // Between enlargements the size stays the same and only the hash functions change: with
      // period 3, failures 1 and 2 retry at the old size and the third grows it.
      if (attempts % period == 0) {
        ratio = static_cast<float>(static_cast<double>(ratio) + 0.01);
        rhs = RhsFor(num_keys, slack, ratio);
        if (ratio > max_ratio) LX_LOG(WARNING) << "rhs_size is above max_ratio: " << ratio;
      }
      LX_VLOG(1) << "rhs_size = " << rhs << " (ratio = " << ratio << ", slack = " << slack
                 << ")";
      if (!ResetWithRetries(rhs)) return false;
      if (AttemptMatching()) break;
    }
  }
  // Drops the working arrays on success and failure alike; order_ and found_ stay for
  // GetNextNodeAndHashFunc.
  DeleteGraph();
  return found_;
}

bool OrderedMatching::DeleteGraph() {
  matched_.clear();
  matched_.shrink_to_fit();
  degree_.clear();
  degree_.shrink_to_fit();
  return true;
}

bool OrderedMatching::GetNextNodeAndHashFunc(uint32_t* key_index, uint8_t* hash_choice) {
  if (!found_) {
    LX_LOG(WARNING) << "Haven't found a matching yet.";
    return false;
  }
  // Each call removes its entry, so the assignments can be read only once. This false marks the
  // normal end and is not logged, unlike the one for a missing matching.
  if (order_.empty()) return false;
  *key_index = order_.back().first;
  *hash_choice = order_.back().second;
  order_.pop_back();
  return true;
}

}  // namespace nlp
