/*
 * Builds table images in memory with the writer library, loads them back through
 * ApproxTable::LoadApproxTable, and checks query answers, rejected images and logged messages.
 * Most table tests start from an all-zero cell array, so a Bloomier lookup returns the bare
 * fingerprint and the expected code can be computed by hand. The fixture's Load ties the steps
 * together: it keeps the serialized bytes alive and checks that a successful load consumed all of
 * them. Other tests fill chosen cells or build a filter from real entries, and the hash tests run
 * without any image.
 */
#include "nlp/approx_map/approx_table.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "base/testing/log_capture.h"
#include "tools/approx_map_writer/approx_map_writer.h"

namespace nlp {
namespace {

namespace aw = lexora::approx_writer;
using approx_map::MemReader;
using ::testing::Contains;

class ApproxTableTest : public ::testing::Test {
 public:
  // saver_ is constructed before this body runs, so it records the flag values before the change
  // and restores them when the fixture is destroyed.
  ApproxTableTest() { absl::SetFlag(&FLAGS_approx_map_mlock_varwidtharray, false); }

  // Loads one table from bytes written after the table's type pair; keeps the bytes.
  std::unique_ptr<ApproxTable> Load(const aw::ImageWriter& w) {
    // The copy lives in the fixture because MemReader lets a loader keep pointers into its block.
    // The next Load overwrites it, so an earlier table must not be queried afterwards.
    bytes_ = w.bytes();
    MemReader reader(bytes_.data(), bytes_.size());
    std::unique_ptr<ApproxTable> table(ApproxTable::LoadApproxTable(&reader, w.padding_factor()));
    if (table != nullptr) {
      // A loader that stopped early, for example before the last padding, would still return a
      // table; leftover bytes reveal it.
      EXPECT_EQ(reader.GetNumAvailableBytes(), 0u);
    }
    return table;
  }

  absl::FlagSaver saver_;
  std::string bytes_;
};

// Packs elements of width bits into 64-bit words, rounding up: 101 elements of 16 bits are 1616
// bits, which take 26 words.
aw::ArrayImage ZeroArray(uint64_t elements, int width) {
  aw::ArrayImage a;
  a.addresses = elements;
  a.width = width;
  // Width must stay below 64, since shifting a 64-bit value by 64 is undefined.
  a.mask = (uint64_t{1} << width) - 1;
  a.cells.assign((elements * width + 63) / 64, 0);
  return a;
}

// Makes a loadable image whose cells are all zero, which tests then alter field by field. Subtypes
// 3 and 4 need more than 0xFFFF elements, or the modulus computed below would be zero or wrap
// around.
aw::BloomierImage ZeroBloomier(uint32_t subtype, uint64_t elements, int width) {
  aw::BloomierImage t;
  t.subtype = subtype;
  t.header.false_positive_rate = 16;
  t.header.max_code = 100;
  t.array = ZeroArray(elements, width);
  t.array.type = subtype == 1 ? 1 : 2;
  // With one hash, a slot is a base below p plus an offset of up to 65535. The highest slot is
  // therefore p - 1 + 65535 = elements - 1, the last cell.
  const uint64_t p = subtype >= 3 ? elements - 0xFFFF : elements;
  t.hashes = {{3, 1, p}, {5, 2, p}, {7, 3, p}};
  if (subtype >= 3) t.hashes.resize(1);
  // Modulus 0 leaves a * key + b unreduced apart from the wrap at 64 bits, so tests can recompute
  // the fingerprint with plain unsigned arithmetic.
  t.fingerprint = {0x9e3779b97f4a7c15ULL, 12345, 0};
  t.fingerprint_mask = 0xFFFF;
  return t;
}

TEST(UniversalHashTest, ModulusZeroMeansNoReduction) {
  const UniversalHash<unsigned long long> unreduced(3, 4, 0);
  EXPECT_EQ(unreduced(uint64_t{1} << 63), (uint64_t{1} << 63) + 4);  // 3 * 2^63 wraps to 2^63
  const UniversalHash<unsigned long long> reduced(3, 4, 7);
  EXPECT_EQ(reduced(10), 34u % 7);
}

// The reduction multiplies by a reciprocal and corrects; it must give the remainder itself
// at the ends of both ranges, where the estimate of the quotient is furthest off.
TEST(UniversalHashTest, RemainderIsTheRemainderOfTheDivision) {
  constexpr uint64_t kTop = ~uint64_t{0};
  const uint64_t moduli[] = {1,
                             2,
                             3,
                             7,
                             65'521,
                             4'294'967'291,
                             uint64_t{1} << 32,
                             (uint64_t{1} << 63) - 25,
                             uint64_t{1} << 63,
                             (uint64_t{1} << 63) + 1,
                             UniversalHash<unsigned long long>::kLargePrime,
                             kTop};
  // The fixed seed makes a failing value reproducible.
  std::mt19937_64 random(7);
  for (const uint64_t p : moduli) {
    SCOPED_TRACE(p);
    const UniversalHash<unsigned long long> hash(1, 0, p);
    // Multiples of p and their neighbours are where a quotient estimate that is off by one shows;
    // kTop / p * p is the largest multiple of p that fits in 64 bits.
    std::vector<uint64_t> values = {0, 1, p - 1, p, kTop, kTop - 1, kTop - p, kTop / p * p};
    // For p = kTop the sum would wrap to 0, which the list already holds.
    if (p < kTop) values.push_back(p + 1);
    for (int i = 0; i < 2000; ++i) values.push_back(random());
    for (const uint64_t g : values) {
      ASSERT_EQ(hash.Remainder(g), g % p) << g;
      ASSERT_EQ(hash(g), g % p) << g;  // a = 1, b = 0: the hash is the reduction
    }
  }
}

// XOR with zero cells leaves the fingerprint unchanged, so a key counts as present exactly when
// its fingerprint does not exceed max_code, here 100. Key 0 gives 12345 & 0xFFFF = 12345, so it is
// absent, yet that number is still stored in code.
TEST_F(ApproxTableTest, AllZeroBloomierReturnsTheMaskedFingerprint) {
  for (uint32_t subtype : {1u, 2u, 3u}) {
    SCOPED_TRACE(subtype);
    // The extra 65535 elements leave the one-hash subtype a modulus of 101, the same as the
    // three-hash subtypes use.
    const aw::BloomierImage image = ZeroBloomier(subtype, subtype >= 3 ? 65535 + 101 : 101, 16);
    aw::ImageWriter w(8);
    aw::AppendBloomierTable(&w, image);
    std::unique_ptr<ApproxTable> table = Load(w);
    ASSERT_NE(table, nullptr);
    for (uint64_t key = 0; key < 2000; key += 7) {
      const uint64_t fingerprint = (0x9e3779b97f4a7c15ULL * key + 12345) & 0xFFFF;
      uint64_t code = 0;
      EXPECT_EQ(table->Query(key, &code), fingerprint <= 100);
      EXPECT_EQ(code, fingerprint);  // written even when absent
      uint64_t bounded = 0;
      // The bound takes the place of max_code as the limit: a fingerprint of 80 would pass Query
      // but fail here.
      EXPECT_EQ(static_cast<BoundedTable*>(table.get())->BoundedQuery(key, 50, &bounded),
                fingerprint <= 50);
    }
  }
}

// A zero mask makes each fingerprint 0, and zero cells keep the result at 0, which satisfies even
// max_code 0.
TEST_F(ApproxTableTest, MaskZeroMakesEveryKeyPresent) {
  aw::BloomierImage image = ZeroBloomier(1, 11, 8);
  image.fingerprint_mask = 0;
  image.header.max_code = 0;
  aw::ImageWriter w(1);
  aw::AppendBloomierTable(&w, image);
  std::unique_ptr<ApproxTable> table = Load(w);
  ASSERT_NE(table, nullptr);
  for (uint64_t key : {0ull, 1ull, 99ull, ~0ull}) {
    // Starting from 5 shows that the query really writes the 0.
    uint64_t code = 5;
    EXPECT_TRUE(table->Query(key, &code));
    EXPECT_EQ(code, 0u);
  }
}

// The increase drops bits from the fingerprint mask: 3 bits turn 0xFFFF into 0x1FFF, which is
// 8191. A refused call leaves the mask as it was, and only one increase can succeed per table.
TEST_F(ApproxTableTest, IncreaseFalsePositiveRate) {
  aw::ImageWriter w(8);
  aw::AppendBloomierTable(&w, ZeroBloomier(1, 101, 16));
  std::unique_ptr<ApproxTable> table = Load(w);
  ASSERT_NE(table, nullptr);
  auto* bloomier = static_cast<BloomierFilter*>(table.get());
  {
    lexora::testing::ScopedLogCapture log;
    EXPECT_FALSE(table->IncreaseFalsePositiveRate(17));  // more bits than the rate
    EXPECT_EQ(bloomier->fingerprint_mask(), 0xFFFFu);
    EXPECT_TRUE(table->IncreaseFalsePositiveRate(3));
    EXPECT_EQ(bloomier->fingerprint_mask(), 0x1FFFu);
    EXPECT_EQ(table->false_positive_rate(), 2);
    // The rate now reads 2, so asking for 1 passes the range check and is refused as a second
    // call, while asking for 3 already fails the range check. The two different messages below pin
    // that order.
    EXPECT_FALSE(table->IncreaseFalsePositiveRate(1));
    EXPECT_FALSE(table->IncreaseFalsePositiveRate(3));
    EXPECT_THAT(log.messages(),
                ::testing::ElementsAre("Can't have a negative false positive rate.",
                                       "reduced fingerprint_mask_ = 8191",
                                       "Can't call IncreaseFalsePositiveRate  more than once.",
                                       "Can't have a negative false positive rate."));
  }
  aw::ImageWriter test_table(8);
  aw::AppendTestTable(&test_table, {}, {});
  EXPECT_FALSE(Load(test_table)->IncreaseFalsePositiveRate(1));
}

TEST_F(ApproxTableTest, OneHashSlots) {
  // p = 7 and g = a * key + b with high word 10, bits 16..31 = 5, low bits 3:
  // s0 = 10 mod 7 = 3, s1 = 3 + 5 = 8, s2 = 3 + 3 = 6.
  const uint64_t elements = 7 + 0xFFFF;
  std::vector<uint64_t> cells(elements, 0);
  // Each cell has its own bit, so the result tells which slots were read. Cell 5 is a decoy: its 8
  // would appear if the middle offset were used without adding s0.
  cells[3] = 1, cells[8] = 2, cells[6] = 4, cells[5] = 8;
  aw::BloomierImage image = ZeroBloomier(3, elements, 4);
  image.array.cells = aw::PackElements(cells, 4);
  image.hashes = {{1, (uint64_t{10} << 32) | (5 << 16) | 3, 7}};
  image.fingerprint = {0, 0, 0};
  image.fingerprint_mask = 15;
  image.header.max_code = 15;
  aw::ImageWriter w(8);
  aw::AppendBloomierTable(&w, image);
  std::unique_ptr<ApproxTable> table = Load(w);
  ASSERT_NE(table, nullptr);
  uint64_t code = 0;
  EXPECT_TRUE(table->Query(0, &code));  // g = b for key 0
  // 1 ^ 2 ^ 4 = 7, with a zero fingerprint adding nothing.
  EXPECT_EQ(code, 7u);
}

// Zero cells make the code equal to the fingerprint, here taken from the key's upper bits instead
// of the hash parameters. The expected codes match a shift by 10, twice the 5 index bits: 0x400 >>
// 10 = 1 and 0x1400 >> 10 = 5.
TEST_F(ApproxTableTest, HighBitsFingerprint) {
  aw::BloomierImage image = ZeroBloomier(4, 0xFFFF + 11, 8);
  image.fingerprint = {0x123456789ULL, 77, 0};  // loaded, never used
  image.fingerprint_mask = 0xFF;
  image.max_table_index_bits = 5;
  aw::ImageWriter w(8);
  aw::AppendBloomierTable(&w, image);
  std::unique_ptr<ApproxTable> table = Load(w);
  ASSERT_NE(table, nullptr);
  uint64_t code = 0;
  EXPECT_TRUE(table->Query(0x400, &code));
  EXPECT_EQ(code, 1u);
  EXPECT_TRUE(table->Query(0x1400, &code));
  EXPECT_EQ(code, 5u);
}

TEST_F(ApproxTableTest, BuiltFiltersAnswerEveryKey) {
  std::vector<std::pair<uint64_t, uint64_t>> entries;
  // Multiplying by an odd constant is one-to-one modulo 2^64, so the keys are distinct. Equal keys
  // would share all their slots, and the matching could never give either of them one of its own.
  for (uint64_t i = 0; i < 3000; ++i) entries.emplace_back(i * 0x9e3779b97f4a7c15ULL + 1, i % 37);
  for (uint32_t subtype : {1u, 2u, 3u, 4u}) {
    // Factor 1 produces no padding at all, while 8 pads each item to a multiple of 8 bytes.
    for (int padding : {1, 8}) {
      SCOPED_TRACE(::testing::Message() << "subtype " << subtype << ", P = " << padding);
      aw::BloomierOptions options;
      options.subtype = subtype;
      options.width = 14;
      options.array_type = subtype == 1 ? 1 : 2;
      std::optional<aw::BloomierImage> image = aw::BuildBloomierFilter(entries, options);
      ASSERT_TRUE(image.has_value());
      aw::ImageWriter w(padding);
      aw::AppendBloomierTable(&w, *image);
      std::unique_ptr<ApproxTable> table = Load(w);
      ASSERT_NE(table, nullptr);
      // Only stored keys are checked, because an absent key may match by chance.
      for (const auto& [key, want] : entries) {
        uint64_t code = 0;
        ASSERT_TRUE(table->Query(key, &code)) << key;
        ASSERT_EQ(code, want) << key;
      }
    }
  }
}

TEST_F(ApproxTableTest, TestTable) {
  aw::TableHeader header;
  header.num_keys = 3;
  aw::ImageWriter w(8);
  aw::AppendTestTable(&w, header, {{10, 1}, {30, 3}, {10, 2}});
  std::unique_ptr<ApproxTable> table = Load(w);
  ASSERT_NE(table, nullptr);
  uint64_t code = 0;
  EXPECT_TRUE(table->Query(10, &code));
  EXPECT_EQ(code, 2u);  // the later entry wins
  EXPECT_FALSE(table->Query(20, &code));
  // The bound is inclusive: the stored 3 passes a bound of 3 and fails a bound of 2.
  EXPECT_TRUE(static_cast<BoundedTable*>(table.get())->BoundedQuery(30, 3, &code));
  EXPECT_FALSE(static_cast<BoundedTable*>(table.get())->BoundedQuery(30, 2, &code));
}

// Hash i has modulus 64 and offset positions[i]: it always names bit positions[i].
std::unique_ptr<ApproxTable> UnaryFilter(ApproxTableTest* test, int32_t f, int32_t d,
                                         uint64_t set_bits, std::vector<uint64_t> positions,
                                         uint64_t max_code) {
  aw::TableHeader header;
  header.false_positive_rate = f;
  header.misassignment_rate = d;
  header.max_code = max_code;
  aw::ArrayImage array;
  array.type = 3;
  array.addresses = 64;
  array.cells = {set_bits};
  std::vector<aw::HashParams> hashes;
  // A multiplier of 0 makes the position independent of the key, so one query with any key
  // exercises the chosen bits. Positions must be below 64 to survive the reduction.
  for (uint64_t p : positions) hashes.push_back({0, p, 64});
  aw::ImageWriter w(8);
  aw::AppendUnaryBloomFilter(&w, header, array, hashes);
  return test->Load(w);
}

TEST_F(ApproxTableTest, UnaryBloomFilter) {
  struct Case {
    const char* name;
    int32_t f, d;
    uint64_t set_bits;
    uint64_t bound;  // ~0: plain Query
    bool present;
    uint64_t code;
  };
  const uint64_t kQuery = ~uint64_t{0};
  // Positions 5, 9, 2, 40, 41, 42: bits 5, 9, 2 set and 40 clear means three leading hits.
  const uint64_t three = (1ull << 5) | (1ull << 9) | (1ull << 2) | (1ull << 41);
  // The expected code is (hits - F) / D, and fewer than F hits mean absent. Three hits give (3 -
  // 2) / 1 = 1 and (3 - 1) / 2 = 1. With D = 0 or bound 0 the F test alone decides and the code is
  // 0.
  const Case cases[] = {
      {"code 1", 2, 1, three, kQuery, true, 1},
      {"one hit", 2, 1, 1ull << 5, kQuery, false, 0},
      {"D = 0", 2, 0, three, kQuery, true, 0},
      {"D = 2", 1, 2, three, kQuery, true, 1},
      {"bound 0 tests F", 2, 1, three, 0, true, 0},
      {"bound 0, F = 0", 0, 1, 0, 0, true, 0},
      {"bound above max", 2, 1, three, 1000, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ApproxTable> table = UnaryFilter(this, c.f, c.d, c.set_bits, {5, 9, 2, 40, 41, 42}, 3);
    ASSERT_NE(table, nullptr);
    uint64_t code = 77;
    const bool present = c.bound == kQuery
                             ? table->Query(0, &code)
                             : static_cast<BoundedTable*>(table.get())->BoundedQuery(0, c.bound, &code);
    EXPECT_EQ(present, c.present);
    if (present) {
      EXPECT_EQ(code, c.code);
    }
  }
}

// Each case breaks one field of an otherwise loadable image, so the refusal can be traced to that
// field. The oversized moduli exceed the limit by just one.
TEST_F(ApproxTableTest, MalformedTablesFailToLoad) {
  struct Case {
    const char* name;
    aw::BloomierImage image;
  };
  std::vector<Case> cases;
  cases.push_back({"modulus 0", ZeroBloomier(1, 101, 16)});
  cases.back().image.hashes[1].p = 0;
  cases.push_back({"modulus beyond the array", ZeroBloomier(1, 101, 16)});
  cases.back().image.hashes[2].p = 102;
  cases.push_back({"two hash functions", ZeroBloomier(1, 101, 16)});
  cases.back().image.hashes.resize(2);
  cases.push_back({"one-hash span beyond the array", ZeroBloomier(3, 0xFFFF + 101, 16)});
  // The base could now be 101, and 101 + 65535 = 65636 is one past the last of the 65636 cells.
  cases.back().image.hashes[0].p = 102;
  cases.push_back({"one-hash modulus 0", ZeroBloomier(3, 0xFFFF + 101, 16)});
  cases.back().image.hashes[0].p = 0;
  cases.push_back({"no hash function", ZeroBloomier(4, 0xFFFF + 101, 16)});
  cases.back().image.hashes.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    aw::ImageWriter w(8);
    aw::AppendBloomierTable(&w, c.image);
    lexora::testing::ScopedLogCapture log;
    EXPECT_EQ(Load(w), nullptr);
    EXPECT_THAT(log.messages(), Contains("Failed to load data into ApproxTable."));
  }
  // Unary positions beyond the array's bits.
  aw::TableHeader header;
  aw::ArrayImage array = ZeroArray(64, 1);
  aw::ImageWriter w(8);
  // Modulus 65 admits position 64, while the array's bits end at 63.
  aw::AppendUnaryBloomFilter(&w, header, array, {{0, 1, 65}});
  EXPECT_EQ(Load(w), nullptr);
}

TEST_F(ApproxTableTest, ShortReadMessages) {
  // Each prefix of a subtype-4 filter fails with the message of the block it cuts into.
  aw::BloomierImage image = ZeroBloomier(4, 0xFFFF + 11, 8);
  image.max_table_index_bits = 3;
  aw::ImageWriter w(8);
  aw::AppendBloomierTable(&w, image);
  const std::string full = w.bytes();
  // Offsets: type pair 0..8, header 8..40 (28 + 4), array 40.., hashes, fingerprint, mask,
  // extra.
  const uint64_t array_end = 40 + 8 + 32 + (8 * image.array.cells.size() + 20 + 4);
  struct Case {
    size_t length;
    std::vector<const char*> messages;
  };
  const Case cases[] = {
      {2, {"Failed to read table_type."}},
      {6, {"Failed to read subtype."}},
      {10, {"Failed to read false_positive_rate.", "Failed to load header."}},
      {14, {"Failed to read false_negative_rate."}},
      {18, {"Failed to read misassignment_rate."}},
      {22, {"Failed to read num_keys."}},
      {30, {"Failed to read max_code."}},
      {44, {"Failed to load ApproxArray..", "Failed to load ApproxArray."}},
      {array_end + 2, {"Failed to read num_hash_functions.", "Failed to load hash functions."}},
      {array_end + 8 + 10, {"Failed to read num_hash_functions."}},
      {array_end + 8 + 24 + 10, {"Failed to load fingerprint parameters."}},
      {array_end + 8 + 24 + 24 + 4, {"Failed to read fingerprint_mask", "Failed to load BloomierFilter.",
                                      "Failed to load base class data."}},
      {full.size() - 6, {"Failed to read max_table_index_bits_ from file."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ASSERT_LT(c.length, full.size());
    const std::string cut = full.substr(0, c.length);
    MemReader reader(cut.data(), cut.size());
    lexora::testing::ScopedLogCapture log;
    EXPECT_EQ(ApproxTable::LoadApproxTable(&reader, 8), nullptr);
    // Contains is used because the reader logs its own shortage warning among these messages.
    for (const char* m : c.messages) EXPECT_THAT(log.messages(), Contains(m));
    // The closing message appears only once the 8-byte type pair has been read, so the cuts at 2
    // and 6 expect none.
    EXPECT_THAT(log.messages(), Contains("Failed to load data into ApproxTable.").Times(c.length < 8 ? 0 : 1));
  }
  // The uncut image must load, which shows that the failures above come from the truncation alone.
  MemReader reader(full.data(), full.size());
  EXPECT_NE(std::unique_ptr<ApproxTable>(ApproxTable::LoadApproxTable(&reader, 8)), nullptr);
}

}  // namespace
}  // namespace nlp
