// The per-thread pattern: every thread searches a copy of its own, all copies behave as
// the pattern, and the slots of ended threads pass on to new ones.
#include "nlp/preproc/upp2/re2_util.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/barrier.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nlp::universal_preprocessor::re2_util {
namespace {

TEST(PatternTest, CompilesOrSaysWhy) {
  Pattern pattern;
  EXPECT_FALSE(pattern);
  const absl::Status bad = Compile("(a", &pattern);
  EXPECT_EQ(bad.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(bad.message(), ::testing::HasSubstr("'(a'"));
  EXPECT_FALSE(pattern);
  ASSERT_TRUE(Compile("(\\d+)x", &pattern).ok());
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern.pattern(), "(\\d+)x");
  Pattern moved = std::move(pattern);
  std::string text = "ab12x";
  EXPECT_TRUE(Replace(&text, *moved, "<\\1>"));
  EXPECT_EQ(text, "ab<12>");
}

TEST(PatternTest, ThreadsAliveTogetherSearchTheirOwnCopies) {
  Pattern pattern;
  ASSERT_TRUE(Compile("([a-z]+)-(\\d+)", &pattern).ok());
  constexpr int kThreads = 6;
  absl::Barrier* all_started = new absl::Barrier(kThreads);
  std::vector<const RE2*> copies(kThreads, nullptr);
  std::vector<std::string> rewritten(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Every thread holds its slot until all have one, so that none can pass its slot on.
      const RE2& re = *pattern;
      if (all_started->Block()) delete all_started;
      copies[t] = &re;
      std::string text = "x abc-12 y";
      if (Replace(&text, re, "\\2:\\1")) rewritten[t] = text;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::set<const RE2*>(copies.begin(), copies.end()).size(), size_t{kThreads});
  EXPECT_EQ(rewritten, std::vector<std::string>(kThreads, "x 12:abc y"));
}

TEST(PatternTest, EndedThreadsPassTheirSlotsOn) {
  Pattern pattern;
  ASSERT_TRUE(Compile("a+", &pattern).ok());
  // Taken first, so that this thread holds a slot whichever test ran before.
  const size_t own_slot = CurrentThreadSlot();
  const RE2* first = nullptr;
  size_t first_slot = 0;
  std::thread([&] {
    first = &*pattern;
    first_slot = CurrentThreadSlot();
  }).join();
  const RE2* second = nullptr;
  size_t second_slot = 0;
  std::thread([&] {
    second = &*pattern;
    second_slot = CurrentThreadSlot();
  }).join();
  EXPECT_EQ(first_slot, second_slot);
  EXPECT_EQ(first, second);
  EXPECT_NE(own_slot, first_slot);
  EXPECT_TRUE(FullMatch("aaa", *pattern));
}

// Only this test switches recording on, so the pattern compiled before it stays unrecorded.
TEST(PatternTest, RecordsEachDistinctPatternOnlyOnceAsked) {
  Pattern pattern;
  ASSERT_TRUE(Compile("before-recording", &pattern).ok());
  RecordCompiledPatterns();
  for (int load = 0; load < 3; ++load) {
    ASSERT_TRUE(Compile("b+", &pattern).ok());
    ASSERT_TRUE(Compile("a+", &pattern).ok());
  }
  EXPECT_FALSE(Compile("(bad", &pattern).ok());
  EXPECT_THAT(CompiledPatterns(), ::testing::ElementsAre("(bad", "a+", "b+"));
}

}  // namespace
}  // namespace nlp::universal_preprocessor::re2_util
