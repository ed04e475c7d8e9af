/*
 * Tests the ICU engine at two levels: whole models built through the factory or the builder, and
 * IcuRewrite by itself. Exact spellings are compared with the output of ICU called directly, since
 * they can differ between versions of its data; where no such comparison is made, the tests check
 * that the text changed and that only Latin letters remain. The IcuRewrite test drives one object
 * through failing and successful loads to show which of them replace the transliterator.
 */
#include "nlp/ambry/translit/api/icu_translit_model.h"

#include <memory>
#include <string>

#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ambry/translit/api/translit_model_factory.h"
#include "nlp/ambry/translit/api/uniform_model.h"
#include "unicode/translit.h"
#include "unicode/uchar.h"
#include "unicode/uscript.h"
#include "unicode/unistr.h"

namespace translit::api {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr char kService[] = "translate_ondevice";

// ICU itself, as the oracle: the transform of the chain, run directly.
std::string IcuDirect(const std::string& chain, const std::string& text) {
  UParseError parse_error;
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
      icu::UnicodeString::fromUTF8(chain), UTRANS_FORWARD, parse_error, error));
  // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value, so
  // the next line returns by hand before the null transliterator is used.
  EXPECT_TRUE(U_SUCCESS(error)) << chain;
  if (!U_SUCCESS(error)) return "";
  icu::UnicodeString buffer = icu::UnicodeString::fromUTF8(text);
  // Works in place: the buffer holds the source before the call and the result after it.
  t->transliterate(buffer);
  std::string out;
  buffer.toUTF8String(out);
  return out;
}

// True when no letter of the text is outside the Latin script. Holds across CLDR versions,
// unlike the exact spelling.
bool IsLatinOnly(const std::string& text) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    // Moves by one or two UTF-16 units, so a character stored as a surrogate pair is looked at
    // once and whole.
    i += U16_LENGTH(c);
    UErrorCode error = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &error);
    // Only letters can fail the check, so blanks, digits and punctuation pass. Common and
    // inherited are allowed because some letters, such as modifier letters, belong to no single
    // script.
    if (u_isalpha(c) && script != USCRIPT_LATIN && script != USCRIPT_COMMON &&
        script != USCRIPT_INHERITED) {
      return false;
    }
  }
  return true;
}

// The rule-based engine by its method: under the service, some of these languages go to
// other engines.
std::unique_ptr<TranslitModel> IcuEngine(const std::string& language) {
  auto model = ModelBuilder().SetLanguage(language).SetTgtScript("Latn").SetMethodType(METHOD_ICU)
                   .SetService(kService).Build();
  EXPECT_THAT(model.status(), IsOk()) << language;
  // A failed build is recorded above and gives null, so each caller asserts on the pointer before
  // using it.
  return model.ok() ? *std::move(model) : nullptr;
}

// Leaves the choice of engine to the factory, unlike IcuEngine, so the tests that use it also show
// that the service sends these languages to ICU.
std::unique_ptr<TranslitModel> Romanizer(const std::string& language,
                                         const std::string& rules = "") {
  auto model = TranslitModelFactory::CompactRomanizer(language, kService, rules, "", {});
  EXPECT_THAT(model.status(), IsOk()) << language;
  return model.ok() ? *std::move(model) : nullptr;
}

TEST(ICUTranslitModelTest, RussianMatchesItsIcuChain) {
  auto ru = Romanizer("ru");
  ASSERT_NE(ru, nullptr);
  for (const std::string word : {"Дом", "Москва", "щука ёж", "объект"}) {
    SCOPED_TRACE(word);
    const std::string latin = ru->GetTransliteration(word);
    // The oracle runs the standard BGN chain, while the table names a variant of it for Russian;
    // the two have to agree on these words, which include a blank and a hard sign.
    EXPECT_EQ(latin, IcuDirect("Russian-Latin/BGN; Any-Latin", word));
    EXPECT_TRUE(IsLatinOnly(latin)) << latin;
  }
}

TEST(ICUTranslitModelTest, ChainsOfTheTableRomanise) {
  struct Case {
    const char* language;
    const char* text;
  } cases[] = {
      {"uk", "Київ"}, {"bg", "София"}, {"sr", "Београд"}, {"ka", "თბილისი"},
      {"hy", "Երևան"}, {"iw", "שלום"},  {"el", "Αθήνα"},   {"hi", "नमस्ते"},
      {"kk", "Алматы"}, {"be", "Мінск"}, {"zh", "北京"},    {"th", "สวัสดี"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    auto model = IcuEngine(c.language);
    ASSERT_NE(model, nullptr);
    const std::string latin = model->GetTransliteration(c.text);
    // ApplyModel gives the input back when a rewrite fails, so a changed text rules out that
    // fallback.
    EXPECT_NE(latin, c.text);
    EXPECT_TRUE(IsLatinOnly(latin)) << latin;
  }
  // Greek keeps no combining marks of its own after romanisation.
  auto el = IcuEngine("el");
  ASSERT_NE(el, nullptr);
  // The accents are given as separate combining characters, the form that the last step of the
  // Greek chain removes. The loop looks for that form only; an accent that is part of a letter
  // would not be counted.
  const icu::UnicodeString greek =
      icu::UnicodeString::fromUTF8(el->GetTransliteration("Α\u0301θηνα ω\u0308ρα"));
  for (int32_t i = 0; i < greek.length(); ++i) {
    EXPECT_NE(u_charType(greek.charAt(i)), U_NON_SPACING_MARK) << i;
  }
}

TEST(ICUTranslitModelTest, UnlistedLanguageUsesTheGenericChain) {
  // Must exist before the model is created, because the message is logged during loading.
  lexora::testing::ScopedLogCapture log;
  auto cs = Romanizer("cs");
  ASSERT_NE(cs, nullptr);
  EXPECT_THAT(log.messages(),
              Contains("No ICU translit ID available for language: 'cs'. Using the generic rule "
                       "'Any-Latin' for romanization."));
  // Text that is already Latin keeps its accents, while the Cyrillic word below shows that the
  // generic chain is really at work.
  EXPECT_EQ(cs->GetTransliteration("Příliš žluťoučký"), "Příliš žluťoučký");
  EXPECT_EQ(cs->GetTransliteration("Дом"), IcuDirect("Any-Latin", "Дом"));
}

TEST(ICUTranslitModelTest, RapidResponseReplacesOneWord) {
  // {1: {1: "Дом", 2: "Home"}}, written by hand.
  const std::string source = "Дом";
  // The length prefix counts bytes, not letters: "Дом" is 6 bytes in UTF-8, so the rule takes 2 +
  // 6 + 2 + 4 = 14 bytes and the whole message 16. A single char can hold each length only while
  // it is below 128.
  const std::string rule = std::string("\x0a") + static_cast<char>(source.size()) + source +
                           "\x12\x04Home";
  const std::string rules = std::string("\x0a") + static_cast<char>(rule.size()) + rule;
  auto ru = Romanizer("ru", rules);
  ASSERT_NE(ru, nullptr);
  // Only the word with a rule is replaced; the blank is kept and the other word still goes through
  // ICU.
  EXPECT_EQ(ru->GetTransliteration("Дом мир"), "Home " + IcuDirect("Russian-Latin/BGN; Any-Latin", "мир"));
}

TEST(IcuRewriteTest, LoadsIdsRulesAndFilesAndReportsErrors) {
  // One object is used throughout, so each step depends on what the last successful load left
  // behind, and the order of the steps matters.
  IcuRewrite rewrite;
  EXPECT_THAT(rewrite.Rewrite("x").status(), StatusIs(absl::StatusCode::kFailedPrecondition));
  EXPECT_THAT(rewrite.LoadIds("No-Such-Transform"),
              StatusIs(absl::StatusCode::kInternal,
                       HasSubstr("Could not init ICU transliterator with the ID list string: "
                                 "No-Such-Transform")));
  // A single rule: each x becomes y, and characters without a rule pass through, so "xox" gives
  // "yoy".
  LX_ASSERT_OK(rewrite.LoadRules("x > y;"));
  EXPECT_EQ(rewrite.Rewrite("xox").value_or(""), "yoy");
  // The rule uses a variable that was never defined, which makes the rule text itself invalid.
  EXPECT_THAT(rewrite.LoadRules("$nothing > z;"), StatusIs(absl::StatusCode::kInvalidArgument,
                                                           HasSubstr("Error: ")));
  // A failed load keeps the transliterator of the last good one.
  EXPECT_EQ(rewrite.Rewrite("x").value_or(""), "y");

  lexora::testing::TempDir dir;
  LX_ASSERT_OK(rewrite.LoadFile(dir.WriteFile("r.txt", "o > 0;")));
  // The x now stays as it is, so the rules from the file replaced the earlier ones and were not
  // added to them.
  EXPECT_EQ(rewrite.Rewrite("xox").value_or(""), "x0x");
  EXPECT_FALSE(rewrite.LoadFile(dir.Path("none.txt")).ok());

  // After the custom transforms are registered, a chain naming them builds.
  LX_ASSERT_OK(rewrite.LoadLanguage("hi"));
  LX_EXPECT_OK(rewrite.LoadIds("PreprocessHindi; Any-Latin; PostprocessHindi"));
}

}  // namespace
}  // namespace translit::api
