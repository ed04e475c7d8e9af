/*
 * Pins down the numeric range and the name conversions of a protobuf enum.
 */
#include "gtest/gtest.h"
#include "nlp/lex/part_of_speech.pb.h"

namespace nlp_lex {
namespace {

TEST(PartOfSpeechTest, Helpers) {
  // Both edges of the range are tested from each side: 0 and 24 are out, 1 and 23 are in.
  EXPECT_FALSE(PartOfSpeech_IsValid(0));
  EXPECT_TRUE(PartOfSpeech_IsValid(1));
  EXPECT_TRUE(PartOfSpeech_IsValid(23));
  EXPECT_FALSE(PartOfSpeech_IsValid(24));
  EXPECT_EQ(PartOfSpeech_Name(NOUN), "NOUN");
  EXPECT_EQ(PartOfSpeech_Name(HUMAN_QUALITY), "HUMAN_QUALITY");
  EXPECT_EQ(PartOfSpeech_Name(PBMT_DICT_POS), "PBMT_DICT_POS");
  EXPECT_EQ(PartOfSpeech_Name(static_cast<PartOfSpeech>(24)), "");
  EXPECT_EQ(PartOfSpeech_Name(static_cast<PartOfSpeech>(0)), "");

  // Preset to a value that neither parse yields, so a failed parse can be seen to leave it
  // untouched; names match by exact case.
  PartOfSpeech pos = VERB;
  EXPECT_FALSE(PartOfSpeech_Parse("noun", &pos));
  EXPECT_EQ(pos, VERB);
  EXPECT_TRUE(PartOfSpeech_Parse("UNKNOWN_POS", &pos));
  EXPECT_EQ(pos, UNKNOWN_POS);
  EXPECT_EQ(static_cast<int>(UNKNOWN_POS), 20);
}

}  // namespace
}  // namespace nlp_lex
