// The engine end to end: texts in, tokens with exact byte offsets and fixed flags out.
#include "nlp/preproc/upp2/universal_preprocessor2.h"

#include <list>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/preproc/upp2/re2_util.h"
#include "nlp/preproc/upp2/universal_preproc_segment.h"
#include "util/hash/fingerprint2011.h"

namespace nlp::universal_preprocessor {
namespace {

using i18n::languages::CHINESE;
using i18n::languages::ENGLISH;
using i18n::languages::GERMAN;
using i18n::languages::JAPANESE;
using i18n::languages::UNKNOWN_LANGUAGE;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kOnDevice[] =
    "left:finalpunct:emoticons:right:punctseq:symboldquot:symbolbrack:units:num:symbolsep:"
    "symbolmisc:symbolcons:contractions_light:dates:pelk_segment:";
constexpr char kNoSegment[] =
    "left:finalpunct:emoticons:right:punctseq:symboldquot:symbolbrack:units:num:symbolsep:"
    "symbolmisc:symbolcons:contractions_light:dates";

const UniversalPreprocessor2& Engine() { return *UniversalPreprocessor2::GetSingleton(); }

// "text[begin,end)" per token, "*" after a fixed one, joined by spaces.
std::string Render(const std::vector<Token>& tokens) {
  std::vector<std::string> out;
  for (const Token& token : tokens) {
    out.push_back(absl::StrCat(token.text, "[", token.begin, ",", token.end, ")",
                               token.is_fixed ? "*" : ""));
  }
  return absl::StrJoin(out, " ");
}

std::string Tok(i18n::languages::Language language, std::string_view todo,
                std::string_view text) {
  std::vector<Token> tokens;
  const absl::Status status = Engine().SafeTokenize(language, todo, text, &tokens);
  EXPECT_TRUE(status.ok()) << status;
  return Render(tokens);
}

struct Case {
  i18n::languages::Language language;
  const char* todo;
  const char* text;
  const char* expected;
};

// Switched on before main, so that the engine's patterns are recorded whichever test
// happens to build the engine first.
[[maybe_unused]] const bool kRecordingPatterns = (re2_util::RecordCompiledPatterns(), true);

// A load parses only the patterns it does not find listed as sound: every pattern the
// steps compile must parse, and be listed so that no load spends time on it.
TEST(UniversalPreprocessor2Test, EveryStepPatternIsListedAndParses) {
  Engine();
  const std::vector<std::string> patterns = re2_util::CompiledPatterns();
  EXPECT_THAT(patterns, Not(IsEmpty()));
  for (const std::string& pattern : patterns) {
    const RE2 re(re2_util::Piece(pattern), RE2::Quiet);
    EXPECT_TRUE(re.ok()) << pattern << ": " << re.error();
    EXPECT_TRUE(re2_util::IsListedAsSound(pattern))
        << "not in nlp/preproc/upp2/re2_util_sound_patterns.inc (keep it sorted): " << pattern
        << "\n    "
        << absl::StrCat("0x", absl::Hex(Fingerprint2011(pattern.data(), pattern.size()),
                                        absl::kZeroPad16),
                        "u,");
  }
  EXPECT_FALSE(re2_util::IsListedAsSound("(a"));
}

TEST(UniversalPreprocessor2Test, TokensAndOffsets) {
  const Case cases[] = {
      // A clock time is one fixed token; the final full stop is cut off.
      {GERMAN, kNoSegment, "Es ist 10:30 Uhr.", "Es[0,2)* ist[3,6)* 10:30[7,12)* Uhr[13,16)* .[16,17)*"},
      // ASCII words are fixed at once; a word with an accented letter is not.
      {UNKNOWN_LANGUAGE, kNoSegment, "abc x_1 café", "abc[0,3)* x_1[4,7)* café[8,13)"},
      {UNKNOWN_LANGUAGE, kNoSegment, "_ A9_z a-b a'b", "_[0,1)* A9_z[2,6)* a-b[7,10) a'b[11,14)"},
      {ENGLISH, kNoSegment, "the U.S.A. today", "the[0,3)* U.S.A.[4,10)* today[11,16)*"},
      // Only a and br are tags: a div is taken apart by the bracket steps.
      {ENGLISH, kNoSegment, "a<br/>word", "a[0,1)* <br/>[1,6)* word[6,10)*"},
      {ENGLISH, kNoSegment, "a<div>word", "a[0,1)* <[1,2)* div[2,5)* >[5,6)* word[6,10)*"},
      {ENGLISH, kNoSegment, "2019年1月", "2019[0,4)* 年[4,7)* 1月[7,11)"},
      // Latin and Cyrillic are one writing system; Latin and Han are not.
      {ENGLISH, kNoSegment, "abcабв abc漢字", "abcабв[0,9) abc[10,13)* 漢字[13,19)"},
      // Digits and a full stop are a cardinal only before another token.
      {ENGLISH, kNoSegment, "see 12. May and 12.",
       "see[0,3)* 12.[4,7)* May[8,11)* and[12,15)* 12[16,18)* .[18,19)*"},
      // A URL followed by a comma is cut from the comma first.
      {ENGLISH, kNoSegment, "go to http://example.com, now",
       "go[0,2)* to[3,5)* http://example.com[6,24)* ,[24,25)* now[26,29)*"},
      {ENGLISH, kNoSegment, "“Hi”, (she) said!",
       "“[0,3)* Hi[3,5)* ”[5,8)* ,[8,9)* ([10,11)* she[11,14)* )[14,15)* said[16,20)* ![20,21)*"},
      {ENGLISH, kOnDevice, "It's 10:30 a.m.", "It[0,2)* 's[2,4)* 10:30[5,10)* a.m.[11,15)*"},
      // Full-width digits are read as ASCII digits, but the tokens keep the input's bytes.
      {ENGLISH, kNoSegment, "ab １２", "ab[0,2)* １２[3,9)*"},
      {ENGLISH, kNoSegment, "  ", ""},
      {ENGLISH, kNoSegment, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tok(c.language, c.todo, c.text), c.expected) << c.text;
  }
}

TEST(UniversalPreprocessor2Test, InputTokensKeepTheirOffsets) {
  const std::list<Token> input = {Token("Hallo Welt!", false, 100, 111), Token("", false, 111),
                                  Token("  ", false, 111, 113), Token("ja", false, 200, 202)};
  std::vector<Token> out;
  ASSERT_TRUE(Engine().SafeTokenize(GERMAN, kNoSegment, input, &out).ok());
  EXPECT_EQ(Render(out), "Hallo[100,105)* Welt[106,110)* ![110,111)* ja[200,202)*");
  ASSERT_TRUE(Engine().SafeTokenize(GERMAN, kNoSegment, std::list<Token>{}, &out).ok());
  EXPECT_THAT(out, IsEmpty());
}

// The thread's buffers carry nothing from one text to the next, whatever their lengths.
TEST(UniversalPreprocessor2Test, LongAndShortTextsInTurn) {
  std::string long_text;
  for (int i = 0; i < 6000; ++i) long_text += "１２ ab. ";
  for (int round = 0; round < 2; ++round) {
    std::vector<Token> out;
    ASSERT_TRUE(Engine().SafeTokenize(ENGLISH, kNoSegment, long_text, &out).ok());
    ASSERT_EQ(out.size(), 18000u);
    const size_t last = long_text.size() - 1;
    EXPECT_EQ(Render({out[out.size() - 3], out.back()}),
              absl::StrCat("１２[", last - 10, ",", last - 4, ")* .[", last - 1, ",", last, ")*"));
    EXPECT_EQ(Tok(ENGLISH, kNoSegment, "ab １２."), "ab[0,2)* １２[3,9)* .[9,10)*");
  }
}

TEST(UniversalPreprocessor2Test, DetectsLanguageFromKanaOrBopomofo) {
  EXPECT_EQ(Engine().DetectTextLanguage("It's 10:30 a.m. 東京タワー"), JAPANESE);
  EXPECT_EQ(Engine().DetectTextLanguage("漢字"), UNKNOWN_LANGUAGE);
  EXPECT_EQ(Engine().DetectTextLanguage("漢ㄅ字タ"), CHINESE);
  EXPECT_EQ(Engine().DetectTextLanguage("abc"), UNKNOWN_LANGUAGE);
  // Detection runs when no language is given; the time is still one fixed token.
  EXPECT_EQ(Tok(UNKNOWN_LANGUAGE, kNoSegment, "10:30 東京タワー"),
            "10:30[0,5)* 東京タワー[6,21)");
}

TEST(UniversalPreprocessor2Test, ScriptSplit) {
  struct ScriptCase {
    const char* text;
    const char* expected;
  };
  const ScriptCase cases[] = {
      {"2019年1月", "2019年[0,7) 1月[7,11)"},
      {"abcабв", "abcабв[0,9)"},
      {"abc漢字", "abc[0,3) 漢字[3,9)"},
      {"漢字かな", "漢字かな[0,12)"},
      {"ab,cd", "ab,cd[0,5)"},
      {"漢字,", "漢字[0,6) ,[6,7)"},
      {"ไทย.ไทย", "ไทย.ไทย[0,19)"},
      // An ill-formed byte has no script of its own but still stands before a break.
      {"a\xFF漢", "a\xFF[0,2) 漢[2,5)"},
      {"\xFF漢", "\xFF[0,1) 漢[1,4)"},
      // The Latin ligatures are Latin letters, whatever their block's script; the Hebrew
      // presentation forms beside them are Hebrew.
      {"\uFB01le", "\uFB01le[0,5)"},
      {"o\uFB03ce", "o\uFB03ce[0,6)"},
      {"a\uFB2Ab", "a[0,1) \uFB2A[1,4) b[4,5)"},
  };
  for (const ScriptCase& c : cases) {
    std::list<Token> list = {Token(c.text, false, 0)};
    Engine().GetScriptSeparatedTokens(&list);
    EXPECT_EQ(Render(std::vector<Token>(list.begin(), list.end())), c.expected) << c.text;
  }
}

TEST(UniversalPreprocessor2Test, TagsAndPredicates) {
  EXPECT_TRUE(Engine().IsTag("<br/>"));
  EXPECT_TRUE(Engine().IsTag("<BR>"));
  EXPECT_TRUE(Engine().IsTag("</a>"));
  EXPECT_TRUE(Engine().IsTag("<a href=\"x\">"));
  EXPECT_FALSE(Engine().IsTag("<div>"));
  EXPECT_FALSE(Engine().IsTag(""));
  EXPECT_FALSE(Engine().IsTag("<a"));
  EXPECT_TRUE(Engine().IsTwitterLink("#tag_x"));
  EXPECT_FALSE(Engine().IsTwitterLink("#tag1"));
  // Short parts each closed by a point, the last one of letters.
  const std::pair<std::string_view, bool> abbreviations[] = {
      {"U.S.A.", true}, {"EE.UU.", true}, {"e.g.", true}, {"-a.b.", true}, {"a..", false},
      {"USA", false},   {"etc.", false},  {"tierra.", false}, {".", false}, {"1.5.", false},
      {"a.b", false},   {"", false},
  };
  for (const auto& [text, abbreviation] : abbreviations) {
    EXPECT_EQ(Engine().IsGenericAbbreviation(text), abbreviation) << text;
  }
  EXPECT_TRUE(Engine().IsUrlOrEmail("http://example.com"));
  EXPECT_FALSE(Engine().IsUrlOrEmail("http://example.com,"));
  EXPECT_TRUE(Engine().IsUrlOrEmail("someone@example.com"));
  EXPECT_TRUE(UniversalPreprocessor2::EndsWithTrailingSymbol("x}"));
  EXPECT_FALSE(UniversalPreprocessor2::EndsWithTrailingSymbol(""));
  EXPECT_EQ(std::string_view(kSymbolsTrailingURL).size(), 19u);
}

TEST(UniversalPreprocessor2Test, SplitTokenRebuildsOffsets) {
  std::list<Token> list = {Token("ab", false, 10), Token("cd", false, 12)};
  auto first = Engine().SplitToken({Token(" a"), Token("b ", true)}, &list, list.begin(), false);
  EXPECT_EQ(first->text, "a");
  EXPECT_EQ(Render(std::vector<Token>(list.begin(), list.end())), "a[10,11) b[11,12)* cd[12,14)");
  auto next = Engine().SplitToken({Token("c"), Token("d")}, &list, std::prev(list.end()), true);
  EXPECT_TRUE(next == list.end());
}

TEST(UniversalPreprocessor2Test, TodoNamesResolveOrAreSkipped) {
  EXPECT_EQ(Engine().GetOperations("left::finalpunct:").size(), 2u);
  EXPECT_EQ(Engine().GetOperations("left:finalpunct").size(), 2u);
  // "segment" and "char_segment" name no step: skipped, never a stop.
  EXPECT_EQ(Engine().GetOperations("segment:left:char_segment").size(), 1u);
  // A full specification without options resolves too.
  EXPECT_EQ(Engine().GetOperations("UniversalPreprocAmpersand/ampersand:left").size(), 2u);
  EXPECT_EQ(Tok(ENGLISH, "char_segment:finalpunct", "Haus."), "Haus[0,4)* .[4,5)*");
  EXPECT_EQ(UniversalPreprocessor2::GetDefaultTodo(), absl::GetFlag(FLAGS_universal_preproc_todo));
  std::vector<Token> out;
  ASSERT_TRUE(Engine().SafeTokenize(ENGLISH, "Go home.", &out).ok());
  EXPECT_EQ(Render(out), "Go[0,2)* home[3,7)* .[7,8)*");
}

TEST(UniversalPreprocessor2Test, AlternatingTodosGiveTheSameTokens) {
  const std::string text = "Er sagte: „Ja!“ (um 10:30).";
  const std::string with_steps = Tok(GERMAN, kNoSegment, text);
  const std::string final_only = Tok(GERMAN, "finalpunct", text);
  EXPECT_NE(with_steps, final_only);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Tok(GERMAN, kNoSegment, text), with_steps);
    EXPECT_EQ(Tok(GERMAN, "finalpunct", text), final_only);
  }
}

TEST(UniversalPreprocessor2Test, ThreadsGiveTheSingleThreadOutput) {
  const std::vector<std::string> texts = {"Es ist 10:30 Uhr.", "the U.S.A. today",
                                          "“Hi”, (she) said!", "a<br/>word 2019年1月",
                                          "go to http://example.com, now"};
  const std::string_view todos[] = {kNoSegment, "finalpunct"};
  std::vector<std::string> expected[2];
  for (int k = 0; k < 2; ++k) {
    for (const std::string& text : texts) expected[k].push_back(Tok(ENGLISH, todos[k], text));
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (size_t i = 0; i < texts.size(); ++i) {
          std::vector<Token> out;
          const int k = (round + t) % 2;
          if (!Engine().SafeTokenize(ENGLISH, todos[k], texts[i], &out).ok() ||
              Render(out) != expected[k][i]) {
            ++mismatches[t];
          }
          (void)Engine().GetOperations(todos[1 - k]);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST(UniversalPreprocessor2Test, TokensOutsideTheOffsetsAreAnError) {
  const std::string input = "abc";
  const auto [normalized, offsets] = Engine().NormalizeCharacters(ENGLISH, input);
  const std::list<Token> bad = {Token("abcd", false, 0, 100)};
  const auto mapped = Engine().UnNormalizeCharacters(input, offsets, 0, bad);
  EXPECT_EQ(mapped.status().code(), absl::StatusCode::kOutOfRange);
}

TEST(UniversalPreprocessor2Test, NormalizeSaysWhenItDidNothing) {
  std::string text = "a\xFF" "b\u00C5";
  EXPECT_TRUE(UniversalPreprocessor2::Normalize(&text));
  EXPECT_EQ(text, "a b\u00C5");
  for (const auto language : {i18n::languages::BURMESE, i18n::languages::HAWAIIAN}) {
    std::string refused = "x\xFFy";
    const absl::Status status =
        UniversalPreprocessor2::NormalizeWithStatus(language, &refused, nullptr, false);
    EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented);
    EXPECT_THAT(status.message(), ::testing::HasSubstr("on mobile"));
    EXPECT_EQ(refused, "x y");
    std::string again = "x";
    EXPECT_FALSE(UniversalPreprocessor2::Normalize(language, &again, nullptr, false));
  }
  EXPECT_EQ(UniversalPreprocessor2::GetTokenizedText("Go home."), "Go home .");
}

}  // namespace
}  // namespace nlp::universal_preprocessor
