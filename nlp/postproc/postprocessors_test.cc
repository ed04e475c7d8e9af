// The post-processors end to end: tokens in (units at tabs, tokens at blanks), the
// display text out, as the selector's callers read it.
#include <functional>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "nlp/postproc/arabic_postprocessor.h"
#include "nlp/postproc/base_postprocessor.h"
#include "nlp/postproc/cjk_postprocessor.h"
#include "nlp/postproc/korean_postprocessor.h"
#include "nlp/postproc/latin_postprocessor.h"
#include "nlp/preproc/internal/preproc_text.h"

namespace nlp::legacy_postproc {
namespace {

using i18n::languages::Language;
namespace lang = i18n::languages;

// Selects the class that Make builds. A failing row prints this value as a number, counted from 0
// for kBase.
enum class Kind { kBase, kLatin, kDanda, kKazakh, kPolynesian, kChinese, kJapanese, kThai,
                  kKorean, kArabic };

// The caller owns the result. The switch has no default, which lets a compiler warn about an
// enumerator without a case; the null at the end is reached only for a value that is none of them.
std::unique_ptr<BasePostProcessor> Make(Kind kind, Language language) {
  switch (kind) {
    case Kind::kBase: return std::make_unique<BasePostProcessor>(language);
    // Takes its capitals from the source, and has rules bound to one language: "does n't" closes
    // up to "doesn't" in English but stays apart in German, and "ţ" becomes "ț" in Romanian but
    // not in English.
    case Kind::kLatin: return std::make_unique<LatinPostProcessor>(language);
    // The language decides whether the full stop is mapped: Hindi gets "।", while Marathi keeps
    // "." with the same class.
    case Kind::kDanda: return std::make_unique<DandaPostProcessor>(language);
    // Straight quotes open and close by turns, so a third one opens again: a " b " c " d gives "a
    // «b» c «d". The turn starts afresh in each unit, which is why both units of the second row
    // begin with "«".
    case Kind::kKazakh: return std::make_unique<KazakhPostProcessor>(language);
    // An apostrophe inside a word changes for English too ("ha'i"), but one at the start only for
    // listed words of the language: Hawaiian changes "'olelo" and leaves "'ape".
    case Kind::kPolynesian: return std::make_unique<PolynesianPostProcessor>(language);
    // Drops the blanks around Chinese text but keeps the one between two Latin words, so "在 New
    // York" becomes "在New York".
    case Kind::kChinese: return std::make_unique<ChinesePostProcessor>(language);
    case Kind::kJapanese: return std::make_unique<JapanesePostProcessor>(language);
    // Serves four languages that differ in how tokens meet: Khmer and Lao get a zero-width space,
    // Burmese gets nothing, and Thai keeps a blank around certain words and Latin text.
    case Kind::kThai: return std::make_unique<ThaiPostProcessor>(language);
    case Kind::kKorean: return std::make_unique<KoreanPostProcessor>(language);
    // An "@" at the edge of a token marks the side that joins its neighbour and is not displayed:
    // "و@ الكتاب" becomes "والكتاب". A token that is only "@" is kept as text.
    case Kind::kArabic: return std::make_unique<ArabicPostProcessor>(language);
  }
  return nullptr;
}

struct Case {
  Kind kind;
  Language language;
  // Written as Set reads it, with a tab between units and a blank between tokens. "a\t\tb" holds
  // an empty unit in the middle, which shows as "a\n\nb". A doubled blank leaves no trace in the
  // output.
  const char* tokens;
  // More than filler: its first letter decides whether the Latin rules capitalise, and its spacing
  // decides whether a run such as "你 好" closes up. "你好" in the source joins the tokens; "你 好"
  // keeps them apart.
  const char* source;
  // Turns off the capital at the start: "hi there ." stays lower case when this is true, even for
  // a source that begins with a capital.
  bool is_partial_sentence;
  // The display text, with a newline between units.
  const char* expected;
};

// For rows whose rule has nothing to do with capitals: starting in lower case, it keeps the first
// word of the output as given.
constexpr char kLower[] = "source in lower case";
// Starts with a capital, which makes the Latin rules capitalise the first word and words after a
// sentence end. The base class alone does not do this.
constexpr char kUpper[] = "Source in upper case";

// Neighbouring rows often differ in one input to mark the limit of a rule. "the dogs ' bone" ties
// the apostrophe to the left in English and to the right in German; "1 / 2" closes up between
// digits while "a / b" does not. When a rule changes, look at the row beside the failing one too,
// as it may hold the exception.
const Case kCases[] = {
    // --- Base rules ---------------------------------------------------------------------
    {Kind::kBase, lang::ENGLISH, "He said \" hi \" .", kUpper, false, "He said \"hi\"."},
    // One lone apostrophe after a plural is a possessive; two quote.
    {Kind::kBase, lang::ENGLISH, "the dogs ' bone", kLower, false, "the dogs' bone"},
    {Kind::kBase, lang::ENGLISH, "he said ' hi ' .", kLower, false, "he said 'hi'."},
    {Kind::kBase, lang::GERMAN, "the dogs ' bone", kLower, false, "the dogs 'bone"},
    {Kind::kBase, lang::AFRIKAANS, "dis ' n boek", kLower, false, "dis 'n boek"},
    {Kind::kBase, lang::ENGLISH, "1 / 2", kLower, false, "1/2"},
    {Kind::kBase, lang::ENGLISH, "a / b", kLower, false, "a / b"},
    {Kind::kBase, lang::ENGLISH, "state - of", kLower, false, "state-of"},
    {Kind::kBase, lang::ENGLISH, "a -- b", kLower, false, "a - b"},
    // A run of a script written without spaces that the source holds as one comes back as
    // it was written; where the source spaced it, so does the output.
    {Kind::kBase, lang::ENGLISH, "\u4f60 \u597d \u4e16 \u754c", "\u4f60\u597d\u4e16\u754c", false,
     "\u4f60\u597d\u4e16\u754c"},
    {Kind::kBase, lang::ENGLISH, "the \u4f60 \u597d house", "das \u4f60\u597d Haus", false,
     "the \u4f60\u597d house"},
    {Kind::kBase, lang::ENGLISH, "\u4f60 \u597d", "\u4f60 \u597d", false, "\u4f60 \u597d"},
    {Kind::kBase, lang::ENGLISH, "\u3053\u3093 \u306b\u3061\u306f \u30fc", "\u3053\u3093\u306b\u3061\u306f\u30fc",
     false, "\u3053\u3093\u306b\u3061\u306f\u30fc"},
    {Kind::kBase, lang::ENGLISH, "\u0e2a\u0e27\u0e31 \u0e2a\u0e14\u0e35", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35", false,
     "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35"},
    {Kind::kLatin, lang::ENGLISH, "\u4f60 \u597d .", "\u4f60\u597d.", false, "\u4f60\u597d."},
    {Kind::kBase, lang::FRENCH, "l' homme", kLower, false, "l'homme"},
    {Kind::kBase, lang::ENGLISH, "John 's dog", kLower, false, "John's dog"},
    {Kind::kBase, lang::ENGLISH, "in '90s", kLower, false, "in '90s"},
    {Kind::kBase, lang::ENGLISH, "( x )", kLower, false, "(x)"},
    {Kind::kBase, lang::ENGLISH, "50 % ; ok : yes", kLower, false, "50%; ok: yes"},
    {Kind::kBase, lang::ENGLISH, "a b\tc d", kLower, false, "a b\nc d"},
    {Kind::kBase, lang::ENGLISH, "", kLower, false, ""},
    {Kind::kBase, lang::ENGLISH, "a\t\tb", kLower, false, "a\n\nb"},
    // --- Latin ----------------------------------------------------------------------------
    {Kind::kLatin, lang::ENGLISH, "hi there .", kLower, false, "hi there."},
    {Kind::kLatin, lang::ENGLISH, "hi there .", "\" Hello", false, "Hi there."},
    {Kind::kLatin, lang::ENGLISH, "hi there .", kUpper, true, "hi there."},
    {Kind::kLatin, lang::ENGLISH, "i went . then #--# ok", kUpper, false, "I went. Then - Ok"},
    {Kind::kLatin, lang::ENGLISH, "\" i went \" ! so", kUpper, false, "\"I went\"! So"},
    {Kind::kLatin, lang::ENGLISH, "a  b\t c", kUpper, false, "A b\nC"},
    {Kind::kLatin, lang::TURKISH, "istanbul", kUpper, false, "İstanbul"},
    {Kind::kLatin, lang::ROMANIAN, "ţară Şi ş", kLower, false, "țară Și ș"},
    {Kind::kLatin, lang::ENGLISH, "ţară", kLower, false, "ţară"},
    {Kind::kLatin, lang::ENGLISH, "it does n't", kLower, false, "it doesn't"},
    {Kind::kLatin, lang::ENGLISH, "it is N'T", kLower, false, "it isN'T"},
    {Kind::kLatin, lang::ENGLISH, "Ca n't wo n't", kLower, false, "Can't won't"},
    {Kind::kLatin, lang::ENGLISH, "dog n't", kLower, false, "dog n't"},
    {Kind::kLatin, lang::GERMAN, "es does n't", kLower, false, "es does n't"},
    {Kind::kDanda, lang::HINDI, "नमस्ते .", kUpper, false, "नमस्ते।"},
    {Kind::kDanda, lang::MARATHI, "नमस्ते .", kUpper, false, "नमस्ते."},
    {Kind::kKazakh, lang::KAZAKH, "a \" b \" c \" d", kLower, false, "a «b» c «d"},
    {Kind::kKazakh, lang::KAZAKH, "\" a\t\" b", kLower, false, "«a\n« b"},
    {Kind::kPolynesian, lang::HAWAIIAN, "'olelo", kLower, false, "ʻolelo"},
    {Kind::kPolynesian, lang::HAWAIIAN, "'Olelo", kLower, false, "ʻOlelo"},
    {Kind::kPolynesian, lang::HAWAIIAN, "'ape", kLower, false, "'ape"},
    {Kind::kPolynesian, lang::HAWAIIAN, "ha'i", kLower, false, "haʻi"},
    {Kind::kPolynesian, lang::HAWAIIAN, "'ōlelo", kLower, false, "'ōlelo"},
    {Kind::kPolynesian, lang::SAMOAN, "'ua", kLower, false, "ʻua"},
    {Kind::kPolynesian, lang::ENGLISH, "ha'i", kLower, false, "haʻi"},
    {Kind::kPolynesian, lang::ENGLISH, "'olelo", kLower, false, "'olelo"},
    // --- Chinese, Japanese, Thai ------------------------------------------------------------
    {Kind::kChinese, lang::CHINESE, "我 有 iPhone 和 iPad", kLower, false, "我有iPhone和iPad"},
    {Kind::kChinese, lang::CHINESE, "在 New York", kLower, false, "在New York"},
    {Kind::kChinese, lang::CHINESE, "你好 , 世界 .", kLower, false, "你好，世界。"},
    {Kind::kChinese, lang::CHINESE, "我 -- 你", kLower, false, "我 - 你"},
    {Kind::kChinese, lang::CHINESE, "\" 你好 \"", kLower, false, "“你好”"},
    {Kind::kChinese, lang::CHINESE, "好 ！", kLower, false, "好！"},
    {Kind::kChinese, lang::CHINESE, "好 ( 1 )", kLower, false, "好（1）"},
    {Kind::kJapanese, lang::JAPANESE, "こんにちは , 世界", kLower, false, "こんにちは、世界"},
    {Kind::kJapanese, lang::JAPANESE, "\" こんにちは \"", kLower, false, "\"こんにちは\""},
    {Kind::kThai, lang::THAI, "ไทย iPhone ไทย", kLower, false, "ไทย iPhone ไทย"},
    {Kind::kThai, lang::THAI, "ไทย ไทย", kLower, false, "ไทยไทย"},
    {Kind::kThai, lang::THAI, "ก บริษัท ข", kLower, false, "ก บริษัท ข"},
    {Kind::kThai, lang::THAI, "ก แต่ ข", kLower, false, "ก แต่ข"},
    {Kind::kThai, lang::THAI, "ก ฯ ข", kLower, false, "กฯ ข"},
    {Kind::kThai, lang::KHMER, "ក ខ", kLower, false, "ក\u200Bខ"},
    {Kind::kThai, lang::LAOTHIAN, "ກ ຂ", kLower, false, "ກ\u200Bຂ"},
    {Kind::kThai, lang::BURMESE, "က ခ", kLower, false, "ကခ"},
    {Kind::kThai, lang::BURMESE, "က .", kLower, false, "က။"},
    // The mapped mark is a Khmer token: a zero-width space stands before it.
    {Kind::kThai, lang::KHMER, "ក .", kLower, false, "ក\u200B។"},
    // --- Korean -----------------------------------------------------------------------------
    {Kind::kKorean, lang::KOREAN, "학교 에서", kLower, false, "학교에서"},
    {Kind::kKorean, lang::KOREAN, "나 는", kLower, false, "나는"},
    {Kind::kKorean, lang::KOREAN, "A - B", kLower, false, "A-B"},
    {Kind::kKorean, lang::KOREAN, "A -- B", kLower, false, "A - B"},
    {Kind::kKorean, lang::KOREAN, "말 \" 안녕 \" 이라고", kLower, false, "말 \"안녕\"이라고"},
    {Kind::kKorean, lang::KOREAN, "안녕 . 친구 , 네", kLower, false, "안녕. 친구, 네"},
    {Kind::kKorean, lang::KOREAN, "나 ( 너 )", kLower, false, "나 (너)"},
    {Kind::kKorean, lang::KOREAN, "학교 친구", kLower, false, "학교 친구"},
    // "“" is a close quote too, and that rule comes first; "「" only opens.
    {Kind::kKorean, lang::KOREAN, "말 “ 안녕", kLower, false, "말“안녕"},
    {Kind::kKorean, lang::KOREAN, "말 「 안녕", kLower, false, "말 「안녕"},
    // --- Arabic -----------------------------------------------------------------------------
    {Kind::kArabic, lang::ARABIC, "و@ الكتاب", kLower, false, "والكتاب"},
    {Kind::kArabic, lang::ARABIC, "كتاب @ها", kLower, false, "كتابها"},
    {Kind::kArabic, lang::ARABIC, "أ @x@ ب", kLower, false, "أxب"},
    {Kind::kArabic, lang::ARABIC, "أ @ ب", kLower, false, "أ @ ب"},
    {Kind::kArabic, lang::ARABIC, "و@ @ ب", kLower, false, "و @ب"},
    {Kind::kArabic, lang::ARABIC, "نعم? 50 %", kLower, false, "نعم؟ 50٪"},
    {Kind::kArabic, lang::ARABIC, "نعم ?", kLower, false, "نعم؟"},
    {Kind::kArabic, lang::URDU, "نعم .", kLower, false, "نعم."},
};

TEST(PostProcessorsTest, WritesTheDisplayText) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.kind) << " " << c.language << " '"
                                    << c.tokens << "'");
    // A new post-processor and a new text for each row, so no row depends on those before it. The
    // language goes both to the constructor and to the call.
    const std::unique_ptr<BasePostProcessor> postprocessor = Make(c.kind, c.language);
    PreProcText pptext;
    pptext.Set(c.tokens);
    // Taken before the call because the text is changed in place. The selector rejects a changed
    // count, so a post-processor has to join words by leaving out the space: "does n't" shows as
    // "doesn't" and is still two tokens.
    const int tokens = pptext.NTokens();
    // The false after the partial flag is the title flag, so no row covers titles.
    ASSERT_TRUE(postprocessor->PostProcess(c.language, c.source, c.is_partial_sentence, false,
                                           &pptext).ok());
    EXPECT_EQ(pptext.GetRawString(" ", "\n"), c.expected);
    EXPECT_EQ(pptext.NTokens(), tokens);
  }
}

TEST(PostProcessorsTest, TrueCasingRewritesTheTokenTexts) {
  LatinPostProcessor latin(lang::ENGLISH);
  PreProcText pptext;
  // "#--#" becomes "--" in the token itself; the " - " of the display text appears only after the
  // full PostProcess, as in the table row with the same tokens. The word after the dash gets a
  // capital, like the one after the full stop.
  pptext.Set("i went . then #--# ok");
  latin.SelectiveTrueCase(kUpper, false, false, &pptext);
  // GetString joins the token texts with the given separators, so the blank before the full stop
  // is still there. GetRawString would show the spacing rules instead.
  EXPECT_EQ(pptext.GetString(" ", "\t"), "I went . Then -- Ok");
}

TEST(PostProcessorsTest, PostProcessStringKeepsTabsInsideOneUnit) {
  BasePostProcessor base(lang::ENGLISH);
  PreProcText pptext;
  ASSERT_TRUE(base.PostProcessString(lang::ENGLISH, "a  b ,", "x", false, false, &pptext).ok());
  EXPECT_EQ(pptext.NUnits(), 1);
  // The doubled blank shows as one, and the comma joins the word before it.
  EXPECT_EQ(pptext.GetRawString(" ", "\n"), "a b,");
}

TEST(PostProcessorsTest, HelpersOfTheBase) {
  EXPECT_TRUE(IsDigits("123"));
  // Digits of other scripts count as well, even mixed: the first is Arabic-Indic, the second from
  // the extended Persian set.
  EXPECT_TRUE(IsDigits("٣۴"));
  // An empty string is not a number, though it holds no character that is not a digit.
  EXPECT_FALSE(IsDigits(""));
  EXPECT_FALSE(IsDigits("1a"));
  PreProcText pptext;
  // Three of the four tokens are apostrophes, so one has no partner. That is the situation in
  // which the table reads a lone one after an English plural as a possessive.
  pptext.Set("' a ' '");
  EXPECT_TRUE(BasePostProcessor::OddNumberApostrophes(pptext.GetUnit(0)));
  KoreanPostProcessor korean(lang::KOREAN);
  // Endings are written onto the word before them, as "학교 에서" becomes "학교에서" in the table. A word
  // missing from the list would keep its blank, like "친구" in "학교 친구".
  for (const char* ending : {"가", "는", "은", "을", "를", "에", "에게", "까지", "이라고",
                             "입니다", "했습니다", "가는", "가요", "간에", "갑니다", "화한",
                             "화할", "에서"}) {
    EXPECT_TRUE(korean.IsEnding(ending)) << ending;
  }
  // A lower bound, so that endings can be added without touching the test.
  EXPECT_GE(korean.NumEndings(), 90u);
  ThaiPostProcessor thai(lang::THAI);
  // The full stop is accepted behind a letter in the same token but not as a token of its own.
  EXPECT_TRUE(thai.SpaceOffset("ก."));
  EXPECT_FALSE(thai.SpaceOffset("."));
  // Matches the table row in which "ก ฯ ข" becomes "กฯ ข": the sign joins the word before it and
  // keeps a blank after it.
  EXPECT_TRUE(thai.SpaceAfter("ฯ"));
  std::string out;
  ArabicPostProcessor arabic(lang::ARABIC);
  // A mark is mapped inside a token too, not only when it stands alone. The result is written to
  // the string passed in, and the return value tells that the call succeeded for this token.
  EXPECT_TRUE(arabic.DeNormalizeToken("a,b", &out));
  EXPECT_EQ(out, "a،b");
}

}  // namespace
}  // namespace nlp::legacy_postproc
