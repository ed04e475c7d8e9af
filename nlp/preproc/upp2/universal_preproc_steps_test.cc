// Each rule step on its own, made through the factory from the preprocessor's own specs.
#include <list>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/preproc/upp2/universal_preproc_component.h"
#include "nlp/preproc/upp2/universal_preproc_component_specs.h"
#include "nlp/preproc/upp2/universal_preproc_contractions.h"
#include "nlp/preproc/upp2/universal_preproc_numbers.h"
#include "nlp/preproc/upp2/universal_preproc_punctuation.h"

namespace nlp::universal_preprocessor {
namespace {

UniversalPreprocComponentFactory& Factory() {
  // Made on first use and then shared by the tests that look steps up by name. The factory is held
  // by a pointer that is not deleted, so its steps stay valid until the program ends.
  static UniversalPreprocComponentFactory* const factory = [] {
    auto* made = new UniversalPreprocComponentFactory;
    // The specs come as one comma-separated string; each makes a step that RunStep later finds by
    // its name.
    for (const absl::string_view spec : absl::StrSplit(kUniversalPreprocComponents, ',')) {
      const auto component = made->CreateComponent(std::string(spec));
      // An ASSERT would not compile here, as it returns void from a lambda that returns a pointer.
      // With EXPECT a bad spec is reported and the remaining steps are still made.
      EXPECT_TRUE(component.ok()) << spec << ": " << component.status();
    }
    return made;
  }();
  return *factory;
}

// The step's pieces for one token as "piece piece ..." and their fixed flags as "F" (fixed)
// or "." per piece; both empty when the step leaves the token alone.
struct Result {
  std::string pieces;
  // Has one character per piece, in the same order, so its length is the number of pieces.
  std::string fixed;
};

// Runs one step directly, without the rest of the preprocessor, so no other step can hide or
// change its result.
Result RunStep(const UniversalPreprocComponent& step, const std::string& text) {
  // The token sits between two others, so that it is neither first nor last and a step that took
  // the wrong list element would show up in the pieces.
  const std::list<Token> tokens = {Token("before"), Token(text), Token("after")};
  std::vector<Token> new_tokens;
  step.Tokenize(i18n::languages::UNKNOWN_LANGUAGE, tokens, std::next(tokens.cbegin()), &new_tokens);
  Result result;
  std::vector<std::string> pieces;
  std::string joined;
  for (const Token& token : new_tokens) {
    pieces.push_back(token.text);
    joined += token.text;
    result.fixed += token.is_fixed ? 'F' : '.';
  }
  result.pieces = absl::StrJoin(pieces, " ");
  // Steps only insert spaces, so the pieces always add up to the token.
  if (!new_tokens.empty()) {
    // Guarded by the check above because an empty list stands for an unchanged token, not for lost
    // text.
    EXPECT_EQ(joined, text);
  }
  return result;
}

Result RunStep(std::string_view name, const std::string& text) {
  const UniversalPreprocComponent* step = Factory().GetComponent(name);
  // Not an ASSERT, which cannot be used in a function that returns a value; the null case is
  // therefore handled by the next line.
  EXPECT_NE(step, nullptr) << name;
  // No row expects this text, so a missing step fails its rows instead of being called through a
  // null pointer.
  if (step == nullptr) return {"<no step>", ""};
  return RunStep(*step, text);
}

struct StepCase {
  const char* step;
  // A std::string and not a const char*, since some rows build their token by joining strings.
  std::string token;
  std::string pieces;  // "" = no change
  std::string fixed;
};

// These four lie on either side of the lengths where the left and right steps change their
// behaviour: 50 openings or 48 closings stay together as one fixed piece, while one fewer makes
// the step cut off a single outer bracket. They must stay above kCases, whose initialiser reads
// them, because globals of one source file are initialised in the order of their definitions.
const std::string kParens50 = std::string(50, '(');
const std::string kParens49 = std::string(49, '(');
const std::string kClose48 = std::string(48, ')');
const std::string kClose47 = std::string(47, ')');

// Each row is one call of one step, not the outcome of the whole preprocessor. So x<i>y</i> comes
// out of the tags step as x, <i> and y</i>: the last piece still holds a tag and is not fixed. The
// same token may appear under several steps with different results, as word... does, which
// finalpunct leaves alone and punctseq cuts. In a flag string such as "F.F" for l'homme's, l' and
// 's are fixed and homme is open to further cutting.
const StepCase kCases[] = {
    // left: years, openings, ¡ and ¿, long runs in one piece.
    {"left", "'99,", "'99 ,", "F."},
    {"left", "'99", "'99", "F"},
    {"left", "'90s", "' 90s", ".."},
    {"left", "(abc", "( abc", ".."},
    {"left", "((abc", "( (abc", ".."},
    {"left", "¿Qué", "¿ Qué", ".."},
    {"left", "¡Hola!", "¡ Hola!", ".."},
    {"left", kParens50 + "x", kParens50 + " x", "F."},
    {"left", kParens49 + "x", "( " + kParens49.substr(1) + "x", ".."},
    {"left", "abc(", "", ""},
    {"left", "¢5", "", ""},
    // right
    {"right", "abc)", "abc )", ".."},
    {"right", "abc))", "abc) )", ".."},
    {"right", ")))", ")) )", ".."},
    {"right", "say\"", "say \"", ".."},
    {"right", "x" + kClose48, "x " + kClose48, ".F"},
    {"right", "x" + kClose47, "x" + kClose47.substr(1) + " )", ".."},
    {"right", ")abc", "", ""},
    // finalpunct
    {"finalpunct", "word.", "word .", ".F"},
    {"finalpunct", "word?!", "word ?!", ".F"},
    {"finalpunct", "etc.,", "etc. ,", ".F"},
    {"finalpunct", "U.S.A.", "U.S.A .", ".F"},
    {"finalpunct", "word...", "", ""},
    {"finalpunct", "hi!!!", "", ""},
    {"finalpunct", ".", "", ""},
    {"finalpunct", "word", "", ""},
    // punctseq
    {"punctseq", "wow!!!", "wow !!!", ".."},
    {"punctseq", "a...b", "a ... b", "..."},
    {"punctseq", "word...", "word ...", ".."},
    {"punctseq", "a--b", "", ""},
    {"punctseq", "s://a...b", "", ""},
    {"punctseq", "...", "", ""},
    {"punctseq", "x\\\\\"y", "x \\\\\" y", "..."},
    // symbol sets
    {"symbolbrack", "f(x)", "f ( x )", "...."},
    {"symbolbrack", "([", "( [", ".."},
    {"symbolbrack", "((", "", ""},
    {"symbolbrack", "a<b>", "a < b >", "...."},
    {"symbolsep", "a:b", "a : b", "..."},
    {"symbolsep", "a||b", "a || b", "..."},
    {"symbolsep", "why?!", "why ? !", "..."},
    {"symbolsep", "ab", "", ""},
    {"symbolmisc", "5€", "5 €", ".."},
    {"symbolmisc", "x♮♮y", "x ♮♮ y", "..."},
    {"symbolmisc", "a/b@c", "a / b @ c", "....."},
    {"symbolmisc", "★・☆", "★ ・ ☆", "..."},
    {"symbolmisc", "é", "", ""},
    {"symbolcons", "1,000", "", ""},
    {"symbolcons", "1,a", "1 , a", "..."},
    {"symbolcons", "a,b", "a , b", "..."},
    {"symbolcons", "a,,", "a ,,", ".."},
    {"symbolcons", "l·l", "", ""},
    {"symbolcons", "L·l", "", ""},
    {"symbolcons", "l·a", "l · a", "..."},
    {"symboldquot", "\"abc\"", "\" abc \"", "..."},
    {"symboldquot", "אב\"ג", "", ""},
    {"symboldquot", "אב\"", "אב \"", ".."},
    {"symboldquot", "a\"ב", "a \" ב", "..."},
    // ampersand
    {"ampersand", "AT&T", "AT&T", "F"},
    {"ampersand", "R&D", "R&D", "F"},
    {"ampersand", "AB&CD", "AB&CD", "F"},
    {"ampersand", "A&B", "A&B", "F"},
    {"ampersand", "Ab&C", "", ""},
    {"ampersand", "ABC&D", "", ""},
    {"ampersand", "AB", "", ""},
    // contractions: the list keeps the token's own case; elision and possessive.
    {"contractions", "I'm", "I 'm", "FF"},
    {"contractions", "DON'T", "DO N'T", "FF"},
    {"contractions", "Cannot", "Can not", "FF"},
    {"contractions", "CANNOT", "CAN NOT", "FF"},
    {"contractions", "Can't", "Ca n't", "FF"},
    {"contractions", "won't", "wo n't", "FF"},
    {"contractions", "arent", "are nt", "FF"},
    {"contractions", "l'homme", "l' homme", "F."},
    {"contractions", "D'Artagnan", "D' Artagnan", "F."},
    {"contractions", "l'homme-grenouille", "l' homme-grenouille", "F."},
    {"contractions", "John's", "John 's", ".F"},
    {"contractions", "JOHN'S", "JOHN 'S", ".F"},
    {"contractions", "l'homme's", "l' homme 's", "F.F"},
    {"contractions", "rock-n-roll's", "rock-n-roll 's", ".F"},
    {"contractions", "'s", "", ""},
    {"contractions", "l'", "", ""},
    {"contractions", "rock'n'roll", "", ""},
    {"contractions", "dont't", "", ""},
    {"contractions_light", "don't", "", ""},
    {"contractions_light", "Can't", "", ""},
    {"contractions_light", "John's", "John 's", ".F"},
    {"contractions_light", "l'homme", "l' homme", "F."},
    // emoticons
    {"emoticons", "hello:-)", "hello :-)", ".F"},
    {"emoticons", "hi(^_^;)", "hi (^_^;)", ".F"},
    {"emoticons", "wink;-D", "wink ;-D", ".F"},
    {"emoticons", ":)", ":)", "F"},
    {"emoticons", "x:-D", "", ""},
    {"emoticons", "Drop", "", ""},
    {"emoticons", ":-)x", "", ""},
    // num
    {"num", "عام2020م", "عام 2020 م", "..."},
    {"num", "عام-1.5", "عام -1.5", ".."},
    {"num", "2020م", "2020 م", ".."},
    {"num", "abc123", "", ""},
    {"num", "12+", "", ""},
    {"num", "abc", "", ""},
    // units
    {"units", "7pm", "7 pm", "FF"},
    {"units", "10:30a.m.", "10:30 a.m.", "FF"},
    {"units", "12:00:05PM", "12:00:05 PM", "FF"},
    {"units", "7pm,", "7 pm,", "FF"},
    {"units", "pm7", "", ""},
    {"units", "123pm", "", ""},
    // dates
    {"dates", "2020年三月", "2020 年三月", ".."},
    {"dates", "2020年", "2020 年", ".."},
    {"dates", "在2020年", "在 2020 年", "..."},
    {"dates", "年3月", "年 3 月", "..."},
    {"dates", "5-6日", "5-6 日", ".."},
    {"dates", "5〜6日", "5〜6 日", ".."},
    {"dates", "3月", "", ""},
    {"dates", "5日", "", ""},
    {"dates", "2020年12月25日", "", ""},
    // tags
    {"tags", "a<b>c", "a <b> c", ".F."},
    {"tags", "</div>x", "</div> x", "F."},
    {"tags", "<b>", "<b>", "F"},
    {"tags", "x<i>y</i>", "x <i> y</i>", ".F."},
    {"tags", "<br/>", "", ""},
    {"tags", "<a", "", ""},
    {"tags", "a>b<", "", ""},
    // placeholder
    {"placeholder", "x{1}y", "x {1} y", ".F."},
    {"placeholder", "a{1}b{2}", "a{1}b {2}", ".F"},
    {"placeholder", "{1}{/1}", "{1} {/1}", "FF"},
    {"placeholder", "{12}", "{12}", "F"},
    {"placeholder", "a{1/}", "a {1/}", ".F"},
    {"placeholder", "{/1/}b", "{/1/} b", "F."},
    {"placeholder", "{x}", "", ""},
    {"placeholder", "{}", "", ""},
    {"placeholder", "}1{", "", ""},
    // upp1_hyphen_splitter
    {"upp1_hyphen_splitter", "well-known", "well - known", "..."},
    {"upp1_hyphen_splitter", "a--b", "a -- b", "..."},
    {"upp1_hyphen_splitter", "1-a", "1 - a", "..."},
    {"upp1_hyphen_splitter", "a-1", "a - 1", "..."},
    {"upp1_hyphen_splitter", "a-b-1-2", "a - b - 1-2", "....."},
    {"upp1_hyphen_splitter", "2020-01-05", "", ""},
    {"upp1_hyphen_splitter", "-5", "", ""},
    {"upp1_hyphen_splitter", "x-", "", ""},
    {"upp1_hyphen_splitter", "a-", "", ""},
    {"upp1_hyphen_splitter", "-a", "", ""},
    {"upp1_hyphen_splitter", "---", "", ""},
    // identity
    {"identity", "a-b(c)", "", ""},
};

TEST(UniversalPreprocStepsTest, TokenToPieces) {
  for (const StepCase& c : kCases) {
    // The rows share the two checks below, so only this trace tells which step and token failed.
    SCOPED_TRACE(std::string(c.step) + " on '" + c.token + "'");
    const Result result = RunStep(c.step, c.token);
    // Pieces and flags are compared separately, so a failure shows whether the cut or the fixing
    // is wrong.
    EXPECT_EQ(result.pieces, c.pieces);
    EXPECT_EQ(result.fixed, c.fixed);
  }
}

// Every character of the punctuation class makes a run of three, and only three in a row
// do; characters outside the class never do.
TEST(UniversalPreprocStepsTest, PunctSequenceRunsOfEachCharacter) {
  const std::string members = "!@#$%^&*()_-+=[{]};:'<,.>?/\\\"";
  for (const char c : members) {
    SCOPED_TRACE(std::string("character '") + c + "'");
    const std::string run(3, c);
    // For the exclamation mark this is a!!!b, which must become a !!! b.
    EXPECT_EQ(RunStep("punctseq", "a" + run + "b").pieces, "a " + run + " b");
    // Here the character also occurs three times, as in a!!b!, but only two of them are adjacent,
    // so nothing is cut.
    EXPECT_EQ(RunStep("punctseq", std::string("a") + c + c + "b" + c).pieces, "");
  }
  // The tilde, the bar, the backquote and ¡ are not in the class. In the fourth token the tildes
  // also keep the exclamation marks apart, so no run gets past one.
  for (const char* token : {"a~~~b", "a|||b", "a```b", "a!~!~!b", "a¡¡¡b"}) {
    EXPECT_EQ(RunStep("punctseq", token).pieces, "") << token;
  }
  // A run may mix characters of the class: !?. counts as three, while the first ! is cut off from
  // it by the tilde and stays with the a.
  EXPECT_EQ(RunStep("punctseq", "a!~!?.b").pieces, "a!~ !?. b");
}

TEST(UniversalPreprocStepsTest, LongTextFreezesTokensAboveMaxLen) {
  // The limit itself still passes: 5000 characters are left alone and 5001 are frozen.
  const std::string at_limit(5000, 'a');
  EXPECT_EQ(RunStep("long", at_limit).fixed, "");
  // A frozen token comes back as a single fixed piece, which RunStep also checks to be the token
  // unchanged.
  EXPECT_EQ(RunStep("long", at_limit + "a").fixed, "F");

  // A factory of its own keeps these extra steps out of the one the other tests share.
  UniversalPreprocComponentFactory factory;
  // This local table hides the one of the same name above. A limit of 0 freezes even one
  // character, and a negative one turns the step off, shown by 6000 characters that the step
  // called long would have frozen. When the option is given twice the last one counts.
  const struct {
    const char* spec;
    int32_t max_len;
    std::string token;
    std::string fixed;
  } kCases[] = {
      {"UniversalPreprocLongText/l3:max_len=3", 3, "abcd", "F"},
      {"UniversalPreprocLongText/l3b:max_len=3", 3, "abc", ""},
      {"UniversalPreprocLongText/l0:max_len=0", 0, "a", "F"},
      {"UniversalPreprocLongText/lneg:max_len=-1", -1, std::string(6000, 'x'), ""},
      {"UniversalPreprocLongText/ltwice:max_len=1:max_len=9", 9, "abcdefghij", "F"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.spec);
    const auto step = factory.CreateComponent(c.spec);
    ASSERT_TRUE(step.ok()) << step.status();
    // The cast is valid because the specs in this table name that class. For the row with two
    // limits only this check tells them apart, as ten characters exceed both 1 and 9.
    EXPECT_EQ(static_cast<const UniversalPreprocLongText*>(*step)->max_len(), c.max_len);
    EXPECT_EQ(RunStep(**step, c.token).fixed, c.fixed);
  }
}

TEST(UniversalPreprocStepsTest, CharacterTables) {
  // Sizes here are in bytes, so a character outside ASCII adds two or more; an accidental edit of
  // a table changes its size.
  EXPECT_EQ(std::string_view(UniversalPreprocLeftOpenings::kOpeningSymbols).size(), 10u);
  EXPECT_EQ(std::string_view(UniversalPreprocPunctSequence::kPuncts).size(), 58u);
  EXPECT_EQ(std::string_view(UniversalPreprocNumbers::kNonWesternCharacters).size(), 249u);
  const std::string_view misc = UniversalPreprocSymbolSeparator::kMiscSymbols;
  EXPECT_EQ(misc.size(), 267u);
  int characters = 0;
  // Counts the bytes that are not of the form 10xxxxxx, one per UTF-8 character: € is E2 82 AC and
  // adds 1 to this count but 3 to the size above.
  for (const char c : misc) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_EQ(characters, 99);
  // Every currency sign from U+20A0 to U+20B9.
  EXPECT_NE(misc.find("₠₡₢₣₤₥₦₧₨₩₪₫€₭₮₯₰₱₲₳₴₵₶₷₸₹"), std::string_view::npos);

  // Each symbol gets its own group with a plus, so a run of one symbol stays whole while different
  // neighbours are parted: (( is one match, but ([ is two. Brackets have a meaning in regular
  // expressions and are therefore escaped.
  EXPECT_EQ(
      UniversalPreprocSymbolSeparator::BuildRegexp(UniversalPreprocSymbolSeparator::kBrackets),
      R"re(((\(+)|(\)+)|(\[+)|(\]+)|(\<+)|(\>+)|(\{+)|(\}+)))re");
  EXPECT_EQ(UniversalPreprocSymbolSeparator::BuildRegexp("¢€"), "((¢+)|(€+))");
  // The result holds no duplicates: a occurs twice, and ¢ (C2 A2) and £ (C2 A3) share their first
  // byte, which leaves three entries for five characters.
  EXPECT_THAT(UniversalPreprocSymbolSeparator::GetStringOfFirstBytesOfUTF8("a¢£€a"),
              ::testing::UnorderedElementsAre('a', '\xC2', '\xE2'));
  EXPECT_EQ(UniversalPreprocEmoticons::kEmoticonStrings.size(), 13u);
}

}  // namespace
}  // namespace nlp::universal_preprocessor
