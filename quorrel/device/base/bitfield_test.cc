/*
 * Runs FormatBitfieldValue over small tables and compares the exact text, through both the string
 * and the stream overload.
 */
#include "quorrel/device/base/bitfield.h"

#include <cstdint>
#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace quorrel::device {
namespace {

constexpr std::pair<uint32_t, std::string_view> kCaps[] = {{1, "kTransfer"}, {2, "kDispatch"}};

TEST(FormatBitfieldValueTest, WritesNamesThenLeftoverHex) {
  const struct {
    uint32_t value;
    const char* text;
  } kCases[] = {
      {0, ""}, {1, "kTransfer"}, {2, "kDispatch"}, {3, "kTransfer|kDispatch"},
      {5, "kTransfer|4h"}, {4, "4h"}, {0xf0, "f0h"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    // The template argument is spelled out because T cannot be deduced from an array passed as a
    // span.
    EXPECT_EQ(FormatBitfieldValue<uint32_t>(c.value, kCaps), c.text);
  }
}

TEST(FormatBitfieldValueTest, CombinedEntriesListedFirstWin) {
  enum class Bits : uint32_t { kA = 1, kB = 2, kAB = 3 };
  constexpr std::pair<Bits, std::string_view> kTable[] = {
      {Bits::kAB, "kAB"}, {Bits::kA, "kA"}, {Bits::kB, "kB"}};
  // 7 contains kAB (3), which leaves 4; kA and kB no longer match.
  EXPECT_EQ(FormatBitfieldValue<Bits>(static_cast<Bits>(7), kTable), "kAB|4h");
  // 2 lacks bit 1, so kAB is skipped.
  EXPECT_EQ(FormatBitfieldValue<Bits>(Bits::kB, kTable), "kB");

  std::ostringstream stream;
  stream << "x=";
  FormatBitfieldValue<Bits>(stream, Bits::kAB, kTable);
  EXPECT_EQ(stream.str(), "x=kAB");
}

}  // namespace
}  // namespace quorrel::device
