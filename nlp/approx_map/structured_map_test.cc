/*
 * Exercises loading and querying of approximate maps from sequences of ids to values. Images come
 * either from the writer library or from a builder that lays out the blocks itself, pass through
 * one loading helper, and are then asked for exact keys, longest matches and extensions. Expected
 * answers are pinned constants, hand-traced walks, or the result of a slower query on the same
 * map. The loading tests also feed in damaged or inconsistent images and check both the null
 * result and the logged message. Flags are process-wide state, so the fixture saves and restores
 * them around each test.
 */
#include "nlp/approx_map/structured_map.h"

#include <algorithm>
#include <map>
#include <memory>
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
using aw::U32;
using aw::U64;
using ::testing::Contains;

class StructuredMapTest : public ::testing::Test {
 protected:
  // Runs after saver_ has been constructed, so the value saved is the one from before this change.
  StructuredMapTest() { absl::SetFlag(&FLAGS_approx_map_mlock_varwidtharray, false); }

  // Padding must be the factor the image was written with, since nothing here derives it from the
  // bytes. The reader lives only for this call, while callers that query the map keep its image in
  // a named variable that outlives it. A failed load gives a null pointer.
  static std::unique_ptr<StructuredMap> Load(const std::string& image, int padding,
                                             int constraint = 0, bool override = false) {
    MemReader reader(image.data(), image.size());
    return std::unique_ptr<StructuredMap>(
        StructuredMap::GetStructuredMap(&reader, padding, constraint, override));
  }

  // Restores every flag when the fixture is destroyed. That also covers flags set in a test body,
  // so a test may change one and return early on a failed assertion without affecting the next
  // test.
  absl::FlagSaver saver_;
};

// Slot i holds the hash of the first i + 1 ids going forwards, or of the last i + 1 in reverse.
// Slot 0 therefore covers id 1 in one array and id 3 in the other. The constants are pinned
// because keys are stored through their hashes: a changed hash would no longer match images
// written earlier.
TEST_F(StructuredMapTest, HashVectors) {
  const uint32_t ids[] = {1, 2, 3};
  IterHashFunc hash(0);
  uint64_t forward[3], reverse[3];
  hash.Prefixes<ForwardIter>(ids, 3, 3, forward);
  hash.Prefixes<ReverseIter>(ids, 3, 3, reverse);
  EXPECT_EQ(forward[0], 0x73ae96dedba76230ULL);
  EXPECT_EQ(forward[1], 0x0f40e2790cbafb1bULL);
  EXPECT_EQ(forward[2], 0xa5c71a59fc8d9527ULL);
  EXPECT_EQ(reverse[0], 0x24a65935d7a1b0c7ULL);
  EXPECT_EQ(reverse[1], 0xc038a4d008b549b2ULL);
  EXPECT_EQ(reverse[2], 0x6894a202d0f515dbULL);
  // The writer's independent hash agrees.
  EXPECT_EQ(aw::NGramHash(0, {1, 2, 3}, 0), forward[2]);
  // The last argument is the direction. The key is still given in text order, and 1 makes the hash
  // visit it from the last id.
  EXPECT_EQ(aw::NGramHash(0, {1, 2, 3}, 1), reverse[2]);
  // A one-id key hashes the same in both orders.
  uint64_t one_f, one_r;
  hash.Prefixes<ForwardIter>(ids + 2, 1, 1, &one_f);
  hash.Prefixes<ReverseIter>(ids + 2, 1, 1, &one_r);
  EXPECT_EQ(one_f, one_r);
}

// A map in the stored layout, built here byte by byte with exact test tables: S sets with
// the given indices, V value tables.
std::string HandBuiltMap(int padding, int32_t max_key_len, int32_t direction,
                         const std::vector<uint32_t>& set_indices, uint32_t num_value_tables,
                         uint64_t seed, const std::map<std::vector<uint32_t>, uint64_t>& keys) {
  aw::ImageWriter w(padding);
  aw::AppendContainerStart(&w, aw::StructuredParamsBytes(max_key_len, direction, 1));
  w.Item(U32(static_cast<uint32_t>(set_indices.size())) + U32(num_value_tables));
  bool first = true;
  for (uint32_t index : set_indices) {
    w.U32Item(index);
    // A count of 1 gives one block before the first set, and a larger count gives one before every
    // set. The header count is not forced to agree: 2 with three sets still writes three blocks,
    // and 0 still writes one, which is how the bad-count cases are made. The table holds 1000
    // codes from minimum 0, so a code equals its value and the keys' values can be stored directly
    // as codes.
    if (num_value_tables > 1 || first) aw::AppendImplicitValueTable(&w, 1000, 0);
    first = false;
    std::vector<std::pair<uint64_t, uint64_t>> entries;
    for (const auto& [key, value] : keys) {
      // Set index i holds the keys of i + 1 ids, so {5, 6} goes into set 1. An index with no keys
      // of its length gets an empty table.
      if (key.size() == index + 1) entries.emplace_back(aw::NGramHash(seed, key, direction), value);
    }
    aw::TableHeader header;
    header.num_keys = entries.size();
    header.max_code = 999;
    aw::AppendTableSetStart(&w, 1);
    aw::AppendTableIndex(&w, 0);
    aw::AppendTestTable(&w, header, entries);
  }
  // Must be the seed that hashed the entries above, or lookups would compute different hashes and
  // miss.
  w.U64Item(seed);
  return w.bytes();
}

TEST_F(StructuredMapTest, HandBuiltLayoutsAndTheirGuards) {
  const std::map<std::vector<uint32_t>, uint64_t> keys = {
      {{5}, 1}, {{5, 6}, 2}, {{5, 6, 7}, 3}, {{9}, 4}};
  for (int padding : {1, 8}) {
    SCOPED_TRACE(padding);
    // One value-table block, before the first set only.
    const std::string one = HandBuiltMap(padding, 3, 0, {0, 1, 2}, 1, 77, keys);
    std::unique_ptr<StructuredMap> map = Load(one, padding);
    ASSERT_NE(map, nullptr);
    uint64_t v = 0;
    const uint32_t ids[] = {5, 6, 7};
    ASSERT_TRUE(map->GetValue(ids, 3, &v));
    EXPECT_EQ(v, 3u);
    // Three blocks.
    ASSERT_NE(Load(HandBuiltMap(padding, 3, 0, {0, 1, 2}, 3, 77, keys), padding), nullptr);
  }
  struct Bad {
    std::vector<uint32_t> sets;
    uint32_t value_tables;
    std::string message;
  };
  // Three sets allow one value table or three, so 2 is refused, 4 exceeds the maximum key length
  // of 3, and 0 is too few. Index 3 is out of range because that maximum allows 0 to 2. The
  // repeated index comes with two value tables for two sets, so the count is acceptable and the
  // repetition is what fails.
  for (const Bad& bad : {Bad{{0, 1, 2}, 2, "Wrong number of ValueTables: 2"},
                         Bad{{0, 1, 2}, 4, "We can have at most one value table per key length."},
                         Bad{{0, 1, 2}, 0, "We must have at least one value table."},
                         Bad{{0, 3}, 1, "Table set index out of range or repeated: 3"},
                         Bad{{1, 1}, 2, "Table set index out of range or repeated: 1"}}) {
    SCOPED_TRACE(bad.message);
    lexora::testing::ScopedLogCapture log;
    EXPECT_EQ(Load(HandBuiltMap(8, 3, 0, bad.sets, bad.value_tables, 77, keys), 8), nullptr);
    EXPECT_THAT(log.messages(), Contains(bad.message));
    EXPECT_THAT(log.messages(), Contains("Failed to load data into StructuredMap."));
  }
  // Cut anywhere, the map fails to load without reading past the block.
  const std::string image = HandBuiltMap(8, 3, 0, {0, 1, 2}, 1, 77, keys);
  // Steps of 5 reach every offset within an 8-byte unit: 0, 5, 2, 7, 4, 1, 6, 3. Each substring is
  // a separate copy of exactly the cut length, and the first one is empty.
  for (size_t cut = 0; cut < image.size(); cut += 5) {
    EXPECT_EQ(Load(image.substr(0, cut), 8), nullptr) << cut;
  }
}

// Keys in text order; for a reverse map the suffixes of every key are stored.
const std::map<std::vector<uint32_t>, uint64_t>& ForwardKeys() {
  // Every prefix of a key is itself a key, which a walk that grows one id at a time needs. The
  // values differ, so a result shows which length answered. The map is never deleted, which avoids
  // destruction at exit.
  static const auto* keys = new std::map<std::vector<uint32_t>, uint64_t>{
      {{1}, 10}, {{1, 2}, 20}, {{1, 2, 3}, 30}, {{4}, 40}, {{4, 5}, 50}};
  return *keys;
}

TEST_F(StructuredMapTest, PrefixAndSuffixLookups) {
  struct Case {
    int32_t direction;
    uint32_t subtype;
    bool single_value_table;
    int padding;
  };
  for (const Case& c : {Case{0, 1, false, 8}, Case{0, 3, true, 1}, Case{1, 1, true, 8},
                        Case{1, 3, false, 1}}) {
    SCOPED_TRACE(::testing::Message() << "direction " << c.direction << " subtype " << c.subtype);
    std::map<std::vector<uint32_t>, uint64_t> keys;
    for (const auto& [key, value] : ForwardKeys()) {
      // The reverse map stores the mirrored keys, so the same walk is exercised.
      keys[c.direction == 0 ? key : std::vector<uint32_t>(key.rbegin(), key.rend())] = value;
    }
    aw::StructuredMapOptions options;
    options.padding_factor = c.padding;
    options.direction = c.direction;
    options.single_value_table = c.single_value_table;
    options.table.subtype = c.subtype;
    options.table.array_type = c.subtype == 3 ? 2 : 1;
    std::optional<std::string> image = aw::WriteStructuredMap(keys, options);
    ASSERT_TRUE(image.has_value());
    std::unique_ptr<StructuredMap> map = Load(*image, c.padding);
    ASSERT_NE(map, nullptr);
    // Mirrors a query just as the keys were mirrored. For direction 1, {1, 2, 9} becomes {9, 2,
    // 1}, which is read from its end as 1, 2, 9 and stops after two ids with value 20.
    auto in_order = [&](std::vector<uint32_t> ids) {
      if (c.direction == 1) std::reverse(ids.begin(), ids.end());
      return ids;
    };
    for (const auto& [key, value] : keys) {
      uint64_t v = 0;
      ASSERT_TRUE(map->GetValue(key.data(), static_cast<int>(key.size()), &v));
      EXPECT_EQ(v, value);
    }
    struct Walk {
      std::vector<uint32_t> ids;  // in visiting order
      bool ok;
      int found;
      uint64_t value;
    };
    // The tables are approximate, so a miss is a property of these ids and options. Changing
    // either may meet a false positive and shift the expected length.
    for (const Walk& walk : {Walk{{1, 2, 3}, true, 3, 30}, Walk{{1, 2, 9}, true, 2, 20},
                             Walk{{4, 5, 6}, true, 2, 50}, Walk{{1, 9, 3}, true, 1, 10},
                             Walk{{9, 2, 3}, false, 0, 0}}) {
      const std::vector<uint32_t> ids = in_order(walk.ids);
      uint64_t v = 0;
      // Starts at -1 so that the 0 expected after a miss proves the call wrote it.
      int found = -1;
      EXPECT_EQ(map->GetLongestExtension(ids.data(), 3, 0, &v, &found), walk.ok);
      EXPECT_EQ(found, walk.found);
      if (walk.ok) {
        EXPECT_EQ(v, walk.value);
      }
      found = -1;
      EXPECT_EQ(map->GetLongestAffix(ids.data(), 3, &v, &found), walk.ok);
      EXPECT_EQ(found, walk.found);
      uint64_t all[3] = {0, 0, 0};
      found = -1;
      EXPECT_EQ(map->GetAllAffixes(ids.data(), 3, all, &found), walk.ok);
      EXPECT_EQ(found, walk.found);
    }
    // n outside 1 .. 32 leaves found untouched.
    std::vector<uint32_t> long_ids(33, 1);
    // Id 1 is a stored key, so a walk over these ids would succeed at length 1. Only the length
    // limit can make the calls return false and leave the 7 in place.
    int found = 7;
    uint64_t v = 0;
    EXPECT_FALSE(map->GetLongestAffix(long_ids.data(), 33, &v, &found));
    EXPECT_FALSE(map->GetLongestExtension(long_ids.data(), 33, 0, &v, &found));
    EXPECT_EQ(found, 7);
    // min_len: the lengths up to it are only hashed.
    const std::vector<uint32_t> ids = in_order({9, 2, 3});
    EXPECT_FALSE(map->GetLongestExtension(ids.data(), 3, 0, &v, &found));
    EXPECT_EQ(found, 0);
    const std::vector<uint32_t> bad_first = in_order({9, 5});
    EXPECT_FALSE(map->GetExtension(bad_first.data(), 2, 0, &v));
  }
}

// The longest extension from any length on, as GetExtension finds it length by length (it
// checks every length of its key above the given one): the walk that reads every length's
// filter cells at once (subtypes 1 and 2) and the one that reads them in turn (subtype 3)
// must stop at the same length, false positives of the narrow cells included, past a key
// length that has no set and at the lengths the caller skips.
TEST_F(StructuredMapTest, LongestExtensionStopsWhereGetExtensionStops) {
  // Lengths 1, 2 and 4: no set of length 3.
  const std::map<std::vector<uint32_t>, uint64_t> keys = {
      {{1}, 1}, {{2}, 2}, {{3}, 3}, {{1, 2}, 4}, {{2, 3}, 5}, {{3, 1}, 6},
      {{1, 2, 3, 4}, 7}, {{2, 3, 1, 2}, 8}};
  struct Case {
    uint32_t subtype;
    uint32_t array_type;
    int width;
    int32_t direction;
    uint32_t num_tables;
  };
  for (const Case& c : {Case{1, 1, 16, 0, 1}, Case{1, 2, 5, 1, 2}, Case{2, 2, 6, 0, 2},
                        Case{2, 1, 16, 1, 1}, Case{3, 2, 5, 1, 2}, Case{3, 1, 16, 0, 1}}) {
    SCOPED_TRACE(::testing::Message() << "subtype " << c.subtype << " width " << c.width
                                      << " direction " << c.direction);
    aw::StructuredMapOptions options;
    options.max_key_len = 4;
    // The keys are not mirrored for the reverse cases. Expected results come from GetExtension on
    // the same map, so only agreement between the two queries matters, not which keys match.
    options.direction = c.direction;
    options.num_tables = c.num_tables;
    options.table.subtype = c.subtype;
    options.table.array_type = c.array_type;
    options.table.width = c.width;
    std::optional<std::string> image = aw::WriteStructuredMap(keys, options);
    ASSERT_TRUE(image.has_value());
    std::unique_ptr<StructuredMap> map = Load(*image, 8);
    ASSERT_NE(map, nullptr);
    constexpr int n = 4;
    int walks = 0;
    for (uint32_t code = 0; code < 625; ++code) {
      // Reads code as four base-5 digits, lowest first, each plus 1, so the loop covers every
      // sequence of four ids from 1 to 5. Code 430 has digits 0, 1, 2, 3 and gives the stored key
      // {1, 2, 3, 4}.
      const uint32_t ids[n] = {1 + code % 5, 1 + code / 5 % 5, 1 + code / 25 % 5, 1 + code / 125};
      // Goes one step beyond 0 to n on both sides: -1 must act like 0, and n + 1 leaves nothing to
      // search.
      for (int min_len = -1; min_len <= n + 1; ++min_len) {
        bool ok = false;
        // With no match, the reported length is the starting one clamped to 0 to n: 2 stays 2, and
        // 5 becomes 4.
        int found = std::clamp(min_len, 0, n);
        uint64_t value = 0;
        for (int len = std::max(min_len, 0) + 1; len <= n; ++len) {
          // The key of `len` ids in visiting order: the first ones forwards, the last ones
          // in reverse.
          const uint32_t* key = c.direction == 0 ? ids : ids + n - len;
          uint64_t v = 0;
          // Stops at the first failing length, so a longer key that happens to match after a gap
          // does not count.
          if (!map->GetExtension(key, len, min_len, &v)) break;
          ok = true;
          found = len;
          value = v;
        }
        uint64_t got_value = 0;
        int got_found = -7;
        ASSERT_EQ(map->GetLongestExtension(ids, n, min_len, &got_value, &got_found), ok)
            << code << " from " << min_len;
        ASSERT_EQ(got_found, found) << code << " from " << min_len;
        if (ok) {
          ASSERT_EQ(got_value, value) << code << " from " << min_len;
          // Counts walks that matched at least two lengths beyond the start, for example from 0 to
          // 2. Without any, the comparison would hold even if the walk never continued past its
          // first step.
          walks += found > std::max(min_len, 0) + 1 ? 1 : 0;
        }
      }
    }
    // Walks that passed more than one queried length were met.
    EXPECT_GT(walks, 0);
  }
}

TEST_F(StructuredMapTest, ReverseMapReadsTheLastIds) {
  // Keys in visiting order (last id first): (3), (3 2), (3 2 1).
  aw::StructuredMapOptions options;
  options.direction = 1;
  std::optional<std::string> image =
      aw::WriteStructuredMap({{{3}, 1}, {{2, 3}, 2}, {{1, 2, 3}, 3}}, options);
  ASSERT_TRUE(image.has_value());
  std::unique_ptr<StructuredMap> map = Load(*image, 8);
  ASSERT_NE(map, nullptr);
  // n = 5 with L = 3 reads ids[4], ids[3], ids[2] only.
  const uint32_t ids[] = {99, 98, 1, 2, 3};
  uint64_t v = 0;
  int found = 0;
  // The walk matches (3), then (2, 3), then (1, 2, 3), ending at length 3 with value 3 although
  // five ids were passed.
  ASSERT_TRUE(map->GetLongestExtension(ids, 5, 0, &v, &found));
  EXPECT_EQ(found, 3);
  EXPECT_EQ(v, 3u);
}

TEST_F(StructuredMapTest, SelectionAndOverride) {
  std::optional<std::string> image = aw::WriteStructuredMap({{{3}, 1}, {{3, 4}, 2}}, {});
  ASSERT_TRUE(image.has_value());
  struct Case {
    int constraint;
    bool has_extensions;  // a bounded map
  };
  // With override set, the constraint passed in decides the map's class and is what its params
  // report. Only 2 yields a BoundedMap, yet the plain lookups must answer alike for all three.
  for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, true}}) {
    std::unique_ptr<StructuredMap> map = Load(*image, 8, c.constraint, true);
    ASSERT_NE(map, nullptr) << c.constraint;
    EXPECT_EQ(map->params().constraint(), c.constraint);
    EXPECT_EQ(dynamic_cast<BoundedMap<ForwardIter>*>(map.get()) != nullptr, c.has_extensions);
    const uint32_t ids[] = {3, 4};
    uint64_t v = 0;
    int found = 0;
    EXPECT_TRUE(map->GetValue(ids, 2, &v));
    EXPECT_EQ(v, 2u);
    EXPECT_TRUE(map->GetLongestAffix(ids, 2, &v, &found));
    EXPECT_EQ(found, 2);
  }
  lexora::testing::ScopedLogCapture log;
  EXPECT_EQ(Load(*image, 8, 5, true), nullptr);
  EXPECT_THAT(log.messages(), Contains("Unrecognized constraint type."));
}

TEST_F(StructuredMapTest, IncreaseErrorRate) {
  aw::StructuredMapOptions options;
  options.max_key_len = 2;
  std::optional<std::string> image = aw::WriteStructuredMap({{{3}, 1}, {{3, 4}, 2}}, options);
  ASSERT_TRUE(image.has_value());
  // The flag is consulted during loading, so it has to be set before Load. It needs one entry per
  // key length: "1" is refused for this map of two lengths, and "1,2" is accepted.
  absl::SetFlag(&FLAGS_increase_false_pos_rate, "1");
  lexora::testing::ScopedLogCapture log;
  EXPECT_EQ(Load(*image, 8), nullptr);
  EXPECT_THAT(log.messages(), Contains("Wrong num. of entries for increase_false_pos_rate 1 v.s. 2"));
  absl::SetFlag(&FLAGS_increase_false_pos_rate, "1,2");
  EXPECT_NE(Load(*image, 8), nullptr);
}

}  // namespace
}  // namespace nlp
