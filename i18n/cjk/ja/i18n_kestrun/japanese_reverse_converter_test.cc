/*
 * Runs the reverse converter over a synthetic dictionary held in memory, over damaged bytes, and
 * over the data set the build writes. The fixture makes a new converter for each of its tests,
 * which compare readings, costs and segments with values written out by hand. Lists that already
 * hold something show that results are appended and that a refused call adds nothing.
 */
#include "i18n/cjk/ja/i18n_kestrun/japanese_reverse_converter.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/environment.h"
#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/ja_dictionary_writer/synthetic_dataset.h"

namespace i18n_kestrun {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using tokenizer::SegmentationConstraint;

// The converter may go on reading words_ in place, so words_ is declared first: members are
// destroyed in reverse order, and the bytes outlive the converter.
class ReverseConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto image = lexora::tools::ja::SyntheticDataSetImage();
    ASSERT_TRUE(image.ok()) << image.status();
    // Storage of uint32_t gives the 4-byte alignment the converter requires. The division rounds
    // down, so one more word makes room for the tail: 10 bytes would get 3 words. The converter is
    // still told the exact image size.
    words_.assign(image->size() / 4 + 1, 0);
    std::memcpy(words_.data(), image->data(), image->size());
    converter_ = std::make_unique<JapaneseReverseConverterImpl>(
        reinterpret_cast<const char*>(words_.data()), image->size());
    ASSERT_TRUE(converter_->ok());
  }

  std::vector<uint32_t> words_;
  std::unique_ptr<JapaneseReverseConverterImpl> converter_;
};

TEST_F(ReverseConverterTest, ConstraintsKeepDigitAndLetterRunsWhole) {
  std::vector<SegmentationConstraint> constraints;
  EXPECT_TRUE(JapaneseReverseConverterImpl::CreateConstraintForConsecutiveAlphanumeric(
      "ABC123", &constraints));
  std::vector<uint64_t> positions;
  for (const auto& c : constraints) {
    EXPECT_EQ(c.type, SegmentationConstraint::kNoBoundary);
    positions.push_back(c.position);
  }
  // Positions 1 and 2 continue the letters, 4 and 5 the digits. Position 3 gets no constraint,
  // because a boundary is allowed where letters change to digits.
  EXPECT_THAT(positions, ElementsAre(1, 2, 4, 5));
  // Full- and half-width digits are one class; an undecodable byte ends the walk.
  constraints.clear();
  // The literal is split after the bad byte because a hex escape takes in all hex digits that
  // follow it, and the 2 would become part of the escape.
  EXPECT_FALSE(
      JapaneseReverseConverterImpl::CreateConstraintForConsecutiveAlphanumeric("1１\xFF"
                                                                               "2",
                                                                               &constraints));
  // The full-width digit at position 1 continues the run and stays in the list although the call
  // fails. The 2 after the bad byte gets no constraint.
  ASSERT_EQ(constraints.size(), 1u);
  EXPECT_EQ(constraints[0].position, 1u);
}

TEST_F(ReverseConverterTest, AllForms) {
  std::vector<std::string> readings = {"kept"};
  ASSERT_TRUE(converter_->ReverseConvert("東京都のカタナ", &readings));
  EXPECT_THAT(readings, ElementsAre("kept", "とうきょうとのかたな"));

  readings.clear();
  ASSERT_TRUE(converter_->ReverseConvert("東京都", 2, &readings));
  EXPECT_THAT(readings, ElementsAre("とうきょうと", "とうきょうと"));  // 東京|都, 東京都
  std::vector<std::pair<std::string, int>> costed;
  ASSERT_TRUE(converter_->ReverseConvert("東京都", 2, &costed));
  // Two segmentations with the same reading stay two results, the cheaper one first.
  EXPECT_THAT(costed, ElementsAre(Pair("とうきょうと", 2650), Pair("とうきょうと", 3650)));

  // Only one path: one reading, true.
  readings.clear();
  ASSERT_TRUE(converter_->ReverseConvert("ABC", 2, &readings));
  EXPECT_THAT(readings, ElementsAre("ABC"));
  readings.clear();
  EXPECT_TRUE(converter_->ReverseConvert("ABC", 0, &readings));
  EXPECT_TRUE(readings.empty());

  std::vector<std::vector<ResultSegment>> paths;
  ASSERT_TRUE(converter_->ReverseConvertToSegments("東京の", &paths));
  ASSERT_EQ(paths.size(), 1u);
  ASSERT_EQ(paths[0].size(), 2u);
  EXPECT_EQ(paths[0][0].surface, "東京");
  EXPECT_EQ(paths[0][0].reading, "とうきょう");
  EXPECT_EQ(paths[0][0].left_pos, "名詞,一般,*,*,*,*,*");
  EXPECT_EQ(paths[0][1].lid, 4);
  // The refused call leaves the path found for 東京の in place, so the size is still 1.
  EXPECT_FALSE(converter_->ReverseConvertToSegments("\xFF", 1, &paths));
  EXPECT_EQ(paths.size(), 1u);
}

TEST_F(ReverseConverterTest, EmptyTextAppendsNothing) {
  lexora::testing::ScopedLogCapture log;
  std::vector<std::string> readings;
  std::vector<std::pair<std::string, int>> costed;
  std::vector<std::vector<ResultSegment>> paths;
  // Empty text does not count as a path of zero words: each form returns false, whatever number of
  // results it asks for.
  EXPECT_FALSE(converter_->ReverseConvert("", &readings));
  EXPECT_FALSE(converter_->ReverseConvert("", 3, &readings));
  EXPECT_FALSE(converter_->ReverseConvert("", 3, &costed));
  EXPECT_FALSE(converter_->ReverseConvertToSegments("", 3, &paths));
  EXPECT_FALSE(converter_->ReverseConvertToSegments("", &paths));
  EXPECT_TRUE(readings.empty() && costed.empty() && paths.empty());
}

TEST(ReverseConverterDataTest, BrokenDataMakesAConverterThatRefuses) {
  lexora::testing::ScopedLogCapture log;
  const std::vector<uint32_t> words(4, 0xFFFFFFFF);
  JapaneseReverseConverterImpl converter(reinterpret_cast<const char*>(words.data()), 16);
  EXPECT_FALSE(converter.ok());
  std::vector<std::string> readings;
  EXPECT_FALSE(converter.ReverseConvert("東京", &readings));
  EXPECT_TRUE(readings.empty());
}

// The data set the build writes from the committed dictionary sources.
TEST(ReverseConverterDataTest, BuiltModelData) {
  JapaneseReverseConverterImpl converter{
      ::lexora::testing::PathFromEnvironment("LEXORA_JA_MODEL_DATA")};
  ASSERT_TRUE(converter.ok());
  struct Case {
    const char* text;
    const char* reading;
  };
  // 三百 and 三本 check sound changes: 百 alone reads ひゃく and 本 reads ほん, but after 三 they become びゃく
  // and ぼん, so joining the characters' own readings would give the wrong result.
  const Case cases[] = {
      {"東京", "とうきょう"},     {"三百", "さんびゃく"}, {"大阪", "おおさか"},
      {"東京都", "とうきょうと"}, {"三本", "さんぼん"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> readings;
    ASSERT_TRUE(converter.ReverseConvert(c.text, &readings));
    EXPECT_THAT(readings, ElementsAre(c.reading));
  }
}

}  // namespace
}  // namespace i18n_kestrun
