/*
 * Keeps one bit per arc, set for tree arcs, together with an index of running bit counts, and
 * saves and restores these bits as a stream. Beside it stand two kernels for decoding arcs in
 * bulk: one interleaves computed tree destinations with stored ones, the other looks codes up in a
 * table of 4-byte entries. Each kernel has a scalar form and, on x86-64, an AVX2 form; the first
 * call picks one for the rest of the process. Both forms must give the same output for valid
 * input.
 */
#include "speech/portable/fst/compact/arc_stores.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace speech {
namespace {

// Words are read in chunks so that a damaged count cannot make us allocate more than the
// stream holds.
constexpr uint64_t kReadChunkWords = uint64_t{1} << 17;

// An empty store gets no index, so its pointer is null. The words are only read while the index is
// being built.
std::shared_ptr<const store_internal::RankIndex> MakeRankIndex(
    const std::vector<uint64_t>& words, uint64_t num_bits) {
  if (num_bits == 0) return nullptr;
  return std::make_shared<const store_internal::RankIndex>(words.data(), num_bits);
}

}  // namespace

namespace store_internal {
namespace {

using MergeFunction = void (*)(uint64_t, size_t, int32_t, const int32_t*, int32_t*);
using MapFunction = void (*)(const uint32_t*, size_t, const void*, size_t, void*);

// Entries are copied as raw 4-byte units, so the table may hold any type of that size and needs no
// alignment. Each code must be below the table size, which is not checked here.
void MapCodesScalar(const uint32_t* codes, size_t n, const void* table, size_t, void* out) {
  const unsigned char* from = static_cast<const unsigned char*>(table);
  unsigned char* to = static_cast<unsigned char*>(out);
  for (size_t k = 0; k < n; ++k) std::memcpy(to + 4 * k, from + 4 * size_t{codes[k]}, 4);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Eight arcs per step: which are tree arcs as lanes, how many come before each by a prefix
// sum, tree destinations counted on from the last, the others picked from the next eight
// stored ones by a permutation.
__attribute__((target("avx2,popcnt"))) void MergeDestinationsAvx2(uint64_t tree_bits, size_t n,
                                                                  int32_t first_tree,
                                                                  const int32_t* stored,
                                                                  int32_t* out) {
  const __m256i lane_bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i three = _mm256_set1_epi32(3);
  int32_t next_tree = first_tree;
  size_t next_stored = 0;
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    // Example: m = 0b101 marks lanes 0 and 2. Trees before each lane are then 0 1 1 2 2 2 2 2, and
    // lane minus that count gives the stored index 0 0 1 1 2 3 4 5; lanes 0 and 2 ignore theirs
    // and take next_tree and next_tree + 1.
    const uint32_t m = static_cast<uint32_t>(tree_bits >> k) & 0xff;
    const __m256i is_tree = _mm256_cmpeq_epi32(
        _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(m)), lane_bit), lane_bit);
    // A matching lane is all ones, that is -1, so subtracting it from zero gives 1 per tree arc.
    const __m256i one = _mm256_sub_epi32(_mm256_setzero_si256(), is_tree);
    // The byte shifts work within each 128-bit half, so these two steps yield separate running
    // sums for lanes 0-3 and 4-7.
    __m256i sum = _mm256_add_epi32(one, _mm256_slli_si256(one, 4));
    sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
    // Adds the lower half's total, held in lane 3, to the four upper lanes and so joins the two
    // sums.
    sum = _mm256_add_epi32(sum, _mm256_blend_epi32(_mm256_setzero_si256(),
                                                   _mm256_permutevar8x32_epi32(sum, three), 0xf0));
    const __m256i trees_before = _mm256_sub_epi32(sum, one);
    const __m256i tree = _mm256_add_epi32(_mm256_set1_epi32(next_tree), trees_before);
    // Loads eight entries even when fewer are used, so the column must be readable up to eight
    // entries from here, also for m = 0xff, which consumes none.
    const __m256i window =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stored + next_stored));
    const __m256i from_column =
        _mm256_permutevar8x32_epi32(window, _mm256_sub_epi32(lane, trees_before));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                        _mm256_blendv_epi8(from_column, tree, is_tree));
    const int count = _mm_popcnt_u32(m);
    next_tree += count;
    next_stored += 8 - static_cast<size_t>(count);
  }
  // Finishes the last n % 8 arcs. With n = 64, k reaches 64, and a shift by 64 would be undefined;
  // the remainder turns it into a shift by 0 with no arcs left.
  MergeDestinationsScalar(tree_bits >> (k % 64), n - k, next_tree, stored + next_stored,
                          out + k);
}

__attribute__((target("avx2"))) void MapCodesAvx2(const uint32_t* codes, size_t n,
                                                  const void* table, size_t table_size,
                                                  void* out) {
  // The permutation selects among the eight lanes of one register, so a larger table has to go
  // through memory.
  if (table_size > 8) {
    MapCodesScalar(codes, n, table, table_size, out);
    return;
  }
  // Copying into a full-width buffer keeps the load below from reading past a table of fewer than
  // eight entries.
  uint32_t padded[8] = {};
  std::memcpy(padded, table, 4 * table_size);
  const __m256i entries = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(padded));
  unsigned char* to = static_cast<unsigned char*>(out);
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4 * k),
                        _mm256_permutevar8x32_epi32(entries, c));
  }
  MapCodesScalar(codes + k, n - k, table, table_size, to + 4 * k);
}

MergeFunction ChooseMerge() {
  // The choice may come before any constructor has run.
  __builtin_cpu_init();
  // Both features are tested because the AVX2 form also counts bits with the popcnt instruction.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")
             ? MergeDestinationsAvx2
             : MergeDestinationsScalar;
}
MapFunction ChooseMap() {
  // The choice may come before any constructor has run.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? MapCodesAvx2 : MapCodesScalar;
}
#else
MergeFunction ChooseMerge() { return MergeDestinationsScalar; }
MapFunction ChooseMap() { return MapCodesScalar; }
#endif

}  // namespace

// Bit k set gives arc k the next consecutive tree destination, bit k clear the next stored one.
// With tree_bits 0b101, first_tree 7 and a stored 20, the output is 7, 20, 8.
void MergeDestinationsScalar(uint64_t tree_bits, size_t n, int32_t first_tree,
                             const int32_t* stored, int32_t* out) {
  // Selects, not branches: which arcs are tree arcs follows the machine, not a pattern.
  int32_t next_tree = first_tree;
  size_t next_stored = 0;
  for (size_t k = 0; k < n; ++k) {
    const int32_t tree = static_cast<int32_t>((tree_bits >> k) & 1);
    // Read before the bit decides whether it is needed, so one entry past the last one used must
    // be readable when tree arcs follow.
    const int32_t from_column = stored[next_stored];
    out[k] = tree ? next_tree : from_column;
    next_tree += tree;
    next_stored += static_cast<size_t>(1 - tree);
  }
}

// A block covers eight words (512 bits) and takes two entries: the ones before the block, then
// seven 9-bit counts of the ones before words 1 to 7 within it. The largest such count is 7 x 64 =
// 448, which fits in 9 bits.
RankIndex::RankIndex(const uint64_t* words, uint64_t num_bits) {
  // One block past the last whole one, so that the bit count itself may be asked when it
  // ends a block.
  const uint64_t num_words = (num_bits + 63) / 64;
  blocks_.assign(2 * (num_words / 8 + 1), 0);
  uint64_t ones = 0;
  for (uint64_t b = 0; b <= num_words / 8; ++b) {
    blocks_[2 * b] = ones;
    uint64_t within = 0;
    for (uint64_t k = 0; k < 8; ++k) {
      // Word 0 has no field, its count being 0 by definition. Word k sits at bit 9 x (k - 1), so
      // word 3 starts at bit 18.
      if (k != 0) blocks_[2 * b + 1] |= within << (9 * (k - 1));
      // The last block may reach beyond the words; those missing count as zeros and are not read.
      if (8 * b + k < num_words) within += PopCount(words[8 * b + k]);
    }
    ones += within;
  }
}

void MergeDestinations(uint64_t tree_bits, size_t n, int32_t first_tree, const int32_t* stored,
                       int32_t* out) {
  // Initialized once, on the first call, even when several threads arrive together.
  static const MergeFunction merge = ChooseMerge();
  merge(tree_bits, n, first_tree, stored, out);
}

void MapCodes(const uint32_t* codes, size_t n, const void* table, size_t table_size,
              void* out) {
  static const MapFunction map = ChooseMap();
  map(codes, n, table, table_size, out);
}

}  // namespace store_internal

BitVectorArcTypeStore::BitVectorArcTypeStore(const std::vector<bool>& tree_flags) {
  std::vector<uint64_t> words((tree_flags.size() + 63) / 64, 0);
  for (size_t i = 0; i < tree_flags.size(); ++i) {
    // Arc i is bit i % 64 of word i / 64: arc 65 is bit 1 of word 1.
    if (tree_flags[i]) words[i / 64] |= uint64_t{1} << (i % 64);
  }
  *this = BitVectorArcTypeStore(std::move(words), tree_flags.size());
}

// REQUIRES: at least (num_bits + 63) / 64 words, since both the index and Write read that many.
BitVectorArcTypeStore::BitVectorArcTypeStore(std::vector<uint64_t> words, uint64_t num_bits)
    : num_bits_(num_bits) {
  auto shared = std::make_shared<const std::vector<uint64_t>>(std::move(words));
  // Must come before the move below, which leaves `shared` null.
  rank_ = MakeRankIndex(*shared, num_bits_);
  words_ = std::move(shared);
}

bool BitVectorArcTypeStore::Write(std::ostream& strm) const {
  store_internal::WriteMagicAndVersion(strm, kMagic);
  const uint64_t num_words = (num_bits_ + 63) / 64;
  coding_stream::WriteLittle<uint64_t>(strm, num_bits_);
  coding_stream::WriteLittle<uint64_t>(strm, num_words);
  // Without bits the loop does not run, so words_ is not dereferenced for an empty store.
  for (uint64_t k = 0; k < num_words; ++k) coding_stream::WriteLittle<uint64_t>(strm, (*words_)[k]);
  return static_cast<bool>(strm);
}

std::optional<BitVectorArcTypeStore> BitVectorArcTypeStore::Read(std::istream& strm) {
  if (!store_internal::ReadMagicAndVersion(strm, kMagic)) return std::nullopt;
  uint64_t num_bits = 0;
  uint64_t num_words = 0;
  if (!coding_stream::ReadLittle(strm, &num_bits) || !coding_stream::ReadLittle(strm, &num_words)) {
    return std::nullopt;
  }
  // The first test keeps num_bits + 63 from wrapping around to a small value that a small word
  // count would match.
  if (num_bits > std::numeric_limits<uint64_t>::max() - 63 || num_words != (num_bits + 63) / 64) {
    return std::nullopt;
  }
  std::vector<uint64_t> words;
  while (words.size() < num_words) {
    // The last chunk takes what is left: 200000 words are read as 131072 and then 68928.
    const uint64_t chunk = std::min<uint64_t>(kReadChunkWords, num_words - words.size());
    const size_t old_size = words.size();
    words.resize(old_size + chunk);
    for (size_t k = old_size; k < words.size(); ++k) {
      if (!coding_stream::ReadLittle(strm, &words[k])) return std::nullopt;
    }
  }
  return BitVectorArcTypeStore(std::move(words), num_bits);
}

}  // namespace speech
