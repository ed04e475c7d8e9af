/*
 * Pins the bytes that the two token encodings write, using literal hex, and checks that the same
 * bytes decode back to the text. Each test sets a language first, because the coders refuse to
 * work without one, and then goes through encoding, whole-string decoding and splitting into
 * tokens. The last test sends both classes through the name-headed stored form and the factory,
 * and compares the reloaded object with the one that was persisted. Output strings and token lists
 * are cleared or made anew between calls, since the coders append.
 */
#include "i18n/input/engine/hmm/internal/storage/token_encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/hex_bytes.h"
#include "base/testing/log_capture.h"
#include "i18n/input/engine/formats/language.pb.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using engine::testing::ChunkBytes;
using engine::testing::ChunkOf;
using ::lexora::testing::Hex;
using ::lexora::testing::ScopedLogCapture;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Turns a failed Encode into the word "refused", which hex output can't equal, so one string
// comparison covers both outcomes.
std::string Encoded(const TokenEncodingInterface& encoding, const std::string& text) {
  std::string out;
  return encoding.Encode(text, &out) ? Hex(out) : "refused";
}

TEST(UnicodeBlockEncodingTest, KoreanJamoWithSeparators) {
  UnicodeBlockEncoding encoding;
  ASSERT_TRUE(encoding.SetLanguage(proto::KOREAN));
  // U+3131 is stored as 81, so the base is 0x3131 - 0x81 = 0x30B0, and U+314F becomes 0x314F -
  // 0x30B0 = 9F.
  EXPECT_EQ(Encoded(encoding, "ㄱㅏ"), "81 09 9F");
  std::vector<std::string> tokens;
  ASSERT_TRUE(encoding.DecodeToTokens("\x81\x09\x9F", &tokens));
  EXPECT_THAT(tokens, ElementsAre("ㄱㅏ"));
  tokens.clear();
  // Without a 09 between them, two neighbouring characters are two tokens.
  ASSERT_TRUE(encoding.DecodeToTokens("\x81\x9F", &tokens));
  EXPECT_THAT(tokens, ElementsAre("ㄱ", "ㅏ"));
  // A separator must stand between two characters: leading, trailing and doubled ones fail.
  for (const char* bad : {"\x09\x81", "\x81\x09", "\x81\x09\x09\x9F"}) {
    EXPECT_FALSE(encoding.DecodeToTokens(bad, &tokens)) << Hex(bad);
  }
  std::string decoded;
  // The literal is split because a hex escape takes every hex digit after it, so an "a" directly
  // behind 9F would become part of the escape.
  ASSERT_TRUE(
      encoding.Decode("\x81\x09\x9F"
                      "a",
                      &decoded));
  EXPECT_EQ(decoded, "ㄱㅏa");
  // The separator byte in the text, a character outside the block, a cut sequence.
  EXPECT_EQ(Encoded(encoding, "\t"), "refused");
  EXPECT_EQ(Encoded(encoding, "가"), "refused");
  // These are the first two of the three UTF-8 bytes of U+3131.
  EXPECT_EQ(Encoded(encoding, "\xE3\x84"), "refused");
  UnicodeBlockEncoding lexicon(/*use_separator=*/false);
  ASSERT_TRUE(lexicon.SetLanguage(proto::KOREAN));
  EXPECT_EQ(Encoded(lexicon, "ㄱㅏ"), "81 9F");
  // With separators off nothing shows where a token ends, so even one valid byte is refused.
  EXPECT_FALSE(lexicon.DecodeToTokens("\x81", &tokens));
}

TEST(UnicodeBlockEncodingTest, LanguagesAndTheirControlBytes) {
  UnicodeBlockEncoding bengali;
  ASSERT_TRUE(bengali.SetLanguage(proto::BENGALI));
  EXPECT_EQ(Encoded(bengali, "\u200D"), "02");
  std::string decoded;
  ASSERT_TRUE(bengali.Decode("\x02", &decoded));
  EXPECT_EQ(decoded, "\u200D");
  // Byte 02 already stands for U+200D in Bengali, so a literal 02 in the text could not be decoded
  // back to itself.
  EXPECT_EQ(Encoded(bengali, "\x02"), "refused");
  // The one block that does not start at a multiple of 0x80, and Bopomofo's tone marks.
  UnicodeBlockEncoding oriya;
  ASSERT_TRUE(oriya.SetLanguage(proto::ORIYA));
  EXPECT_EQ(Encoded(oriya, "\u0B01"), "80");
  UnicodeBlockEncoding bopomofo;
  ASSERT_TRUE(bopomofo.SetLanguage(proto::CHINESE_T));
  EXPECT_EQ(Encoded(bopomofo, "\u3105\u02C7"), "80 09 03");
  // Switching language drops the previous control bytes.
  ASSERT_TRUE(bengali.SetLanguage(proto::TAMIL));
  EXPECT_EQ(Encoded(bengali, "\x02"), "02");
}

TEST(UnicodeBlockEncodingTest, WithoutALanguageEverythingFails) {
  ScopedLogCapture log;
  UnicodeBlockEncoding encoding;
  EXPECT_FALSE(encoding.SetLanguage(0));
  EXPECT_THAT(log.messages(), Contains("Unsupported language : 0"));
  std::string out;
  std::vector<std::string> tokens;
  // Plain ASCII needs a language too, although it doesn't depend on the base.
  EXPECT_FALSE(encoding.Encode("a", &out));
  EXPECT_FALSE(encoding.Decode("a", &out));
  EXPECT_FALSE(encoding.DecodeToTokens("a", &tokens));
}

TEST(UnicodeBlock256EncodingTest, GroupsOfEight) {
  UnicodeBlock256Encoding urdu;
  ASSERT_TRUE(urdu.SetLanguage(proto::URDU));
  struct Case {
    std::string text;
    std::string hex;
  };
  // Bits count from the lowest. "ab" sets bits 0 and 1 for its letters and bit 2 for the
  // terminator, 1 + 2 + 4 = 07. Eight letters fill a group, so the terminator opens a second one,
  // 01 FF. U+0627 is offset 27 from 0x600 with its bit clear, which leaves 02 for the terminator;
  // in the last case it clears bit 1 of a full group, giving FD.
  const std::vector<Case> cases = {
      {"ab", "07 61 62 FF"},
      {"abcdefgh", "FF 61 62 63 64 65 66 67 68 01 FF"},
      {"\u0627", "02 27 FF"},
      {"a\u0627bcdefg\u0628", "FD 61 27 62 63 64 65 66 67 02 28 FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encoded(urdu, c.text), c.hex) << c.text;
    std::string encoded;
    ASSERT_TRUE(urdu.Encode(c.text, &encoded));
    std::string decoded;
    ASSERT_TRUE(urdu.Decode(encoded, &decoded));
    EXPECT_EQ(decoded, c.text);
  }
  ScopedLogCapture log;
  EXPECT_EQ(Encoded(urdu, "A\u4E00"), "refused");
  EXPECT_THAT(log.messages(), Contains("Unicode is out of range: 19968 in A\u4E00"));
  // Empty text is an error and is not written as a lone terminator.
  EXPECT_EQ(Encoded(urdu, ""), "refused");
  std::string decoded;
  // Bit 0 promises an ASCII element, but 80 is not ASCII.
  EXPECT_FALSE(urdu.Decode("\x01\x80", &decoded));
  EXPECT_THAT(log.messages(), Contains(HasSubstr("Wrong encoding string: ")));

  // The second call appends, giving 07 61 62 FF 06 27 63 FF, and the terminators are what split it
  // again.
  std::string two;
  ASSERT_TRUE(urdu.Encode("ab", &two));
  ASSERT_TRUE(urdu.Encode("\u0627c", &two));
  std::vector<std::string> tokens;
  ASSERT_TRUE(urdu.DecodeToTokens(two, &tokens));
  EXPECT_THAT(tokens, ElementsAre("ab", "\u0627c"));
  tokens.clear();
  // A lone indicator byte has no element behind it; it is accepted and yields no token.
  ASSERT_TRUE(urdu.DecodeToTokens("\x01", &tokens));
  EXPECT_TRUE(tokens.empty());
}

TEST(TokenEncodingTest, StoredFormsAreBitExactAndNameHeaded) {
  UnicodeBlockEncoding bengali;
  ASSERT_TRUE(bengali.SetLanguage(proto::BENGALI));
  UnicodeBlock256Encoding urdu;
  ASSERT_TRUE(urdu.SetLanguage(proto::URDU));
  struct Case {
    const TokenEncodingInterface* encoding;
    std::string hex;
  };
  // Integers are little-endian: 25 is language 37 and 32 is language 50.
  const std::vector<Case> cases = {
      {&bengali, "25 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"},
      {&urdu, "32 00 00 00 00 00 00 00 FF 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    MemoryChunk chunk;
    MemoryChunkStoragePersister persister(&chunk);
    ASSERT_TRUE(storage_utils::PersistModelWithNameHeader8BytesAligned(*c.encoding, &persister));
    const std::string image = ChunkBytes(chunk);
    const std::string name = c.encoding->GetClassName();
    // The header is four bytes plus the name, rounded up to 8: a name of 20 gives 24, and one of
    // 23 gives 27, so 32.
    const size_t header = (4 + name.size() + 7) / 8 * 8;
    EXPECT_EQ(Hex(image.substr(header)), c.hex) << name;
    size_t cursor = 0;
    std::unique_ptr<TokenEncodingInterface> loaded =
        storage_utils::CreateModelWithNameHeaderAligned<TokenEncodingInterface,
                                                        TokenEncodingFactory>(ChunkOf(image), 8,
                                                                              &cursor);
    ASSERT_NE(loaded, nullptr) << name;
    EXPECT_EQ(cursor, image.size());
    EXPECT_EQ(loaded->GetClassName(), name);
    // For Bengali this is 02 only if loading brought back the language's control bytes as well as
    // its number.
    EXPECT_EQ(Encoded(*loaded, "\u200D"), Encoded(*c.encoding, "\u200D"));
    // Every cut of the image is refused.
    for (size_t length = 0; length < image.size(); ++length) {
      size_t at = 0;
      // The extra parentheses keep the comma between the template arguments from splitting the
      // macro's arguments.
      EXPECT_EQ((storage_utils::CreateModelWithNameHeaderAligned<TokenEncodingInterface,
                                                                 TokenEncodingFactory>(
                    ChunkOf(image.substr(0, length)), 8, &at)),
                nullptr);
      EXPECT_EQ(at, 0u);
    }
  }
  EXPECT_EQ(TokenEncodingFactory::CreateByTypeName("UnicodeBlock128Encoding"), nullptr);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
