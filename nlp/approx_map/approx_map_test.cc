/*
 * Checks string maps from image bytes to answers. One test writes images with the project's writer
 * and looks up each stored key, another assembles an image item by item so that codes and values
 * are known exactly, and the last feeds bytes that are no container. The fixture loads an image
 * and restores the flag it changes.
 */
#include "nlp/approx_map/approx_map.h"

#include <map>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "base/testing/log_capture.h"
#include "tools/approx_map_writer/approx_map_writer.h"
#include "util/hash/hash.h"

namespace nlp {
namespace {

namespace aw = lexora::approx_writer;
using ::testing::Contains;

class StringApproxMapTest : public ::testing::Test {
 protected:
  // The member saver_ is constructed before this body runs, so it records the flag's old value,
  // and its destructor puts that back after each test.
  StringApproxMapTest() { absl::SetFlag(&FLAGS_approx_map_mlock_varwidtharray, false); }

  // The map reads the image's bytes in place, so the string behind image must stay alive and
  // unmodified as long as the map.
  static std::unique_ptr<StringApproxMap> Load(std::string* image, int padding,
                                               uint64_t* loaded) {
    return std::unique_ptr<StringApproxMap>(
        StringApproxMap::GetApproxMap(image->data(), image->size(), loaded, padding));
  }

  absl::FlagSaver saver_;
};

TEST_F(StringApproxMapTest, EveryStoredKeyReturnsItsValue) {
  std::map<std::string, int64_t> entries = {{"", 7}, {"Haus", -3}, {"house", 7}};
  // The values repeat on purpose for the count checked below: i % 5 gives only -2000, -1000, 0,
  // 1000 and 2000, so 303 keys share seven values.
  for (int i = 0; i < 300; ++i) entries["w" + std::to_string(i)] = (i % 5) * 1000 - 2000;
  struct Case {
    int padding;
    uint32_t subtype;
    uint32_t num_tables;
  };
  for (const Case& c : {Case{8, 1, 1}, Case{1, 1, 4}, Case{8, 3, 2}, Case{1, 3, 1}}) {
    SCOPED_TRACE(::testing::Message() << "P=" << c.padding << " subtype " << c.subtype
                                    << " tables " << c.num_tables);
    aw::StringMapOptions options;
    options.padding_factor = c.padding;
    options.num_tables = c.num_tables;
    options.table.subtype = c.subtype;
    options.table.array_type = c.subtype == 3 ? 2 : 1;
    std::optional<std::string> image = aw::WriteStringApproxMap(entries, options);
    ASSERT_TRUE(image.has_value());
    uint64_t loaded = 0;
    std::unique_ptr<StringApproxMap> map = Load(&*image, c.padding, &loaded);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(loaded, image->size());
    EXPECT_EQ(map->seed(), options.seed);
    EXPECT_EQ(map->value_table().num_values(), 7u);  // -3, 7 and five cluster values
    for (const auto& [key, value] : entries) {
      long long got = 0;
      ASSERT_TRUE(map->GetValue(key, &got)) << key;
      EXPECT_EQ(got, value) << key;
    }
    // The empty key hashes to the seed itself.
    long long by_hash = 0;
    ASSERT_TRUE(map->Query(options.seed, &by_hash));
    EXPECT_EQ(by_hash, 7);
  }
}

TEST_F(StringApproxMapTest, HandBuiltImageWithEightBytePadding) {
  // Container start, value table, one exact test table, seed: every item padded on 8.
  aw::ImageWriter w(8);
  aw::ParamsFields params;
  params.implementation = 0;
  aw::AppendContainerStart(&w, aw::ApproxParamsBytes(params));
  aw::AppendExplicitValueTable(&w, {static_cast<uint64_t>(-20), 10});
  aw::AppendTableSetStart(&w, 1);
  aw::AppendTableIndex(&w, 0);
  const uint64_t seed = 99;
  aw::TableHeader header;
  header.num_keys = 2;
  header.max_code = 1;
  // Codes index the value table above: "a" has code 1 and so means 10, "b" has code 0 and means
  // -20.
  aw::AppendTestTable(&w, header,
                      {{Lexorx_Hash64StringWithSeed("a", 1, seed), 1},
                       {Lexorx_Hash64StringWithSeed("b", 1, seed), 0}});
  w.U64Item(seed);
  std::string image = w.bytes();
  ASSERT_EQ(image.size() % 8, 0u);
  uint64_t loaded = 0;
  std::unique_ptr<StringApproxMap> map = Load(&image, 8, &loaded);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(loaded, image.size());
  long long v = 0;
  ASSERT_TRUE(map->GetValue("a", &v));
  EXPECT_EQ(v, 10);
  ASSERT_TRUE(map->GetValue("b", &v));
  EXPECT_EQ(v, -20);
  v = 5;
  // A miss can be asserted because the test table compares whole hashes; a filter might answer an
  // unknown key with a false positive. The 5 in v is neither stored value, so finding it
  // afterwards shows that a miss leaves the output alone.
  EXPECT_FALSE(map->GetValue("c", &v));
  EXPECT_EQ(v, 5);

  // Without the seed's last byte the load fails, and nothing partly loaded is returned.
  std::string truncated = image.substr(0, image.size() - 1);
  lexora::testing::ScopedLogCapture log;
  EXPECT_EQ(Load(&truncated, 8, &loaded), nullptr);
  EXPECT_THAT(log.messages(), Contains("Could not load seed."));
  EXPECT_THAT(log.messages(), Contains("Could not load ApproxMap data."));
}

TEST_F(StringApproxMapTest, NotAContainer) {
  std::string image = "NOTAMAP0" + std::string(32, '\0');
  lexora::testing::ScopedLogCapture log;
  uint64_t loaded = 0;
  EXPECT_EQ(Load(&image, 8, &loaded), nullptr);
  EXPECT_THAT(log.messages(), Contains("File not recognized as ApproxContainer."));
  // The reader has passed the first 8 of the 40 bytes when the load is refused, and the count is
  // reported despite the null result.
  EXPECT_EQ(loaded, 8u);
}

}  // namespace
}  // namespace nlp
