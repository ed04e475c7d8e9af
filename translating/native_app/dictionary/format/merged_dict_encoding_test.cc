/*
 * Checks the conversions between UTF-8, Unicode and a package's internal character codes, and the
 * look-ups from word numbers to text, against small dictionaries built in memory. A
 * DictFileBuilder writes the bytes, AddSegments cuts them into segments, and the calls under test
 * read through an encoding anchor or a bound image. The encoding anchor holds addresses inside the
 * fixture's own string, so that string must outlive it.
 */
#include "translating/native_app/dictionary/format/merged_dict_encoding.h"

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_test_util.h"

namespace translating::native_app::mergeddict {
namespace {

using ::lexora::dict_writer::DictFileBuilder;

using testing::U8;

// One Encoding segment written by the writer, read back through the anchor.
class EncodingFixture {
 public:
  // The segment list may go out of scope here because it holds only addresses into file_. The
  // anchor does too, so file_ must not be changed after this.
  explicit EncodingFixture(const lexora::dict_writer::EncodingTables& tables) {
    DictFileBuilder builder("de", "en");
    builder.AddEncoding(tables);
    builder.AddEnd();
    file_ = builder.Finish();
    std::vector<SegmentArea> list;
    // True only if an End segment closes the chain exactly at the file's length, hence AddEnd
    // before Finish.
    EXPECT_TRUE(AddSegments(U8(file_), file_.size(), &list));
    EXPECT_THAT(ValidateSegment(list[0]), lexora::testing::IsOk());
    anchor_ = EncodingSegmentToAnchor(list[0]);
  }
  const EncodingSegmentAnchor& enc() const { return anchor_; }

 private:
  std::string file_;
  EncodingSegmentAnchor anchor_;
};

TEST(OneByteEncodingTest, ConvertsThroughTheTables) {
  const EncodingFixture fixture(testing::ToyLatinEncoding());
  const EncodingSegmentAnchor& enc = fixture.enc();
  EXPECT_EQ(enc.charactersize, 1u);
  EXPECT_EQ(enc.fromunicount, 3u);
  EXPECT_EQ(enc.builddate, 20231015u);
  // r é s u m é: é is code 0x81 in this encoding.
  EXPECT_EQ(UTF8ToInternal(enc, "r\xC3\xA9sum\xC3\xA9"), "r\x81sum\x81");
  EXPECT_EQ(InternalToUTF8(enc, "r\x81sum\x81"), "r\xC3\xA9sum\xC3\xA9");
  // One character without a code replaces the whole result, not just its own place. The literal is
  // split because a hex escape would otherwise take the following e as another digit.
  EXPECT_EQ(UTF8ToInternal(enc, "stra\xC3\x9F" "e"), "-BOGUS-");  // ß has no code
  EXPECT_EQ(UTF8ToInternal(enc, ""), "");
  // Unlike UTF8ToInternal, the caps conversion passes a character without a code through
  // unchanged.
  EXPECT_EQ(UTF8ToCapsUTF8(enc, "r\xC3\xA9sum\xC3\xA9 \xC3\x9F"), "R\xC3\x89SUM\xC3\x89 \xC3\x9F");
  EXPECT_EQ(ToInternal(enc, 0x00FC), 0x83);
  // The string form looks at the first character alone; "tat" is ignored.
  EXPECT_EQ(ToInternal(enc, "\xC3\xA9tat"), 0x81);
  EXPECT_EQ(ToInternal(enc, 0x00E8), -1);
  EXPECT_EQ(ToUpper(enc, 0x81), 0x82);
  EXPECT_EQ(ToLower(enc, 0x82), 0x81);
  EXPECT_EQ(ToUnaccented(enc, 0x81), 'e');
  // Past the 256 codes of a one-byte encoding this gives -1, while ToUpper and ToUnicode below
  // hand the input back.
  EXPECT_EQ(ToUnaccented(enc, 300), -1);
  EXPECT_EQ(ToHash(enc, 0x81), 5);
  EXPECT_EQ(ToHash(enc, ' '), -1);
  EXPECT_EQ(ToHashClamp(enc, ' '), 0);
  EXPECT_EQ(ToHash(enc, 256), -1);
  EXPECT_EQ(ToUpper(enc, 256), 256);
  // Both 'e' and code 0x81 belong to hash 5, and the way back yields the plain letter. The table
  // has 32 entries, so 32 and -1 fall outside it and give 63, a question mark.
  EXPECT_EQ(FromHash(enc, 5), 'e');
  EXPECT_EQ(FromHash(enc, 32), 63);
  EXPECT_EQ(FromHash(enc, -1), 63);
  EXPECT_EQ(ToUnicode(enc, 0x81), 0xE9);
  EXPECT_EQ(ToUnicode(enc, 300), 300);
}

TEST(OneByteEncodingTest, AsciiNeedsNoTable) {
  lexora::dict_writer::EncodingTables empty = lexora::dict_writer::OneByteEncoding({});
  const EncodingFixture fixture(empty);
  EXPECT_EQ(fixture.enc().fromunicount, 0u);
  // Printable ASCII maps to itself even with no entries in the table; 31, just below the space,
  // has no code.
  EXPECT_EQ(ToInternal(fixture.enc(), 'A'), 65);
  EXPECT_EQ(UTF8ToInternal(fixture.enc(), "Ab1 ~"), "Ab1 ~");
  EXPECT_EQ(ToInternal(fixture.enc(), 31), -1);
}

TEST(OtherEncodingsTest, TwoByteAndBadCharacterSizes) {
  // U+4Exx is internal block 0x10.
  const EncodingFixture fixture(lexora::dict_writer::TwoByteEncoding({{0x4E, 0x10}, {0x30, 0x02}}));
  const EncodingSegmentAnchor& enc = fixture.enc();
  // Only the high byte is translated: 0x4E becomes 0x10 and the low byte 0x2D is kept.
  EXPECT_EQ(UTF8ToInternal(enc, "\xE4\xB8\xAD"), "\x10\x2D");  // U+4E2D
  // The third byte is half a character and is dropped.
  EXPECT_EQ(InternalToUTF8(enc, std::string("\x10\x2D\x02", 3)), "\xE4\xB8\xAD");
  EXPECT_EQ(ToUnicode(enc, 0x102D), 0x4E2D);
  EXPECT_EQ(ToInternal(enc, 0x3042), 0x0242);
  // U+0061 has high byte 0, for which this encoding defines no block.
  EXPECT_EQ(UTF8ToInternal(enc, "a"), "-BOGUS-");
  EXPECT_EQ(UTF8ToCapsUTF8(enc, "ab"), "ab");

  auto odd = lexora::dict_writer::OneByteEncoding({});
  // ValidateSegment does not look at the character size, so the fixture still builds and the
  // conversions themselves must report it.
  odd.charactersize = 3;
  const EncodingFixture bad(odd);
  EXPECT_EQ(UTF8ToInternal(bad.enc(), "a"), "-BOGUS_charactersize-");
  EXPECT_EQ(InternalToUTF8(bad.enc(), "a"), "-BOGUS_charactersize-");
  // EncodingSegmentToAnchor also returns a default anchor when a segment is too short for the
  // tables.
  EXPECT_EQ(InternalToUTF8(EncodingSegmentAnchor{}, "a"), "-BOGUS_charactersize-");
}

TEST(Utf8Test, DecodesAndEncodes) {
  std::string_view text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  EXPECT_EQ(NextUTF8Char(&text), 'a');
  EXPECT_EQ(NextUTF8Char(&text), 0xE9);
  // GetUTF8Char only peeks, so the same character is read again by the next call.
  EXPECT_EQ(GetUTF8Char(text), 0x4E2D);
  EXPECT_EQ(NextUTF8Char(&text), 0x4E2D);
  EXPECT_EQ(NextUTF8Char(&text), 0x1F600);
  EXPECT_TRUE(text.empty());
  // A sequence cut off by the end of the view takes only what is there.
  const std::string buffer = "\xE4\xB8\xAD";
  // The third byte exists in the buffer but not in the view. The result is 0x138, made of 4 from
  // the lead byte and 0x38 from the one continuation byte.
  std::string_view cut(buffer.data(), 2);
  EXPECT_EQ(NextUTF8Char(&cut), (0x4 << 6) | 0x38);
  EXPECT_TRUE(cut.empty());

  std::string out;
  // Appending spells the capital sharp s as two letters, while ToUTF8 keeps the character.
  AppendUTF8Char(0x1E9E, &out);
  EXPECT_EQ(out, "SS");
  EXPECT_EQ(ToUTF8(0x1E9E), "\xE1\xBA\x9E");
  EXPECT_EQ(ToUTF8(0xE9), "\xC3\xA9");
  EXPECT_EQ(ToUTF8(0x1F600), "\xF0\x9F\x98\x80");
  EXPECT_EQ(ToUTF8(-1), "\xFF");
  EXPECT_EQ(UTF8CharCount("\xC3\xA9"), 1u);
  EXPECT_EQ(UTF8CharCount("a\xE4\xB8\xAD" "b"), 3u);
  EXPECT_EQ(OcrWordToUTF8(std::string("\x01\x02\x1A", 3)), "abz");
}

TEST(ScriptTest, SpacesBetweenUnsegmentedCharacters) {
  EXPECT_TRUE(IsUnsegmentedLanguageChar(0x4E2D));
  EXPECT_TRUE(IsUnsegmentedLanguageChar(0x0E01));
  EXPECT_FALSE(IsUnsegmentedLanguageChar(0x0F00));
  EXPECT_EQ(MakePhraseCharPerWord("\xE4\xB8\xAD\xE6\x96\x87"), "\xE4\xB8\xAD \xE6\x96\x87");
  // The space goes after an unsegmented character, not before one: this text stays whole, while
  // the Thai letter followed by x below is split.
  EXPECT_EQ(MakePhraseCharPerWord("a\xE4\xB8\xAD"), "a\xE4\xB8\xAD");
  EXPECT_EQ(MakePhraseCharPerWord("\xE4\xB8\xAD b"), "\xE4\xB8\xAD b");
  EXPECT_EQ(MakePhraseCharPerWord("\xE0\xB8\x81x"), "\xE0\xB8\x81 x");
}

// A de-en package, source de (side A): words, Translates and a transliteration segment.
class WordNumberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DictFileBuilder builder("de", "en");
    builder.AddEncoding(testing::ToyLatinEncoding());
    std::vector<uint32_t> numbers;
    // Numbers are returned in input order but given by word length: "ja" with two bytes gets 2,
    // the six-byte word gets 3.
    source_ = builder.AddWords(kSegSharedWordsLangA, 2, {"r\x81sum\x81", "ja"}, {}, &numbers);
    EXPECT_THAT(numbers, ::testing::ElementsAre(3, 2));
    builder.AddWords(kSegSharedWordsLangB, 2, {"yes", "resume"}, {}, &numbers);
    EXPECT_THAT(numbers, ::testing::ElementsAre(2, 3));
    // The mapping is indexed by word number: entry 2 holds 2, the number of "YES", and word 3 lies
    // past its end.
    builder.AddTransliteration(kSegTransliterationLangB, 2, {"YES"}, {0, 0, 2});
    builder.AddEnd();
    file_ = builder.Finish();
    // A fatal failure in SetUp keeps the test body from running on an unbound state_.
    ASSERT_TRUE(testing::BindForTest({MemoryArea{U8(file_), static_cast<uint32_t>(file_.size())}},
                                     0, &state_));
  }
  lexora::dict_writer::SegmentRef source_;
  std::string file_;
  MergedDictImage state_;
};

TEST_F(WordNumberTest, MapsNumbersToText) {
  EXPECT_EQ(SrcNumToInternal(state_, 3), "r\x81sum\x81");
  EXPECT_EQ(SrcNumToUTF8(state_, 3), "r\xC3\xA9sum\xC3\xA9");
  EXPECT_EQ(SrcNumToUTF8(state_, 2), "ja");
  // Numbers below the segment's first, 2, and past its last, 3, have different markers.
  EXPECT_EQ(SrcNumToInternal(state_, 1), "-IDENTITY-");
  EXPECT_EQ(SrcNumToInternal(state_, 9), "-bogus-");
  EXPECT_EQ(TargNumToUTF8(state_, 3), "resume");
  EXPECT_EQ(TargNumToUTF8(state_, 3, 1), "Resume");
  EXPECT_EQ(TargNumToUTF8(state_, 2, 2), "YES");
  EXPECT_EQ(ABNumToUTF8(state_.src_encoding, state_.src_word_segments, 3), "r\xC3\xA9sum\xC3\xA9");
  EXPECT_EQ(LookupTranslit(state_, 2), 2u);
  EXPECT_EQ(TranslitToUTF8(state_, LookupTranslit(state_, 2)), "YES");
  EXPECT_EQ(LookupTranslit(state_, 3), 0u);    // past the mapping
  EXPECT_EQ(LookupTranslit(state_, 1u << 30), 0u);
  EXPECT_EQ(LookupTranslit(MergedDictImage(), 2), 0u);
}

TEST_F(WordNumberTest, SideHelpers) {
  // In file order: encoding, side A words, side B words, transliteration, End. Indexes 1 and 2
  // below are therefore the two word segments.
  ASSERT_EQ(state_.segments.size(), 5u);
  EXPECT_EQ(&GetEncAB(state_, state_.segments[1]), &state_.src_encoding);
  EXPECT_EQ(&GetEncBA(state_, state_.segments[1]), &state_.trg_encoding);
  EXPECT_EQ(&GetEncAB(state_, state_.segments[2]), &state_.trg_encoding);
  EXPECT_EQ(GetSrcDefVecAB(state_, 0).size(), 1u);
  EXPECT_EQ(GetTargDefVecAB(state_, 1).size(), 1u);
  EXPECT_EQ(GetTargDefVecAB(state_, 1)[0].offset, state_.segments[2].offset);
  // SetUp adds no Translates segment, so there is none to return.
  EXPECT_EQ(GetTransAB(state_, state_.segments[1]), nullptr);
}

}  // namespace
}  // namespace translating::native_app::mergeddict
