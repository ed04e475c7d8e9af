/*
 * Loads approximate maps with one table set per key length and answers look-ups by hashing an id
 * sequence incrementally and testing its lengths. GetStructuredMap reads the container start and
 * parameters, picks a subclass and runs Load, which fills the per-length tables and the seed
 * before InitImpl, because InitImpl builds the hash from the seed and typed table pointers from
 * the sets. A look-up then goes from hash to table to code to value table. Unconstrained look-ups
 * test a length without regard to shorter ones, affix look-ups climb from short to long and stop
 * at a miss, and the bounded walk also hands each code on as the next bound.
 */
#include "nlp/approx_map/structured_map.h"

#include <algorithm>
#include <set>
#include <typeinfo>

#include "absl/flags/flag.h"
#include "base/logging.h"
#include "util/hash/hash.h"

// A non-empty value is applied at the end of Load. It needs one integer for each length from 1 to
// max_key_len_, including lengths that have no tables.
ABSL_FLAG(std::string, increase_false_pos_rate, "",
          "Comma-separated extra false-positive bits per key length for structured maps.");

namespace nlp {
namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};
// One below kAllOnes. It is the bound for the first length queried, which has no shorter length's
// code to be bounded by.
constexpr uint64_t kFirstBound = 0xfffffffffffffffeULL;

}  // namespace

// The per-length vectors stay empty until Load sizes them, so no look-up may run before Load has
// succeeded.
StructuredMap::StructuredMap(const StructuredParams& params)
    : params_(params), max_key_len_(params.max_key_len()) {}

StructuredMap::~StructuredMap() {
  // A shared value table sits in every slot, so the set reduces the pointers to distinct ones:
  // with five key lengths, five equal pointers lead to one delete. Null slots of a partial load
  // are harmless to delete.
  std::set<ValueTable<V>*> owned(value_tables_.begin(), value_tables_.end());
  for (ValueTable<V>* table : owned) delete table;
  for (size_t i = 0; i < tables_.size(); ++i) {
    if (tables_[i] != nullptr) ApproxBuilderUtilLoader::DeleteTables(tables_[i], masks_[i]);
  }
}

// Reads the fields strictly in stored order, since the reader only moves on. After a failure the
// map is partly filled and fit only for destruction, which releases whatever was loaded.
bool StructuredMap::Load(approx_map::InputReader* reader, int padding_factor) {
  LX_CHECK(reader != nullptr);
  uint32_t num_sets = 0;
  if (!approx_map::ReadValue(reader, &num_sets)) {
    LX_LOG(WARNING) << "Failed to read num_table_sets.";
    return false;
  }
  if (!approx_map::ReadValue(reader, &num_value_tables_)) {
    LX_LOG(WARNING) << "Failed to read num_values_tables.";
    return false;
  }
  if (!approx_map::SkipPadding(reader, 8, padding_factor)) return false;
  // Package data: counts that do not fit the key lengths fail the load.
  if (num_value_tables_ > static_cast<uint32_t>(max_key_len_)) {
    LX_LOG(WARNING) << "We can have at most one value table per key length.";
    return false;
  }
  if (num_value_tables_ < 1) {
    LX_LOG(WARNING) << "We must have at least one value table.";
    return false;
  }
  // Either one value table serves all lengths or each set brings its own, so V = 2 with S = 3 is
  // refused.
  if (num_value_tables_ != 1 && num_value_tables_ != num_sets) {
    LX_LOG(WARNING) << "Wrong number of ValueTables: " << num_value_tables_;
    return false;
  }
  const size_t slots = static_cast<size_t>(max_key_len_);
  // Null slots let the destructor run after a failure at any later point, and mark lengths without
  // a set for HasSet.
  value_tables_.assign(slots, nullptr);
  masks_.assign(slots, 0);
  tables_.assign(slots, nullptr);
  uint32_t counted = 0;
  for (uint32_t s = 0; s < num_sets; ++s) {
    uint32_t index = 0;
    if (!approx_map::ReadValue(reader, &index)) {
      LX_LOG(WARNING) << "Failed to read set_index.";
      return false;
    }
    if (!approx_map::SkipPadding(reader, 4, padding_factor)) return false;
    // Checked before anything is stored, because overwriting a filled slot would lose pointers the
    // destructor has to free. As indexes cannot repeat, the loop also cannot accept more sets than
    // there are key lengths.
    if (index >= slots || tables_[index] != nullptr) {
      LX_LOG(WARNING) << "Table set index out of range or repeated: " << index;
      return false;
    }
    if (num_value_tables_ > 1) {
      value_tables_[index] = ValueTable<V>::LoadValueTable(reader, padding_factor);
      if (value_tables_[index] != nullptr) ++counted;
    } else if (s == 0) {
      ValueTable<V>* shared = ValueTable<V>::LoadValueTable(reader, padding_factor);
      if (shared != nullptr) {
        // Filling every slot lets Decode index by length without knowing whether the table is
        // shared.
        std::fill(value_tables_.begin(), value_tables_.end(), shared);
        ++counted;
      }
    }
    if (value_tables_[index] == nullptr) {
      LX_LOG(WARNING) << "Failed to load ValueTable[" << index << "]";
      return false;
    }
    tables_[index] = ApproxBuilderUtilLoader::LoadTables(reader, padding_factor, &masks_[index]);
    if (tables_[index] == nullptr) {
      LX_LOG(WARNING) << "Failed to load ApproxTable set " << index;
      return false;
    }
  }
  // This also rejects a map without sets: V = 1 with S = 0 skips the loop and leaves counted at 0.
  if (counted != num_value_tables_) {
    LX_LOG(WARNING) << "Read wrong number of ValueTables";
    return false;
  }
  if (!approx_map::ReadValue(reader, &seed_)) {
    LX_LOG(WARNING) << "Failed to read seed.";
    return false;
  }
  if (!approx_map::SkipPadding(reader, 8, padding_factor)) return false;
  // Must follow both the sets and the seed, as the subclasses derive their hash and table pointers
  // from them.
  if (!InitImpl()) {
    LX_LOG(WARNING) << "Failed to initialize implementation.";
    return false;
  }
  if (!absl::GetFlag(FLAGS_increase_false_pos_rate).empty()) return IncreaseErrorRate();
  return true;
}

bool StructuredMap::QueryCode(uint64_t hash, int len, uint64_t* code) const {
  // The range test comes first because HasSet indexes tables_ with len - 1. A length without a set
  // is an ordinary miss.
  if (len < 1 || len > max_key_len_ || !HasSet(len)) return false;
  // The low bits of the hash pick the table: with mask 3, a hash ending in binary 10 goes to table
  // 2. The full hash is then used within that table.
  return Set(len)[hash & Mask(len)]->Query(hash, code);
}

bool StructuredMap::Query(const uint64_t& hash, int len, V* value) const {
  uint64_t code = kAllOnes;
  if (!QueryCode(hash, len, &code)) return false;
  return Decode(len, code, value);
}

// Applies rates[l - 1] to each table of length l. A failure midway leaves the shorter lengths
// already changed; when called from Load, it fails the load.
bool StructuredMap::IncreaseErrorRate() {
  std::vector<int> rates;
  ParseToInts(absl::GetFlag(FLAGS_increase_false_pos_rate), &rates);
  if (rates.size() != static_cast<size_t>(max_key_len_)) {
    LX_LOG(WARNING) << "Wrong num. of entries for increase_false_pos_rate " << rates.size()
                    << " v.s. " << max_key_len_;
    return false;
  }
  for (int l = 1; l <= max_key_len_; ++l) {
    LX_LOG(INFO) << "Increasing false_pos_rate for key len " << l << " by " << rates[l - 1];
    if (!HasSet(l)) continue;  // nothing stored at this length
    // A mask of 3 stands for four tables, 0 to 3, hence <=. The 64-bit counter can pass even the
    // largest 32-bit mask, so the loop ends.
    for (uint64_t t = 0; t <= Mask(l); ++t) {
      if (!tables_[l - 1][t]->IncreaseFalsePositiveRate(rates[l - 1])) {
        LX_LOG(WARNING) << "Couldn't increase error rate for len. " << l;
        return false;
      }
    }
  }
  return true;
}

// Only constructs the subclass; the caller owns it and must still run Load on it. Null means an
// unknown direction or constraint.
StructuredMap* StructuredMap::SelectStructuredMapFromParam(const StructuredParams& params) {
  const bool forward = params.direction() == StructuredParams::Forward;
  if (!forward && params.direction() != StructuredParams::Reverse) {
    LX_LOG(WARNING) << "Unrecognized direction.";
    return nullptr;
  }
  switch (params.constraint()) {
    case StructuredParams::NoConstraint:
      if (forward) return new ForwardMap(params);
      return new ReverseMap(params);
    case StructuredParams::Affix:
      if (forward) return new PrefixMap(params);
      return new SuffixMap(params);
    case StructuredParams::Bounded:
      if (forward) return new BoundedPrefixMap(params);
      return new BoundedSuffixMap(params);
    default:
      LX_LOG(WARNING) << "Unrecognized constraint type.";
      return nullptr;
  }
}

StructuredMap* StructuredMap::GetStructuredMap(approx_map::InputReader* reader,
                                               int padding_factor, int constraint,
                                               bool override_constraint) {
  LX_CHECK(reader != nullptr);
  // The container check, the parameters and the map's data are consecutive parts of one stream, so
  // these steps cannot be reordered.
  if (!IsApproxContainerFile(reader, padding_factor)) {
    LX_LOG(WARNING) << "This is not an ApproxContainer file.";
    return nullptr;
  }
  StructuredParams params;
  if (!LoadStructuredParams(reader, padding_factor, &params)) {
    LX_LOG(WARNING) << "Failed to load the StructuredParams.";
    return nullptr;
  }
  if (!ValidateStructuredParams(params)) {
    LX_LOG(WARNING) << "Invalid StructuredParams.";
    return nullptr;
  }
  // Replaced after validation and before the choice of subclass. The override therefore decides
  // which walk is used and which table types InitImpl demands; a value outside the switch gives
  // null.
  if (override_constraint) params.set_constraint(constraint);
  // Owned here until the final release, so a failed Load destroys the partly filled map.
  std::unique_ptr<StructuredMap> map(SelectStructuredMapFromParam(params));
  if (map == nullptr) {
    LX_LOG(WARNING) << "Failed to initialize StructuredMap.";
    return nullptr;
  }
  if (!map->Load(reader, padding_factor)) {
    LX_LOG(WARNING) << "Failed to load data into StructuredMap.";
    return nullptr;
  }
  return map.release();
}

// ---- Unconstrained lookups.

template <typename Iter>
bool StructuredIteratorMap<Iter>::InitImpl() {
  hash_ = std::make_unique<IterHashFunc>(seed_);
  return true;
}

template <typename Iter>
bool StructuredIteratorMap<Iter>::GetValue(const K* ids, int n, V* value) const {
  if (n < 1 || n > max_key_len_) return false;
  uint64_t h[kMaxStructuredKeyLen];
  // Hashes(ids, n, n, h) produces every prefix hash on the way, but just the last one, for the
  // full length, is queried.
  Hashes(ids, n, n, h);
  return Query(h[n - 1], n, value);
}

// Tries lengths from longest to shortest, since without a constraint a miss at one length says
// nothing about the others. The first hit is the answer; *found is 0 if there is none.
template <typename Iter>
bool StructuredIteratorMap<Iter>::GetLongestAffix(const K* ids, int n, V* value,
                                                  int* found) const {
  if (n < 1 || n > kMaxStructuredKeyLen) return false;
  // n may exceed the longest stored key. It is still passed whole to Hashes, because a reverse map
  // counts from the end: with n = 5 and m = 3 it visits ids[4], ids[3], ids[2].
  const int m = std::min(max_key_len_, n);
  uint64_t h[kMaxStructuredKeyLen];
  Hashes(ids, n, m, h);
  for (int k = m; k >= 1; --k) {
    if (Query(h[k - 1], k, value)) {
      *found = k;
      return true;
    }
  }
  *found = 0;
  return false;
}

// values needs room for min(max_key_len_, n) entries. *found is the longest hit, not a count: hits
// at lengths 1 and 3 with a miss at 2 give 3, so a slot below *found may belong to a miss.
template <typename Iter>
bool StructuredIteratorMap<Iter>::GetAllAffixes(const K* ids, int n, V* values,
                                                int* found) const {
  if (n < 1 || n > kMaxStructuredKeyLen) return false;
  const int m = std::min(max_key_len_, n);
  uint64_t h[kMaxStructuredKeyLen];
  Hashes(ids, n, m, h);
  *found = 0;
  for (int k = 1; k <= m; ++k) {
    if (Query(h[k - 1], k, &values[k - 1])) *found = k;
  }
  return *found > 0;
}

// min_len is ignored because an unconstrained set promises nothing about shorter keys, leaving the
// exact length as the one useful query.
template <typename Iter>
bool StructuredIteratorMap<Iter>::GetExtension(const K* ids, int n, int /*min_len*/,
                                               V* value) const {
  return StructuredIteratorMap<Iter>::GetValue(ids, n, value);
}

// Searches downwards from m and stops above min_len. With m = 5 and min_len = 2 it tries 5, 4, 3
// and reports *found = 2 if all miss.
template <typename Iter>
bool StructuredIteratorMap<Iter>::GetLongestExtension(const K* ids, int n, int min_len,
                                                      V* value, int* found) const {
  if (n < 1 || n > kMaxStructuredKeyLen) return false;
  const int m = std::min(max_key_len_, n);
  *found = m;
  if (m <= min_len) return false;
  uint64_t h[kMaxStructuredKeyLen];
  Hashes(ids, n, m, h);
  // The second condition keeps h[k - 1] in range when min_len is negative.
  for (int k = m; k > min_len && k >= 1; --k) {
    if (Query(h[k - 1], k, value)) {
      *found = k;
      return true;
    }
  }
  *found = min_len;
  return false;
}

// ---- Prefix-constrained lookups: walk upwards, stop at the first miss.

template <typename Iter>
bool AffixMap<Iter>::InitImpl() {
  if (!StructuredIteratorMap<Iter>::InitImpl()) return false;
  filters_.assign(static_cast<size_t>(this->max_key_len_), {});
  bool plain = true;
  for (int l = 1; l <= this->max_key_len_; ++l) {
    if (!this->HasSet(l)) continue;
    for (uint64_t t = 0; t <= this->Mask(l); ++t) {
      const ApproxTable* table = this->Set(l)[t];
      // The upward walks take a miss as proof of absence, so a single table of another kind fails
      // the load.
      if (dynamic_cast<const OneSidedTable*>(table) == nullptr) {
        LX_LOG(WARNING) << "Failed to cast table to OneSidedTable.";
        return false;
      }
      // Only these two answer Query as QuerySlots does; the other subtypes have slots of
      // their own.
      const std::type_info& type = typeid(*table);
      plain = plain && (type == typeid(BloomierFilter) || type == typeid(FastBloomierFilter));
      // Filled only while no other type has turned up. The exact typeid test above is what permits
      // the static_cast.
      if (plain) filters_[l - 1].push_back(static_cast<const BloomierFilter*>(table));
    }
  }
  // One table of another type drops the vectors of all lengths; the empty filters_ then sends
  // GetLongestExtension to WalkInTurn.
  if (!plain) filters_.clear();
  return true;
}

// Requires a hit at every length up to n. A stored key has all its prefixes stored, so one miss
// rules it out, and a false positive at length n alone is not enough to return a value.
template <typename Iter>
bool AffixMap<Iter>::GetValue(const K* ids, int n, V* value) const {
  if (n < 1 || n > this->max_key_len_) return false;
  uint64_t h[kMaxStructuredKeyLen];
  this->Hashes(ids, n, n, h);
  uint64_t code = kAllOnes;
  for (int k = 1; k <= n; ++k) {
    if (!this->QueryCode(h[k - 1], k, &code)) return false;
  }
  return this->Decode(n, code, value);
}

// Like GetValue, but the caller vouches for the lengths up to min_len: with min_len = 2 and n = 4
// only lengths 3 and 4 are queried. The shorter hashes are still computed, as each builds on the
// one before.
template <typename Iter>
bool AffixMap<Iter>::GetExtension(const K* ids, int n, int min_len, V* value) const {
  if (n < 1 || n > this->max_key_len_) return false;
  uint64_t h[kMaxStructuredKeyLen];
  this->Hashes(ids, n, n, h);
  uint64_t code = kAllOnes;
  for (int k = std::max(min_len, 0) + 1; k <= n; ++k) {
    code = kAllOnes;
    if (!this->QueryCode(h[k - 1], k, &code)) return false;
  }
  return this->Decode(n, code, value);
}

template <typename Iter>
bool AffixMap<Iter>::GetLongestAffix(const K* ids, int n, V* value, int* found) const {
  if (n < 1 || n > kMaxStructuredKeyLen) return false;
  const int m = std::min(this->max_key_len_, n);
  uint64_t h[kMaxStructuredKeyLen];
  this->Hashes(ids, n, m, h);
  *found = 0;
  uint64_t code = kAllOnes;
  for (int k = 1; k <= m; ++k) {
    // A separate variable keeps the code of the last hit intact when the next length misses.
    uint64_t c = kAllOnes;
    if (!this->QueryCode(h[k - 1], k, &c)) break;
    code = c;
    *found = k;
  }
  // Only the longest hit is decoded. If that fails, the result is false with *found still set; no
  // shorter length is tried.
  return *found >= 1 && this->Decode(*found, code, value);
}

// Stops at the first length that misses or does not decode, so values[0] to values[*found - 1] are
// all filled, unlike in the unconstrained version.
template <typename Iter>
bool AffixMap<Iter>::GetAllAffixes(const K* ids, int n, V* values, int* found) const {
  if (n < 1 || n > kMaxStructuredKeyLen) return false;
  const int m = std::min(this->max_key_len_, n);
  uint64_t h[kMaxStructuredKeyLen];
  this->Hashes(ids, n, m, h);
  *found = 0;
  for (int k = 1; k <= m; ++k) {
    if (!this->Query(h[k - 1], k, &values[k - 1])) break;
    *found = k;
  }
  return *found > 0;
}

// Works in two passes over the plain filters: the first hashes each length and prefetches its
// slots, the second queries them in rising order until a miss. Results match WalkInTurn; only the
// memory waits are arranged differently.
template <typename Iter>
bool AffixMap<Iter>::GetLongestExtension(const K* ids, int n, int min_len, V* value,
                                         int* found) const {
  if (n < 1 || n > kMaxStructuredKeyLen) return false;
  const int m = std::min(this->max_key_len_, n);
  // A negative minimum is none: with it, a walk that found nothing would decode length 0.
  min_len = std::max(min_len, 0);
  if (filters_.empty()) return WalkInTurn(ids, n, m, min_len, value, found);
  // The lengths the walk may query, each with its hash, filter and slots. The walk stops
  // at its first miss, so a length past it costs its hash and slots for nothing: n-grams
  // are a few words long, and the cells are what the walk waits on.
  struct Probe {
    uint64_t hash;
    const BloomierFilter* filter;
    BloomierFilter::Slots slots;
  };
  Probe probes[kMaxStructuredKeyLen];
  int probed = 0;
  uint64_t h = 0;
  for (int k = 1; k <= m; ++k) {
    h = this->ExtendHash(ids, n, k - 1, h);
    // Placed after ExtendHash, since the hash of a skipped length is still the input for the next.
    if (k <= min_len) continue;
    const std::vector<const BloomierFilter*>& set = filters_[k - 1];
    if (set.empty()) break;  // no set of this length: the walk ends here
    // Selects the table by the same mask rule as QueryCode, which this path bypasses.
    const BloomierFilter* filter = set[h & this->Mask(k)];
    const BloomierFilter::Slots slots = filter->SlotsOf(h);
    filter->Prefetch(slots);
    probes[probed++] = {h, filter, slots};
  }
  *found = std::min(min_len, m);
  uint64_t code = kAllOnes;
  for (int i = 0; i < probed; ++i) {
    uint64_t c = kAllOnes;
    // Probes are contiguous from length min_len + 1, so with min_len = 2 probe 0 is length 3 and
    // probe 1 is length 4. A miss makes the remaining probes irrelevant.
    if (!probes[i].filter->QuerySlots(probes[i].hash, probes[i].slots, &c)) break;
    code = c;
    *found = min_len + 1 + i;
  }
  // No length beyond min_len was held, so code has not been set by a query and must not be
  // decoded.
  if (*found <= min_len) return false;
  return this->Decode(*found, code, value);
}

template <typename Iter>
bool AffixMap<Iter>::WalkInTurn(const K* ids, int n, int m, int min_len, V* value,
                                int* found) const {
  // The walk stops at the first length not held, so each hash is made as it is reached.
  uint64_t h = 0;
  *found = 0;
  uint64_t code = kAllOnes;
  for (int k = 1; k <= m; ++k) {
    h = this->ExtendHash(ids, n, k - 1, h);
    // Lengths up to min_len count as held without a query, so *found ends at min(min_len, m) when
    // nothing longer hits.
    if (k <= min_len) {
      *found = k;
      continue;
    }
    uint64_t c = kAllOnes;
    if (!this->QueryCode(h, k, &c)) break;
    code = c;
    *found = k;
  }
  if (*found <= min_len) return false;
  return this->Decode(*found, code, value);
}

// ---- Bounded lookups: each length's code is bounded by the previous length's.

template <typename Iter>
bool BoundedMap<Iter>::InitImpl() {
  if (!StructuredIteratorMap<Iter>::InitImpl()) return false;
  bounded_.assign(static_cast<size_t>(this->max_key_len_), {});
  for (int l = 1; l <= this->max_key_len_; ++l) {
    if (!this->HasSet(l)) continue;
    std::vector<const BoundedTable*>& set = bounded_[l - 1];
    for (uint64_t t = 0; t <= this->Mask(l); ++t) {
      const auto* table = dynamic_cast<const BoundedTable*>(this->Set(l)[t]);
      if (table == nullptr) {
        LX_LOG(WARNING) << "Failed cast to BoundedTable.";
        return false;
      }
      set.push_back(table);
    }
  }
  return true;
}

// The return value is the last length passed, and *bound is that length's code if it was queried.
// With first_queried = 3 and count = 4, lengths 1 and 2 pass unqueried, length 3 is tested against
// kFirstBound and length 4 against the code of 3; a miss at 3 returns 2.
template <typename Iter>
int BoundedMap<Iter>::Walk(const K* ids, int n, int count, int first_queried,
                           uint64_t* bound) const {
  uint64_t h[kMaxStructuredKeyLen];
  this->Hashes(ids, n, count, h);
  *bound = kFirstBound;
  int passed = 0;
  for (int k = 1; k <= count; ++k) {
    if (k >= first_queried) {
      const std::vector<const BoundedTable*>& set = bounded_[k - 1];
      if (set.empty()) break;
      uint64_t code = kAllOnes;
      // The old bound must survive a miss, because callers decode *bound as the code of the last
      // length passed.
      if (!set[h[k - 1] & this->Mask(k)]->BoundedQuery(h[k - 1], *bound, &code)) break;
      *bound = code;
    }
    passed = k;
  }
  return passed;
}

template <typename Iter>
bool BoundedMap<Iter>::GetValue(const K* ids, int n, V* value) const {
  if (n < 1 || n > this->max_key_len_) return false;
  uint64_t bound;
  // Anything short of n means some prefix missed, and *bound would then belong to a shorter key.
  if (Walk(ids, n, n, 1, &bound) != n) return false;
  return this->Decode(n, bound, value);
}

// Length min_len is itself queried, unlike in AffixMap, because its code is the bound for length
// min_len + 1.
template <typename Iter>
bool BoundedMap<Iter>::GetExtension(const K* ids, int n, int min_len, V* value) const {
  if (n < 1 || n > this->max_key_len_) return false;
  uint64_t bound;
  if (Walk(ids, n, n, min_len, &bound) != n) return false;
  return this->Decode(n, bound, value);
}

template <typename Iter>
bool BoundedMap<Iter>::GetLongestAffix(const K* ids, int n, V* value, int* found) const {
  if (n < 1 || n > kMaxStructuredKeyLen) return false;
  uint64_t bound;
  *found = Walk(ids, n, std::min(this->max_key_len_, n), 1, &bound);
  return *found >= 1 && this->Decode(*found, bound, value);
}

// Repeats the chain of Walk in place, because each length's code has to be decoded before the next
// one replaces it.
template <typename Iter>
bool BoundedMap<Iter>::GetAllAffixes(const K* ids, int n, V* values, int* found) const {
  if (n < 1 || n > kMaxStructuredKeyLen) return false;
  const int m = std::min(this->max_key_len_, n);
  uint64_t h[kMaxStructuredKeyLen];
  this->Hashes(ids, n, m, h);
  *found = 0;
  uint64_t bound = kFirstBound;
  for (int k = 1; k <= m; ++k) {
    const std::vector<const BoundedTable*>& set = bounded_[k - 1];
    if (set.empty()) break;
    uint64_t code = kAllOnes;
    if (!set[h[k - 1] & this->Mask(k)]->BoundedQuery(h[k - 1], bound, &code)) break;
    // A code that does not decode ends the walk before *found moves, so the slots up to *found
    // hold decoded values.
    if (!this->Decode(k, code, &values[k - 1])) break;
    bound = code;
    *found = k;
  }
  return *found > 0;
}

// Succeeds only for a length above min_len. The walk starts querying at min_len, so a miss right
// there gives *found = min_len - 1.
template <typename Iter>
bool BoundedMap<Iter>::GetLongestExtensions(const K* ids, int n, int min_len, V* value,
                                            int* found) const {
  if (n < 1 || n > kMaxStructuredKeyLen) return false;
  uint64_t bound;
  *found = Walk(ids, n, std::min(this->max_key_len_, n), min_len, &bound);
  if (*found <= min_len) return false;
  return this->Decode(*found, bound, value);
}

// The member templates are defined in this source file, so other files can link only against the
// instantiations listed here. A new iterator type needs its own lines.
template class StructuredIteratorMap<ForwardIter>;
template class StructuredIteratorMap<ReverseIter>;
template class AffixMap<ForwardIter>;
template class AffixMap<ReverseIter>;
template class BoundedMap<ForwardIter>;
template class BoundedMap<ReverseIter>;

}  // namespace nlp
