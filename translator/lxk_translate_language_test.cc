/*
 * Pins the supported set, the normalisation of tags and the model names, mostly through tables of
 * input and expected output.
 */
#include "translator/lxk_translate_language.h"

#include "gtest/gtest.h"

namespace lexora {
namespace {

TEST(LXKTranslateLanguageTest, AllLanguages) {
  const auto all = LXKTranslateAllLanguages();
  // The set drops duplicates, so a tag listed twice in place of another would lower this count.
  EXPECT_EQ(all.size(), 59u);
  for (const char* tag : {"af", "en", "he", "ht", "no", "tl", "zh"}) {
    EXPECT_EQ(all.count(tag), 1u) << tag;
  }
  // The aliases are accepted as input by the normalisation but are not members of the set.
  for (const char* tag : {"iw", "in", "nb", "sr"}) EXPECT_EQ(all.count(tag), 0u) << tag;
}

TEST(LXKTranslateLanguageTest, Normalization) {
  struct Case {
    std::optional<std::string> tag;
    std::optional<std::string> normalized;
  };
  const Case cases[] = {
      {"iw", "he"}, {"in", "id"},         {"nb", "no"},         {"he", "he"},
      {"de", "de"}, {"en", "en"},         {"DE", std::nullopt}, {"pt-BR", std::nullopt},
      {"", std::nullopt}, {std::nullopt, std::nullopt}, {"zh-Hant", std::nullopt},
      {"xx", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the failing case; an absent tag needs a printable substitute.
    SCOPED_TRACE(c.tag.value_or("(null)"));
    EXPECT_EQ(LXKTranslateNormalizeLanguageTag(c.tag), c.normalized);
  }
}

TEST(LXKTranslateLanguageTest, InternalCodesAndModelNames) {
  EXPECT_EQ(LXKTranslateInternalLanguageCodeForLanguage("he"), "iw");
  EXPECT_EQ(LXKTranslateInternalLanguageCodeForLanguage("de"), "de");
  EXPECT_EQ(LXKTranslateInternalLanguageCodeForLanguage("klingon"), "klingon");
  struct Case {
    const char* tag;
    const char* model_name;
  };
  // "el" and "eo" differ from "en" only in the second letter and fall on either side of it, which
  // checks the ordering closely.
  const Case cases[] = {
      {"de", "de_en"}, {"fr", "en_fr"}, {"el", "el_en"}, {"eo", "en_eo"}, {"he", "en_iw"},
      {"af", "af_en"}, {"zh", "en_zh"}, {"en", "en_en"}, {"es", "en_es"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(LXKTranslateModelNameForLanguage(c.tag), c.model_name);
  }
}

}  // namespace
}  // namespace lexora
