/*
 * Checks the Elias-Fano encoders and decoder against blocks written out by hand, against a plain
 * model of the high bit vector with std::lower_bound as oracle, and on damaged or truncated input.
 * The usual path encodes a vector with EncodeValues or EncodeWith, opens the bytes with MakeOrDie,
 * and passes the decoder and a Model to ExpectMatchesModel. Model and decoder must use the same
 * low-bit width, or their positions cannot agree. The encoded bytes must outlive the decoder,
 * which only points into them. The damage tests do not check the answers; they rely on sanitizers
 * to report reads outside exactly sized buffers.
 */
#include "util/coding/elias_fano/coding.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "base/varint.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace elias_fano {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::HasSubstr;

// Returns a copy because the view from Finalize belongs to the local encoder and dies with it.
// `index` is a bit set: 1 asks for the ones index, 2 for the zeros index, 3 for both.
std::vector<uint8_t> EncodeValues(const std::vector<uint64_t>& values, uint8_t index) {
  Encoder2 encoder(static_cast<Options::Index>(index), Options::VERSION3);
  EXPECT_TRUE(encoder.Append(values));
  const std::span<const uint8_t> bytes = encoder.Finalize();
  return {bytes.begin(), bytes.end()};
}

// Encodes with the Encoder itself, for options the Encoder2 would not choose.
std::vector<uint8_t> EncodeWith(const Options& opts, const std::vector<uint64_t>& values) {
  // The encoder needs room for the worst case up front; Finalize reports how much was used and the
  // tail is cut off below. A failed Finalize is recorded as a test failure and yields an empty
  // vector.
  std::vector<uint8_t> buffer(Encoder::MaxEncodingBytes(opts));
  Encoder encoder(opts, buffer);
  for (uint64_t v : values) encoder.Append(v);
  absl::StatusOr<size_t> size = encoder.Finalize();
  EXPECT_TRUE(size.ok()) << size.status();
  buffer.resize(size.ok() ? *size : 0);
  return buffer;
}

// Low byte first, as the format stores its integers, whatever the byte order of the host.
void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{bytes[at + i]} << (8 * i);
  return v;
}

// The high bit vector worked out directly from the values.
struct Model {
  // For 1, 4, 4, 9 with width 1: zeros is 9 >> 1 = 4 and end is 4 + 4 = 8; the ones fall at 0, 3,
  // 4, 7 and the zeros at 1, 2, 5, 6. The values must be non-decreasing, since the last one is
  // taken as the maximum.
  Model(std::vector<uint64_t> v, uint8_t w) : values(std::move(v)), width(w) {
    const uint64_t max = values.empty() ? 0 : values.back();
    zeros = max >> width;
    end = values.size() + zeros;
    std::vector<bool> bits(end + 1, false);
    // Adding i gives equal high parts separate bits: the two 4s of the example share high part 2
    // but land on 2 + 1 and 2 + 2.
    for (size_t i = 0; i < values.size(); ++i) bits[(values[i] >> width) + i] = true;
    bits[end] = true;
    // Stops before `end`, so the sentinel is not listed as the one of any value.
    for (uint64_t p = 0; p < end; ++p) (bits[p] ? ones_pos : zeros_pos).push_back(p);
  }
  std::vector<uint64_t> values;
  uint8_t width;
  uint64_t zeros;
  uint64_t end;
  std::vector<uint64_t> ones_pos;
  std::vector<uint64_t> zeros_pos;
};

// Returns void because the ASSERT macros leave the function by a plain return; after the first
// mismatch the remaining checks are skipped, which keeps a broken block from flooding the log.
void ExpectMatchesModel(const Decoder& decoder, const Model& model,
                        const std::vector<uint64_t>& extra_queries = {}) {
  const std::vector<uint64_t>& values = model.values;
  ASSERT_EQ(decoder.size(), values.size());
  ASSERT_EQ(decoder.options().zeros(), model.zeros);
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(decoder.Get(static_cast<uint32_t>(i)), values[i]) << "Get " << i;
    // The following position is requested only while rank i + 1 falls under the same 256-rank
    // index entry, so ranks 255, 511 and so on ask for one position alone.
    const auto [pos, next] = decoder.Select(true, static_cast<uint32_t>(i), i % 256 != 255);
    ASSERT_EQ(pos, model.ones_pos[i]) << "Select1 " << i;
    if (i % 256 != 255) {
      // After the last value the next one bit is the sentinel, hence `end`.
      const uint64_t expected = i + 1 < values.size() ? model.ones_pos[i + 1] : model.end;
      ASSERT_EQ(next, expected) << "next Select1 " << i;
    }
  }
  for (size_t r = 0; r < model.zeros_pos.size(); ++r) {
    // Zeros have no sentinel of their own, so the last zero is also queried without its successor.
    const bool want_next = r % 256 != 255 && r + 1 < model.zeros_pos.size();
    const auto [pos, next] = decoder.Select(false, static_cast<uint32_t>(r), want_next);
    ASSERT_EQ(pos, model.zeros_pos[r]) << "Select0 " << r;
    if (want_next) {
      ASSERT_EQ(next, model.zeros_pos[r + 1]) << "next Select0 " << r;
    }
  }
  std::vector<uint64_t> queries = extra_queries;
  for (uint64_t v : values) {
    queries.push_back(v);
    // For the largest 64-bit value this wraps to 0, which is still a valid query; the oracle below
    // is computed from whatever x results.
    queries.push_back(v + 1);
    if (v > 0) queries.push_back(v - 1);
  }
  // High parts that are multiples of 256 take the two-select path.
  for (uint64_t h = 0; h <= model.zeros + 256; h += 256) {
    queries.push_back(h << model.width);
    if (h > 0) queries.push_back((h << model.width) - 1);
  }
  queries.push_back(0);
  queries.push_back(~uint64_t{0});
  for (uint64_t x : queries) {
    // std::lower_bound has the same contract as LowerBound: the first index whose value is >= x,
    // the size if there is none, and the first of several equal values.
    const uint32_t expected = static_cast<uint32_t>(
        std::lower_bound(values.begin(), values.end(), x) - values.begin());
    ASSERT_EQ(decoder.LowerBound(x), expected) << "LowerBound " << x;
  }
  // Ranks past the end answer the end position; indexes past the end the maximum.
  EXPECT_EQ(decoder.Select(true, static_cast<uint32_t>(values.size())).first, model.end);
  EXPECT_EQ(decoder.Select(false, static_cast<uint32_t>(model.zeros)).first, model.end);
  EXPECT_EQ(decoder.Get(static_cast<uint32_t>(values.size())),
            values.empty() ? 0 : values.back());
}

// The result refers to `bytes` without owning it. Passing a temporary works only if the decoder is
// used up within the same full expression, as in MakeOrDie(EncodeValues(...)).options().
Decoder MakeOrDie(std::span<const uint8_t> bytes) {
  absl::StatusOr<Decoder> decoder = Decoder::Make(bytes);
  EXPECT_TRUE(decoder.ok()) << decoder.status();
  return *decoder;
}

// Walks each word from bit 0 and counts the set bits passed, so the count is the rank of the next
// one found. In 0x0000000100000001 rank 0 is bit 0 and rank 1 is bit 32. Only ranks below the
// popcount are asked, as Nthbit requires.
TEST(NthbitTest, MatchesBitByBitCount) {
  std::mt19937_64 rng(7);
  std::vector<uint64_t> words = {1, 0x8000000000000000ull, ~uint64_t{0}, 0xf0f0f0f0f0f0f0f0ull,
                                 0x0000000100000001ull};
  // The AND of two random words leaves about a quarter of the bits set, so the set bits are
  // unevenly spaced.
  for (int i = 0; i < 200; ++i) words.push_back(rng() & rng());
  for (uint64_t word : words) {
    uint64_t rank = 0;
    for (uint64_t bit = 0; bit < 64; ++bit) {
      if ((word >> bit) & 1) {
        ASSERT_EQ(Nthbit(word, rank), bit) << std::hex << word << " rank " << rank;
        ++rank;
      }
    }
  }
}

TEST(EliasFanoTest, SmallBlockBytes) {
  // 1, 4, 4, 9: width floor(log2(9 / 4)) = 1, zeros 9 >> 1 = 4, no index. High parts
  // 0, 2, 2, 4 put ones at 0, 3, 4, 7 and the sentinel at 8; low bits 1, 0, 0, 1.
  const std::vector<uint8_t> expected = {0x03, 0x00, 0x04, 0x09, 0x01,  // header
                                         0x99, 0x01,                    // high bits
                                         0x09,                          // low bits
                                         0, 0, 0, 0, 0, 0, 0};          // slack
  // Bits 0, 3, 4 and 7 make 0x99 and the sentinel at bit 8 starts a second byte. Both indexes are
  // requested, yet the second header byte is 0: a high vector this short gets none.
  const std::vector<uint8_t> bytes = EncodeValues({1, 4, 4, 9}, Options::ALL);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(EncodedSize(bytes), expected.size());
  absl::StatusOr<Info> info = GetInfo(bytes);
  ASSERT_TRUE(info.ok()) << info.status();
  // The seven slack bytes belong to no listed part, so the parts add up to 5 + 2 + 1 = 8 of the 15
  // bytes.
  EXPECT_EQ(info->DebugString(),
            "V=3 N=4 M=9 #ones=4 #zeros=4 width=1 indexes=0 [bytes:15 (meta:5(33.3%) "
            "dense:0(0.0%) sparse:0(0.0%) high:2(13.3%) low:1(6.7%) max:15(100.0%))]");

  // Decodes the handwritten bytes rather than the encoder's output, so the decoder is checked
  // independently of the encoder.
  const Decoder decoder = MakeOrDie(expected);
  EXPECT_EQ(decoder.RawBytes().size(), expected.size());
  ExpectMatchesModel(decoder, Model({1, 4, 4, 9}, 1));
  EXPECT_EQ(decoder.LowerBound(4), 1u);  // the first of two
  EXPECT_EQ(decoder.LowerBound(9), 3u);
  EXPECT_EQ(decoder.LowerBound(10), 4u);
}

TEST(EliasFanoTest, IndexEntryBytes) {
  // 0 ... 299 without low bits: value i at position 2i, the zero of rank k at 2k + 1.
  std::vector<uint64_t> values(300);
  for (uint64_t i = 0; i < 300; ++i) values[i] = i;
  // Version, index bits, then the varints of 300 (0xac 0x02) and 299 (0xab 0x02), then width 0.
  std::vector<uint8_t> expected = {0x03, 0x03, 0xac, 0x02, 0xab, 0x02, 0x00};
  // The vector has 300 + 299 + 1 = 600 bits, or 75 bytes. Ones at even positions make each byte
  // 0x55; the last byte gains the sentinel in its top bit.
  for (int i = 0; i < 74; ++i) expected.push_back(0x55);
  expected.push_back(0xd5);  // ones at 592, 594, 596, 598 and the sentinel at 599
  auto entry = [&](uint32_t base, std::vector<uint16_t> offsets) {
    Put32(&expected, base);
    for (uint16_t o : offsets) Put16(&expected, o);
  };
  // Entry 0 of the ones: rank 32j lies at 64j. Entry 1 starts at position 512, so its base is 512
  // - 256 = 256; rank 288 at 576 gives offset 64, and the padding gives 599 - 512 = 87.
  entry(0, {0, 64, 128, 192, 256, 320, 384, 448});
  entry(256, {0, 64, 87, 87, 87, 87, 87, 87});  // ranks past 299 padded with position 599
  // The zeros sit one position later: rank 256 at 513 gives base 257, and the padded ranks give
  // 599 - 513 = 86.
  entry(1, {0, 64, 128, 192, 256, 320, 384, 448});
  entry(257, {0, 64, 86, 86, 86, 86, 86, 86});
  // No slack bytes are expected at the end, because the 80 index bytes already put more than seven
  // bytes after the empty low part.
  EXPECT_EQ(EncodeValues(values, Options::ALL), expected);
  ExpectMatchesModel(MakeOrDie(expected), Model(values, 0));
}

TEST(EliasFanoTest, SequenceTable) {
  struct Case {
    const char* name;
    std::vector<uint64_t> values;
  };
  std::vector<uint64_t> sixty_four(32, 32);  // n + zeros = 64
  std::vector<uint64_t> sixty_five(32, 33);  // n + zeros = 65
  sixty_four[0] = sixty_five[0] = 0;
  // A thousand equal values share one high part, so LowerBound has a long run of ones to search
  // before the single large value.
  std::vector<uint64_t> duplicates(1000, 5);
  duplicates.push_back(1u << 20);
  std::vector<uint64_t> wide = {0, 1, uint64_t{1} << 62, ~uint64_t{0} - 1, ~uint64_t{0}};
  const Case kCases[] = {
      {"empty", {}},
      {"one zero", {0}},
      {"one large value", {uint64_t{1} << 50}},
      {"duplicates", duplicates},
      {"n + zeros = 64", sixty_four},
      {"n + zeros = 65", sixty_five},
      {"full 64-bit range", wide},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The index is only an aid to searching: the four combinations must give identical answers.
    for (uint8_t index = 0; index <= 3; ++index) {
      SCOPED_TRACE(index);
      const std::vector<uint8_t> bytes = EncodeValues(c.values, index);
      const Decoder decoder = MakeOrDie(bytes);
      // The width comes from the decoder, so this verifies the positions for the chosen width, not
      // the choice of width.
      ExpectMatchesModel(decoder, Model(c.values, decoder.options().width()));
    }
  }
  const std::vector<uint8_t> empty_bytes = EncodeValues({}, Options::ALL);
  const Decoder empty = MakeOrDie(empty_bytes);
  EXPECT_EQ(empty.options().width(), 0);
  EXPECT_EQ(empty.options().indexes(), 0);
  EXPECT_EQ(empty.LowerBound(0), 0u);
  EXPECT_EQ(empty.LowerBound(12345), 0u);
  // Both indexes are requested in the two cases; a vector with n + zeros = 64 drops them and one
  // with 65 keeps them.
  EXPECT_EQ(MakeOrDie(EncodeValues(sixty_four, Options::ALL)).options().indexes(), 0);
  EXPECT_EQ(MakeOrDie(EncodeValues(sixty_five, Options::ALL)).options().indexes(), 3);
}

TEST(EliasFanoTest, SparseOnesBlock) {
  // 256 values 300 apart without low bits span 76755 positions: one sparse block.
  std::vector<uint64_t> values(256);
  for (uint64_t i = 0; i < 256; ++i) values[i] = 300 * i;
  Options opts(256, values.back());
  // The default width would shrink the high parts and pack the ones closely. Width 0 puts value i
  // at 300i + i = 301i, so rank 255 lies at 301 * 255 = 76755, beyond the 0xffff a dense entry can
  // span.
  opts.override_width(0);
  const std::vector<uint8_t> bytes = EncodeWith(opts, values);
  const size_t header = Options::EncodingLength(opts);
  // Bits rounded up to bytes: n + zeros + 1 = 76757 bits take 9595 bytes. With width 0 there are
  // no low bytes, so the ones index follows at once.
  const size_t high_bytes = (256 + 76500 + 1 + 7) / 8;
  const size_t ones_index = header + high_bytes;
  // First field 0 (the first sparse entry), first offset 0xffff, the rest 0.
  EXPECT_EQ(Get32(bytes, ones_index), 0u);
  EXPECT_EQ(bytes[ones_index + 4], 0xff);
  EXPECT_EQ(bytes[ones_index + 5], 0xff);
  for (size_t b = ones_index + 6; b < ones_index + 20; ++b) EXPECT_EQ(bytes[b], 0) << b;
  const size_t zeros_entries = (76500 + 255) / 256;
  const size_t sparse = ones_index + 20 + 20 * zeros_entries;
  // Exactly 256 sparse positions: the single ones block is sparse, while the zeros, interrupted
  // only once in 301 positions, stay dense.
  ASSERT_EQ(bytes.size(), sparse + 4 * 256);
  // Version 3 stores position minus rank: 301r - r = 300r.
  for (uint32_t r = 0; r < 256; ++r) ASSERT_EQ(Get32(bytes, sparse + 4 * r), 300 * r) << r;

  const Model model(values, 0);
  ExpectMatchesModel(MakeOrDie(bytes), model);
  // Without the ones index a select scans and must find the same positions.
  Options scan_opts = opts;
  // Keeps the zeros index (bit value 2) and drops the ones index.
  scan_opts.indexes(2);
  ExpectMatchesModel(MakeOrDie(EncodeWith(scan_opts, values)), model);
}

TEST(EliasFanoTest, SparseZerosBlock) {
  // 0 ... 99, then 100 seventy thousand times, then 101 ... 7000: the zeros of ranks 99
  // and 100 lie 70001 positions apart, so zeros block 0 is sparse.
  std::vector<uint64_t> values;
  // With width 0 the zero of rank k lies at k plus the number of values <= k. Rank 99 is at 99 +
  // 100 = 199 and rank 100 at 100 + 70100 = 70200.
  for (uint64_t v = 0; v < 100; ++v) values.push_back(v);
  values.insert(values.end(), 70000, 100);
  for (uint64_t v = 101; v <= 7000; ++v) values.push_back(v);
  ASSERT_EQ(values.size(), 77000u);
  const std::vector<uint8_t> bytes = EncodeValues(values, Options::ALL);
  const Decoder decoder = MakeOrDie(bytes);
  ASSERT_EQ(decoder.options().width(), 0);
  // The zeros index comes after the header, the high bits and the 301 entries of the ones index;
  // width 0 leaves no low bytes between them.
  const size_t zeros_index = Options::EncodingLength(decoder.options()) +
                             (77000 + 7000 + 1 + 7) / 8 + 20 * ((77000 + 255) / 256);
  // The ones lie at most two positions apart, so no ones block is sparse and this zeros block owns
  // the first stored position.
  EXPECT_EQ(Get32(bytes, zeros_index), 0u);
  EXPECT_EQ(bytes[zeros_index + 4], 0xff);
  ExpectMatchesModel(decoder, Model(values, 0), {100, 101, 99});
}

TEST(EliasFanoTest, RandomSequencesAgainstOracle) {
  // A fixed seed repeats the same sequences on each run, so the trial number in the trace is
  // enough to reproduce a failure.
  std::mt19937_64 rng(20240601);
  const uint64_t kGaps[] = {0, 1, 3, 200, 70000, uint64_t{1} << 40};
  for (int trial = 0; trial < 60; ++trial) {
    // Gap 0 gives a sequence of zeros only, small gaps give many duplicates, and 2^40 gives wide
    // low fields. Even 3000 steps of 2^40 stay below 2^52, so the sum cannot wrap.
    const uint64_t max_gap = kGaps[trial % 6];
    const size_t n = rng() % 3000;
    std::vector<uint64_t> values;
    uint64_t v = rng() % (max_gap + 1);
    for (size_t i = 0; i < n; ++i) {
      if (rng() % 4 != 0) v += rng() % (max_gap + 1);  // a quarter repeat the last value
      values.push_back(v);
    }
    const uint8_t index = static_cast<uint8_t>(trial % 4);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " n " << n << " gap " << max_gap
                                    << " index " << int{index});
    const std::vector<uint8_t> bytes = EncodeValues(values, index);
    const Decoder decoder = MakeOrDie(bytes);
    std::vector<uint64_t> queries;
    // The modulus max + 2 lets a query reach max + 1, which lies past the last value. An empty
    // sequence has no back(), so there x is unrestricted.
    for (int q = 0; q < 200; ++q) queries.push_back(n == 0 ? rng() : rng() % (values.back() + 2));
    ExpectMatchesModel(decoder, Model(values, decoder.options().width()), queries);
  }
}

TEST(EliasFanoTest, HighPartsThatAreMultiplesOf256) {
  // Width 0 and values around 256k make x >> w a multiple of 256 for x = 256k.
  std::vector<uint64_t> values;
  for (uint64_t k = 0; k < 2000; ++k) values.push_back(k * 3);
  Options opts(static_cast<uint32_t>(values.size()), values.back());
  // With width 0 the high part of x is x itself, so the queries below are exact multiples of 256
  // in the high part.
  opts.override_width(0);
  const std::vector<uint8_t> bytes = EncodeWith(opts, values);
  const Decoder decoder = MakeOrDie(bytes);
  // 256 falls between 255 and 258 and must give index 86; 768 = 3 * 256 is stored and must give
  // index 256. 5888 is the last multiple of 256 not above the maximum, 5997.
  for (uint64_t h : {256u, 512u, 768u, 1024u, 5888u}) {
    SCOPED_TRACE(h);
    const uint32_t expected = static_cast<uint32_t>(
        std::lower_bound(values.begin(), values.end(), h) - values.begin());
    EXPECT_EQ(decoder.LowerBound(h), expected);
  }
  ExpectMatchesModel(decoder, Model(values, 0));
}

// Rebuilds a version-3 block in the version-1 or version-2 layout, from the sizes the
// format defines (not from the library's layout code).
std::vector<uint8_t> RebuildOld(const std::vector<uint8_t>& v3, uint8_t version) {
  // The input must be a well-formed version-3 block, since the decode result is used unchecked.
  const Options opts = *Options::Decode(v3);
  const size_t header = Options::EncodingLength(opts);
  // Widened to 64 bits before adding, since count and zeros are 32-bit numbers whose sum may not
  // fit in 32 bits.
  const size_t high_bytes = (uint64_t{opts.size()} + opts.zeros() + 1 + 7) / 8;
  const size_t low_bytes = (uint64_t{opts.size()} * opts.width() + 7) / 8;
  const size_t ones_entries = (opts.indexes() & 1) ? (opts.size() + 255) / 256 : 0;
  const size_t zeros_entries = (opts.indexes() & 2) ? (uint64_t{opts.zeros()} + 255) / 256 : 0;
  const size_t index_at = header + high_bytes + low_bytes;
  const size_t sparse_at = index_at + 20 * (ones_entries + zeros_entries);
  // Version 1 and 2 store the position itself: add back the rank of each entry.
  std::vector<uint8_t> sparse;
  // k runs through the ones entries and then the zeros entries, which are adjacent and share one
  // array of sparse positions.
  for (size_t k = 0; k < ones_entries + zeros_entries; ++k) {
    const size_t entry = index_at + 20 * k;
    // The first offset of a dense entry is p(256k) - p(256k) = 0, so a nonzero one identifies a
    // sparse entry.
    if (v3[entry + 4] == 0 && v3[entry + 5] == 0) continue;
    const uint32_t first = Get32(v3, entry);
    // Ranks restart at 0 for the zeros, so the block number must be counted within its own kind
    // before the rank 256 * block + i is added.
    const uint64_t block = k < ones_entries ? k : k - ones_entries;
    if (sparse.size() < 4 * (first + 256)) sparse.resize(4 * (first + 256));
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t stored = Get32(v3, sparse_at + 4 * (first + i));
      // For values 300 apart, entry 1 stores 300 and has rank 1, so the older form holds 301.
      const uint32_t position = stored + static_cast<uint32_t>(256 * block + i);
      std::memcpy(&sparse[4 * (first + i)], &position, 4);
    }
  }
  std::vector<uint8_t> out(v3.begin(), v3.begin() + header);
  out[0] = version;
  auto append = [&](size_t at, size_t bytes) {
    out.insert(out.end(), v3.begin() + at, v3.begin() + at + bytes);
  };
  if (version == 2) {
    // Version 2 keeps the version-3 order, so these parts are copied in one piece; only the sparse
    // positions differ.
    append(header, high_bytes + low_bytes + 20 * (ones_entries + zeros_entries));
    out.insert(out.end(), sparse.begin(), sparse.end());
    // Restores the seven readable bytes after the low part, which matter when neither index nor
    // sparse positions follow it.
    out.resize(std::max(out.size(), header + high_bytes + low_bytes + 7));
    return out;
  }
  out.resize((out.size() + 3) / 4 * 4);
  append(index_at, 20 * (ones_entries + zeros_entries));
  append(header, high_bytes + low_bytes);
  // Taken before the padding, because the seven bytes are counted from the last low byte and the
  // padding counts towards them.
  const size_t low_end = out.size();
  out.resize((out.size() + 3) / 4 * 4);
  out.insert(out.end(), sparse.begin(), sparse.end());
  out.resize(std::max(out.size(), low_end + 7));
  return out;
}

TEST(EliasFanoTest, OlderVersionsReadTheSame) {
  std::vector<uint64_t> sparse_values(300);
  for (uint64_t i = 0; i < 300; ++i) sparse_values[i] = 300 * i;
  Options sparse_opts(300, sparse_values.back());
  sparse_opts.override_width(0);
  std::vector<uint64_t> dense_values;
  for (uint64_t i = 0; i < 1000; ++i) dense_values.push_back(i * i);

  struct Case {
    const char* name;
    std::vector<uint64_t> values;
    std::vector<uint8_t> v3;
    uint8_t width;
  };
  const Case kCases[] = {
      {"sparse ones", sparse_values, EncodeWith(sparse_opts, sparse_values), 0},
      {"dense", dense_values, EncodeValues(dense_values, Options::ALL),
       Options::DefaultWidth(1000, 999 * 999)},
      {"ones index only", dense_values, EncodeValues(dense_values, 1),
       Options::DefaultWidth(1000, 999 * 999)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Model model(c.values, c.width);
    for (uint8_t version : {1, 2}) {
      SCOPED_TRACE(int{version});
      const std::vector<uint8_t> old = RebuildOld(c.v3, version);
      // Eight-byte aligned storage, with room to place the block at an offset.
      std::vector<uint64_t> storage(old.size() / 8 + 3);
      uint8_t* base = reinterpret_cast<uint8_t*>(storage.data());
      std::memcpy(base, old.data(), old.size());
      const Decoder decoder = MakeOrDie({base, old.size()});
      EXPECT_EQ(decoder.options().version(), version);
      EXPECT_EQ(EncodedSize({base, old.size()}), old.size());
      ExpectMatchesModel(decoder, model);

      // These moves overwrite the bytes `decoder` reads, so the full comparison has to come first.
      for (size_t offset : {1, 2, 4, 8}) {
        SCOPED_TRACE(offset);
        std::memmove(base + offset, old.data(), old.size());
        const absl::StatusOr<Decoder> moved = Decoder::Make({base + offset, old.size()});
        // The blocks are longer than 8 bytes, so version 1 demands a multiple of 8: offsets 1, 2
        // and 4 are refused and 8 is accepted. Version 2 is read at any address.
        if (version == 1 && offset % 8 != 0) {
          EXPECT_THAT(moved, StatusIs(absl::StatusCode::kInvalidArgument,
                                      HasSubstr("span is not properly aligned")));
        } else {
          ASSERT_TRUE(moved.ok()) << moved.status();
          EXPECT_EQ(moved->Get(7), c.values[7]);
        }
      }
    }
  }
}

TEST(EliasFanoTest, EncoderFinalizeErrors) {
  const Options opts(3, 10);
  std::vector<uint8_t> buffer(Encoder::MaxEncodingBytes(opts));
  {
    // The same buffer serves each encoder in turn, because the constructor zero-fills it and
    // leaves no bits of the previous block.
    Encoder encoder(opts, buffer);
    encoder.Append(1);
    encoder.Append(10);
    EXPECT_THAT(encoder.Finalize(),
                StatusIs(absl::StatusCode::kInternal, HasSubstr("size_ == opts_.size()")));
  }
  {
    Encoder encoder(opts, buffer);
    // The count is right here, so only the comparison of the last value, 9, with the declared
    // maximum, 10, can fail.
    for (uint64_t v : {1, 2, 9}) encoder.Append(v);
    EXPECT_THAT(encoder.Finalize(), StatusIs(absl::StatusCode::kInternal,
                                             HasSubstr("last_value_ == opts_.max_value()")));
  }
  {
    Encoder encoder(opts, buffer);
    for (uint64_t v : {1, 2, 10}) encoder.Append(v);
    ASSERT_TRUE(encoder.Finalize().ok());
    EXPECT_THAT(encoder.Finalize(), StatusIs(absl::StatusCode::kInternal,
                                             HasSubstr("Finalize() called more than once")));
  }
  {
    // Too many values and values past the maximum are never written outside the block.
    Encoder encoder(opts, buffer);
    // The last value equals the declared maximum, so it is the count, 5 instead of 3, that makes
    // Finalize fail.
    for (uint64_t v : {1, 2, 10, 1000000, 10}) encoder.Append(v);
    EXPECT_FALSE(encoder.Finalize().ok());
  }
}

TEST(EliasFanoTest, Encoder2AppendAndReset) {
  Encoder2 encoder(Options::ALL, Options::VERSION3);
  EXPECT_TRUE(encoder.Append({}));
  const std::vector<uint64_t> first = {3, 3, 7};
  EXPECT_TRUE(encoder.Append(first));
  const std::vector<uint64_t> down = {8, 6, 9};
  // 8 is accepted, 6 breaks the order and stops the call, and 9 is not looked at. Four values with
  // maximum 8 remain.
  EXPECT_FALSE(encoder.Append(down));
  EXPECT_EQ(encoder.DebugString(), Options(4, 8).DebugString());
  const std::span<const uint8_t> bytes = encoder.Finalize();
  const Decoder decoder = MakeOrDie(bytes);
  ExpectMatchesModel(decoder, Model({3, 3, 7, 8}, decoder.options().width()));

  // Reset ends the life of the view held in `bytes`, so `decoder` must not be queried from here
  // on.
  encoder.Reset();
  const std::vector<uint64_t> again = {1, 2};
  EXPECT_TRUE(encoder.Append(again));
  ExpectMatchesModel(MakeOrDie(encoder.Finalize()), Model({1, 2}, 0));
  EXPECT_EQ(Encoder2::MaxEncodingBytes(2, 2, Options::ALL, Options::VERSION3),
            Encoder::MaxEncodingBytes(Options(2, 2)));
}

TEST(EliasFanoDeathTest, EncoderMisuseIsFatal) {
  const Options opts(3, 10);
  // One byte less than required, to pin the exact limit of the size check.
  std::vector<uint8_t> small(Encoder::MaxEncodingBytes(opts) - 1);
  EXPECT_DEATH(Encoder(opts, small), "span must be at least MaxEncodingLength\\(opts\\) long");
  EXPECT_DEATH(Encoder2(Options::ALL, Options::VERSION2), "version == Options::VERSION3");
  EXPECT_DEATH(Encoder2(static_cast<Options::Index>(4), Options::VERSION3),
               "index <= Options::ALL");
}

// Runs every query on a block that may be damaged: nothing may read outside it.
void QueryEverything(const Decoder& decoder) {
  const Options& opts = decoder.options();
  // A damaged header may claim billions of values, so the walk is capped; 300 still goes beyond
  // rank 255 and into a second index entry.
  const uint32_t n = std::min<uint32_t>(opts.size(), 300);
  const uint32_t zeros = std::min<uint32_t>(opts.zeros(), 300);
  uint64_t sink = 0;
  for (uint32_t i = 0; i < n + 2; ++i) {
    sink += decoder.Get(i);
    sink += decoder.Select(true, i, i % 256 != 255).second;
  }
  for (uint32_t r = 0; r < zeros + 2; ++r) sink += decoder.Select(false, r, r % 256 != 255).first;
  // For a count of 0 the subtraction wraps to the largest 32-bit rank, which is a useful
  // out-of-range query in itself.
  for (uint32_t r : {opts.size() - 1, opts.size(), opts.zeros() - 1, opts.zeros()}) {
    sink += decoder.Select(true, r, true).first + decoder.Select(false, r, true).first;
    sink += decoder.Get(r);
  }
  for (uint64_t x = 0; x < 3000; x += 29) sink += decoder.LowerBound(x);
  sink += decoder.LowerBound(opts.max_value()) + decoder.LowerBound(~uint64_t{0} >> 1);
  // Holds for any sum. It uses the results so that the calls are not optimized away; the real
  // check is made by the sanitizers while the queries run.
  EXPECT_GE(sink, 0u);
}

// Three shapes: a block with no index, one with dense index entries, and one with a sparse ones
// block, so that damage reaches each kind of stored position.
std::vector<std::vector<uint8_t>> SmallBlocks() {
  std::vector<uint64_t> values(300);
  for (uint64_t i = 0; i < 300; ++i) values[i] = 300 * i;
  Options sparse_opts(300, values.back());
  sparse_opts.override_width(0);
  std::vector<uint64_t> dense;
  // The i % 5 term makes the gaps uneven; it drops by at most 4 while i * 37 grows by 37, so the
  // order holds.
  for (uint64_t i = 0; i < 600; ++i) dense.push_back(i * 37 + (i % 5));
  return {EncodeValues({1, 4, 4, 9}, Options::ALL), EncodeValues(dense, Options::ALL),
          EncodeWith(sparse_opts, values)};
}

TEST(EliasFanoTest, EveryByteFlippedStaysInsideTheBlock) {
  // Both kinds of damage must occur, or the loop would test only one path: blocks the
  // decoder refuses, and blocks it accepts and is queried on.
  int refused = 0;
  int queried = 0;
  for (const std::vector<uint8_t>& block : SmallBlocks()) {
    SCOPED_TRACE(block.size());
    // Every byte of the small blocks; in the large one every byte outside the long run
    // of high bits, which all play the same part.
    const size_t high_end = block.size() > 4096 ? block.size() - 8192 : 0;
    for (size_t at = 0; at < block.size(); at += (at >= 16 && at < high_end) ? 97 : 1) {
      // Inverts the whole byte, its lowest bit, or its highest bit, which in a header varint is
      // the flag that another byte follows.
      for (uint8_t flip : {0xff, 0x01, 0x80}) {
        // An exact-size copy per case, so that a read past it is caught by the sanitizers.
        std::vector<uint8_t> damaged = block;
        damaged[at] ^= flip;
        absl::StatusOr<Decoder> decoder = Decoder::Make(damaged);
        (void)EncodedSize(damaged);
        (void)GetInfo(damaged);
        if (decoder.ok()) {
          QueryEverything(*decoder);
          ++queried;
        } else {
          ++refused;
        }
      }
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(queried, 0);
}

TEST(EliasFanoTest, TruncatedSpansAreRejected) {
  for (const std::vector<uint8_t>& block : SmallBlocks()) {
    SCOPED_TRACE(block.size());
    for (size_t length = 0; length < block.size(); ++length) {
      // An allocation of its own for each length, so that a read past the prefix leaves the buffer
      // instead of landing in the rest of the block.
      const std::vector<uint8_t> prefix(block.begin(), block.begin() + length);
      EXPECT_FALSE(Decoder::Make(prefix).ok()) << length;
      EXPECT_FALSE(ForwardDecoder::Make(prefix).ok()) << length;
      (void)GetInfo(prefix);
      (void)EncodedSize(prefix);
    }
    EXPECT_TRUE(Decoder::Make(block).ok());
    EXPECT_TRUE(ForwardDecoder::Make(block).ok());
  }
  // The five header bytes are intact, so the required size is known: 5 + 2 + 1 + 7 = 15 bytes. The
  // error is therefore data loss with that figure, not a header that cannot be read.
  EXPECT_THAT(Decoder::Make(std::vector<uint8_t>{0x03, 0x00, 0x04, 0x09, 0x01, 0x99}),
              StatusIs(absl::StatusCode::kDataLoss, HasSubstr("needs at least 15 bytes")));
}

}  // namespace
}  // namespace elias_fano
