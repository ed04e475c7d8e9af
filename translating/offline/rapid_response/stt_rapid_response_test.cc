/*
 * Checks the rule table from both ends: which bytes it accepts and what a lookup then returns.
 * Rule sets come from SttFile, which serialises source and target pairs, or are written out as raw
 * bytes where the exact wire form matters. Each test creates its own table, so they share no
 * state.
 */
#include "translating/offline/rapid_response/stt_rapid_response.h"

#include <string>

#include "absl/status/status.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "translating/offline/rapid_response/stt_rapid_response.pb.h"

namespace translating::offline {
namespace {

using ::lexora::testing::StatusIs;

std::string SttFile(std::initializer_list<std::pair<std::string, std::string>> rules) {
  STTRapidResponseRules message;
  for (const auto& [source, target] : rules) {
    STTRapidResponseRule* rule = message.add_rules();
    rule->set_source(source);
    rule->set_target(target);
  }
  return message.SerializeAsString();
}

// The outer tag announces a rule of 6 bytes, 3 for the source and 3 for the target, which makes 8
// in all. The literal is split because "a" and "b" are hex digits and would be read into the
// escape before them.
TEST(STTRapidResponseTest, WireFormatMatchesHandWrittenBytes) {
  // rules { source: "a" target: "b" }
  const std::string kBytes("\x0a\x06\x0a\x01" "a" "\x12\x01" "b", 8);
  EXPECT_EQ(SttFile({{"a", "b"}}), kBytes);
  LX_ASSERT_OK_AND_ASSIGN(auto stt, STTRapidResponse::Create(kBytes));
  std::string target;
  EXPECT_TRUE(stt->ApplyRules("a", &target));
  EXPECT_EQ(target, "b");
}

TEST(STTRapidResponseTest, LooksUpByteForByte) {
  LX_ASSERT_OK_AND_ASSIGN(auto stt,
                          STTRapidResponse::Create(SttFile({{"guten tag", "good day"},
                                                            {"danke", "thanks"}})));
  std::string target = "unchanged";
  // Neither case nor the trailing space is normalised, so both lookups miss and the sentinel
  // survives.
  EXPECT_FALSE(stt->ApplyRules("Guten Tag", &target));
  EXPECT_FALSE(stt->ApplyRules("guten tag ", &target));
  EXPECT_EQ(target, "unchanged");
  EXPECT_TRUE(stt->ApplyRules("danke", &target));
  EXPECT_EQ(target, "thanks");
}

TEST(STTRapidResponseTest, EmptyFileIsAnEmptyRuleSet) {
  LX_ASSERT_OK_AND_ASSIGN(auto stt, STTRapidResponse::Create(""));
  std::string target;
  EXPECT_FALSE(stt->ApplyRules("", &target));
  EXPECT_FALSE(stt->ApplyRules("danke", &target));
}

// The byte 0xff cannot occur in UTF-8, so the second input is sound on the wire and fails on its
// content alone. The third announces a rule of 6 bytes and supplies 3.
TEST(STTRapidResponseTest, RefusesInvalidFiles) {
  EXPECT_THAT(STTRapidResponse::Create(SttFile({{"danke", "thanks"}, {"danke", "thank you"}})),
              StatusIs(absl::StatusCode::kInvalidArgument, "Duplication of source: danke"));
  // A source that is not valid UTF-8.
  EXPECT_THAT(STTRapidResponse::Create(std::string("\x0a\x03\x0a\x01\xff", 5)),
              StatusIs(absl::StatusCode::kDataLoss,
                       "stt_rr_rules.ParseFromArray(stt_rr_rules_str.data(), "
                       "stt_rr_rules_str.size())"));
  // Truncated length-delimited field.
  EXPECT_THAT(STTRapidResponse::Create(std::string("\x0a\x06\x0a\x01" "a", 5)),
              StatusIs(absl::StatusCode::kDataLoss));
}

TEST(STTRapidResponseDeathTest, TargetIsRequired) {
  LX_ASSERT_OK_AND_ASSIGN(auto stt, STTRapidResponse::Create(""));
  EXPECT_DEATH(stt->ApplyRules("a", nullptr), "Check failed: target");
}

}  // namespace
}  // namespace translating::offline
