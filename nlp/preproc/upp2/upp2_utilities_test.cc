// The URL and address tests, the length caps and the generated suffix list.
#include "nlp/preproc/upp2/upp2_utilities.h"

#include <string>

#include "absl/strings/str_split.h"
#include "gtest/gtest.h"
#include "nlp/preproc/upp2/public_suffix_data.h"

namespace nlp::universal_preprocessor {
namespace {

// Checks the URL and address tests with tables of texts and expected verdicts, the space test with
// a few direct calls, and the embedded suffix text by walking its lines. A Case pairs a text with
// the answer wanted, and each table test runs its own array of them through one public function.
// The length tests build a text exactly at the cap and then add one byte.
struct Case {
  const char* text;
  bool expected;
};

TEST(IsValidUrlTest, CaseTable) {
  const Case kCases[] = {
      {"", false},
      {".", false},
      {"/", true},
      {"/usr/share", true},
      {"./", true},
      {"../x", true},
      {"..", false},
      // Bare host names go through the retry with "http://".
      {"example.com", true},
      {"example.com/a/b.html", true},
      {"example.com?q=1", true},
      {"example.com:8080", true},
      {"HTTPS://WWW.EXAMPLE.COM/Index", true},
      {"ftp://files.example.org", true},
      {"https://localhost", false},
      {"https://example.notatld", false},
      // Only the last label counts; two letters must be a country code.
      {"bbc.co.uk", true},
      {"www.example.zz", false},
      {"example.de", true},
      // The rest after the scheme needs four bytes.
      {"http://a.b", false},
      {"http://a.io", true},
      {"ios-app://x", false},
      {"morvik-app://com.example.app/open", true},
      {"morvik-app://:1234/x", false},
      {"http:////example.com", true},
      {" \thttp://example.com \r\n", true},
      {"http://example.com/a b", false},
      {"http://example..com", false},
      {"http://.example.com", false},
      {"http://-example_host.com", true},
      {"http://example.com#frag", false},
      {"http://example.com?x#frag", true},
      {"host.nsa", true},
      {"http://HOST.NATO", true},
      {"host.xn--mgbpl2fh", true},
      {"host.xn--mgbai9azgqp6j", true},
      // Raw IPv4: groups are not bounded; exactly three dots; at most 15 bytes.
      {"192.168.0.1", true},
      {"999.999.999.999", true},
      {"10.0.0.1:8080/x", true},
      {"10.0.1", false},
      {"1.2.3.4.5", false},
      {"0001.0002.0003.0004", false},
      {"http://[2001:db8::1]/x", true},
      {"http://[fe80::1%25]/", false},
      {"http://[2001:db8]", false},
      {"http://[]x", false},
      // The empty last label is in the suffix set.
      {"example.com.", true},
      {"example.com./x", true},
      {"user@example.com", false},
      {"mailto://user@example.com", false},
      // Labels under several levels of the list never match: the key is one label.
      {"example.co", true},
      {"example.com.ac", true},
      {"example.com.abc", true},
      {"example.com.xyzzy", false},
      // Internationalised top-level labels are in the list, but the host-name bytes are
      // ASCII only.
      {"example.\xE9\xA6\x99\xE6\xB8\xAF", false},
  };
  for (const Case& c : kCases) {
    // A failed expectation does not stop the loop; the quotes in the message make leading and
    // trailing blanks of the row visible.
    EXPECT_EQ(UPP2Utilities::IsValidUrl(c.text), c.expected) << "'" << c.text << "'";
  }
}

TEST(IsValidUrlTest, LengthCap) {
  const std::string base = "http://example.com/";
  // The base is 19 bytes, so 2029 letters fill the text to 2048, the longest still accepted.
  std::string url = base + std::string(2048 - base.size(), 'a');
  EXPECT_TRUE(UPP2Utilities::IsValidUrl(url));
  url += "a";
  EXPECT_FALSE(UPP2Utilities::IsValidUrl(url));
}

TEST(IsValidAddressTest, CaseTable) {
  const Case kCases[] = {
      {"john.doe@example.com", true},
      {"a@localhost", true},
      {"John Doe <john@example.com>", true},
      {"<john@example.com>", true},
      {"<john@example.com> ", true},
      {" john@example.com", true},
      {"john @ example.com", true},
      {"(comment)john@example.com", true},
      {"john(comment)@example.com", true},
      {"\"john doe\"@example.com", true},
      {"john@[192.168.0.1]", true},
      {"friends: a@b.com, c@d.com;", true},
      {"nobody:;", true},
      {"team: a@b.com, Bob <bob@b.com>;", true},
      {"j\xC3\xBCrgen@m\xC3\xBCller.de", true},
      {"a\\\"b@example.com", false},
      {"\"a\\\"b\"@example.com", true},
      {"first\r\n last <a@b.com>", true},
      {"", false},
      {"john@example.com.", false},
      {"john@example .com", false},
      {"john..doe@example.com", false},
      {".john@example.com", false},
      {"john.@example.com", false},
      {"a@b@example.com", false},
      {"<john@example.com>x", false},
      {"john@example.com foo", false},
      {"a@b.com, c@d.com", false},
      {"friends: a@b.com;  ", false},
      {"example.com", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(UPP2Utilities::IsValidAddress(c.text), c.expected) << "'" << c.text << "'";
  }
}

TEST(IsValidAddressTest, CommentsNestFourDeep) {
  EXPECT_TRUE(UPP2Utilities::IsValidAddress("((((x))))a@b.com"));
  EXPECT_TRUE(UPP2Utilities::IsValidAddress("(a (b (c (d) c) b) a)a@b.com"));
  // Level five finds no rule, so the comment as a whole fails and the address has no legal first
  // byte.
  EXPECT_FALSE(UPP2Utilities::IsValidAddress("(((((x)))))a@b.com"));
}

TEST(IsValidAddressTest, LengthCap) {
  const std::string domain = "@example.com";
  // The domain part is 12 bytes, so 308 letters bring the address to 320; the insert below makes
  // it 321.
  std::string address = std::string(320 - domain.size(), 'a') + domain;
  EXPECT_TRUE(UPP2Utilities::IsValidAddress(address));
  address.insert(0, "a");
  EXPECT_FALSE(UPP2Utilities::IsValidAddress(address));
}

TEST(EmptyOrSpaceOnlyTest, OnlySpacesCount) {
  EXPECT_TRUE(EmptyOrSpaceOnly("", 0));
  EXPECT_TRUE(EmptyOrSpaceOnly("   ", 3));
  EXPECT_FALSE(EmptyOrSpaceOnly(" \t ", 3));
  // The length decides, not the terminator: the x is the third byte and only two are looked at.
  EXPECT_TRUE(EmptyOrSpaceOnly("  x", 2));
}

TEST(PublicSuffixDataTest, IcannSectionWithLeadingEmptyLine) {
  const absl::string_view data(kIcannSuffixData, kIcannSuffixDataSize);
  // Stops the test before front() and back() are called on an empty view.
  ASSERT_GE(data.size(), 2u);
  EXPECT_EQ(data.front(), '\n');
  EXPECT_EQ(data.back(), '\n');
  int rules = 0;
  bool has_com = false;
  bool has_private = false;
  for (const absl::string_view line : absl::StrSplit(data, '\n')) {
    // Splitting a text of newline, "com", newline gives an empty piece, "com" and an empty piece;
    // the outer two are no rules and must not be counted.
    if (line.empty()) continue;
    ++rules;
    EXPECT_EQ(line.find_first_of(" \t/"), absl::string_view::npos) << line;
    has_com |= line == "com";
    // A rule of the list's private section.
    has_private |= line == "blogspot.com";
  }
  // The constant has to be kept in step with the text: adding or dropping a suffix needs a changed
  // count.
  EXPECT_EQ(rules, kIcannSuffixRuleCount);
  EXPECT_TRUE(has_com);
  EXPECT_FALSE(has_private);
}

}  // namespace
}  // namespace nlp::universal_preprocessor
