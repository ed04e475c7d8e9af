/*
 * Checks the named language codes and the flag hooks built on them. A table pairs accessors with
 * literal tags, and one loop compares text and object identity; further tests cover accessors that
 * share a tag, first use from several threads, and flag parsing of single codes and lists. The
 * flag tests reuse one output variable and one error string from step to step, so their statements
 * depend on their order.
 */
#include "i18n/identifiers/languagecodeconstants.h"

#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/identifiers/languagecodeconverter.h"

namespace i18n_identifiers {
namespace {

namespace lc = language_code;

// Holds the accessor itself and not its result, so the loop can call it twice and compare the
// addresses it returns.
struct Constant {
  const LanguageCode& (*accessor)();
  const char* tag;
};

// Every constant's string is its tag, already canonical.
TEST(LanguageCodeConstantsTest, EveryConstantIsItsCanonicalTag) {
  const Constant constants[] = {
      {lc::AFRIKAANS, "af"},
      {lc::AKAN, "ak"},
      {lc::ALBANIAN, "sq"},
      {lc::AMHARIC, "am"},
      {lc::ARABIC, "ar"},
      {lc::ARMENIAN, "hy"},
      {lc::AZERBAIJANI, "az"},
      {lc::BASQUE, "eu"},
      {lc::BELARUSIAN, "be"},
      {lc::BENGALI, "bn"},
      {lc::BOSNIAN, "bs"},
      {lc::BRAZILIAN_PORTUGUESE, "pt-BR"},
      {lc::BRITISH_ENGLISH, "en-GB"},
      {lc::BULGARIAN, "bg"},
      {lc::BURMESE, "my"},
      {lc::CANADA, "en-CA"},
      {lc::CANADA_FRENCH, "fr-CA"},
      {lc::CANTONESE, "yue"},
      {lc::CATALAN, "ca"},
      {lc::CEBUANO, "ceb"},
      {lc::CHEROKEE, "chr"},
      {lc::CHINA, "zh-Hans-CN"},
      {lc::CHINA_CHINESE, "zh-CN"},
      {lc::CHINA_CHINESE_SIMPLIFIED, "zh-Hans-CN"},
      {lc::CHINESE, "zh"},
      {lc::CHINESE_SIMPLIFIED, "zh-Hans"},
      {lc::CHINESE_TRADITIONAL, "zh-Hant"},
      {lc::CROATIAN, "hr"},
      {lc::CZECH, "cs"},
      {lc::DANISH, "da"},
      {lc::DUTCH, "nl"},
      {lc::ENGLISH, "en"},
      {lc::ENGLISH_CANADA, "en-CA"},
      {lc::ENGLISH_GB, "en-GB"},
      {lc::ENGLISH_US, "en-US"},
      {lc::ESPERANTO, "eo"},
      {lc::ESTONIAN, "et"},
      {lc::FILIPINO, "fil"},
      {lc::FINNISH, "fi"},
      {lc::FRANCE, "fr-FR"},
      {lc::FRENCH, "fr"},
      {lc::FRENCH_CANADA, "fr-CA"},
      {lc::FRENCH_FRANCE, "fr-FR"},
      {lc::GALICIAN, "gl"},
      {lc::GEORGIAN, "ka"},
      {lc::GERMAN, "de"},
      {lc::GERMANY, "de-DE"},
      {lc::GERMAN_GERMANY, "de-DE"},
      {lc::GREEK, "el"},
      {lc::GUJARATI, "gu"},
      {lc::HAITIAN_CREOLE, "ht"},
      {lc::HAUSA, "ha"},
      {lc::HAWAIIAN, "haw"},
      {lc::HEBREW, "iw"},
      {lc::HINDI, "hi"},
      {lc::HMONG, "hmn"},
      {lc::HONGKONG_CHINESE, "zh-HK"},
      {lc::HONGKONG_CHINESE_TRADITIONAL, "zh-Hant-HK"},
      {lc::HUNGARIAN, "hu"},
      {lc::ICELANDIC, "is"},
      {lc::IGBO, "ig"},
      {lc::INDONESIAN, "id"},
      {lc::IRISH, "ga"},
      {lc::ITALIAN, "it"},
      {lc::ITALIAN_ITALY, "it-IT"},
      {lc::ITALY, "it-IT"},
      {lc::JAPAN, "ja-JP"},
      {lc::JAPANESE, "ja"},
      {lc::JAPANESE_JAPAN, "ja-JP"},
      {lc::JAVANESE, "jv"},
      {lc::KANNADA, "kn"},
      {lc::KAZAKH, "kk"},
      {lc::KHMER, "km"},
      {lc::KOREA, "ko-KR"},
      {lc::KOREAN, "ko"},
      {lc::KOREAN_KOREA, "ko-KR"},
      {lc::LAO, "lo"},
      {lc::LATIN, "la"},
      {lc::LATVIAN, "lv"},
      {lc::LITHUANIAN, "lt"},
      {lc::LUXEMBOURGISH, "lb"},
      {lc::MACEDONIAN, "mk"},
      {lc::MALAGASY, "mg"},
      {lc::MALAY, "ms"},
      {lc::MALAYALAM, "ml"},
      {lc::MALTESE, "mt"},
      {lc::MAORI, "mi"},
      {lc::MARATHI, "mr"},
      {lc::MAURITIAN_CREOLE, "mfe"},
      {lc::MONGOLIAN, "mn"},
      {lc::MONTENEGRIN, "sr-ME"},
      {lc::NEPALI, "ne"},
      {lc::NORWEGIAN, "no"},
      {lc::NO_LANGUAGE, "zxx"},
      {lc::NYANJA, "ny"},
      {lc::ORIYA, "or"},
      {lc::PERSIAN, "fa"},
      {lc::POLISH, "pl"},
      {lc::PORTUGAL_PORTUGUESE, "pt-PT"},
      {lc::PORTUGUESE, "pt"},
      {lc::PUNJABI, "pa"},
      {lc::ROMANIAN, "ro"},
      {lc::RUSSIAN, "ru"},
      {lc::SCOTTISH_GAELIC, "gd"},
      {lc::SERBIAN, "sr"},
      {lc::SESOTHO, "st"},
      {lc::SINHALESE, "si"},
      {lc::SLOVAK, "sk"},
      {lc::SLOVENIAN, "sl"},
      {lc::SOMALI, "so"},
      {lc::SPANISH, "es"},
      {lc::SPANISH_LATIN_AMERICAN, "es-419"},
      {lc::SUNDANESE, "su"},
      {lc::SWAHILI, "sw"},
      {lc::SWEDISH, "sv"},
      {lc::TAIWAN_CHINESE, "zh-TW"},
      {lc::TAIWAN_CHINESE_TRADITIONAL, "zh-Hant-TW"},
      {lc::TAJIK, "tg"},
      {lc::TAMIL, "ta"},
      {lc::TELUGU, "te"},
      {lc::THAI, "th"},
      {lc::TURKISH, "tr"},
      {lc::UK, "en-GB"},
      {lc::UKRAINIAN, "uk"},
      {lc::URDU, "ur"},
      {lc::US, "en-US"},
      {lc::UZBEK, "uz"},
      {lc::VIETNAMESE, "vi"},
      {lc::WELSH, "cy"},
      {lc::YIDDISH, "yi"},
      {lc::YORUBA, "yo"},
      {lc::ZULU, "zu"},
  };
  // Goes up with every row added to the table. ROOT and UNDEFINED have no row; the next test
  // compares them with the objects of LanguageCode.
  ASSERT_EQ(std::size(constants), 132u);
  for (const Constant& c : constants) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(c.accessor().ToString(), c.tag);
    // Two calls must give the same object, not just equal values, because callers may keep the
    // reference.
    EXPECT_EQ(&c.accessor(), &c.accessor());
  }
}

// Equality and identity are tested apart: CHINA and CHINA_CHINESE_SIMPLIFIED are equal but have
// different addresses, while CHINA and CHINA_CHINESE differ already in their text.
TEST(LanguageCodeConstantsTest, SharedTagsAndVocabulary) {
  const LanguageCodeConverter& converter = *LanguageCodeConverter::GetSingleton();
  EXPECT_EQ(lc::HEBREW(), converter.FromOther("iw"));
  // The converter folds "he" into "iw", so both spellings meet in the one constant.
  EXPECT_EQ(lc::HEBREW(), converter.FromOther("he"));
  EXPECT_EQ(lc::NORWEGIAN(), converter.FromOther("no"));
  EXPECT_NE(lc::CHINA(), lc::CHINA_CHINESE());
  EXPECT_EQ(lc::CHINA(), lc::CHINA_CHINESE_SIMPLIFIED());
  EXPECT_NE(&lc::CHINA(), &lc::CHINA_CHINESE_SIMPLIFIED());
  EXPECT_EQ(lc::UK(), lc::BRITISH_ENGLISH());
  EXPECT_EQ(lc::NO_LANGUAGE().ToString(), "zxx");
  EXPECT_NE(lc::NO_LANGUAGE(), lc::UNDEFINED());
  EXPECT_EQ(&lc::ROOT(), &LanguageCode::ROOT());
  EXPECT_EQ(&lc::UNDEFINED(), &LanguageCode::UNDEFINED());
}

TEST(LanguageCodeConstantsTest, ConcurrentFirstUseBuildsOneCode) {
  // Sized before the threads start, so the vector never reallocates and each thread writes an
  // element of its own without a lock.
  std::vector<const LanguageCode*> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&seen, t] { seen[t] = &lc::TAIWAN_CHINESE_TRADITIONAL(); });
  }
  // Joining makes the threads' writes visible here; reading the elements earlier would be a data
  // race.
  for (std::thread& thread : threads) thread.join();
  for (const LanguageCode* code : seen) EXPECT_EQ(code, seen[0]);
}

// Starts from French so that a change of the output can be seen. "EN_us" shows that case and
// underscore do not matter to the flag.
TEST(LanguageCodeFlagTest, SingleCode) {
  LanguageCode code = lc::FRENCH();
  std::string error;
  EXPECT_TRUE(AbslParseFlag("EN_us", &code, &error));
  EXPECT_EQ(code, lc::ENGLISH_US());
  EXPECT_TRUE(AbslParseFlag("und", &code, &error));  // "und" itself is accepted
  EXPECT_EQ(code, lc::UNDEFINED());
  EXPECT_EQ(error, "");

  // Set again because a refused text must leave the previous value alone, which the check for
  // French below relies on.
  code = lc::FRENCH();
  EXPECT_FALSE(AbslParseFlag("xx", &code, &error));
  EXPECT_EQ(code, lc::FRENCH());
  // The whole string can be compared because the calls before this one succeeded and left the
  // error empty. The message ends in a blank, so a further one could follow it.
  EXPECT_EQ(error, "Can't convert 'xx' to a valid language code. ");
  EXPECT_EQ(AbslUnparseFlag(lc::CHINESE_TRADITIONAL()), "zh-Hant");
}

// The list starts with French, which must be gone after the first parse: parsing replaces the list
// and does not add to it.
TEST(LanguageCodeFlagTest, CodeList) {
  LanguageCodeList codes = {lc::FRENCH()};
  std::string error;
  EXPECT_TRUE(AbslParseFlag("en, , ,zh-hant", &codes, &error));
  EXPECT_THAT(codes, ::testing::ElementsAre(lc::ENGLISH(), lc::CHINESE_TRADITIONAL()));
  EXPECT_EQ(AbslUnparseFlag(codes), "en,zh-Hant");

  // The blank inside "en US" is no tag character, so the second piece fails. The English code
  // before it stays, and "fr" after it is not reached.
  EXPECT_FALSE(AbslParseFlag("en,en US,fr", &codes, &error));
  EXPECT_THAT(codes, ::testing::ElementsAre(lc::ENGLISH()));
  EXPECT_EQ(error, "Can't convert 'en US' to a valid language code. ");

  // An empty text is a valid empty list: it succeeds and clears the code left by the failed parse.
  EXPECT_TRUE(AbslParseFlag("", &codes, &error));
  EXPECT_TRUE(codes.empty());
}

}  // namespace
}  // namespace i18n_identifiers
