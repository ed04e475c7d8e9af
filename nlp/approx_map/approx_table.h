// Approximate tables: a 64-bit key (a hash of the real key) maps to a small code, with far
// less memory than the keys would take. A stored key always returns its code; another key
// is usually absent but may, at the rate fixed when the table was built, return some code.
//
// The family: Bloomier filters (subtypes 1 to 4: the XOR of three cells and the key's
// fingerprint gives the code), the unary Bloom filter (the code is the number of leading
// set hash positions) and the test table (an exact map). Tables are loaded from the
// approximate container, keep pointers into its memory block (which must outlive them),
// are immutable afterwards and may be queried from any number of threads.
//
// Stored data are outside input: Load checks that every slot a query can compute lies
// inside the array, so a damaged table fails to load rather than reading astray.
#ifndef LEXORA_NLP_APPROX_MAP_APPROX_TABLE_H_
#define LEXORA_NLP_APPROX_MAP_APPROX_TABLE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "absl/base/attributes.h"
#include "nlp/approx_map/approx_array.h"
#include "nlp/approx_map/input_reader.h"

namespace nlp {

template <typename T>
class UniversalHash;

// h(k) = (a * k + b) mod p, the product and sum wrapping modulo 2^64 first; p = 0 means no
// reduction. Stored as a, b, p (24 bytes) and the padding on 24.
//
// Every look-up of a filter reduces four hashes, and a 64-bit division takes tens of cycles:
// the remainder comes from a multiplication by a reciprocal of p kept beside it instead,
// made exact by at most two corrections.
template <>
class UniversalHash<unsigned long long> {
 public:
  UniversalHash() = default;
  UniversalHash(uint64_t a, uint64_t b, uint64_t p) : a_(a), b_(b) { set_range(p); }

  uint64_t operator()(uint64_t key) const {
    const uint64_t g = a_ * key + b_;
    return p_ == 0 ? g : Remainder(g);
  }
  // g mod p, for p > 0. With m = floor((2^64 - 1) / p), q = floor(g * m / 2^64) lies
  // between floor(g / p) - 2 and floor(g / p), so g - q * p is below 3p.
  uint64_t Remainder(uint64_t g) const {
    const auto q = static_cast<uint64_t>((static_cast<unsigned __int128>(g) * reciprocal_) >> 64);
    uint64_t r = g - q * p_;
    while (r >= p_) r -= p_;
    return r;
  }
  bool Load(approx_map::InputReader* reader, int padding_factor);

  // 2^64 - 59, the largest prime below 2^64.
  static constexpr uint64_t kLargePrime = 0xffffffffffffffc5ULL;

  // Sets the range p (0 is a caller error) and draws a: an odd multiplier below p (0 when p
  // is 1), then b below p. REQUIRES: rnd.
  void set_range(uint64_t p) {
    p_ = p;
    reciprocal_ = p == 0 ? 0 : ~uint64_t{0} / p;
  }
  bool PickRandomParameters(std::mt19937* rnd);

  static bool IsPrime(uint64_t x);
  // The first prime >= n (1 for 0 and 1). REQUIRES: n <= kLargePrime.
  static uint64_t GetNextPrime(uint64_t n);
  // The largest odd prime <= n, or 1. REQUIRES: n > 0.
  static uint64_t GetPreviousPrime(uint64_t n);

  uint64_t a() const { return a_; }
  uint64_t b() const { return b_; }
  uint64_t p() const { return p_; }

 private:
  uint64_t a_ = 0;
  uint64_t b_ = 0;
  uint64_t p_ = 0;
  uint64_t reciprocal_ = 0;  // floor((2^64 - 1) / p), 0 for p = 0
};

class ApproxTable {
 public:
  ApproxTable() = default;
  ApproxTable(const ApproxTable&) = delete;
  ApproxTable& operator=(const ApproxTable&) = delete;
  virtual ~ApproxTable() = default;

  // True when the key is taken to be present; *code receives its code (the Bloomier
  // filters write it even when they return false).
  virtual bool Query(const uint64_t& key, uint64_t* code) const = 0;
  // Raises the false-positive rate of a loaded table; only the Bloomier filters can.
  virtual bool IncreaseFalsePositiveRate(int bits);
  virtual bool Load(approx_map::InputReader* reader, int padding_factor) = 0;
  virtual bool LoadHeader(approx_map::InputReader* reader, int padding_factor);
  virtual bool LoadApproxArray(approx_map::InputReader* reader, int padding_factor);
  virtual bool LoadHashFuncs(approx_map::InputReader* reader, int padding_factor);

  // Reads one table (type, subtype, padding, data); null on failure. The caller owns it.
  static ApproxTable* LoadApproxTable(approx_map::InputReader* reader, int padding_factor);

  int32_t false_positive_rate() const { return false_positive_rate_; }
  int32_t misassignment_rate() const { return misassignment_rate_; }
  uint64_t num_keys() const { return num_keys_; }
  uint64_t max_code() const { return max_code_; }
  const ApproxArray* array() const { return array_.get(); }
  const std::vector<UniversalHash<unsigned long long>>& hashes() const { return hashes_; }

 protected:
  // Every stored hash reduces into [0, limit) (a modulus of 0 would reach any 64-bit slot).
  bool CheckHashRanges(size_t count, uint64_t limit) const;

  int32_t false_positive_rate_ = 0;
  int32_t false_negative_rate_ = 0;
  int32_t misassignment_rate_ = 0;
  bool increased_ = false;
  uint64_t num_keys_ = 0;
  uint64_t max_code_ = 0;
  std::unique_ptr<ApproxArray> array_;
  std::vector<UniversalHash<unsigned long long>> hashes_;
};

// A table without false negatives.
class OneSidedTable : public ApproxTable {};

class BoundedTable : public OneSidedTable {
 public:
  // Query, and the code is at most bound.
  virtual bool BoundedQuery(const uint64_t& key, const uint64_t& bound, uint64_t* code) const;
};

// Subtype 1: slots from the first three hash functions, fingerprint from its own hash.
class BloomierFilter : public BoundedTable {
 public:
  bool Query(const uint64_t& key, uint64_t* code) const override;
  bool IncreaseFalsePositiveRate(int bits) override;
  bool Load(approx_map::InputReader* reader, int padding_factor) override;

  uint64_t fingerprint_mask() const { return fingerprint_mask_; }

  // Query in two halves, for a caller that asks several filters about related keys: the
  // three slots of a key, whose cells it may fetch before it waits on any of them (a large
  // filter's cells are seldom in the processor's caches), then the answer from the slots.
  // Query(key) is QuerySlots(key, SlotsOf(key)) for this class and FastBloomierFilter,
  // which do not override it.
  struct Slots {
    uint64_t s0, s1, s2;
  };
  Slots SlotsOf(uint64_t key) const {
    const UniversalHash<unsigned long long>* h = hashes_.data();
    return {h[0](key), h[1](key), h[2](key)};
  }
  // Always in line, as VarWidthArray::Prefetch.
  ABSL_ATTRIBUTE_ALWAYS_INLINE void Prefetch(const Slots& slots) const {
    array_->Prefetch(slots.s0);
    array_->Prefetch(slots.s1);
    array_->Prefetch(slots.s2);
  }
  bool QuerySlots(uint64_t key, const Slots& slots, uint64_t* code) const {
    *code = Combine(fingerprint_(key), slots.s0, slots.s1, slots.s2);
    return *code <= max_code_;
  }

 protected:
  uint64_t Combine(uint64_t fingerprint, uint64_t s0, uint64_t s1, uint64_t s2) const {
    return (fingerprint ^ array_->Get(s0) ^ array_->Get(s1) ^ array_->Get(s2)) &
           fingerprint_mask_;
  }
  // How many hash functions the query uses, and the array elements their slots need.
  virtual size_t QueryHashCount() const { return 3; }
  virtual bool CheckSlots() const;

  UniversalHash<unsigned long long> fingerprint_;
  uint64_t fingerprint_mask_ = 0;
};

// Subtype 2: as subtype 1, reading through the fast array when the array is one.
class FastBloomierFilter : public BloomierFilter {
 public:
  bool Load(approx_map::InputReader* reader, int padding_factor) override;

 protected:
  const FastApproxVarWidthArray* fast_array_ = nullptr;
};

// Subtype 3: all three slots from one hash: s0 = (g >> 32) mod p, s1 and s2 up to 65535
// above it.
class FastOneHashBloomierFilter : public FastBloomierFilter {
 public:
  bool Query(const uint64_t& key, uint64_t* code) const override;

 protected:
  void Slots(uint64_t key, uint64_t* s0, uint64_t* s1, uint64_t* s2) const;
  size_t QueryHashCount() const override { return 1; }
  bool CheckSlots() const override;
};

// Subtype 4: as subtype 3 with the fingerprint key >> 10.
class FastOneHashUseHighBitsBloomierFilter : public FastOneHashBloomierFilter {
 public:
  bool Query(const uint64_t& key, uint64_t* code) const override;
  bool Load(approx_map::InputReader* reader, int padding_factor) override;

 private:
  int32_t max_table_index_bits_ = 0;
};

// An exact map from key to code (16 bytes per entry).
class TestTable : public BoundedTable {
 public:
  bool Query(const uint64_t& key, uint64_t* code) const override;
  bool Load(approx_map::InputReader* reader, int padding_factor) override;

 private:
  std::map<uint64_t, uint64_t> entries_;
};

// A key of code v set the bits at its first F + D * v hash positions (F the false-positive
// rate, D the misassignment rate); the code is read back from the run of leading hits.
class UnaryBloomFilter : public BoundedTable {
 public:
  bool Query(const uint64_t& key, uint64_t* code) const override;
  bool BoundedQuery(const uint64_t& key, const uint64_t& bound, uint64_t* code) const override;
  bool Load(approx_map::InputReader* reader, int padding_factor) override;

 private:
  uint32_t LeadingHits(uint64_t key, uint64_t limit) const;
  uint64_t CodeOf(uint32_t hits) const;

  const ApproxArray* bits_ = nullptr;
};

}  // namespace nlp

#endif  // LEXORA_NLP_APPROX_MAP_APPROX_TABLE_H_
