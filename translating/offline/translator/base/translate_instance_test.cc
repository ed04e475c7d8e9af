/*
 * Compares the debug dumps with complete expected strings, so a changed label, separator or line
 * order fails here. One test sets a nearly empty instance against a richly filled one; the other
 * checks how a result frames the dumps of its instances.
 */
#include "translating/offline/translator/base/translate_instance.h"

#include "gtest/gtest.h"

namespace translating::offline::translator::base {
namespace {

TEST(TranslateInstanceTest, DebugStringListsOnlyWhatIsFilled) {
  TranslateInstance bare;
  bare.query_raw = "Hallo";
  // The raw query and the final translation are the two lines that appear whether filled or not.
  EXPECT_EQ(bare.DebugString(), "Query (raw): Hallo\nTranslation (before postprocess): ");

  TranslateInstance full;
  full.query_raw = "das Haus";
  full.query_preprocessed = {"das", "Haus"};
  // query_tokens and translation_raw stay empty in this instance, so their labels must be absent
  // from the expected text.
  full.query_ids = {4, 9, 2};
  full.translation_ids = {7, 8};
  full.translation_tokens = {"the", "house"};
  // %g: six significant digits, no trailing zeros, exponent below 1e-4 and from 1e6.
  full.alignment_prob = {{0.5f, 1e-05f}, {0.123456789f, 2500000.0f}};
  full.rapid_response_tokens = {"home"};
  // Three rows against two source tokens: the third is printed with an empty label, as "\t0".
  full.rapid_response_alignment_prob = {{1}, {0.25f}, {0}};  // a row past the source tokens
  full.translation = "the house";
  EXPECT_EQ(full.DebugString(),
            "Query (raw): das Haus\n"
            "Query (after preprocess): das Haus\n"
            "Query ids (after tokenizer): 4 9 2\n"
            "Translation ids: 7 8\n"
            "Translation (after detokenizer): the house\n"
            "Alignment probability:\n"
            "\tthe\thouse\n"
            "das\t0.5\t1e-05\n"
            "Haus\t0.123457\t2.5e+06\n"
            "Translation (after rapid response): home\n"
            "Alignment probability (after rapid response):\n"
            "\thome\n"
            "das\t1\n"
            "Haus\t0.25\n"
            "\t0\n"
            "Translation (before postprocess): the house");
}

TEST(TranslationResultTest, DebugStringFramesEachInstance) {
  TranslationResult result;
  result.source_language = "de";
  result.target_language = "en";
  result.has_period_trick = true;
  result.full_translation = "Hi.";
  // Two instances are needed to show the seam: the second heading follows directly on the first
  // instance's empty translation, with no newline between them.
  result.instances.resize(2);
  result.instances[0].query_raw = "a";
  result.instances[1].query_raw = "b";
  EXPECT_EQ(result.DebugString(),
            "\nSource language: de, target language: en\n"
            "\nHas period trick: 1\n"
            "\nFull translation: Hi.\n"
            "Translate Instance: \nQuery (raw): a\nTranslation (before postprocess): "
            "Translate Instance: \nQuery (raw): b\nTranslation (before postprocess): ");
}

}  // namespace
}  // namespace translating::offline::translator::base
