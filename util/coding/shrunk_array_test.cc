#include "util/coding/shrunk_array.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::lexora::testing::StatusIs;

// Appends fields LSB-first one bit at a time: deliberately nothing like the reader.
class BitWriter {
 public:
  void Put(uint64_t value, int width) {
    for (int k = 0; k < width; ++k) {
      if (bits_ % 64 == 0) words_.push_back(0);
      words_.back() |= ((value >> k) & 1) << (bits_ % 64);
      ++bits_;
    }
  }
  void PadTo(uint64_t position) {
    while (bits_ < position) Put(0, 1);
  }
  uint64_t bits() const { return bits_; }
  std::vector<uint64_t>& words() { return words_; }

 private:
  std::vector<uint64_t> words_;
  uint64_t bits_ = 0;
};

struct Fixture {
  std::string name;
  uint64_t header[2];
  std::vector<uint64_t> words;
  std::vector<uint64_t> expected;
};

// Flat, 5-bit codes after one word the array does not use.
Fixture Flat() {
  Fixture f{"flat", {}, {}, {}};
  BitWriter w;
  w.Put(0xdeadbeefcafef00dull, 64);
  for (uint64_t i = 0; i < 40; ++i) {
    f.expected.push_back((i * 11) % 32);
    w.Put(f.expected.back(), 5);
  }
  f.header[0] = 5 | (uint64_t{64} << 13);
  f.header[1] = 0;
  f.words = w.words();
  return f;
}

// Flat 64-bit codes at bit 0, and straddling words at bit 32.
Fixture Wide(uint64_t offset) {
  Fixture f{"wide at " + std::to_string(offset), {}, {}, {}};
  BitWriter w;
  w.PadTo(offset);
  f.expected = {~uint64_t{0}, 0x8000000000000001ull, 0, 0x0123456789abcdefull, 1};
  for (uint64_t v : f.expected) w.Put(v, 64);
  f.header[0] = 64 | (offset << 13);
  f.header[1] = 0;
  f.words = w.words();
  return f;
}

// Flat with a last lexicon of 5 entries: one full record and one holding only
// sublexicon 0. Sorted entries 2, 6 | 20 | 100 | 300 go to sublexicons 0, 1, 2, 3 with
// codes 4t + s, so codes 0 ... 4 stand for 2, 20, 100, 300, 6. Widths 3, 5, 7, 9.
Fixture LastLexicon() {
  Fixture f{"last lexicon", {}, {}, {}};
  BitWriter w;
  // Highest code first: 4 (sublexicon 0 of record 1), then record 0 from sublexicon 3 up.
  w.Put(6, 3);
  w.Put(300, 9);
  w.Put(100, 7);
  w.Put(20, 5);
  w.Put(2, 3);
  EXPECT_EQ(w.bits(), 27u);
  const uint64_t kValue[5] = {2, 20, 100, 300, 6};
  for (uint64_t code : {0, 1, 2, 3, 4, 4, 0, 3, 2, 1}) {
    w.Put(code, 3);
    f.expected.push_back(kValue[code]);
  }
  f.header[0] = 3 | (uint64_t{9 - 1} << 7) | (uint64_t{27} << 13);
  f.header[1] = (uint64_t{3} << 42) | (uint64_t{5 - 1} << 49) | (uint64_t{7 - 1} << 55);
  f.words = w.words();
  return f;
}

// Profile mode over 200 elements (a full block and a partial one): profile 0 maps 1-bit
// codes through a two-entry lexicon of 10-bit values, profile 1 is direct with 4 bits,
// profile 2 has width 0 (reads 0), profile 3 is direct with 12 bits.
Fixture Profiles() {
  Fixture f{"profiles", {}, {}, {}};
  constexpr int kWidth[4] = {1, 4, 0, 12};
  constexpr uint64_t kLexicon[2] = {777, 5};
  constexpr uint64_t n = 200;
  // The writer pads the last block to the end of an even group with element 0's
  // profile: those positions take their width in the running position but have no code.
  constexpr uint64_t padded = 224;
  std::vector<int> profile(padded);
  std::vector<uint64_t> code(n);
  for (uint64_t i = 0; i < padded; ++i) profile[i] = static_cast<int>((i * 7 + i / 5) % 4);
  for (uint64_t i = n; i < padded; ++i) profile[i] = profile[0];
  for (uint64_t i = 0; i < n; ++i) {
    code[i] = profile[i] == 0 ? i % 2 : profile[i] == 1 ? i % 16 : profile[i] == 2 ? 0 : (i * 97) % 4096;
    f.expected.push_back(profile[i] == 0 ? kLexicon[code[i]] : code[i]);
  }
  // 44 zero bits, then lexicon entry 1 and entry 0, so that the offset base is 64.
  BitWriter w;
  w.PadTo(44);
  w.Put(kLexicon[1], 10);
  w.Put(kLexicon[0], 10);
  const uint64_t offset_base = w.bits();
  EXPECT_EQ(offset_base, 64u);
  const uint64_t blocks = 2;
  const uint64_t code_start = offset_base + 64 * 5 * blocks;
  std::vector<uint64_t> pos(padded + 1);
  pos[0] = code_start;
  for (uint64_t i = 0; i < padded; ++i) pos[i + 1] = pos[i] + kWidth[profile[i]];
  for (uint64_t b = 0; b < blocks; ++b) {
    auto group_word = [&](uint64_t g) {
      uint64_t word = 0;
      for (uint64_t k = 0; k < 32; ++k) {
        const uint64_t i = 128 * b + 32 * g + k;
        if (i < padded) word |= static_cast<uint64_t>(profile[i]) << (2 * k);
      }
      return word;
    };
    const uint64_t p = pos[128 * b + 32];
    const uint64_t q = 128 * b + 64 < n ? pos[128 * b + 96] - p : 0;
    w.Put(group_word(0), 64);
    w.Put(group_word(1), 64);
    w.Put((p << 13) | q, 64);
    w.Put(group_word(2), 64);
    w.Put(group_word(3), 64);
  }
  EXPECT_EQ(w.bits(), code_start);
  for (uint64_t i = 0; i < n; ++i) w.Put(code[i], kWidth[profile[i]]);
  f.header[0] = 12 | (offset_base << 13);
  f.header[1] = 1 | (uint64_t{10} << 7) | (uint64_t{4} << 14) | (uint64_t{1} << 63);
  f.words = w.words();
  return f;
}

std::vector<Fixture> Fixtures() {
  return {Flat(), Wide(0), Wide(32), Wide(1), LastLexicon(), Profiles()};
}

// Unaligned storage: the words as little-endian bytes one byte past an aligned address.
struct UnalignedCopy {
  explicit UnalignedCopy(const std::vector<uint64_t>& words) : bytes(8 * words.size() + 1) {
    for (size_t k = 0; k < words.size(); ++k) {
      for (int b = 0; b < 8; ++b) bytes[1 + 8 * k + b] = static_cast<uint8_t>(words[k] >> (8 * b));
    }
  }
  const void* data() const { return bytes.data() + 1; }
  std::vector<uint8_t> bytes;
};

std::vector<std::vector<size_t>> Orders(size_t n) {
  std::vector<size_t> up(n);
  std::iota(up.begin(), up.end(), 0);
  std::vector<size_t> down(up.rbegin(), up.rend());
  std::vector<size_t> shuffled = up;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  std::vector<size_t> edges;
  for (size_t i : {31, 32, 63, 64, 95, 96, 127, 128, 0, 1, 33, 65, 64, 63, 129, 130, 199, 191,
                   192, 160, 159}) {
    if (i < n) edges.push_back(i);
  }
  return {up, down, shuffled, edges};
}

template <typename ReaderPtr>
void ExpectReads(ReaderPtr& reader, const Fixture& f) {
  for (const std::vector<size_t>& order : Orders(f.expected.size())) {
    for (size_t i : order) {
      ASSERT_EQ(reader->Get(i), f.expected[i]) << f.name << " Get " << i;
      ASSERT_EQ(reader->SharedGet(i), f.expected[i]) << f.name << " SharedGet " << i;
    }
  }
  EXPECT_TRUE(reader->DirectoryAgrees(f.expected.size()));
  for (size_t begin = 0; begin < f.expected.size(); begin += 7) {
    const size_t count = std::min<size_t>(45, f.expected.size() - begin);
    std::vector<uint64_t> batch(count);
    reader->GetBatch(begin, count, batch.data());
    for (size_t k = 0; k < count; ++k) {
      ASSERT_EQ(batch[k], f.expected[begin + k]) << f.name << " GetBatch " << begin << "+" << k;
    }
  }
}

TEST(ShrunkArrayTest, HandBuiltLayouts) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    EXPECT_TRUE(ShrunkArray::CheckLayout(f.header, f.words.size()).ok());
    std::unique_ptr<ShrunkArray::Reader> reader = ShrunkArray::Reader::New();
    reader->Bind(f.words.data(), f.words.size(), f.header);
    ExpectReads(reader, f);

    const UnalignedCopy copy(f.words);
    std::unique_ptr<ShrunkArray::UnalignedLittleEndianReader> unaligned =
        ShrunkArray::UnalignedLittleEndianReader::New();
    unaligned->Bind(copy.data(), f.words.size(), f.header);
    ExpectReads(unaligned, f);

    // Rebinding resets the cursor: the first Get never takes the sequential path.
    reader->Get(4);
    reader->Bind(f.words.data(), f.words.size(), f.header);
    const size_t last = f.expected.size() - 1;
    EXPECT_EQ(reader->Get(last), f.expected[last]);
  }
}

TEST(ShrunkArrayTest, OneWordHeader) {
  BitWriter w;
  w.PadTo(10);
  std::vector<uint64_t> expected;
  for (uint64_t i = 0; i < 30; ++i) {
    expected.push_back((i * 29) % 128);
    w.Put(expected.back(), 7);
  }
  // Header word 1 would claim profile mode and lexicons; Bind1 must ignore it.
  const uint64_t header[2] = {7 | (uint64_t{10} << 13), ~uint64_t{0}};
  std::unique_ptr<ShrunkArray::Reader> reader = ShrunkArray::Reader::New();
  reader->Bind1(w.words().data(), w.words().size(), header);
  const UnalignedCopy copy(w.words());
  std::unique_ptr<ShrunkArray::UnalignedLittleEndianReader> unaligned =
      ShrunkArray::UnalignedLittleEndianReader::New();
  unaligned->Bind1(copy.data(), w.words().size(), header);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(reader->Get(i), expected[i]) << i;
    EXPECT_EQ(unaligned->SharedGet(i), expected[i]) << i;
  }
}

TEST(ShrunkArrayTest, EmptyArrayReadsZero) {
  const uint64_t header[2] = {0, 0};
  std::unique_ptr<ShrunkArray::Reader> reader = ShrunkArray::Reader::New();
  std::unique_ptr<ShrunkArray::UnalignedLittleEndianReader> unaligned =
      ShrunkArray::UnalignedLittleEndianReader::New();
  for (bool one_word : {false, true}) {
    if (one_word) {
      reader->Bind1(nullptr, 0, header);
      unaligned->Bind1(nullptr, 0, header);
    } else {
      reader->Bind(nullptr, 0, header);
      unaligned->Bind(nullptr, 0, header);
    }
    for (size_t i : {size_t{0}, size_t{1}, size_t{1000}, size_t{1} << 30}) {
      EXPECT_EQ(reader->Get(i), 0u);
      EXPECT_EQ(reader->SharedGet(i), 0u);
      EXPECT_EQ(unaligned->Get(i), 0u);
    }
  }
}

TEST(ShrunkArrayTest, CopyHoldsTheWords) {
  const std::vector<uint64_t> words = {1, ~uint64_t{0}, 42};
  std::unique_ptr<uint64_t[]> copy = ShrunkArray::Copy(words);
  EXPECT_TRUE(std::equal(words.begin(), words.end(), copy.get()));
  EXPECT_NE(ShrunkArray::Copy({}), nullptr);
}

TEST(ShrunkArrayTest, CheckLayoutNamesFaults) {
  const Fixture profiles = Profiles();
  struct Case {
    const char* name;
    uint64_t header[2];
    size_t num_words;
    const char* text;
  };
  const Case kCases[] = {
      {"main width 65", {65, 0}, 4, "main width of profile 3 above 64"},
      {"offset base past the data", {1 | (uint64_t{257} << 13), 0}, 4, "offset base beyond"},
      {"lexicon below the data",
       {profiles.header[0], profiles.header[1] | (uint64_t{10} << 0)},
       profiles.words.size(),
       "lexicon of profile 0 below the data"},
      {"unaligned directory", {profiles.header[0] + (uint64_t{1} << 13), profiles.header[1]},
       profiles.words.size(), "directory not word-aligned"},
      {"profile widths in flat mode", {0, 4}, 4, "profile widths in flat mode"},
      {"last lexicon below the data", {3, uint64_t{3} << 42}, 4, "last lexicon below the data"},
      {"sublexicon widths without a last lexicon", {uint64_t{3} << 7, 0}, 4,
       "sublexicon widths without a last lexicon"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ShrunkArray::CheckLayout(c.header, c.num_words),
                StatusIs(absl::StatusCode::kDataLoss, ::testing::HasSubstr(c.text)));
  }
}

// Batches must give what a pass of Get from their first element gives, whatever the data;
// and where the directory agrees, what the pass from element 0 gives (the values a reader
// checks once at load).
void ExpectBatchesMatchPasses(const uint64_t* header, const uint64_t* words, size_t num_words,
                              size_t n) {
  std::unique_ptr<ShrunkArray::Reader> reader = ShrunkArray::Reader::New();
  reader->Bind(words, num_words, header);
  std::vector<uint64_t> from_zero(n);
  for (size_t i = 0; i < n; ++i) from_zero[i] = reader->Get(i);
  const bool agrees = reader->DirectoryAgrees(n);
  for (size_t begin : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{64},
                       size_t{100}, size_t{128}, size_t{150}, size_t{190}}) {
    if (begin >= n) continue;
    const size_t count = std::min<size_t>(70, n - begin);
    std::vector<uint64_t> batch(count);
    reader->GetBatch(begin, count, batch.data());
    std::unique_ptr<ShrunkArray::Reader> pass = ShrunkArray::Reader::New();
    pass->Bind(words, num_words, header);
    for (size_t k = 0; k < count; ++k) {
      ASSERT_EQ(batch[k], pass->Get(begin + k)) << "batch at " << begin << "+" << k;
      if (agrees) {
        ASSERT_EQ(batch[k], from_zero[begin + k]) << "agreeing, " << begin << "+" << k;
      }
    }
    // The vector paths give the same values where they take the batch at all.
    std::vector<uint32_t> direct(count);
    if (count <= 64 && reader->ProfiledValues(begin, count, direct.data(), nullptr)) {
      for (size_t k = 0; k < count; ++k) ASSERT_EQ(direct[k], batch[k]) << "profiled " << k;
    }
    if (reader->FlatCodes(begin, count, direct.data()) &&
        reader->flat_code_kind() == ShrunkArray::Reader::FlatCodeKind::kRaw) {
      for (size_t k = 0; k < count; ++k) ASSERT_EQ(direct[k], batch[k]) << "flat " << k;
    }
    // A run of batches carried on by a cursor is one pass too, of any lengths.
    pass->Bind(words, num_words, header);
    ShrunkArray::BatchCursor cursor;
    size_t at = begin;
    for (size_t length : {1, 7, 24, 33, 64, 3}) {
      length = std::min(length, n - at);
      reader->GetBatch(at, length, batch.data(), &cursor);
      for (size_t k = 0; k < length; ++k) {
        ASSERT_EQ(batch[k], pass->Get(at + k)) << "run from " << begin << " at " << at << "+" << k;
      }
      at += length;
    }
  }
}

// Reads every element and some past the end in several orders, on both readers; the data
// is an exact-size heap copy, so a read outside it is caught by the sanitizers.
void ReadEverything(const uint64_t* header, const std::vector<uint64_t>& words, size_t n) {
  std::unique_ptr<ShrunkArray::Reader> reader = ShrunkArray::Reader::New();
  std::unique_ptr<ShrunkArray::UnalignedLittleEndianReader> unaligned =
      ShrunkArray::UnalignedLittleEndianReader::New();
  const std::unique_ptr<uint64_t[]> exact = ShrunkArray::Copy(words);
  std::vector<uint8_t> bytes(8 * words.size());
  if (!words.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  reader->Bind(exact.get(), words.size(), header);
  unaligned->Bind(bytes.data(), words.size(), header);
  uint64_t sink = 0;
  for (const std::vector<size_t>& order : Orders(n + 130)) {
    for (size_t i : order) {
      sink += reader->Get(i) + reader->SharedGet(i) + unaligned->Get(i);
    }
  }
  ExpectBatchesMatchPasses(header, exact.get(), words.size(), n + 40);
  reader->Bind1(exact.get(), words.size(), header);
  for (size_t i = 0; i < n + 2; ++i) sink += reader->Get(i);
  sink += reader->Get(~size_t{0}) + unaligned->SharedGet(~size_t{0} / 3);
  EXPECT_GE(sink, 0u);
}

TEST(ShrunkArrayTest, DirectoryDisagreeingWithTheCodesIsFound) {
  Fixture f = Profiles();
  // Block 0's word P << 13 | Q: Q one more places element 64's code one bit after the
  // end of element 63's.
  std::vector<uint64_t> words = f.words;
  words[3] += 1;
  std::unique_ptr<ShrunkArray::Reader> reader = ShrunkArray::Reader::New();
  reader->Bind(words.data(), words.size(), f.header);
  EXPECT_TRUE(reader->DirectoryAgrees(64));
  EXPECT_FALSE(reader->DirectoryAgrees(65));
  EXPECT_FALSE(reader->DirectoryAgrees(f.expected.size()));
}

TEST(ShrunkArrayTest, TruncatedDataStaysInside) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    for (size_t words = 0; words < f.words.size(); ++words) {
      const std::vector<uint64_t> prefix(f.words.begin(), f.words.begin() + words);
      ReadEverything(f.header, prefix, f.expected.size());
      // The truncation is noticed: by the layout check, or by the reader, which finds codes
      // past the bound words.
      std::unique_ptr<ShrunkArray::Reader> reader = ShrunkArray::Reader::New();
      reader->Bind(prefix.data(), prefix.size(), f.header);
      EXPECT_TRUE(!ShrunkArray::CheckLayout(f.header, prefix.size()).ok() ||
                  !reader->Covers(f.expected.size()))
          << words << " words";
    }
  }
}

TEST(ShrunkArrayTest, EveryByteFlippedStaysInside) {
  int refused = 0;
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    const size_t total_bytes = 8 * (2 + f.words.size());
    for (size_t at = 0; at < total_bytes; ++at) {
      for (uint64_t flip : {0xffull, 0x01ull, 0x80ull}) {
        uint64_t header[2] = {f.header[0], f.header[1]};
        std::vector<uint64_t> words = f.words;
        uint64_t& target = at < 16 ? header[at / 8] : words[at / 8 - 2];
        target ^= flip << (8 * (at % 8));
        if (!ShrunkArray::CheckLayout(header, words.size()).ok()) ++refused;
        ReadEverything(header, words, f.expected.size());
      }
    }
  }
  // Some flips of the header are caught by the layout check (the rest are read anyway).
  EXPECT_GT(refused, 0);
}

// The vector form against the one-at-a-time form: every width, bit phases across two
// bytes, counts around the eight-code step, and data that ends right after the last code's
// eight bytes (so that the vector loads must stop short and hand over).
TEST(ShrunkArrayTest, VectorUnpackingMatchesScalar) {
  std::mt19937 rng(5);
  for (uint32_t width = 1; width <= shrunk_array_internal::kMaxUnpackWidth; ++width) {
    for (uint64_t start = 0; start < 16; ++start) {
      for (size_t count : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{16}, size_t{33},
                           size_t{64}}) {
        const uint64_t last = start + (count - 1) * width;
        std::vector<unsigned char> data(last / 8 + 8);
        for (unsigned char& b : data) b = static_cast<unsigned char>(rng());
        std::vector<uint32_t> want(count), got(count, 0xdeadbeef);
        shrunk_array_internal::UnpackCodesScalar(data.data(), data.size(), start, width, count,
                                                 want.data());
        shrunk_array_internal::UnpackCodes(data.data(), data.size(), start, width, count,
                                           got.data());
        ASSERT_EQ(got, want) << "width " << width << " start " << start << " count " << count;
        for (size_t k = 0; k < count; ++k) ASSERT_LT(want[k], uint64_t{1} << width);
      }
    }
  }
}

// Profile-mode decoding in eight-element steps against one element at a time: width sets
// with zero-width and widest profiles, every start phase, counts around the step, and data
// that ends as soon as the reads allow.
TEST(ShrunkArrayTest, VectorProfileDecodingMatchesScalar) {
  std::mt19937_64 rng(9);
  const std::vector<std::array<uint32_t, 4>> width_sets = {
      {0, 6, 7, 7}, {1, 2, 3, 4}, {25, 25, 25, 25}, {0, 0, 0, 25}, {3, 9, 17, 24}};
  for (const std::array<uint32_t, 4>& widths : width_sets) {
    shrunk_array_internal::ProfiledCodes codes;
    uint32_t widest = 0;
    for (int p = 0; p < 4; ++p) {
      codes.widths[p] = widths[p];
      codes.masks[p] = widths[p] == 0 ? 0 : (uint32_t{1} << widths[p]) - 1;
      widest = std::max(widest, widths[p]);
    }
    codes.table_shift = widest;
    std::vector<uint32_t> table(size_t{4} << widest);
    for (uint32_t& v : table) v = static_cast<uint32_t>(rng());
    codes.table = table.data();
    for (uint64_t start = 0; start < 8; ++start) {
      for (size_t count : {size_t{0}, size_t{5}, size_t{8}, size_t{13}, size_t{32}, size_t{64}}) {
        const uint64_t profiles[2] = {rng(), rng()};
        uint64_t end = start;
        for (size_t k = 0; k < count; ++k) end += widths[(profiles[k / 32] >> (2 * (k % 32))) & 3];
        std::vector<unsigned char> data(end / 8 + 8);
        for (unsigned char& b : data) b = static_cast<unsigned char>(rng());
        codes.data = data.data();
        codes.num_bytes = data.size();
        std::vector<uint32_t> want(count), got(count, 0xdeadbeef);
        ASSERT_EQ(shrunk_array_internal::DecodeProfiledScalar(codes, profiles, count, start,
                                                              want.data()),
                  end);
        ASSERT_EQ(shrunk_array_internal::DecodeProfiled(codes, profiles, count, start, got.data()),
                  end);
        ASSERT_EQ(got, want) << "widths " << widths[0] << "," << widths[1] << "," << widths[2]
                             << "," << widths[3] << " start " << start << " count " << count;
      }
    }
  }
}

}  // namespace
