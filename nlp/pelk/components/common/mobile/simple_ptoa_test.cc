/*
 * Checks address formatting and parsing, each alone and as a round trip, with null and the
 * all-ones address as the extremes.
 */
#include "nlp/pelk/components/common/mobile/simple_ptoa.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace nlp_pelk::mobile {
namespace {

TEST(SimplePtoaTest, LowerCaseHexWithoutPrefixOrLeadingZeros) {
  EXPECT_EQ(SimplePtoa(reinterpret_cast<const void*>(uintptr_t{0x1F00})), "1f00");
  EXPECT_EQ(SimplePtoa(nullptr), "0");
  EXPECT_EQ(SimplePtoa(reinterpret_cast<const void*>(~uintptr_t{0})),
            std::string(sizeof(uintptr_t) * 2, 'f'));
}

TEST(SimpleAtopTest, InvertsSimplePtoa) {
  static const char kByte = 0;
  for (const void* p : {static_cast<const void*>(&kByte), static_cast<const void*>(nullptr),
                        reinterpret_cast<const void*>(uintptr_t{0x1F00}),
                        reinterpret_cast<const void*>(~uintptr_t{0})}) {
    // Starts from a non-null value, so the null case passes only if SimpleAtop really writes its
    // result.
    void* back = reinterpret_cast<void*>(uintptr_t{1});
    ASSERT_TRUE(SimpleAtop(SimplePtoa(p), &back));
    EXPECT_EQ(back, p);
  }
  void* parsed = nullptr;
  EXPECT_TRUE(SimpleAtop(" 0x1F00 ", &parsed));
  EXPECT_EQ(parsed, reinterpret_cast<void*>(uintptr_t{0x1F00}));
}

TEST(SimpleAtopTest, RefusesMalformedTexts) {
  // The text of a 1 and sixteen zeros is 2^64, one more than a uint64_t can hold, so it tests
  // overflow rather than spelling.
  for (const char* text : {"", "1f0g", "-1f", "0x", "1 f", "10000000000000000", "\"12\""}) {
    SCOPED_TRACE(text);
    void* untouched = reinterpret_cast<void*>(uintptr_t{7});
    EXPECT_FALSE(SimpleAtop(text, &untouched));
    EXPECT_EQ(untouched, reinterpret_cast<void*>(uintptr_t{7}));
  }
  // The text is well formed here, so only the null `out` can cause the refusal.
  EXPECT_FALSE(SimpleAtop("1f", nullptr));
}

}  // namespace
}  // namespace nlp_pelk::mobile
