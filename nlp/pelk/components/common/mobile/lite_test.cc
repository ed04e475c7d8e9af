/*
 * Pins down the string helpers and the logger, mostly with small tables of edge cases. The logging
 * tests capture engine lines and compare them exactly, source line numbers included. The fatal
 * paths run as death tests, because they end the process.
 */
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"
#include "nlp/pelk/components/common/mobile/lite_strings.h"

namespace nlp_pelk::mobile {
namespace {

using ::lexora::testing::ScopedLogCapture;
using ::testing::ElementsAre;

TEST(LiteAtoiTest, Table) {
  struct Case {
    const char* text;
    bool ok;
    int value;  // when ok
  };
  // Base 0 lets the prefix choose the radix: 017 is 1*8+7 = 15 and 0X1f is 16+15 = 31. The lowest
  // int is written as a subtraction because 2147483648 itself does not fit an int.
  const Case kCases[] = {
      {"  -17  ", true, -17},
      {"017", true, 15},  // octal
      {"0x10", true, 16},
      {"0X1f", true, 31},
      {"+5", true, 5},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"4294967296", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"12x", false, 0},
      {"1 2", false, 0},
      {"-", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    int value = 12345;
    EXPECT_EQ(LiteAtoi(c.text, &value), c.ok);
    // A failed call may still have written the value, as 12x does, so it is compared only on
    // success.
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  int value = 7;
  EXPECT_FALSE(LiteAtoi(static_cast<const char*>(nullptr), &value));
  EXPECT_EQ(value, 7);
  // The value is written as soon as it fits, even though the trailing letter fails the call.
  EXPECT_FALSE(LiteAtoi("12a", &value));
  EXPECT_EQ(value, 12);
  value = 7;
  // The low 32 bits of 4294967296 are zero, so a bare cast to int would have stored 0 over the 7.
  EXPECT_FALSE(LiteAtoi("4294967296", &value));
  EXPECT_EQ(value, 7);
}

TEST(LiteAtofTest, StrictWithTrailingBlanksOnly) {
  float value = 0;
  EXPECT_TRUE(LiteAtof("1.5 ", &value));
  EXPECT_EQ(value, 1.5f);
  // A hexadecimal float with a binary exponent: 1 times 2 to the power -1.
  EXPECT_TRUE(LiteAtof("0x1p-1", &value));
  EXPECT_EQ(value, 0.5f);
  EXPECT_TRUE(LiteAtof("inf", &value));
  EXPECT_TRUE(std::isinf(value));
  // A lone point has no digits, so nothing is converted.
  EXPECT_FALSE(LiteAtof(".", &value));
  EXPECT_FALSE(LiteAtof("1.5x", &value));
  EXPECT_FALSE(LiteAtof("", &value));
  EXPECT_FALSE(LiteAtof(static_cast<const char*>(nullptr), &value));
}

TEST(OnlyWhitespacesTest, CLocaleBlanks) {
  EXPECT_TRUE(OnlyWhitespaces(""));
  EXPECT_TRUE(OnlyWhitespaces(" \t\n\v\f\r"));
  EXPECT_FALSE(OnlyWhitespaces(" x "));
  EXPECT_FALSE(OnlyWhitespaces(nullptr));
}

TEST(LiteStrSplitTest, Table) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  };
  // An empty text gives no pieces, while a single separator gives two empty ones. Blanks next to a
  // separator are kept.
  const Case kCases[] = {
      {"", {}},
      {";", {"", ""}},
      {"a;;b", {"a", "", "b"}},
      {";a;", {"", "a", ""}},
      {"abc", {"abc"}},
      {"x; y", {"x", " y"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> pieces;
    // The pieces are views into the literal; copying them into strings lets the vectors be
    // compared.
    for (StringPiece piece : LiteStrSplit(c.text, ';')) pieces.emplace_back(piece);
    EXPECT_EQ(pieces, c.pieces);
  }
}

TEST(LiteStrAppendTest, AppendsInOrder) {
  std::string out = "0";
  const std::string two = "2";
  // Mixes literals, a std::string and a view, and uses four pieces, the most the template accepts.
  LiteStrAppend(&out, "1", two, StringPiece("3"), "4");
  EXPECT_EQ(out, "01234");
}

TEST(GetSafeEndOfUtf8StringTest, StopsBeforeACutCharacter) {
  // A two-byte character, then the first byte of a three-byte one.
  const char text[] = "\xC3\xA9\xE2";
  EXPECT_EQ(utils::GetSafeEndOfUtf8String(text, 3), text + 2);
  // The literal is split before b because b is a hexadecimal digit and would otherwise be read as
  // part of the \xAC escape.
  const char whole[] = "a\xE2\x82\xAC" "b";
  EXPECT_EQ(utils::GetSafeEndOfUtf8String(whole, 5), whole + 5);
  // Of three bytes, a takes one; the next character needs three and has two, so the end stays at
  // 1.
  EXPECT_EQ(utils::GetSafeEndOfUtf8String(whole, 3), whole + 1);
  // A stray continuation byte is one character; a zero byte ends the walk.
  const char stray[] = "\x80" "a\0b";
  EXPECT_EQ(utils::GetSafeEndOfUtf8String(stray, 4), stray + 2);
  // A four-byte lead needs four bytes.
  const char four[] = "\xF0\x9F\x98";
  // The very first character is cut, so the result is the start of the data.
  EXPECT_EQ(utils::GetSafeEndOfUtf8String(four, 3), four);
}

TEST(LiteLoggingTest, LinesReachTheEngineLogWithTagAndLocation) {
  ScopedLogCapture capture;
  // The next three log statements must stay on consecutive lines directly below this one, because
  // the expected texts use line, line + 1 and line + 2. Even a comment between them would break
  // the test.
  const int line = __LINE__ + 1;
  PELKM_LOG(WARNING) << "count " << 3;
  PELKM_LOG(ERROR_NONFATAL) << "still running";
  PELKM_LOG(INFO) << "note";
  // 7 is no severity of the enum, and this function adds no file and line to the text.
  internal_logging::LowLevelLogging(7, "tag", "odd level");
  const std::string where = "lite_test.cc:" + std::to_string(line);
  EXPECT_THAT(capture.messages(),
              ElementsAre("[WARNING] pelkm : " + where + ": count 3",
                          "[ERROR] pelkm : lite_test.cc:" + std::to_string(line + 1) +
                              ": still running",
                          "[INFO] pelkm : lite_test.cc:" + std::to_string(line + 2) + ": note",
                          "[UNKNOWN] tag : odd level"));
  const auto lines = capture.lines();
  EXPECT_EQ(lines[0].severity, ::lexora::LogSeverity::kWarning);
  EXPECT_EQ(lines[1].severity, ::lexora::LogSeverity::kError);
  EXPECT_EQ(lines[2].severity, ::lexora::LogSeverity::kInfo);
}

TEST(LiteLoggingDeathTest, FatalAndChecksExitWithStatusOne) {
  // Exit code 1 tells this ending apart from an abort, which would end the child by a signal. The
  // pattern is matched against the child's standard error, so the line has to be written before
  // the exit.
  EXPECT_EXIT(PELKM_LOG(FATAL) << "stop here", ::testing::ExitedWithCode(1),
              "\\[FATAL\\] pelkm : lite_test.cc:[0-9]+: stop here");
  const int index = -1;
  // The check prints its operands as source text, (index) >= (0); the -1 comes from the streamed
  // explanation.
  EXPECT_EXIT(PELKM_CHECK_GE(index, 0) << "hidden weights index " << index,
              ::testing::ExitedWithCode(1),
              "\\[FATAL\\] pelkm : lite_test.cc:[0-9]+: check failed: \"\\(index\\) >= \\(0\\)\" "
              "hidden weights index -1");
}

}  // namespace
}  // namespace nlp_pelk::mobile
