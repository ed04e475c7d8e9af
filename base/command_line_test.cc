/*
 * Runs the parser over tables of argument lists and compares values, counts, positionals and
 * printed text with what each list should give. Each case gets a fresh CommandLine from Make(),
 * because a parser keeps what earlier calls stored. The tests of errors and help capture standard
 * error or standard output and compare the whole text, so any change to the wording or to the
 * usage layout shows up here.
 */
#include "base/command_line.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace lexora {
namespace {

using ::testing::ElementsAreArray;

constexpr char kUsage[] = "usage: tool [--out FILE] [-v] TEXT...\n";

// Covers the kinds of option the tests need: two that take a value, and one switch with a short
// name.
CommandLine Make() {
  return CommandLine("tool", kUsage, {{"out"}, {"from"}, {"verbose", false, 'v'}});
}

TEST(CommandLineTest, AcceptsBothValueFormsSwitchesAndTheEndOfOptions) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> out;
    int verbose;
    std::vector<std::string> positionals;
  } cases[] = {
      {{"--out=a.txt", "x"}, "a.txt", 0, {"x"}},
      {{"--out", "a.txt", "x"}, "a.txt", 0, {"x"}},
      // An empty value, and a value that holds "=".
      {{"--out=", "x"}, "", 0, {"x"}},
      {{"--out=k=v"}, "k=v", 0, {}},
      // Positionals keep their order around options.
      {{"a", "--out=1", "b", "c"}, "1", 0, {"a", "b", "c"}},
      // "--" ends the options: what follows is text, even "--" and "-v".
      {{"--", "--", "-v", "--out=x"}, std::nullopt, 0, {"--", "-v", "--out=x"}},
      {{"-v", "--verbose", "-vv"}, std::nullopt, 4, {}},
      // A lone "-" is a positional (standard input, by custom).
      {{"-"}, std::nullopt, 0, {"-"}},
      // An option's value may begin with a dash.
      {{"--out", "-v"}, "-v", 0, {}},
  };
  for (const Case& c : cases) {
    // Names the failing argument list in the output, since all cases share the same assertions.
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    CommandLine line = Make();
    ASSERT_TRUE(line.Parse(c.arguments));
    EXPECT_EQ(line.Value("out"), c.out);
    // "-v", "--verbose" and "-vv" add 1 + 1 + 2 = 4 under the one long name. In the case of
    // "--out" followed by "-v" the count stays 0, because "-v" was used up as the value.
    EXPECT_EQ(line.Count("verbose"), c.verbose);
    EXPECT_EQ(line.Has("verbose"), c.verbose > 0);
    EXPECT_THAT(line.positionals(), ElementsAreArray(c.positionals));
    EXPECT_FALSE(line.help());
  }
}

// The table has one case or more for each way Parse can fail. "-vx" is unknown although "v" is
// declared, since only a repeated letter counts as a switch, and "--out" is refused the second
// time even with an equal value.
TEST(CommandLineTest, UsageErrorsNameTheArgumentAndPrintTheShortUsage) {
  struct Case {
    std::vector<std::string> arguments;
    std::string reason;
  } cases[] = {
      {{"--fly"}, "unknown option --fly"},
      {{"--fly=1"}, "unknown option --fly=1"},
      {{"-x"}, "unknown option -x"},
      {{"-vx"}, "unknown option -vx"},
      {{"x", "--out"}, "option --out needs a value"},
      {{"--verbose=1"}, "option --verbose takes no value"},
      {{"--out=1", "x", "--out", "1"}, "option --out given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    CommandLine line = Make();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(line.Parse(c.arguments));
    // The reason must come exactly once and be followed by the usage, with nothing else printed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tool: " + c.reason + "\n" + kUsage);
    EXPECT_EQ(line.exit_status(), 2);
  }
}

TEST(CommandLineTest, HelpIsReportedAndParsingGoesOn) {
  const char* argv[] = {"tool", "-h", "--out", "f", "--help"};
  CommandLine line = Make();
  // The option after "-h" must still be stored, which shows that help does not end the parsing.
  ASSERT_TRUE(line.Parse(5, argv));
  EXPECT_TRUE(line.help());
  EXPECT_EQ(line.Value("out"), "f");

  // After "--", "--help" is text.
  CommandLine text = Make();
  ASSERT_TRUE(text.Parse({"--", "--help"}));
  EXPECT_FALSE(text.help());
  EXPECT_THAT(text.positionals(), ElementsAreArray({"--help"}));
}

TEST(CommandLineTest, AProgramExitsAfterItsUsageOrAUsageError) {
  const char* help[] = {"tool", "x", "--help"};
  ::testing::internal::CaptureStdout();
  // A positional beside "--help" does not matter: the usage goes to standard output and the status
  // is 0.
  EXPECT_EQ(Make().ParseOrExitStatus(3, help), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kUsage);

  const char* bad[] = {"tool", "--fly"};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Make().ParseOrExitStatus(2, bad), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("tool: unknown option --fly\n") + kUsage);

  const char* good[] = {"tool", "--out=f", "x"};
  CommandLine line = Make();
  // No status means the program should go on, with the parsed values ready to read.
  EXPECT_EQ(line.ParseOrExitStatus(3, good), std::nullopt);
  EXPECT_EQ(line.Value("out"), "f");
}

}  // namespace
}  // namespace lexora
