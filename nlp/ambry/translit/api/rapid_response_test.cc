/*
 * Checks the rule set from raw bytes to lookups. The input is put together by hand in protobuf
 * wire format, which also allows bytes that a serializer would not write, such as a cut-off list
 * or broken UTF-8.
 */
#include "nlp/ambry/translit/api/rapid_response.h"

#include <string>
#include <utility>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace translit::api {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::HasSubstr;

// Wire bytes written by hand: field 1 of the list holds rules {1: source, 2: target}.
std::string LengthDelimited(int field, const std::string& bytes) {
  // Wire type 2 is length-delimited: field 1 gives the tag byte 0x0A and field 2 gives 0x12.
  std::string out(1, static_cast<char>(field << 3 | 2));
  out += static_cast<char>(bytes.size());  // every fixture is shorter than 128 bytes
  return out + bytes;
}

std::string Rules(const std::vector<std::pair<std::string, std::string>>& rules) {
  std::string out;
  for (const auto& [source, target] : rules) {
    std::string rule;
    // Empty strings are left out, and the parser reads a missing field as empty. The rule {"x",
    // "1"} takes 6 bytes, 0A 01 78 12 01 31, and the list puts 0A 06 before them.
    if (!source.empty()) rule += LengthDelimited(1, source);
    if (!target.empty()) rule += LengthDelimited(2, target);
    out += LengthDelimited(1, rule);
  }
  return out;
}

TEST(TransliterateRapidResponseTest, AnswersWholePiecesByteForByte) {
  auto rules = TransliterateRapidResponse::Create(
      Rules({{"Дом", "Dom!"}, {"", "(empty)"}, {"мир", "mir"}}));
  ASSERT_THAT(rules, ::lexora::testing::IsOk());
  EXPECT_EQ((*rules)->size(), 3u);

  struct Case {
    std::string text;
    bool found;
    std::string out;
  };
  const Case cases[] = {
      {"Дом", true, "Dom!"},   {"мир", true, "mir"},      {"", true, "(empty)"},
      {"дом", false, "keep"},  {"Дом ", false, "keep"},   {"До", false, "keep"},
      {"Дом мир", false, "keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The preset value shows that a miss leaves `out` alone.
    std::string out = "keep";
    EXPECT_EQ((*rules)->ApplyRules(c.text, &out), c.found);
    EXPECT_EQ(out, c.out);
  }
}

TEST(TransliterateRapidResponseTest, ZeroRulesGiveAnEmptySet) {
  // Zero bytes are a valid message without rules; even the empty text then finds nothing.
  auto rules = TransliterateRapidResponse::Create("");
  ASSERT_THAT(rules, ::lexora::testing::IsOk());
  std::string out;
  EXPECT_FALSE((*rules)->ApplyRules("", &out));
}

TEST(TransliterateRapidResponseTest, BadBytesAreErrorsNotStops) {
  const std::string one_rule = Rules({{"a", "b"}});
  std::string invalid_utf8 = Rules({{"ok", "fine"}});
  // 0xC3 opens a two-byte sequence, but 0x28 cannot continue it. The valid rule before it does not
  // save the list.
  invalid_utf8 += LengthDelimited(1, LengthDelimited(1, "\xC3\x28"));
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  // The truncated list is one byte shorter than its length prefix promises.
  const Case cases[] = {
      {"truncated", one_rule.substr(0, one_rule.size() - 1),
       "Failed to parse rapid response rules proto"},
      {"not a rule list", "\xFF\xFF\xFF", "Failed to parse rapid response rules proto"},
      {"invalid UTF-8 source", invalid_utf8, "Failed to parse rapid response rules proto"},
      {"duplicate source, other target", Rules({{"x", "1"}, {"y", "2"}, {"x", "3"}}),
       "Duplication of source: x"},
      {"duplicate source, same target", Rules({{"x", "1"}, {"x", "1"}}),
       "Duplication of source: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(TransliterateRapidResponse::Create(c.bytes),
                StatusIs(absl::StatusCode::kInternal, HasSubstr(c.message)));
  }
  // The message quotes the failed condition as written in Init, so rewording that expression means
  // changing this text too.
  EXPECT_THAT(TransliterateRapidResponse::Create(Rules({{"x", "1"}, {"x", "3"}})).status().message(),
              HasSubstr("rules_.try_emplace(rule.source(), rule.target()).second"));
}

}  // namespace
}  // namespace translit::api
