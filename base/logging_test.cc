/*
 * Exercises the logging macros through two outlets: sinks, read back with ScopedLogCapture, and
 * standard error, captured by gtest. The tests of filtering log on both sides of a limit and check
 * which lines got through. The stderr threshold and the verbose levels are process-wide, so tests
 * that change them set them back before they end. Failing checks abort, so they run as death
 * tests.
 */
#include "base/logging.h"

#include <string>
#include <thread>
#include <vector>

#include "base/error_lines.h"
#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace lexora {
namespace {

using ::testing::ElementsAre;
using testing::ScopedLogCapture;

TEST(LoggingTest, SinksReceiveMessagesWithSeverity) {
  ScopedLogCapture capture;
  LX_LOG(INFO) << "one " << 1;
  LX_LOG(WARNING) << "two";
  LX_LOG(ERROR) << "three";
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].message, "one 1");
  EXPECT_EQ(lines[0].severity, LogSeverity::kInfo);
  EXPECT_EQ(lines[1].severity, LogSeverity::kWarning);
  EXPECT_EQ(lines[2].severity, LogSeverity::kError);
}

TEST(LoggingTest, StderrThresholdHidesLowerLinesButNotFromSinks) {
  ScopedLogCapture capture;
  SetStderrThreshold(LogSeverity::kWarning);
  ::testing::internal::CaptureStderr();
  LX_LOG(INFO) << "quiet info";
  LX_LOG(WARNING) << "loud warning";
  LX_LOG(ERROR) << "loud error";
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The threshold is reset once the capture has ended, so later tests log to stderr as usual.
  SetStderrThreshold(LogSeverity::kInfo);
  EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("quiet info")));
  EXPECT_THAT(err, ::testing::HasSubstr("loud warning"));
  EXPECT_THAT(err, ::testing::HasSubstr("loud error"));
  EXPECT_EQ(capture.lines().size(), 3u);
}

// An error line goes to the innermost live collector on the thread that logs it: "inner cause"
// never shows up in the outer one, which resumes with "second cause". Warnings are not collected.
// A collected line is kept off standard error but still reaches the sinks.
TEST(LoggingTest, CollectorKeepsThisThreadsErrorLinesForItsCaller) {
  ScopedLogCapture capture;
  SetStderrThreshold(LogSeverity::kWarning);
  ::testing::internal::CaptureStderr();
  std::vector<std::string> outer_lines, inner_lines;
  std::string joined;
  {
    ErrorLineCollector outer;
    LX_LOG(WARNING) << "a warning";
    LX_LOG(ERROR) << "first cause";
    {
      ErrorLineCollector inner;
      LX_LOG(ERROR) << "inner cause";
      inner_lines = inner.lines();
    }
    // Another thread's failure is not this call's cause.
    std::thread([] { LX_LOG(ERROR) << "other thread"; }).join();
    LX_LOG(ERROR) << "second cause";
    outer_lines = outer.lines();
    joined = outer.Joined("none");
    // With nothing collected, Joined returns its argument instead of an empty text.
    EXPECT_EQ(ErrorLineCollector().Joined("none"), "none");
  }
  LX_LOG(ERROR) << "uncollected";
  const std::string err = ::testing::internal::GetCapturedStderr();
  SetStderrThreshold(LogSeverity::kInfo);
  EXPECT_THAT(outer_lines, ElementsAre("first cause", "second cause"));
  EXPECT_THAT(inner_lines, ElementsAre("inner cause"));
  EXPECT_EQ(joined, "first cause; second cause");
  // The caller reports collected lines, so a quiet program does not print them twice.
  EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("cause")));
  EXPECT_THAT(err, ::testing::HasSubstr("a warning"));
  EXPECT_THAT(err, ::testing::HasSubstr("other thread"));
  EXPECT_THAT(err, ::testing::HasSubstr("uncollected"));
  // Six lines were logged: one warning and five errors, the other thread's included. Sinks see
  // them all, whatever the threshold or a collector does.
  EXPECT_EQ(capture.lines().size(), 6u);
}

TEST(LoggingTest, VerboseLevelsPerModuleWinOverGlobal) {
  ScopedLogCapture capture;
  LX_VLOG(1) << "hidden";
  // The pattern is this file's base name, which VLogIsOn is given through __FILE__.
  SetVLogLevel("logging_test", 2);
  LX_VLOG(1) << "shown 1";
  LX_VLOG(2) << "shown 2";
  LX_VLOG(3) << "hidden 3";
  // Level 0 is still a module entry, so the global level 5 set next does not apply here and the
  // LX_VLOG(1) line stays hidden.
  SetVLogLevel("logging_test", 0);
  SetGlobalVLogLevel(5);
  LX_VLOG(1) << "module level wins";
  SetGlobalVLogLevel(0);
  EXPECT_THAT(capture.messages(), ElementsAre("shown 1", "shown 2"));
  EXPECT_EQ(capture.lines()[0].verbose_level, 1);
}

TEST(LoggingTest, VModuleSpecAcceptsWildcards) {
  ScopedLogCapture capture;
  // "*" stands for "ing" and "?" for "s" in "logging_test"; the entry for "other" matches nothing
  // here.
  SetVModule("logg*_te?t=1,other=3");
  LX_VLOG(1) << "wildcard";
  SetVModule("logg*_te?t=0");
  LX_VLOG(1) << "off again";
  EXPECT_THAT(capture.messages(), ElementsAre("wildcard"));
}

TEST(LoggingTest, LogFirstNStopsAfterN) {
  ScopedLogCapture capture;
  for (int i = 0; i < 5; ++i) {
    // The counter is a static of this one macro use. fetch_add returns 0 to 4 over the loop, and
    // values of 2 or more skip the line.
    LX_LOG_FIRST_N(INFO, 2) << "time " << i;
  }
  EXPECT_THAT(capture.messages(), ElementsAre("time 0", "time 1"));
}

TEST(LoggingTest, PassingChecksEvaluateOnce) {
  int calls = 0;
  auto bump = [&] { return ++calls; };
  // The checks expand to loops, so a condition evaluated again would show up as a third call. Each
  // bump() runs once, giving 1 and then 2.
  LX_CHECK(bump() == 1);
  LX_CHECK_EQ(bump(), 2);
  EXPECT_EQ(calls, 2);
}

// The expected texts are regular expressions matched against the dying child's stderr, so the
// literal parentheses and the dot in "vs." are escaped. For LX_CHECK_OK, ".*" covers the
// stringized expression.
TEST(LoggingDeathTest, CheckFailurePrintsConditionAndContext) {
  int x = 3;
  EXPECT_DEATH(LX_CHECK(x == 4) << "more context", "Check failed: x == 4 more context");
  EXPECT_DEATH(LX_CHECK_EQ(x, 4), R"(Check failed: x == 4 \(3 vs\. 4\))");
  EXPECT_DEATH(LX_CHECK_LT(x, 2), R"(Check failed: x < 2 \(3 vs\. 2\))");
  EXPECT_DEATH(LX_CHECK_OK(absl::InternalError("boom")), "Check failed: .* is OK INTERNAL: boom");
  EXPECT_DEATH(LX_LOG(FATAL) << "fatal text", "fatal text");
}

}  // namespace
}  // namespace lexora
