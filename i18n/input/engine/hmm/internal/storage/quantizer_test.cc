/*
 * Checks the score quantizer at its ends, at ties and against the nlp quantizer whose levels it
 * has to share. Those levels are compared with exact equality, so a change in the float arithmetic
 * of either one can fail here.
 */
#include "i18n/input/engine/hmm/internal/storage/quantizer.h"

#include <gtest/gtest.h>

#include "nlp/common/quantizer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

TEST(QuantizerTest, DefaultEncodesToTheNearestLevel) {
  const Quantizer quantizer;
  ASSERT_EQ(quantizer.table().size(), 256u);
  EXPECT_EQ(quantizer.max_index(), 255u);
  // 10.0 falls at level 127.5 in steps of 20/255, and the tie goes down to 127.
  const struct {
    float score;
    int level;
  } kCases[] = {
      {0.0f, 0}, {20.0f, 255}, {25.0f, 255}, {-3.0f, 0}, {10.0f, 127},
      {quantizer.table()[200], 200},
  };
  for (const auto& c : kCases) EXPECT_EQ(quantizer.Encode(c.score), c.level) << c.score;
  EXPECT_FLOAT_EQ(quantizer.table()[127], 20.0f / 255 * 127);
  EXPECT_EQ(quantizer.table()[255], 20.0f);
}

TEST(QuantizerTest, MultiplierWidensOnlyTheDecodeTableAndTiesGoLow) {
  const Quantizer doubled(2);
  ASSERT_EQ(doubled.table().size(), 511u);
  EXPECT_EQ(doubled.max_index(), 510u);
  EXPECT_EQ(doubled.table()[510], 40.0f);
  // 35.0 is within the decode table's 40.0, yet encoding stops at 255.
  EXPECT_EQ(doubled.Encode(35.0f), 255);
  // Levels 0, 1, 2, 3: exactly halfway takes the lower level.
  const Quantizer narrow(3.0f, 2);
  EXPECT_EQ(narrow.table().size(), 4u);
  EXPECT_EQ(narrow.Encode(1.5f), 1);
  EXPECT_EQ(narrow.Encode(2.5f), 2);
  EXPECT_EQ(narrow.Encode(2.51f), 3);
}

TEST(QuantizerTest, EightBitLevelsAreThoseOfTheApproximateMapsQuantizer) {
  const Quantizer quantizer;
  const nlp::UpTo8BitEqualSizeBinQuantizer shared(20.0f, 8);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(quantizer.table()[i], shared.Decode(i)) << i;
  // The sweep runs from below 0 to above 20, so both clamped ends are compared.
  for (float score = -1.0f; score < 21.0f; score += 0.0137f) {
    ASSERT_EQ(static_cast<uint32_t>(quantizer.Encode(score)), shared.Encode(score)) << score;
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
