// The parts a split compact transducer keeps its arcs and final weights in, each with its
// own stream block (little-endian; flag bytes are written 0 or 1 and read as non-zero):
//
//   ComponentMajorArcStore  u64 0x9e5b8df1c6648fb9, u8 1, input labels, then for output
//                           labels, weights and destinations a flag and, when set, the
//                           column; each column a ShrunkDataAndReader block.
//   BitVectorArcTypeStore   u64 0x4d8f865b47ca9d59, u8 1, u64 bit count B,
//                           u64 word count ceil(B / 64), the words.
//   FinalWeightStore        u64 0x98e81451b76657c4, u8 1, the final states as an
//                           EliasFanoArray, a flag and, when set, the weight column.
//
// Columns are stored apart so that a query reads only the columns its flags ask for, and
// columns that carry nothing (output labels equal to input labels, weights all One) are
// left out. Stores are immutable once built or read; copies share the bit words, the rank
// structure and the final-state list and get their own column readers, so one store
// serves one thread at a time and copies may be queried in parallel.
//
// Internal to the split compact transducer: includes OpenFst headers.
#ifndef LEXORA_SPEECH_PORTABLE_FST_COMPACT_ARC_STORES_H_
#define LEXORA_SPEECH_PORTABLE_FST_COMPACT_ARC_STORES_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fst/fst.h>

#include "speech/portable/fst/compact/shrunk_data_and_reader.h"
#include "util/coding/elias_fano_array.h"
#include "util/coding/stream_io.h"

namespace speech {

namespace store_internal {

inline bool ReadMagicAndVersion(std::istream& strm, uint64_t magic) {
  uint64_t stored = 0;
  uint8_t version = 0;
  return coding_stream::ReadLittle(strm, &stored) && stored == magic &&
         coding_stream::ReadLittle(strm, &version) && version == 1;
}

inline void WriteMagicAndVersion(std::ostream& strm, uint64_t magic) {
  coding_stream::WriteLittle<uint64_t>(strm, magic);
  coding_stream::WriteLittle<uint8_t>(strm, 1);
}

// A flag byte and, when set, the column.
inline bool WriteOptional(std::ostream& strm,
                          const std::optional<nlp_fst::ShrunkDataAndReader>& column) {
  coding_stream::WriteLittle<uint8_t>(strm, column.has_value() ? 1 : 0);
  return !column.has_value() || column->Write(strm);
}

// False on a failed read; `*column` stays empty for a zero flag.
inline bool ReadOptional(std::istream& strm, bool memorymap, const std::string& source,
                         std::optional<nlp_fst::ShrunkDataAndReader>* column) {
  uint8_t flag = 0;
  if (!coding_stream::ReadLittle(strm, &flag)) return false;
  if (flag == 0) return true;
  *column = nlp_fst::ShrunkDataAndReader::Read(strm, memorymap, source, /*align=*/false);
  return column->has_value();
}

// Without a popcount instruction in the baseline, the library call costs more than this.
inline uint64_t PopCount(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return (x * 0x0101010101010101ULL) >> 56;
}

inline uint64_t SignExtend(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

// Destinations of n <= 64 arcs into out[0 .. n): the tree arcs, the set bits of
// tree_bits, take first_tree, first_tree + 1, ... in turn, the others stored[0],
// stored[1], ... in turn. Eight at a time where the processor has AVX2. REQUIRES: stored
// holds n + 8 readable entries (those past the stored count are read, never used).
void MergeDestinations(uint64_t tree_bits, size_t n, int32_t first_tree, const int32_t* stored,
                       int32_t* out);
// The same one arc at a time: the reference for the vector form.
void MergeDestinationsScalar(uint64_t tree_bits, size_t n, int32_t first_tree,
                             const int32_t* stored, int32_t* out);

// Entry codes[k] of a table of 4-byte words into word k at `out`, k < n (both may hold any
// 4-byte trivially copyable type): by a permutation where the table has at most 8 entries
// and the processor AVX2. REQUIRES: every code below table_size.
void MapCodes(const uint32_t* codes, size_t n, const void* table, size_t table_size,
              void* out);

// The set bits before each position of a bit vector, in constant time: for every 512-bit
// block the ones before it, and the ones before each of its words 1 to 7 within it, nine
// bits apiece in one word (16 bytes a block). Holds no bits of its own: the caller passes
// the words it was built over.
class RankIndex {
 public:
  RankIndex(const uint64_t* words, uint64_t num_bits);
  // REQUIRES: i <= the bit count it was built with; `words` those it was built over.
  uint64_t Rank1(const uint64_t* words, uint64_t i) const {
    const uint64_t w = i / 64;
    const uint64_t k = w % 8;
    const uint64_t* block = &blocks_[2 * (w / 8)];
    uint64_t ones = block[0] + (k == 0 ? 0 : (block[1] >> (9 * (k - 1))) & 511);
    if (i % 64 != 0) ones += PopCount(words[w] & ((uint64_t{1} << (i % 64)) - 1));
    return ones;
  }

 private:
  std::vector<uint64_t> blocks_;
};

}  // namespace store_internal

// Labels and weights of every arc, one column each, in the transducer's global arc order.
template <class A, class WC>
class ComponentMajorArcStore {
 public:
  using Arc = A;
  using Label = typename A::Label;
  using StateId = typename A::StateId;
  using Weight = typename A::Weight;
  static constexpr uint64_t kMagic = 0x9e5b8df1c6648fb9;

  ComponentMajorArcStore() = default;

  ComponentMajorArcStore(const WC* weight_compactor, const std::vector<Arc>& arcs,
                         bool with_destinations, int complexity)
      : weight_compactor_(*weight_compactor) {
    std::vector<uint64_t> ilabels, olabels, weights, destinations;
    ilabels.reserve(arcs.size());
    olabels.reserve(arcs.size());
    weights.reserve(arcs.size());
    bool distinct_olabels = false;
    bool weighted = false;
    for (const Arc& arc : arcs) {
      ilabels.push_back(store_internal::SignExtend(arc.ilabel));
      olabels.push_back(store_internal::SignExtend(arc.olabel));
      weights.push_back(weight_compactor_.Compact(arc.weight));
      if (with_destinations) destinations.push_back(store_internal::SignExtend(arc.nextstate));
      distinct_olabels = distinct_olabels || arc.olabel != arc.ilabel;
      weighted = weighted || !(arc.weight.Value() == 0.0f);
    }
    ilabels_ = nlp_fst::ShrunkDataAndReader(ilabels, complexity);
    if (distinct_olabels) olabels_.emplace(olabels, complexity);
    if (weighted) weights_.emplace(weights, complexity);
    if (with_destinations) destinations_.emplace(destinations, complexity);
    SetWeightValues();
  }

  ComponentMajorArcStore(const WC* weight_compactor, nlp_fst::ShrunkDataAndReader ilabels,
                         std::optional<nlp_fst::ShrunkDataAndReader> olabels,
                         std::optional<nlp_fst::ShrunkDataAndReader> weights,
                         std::optional<nlp_fst::ShrunkDataAndReader> destinations)
      : weight_compactor_(*weight_compactor),
        ilabels_(std::move(ilabels)),
        olabels_(std::move(olabels)),
        weights_(std::move(weights)),
        destinations_(std::move(destinations)) {
    SetWeightValues();
  }

  // Arc i with only the fields `flags` asks for (fst::kArcILabelValue, ...): labels not
  // asked for read -1, a weight not asked for the quiet NaN, a destination -1.
  Arc GetArc(uint64_t i, uint32_t flags) const {
    Arc arc(-1, -1, Weight(std::numeric_limits<float>::quiet_NaN()), -1);
    int32_t ilabel = -1;
    if (flags & (fst::kArcILabelValue | fst::kArcOLabelValue)) {
      if ((flags & fst::kArcILabelValue) || !olabels_) {
        ilabel = static_cast<int32_t>(ilabels_.Get(i));
      }
    }
    if (flags & fst::kArcILabelValue) arc.ilabel = ilabel;
    if (flags & fst::kArcOLabelValue) {
      arc.olabel = olabels_ ? static_cast<int32_t>(olabels_->Get(i)) : ilabel;
    }
    if (flags & fst::kArcWeightValue) {
      arc.weight = weights_ ? weight_compactor_.Expand(weights_->Get(i)) : Weight::One();
    }
    if ((flags & fst::kArcNextStateValue) && destinations_) {
      arc.nextstate = static_cast<int32_t>(destinations_->Get(i));
    }
    return arc;
  }

  static constexpr size_t kBatch = 64;
  // Where runs of batches stand in each column, for passes in arc order.
  struct Cursors {
    ShrunkArray::BatchCursor ilabels, olabels, weights, destinations;
  };
  // Where GetColumns puts each field of arc begin + k: at index k of each array.
  struct Columns {
    Label* ilabels;
    Label* olabels;
    Weight* weights;
    StateId* nextstates;
  };
  // Arcs begin .. begin + n - 1 with every field, a column at a time: GetArc with all
  // flags. Destinations stay -1 without their column. A batch right after the one before
  // it carries each column on. REQUIRES: n <= kBatch.
  void GetColumns(uint64_t begin, size_t n, const Columns& out, Cursors* cursors) const {
    Label* __restrict ilabels = out.ilabels;
    Label* __restrict olabels = out.olabels;
    Weight* __restrict weights = out.weights;
    StateId* __restrict nextstates = out.nextstates;
    GetIntegers(ilabels_, begin, n, ilabels, &cursors->ilabels);
    if (olabels_) {
      GetIntegers(*olabels_, begin, n, olabels, &cursors->olabels);
    } else {
      std::copy_n(ilabels, n, olabels);
    }
    uint32_t codes[kBatch];
    if (!weights_) {
      std::fill_n(weights, n, Weight::One());
    } else if (!weight_values_.empty() && weights_->reader()->FlatCodes(begin, n, codes)) {
      if constexpr (kWordWeights) {
        store_internal::MapCodes(codes, n, weight_values_.data(), weight_values_.size(), weights);
      } else {
        const Weight* values = weight_values_.data();
        for (size_t k = 0; k < n; ++k) weights[k] = values[codes[k]];
      }
    } else {
      const WC compactor = weight_compactor_;
      weights_->ForBatch(
          begin, n, [weights, compactor](size_t k, uint64_t v) { weights[k] = compactor.Expand(v); },
          &cursors->weights);
    }
    if (destinations_) {
      GetIntegers(*destinations_, begin, n, nextstates, &cursors->destinations);
    } else {
      std::fill_n(nextstates, n, StateId{-1});
    }
  }

  // Column values as 32-bit integers into out[0 .. n): straight from the packed codes
  // where the column allows, else value by value.
  template <class Int>
  static void GetIntegers(const nlp_fst::ShrunkDataAndReader& column, uint64_t begin, size_t n,
                          Int* __restrict out, ShrunkArray::BatchCursor* cursor) {
    static_assert(sizeof(Int) == sizeof(uint32_t));
    using Kind = ShrunkArray::Reader::FlatCodeKind;
    const ShrunkArray::Reader* reader = column.reader();
    if (reader != nullptr && reader->flat_code_kind() == Kind::kRaw) {
      // Codes of at most 25 bits: the unsigned and signed forms share their bits.
      if (reader->FlatCodes(begin, n, reinterpret_cast<uint32_t*>(out))) return;
    } else if (reader != nullptr &&
               reader->ProfiledValues(begin, n, reinterpret_cast<uint32_t*>(out), cursor)) {
      return;
    } else if (reader != nullptr && reader->flat_code_kind() == Kind::kTabled) {
      uint32_t codes[kBatch];
      if (n <= kBatch && reader->FlatCodes(begin, n, codes)) {
        const uint64_t* values = reader->flat_values().data();
        for (size_t k = 0; k < n; ++k) out[k] = static_cast<Int>(values[codes[k]]);
        return;
      }
    }
    column.ForBatch(
        begin, n, [out](size_t k, uint64_t v) { out[k] = static_cast<Int>(v); }, cursor);
  }

  // Whether every present column holds `num_arcs` elements.
  bool Covers(size_t num_arcs) const {
    return ilabels_.Covers(num_arcs) && (!olabels_ || olabels_->Covers(num_arcs)) &&
           (!weights_ || weights_->Covers(num_arcs)) &&
           (!destinations_ || destinations_->Covers(num_arcs));
  }
  bool has_output_labels() const { return olabels_.has_value(); }
  bool has_weights() const { return weights_.has_value(); }
  bool has_destinations() const { return destinations_.has_value(); }

  bool Write(std::ostream& strm) const {
    store_internal::WriteMagicAndVersion(strm, kMagic);
    return ilabels_.Write(strm) && store_internal::WriteOptional(strm, olabels_) &&
           store_internal::WriteOptional(strm, weights_) &&
           store_internal::WriteOptional(strm, destinations_);
  }

  static std::optional<ComponentMajorArcStore> Read(const WC* weight_compactor,
                                                    std::istream& strm, bool memorymap,
                                                    const std::string& source) {
    if (!store_internal::ReadMagicAndVersion(strm, kMagic)) return std::nullopt;
    std::optional<nlp_fst::ShrunkDataAndReader> ilabels =
        nlp_fst::ShrunkDataAndReader::Read(strm, memorymap, source, /*align=*/false);
    if (!ilabels) return std::nullopt;
    std::optional<nlp_fst::ShrunkDataAndReader> olabels, weights, destinations;
    if (!store_internal::ReadOptional(strm, memorymap, source, &olabels) ||
        !store_internal::ReadOptional(strm, memorymap, source, &weights) ||
        !store_internal::ReadOptional(strm, memorymap, source, &destinations)) {
      return std::nullopt;
    }
    return ComponentMajorArcStore(weight_compactor, std::move(*ilabels), std::move(olabels),
                                  std::move(weights), std::move(destinations));
  }

 private:
  // Codes of a flat weight column of at most 8 bits map to expanded weights through a
  // table of at most 256 entries, whatever the transducer's size; weights that are one
  // 32-bit word map a batch at a time.
  static constexpr bool kWordWeights =
      sizeof(Weight) == sizeof(uint32_t) && std::is_trivially_copyable_v<Weight>;

  void SetWeightValues() {
    weight_values_.clear();
    if (!weights_ || weights_->reader() == nullptr) return;
    using Kind = ShrunkArray::Reader::FlatCodeKind;
    const ShrunkArray::Reader& reader = *weights_->reader();
    if (reader.flat_code_kind() == Kind::kTabled) {
      for (uint64_t value : reader.flat_values()) {
        weight_values_.push_back(weight_compactor_.Expand(value));
      }
    } else if (reader.flat_code_kind() == Kind::kRaw && reader.flat_width() <= 8) {
      for (uint64_t code = 0; code < (uint64_t{1} << reader.flat_width()); ++code) {
        weight_values_.push_back(weight_compactor_.Expand(code));
      }
    }
  }

  // Stateless; held by value so that copies never point into their source.
  WC weight_compactor_;
  nlp_fst::ShrunkDataAndReader ilabels_;
  std::optional<nlp_fst::ShrunkDataAndReader> olabels_;
  std::optional<nlp_fst::ShrunkDataAndReader> weights_;
  std::optional<nlp_fst::ShrunkDataAndReader> destinations_;
  std::vector<Weight> weight_values_;
};

// One bit per arc, set for the arcs of the breadth-first tree, with a rank index.
class BitVectorArcTypeStore {
 public:
  static constexpr uint64_t kMagic = 0x4d8f865b47ca9d59;

  BitVectorArcTypeStore() = default;
  explicit BitVectorArcTypeStore(const std::vector<bool>& tree_flags);
  BitVectorArcTypeStore(std::vector<uint64_t> words, uint64_t num_bits);

  uint64_t num_bits() const { return num_bits_; }
  // REQUIRES: i < num_bits().
  bool Get(uint64_t i) const { return ((*words_)[i / 64] >> (i % 64)) & 1; }
  // Set bits before position i. REQUIRES: i <= num_bits().
  uint64_t Rank1(uint64_t i) const { return rank_ ? rank_->Rank1(words_->data(), i) : 0; }
  // Bits begin .. begin + n - 1 as the low bits of the result. REQUIRES: n <= 64,
  // begin + n <= num_bits().
  uint64_t Bits(uint64_t begin, size_t n) const {
    if (n == 0) return 0;
    const uint64_t offset = begin % 64;
    uint64_t word = (*words_)[begin / 64] >> offset;
    if (offset != 0 && offset + n > 64) word |= (*words_)[begin / 64 + 1] << (64 - offset);
    return n == 64 ? word : word & ((uint64_t{1} << n) - 1);
  }

  // Whether the stream is still good after the block.
  bool Write(std::ostream& strm) const;
  // Refuses a word count other than ceil(B / 64) and a stream shorter than the words.
  static std::optional<BitVectorArcTypeStore> Read(std::istream& strm);

 private:
  uint64_t num_bits_ = 0;
  std::shared_ptr<const std::vector<uint64_t>> words_;
  std::shared_ptr<const store_internal::RankIndex> rank_;
};

// The final states in increasing order, with their weights unless all are One.
template <class S, class WC>
class FinalWeightStore {
 public:
  using StateId = S;
  using Weight = typename WC::Weight;
  static constexpr uint64_t kMagic = 0x98e81451b76657c4;

  FinalWeightStore() = default;

  // `finals`: (state, weight) in increasing state order; +infinity weights are skipped.
  FinalWeightStore(const WC* weight_compactor,
                   const std::vector<std::pair<StateId, Weight>>& finals)
      : weight_compactor_(*weight_compactor) {
    std::vector<uint64_t> states, weights;
    bool weighted = false;
    for (const auto& [state, weight] : finals) {
      if (weight == Weight::Zero()) continue;
      states.push_back(store_internal::SignExtend(state));
      weights.push_back(weight_compactor_.Compact(weight));
      weighted = weighted || !(weight.Value() == 0.0f);
    }
    final_states_ = EliasFanoArray(states, /*zeros_index=*/false);
    if (weighted) weights_.emplace(weights, 2);
    BuildLookup();
  }

  FinalWeightStore(const WC* weight_compactor, EliasFanoArray final_states,
                   std::optional<nlp_fst::ShrunkDataAndReader> weights)
      : weight_compactor_(*weight_compactor),
        final_states_(std::move(final_states)),
        weights_(std::move(weights)) {
    BuildLookup();
  }

  // The rank k of s among the final states comes from a bitmap over the state ids, built
  // once when the store is made: the stored list has no index for lower bounds, which
  // would scan it from the beginning on every query.
  Weight GetFinalWeight(StateId s) const {
    if (lookup_ == nullptr) {
      const uint64_t key = store_internal::SignExtend(s);
      const uint32_t k = final_states_.LowerBound(key);
      if (k >= final_states_.Size() || final_states_.Get(k) != key) return Weight::Zero();
      return weights_ ? weight_compactor_.Expand(weights_->Get(k)) : Weight::One();
    }
    if (s < 0 || static_cast<uint64_t>(s) >= lookup_->num_bits) return Weight::Zero();
    const uint64_t u = static_cast<uint64_t>(s);
    if (((lookup_->words[u / 64] >> (u % 64)) & 1) == 0) return Weight::Zero();
    if (!weights_) return Weight::One();
    return weight_compactor_.Expand(
        weights_->Get(static_cast<uint32_t>(lookup_->rank->Rank1(lookup_->words.data(), u))));
  }

  const EliasFanoArray& final_states() const { return final_states_; }
  bool Covers() const { return !weights_ || weights_->Covers(final_states_.Size()); }

  bool Write(std::ostream& strm) const {
    store_internal::WriteMagicAndVersion(strm, kMagic);
    return final_states_.Write(strm) && store_internal::WriteOptional(strm, weights_);
  }

  static std::optional<FinalWeightStore> Read(std::istream& strm, bool memorymap,
                                              const std::string& source,
                                              const WC* weight_compactor) {
    if (!store_internal::ReadMagicAndVersion(strm, kMagic)) return std::nullopt;
    std::optional<EliasFanoArray> final_states = EliasFanoArray::Read(strm, memorymap, source);
    if (!final_states) return std::nullopt;
    std::optional<nlp_fst::ShrunkDataAndReader> weights;
    if (!store_internal::ReadOptional(strm, memorymap, source, &weights)) return std::nullopt;
    return FinalWeightStore(weight_compactor, std::move(*final_states), std::move(weights));
  }

 private:
  struct Lookup {
    uint64_t num_bits = 0;
    std::vector<uint64_t> words;
    std::optional<store_internal::RankIndex> rank;  // over `words`
  };

  // A list whose last state lies above this (only a damaged one) is searched directly,
  // so that the bitmap never grows large.
  static constexpr uint64_t kMaxLookupBits = uint64_t{1} << 32;

  void BuildLookup() {
    const uint32_t size = final_states_.Size();
    if (size == 0) return;
    // A damaged list need not be in order: the bitmap must reach its largest state, not
    // only its last one.
    uint64_t last = 0;
    for (uint32_t k = 0; k < size; ++k) last = std::max(last, final_states_.Get(k));
    if (last >= kMaxLookupBits) return;
    auto lookup = std::make_shared<Lookup>();
    lookup->num_bits = last + 1;
    lookup->words.assign((last + 64) / 64, 0);
    for (uint32_t k = 0; k < size; ++k) {
      const uint64_t state = final_states_.Get(k);
      lookup->words[state / 64] |= uint64_t{1} << (state % 64);
    }
    lookup->rank.emplace(lookup->words.data(), lookup->num_bits);
    lookup_ = std::move(lookup);
  }

  WC weight_compactor_;
  EliasFanoArray final_states_;
  std::optional<nlp_fst::ShrunkDataAndReader> weights_;
  std::shared_ptr<const Lookup> lookup_;  // shared between copies
};

}  // namespace speech

#endif  // LEXORA_SPEECH_PORTABLE_FST_COMPACT_ARC_STORES_H_
