#include "text/normalize/html_utils.h"

#include <string>

#include "gtest/gtest.h"

namespace {

struct Case {
  const char* input;
  int expected;
  int consumed;  // checked when a reference reads
};

TEST(ReadEntityTest, ReadsReferencesAndRefusesTheRest) {
  const Case kCases[] = {
      // Names: case-sensitive; below U+0100 the ";" may be missing.
      {"&amp;", 0x26, 5},
      {"&AMP;x", 0x26, 5},
      {"&Amp;", -1, 0},
      {"&copy", 0xA9, 5},
      {"&copy2", -1, 0},  // the name runs over letters and digits
      {"&hellip", -1, 0},
      {"&hellip;", 0x2026, 8},
      {"&lang;", 0x2329, 6},
      {"&emdash;", 0x2014, 8},
      {"&Rcaron;", 0x158, 8},
      {"&apos;", 0x27, 6},
      {"&abcdefghijklmnop;", -1, 0},  // longer than any name
      {"&;", -1, 0},
      {"&", -1, 0},
      {"x&amp;", -1, 0},
      // Numbers: at least 4 bytes from the "&", no zero value, ";" optional.
      {"&#39;", 0x27, 5},
      {"&#35;", 0x23, 5},
      {"&#233", 0xE9, 5},
      {"&#xE9;", 0xE9, 6},
      {"&#XE9;", 0xE9, 6},
      {"&#x00e9;", 0xE9, 8},
      {"&#7", -1, 0},
      {"&#;", -1, 0},
      {"&#0;", -1, 0},
      {"&#x0;", -1, 0},
      {"&#xG;", -1, 0},
      {"&#-1;", -1, 0},
      // The table for 0 to 255 and the values no text may carry.
      {"&#1;", 0x20, 4},
      {"&#9;", 0x09, 4},
      {"&#13;", 0x0D, 5},
      {"&#127;", 0x20, 6},
      {"&#128;", 0x20AC, 6},
      {"&#129;", 0x20, 6},
      {"&#x9F;", 0x178, 6},
      {"&#160;", 0xA0, 6},
      {"&#xD800;", 0xFFFD, 8},
      {"&#xFDD0;", 0xFFFD, 8},
      {"&#xFFFE;", 0xFFFD, 8},
      {"&#x1FFFF;", 0xFFFD, 9},
      {"&#x10FFFD;", 0x10FFFD, 10},
      {"&#x110000;", 0xFFFD, 10},
      {"&#x123456789;", 0xFFFD, 13},
      {"&#99999999999999999999;", 0xFFFD, 23},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    const std::string input(c.input);
    int consumed = -7;
    EXPECT_EQ(utf8::HtmlUtils::ReadEntity(input.data(), static_cast<int>(input.size()), &consumed),
              c.expected);
    if (c.expected >= 0) {
      EXPECT_EQ(consumed, c.consumed);
    }
  }
}

TEST(ReadEntityTest, ReadsOnlyTheAvailableBytes) {
  int consumed = -7;
  EXPECT_EQ(utf8::HtmlUtils::ReadEntity("&amp;", 0, &consumed), -1);
  EXPECT_EQ(consumed, 0);
  // "&#65" of "&#65;" is still a reference, without its ";".
  EXPECT_EQ(utf8::HtmlUtils::ReadEntity("&#65;", 4, &consumed), 'A');
  EXPECT_EQ(consumed, 4);
  EXPECT_EQ(utf8::HtmlUtils::ReadEntity("&#65;", 3, &consumed), -1);
  EXPECT_EQ(utf8::HtmlUtils::ReadEntity("&hellip;", 7, &consumed), -1);
}

}  // namespace
