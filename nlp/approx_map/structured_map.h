// Structured maps: approximate maps from short sequences of 32-bit ids (at most 32; n-grams
// of word ids) to 64-bit values, with one table set and one value table per key length.
// A key is hashed incrementally, so the hashes of all its prefixes (in visiting order) come
// out of one pass. The direction picks the visiting order (first to last, or last to first
// over the caller's array, so a reverse map reads the last k ids); the constraint tells
// what the stored key set promises:
//   NoConstraint  any set of keys                              ForwardMap, ReverseMap
//   Affix         every key's shorter prefixes are stored      PrefixMap, SuffixMap
//   Bounded       Affix, and a key's code is bounded by its    BoundedPrefixMap,
//                 prefix's code                                BoundedSuffixMap
//
// Stored after the container start and the StructuredParams:
//   u32 S (table sets), u32 V (value tables, 1 or S), padding on 8
//   S times: u32 set index i (key length i + 1), padding on 4,
//            a value-table block (every set when V > 1, the first set only when V = 1),
//            a table set
//   u64 seed, padding on 8
#ifndef LEXORA_NLP_APPROX_MAP_STRUCTURED_MAP_H_
#define LEXORA_NLP_APPROX_MAP_STRUCTURED_MAP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/flags/declare.h"
#include "nlp/approx_map/approx_container.h"
#include "nlp/approx_map/approx_params.pb.h"
#include "nlp/approx_map/approx_table.h"
#include "nlp/approx_map/input_reader.h"
#include "nlp/approx_map/value_table.h"
#include "util/hash/hash.h"

ABSL_DECLARE_FLAG(std::string, increase_false_pos_rate);

namespace nlp {

inline constexpr int kMaxStructuredKeyLen = 32;

// The position-dependent incremental hash of n-gram ids. Every look-up of the language
// model takes one step per word, so the step is inline.
struct OfflineNGramHash {
  static constexpr uint64_t kMultiplier = 0xe08c1d668b756f82ULL;
  static constexpr uint64_t kModulus = 0xffffffffffffffc5ULL;  // 2^64 - 59
  static uint64_t IncrHash(uint64_t seed, uint32_t id, int32_t position, uint64_t previous) {
    uint64_t a = id;
    uint64_t b = kMultiplier;
    uint64_t c = seed + static_cast<uint64_t>(static_cast<int64_t>(position));
    mix_c(a, b, c);
    uint64_t s = c + previous;
    if (s >= kModulus) s += 59;
    return s;
  }
};

struct ForwardIter {
  static uint32_t At(const uint32_t* ids, int n, int j) { (void)n; return ids[j]; }
};
struct ReverseIter {
  static uint32_t At(const uint32_t* ids, int n, int j) { return ids[n - 1 - j]; }
};

class IterHashFunc {
 public:
  explicit IterHashFunc(uint64_t seed) : seed_(seed) {}
  // hashes[k - 1] = H(k) for k = 1 .. count, over the ids as the iteration order visits them.
  template <typename Iter>
  void Prefixes(const uint32_t* ids, int n, int count, uint64_t* hashes) const {
    uint64_t h = 0;
    for (int k = 0; k < count; ++k) {
      h = Extend<Iter>(ids, n, k, h);
      hashes[k] = h;
    }
  }
  // H(k + 1) from H(k) (H(0) = 0), for walks that may stop before the last length.
  template <typename Iter>
  uint64_t Extend(const uint32_t* ids, int n, int k, uint64_t previous) const {
    return OfflineNGramHash::IncrHash(seed_, Iter::At(ids, n, k), k, previous);
  }

 private:
  uint64_t seed_;
};

class StructuredMap : public ApproxContainer {
 public:
  using K = uint32_t;
  using V = uint64_t;

  ~StructuredMap() override;
  StructuredMap(const StructuredMap&) = delete;
  StructuredMap& operator=(const StructuredMap&) = delete;

  virtual bool GetValue(const K* ids, int n, V* value) const = 0;
  virtual bool GetLongestAffix(const K* ids, int n, V* value, int* found) const = 0;
  virtual bool GetAllAffixes(const K* ids, int n, V* values, int* found) const = 0;
  virtual bool GetExtension(const K* ids, int n, int min_len, V* value) const = 0;
  virtual bool GetLongestExtension(const K* ids, int n, int min_len, V* value,
                                   int* found) const = 0;

  // The table lookup for one key length.
  bool Query(const uint64_t& hash, int len, V* value) const;
  bool Load(approx_map::InputReader* reader, int padding_factor);
  bool IncreaseErrorRate();

  // The caller owns the result; null (with a warning) on failure. With override_constraint
  // the stored constraint is replaced by the given one.
  static StructuredMap* GetStructuredMap(approx_map::InputReader* reader, int padding_factor,
                                         int constraint, bool override_constraint);
  static StructuredMap* SelectStructuredMapFromParam(const StructuredParams& params);

  int max_key_len() const { return max_key_len_; }
  const StructuredParams& params() const { return params_; }
  uint64_t seed() const { return seed_; }

 protected:
  explicit StructuredMap(const StructuredParams& params);
  virtual bool InitImpl() = 0;

  // The code of hash at length len (1-based), without the value table.
  bool QueryCode(uint64_t hash, int len, uint64_t* code) const;
  bool Decode(int len, uint64_t code, V* value) const {
    return value_tables_[len - 1]->CodeToValue(code, value);
  }
  bool HasSet(int len) const { return tables_[len - 1] != nullptr; }
  ApproxTable* const* Set(int len) const { return tables_[len - 1]; }
  uint32_t Mask(int len) const { return masks_[len - 1]; }

  StructuredParams params_;
  int max_key_len_ = 0;
  uint32_t num_value_tables_ = 0;
  std::vector<ValueTable<V>*> value_tables_;
  std::vector<uint32_t> masks_;
  std::vector<ApproxTable**> tables_;
  uint64_t seed_ = 0;
};

template <typename Iter>
class StructuredIteratorMap : public StructuredMap {
 public:
  bool GetValue(const K* ids, int n, V* value) const override;
  bool GetLongestAffix(const K* ids, int n, V* value, int* found) const override;
  bool GetAllAffixes(const K* ids, int n, V* values, int* found) const override;
  bool GetExtension(const K* ids, int n, int min_len, V* value) const override;
  bool GetLongestExtension(const K* ids, int n, int min_len, V* value,
                           int* found) const override;

 protected:
  using StructuredMap::StructuredMap;
  bool InitImpl() override;
  void Hashes(const K* ids, int n, int count, uint64_t* hashes) const {
    hash_->template Prefixes<Iter>(ids, n, count, hashes);
  }
  uint64_t ExtendHash(const K* ids, int n, int k, uint64_t previous) const {
    return hash_->template Extend<Iter>(ids, n, k, previous);
  }

  std::unique_ptr<IterHashFunc> hash_;
};

template <typename Iter>
class AffixMap : public StructuredIteratorMap<Iter> {
 public:
  using K = StructuredMap::K;
  using V = StructuredMap::V;
  bool GetValue(const K* ids, int n, V* value) const override;
  bool GetLongestAffix(const K* ids, int n, V* value, int* found) const override;
  bool GetAllAffixes(const K* ids, int n, V* values, int* found) const override;
  bool GetExtension(const K* ids, int n, int min_len, V* value) const override;
  bool GetLongestExtension(const K* ids, int n, int min_len, V* value,
                           int* found) const override;

 protected:
  using StructuredIteratorMap<Iter>::StructuredIteratorMap;
  bool InitImpl() override;

 private:
  // GetLongestExtension over tables that are not all plain filters: each length queried
  // in turn. REQUIRES: min_len >= 0, m = min(max_key_len_, n).
  bool WalkInTurn(const K* ids, int n, int m, int min_len, V* value, int* found) const;

  // Per key length, its set's tables as plain Bloomier filters, when every table of every
  // set answers as one; empty otherwise. A language model's look-up walks an n-gram's
  // lengths upwards, each length's cells far from the others' in tables much larger than
  // the processor's caches: over these GetLongestExtension asks for all of them at once,
  // which overlaps their waits.
  std::vector<std::vector<const BloomierFilter*>> filters_;
};

template <typename Iter>
class BoundedMap : public StructuredIteratorMap<Iter> {
 public:
  using K = StructuredMap::K;
  using V = StructuredMap::V;
  bool GetValue(const K* ids, int n, V* value) const override;
  bool GetLongestAffix(const K* ids, int n, V* value, int* found) const override;
  bool GetAllAffixes(const K* ids, int n, V* values, int* found) const override;
  bool GetExtension(const K* ids, int n, int min_len, V* value) const override;
  virtual bool GetLongestExtensions(const K* ids, int n, int min_len, V* value,
                                    int* found) const;

 protected:
  using StructuredIteratorMap<Iter>::StructuredIteratorMap;
  bool InitImpl() override;
  // Walks lengths 1 .. count with the bound chain; lengths below first_queried are only
  // hashed. Returns the number of lengths passed and the last bound.
  int Walk(const K* ids, int n, int count, int first_queried, uint64_t* bound) const;

  std::vector<std::vector<const BoundedTable*>> bounded_;
};

class ForwardMap final : public StructuredIteratorMap<ForwardIter> {
 public:
  using StructuredIteratorMap::StructuredIteratorMap;
};
class ReverseMap final : public StructuredIteratorMap<ReverseIter> {
 public:
  using StructuredIteratorMap::StructuredIteratorMap;
};
class PrefixMap final : public AffixMap<ForwardIter> {
 public:
  using AffixMap::AffixMap;
};
class SuffixMap final : public AffixMap<ReverseIter> {
 public:
  using AffixMap::AffixMap;
};
class BoundedPrefixMap final : public BoundedMap<ForwardIter> {
 public:
  using BoundedMap::BoundedMap;
};
class BoundedSuffixMap final : public BoundedMap<ReverseIter> {
 public:
  using BoundedMap::BoundedMap;
};

}  // namespace nlp

#endif  // LEXORA_NLP_APPROX_MAP_STRUCTURED_MAP_H_
