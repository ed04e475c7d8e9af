/*
 * Checks the Korean helpers with tables of literal characters and expected results, mostly at the
 * first and last value of a range and one step outside it. The tests follow the helpers from the
 * bottom up: decoding and classifying one character, indices and spellings, splitting and
 * composing syllables, then whole words and their alternatives. Several outputs are filled with a
 * marker beforehand, which shows whether a call appends, replaces or leaves them alone. Each test
 * sets up its own data, so their order does not matter.
 */
#include "i18n/input/engine/hmm/internal/decoder/korean_data_utils.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace z18a_vuvir::engine::hmm {
namespace {

using K = KoreanDataUtils;

// Classifies each text with the tail flag off and on. The flag changes the answer only for
// conjoining jamo that are neither lead nor vowel: U+11B0 turns from TAIL into OTHER_TAIL, and
// U+1113 from OTHER_LEAD into OTHER_TAIL.
TEST(KoreanDataUtilsTest, ClassifiesSingleCharacters) {
  struct Case {
    std::string text;
    K::JamoType plain, tail_as_other;
  };
  const Case cases[] = {
      {"\u3131", K::COMPAT_CONSONANT, K::COMPAT_CONSONANT},
      {"\u314E", K::COMPAT_CONSONANT, K::COMPAT_CONSONANT},
      {"\u314F", K::COMPAT_VOWEL, K::COMPAT_VOWEL},
      {"\u3163", K::COMPAT_VOWEL, K::COMPAT_VOWEL},
      {"\u3164", K::NOT_JAMO, K::NOT_JAMO},
      {"\u1100", K::LEAD, K::LEAD},
      {"\u1112", K::LEAD, K::LEAD},
      {"\u115F", K::LEAD, K::LEAD},  // the fillers: typed, but without an index
      {"\u1160", K::VOWEL, K::VOWEL},
      {"\u1175", K::VOWEL, K::VOWEL},
      {"\u11B0", K::TAIL, K::OTHER_TAIL},
      {"\u1113", K::OTHER_LEAD, K::OTHER_TAIL},
      {"\u11C3", K::OTHER_LEAD, K::OTHER_TAIL},
      {"\u11FF", K::OTHER_LEAD, K::OTHER_TAIL},
      {"\uAC00", K::NOT_JAMO, K::NOT_JAMO},
      {"A", K::NOT_JAMO, K::NOT_JAMO},
      {"\u3131\u3131", K::NOT_JAMO, K::NOT_JAMO},  // two characters are never a jamo
      {"", K::NOT_JAMO, K::NOT_JAMO},
      {"\xE3\x84", K::NOT_JAMO, K::NOT_JAMO},      // U+3131 cut short
      {"\xE0\x84\xB1", K::NOT_JAMO, K::NOT_JAMO},  // an overlong form
  };
  for (const Case& c : cases) {
    EXPECT_EQ(K::GetHangulJamoType(c.text, false), c.plain) << c.text;
    EXPECT_EQ(K::GetHangulJamoType(c.text, true), c.tail_as_other) << c.text;
  }
  int code_point = 0;
  EXPECT_TRUE(K::GetUnicodeValue("\uD55C", &code_point));
  EXPECT_EQ(code_point, 0xD55C);
  // A single byte misses the three-byte path, so this refusal comes from the general decoder.
  EXPECT_FALSE(K::GetUnicodeValue("\xFF", &code_point));
  // Three bytes at the edges of what UTF-8 allows in three: -1 where it is refused.
  const std::pair<std::string_view, int> three_bytes[] = {
      {"\xE0\xA0\x80", 0x800},  {"\xE0\x9F\xBF", -1},      // the first; an overlong form
      {"\xED\x9F\xBF", 0xD7FF}, {"\xED\xA0\x80", -1},      // below the surrogates; one
      {"\xED\xBF\xBF", -1},     {"\xEE\x80\x80", 0xE000},  // the last surrogate; past them
      {"\xEF\xBF\xBF", 0xFFFF}, {"\xE3\x84\x31", -1},      // the last; a broken tail
      {"\xF0\x90\x80", -1},                                // a four-byte lead, cut short
  };
  for (const auto& [text, expected] : three_bytes) {
    // The marker -7 differs from every expected value, so finding it afterwards proves that a
    // refused text leaves the output unwritten.
    code_point = -7;
    EXPECT_EQ(K::GetUnicodeValue(text, &code_point), expected >= 0) << expected;
    EXPECT_EQ(code_point, expected >= 0 ? expected : -7) << expected;
  }
  // U+D7A3 is the last precomposed syllable, and the next code point is already outside.
  EXPECT_TRUE(K::IsHangul("\uD7A3"));
  EXPECT_FALSE(K::IsHangul("\uD7A4"));
}

// Covers the way to an index and back to a spelling. Compatibility consonants go through a table,
// where a letter may be only a lead or only a tail, as U+3138 and U+3140 show; the conjoining
// kinds subtract a fixed base, so U+1113 as OTHER_LEAD is 0x1113 - 0x10FF = 20.
TEST(KoreanDataUtilsTest, JamoIndicesAndTheirSpellings) {
  struct Case {
    std::string text;
    K::JamoType type;
    int index;  // -1: none
  };
  const Case cases[] = {
      {"\u3140", K::COMPAT_CONSONANT_AS_LEAD, -1},
      {"\u3140", K::COMPAT_CONSONANT_AS_TAIL, 15},
      {"\u3138", K::COMPAT_CONSONANT_AS_LEAD, 5},
      {"\u3138", K::COMPAT_CONSONANT_AS_TAIL, -1},
      {"\u314E", K::COMPAT_CONSONANT_AS_LEAD, 19},
      {"\u314F", K::COMPAT_CONSONANT_AS_LEAD, -1},
      {"\u1100", K::LEAD, 1},
      {"\u1112", K::LEAD, 19},
      {"\u115F", K::LEAD, -1},
      {"\u1160", K::VOWEL, -1},
      {"\u1175", K::VOWEL, 21},
      {"\u11C2", K::TAIL, 27},
      {"\u1113", K::OTHER_LEAD, 20},
      {"\u11FF", K::OTHER_LEAD, 256},
      {"\u11B0", K::OTHER_LEAD, -1},
      {"\u11B0", K::OTHER_TAIL, 9},
      {"\u11FF", K::OTHER_TAIL, 88},
      {"\u1113", K::OTHER_TAIL, -1},  // below U+11A8 there is no tail index
      {"\u1100", K::TAIL, -1},
      {"\u3131", K::COMPAT_CONSONANT, -1},
      {"A", K::LEAD, -1},
      {"\u1100\u1100", K::LEAD, -1},
  };
  for (const Case& c : cases) {
    // No case expects 777, so a call that returned true without writing the index would fail the
    // comparison below.
    uint16_t index = 777;
    EXPECT_EQ(K::GetJamoIndex(c.text, c.type, &index), c.index >= 0) << c.text << " " << c.type;
    if (c.index >= 0) {
      EXPECT_EQ(index, c.index) << c.text;
    }
  }

  // The same index is spelled whole with the combined flag and as its parts without it.
  EXPECT_EQ(K::GetJamoString(2, K::LEAD, true), "\u1101");
  EXPECT_EQ(K::GetJamoString(2, K::LEAD, false), "\u1100\u1100");
  EXPECT_EQ(K::GetJamoString(10, K::VOWEL, false), "\u1169\u1161");
  EXPECT_EQ(K::GetJamoString(3, K::TAIL, false), "\u11A8\u11BA");
  EXPECT_EQ(K::GetJamoString(27, K::TAIL, false), "\u11C2");
  // The OTHER kinds have no table; the character is the base plus the index, here 0x11A7 + 88 =
  // U+11FF for the second one.
  EXPECT_EQ(K::GetJamoString(20, K::OTHER_LEAD, true), "\u1113");
  EXPECT_EQ(K::GetJamoString(88, K::OTHER_TAIL, true), "\u11FF");
  EXPECT_EQ(K::GetJamoString(0, K::LEAD, true), "");
  // Outside a table: nothing, never a neighbour's spelling.
  EXPECT_EQ(K::GetJamoString(20, K::LEAD, true), "");
  // The vowel table has 22 entries and the tail table 28, counting entry 0, so these are the first
  // indices past them; 89 would compute U+1200, beyond the jamo block.
  EXPECT_EQ(K::GetJamoString(22, K::VOWEL, false), "");
  EXPECT_EQ(K::GetJamoString(28, K::TAIL, true), "");
  EXPECT_EQ(K::GetJamoString(89, K::OTHER_TAIL, true), "");
  // A kind that has no spelling branch yields nothing, whatever the index.
  EXPECT_EQ(K::GetJamoString(1, K::COMPAT_VOWEL, true), "");

  EXPECT_EQ(K::GetCompatJamoString(2, K::LEAD), "\u3132");
  EXPECT_EQ(K::GetCompatJamoString(15, K::TAIL), "\u3140");
  EXPECT_EQ(K::GetCompatJamoString(10, K::VOWEL), "\u3158");
  // Written as a difference to keep the archaic character visible: the index is 27, which leads
  // back to U+111A and then to its partner in the pair table.
  EXPECT_EQ(K::GetCompatJamoString(0x111A - 0x10FF, K::OTHER_LEAD), "\u3140");
  EXPECT_EQ(K::GetCompatJamoString(0x11CE - 0x10FF, K::OTHER_LEAD), "\u316A");
  EXPECT_EQ(K::GetCompatJamoString(20, K::OTHER_LEAD), "");  // U+1113 has no pair
  EXPECT_EQ(K::GetCompatJamoString(20, K::LEAD), "");
}

// Runs each syllable in both directions, so the split and the composition must agree, and checks
// both token spellings. The cases include a compound vowel, a compound tail, a double lead and the
// two ends of the syllable range.
TEST(KoreanDataUtilsTest, SplitsAndComposesSyllables) {
  struct Case {
    std::string syllable;
    uint16_t lead, vowel, tail;
    std::string compat_token, token;
  };
  const Case cases[] = {
      {"\uAC00", 1, 1, 0, "\u3131\u314F", "\u1100\u1161"},
      {"\uAC01", 1, 1, 1, "\u3131\u314F\u3131", "\u1100\u1161\u11A8"},
      {"\uD55C", 19, 1, 4, "\u314E\u314F\u3134", "\u1112\u1161\u11AB"},              // 한
      {"\uACFC", 1, 10, 0, "\u3131\u3157\u314F", "\u1100\u1169\u1161"},              // 과
      {"\uAC12", 1, 1, 18, "\u3131\u314F\u3142\u3145", "\u1100\u1161\u11B8\u11BA"},  // 값
      {"\uAE4C", 2, 1, 0, "\u3132\u314F", "\u1100\u1100\u1161"},                     // 까
      {"\uD7A3", 19, 21, 27, "\u314E\u3163\u314E", "\u1112\u1175\u11C2"},            // 힣
  };
  for (const Case& c : cases) {
    uint16_t lead = 0, vowel = 0, tail = 0;
    ASSERT_TRUE(K::GetJamoIndexOfHangul(c.syllable, &lead, &vowel, &tail)) << c.syllable;
    // Comparing the three indices as one vector makes a failure print them together.
    EXPECT_EQ(std::vector<int>({lead, vowel, tail}), std::vector<int>({c.lead, c.vowel, c.tail}));
    EXPECT_EQ(K::GetHangulString(c.lead, c.vowel, c.tail), c.syllable);
    int code_point = 0;
    ASSERT_TRUE(K::GetUnicodeValue(c.syllable, &code_point));
    // The leading mark must survive, because GetHangulToken appends to its output.
    std::string token = "<";
    ASSERT_TRUE(K::GetHangulToken(code_point, true, &token));
    EXPECT_EQ(token, "<" + c.compat_token);
    // Without this the second spelling would be added behind the first.
    token.clear();
    ASSERT_TRUE(K::GetHangulToken(code_point, false, &token));
    EXPECT_EQ(token, c.token);
  }
  uint16_t lead = 0, vowel = 0, tail = 0;
  EXPECT_FALSE(K::GetJamoIndexOfHangul("A", &lead, &vowel, &tail));
  // One below U+AC00, the first syllable.
  EXPECT_FALSE(K::GetJamoIndexOfHangul(0xABFF, &lead, &vowel, &tail));
  std::string out;
  EXPECT_FALSE(K::GetHangulToken('A', true, &out));
  EXPECT_EQ(out, "");
  // Each triple breaks exactly one bound: lead 0 and 20, vowel 0 and 22, tail 28.
  for (const auto& [l, v, t] : {std::tuple{0, 1, 0}, std::tuple{20, 1, 0}, std::tuple{1, 0, 0},
                                std::tuple{1, 22, 0}, std::tuple{1, 1, 28}}) {
    EXPECT_EQ(K::GetHangulString(l, v, t), "") << l << " " << v << " " << t;
  }
}

// Follows text from syllables to word tokens, then to the alternatives of single letters and of
// mixed text, including what each function leaves in its output after a refusal.
TEST(KoreanDataUtilsTest, WordTokensAndSpellingAlternatives) {
  // The earlier entry shows that the vector overload adds to what it is given.
  std::vector<std::string> tokens = {"x"};
  EXPECT_TRUE(K::GetHangulWordToken("\uD55C\uAE00", &tokens, true));
  EXPECT_EQ(tokens, (std::vector<std::string>{"x", "\u314E\u314F\u3134", "\u3131\u3161\u3139"}));
  EXPECT_FALSE(K::GetHangulWordToken("\uD55CA\uAE00", &tokens, true));
  EXPECT_EQ(tokens.size(), 4u);  // stopped at "A"
  std::string joined = "kept";
  // The first syllable is fine and the broken byte comes after it, yet the joined string must not
  // change at all.
  EXPECT_FALSE(K::GetHangulWordToken("\uD55C\xFF", "|", &joined, false));
  EXPECT_EQ(joined, "kept");
  EXPECT_TRUE(K::GetHangulWordToken("\uD55C\uAE00", "|", &joined, false));
  EXPECT_EQ(joined, "\u1112\u1161\u11AB|\u1100\u1173\u11AF");
  // Empty text is a success with no tokens, so here the previous string is cleared.
  EXPECT_TRUE(K::GetHangulWordToken("", "|", &joined, false));
  EXPECT_EQ(joined, "");

  std::vector<std::string> out;
  EXPECT_TRUE(K::GetConsonantJamoFromCompatConsonantJamo("\u3140", &out));
  EXPECT_EQ(out, (std::vector<std::string>{"\u11AF\u11C2"}));
  EXPECT_TRUE(K::GetConsonantJamoFromCompatConsonantJamo("\u3132", &out));
  EXPECT_EQ(out, (std::vector<std::string>{"\u1100\u1100", "\u11A8\u11A8"}));
  // A vowel is neither lead nor tail; the output still holds the two spellings from the call
  // before and must come back empty.
  EXPECT_FALSE(K::GetConsonantJamoFromCompatConsonantJamo("\u314F", &out));
  EXPECT_TRUE(out.empty());

  struct Case {
    bool compat;
    std::string text;
    bool ok;
    std::vector<std::string> tokens;
  };
  // In the non-compat mode a lone vowel letter succeeds without producing a token, and a refused
  // text keeps the tokens made before the refusal, as "a-" shows.
  const Case cases[] = {
      {false, "\u314F", true, {}},
      {false, "a1", true, {"a 1"}},
      {true, "a1", true, {"a 1"}},
      {true, "\u3131\u314F", true, {"\u3131 \u314F"}},
      // Each spelling of the second letter makes a block of every earlier token.
      {false, "\u3131\u3131",
       true,
       {"\u1100 \u1100", "\u11A8 \u1100", "\u1100 \u11A8", "\u11A8 \u11A8"}},
      {false, "\uAC01x", true, {"\u1100\u1161\u11A8 x"}},
      {false, "", true, {}},
      {false, "a-", false, {"a"}},
      {true, "\xC3", false, {}},
  };
  for (const Case& c : cases) {
    // GetTokens has to clear this entry even when it fails, unlike the word overload above.
    std::vector<std::string> got = {"stale"};
    EXPECT_EQ(K::GetTokens(c.compat, c.text, &got), c.ok) << c.text;
    EXPECT_EQ(got, c.tokens) << c.text;
  }
  std::vector<std::string> pushed = {"a", "b"};
  // An empty list of alternatives must not reduce the product to nothing.
  K::PushToken(&pushed, {});
  EXPECT_EQ(pushed, (std::vector<std::string>{"a", "b"}));
}

TEST(KoreanDataUtilsTest, HangulInTextAndVowelConversion) {
  EXPECT_TRUE(K::StartWithHangul("\uD55Cabc"));
  EXPECT_FALSE(K::StartWithHangul("a\uD55C"));
  EXPECT_FALSE(K::StartWithHangul(""));
  EXPECT_TRUE(K::ContainHangul("a\uD55C"));
  // U+3131 is a letter on its own, and only precomposed syllables count here.
  EXPECT_FALSE(K::ContainHangul("a\u3131"));
  EXPECT_FALSE(K::ContainHangul(""));

  // The first and last compatibility vowels map to the first and last conjoining ones, which pins
  // the fixed offset at both ends.
  std::string text = "\u314F";
  EXPECT_TRUE(K::ConvertCompatVowelJamoToVowelJamo(&text));
  EXPECT_EQ(text, "\u1161");
  text = "\u3163";
  EXPECT_TRUE(K::ConvertCompatVowelJamoToVowelJamo(&text));
  EXPECT_EQ(text, "\u1175");
  // A consonant, two vowels, a Latin letter and empty text are all refused and must keep their
  // content.
  for (const char* other : {"\u3131", "\u314F\u314F", "A", ""}) {
    text = other;
    EXPECT_FALSE(K::ConvertCompatVowelJamoToVowelJamo(&text));
    EXPECT_EQ(text, other);
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
