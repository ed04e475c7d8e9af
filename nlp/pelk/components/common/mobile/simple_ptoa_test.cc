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

}  // namespace
}  // namespace nlp_pelk::mobile
