/*
 * Checks the helpers that the post-processors share: punctuation maps from ASCII to a script, case
 * functions that follow a language's rules, separators and flags kept as annotations on tokens and
 * segments, and the title caser. Expectations are literal values, so a changed map size or case
 * rule shows up here. The separator test is one running sequence over two tokens: later steps
 * build on the annotations that earlier ones left, so its order matters.
 */
#include "nlp/postproc/postproc_utilities.h"

#include <string>

#include "gtest/gtest.h"
#include "nlp/postproc/ascii_utf8_utils.h"
#include "nlp/postproc/case_utils.h"

namespace nlp {
namespace {

TEST(PostprocUtilitiesTest, ScriptMaps) {
  EXPECT_EQ(ASCIIUTF8Utils::JapaneseAsciiToUTF8Map()->at(","), "、");
  EXPECT_EQ(ASCIIUTF8Utils::ChineseAsciiToUTF8Map()->at(","), "，");
  EXPECT_EQ(ASCIIUTF8Utils::ChineseAsciiToUTF8Map()->at("--"), " - ");
  EXPECT_EQ(ASCIIUTF8Utils::JapaneseAsciiToUTF8Map()->at("--"), " - ");
  EXPECT_EQ(ASCIIUTF8Utils::JapaneseAsciiToUTF8Map()->at("·"), "・");
  // The middle dot has an entry in the Japanese map only, not in the Chinese one. Presence is
  // asked with contains because at() has no value to give for a missing key.
  EXPECT_FALSE(ASCIIUTF8Utils::ChineseAsciiToUTF8Map()->contains("·"));
  EXPECT_EQ(ASCIIUTF8Utils::ChineseAsciiToUTF8Map()->size(), 12u);
  EXPECT_EQ(ASCIIUTF8Utils::UrduAsciiToUTF8Map()->size(), 5u);
  EXPECT_EQ(ASCIIUTF8Utils::UrduAsciiToUTF8Map()->at("."), "۔");
  EXPECT_EQ(ASCIIUTF8Utils::EthiopicAsciiToUTF8Map()->at(":"), "፥");
  EXPECT_EQ(ASCIIUTF8Utils::GreekAsciiToUTF8Map()->at("?"), ";");
  EXPECT_EQ(ASCIIUTF8Utils::SyriacAsciiToUTF8Map()->at("?"), "؟");
  // Both calls yield pointers, so this compares identity: the map has to be one shared object, not
  // a new one for each call.
  EXPECT_EQ(ASCIIUTF8Utils::DandaAsciiToUTF8Map(), ASCIIUTF8Utils::DandaAsciiToUTF8Map());
}

TEST(PostprocUtilitiesTest, CaseFunctions) {
  EXPECT_EQ(q3icu::ToTitleFirst("en", "iPhone"), "IPhone");
  // The language decides the capital: Turkish "i" becomes the dotted "İ", where English rules give
  // "I".
  EXPECT_EQ(q3icu::ToTitleFirst("tr", "istanbul"), "İstanbul");
  // The quote is passed over and the first letter after it is changed.
  EXPECT_EQ(q3icu::ToTitleFirst("en", "\"hello world"), "\"Hello world");
  // This digraph is a single character whose title form differs from its upper-case form, so plain
  // upper-casing would fail here. The call also covers the overload that writes in place.
  std::string text = "ǆemal";
  q3icu::ToTitleFirst("hr", &text);
  EXPECT_EQ(text, "ǅemal");
  EXPECT_EQ(q3icu::ToLower("tr", "I"), "ı");
  // Upper-casing can lengthen a text: "ß" becomes "SS", so six letters turn into seven.
  EXPECT_EQ(q3icu::ToUpper("de", "straße"), "STRASSE");
  EXPECT_EQ(q3icu::Fold("Straße"), "strasse");
}

TEST(PostprocUtilitiesTest, TextTests) {
  // Marks with a blank on both sides count too. The maps above turn "--" into " - ", which is
  // punctuation, while the raw "--" below is not.
  for (const char* mark : {"!", ",", "-", ".", "/", ":", ";", "=", "?", "،", " - ", " ; ",
                           "，", "、", "。", " ， ", "«", "(", "」", "¿"}) {
    EXPECT_TRUE(PostprocUtilities::IsPunctuation(mark)) << mark;
  }
  for (const char* other : {"", "a", "--", "+", "ab"}) {
    EXPECT_FALSE(PostprocUtilities::IsPunctuation(other)) << other;
  }
  // Leading blanks and quotes are skipped before the first letter is judged. A digit is not
  // skipped, so "123 abc" is false although a lower-case letter follows.
  EXPECT_TRUE(PostprocUtilities::StartsWithLowerCase("  \"hello"));
  EXPECT_TRUE(PostprocUtilities::StartsWithLowerCase("élan"));
  EXPECT_FALSE(PostprocUtilities::StartsWithLowerCase("Hello"));
  EXPECT_FALSE(PostprocUtilities::StartsWithLowerCase("..."));
  EXPECT_FALSE(PostprocUtilities::StartsWithLowerCase(""));
  // Georgian letters do not count as lower case here, though Unicode pairs them with capitals.
  EXPECT_FALSE(PostprocUtilities::StartsWithLowerCase("ქართული"));
  EXPECT_FALSE(PostprocUtilities::StartsWithLowerCase("123 abc"));
  EXPECT_TRUE(PostprocUtilities::IsGeorgian("ქ"));
  EXPECT_TRUE(PostprocUtilities::IsGeorgian("ⴀ"));
  EXPECT_FALSE(PostprocUtilities::IsGeorgian(nullptr));
  EXPECT_FALSE(PostprocUtilities::IsGeorgian("a"));
}

TEST(PostprocUtilitiesTest, SeparatorsOnSegmentTokens) {
  nlp::Token left;
  nlp::Token right;
  left.set_surface("a");
  right.set_surface("b");
  ::Token legacy_left("a");
  ::Token legacy_right("b");
  EXPECT_EQ(PostprocUtilities::GetSeparator(UserOutputToken(&legacy_left, left, 0),
                                            UserOutputToken(&legacy_right, right, 1)),
            " ");
  // No separator is annotated yet, so the answer comes from the right-hand legacy token, and
  // clearing its flag removes the blank.
  legacy_right.space_precedes = false;
  EXPECT_EQ(PostprocUtilities::GetSeparator(UserOutputToken(&legacy_left, left, 0),
                                            UserOutputToken(&legacy_right, right, 1)),
            "");
  PostprocUtilities::SetSeparator("", &left, &right);
  EXPECT_EQ(PostprocUtilities::GetSeparator(left, right), "");
  PostprocUtilities::SetSeparator("--", &left, &right);
  EXPECT_EQ(PostprocUtilities::GetSeparator(left, right), "--");
  PostprocUtilities::SetSeparator(" ", &left, &right);
  EXPECT_EQ(PostprocUtilities::GetSeparator(left, right), " ");
  // Setting a separator again replaces the old one: three calls leave a single annotation.
  EXPECT_EQ(right.annotations_size(), 1);
  // Tokens of different rift groups are always separated.
  PostprocUtilities::SetSeparator("", &left, &right);
  auto* group = left.add_annotations();
  group->set_type(nlp::TokenAnnotation::RIFT_GROUPS);
  group->add_labels()->set_int_value(3);
  EXPECT_EQ(PostprocUtilities::GetSeparator(left, right), " ");
  // The user output, unless it is a truncation tag.
  auto* output = right.add_annotations();
  output->set_type(nlp::TokenAnnotation::POSTPROC_USER_OUTPUT);
  output->add_labels()->set_string_value("B");
  EXPECT_EQ(UserOutputToken(nullptr, right, 0).user_output, "B");
  // With the truncation tag the user output is ignored and the surface "b" is used. The different
  // letter case shows which of the two was taken.
  output->mutable_labels(0)->set_string_value("B~~POS=TRUNC");
  EXPECT_EQ(UserOutputToken(nullptr, right, 0).user_output, "b");
  EXPECT_EQ(UserOutputToken(&legacy_right, right, 0).user_output, "b");

  nlp::Segment segment;
  EXPECT_FALSE(PostprocUtilities::IsPartialSentence(segment));
  PostprocUtilities::SetPartialSentence(true, &segment);
  PostprocUtilities::SetPartialSentence(true, &segment);
  PostprocUtilities::SetTitleOrHeadline(true, &segment);
  EXPECT_TRUE(PostprocUtilities::IsPartialSentence(segment));
  // Setting the same flag twice adds one annotation, so the two counted are partial sentence and
  // title. Clearing the first must leave the second in place.
  EXPECT_EQ(segment.annotations_size(), 2);
  PostprocUtilities::SetPartialSentence(false, &segment);
  EXPECT_FALSE(PostprocUtilities::IsPartialSentence(segment));
  EXPECT_TRUE(PostprocUtilities::IsTitleOrHeadline(segment));
}

TEST(PostprocUtilitiesTest, TitleCase) {
  // Small words stay lower case except as first or last word: "at" ends its title and becomes
  // "At". Quotes and marks do not count as words, so "of" after the opening quote is still first.
  const std::pair<const char*, const char*> kCases[] = {
      {"the lord of the rings", "The Lord of the Rings"},
      {"what to look at", "What to Look At"},
      {"a tale of two cities !", "A Tale of Two Cities !"},
      {"\" of mice and men \"", "\" Of Mice and Men \""},
      {"1984", "1984"},
  };
  legacy_postproc::TitleCase title_case;
  for (const auto& [input, expected] : kCases) {
    PreProcText pptext(input);
    EXPECT_TRUE(title_case.Process(&pptext));
    EXPECT_EQ(pptext.GetRawString(" ", "\n"), expected) << input;
  }
}

}  // namespace
}  // namespace nlp
