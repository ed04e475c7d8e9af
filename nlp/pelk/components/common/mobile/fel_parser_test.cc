/*
 * Runs feature specifications through FELParser and checks both ways a parse can end. For good
 * input the resulting descriptor tree is compared, either through the text DebugString prints or
 * field by field. For bad input the tests look at the status, the line and position in its report,
 * the logged copy and the features left behind. Each source gets a fresh parser and descriptor,
 * because Parse appends to the descriptor it is given.
 */
#include "nlp/pelk/components/common/mobile/fel_parser.h"

#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/pelk/components/common/mobile/feature_descriptors.h"

namespace nlp_pelk::mobile {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(FELParserTest, ParsesAndPrintsBack) {
  struct Case {
    const char* source;
    const char* printed;
  };
  // The printed text is a normal form, not an echo of the source. An argument of 0 and a feature's
  // name are left out, parameter values come back quoted even if they were numbers, and a lone
  // nested feature is joined with a dot although the source had braces.
  const Case kCases[] = {
      {"", ""},
      {"  # only a comment\n\t\n", ""},
      {"offset(-1).char-bigram", "offset(-1).char-bigram\n"},
      {"offset(0).char", "offset.char\n"},
      {"a(x=y)", "a(x=\"y\")\n"},
      {"a(x=\"two words\",x=3)", "a(x=\"two words\",x=\"3\")\n"},
      {"f:\"my name\"", "f\n"},
      {"a(1,x=y):n{b c.d}", "a(1,x=\"y\") { b c.d } \n"},
      {"a { b.c }", "a.b.c\n"},
      {"a b  # comment\n c", "a\nb\nc\n"},
      {"offset(-2).char-bigram offset(-1).char-bigram char-bigram",
       "offset(-2).char-bigram\noffset(-1).char-bigram\nchar-bigram\n"},
      {"_x/y-z(+3)", "_x/y-z(3)\n"},
      {"a(5,7)", "a(7)\n"},  // a later number overwrites the argument
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    FeatureExtractorDescriptor descriptor;
    ASSERT_THAT(FELParser().Parse(c.source, &descriptor), IsOk());
    EXPECT_EQ(descriptor.DebugString(), c.printed);
  }
}

TEST(FELParserTest, BuildsTheDescriptorTree) {
  FeatureExtractorDescriptor descriptor;
  ASSERT_THAT(FELParser().Parse("a(1,x=y):n{b c.d} e:\" spaced \"", &descriptor), IsOk());
  ASSERT_EQ(descriptor.feature_size(), 2);
  const FeatureFunctionDescriptor& a = descriptor.feature(0);
  EXPECT_EQ(a.type(), "a");
  EXPECT_EQ(a.argument(), 1);
  // The bare 1 went to argument(), so x=y is the one parameter.
  ASSERT_EQ(a.parameter_size(), 1);
  EXPECT_EQ(a.parameter(0).name(), "x");
  EXPECT_EQ(a.parameter(0).value(), "y");
  EXPECT_EQ(a.name(), "n");
  ASSERT_EQ(a.feature_size(), 2);
  EXPECT_EQ(a.feature(0).type(), "b");
  EXPECT_EQ(a.feature(1).type(), "c");
  ASSERT_EQ(a.feature(1).feature_size(), 1);
  EXPECT_EQ(a.feature(1).feature(0).type(), "d");
  EXPECT_EQ(descriptor.feature(1).name(), " spaced ");
}

TEST(FELParserTest, SyntaxErrors) {
  struct Case {
    const char* source;
    const char* message;
    int line;
    int position;
  };
  // Positions count from 1 and give the first byte of the offending item: in offset(1.5).x the
  // number starts at byte 8, and an unterminated string is reported at its opening quote. When the
  // input runs out, as in a{b, the position is one past the last byte.
  const Case kCases[] = {
      {"offset(1.5).x", "Unable to parse number", 1, 8},
      {"a(x)", "= expected", 1, 4},
      {"a()", "Syntax error in parameter list", 1, 3},
      {"a(1 2)", ") expected", 1, 5},
      {"a(x=)", "Parameter value expected", 1, 5},
      {"a=b", "Invalid syntax: feature expected", 1, 2},
      {"a,b", "Feature type name expected", 1, 2},
      {"(a)", "Feature type name expected", 1, 1},
      {"a:(", "Feature name expected", 1, 3},
      {"a.(", "Feature type name expected", 1, 3},
      {"a{b,}", "Feature type name expected", 1, 4},
      {"a{b", "Feature type name expected", 1, 4},
      {"a{b=c}", "Feature type name expected", 1, 4},
      {"a(x=\"y", "Unterminated string", 1, 5},
      {"a\nb # c\n  c(,", "Syntax error in parameter list", 3, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    FeatureExtractorDescriptor descriptor;
    ::lexora::testing::ScopedLogCapture log;
    const absl::Status status = FELParser().Parse(c.source, &descriptor);
    // The newline at the end pins the whole message; a longer text with the same beginning would
    // not match.
    EXPECT_THAT(status, StatusIs(absl::StatusCode::kInvalidArgument,
                                 HasSubstr("Error in feature model, line " +
                                           std::to_string(c.line) + ", position " +
                                           std::to_string(c.position) + ": " + c.message +
                                           "\n")));
    // The report is logged once, where the error is found.
    std::vector<std::string> errors;
    for (const auto& line : log.lines()) {
      if (line.severity == ::lexora::LogSeverity::kError) errors.push_back(line.message);
    }
    EXPECT_THAT(errors, ElementsAre(::testing::EndsWith(std::string(status.message()))));
  }
}

TEST(FELParserTest, ErrorReportShowsTheLineUpToTheOffendingItem) {
  FeatureExtractorDescriptor descriptor;
  const absl::Status status = FELParser().Parse("a b\n  c(,", &descriptor);
  // Of the six spaces before c, four are the report's indent and two come from the source line.
  EXPECT_EQ(status.message(),
            "Error in feature model, line 2, position 5: Syntax error in parameter list\n"
            "      c(, <--HERE");
  // What was added before the error stays.
  ASSERT_EQ(descriptor.feature_size(), 3);
  // The third feature is present although its parameter list failed, so a feature joins the result
  // before its parameters are complete.
  EXPECT_EQ(descriptor.feature(2).type(), "c");
}

TEST(FELParserTest, RefusesHostileNesting) {
  std::string source = "a";
  // Builds 10001 nested levels, far beyond the parser's limit of 64.
  for (int i = 0; i < 10000; ++i) source += ".a";
  FeatureExtractorDescriptor descriptor;
  EXPECT_THAT(FELParser().Parse(source, &descriptor),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("nesting too deep")));
}

}  // namespace
}  // namespace nlp_pelk::mobile
