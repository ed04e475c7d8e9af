/*
 * Exercises the string operations of ComponentUtilities by feeding literal option strings,
 * specifications and lists and comparing the exact text, status or log output. Larger groups of
 * inputs sit in tables walked by a loop, with SCOPED_TRACE naming the input of a failing row.
 * Error texts are part of what is checked, so rewording a message in the implementation breaks
 * these tests. Several output arguments start with a marker element, which shows whether an
 * operation appends, replaces or leaves its target alone.
 */
#include "nlp/components/component_utilities.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using OptionList = ComponentUtilities::OptionList;

constexpr absl::StatusCode kInvalid = absl::StatusCode::kInvalidArgument;

// Each row pairs an option string with the decoded pairs in text order. An item without "=" and
// one with nothing after it decode alike, and only the first "=" divides key from value, so
// "a=x=y" yields "x=y".
TEST(ParseOptionsTest, Grammar) {
  const struct {
    // A std::string rather than a C string, because one row contains NUL bytes. Its explicit
    // length of 18 counts 11 bytes for "a=#BINDATA#", 2 for "3:", 3 for the block and 2 for ":b";
    // editing that literal means recounting.
    std::string options;
    char separator;
    OptionList expected;
  } cases[] = {
      {"", ':', {}},
      {"a", ':', {{"a", ""}}},
      {"a=", ':', {{"a", ""}}},
      {"a::b", ':', {{"a", ""}, {"b", ""}}},
      {":a:b", ':', {{"a", ""}, {"b", ""}}},
      {"a=\"x:y\":b=1", ':', {{"a", "x:y"}, {"b", "1"}}},
      {"a=\"\"", ':', {{"a", ""}}},
      {"a=x\"\"y", ':', {{"a", "x\"y"}}},
      {"a=\"x", ':', {{"a", "x"}}},
      {"a=1:a=2", ':', {{"a", "1"}, {"a", "2"}}},
      {"a=x=y:b", ':', {{"a", "x=y"}, {"b", ""}}},
      {"a=#BINDATA#3:x:y:b=1", ':', {{"a", "x:y"}, {"b", "1"}}},
      {"a=#BINDATA#5:\"x,y\"", ':', {{"a", "\"x,y\""}}},
      {std::string("a=#BINDATA#3:\0:\0:b", 18), ':', {{"a", std::string("\0:\0", 3)}, {"b", ""}}},
      // The length text reads as absl::SimpleAtoi reads it.
      {"a=#BINDATA# 3:xyz", ':', {{"a", "xyz"}}},
      // Text after a block inside the same raw value is dropped.
      {"a=#BINDATA#1:xyz:b", ':', {{"a", "x"}, {"b", ""}}},
      // A block inside a quoted value is copied with its header.
      {"a=\"p#BINDATA#1:\"q\":b", ':', {{"a", "p#BINDATA#1:\"q"}, {"b", ""}}},
      {"f=--x=\"y\":g=1", ':', {{"f", "--x=\"y\""}, {"g", "1"}}},
      {"a=1,b=x:y", ',', {{"a", "1"}, {"b", "x:y"}}},
      {"k=\xc3\xa9t\xc3\xa9", ':', {{"k", "\xc3\xa9t\xc3\xa9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_THAT(ComponentUtilities::ParseOptions(c.options, c.separator),
                IsOkAndHolds(c.expected));
  }
}

// A bad item rejects the whole string, even after good ones: "a=1:=x" fails and the message quotes
// only "=x". 2147483647 still fits a signed 32-bit integer, so it is refused for exceeding the
// text, while 4294967296 is 2^32 and is refused when the number is read.
TEST(ParseOptionsTest, MalformedStringsAreRejected) {
  const struct {
    std::string options;
    // Matched as a substring, which lets the 2147483647 row leave out the quoted input at the end
    // of its message.
    std::string message;
  } cases[] = {
      {"=x", "Found empty key in '=x'"},
      {"a=1:=x", "Found empty key in '=x'"},
      {"a=#BINDATA#9:xy", "Length encoding exceeds actual string '#BINDATA#9:xy'"},
      // One past the end.
      {"a=#BINDATA#3:xy", "Length encoding exceeds actual string '#BINDATA#3:xy'"},
      {"a=#BINDATA#x:y", "Could not parse length in 'x'"},
      {"a=#BINDATA#-1:y", "Could not parse length in '-1'"},
      {"a=#BINDATA#3", "Length encoding exceeds actual string '#BINDATA#3'"},
      // Lengths that overflow 32-bit arithmetic, or do not read as 32 bits at all.
      {"a=#BINDATA#2147483647:y", "Length encoding exceeds actual string"},
      {"a=#BINDATA#4294967296:y", "Could not parse length in '4294967296'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_THAT(ComponentUtilities::ParseOptions(c.options, ':'),
                StatusIs(kInvalid, HasSubstr(c.message)));
  }
}

TEST(ParseOptionsTest, StringFormsAndLookup) {
  // The stale pair must vanish, which separates replacing the list from appending to it.
  OptionList list = {{"stale", "1"}};
  ASSERT_TRUE(ComponentUtilities::ParseOptionsString("a=1:a=2:b", &list).ok());
  EXPECT_EQ(list, (OptionList{{"a", "1"}, {"a", "2"}, {"b", ""}}));
  const std::string fallback = "none";
  EXPECT_EQ(ComponentUtilities::FindOptionValue("a", list, fallback), "1");
  // Compares addresses, not text: the fallback comes back by reference, so a caller has to keep
  // its default alive as long as it uses the result.
  EXPECT_EQ(&ComponentUtilities::FindOptionValue("c", list, fallback), &fallback);

  // After the failed parse the list still holds the three pairs from the successful call above.
  EXPECT_THAT(ComponentUtilities::ParseOptionsString("=1", &list), StatusIs(kInvalid));
  EXPECT_EQ(list.size(), 3u);
  EXPECT_THAT(ComponentUtilities::ParseOptionsStringWithComma("a=x:y,b"),
              IsOkAndHolds(OptionList{{"a", "x:y"}, {"b", ""}}));
}

// The separator matters only for itself: "x:y" needs quotes under ":" but not under ",", whereas
// "," and "=" force them in either case. The value `"":x"` starts and ends with a quote, yet its
// second character is also a quote, so it does not count as enclosed and its ":" decides.
TEST(NeedsEscapingTest, Rule) {
  const struct {
    const char* value;
    char separator;
    bool expected;
  } cases[] = {
      {"", ':', false},
      {"plain", ':', false},
      {"x,y", ':', true},
      {"x:y", ':', true},
      {"x=y", ':', true},
      {"x:y", ',', false},
      {"\"x:y\"", ':', false},
      {"\"\":x\"", ':', true},
      {"#BINDATA#3:a:b", ':', false},
      {"#BINDATA", ':', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ComponentUtilities::NeedsEscaping(c.value, c.separator), c.expected);
  }
}

TEST(RewriteOptionsTest, ReduceKeepsRawValues) {
  // The value was unquoted in the input but comes out quoted, because "x=y" holds an "=".
  EXPECT_THAT(ComponentUtilities::ReduceOptionsString("a=x=y:b=2", ':', {"a"}, {}),
              IsOkAndHolds("a=\"x=y\""));
  EXPECT_THAT(ComponentUtilities::ReduceOptionsString("a=x=y:b=2", ':', {}, {"a"}),
              IsOkAndHolds("b=2"));
  // With both key sets empty every item is kept. Existing quotes are not doubled, and "c=" is
  // written back as "c", since an empty value loses its "=" here.
  EXPECT_THAT(ComponentUtilities::ReduceOptionsString("a=\"p:q\":b:c=", ':', {}, {}),
              IsOkAndHolds("a=\"p:q\":b:c"));
  // The length 3 covers "x:y", so the colon inside the block does not end the item, and the block
  // is written without quotes.
  EXPECT_THAT(ComponentUtilities::ReduceOptionsString("m=#BINDATA#3:x:y:n=1", ':', {}, {"n"}),
              IsOkAndHolds("m=#BINDATA#3:x:y"));
  EXPECT_THAT(ComponentUtilities::ReduceOptionsString("=1", ':', {}, {}), StatusIs(kInvalid));
}

TEST(RewriteOptionsTest, SetValuesReplacesOnlyPresentKeys) {
  // An empty replacement is written as "b=", unlike ReduceOptionsString, which drops the "=" of an
  // empty value. The key "c" is missing from the string and stays missing.
  EXPECT_THAT(ComponentUtilities::SetValuesInOptionsString("a=1:b", ':', {{"b", ""}, {"c", "3"}}),
              IsOkAndHolds("a=1:b="));
  // The new value gains quotes because it holds the separator; the value that is not replaced
  // keeps the quotes it already had.
  EXPECT_THAT(ComponentUtilities::SetValuesInOptionsString("a=1:b=\"x:y\"", ':', {{"a", "p:q"}}),
              IsOkAndHolds("a=\"p:q\":b=\"x:y\""));
}

// Four rules in one string: the key "${lang}" is not rewritten, "p" becomes "de-a,b" and is quoted
// for its comma although the separator is ":", "q" stays a bare key, and the block is kept.
// Replacing the seven bytes of "${lang}" by "de" inside the block would make its length 7 wrong.
TEST(RewriteOptionsTest, ReplaceStringsInValues) {
  EXPECT_THAT(ComponentUtilities::ReplaceStringsInValues(
                  "${lang}=x:p=${lang}-${x}:q:r=#BINDATA#7:${lang}", ':',
                  {{"${lang}", "de"}, {"${x}", "a,b"}}),
              IsOkAndHolds("${lang}=x:p=\"de-a,b\":q:r=#BINDATA#7:${lang}"));
}

TEST(ComponentNamesTest, Accessors) {
  EXPECT_EQ(ComponentUtilities::GetComponentName("Foo/f:a=1"), "Foo");
  EXPECT_THAT(ComponentUtilities::GetComponentId("Foo:a=1"), IsOkAndHolds("Foo/Foo"));
  EXPECT_THAT(ComponentUtilities::GetComponentShortName("Foo/f:a=1"), IsOkAndHolds("f"));
  // Only the first "/" divides name from short name, so "f/g" stays whole, and the "/" in "a=x/y"
  // is ignored because the id ends at the first separator.
  EXPECT_THAT(ComponentUtilities::GetComponentShortName("Foo/f/g:a=x/y"), IsOkAndHolds("f/g"));
  EXPECT_THAT(ComponentUtilities::GetComponentShortName("Foo/"),
              StatusIs(kInvalid, "The separator '/' is not followed by a short name in Foo/"));
  // The id is built with the short name, so the refusal of a dangling "/" carries over to it, also
  // when options follow.
  EXPECT_THAT(ComponentUtilities::GetComponentId("Foo/:a=1"), StatusIs(kInvalid));
  EXPECT_EQ(ComponentUtilities::GetComponentOptions("Foo"), "");
  EXPECT_EQ(ComponentUtilities::GetComponentOptions("Foo/f:a=1:b"), "a=1:b");
  EXPECT_EQ(ComponentUtilities::GetComponentName("Foo,a=1", ','), "Foo");
}

// The existing element stays in front, which shows that pieces are appended, and the empty pieces
// between and after the commas are dropped.
TEST(SplitArgumentsTest, CutsOutsideQuotesAndBlocks) {
  std::vector<std::string> pieces = {"kept"};
  ASSERT_TRUE(ComponentUtilities::SplitArguments("a,,b,", ',', &pieces).ok());
  EXPECT_THAT(pieces, ElementsAre("kept", "a", "b"));

  // The repeated "B:x=1" collapses and the set orders A before B, while the quoted comma does not
  // cut "p,q".
  EXPECT_THAT(ComponentUtilities::GetComponentSpecs("B:x=1,A:y=\"p,q\",B:x=1"),
              IsOkAndHolds(std::set<std::string>{"A:y=\"p,q\"", "B:x=1"}));
  EXPECT_THAT(ComponentUtilities::GetComponentSpecs(""), IsOkAndHolds(IsEmpty()));
  // A quote inside a block does not open a quoted stretch.
  EXPECT_THAT(ComponentUtilities::GetComponentSpecs("A:m=#BINDATA#3:\",\",B"),
              IsOkAndHolds(std::set<std::string>{"A:m=#BINDATA#3:\",\"", "B"}));
}

// Here the messages quote the whole list, unlike those of ParseOptions, and a header without its
// ":" has a text of its own instead of the length error. In the first row "A" is a good piece that
// precedes the failure, so the untouched output shows that pieces are not appended one by one.
TEST(SplitArgumentsTest, MalformedBlocksLeaveTheOutputAlone) {
  const struct {
    std::string list;
    std::string message;
  } cases[] = {
      {"A,B:m=#BINDATA#3", "Found invalid #BINDATA# escape in 'A,B:m=#BINDATA#3'"},
      {"A:m=#BINDATA#z:", "Could not parse length in 'z'"},
      {"A:m=#BINDATA#4:abc", "Length encoding exceeds actual string 'A:m=#BINDATA#4:abc'"},
      {"A:m=#BINDATA#-2:abc", "Could not parse length in '-2'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<std::string> pieces = {"kept"};
    EXPECT_THAT(ComponentUtilities::SplitArguments(c.list, ',', &pieces),
                StatusIs(kInvalid, c.message));
    EXPECT_THAT(pieces, ElementsAre("kept"));
    // The set form has to pass the same failures on instead of returning the pieces found so far.
    EXPECT_THAT(ComponentUtilities::GetComponentSpecs(c.list), StatusIs(kInvalid));
  }
}

// The three flags are, in order, skip_empty, unescape_quotes and strip_quotes; each call below
// switches a different combination.
TEST(SplitEscapedStringUsingTest, Flags) {
  EXPECT_THAT(ComponentUtilities::SplitEscapedStringUsing("a,\"b,c\",,d", ",", true, true, true),
              ElementsAre("a", "b,c", "d"));
  EXPECT_THAT(ComponentUtilities::SplitEscapedStringUsing("a,\"b,c\",,d", ",", false, false, false),
              ElementsAre("a", "\"b,c\"", "", "d"));
  // A piece that is just two quotes survives stripping, because only pieces longer than two
  // characters lose their enclosing quotes.
  EXPECT_THAT(ComponentUtilities::SplitEscapedStringUsing("\"\",x\"\"y", ",", true, false, true),
              ElementsAre("\"\"", "x\"\"y"));
  // Each character of the delimiter text cuts by itself, so ";" alone ends the first piece.
  EXPECT_THAT(ComponentUtilities::SplitEscapedStringUsing("x\"\"y;z", ";,", true, true, false),
              ElementsAre("x\"y", "z"));
  // Empty text gives no pieces at all, even though empty pieces are to be kept.
  EXPECT_THAT(ComponentUtilities::SplitEscapedStringUsing("", ",", false, false, false), IsEmpty());

  // The unclosed quote keeps protecting the comma up to the end of the text, so the rest becomes
  // one piece and the problem shows only in the log.
  lexora::testing::ScopedLogCapture logs;
  EXPECT_THAT(ComponentUtilities::SplitEscapedStringUsing("a,\"b,c", ",", true, false, false),
              ElementsAre("a", "\"b,c"));
  EXPECT_THAT(logs.messages(), ElementsAre("Unclosed quotation in 'a,\"b,c'"));
}

// Sharing a short name is fine while the specifications are identical, as with "A/a:x=1" in both
// sets. On success the old content of the output is gone.
TEST(ComponentSetsTest, MergeByShortName) {
  std::set<std::string> out = {"old"};
  EXPECT_TRUE(ComponentUtilities::MergeComponentSets({"A/a:x=1", "B"}, {"A/a:x=1", "C/c"}, &out));
  EXPECT_EQ(out, (std::set<std::string>{"A/a:x=1", "B", "C/c"}));

  lexora::testing::ScopedLogCapture logs;
  EXPECT_FALSE(ComponentUtilities::MergeComponentSets({"A/a:x=1"}, {"Other/a"}, &out));
  EXPECT_EQ(out, (std::set<std::string>{"A/a:x=1", "B", "C/c"}));
  EXPECT_THAT(logs.messages(),
              ElementsAre("Reused short_name has different spec: a", "Original spec: A/a:x=1",
                          "Offending component set: component_set2 = {Other/a}"));
  // The clash may also lie within a single set; the second set is empty here.
  EXPECT_FALSE(ComponentUtilities::MergeComponentSets({"A/a:x=1", "B/a"}, {}, &out));
}

// An operation may name "B" because a missing short name defaults to the name, and the empty
// operations at the end of "a:B::" are ignored.
TEST(ComponentSetsTest, ValidationExaminesEverything) {
  EXPECT_TRUE(ComponentUtilities::HasValidComponentSpecs({"A/a:x=1", "B"}, "a:B::"));
  lexora::testing::ScopedLogCapture logs;
  // Message order follows the sorted set, where ":" comes before the letters, and then the
  // operation list. Checking goes on after each failure, giving two messages for specifications
  // and two for operations.
  EXPECT_FALSE(ComponentUtilities::HasValidComponentSpecs({":x=1", "A/a", "B/a"}, "a:c:d"));
  const std::vector<std::string> messages = logs.messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "Bad component spec: :x=1");
  EXPECT_THAT(messages[1], HasSubstr("Could not insert: B/a\nList of components: "));
  EXPECT_THAT(messages[2], HasSubstr("WARNING: Did not find component spec for operation 'c'"));
  EXPECT_THAT(messages[3], HasSubstr("operation 'd'"));
}

TEST(ComponentSetsTest, ReduceComponentList) {
  // The operations select but do not order: "c:a" still yields A before C. The second
  // specification for "a" is dropped, and B goes because no operation names it.
  EXPECT_THAT(ComponentUtilities::ReduceComponentList("A/a:x=1,B,A/a:x=2,C/c", "c:a"),
              IsOkAndHolds("A/a:x=1,C/c"));
  EXPECT_THAT(ComponentUtilities::ReduceComponentList("A/a", ""), IsOkAndHolds(""));
  // The missing operations are reported together and sorted, so "z:y" appears as 'y:z'.
  EXPECT_THAT(ComponentUtilities::ReduceComponentList("A/a,B", "a:z:y"),
              StatusIs(kInvalid, "Could not find component specs for operations: 'y:z' while "
                                 "parsing component specs: A/a,B"));
}

TEST(ComponentSetsTest, OverrideTodo) {
  // "a" becomes "x" because the first pair for it wins over "a/z", "b" has no override and stays,
  // the empty operation disappears, and "c" becomes "y".
  EXPECT_THAT(ComponentUtilities::GetOverrideTodo("a:b::c", "a/x:c/y:a/z"), IsOkAndHolds("x:b:y"));
  EXPECT_THAT(ComponentUtilities::GetOverrideTodo("a:b", ""), IsOkAndHolds("a:b"));
  // The bad lists lack the "/", the replacement or the short name; the last one shows that a good
  // first pair does not save a bad second one.
  for (const char* bad : {"a", "a/", "/x", "a/x:b"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(ComponentUtilities::GetOverrideTodo("a:b", bad),
                StatusIs(kInvalid, HasSubstr("Could not parse key-value list. Expected a string "
                                             "of form: 'shortname1/replace1:shortname2/"
                                             "replace2:...' but got ")));
  }
}

// Blocks are skipped by their stated length, so the comma in "x,y" goes with the block and the
// text after it is copied on.
TEST(BinEscapedSpecTest, ShortensEveryBlock) {
  EXPECT_THAT(ComponentUtilities::BinEscapedSpec("N:a=#BINDATA#3:x,y:b=1"),
              IsOkAndHolds("N:a=#BINDATA#<...>:b=1"));
  EXPECT_THAT(ComponentUtilities::BinEscapedSpec("N:a=#BINDATA#1:x:b=#BINDATA#2:yz"),
              IsOkAndHolds("N:a=#BINDATA#<...>:b=#BINDATA#<...>"));
  EXPECT_THAT(ComponentUtilities::BinEscapedSpec("N:a=1"), IsOkAndHolds("N:a=1"));
  EXPECT_THAT(ComponentUtilities::BinEscapedSpec("N:a=#BINDATA#9:x"),
              StatusIs(kInvalid, "Length encoding exceeds actual string '#BINDATA#9:x'"));
  // Without the ":" after the length, the message quotes only the text behind the header, while
  // the length error above quotes the header too.
  EXPECT_THAT(ComponentUtilities::BinEscapedSpec("N:a=#BINDATA#9"),
              StatusIs(kInvalid, "Found invalid #BINDATA# escape in '9'"));
}

TEST(VariablesTest, NamesInValuesOnly) {
  std::set<std::string> seen = {"earlier"};
  // Only "lang" qualifies: "x y" holds a space, "1a" starts with a digit, and "${k}" is a key. The
  // result holds just the names of this call, while the passed set keeps its earlier entry and
  // gains the new one.
  EXPECT_THAT(ComponentUtilities::GetVariables("p=${lang}-${x y}:q=${1a}:${k}=1", &seen),
              IsOkAndHolds(std::set<std::string>{"lang"}));
  EXPECT_EQ(seen, (std::set<std::string>{"earlier", "lang"}));
  // A whole specification works too, since "Foo/f" parses as a key without a value. The unclosed
  // "${open" is passed over without an error.
  EXPECT_THAT(ComponentUtilities::GetVariables("Foo/f:p=${a-b_1}${c}:q=${open"),
              IsOkAndHolds(std::set<std::string>{"a-b_1", "c"}));
  EXPECT_TRUE(ComponentUtilities::HasVariables("p=${x}"));
  EXPECT_FALSE(ComponentUtilities::HasVariables("p=$x:q={y}"));
  // The reference sits in an item with an empty key, so the string does not parse and the answer
  // is false.
  EXPECT_FALSE(ComponentUtilities::HasVariables("=${x}"));
}

}  // namespace
