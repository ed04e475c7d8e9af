/*
 * Checks the British-to-American replacement from several sides: how capitalisation is classed,
 * what Tokenize and Annotate do to a segment's tokens, and which options and lists Initialize
 * refuses. The behaviour tests pass in small lists of their own, so editing the compiled-in list
 * does not disturb them. The last test first parses the compiled-in list by itself to hold it to
 * its format, then loads it through the one-argument Initialize and runs a sentence through it. No
 * component or segment is shared between tests, so they can run in any order.
 */
#include "nlp/preproc/internal/preproc_b2a.h"

#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "base/strings.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/preproc/internal/b2a_spelling_data.h"
#include "nlp/preproc/internal/preproc_components_test_util.h"

namespace nlp {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Segments;

// Counts as five pairs: the comment lines, the blank line and the commented-out dialogue pair add
// nothing. The pairs are deliberately out of order (axe after colour) and one is capitalised, so
// tests using this list also depend on Initialize sorting and lowercasing it.
constexpr char kFivePairs[] =
    "# test list\n"
    "colour\tcolor\n"
    "\n"
    "axe\tax\n"
    "# dialogue\tdialog\n"
    "centre\tcenter\n"
    "Grey\tGray\n"
    "travelling\ttraveling\n";

ExtendedPreprocOptions English() {
  ExtendedPreprocOptions options(i18n::languages::ENGLISH, "en");
  return options;
}

// Characters without case are skipped, so "1-A-b" is judged like "Ab" and gives kInitialCapital. A
// lone capital such as "X" is kAllUpper rather than kInitialCapital. The literal "ab\xFF" "C" is
// written in two pieces because a hex escape takes in the hex digits that follow it, and C is one.
TEST(CapitalizationTest, ClassesByCasedCharacters) {
  struct Case {
    const char* text;
    Capitalization capitalization;
  } cases[] = {
      {"", Capitalization::kNoCase},        {"123-", Capitalization::kNoCase},
      {"colour", Capitalization::kAllLower}, {"COLOUR", Capitalization::kAllUpper},
      {"Colour", Capitalization::kInitialCapital}, {"cOLOUR", Capitalization::kMixed},
      {"CoLour", Capitalization::kMixed},   {"COLoUR", Capitalization::kMixed},
      {"X", Capitalization::kAllUpper},     {"1-A-b", Capitalization::kInitialCapital},
      {"\xC3\x84pfel", Capitalization::kInitialCapital},
      {"ab\xFF" "C", Capitalization::kMixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GetCapitalizationFromUTF8String(c.text), c.capitalization);
  }
}

TEST(PreprocB2ATest, ReplacesListedWordsKeepingTheirCapitalisation) {
  PreprocB2A b2a;
  ASSERT_TRUE(b2a.Initialize("", kFivePairs).ok());
  EXPECT_EQ(b2a.spelling_map_size(), 5u);
  // The mixed-case cOLOUR comes out in plain lower case. "colours." stays because the whole
  // surface is looked up, ending and full stop included, and dialogue stays because its pair is
  // commented out.
  Segments segments({"colour Colour COLOUR cOLOUR grey axe dialogue colours. jam"});
  ASSERT_TRUE(b2a.Tokenize(English(), segments.tokenizable()).ok());
  EXPECT_THAT(segments.Surfaces(), ElementsAre("color", "Color", "COLOR", "color", "gray", "ax",
                                               "dialogue", "colours.", "jam"));
  // Tokenize mode rewrites the raw text of the token along with its surface.
  EXPECT_EQ(segments.segment(0).tokens(0).raw(), "color");

  // The same word under a language other than English is left alone, and the call still returns
  // OK.
  Segments german({"colour"});
  ASSERT_TRUE(b2a.Tokenize(ExtendedPreprocOptions(i18n::languages::GERMAN, "de"),
                           german.tokenizable())
                  .ok());
  EXPECT_THAT(german.Surfaces(), ElementsAre("colour"));
}

// The surface keeps the British word, and the American one appears only when the token is rendered
// with its annotations. The capital of Centre still carries over to Center.
TEST(PreprocB2ATest, AnnotateModeRecordsTheReplacementOnly) {
  PreprocB2A b2a;
  ASSERT_TRUE(b2a.Initialize("mode=annotate", kFivePairs).ok());
  Segments segments({"The Centre"});
  ASSERT_TRUE(b2a.Annotate(English(), segments.annotatable()).ok());
  EXPECT_THAT(segments.Surfaces(), ElementsAre("The", "Centre"));
  EXPECT_THAT(segments.Rendered(), ElementsAre("The", "Center"));
  // The valid segment comes first, so the message has to name the position of the null entry, 1,
  // and not just report that one exists.
  std::vector<AnnotatableSegment*> with_null = {segments.annotatable()[0], nullptr};
  EXPECT_THAT(b2a.Annotate(English(), with_null),
              StatusIs(absl::StatusCode::kInvalidArgument, "segments contain null at index 1"));
}

// Bad options give kInvalidArgument, while a bad list gives kInternal. Duplicates are found
// regardless of case, so Colour repeats colour. In the last list COLOUR is separated from colour
// by axe and grey, so comparing neighbours in file order would miss the repeat.
TEST(PreprocB2ATest, RefusesBadOptionsAndLists) {
  struct Case {
    const char* options;
    const char* list;
    absl::StatusCode code;
    const char* message;
  } cases[] = {
      {"mode=split", kFivePairs, absl::StatusCode::kInvalidArgument, "unsupported mode: 'split'"},
      {"use_tokenizer=si", kFivePairs, absl::StatusCode::kInvalidArgument,
       "invalid boolean value 'si' for key 'use_tokenizer'"},
      {"colour=1", kFivePairs, absl::StatusCode::kInvalidArgument, "unsupported option: 'colour'"},
      {"use_tokenizer=true:mode=annotate", kFivePairs, absl::StatusCode::kInvalidArgument,
       "`use_tokenizer` is only supported in mode TOKENIZE"},
      {"", "colour\tcolor\textra\n", absl::StatusCode::kInternal,
       "invalid b2a_spelling_data with '3' value(s): line='colour\tcolor\textra'"},
      {"", "colour\tcolor\nColour\tcolor\n", absl::StatusCode::kInternal, "listed twice"},
      // Out of order first, then a pair met before the order broke.
      {"", "colour\tcolor\naxe\tax\ngrey\tgray\nCOLOUR\tcolor\n", absl::StatusCode::kInternal,
       "'colour' is listed twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    PreprocB2A b2a;
    EXPECT_THAT(b2a.Initialize(c.options, c.list), StatusIs(c.code, HasSubstr(c.message)));
  }
  // Counterpart of the refused "use_tokenizer=true:mode=annotate": with no mode given the
  // component stays in tokenize mode, and the same option is accepted.
  PreprocB2A tokenizer;
  EXPECT_TRUE(tokenizer.Initialize("use_tokenizer=true", kFivePairs).ok());
}

TEST(B2ASpellingDataTest, CompiledInListKeepsItsInvariants) {
  std::set<std::string> british, american;
  std::vector<std::string> order;
  int comments = 0;
  // Empty lines are dropped here, so front() below has a character to read.
  for (absl::string_view line : absl::StrSplit(lexora::AsAbsl(B2ASpellingData()), '\n', absl::SkipEmpty())) {
    if (line.front() == '#') {
      ++comments;
      continue;
    }
    const std::vector<std::string> fields = absl::StrSplit(line, '\t');
    // Ends the test before fields[1] is read from a line that has no tab.
    ASSERT_EQ(fields.size(), 2u) << line;
    for (const std::string& word : fields) {
      ASSERT_GE(word.size(), 2u) << word;
      ASSERT_LE(word.size(), 20u) << word;
      ASSERT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << word;
    }
    // insert reports false on a repeat. With both columns unique, no two British words share an
    // American form.
    EXPECT_TRUE(british.insert(fields[0]).second) << fields[0];
    EXPECT_TRUE(american.insert(fields[1]).second) << fields[1];
    order.push_back(fields[0]);
  }
  // The counts and the two end words are pinned, so adding or removing pairs or comment lines
  // means updating them here.
  EXPECT_EQ(order.size(), 1024u);
  EXPECT_EQ(comments, 9);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(order.front(), "acclimatisation");
  EXPECT_EQ(order.back(), "worshipping");
  // No American form may also be listed as British, or a second pass over converted text would
  // change it again.
  for (const std::string& word : british) EXPECT_FALSE(american.contains(word)) << word;

  // The compiled-in list in use, with the pairs named in the list's description.
  PreprocB2A b2a;
  ASSERT_TRUE(b2a.Initialize("").ok());
  // dialogue is the one word expected to stay, although catalogue becomes catalog: words change
  // because they are listed, not because of their ending.
  Segments segments(
      {"colour behaviour organise analyse travelling cancelled centre theatre metre anaemia "
       "oestrogen aluminium cheque catalogue tyre grey programme kerb draught plough pyjamas "
       "manoeuvre whisky doughnut jewellery enrol fulfil axe dialogue"});
  ASSERT_TRUE(b2a.Tokenize(English(), segments.tokenizable()).ok());
  EXPECT_THAT(segments.Surfaces(),
              ElementsAre("color", "behavior", "organize", "analyze", "traveling", "canceled",
                          "center", "theater", "meter", "anemia", "estrogen", "aluminum",
                          "check", "catalog", "tire", "gray", "program", "curb", "draft", "plow",
                          "pajamas", "maneuver", "whiskey", "donut", "jewelery", "enroll",
                          "fulfill", "ax", "dialogue"));
}

}  // namespace
}  // namespace nlp
