/*
 * Checks the encodings against known answers, round trips and malformed input. One table drives
 * the four base64 functions in both directions, and the malformed cases expect std::nullopt.
 */
#include "platform/encoding.h"

#include "gtest/gtest.h"

namespace lexora::platform {
namespace {

// RFC 4648 section 10.
struct Base64Case {
  // A plain C string, so a case cannot contain a zero byte: the conversion stops there.
  const char* bytes;
  const char* standard;
  const char* web_safe;
};
constexpr Base64Case kBase64Cases[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
};

TEST(EncodingTest, Base64KnownAnswers) {
  for (const Base64Case& c : kBase64Cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(Base64Encode(c.bytes), c.standard);
    EXPECT_EQ(Base64Decode(c.standard), c.bytes);
    EXPECT_EQ(WebSafeBase64Encode(c.bytes), c.web_safe);
    EXPECT_EQ(WebSafeBase64Decode(c.web_safe), c.bytes);
  }
}

TEST(EncodingTest, StrictDecodeRefusesWhatAnEncoderNeverWrites) {
  // "Zh==" and "Zm9=" have correct padding but non-zero bits after the last byte, and "Zg==Zg=="
  // has padding in the middle.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", " Zm9v", "Zm9v-_", "Zh==", "Zm9=",
                          "====", "Zg==Zg=="}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Base64Decode(bad), std::nullopt);
  }
  EXPECT_EQ(WebSafeBase64Decode("+/+/"), std::nullopt);
  EXPECT_EQ(WebSafeBase64Decode("Z"), std::nullopt);
}

TEST(EncodingTest, GzipRoundTripAndCorruption) {
  const std::string text(10000, 'a');
  auto compressed = GzipCompress(text);
  ASSERT_TRUE(compressed.has_value());
  // A gzip member needs at least 10 bytes of header and 8 of trailer; the check also guards the
  // indexing below.
  ASSERT_GE(compressed->size(), 18u);
  EXPECT_EQ(static_cast<uint8_t>((*compressed)[0]), 0x1f);  // RFC 1952 magic
  EXPECT_EQ(static_cast<uint8_t>((*compressed)[1]), 0x8b);
  EXPECT_EQ(GzipDecompress(*compressed), text);
  EXPECT_EQ(GzipDecompress(*GzipCompress("")), "");
  // Only the last half of the 8-byte trailer is cut: the text itself is all there, yet the result
  // is still refused.
  EXPECT_EQ(GzipDecompress(compressed->substr(0, compressed->size() - 4)), std::nullopt);
  EXPECT_EQ(GzipDecompress("plain text"), std::nullopt);
}

TEST(EncodingTest, Sha256KnownAnswersAndStreaming) {
  EXPECT_EQ(Sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Splitting "abc" over two updates must not change the digest.
  Sha256 hasher;
  EXPECT_EQ(hasher.Update("a"), 1);
  EXPECT_EQ(hasher.Update("bc"), 1);
  std::string hex;
  EXPECT_EQ(hasher.Finish(&hex), 1);
  EXPECT_EQ(hex, Sha256Hex("abc"));
  EXPECT_EQ(hasher.Update("more"), 0);  // finished
}

}  // namespace
}  // namespace lexora::platform
