#include "nlp/preproc/upp2/script_lookup.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "nlp/preproc/upp2/upp2_utilities.h"
#include "unicode/uscript.h"

namespace nlp::universal_preprocessor {
namespace {

TEST(ScriptBackMappingTest, Entries) {
  const auto map = UPP2Utilities::GetScriptEnumMap();
  EXPECT_EQ(map.size(), 4484u);
  EXPECT_EQ(map.size(), static_cast<size_t>(UPP2Utilities::kScriptBackMappingSize));
  const struct {
    int code_point;
    int script;  // -1: absent
  } kCases[] = {
      {0x0250, UScript_COMMON},
      {0x02B8, UScript_COMMON},
      {0x02B9, -1},
      {0x0373, -1},
      {0x0374, UScript_GREEK},
      {0x0375, -1},
      {0xFB00, UScript_HEBREW},
      {0xFF21, UScript_COMMON},
      {0x0041, -1},
      {0x0300, UScript_COMMON},
      {0xA878, UScript_PHAGS_PA},
      {0xA87F, UScript_PHAGS_PA},
      {0xFFDF, UScript_KATAKANA},
      {0xFFE0, -1},
  };
  for (const auto& c : kCases) {
    const auto it = map.find(c.code_point);
    EXPECT_EQ(it == map.end() ? -1 : static_cast<int>(it->second), c.script)
        << std::hex << c.code_point;
  }
}

TEST(GetUnicodeScriptTest, BackMappingThenAsciiThenBlocksThenProperty) {
  const struct {
    int code_point;
    UnicodeScript script;
  } kCases[] = {
      {0x0000, UScript_COMMON},
      {0x0041, UScript_LATIN},
      {0x007A, UScript_LATIN},
      {0x0031, UScript_COMMON},
      {0xFF21, UScript_COMMON},    // back-mapped before the block table says Common anyway
      {0x0301, UScript_COMMON},    // Inherited today, kept Common
      {0x00E9, UScript_LATIN},     // a Latin block: the property decides
      {0x00D7, UScript_COMMON},    // × in a Latin block
      {0x0430, UScript_CYRILLIC},  // block table
      {0x4E00, UScript_HAN},
      {0x3042, UScript_HIRAGANA},
      {0x30FC, UScript_KATAKANA},  // back-mapped
      {0x3005, UScript_COMMON},    // back-mapped
      {0xAC00, UScript_HANGUL},
      {0x0E01, UScript_THAI},
      {0x10400, UScript_DESERET},  // beyond the block table
      {0x20000, UScript_HAN},
      {0x1F600, UScript_COMMON},
      // Unicode 15.1's CJK Extension I is unassigned in ICU 72 (Unicode 15.0): Common.
      {0x2EBF0, UScript_COMMON},
      {0x10FFFF, UScript_COMMON},
      {0x110000, UScript_COMMON},
      {-1, UScript_COMMON},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(GetUnicodeScript(c.code_point), c.script) << std::hex << c.code_point;
  }
}

// The look-up reads the ranges, the map lists their code points: every listed code point
// answers its listed script, including those whose block or property says otherwise.
TEST(GetUnicodeScriptTest, EveryBackMappedCodePointAnswersItsScript) {
  int32_t last = -1;
  size_t code_points = 0;
  for (const UPP2Utilities::ScriptRange& range : UPP2Utilities::ScriptBackMappingRanges()) {
    ASSERT_GT(range.first, last);
    ASSERT_LE(range.first, range.last);
    ASSERT_LE(range.last, 0xFFFF);
    last = range.last;
    code_points += static_cast<size_t>(range.last - range.first + 1);
  }
  const auto map = UPP2Utilities::GetScriptEnumMap();
  EXPECT_EQ(code_points, map.size());
  for (const auto& [code_point, script] : map) {
    ASSERT_EQ(GetUnicodeScript(code_point), script) << std::hex << code_point;
  }
}

TEST(GetUnicodeScriptTest, IcuCodesOutsideTheScriptListAreCommon) {
  EXPECT_EQ(ScriptFromIcuCode(USCRIPT_LATIN), UScript_LATIN);
  EXPECT_EQ(ScriptFromIcuCode(USCRIPT_INHERITED), UScript_INHERITED);
  EXPECT_EQ(ScriptFromIcuCode(USCRIPT_NAG_MUNDARI), UScript_NAG_MUNDARI);
  EXPECT_EQ(ScriptFromIcuCode(USCRIPT_UNKNOWN), UScript_COMMON);
  EXPECT_EQ(ScriptFromIcuCode(USCRIPT_KATAKANA_OR_HIRAGANA), UScript_COMMON);
  EXPECT_EQ(ScriptFromIcuCode(USCRIPT_BLISSYMBOLS), UScript_COMMON);
  // Past this ICU's codes, where later versions put the Nastaliq variant of Arabic.
  EXPECT_EQ(ScriptFromIcuCode(USCRIPT_CODE_LIMIT), UScript_COMMON);
  EXPECT_EQ(ScriptFromIcuCode(-1), UScript_COMMON);
}

TEST(GetUnicodeScriptTest, FirstCallsFromManyThreadsAgree) {
  std::vector<std::thread> threads;
  std::vector<int> results(8, -1);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&results, i] { results[i] = GetUnicodeScript(0x0374); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const int result : results) EXPECT_EQ(result, UScript_GREEK);
}

}  // namespace
}  // namespace nlp::universal_preprocessor
