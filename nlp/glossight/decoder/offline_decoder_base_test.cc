/*
 * Checks the text side of translation: cleaning up decoder output by target language, falling back
 * to the input when preprocessing fails, and joining word pieces into words together with their
 * alignment. The alignment tests pass source pieces and a DecodeOut through
 * UndoWPMSegmentWithAlign, where a matrix has one row per source piece and one column per target
 * piece. Log capture shows what a failure reports.
 */
#include "nlp/glossight/decoder/offline_decoder_base.h"

#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/preproc/internal/extended_preprocessor.h"

namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::HasSubstr;
using ::testing::Pointwise;
namespace lang = i18n::languages;

TEST(OfflineDecoderBaseTest, PostprocessUsesTheTargetLanguagesPostProcessor) {
  // The object is gone before the static calls below, so whatever InitDecoder sets up has to
  // outlive it.
  OfflineDecoderBase().InitDecoder();
  EXPECT_EQ(OfflineDecoderBase::Postprocess(lang::ENGLISH, "the house , the cat .", "Das Haus"),
            "The house, the cat.");
  // The source's first letter decides the capital: "Das Haus" gives "The house", while "das Haus"
  // leaves "the" alone.
  EXPECT_EQ(OfflineDecoderBase::Postprocess(lang::ENGLISH, "the house", "das Haus"), "the house");
  EXPECT_EQ(OfflineDecoderBase::Postprocess(lang::CHINESE, "房子 , 猫 .", "House"), "房子，猫。");
  EXPECT_EQ(OfflineDecoderBase::Postprocess(lang::GERMAN, "", "x"), "");
  // The unknown language passes byte for byte, blanks, tabs and invalid bytes included.
  const std::string raw = " the  house ,\tcat \xFF";
  EXPECT_EQ(OfflineDecoderBase::Postprocess(lang::UNKNOWN_LANGUAGE, raw, "Source"), raw);
}

TEST(OfflineDecoderBaseTest, AFailedPreprocessingReturnsTheText) {
  const nlp::ExtendedPreprocessor preprocessor(nlp::ExtendedPreprocSpec{}, false);
  lexora::testing::ScopedLogCapture logs;
  EXPECT_EQ(OfflineDecoderBase::Preprocess(&preprocessor, lang::GERMAN, "no_such_step",
                                           "Das geheime Haus"),
            "Das geheime Haus");
  // Without a message the loop below would pass without checking anything. The messages must not
  // quote the user's text.
  ASSERT_FALSE(logs.messages().empty());
  for (const std::string& message : logs.messages()) {
    EXPECT_THAT(message, ::testing::Not(HasSubstr("geheime")));
  }
}

TEST(OfflineDecoderBaseTest, CarriesTheAlignmentOverToWords) {
  // Source "▁a" (one piece), "▁b c" (two); target "▁x y" (two), "▁z" (one).
  const std::vector<std::string> source = {"\xE2\x96\x81" "a", "\xE2\x96\x81" "b", "c"};
  translating::offline::DecodeOut target;
  target.tokens = {"\xE2\x96\x81" "x", "y", "\xE2\x96\x81" "z"};
  target.alignment_prob = {{0.2f, 0.4f, 0.5f}, {0.1f, 0.0f, 0.1f}, {0.0f, 0.2f, 0.3f}};
  std::vector<std::string> source_words;
  translating::offline::DecodeOut words;
  OfflineDecoderBase::UndoWPMSegmentWithAlign(source, target, &source_words, &words);
  EXPECT_THAT(source_words, ElementsAre("a", "bc"));
  EXPECT_THAT(words.tokens, ElementsAre("xy", "z"));
  ASSERT_EQ(words.alignment_prob.size(), 2u);
  // Averaged over target pieces (0.2 and 0.4 give 0.3), summed over source pieces (0.1 and
  // 0.3 give 0.4).
  EXPECT_THAT(words.alignment_prob[0], Pointwise(FloatNear(1e-6), {0.3f, 0.5f}));
  EXPECT_THAT(words.alignment_prob[1], Pointwise(FloatNear(1e-6), {0.15f, 0.4f}));
}

TEST(OfflineDecoderBaseTest, AnAlignmentThatDoesNotCoverThePiecesIsRefused) {
  const std::vector<std::string> source = {"\xE2\x96\x81" "a", "b"};
  translating::offline::DecodeOut target;
  target.tokens = {"\xE2\x96\x81" "x", "y"};
  for (const auto& weights : std::vector<std::vector<std::vector<float>>>{
           {{0.5f, 0.5f}},               // fewer rows than source pieces
           {{0.5f, 0.5f}, {0.5f}}}) {    // a row shorter than the target pieces
    target.alignment_prob = weights;
    std::vector<std::string> source_words;
    translating::offline::DecodeOut words;
    lexora::testing::ScopedLogCapture logs;
    OfflineDecoderBase::UndoWPMSegmentWithAlign(source, target, &source_words, &words);
    // A refused alignment costs just the matrix: the words are still joined on both sides.
    EXPECT_THAT(source_words, ElementsAre("ab"));
    EXPECT_THAT(words.tokens, ElementsAre("xy"));
    EXPECT_TRUE(words.alignment_prob.empty());
    ASSERT_FALSE(logs.messages().empty());
    EXPECT_THAT(logs.messages().back(), HasSubstr("does not cover"));
  }
  // Blanks separate pieces and the marker starts a word, so "he llo" closes up and the leading
  // marker leaves no blank in front.
  EXPECT_EQ(OfflineDecoderBase::UndoWPMSegment("\xE2\x96\x81" "he llo \xE2\x96\x81" "world"),
            "hello world");
}

}  // namespace
