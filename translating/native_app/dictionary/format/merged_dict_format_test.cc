/*
 * Checks the reader of a segmented binary dictionary image against bytes worked out by hand and
 * against images made by DictFileBuilder. The usual path is builder, Finish, AddSegments, then the
 * checks and field readers on the gathered areas. Areas and anchors point into the image string,
 * so that string has to stay alive while they are used. A header and a segment each hold a word at
 * byte 12 that brings their word sum to 0xFFFFFFFF, so tests that change bytes seal the sum again
 * when another check is the one under test.
 */
#include "translating/native_app/dictionary/format/merged_dict_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/internal/merged_dict_print.h"
#include "translating/native_app/dictionary/format/merged_dict_dump.h"
#include "translating/native_app/dictionary/format/merged_dict_encoding.h"
#include "translating/native_app/dictionary/format/merged_dict_test_util.h"

namespace translating::native_app::mergeddict {
namespace {

using ::lexora::dict_writer::DictFileBuilder;
using ::lexora::dict_writer::NgramNode;
using ::lexora::dict_writer::PhraseOption;
using ::lexora::dict_writer::PhraseRecord;
using ::lexora::dict_writer::SegmentRef;
using ::lexora::dict_writer::Widths;
using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using lexora::testing::GuardedImage;

// Takes ints so that values above 0x7F can be written in a braced list without a narrowing error;
// the cast keeps the low eight bits.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Little-endian words as bytes.
std::string Words(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words) {
    // Shifting fixes the byte order whatever the host uses: 0x6564 becomes 'd', 'e', 0, 0, which
    // is how a language name fits in a word.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(w >> (8 * i)));
  }
  return out;
}

using testing::U8;
// Borrows the string's bytes, so the string must outlive the MemoryArea.
MemoryArea Area(const std::string& s) {
  return MemoryArea{U8(s), static_cast<uint32_t>(s.size())};
}

// Re-seals the checksum of the segment at offset and then of the whole file.
void Reseal(std::string* file, uint32_t segment_offset, uint32_t segment_length) {
  // The segment comes first because its checksum word is itself part of the bytes that the file's
  // sum covers. Sealing the file first would leave its sum wrong as soon as the segment's word
  // changed.
  std::vector<uint8_t> seg(file->begin() + segment_offset,
                           file->begin() + segment_offset + segment_length);
  lexora::dict_writer::SealChecksum(&seg, 12);
  std::copy(seg.begin(), seg.end(), file->begin() + segment_offset);
  std::vector<uint8_t> all(file->begin(), file->end());
  lexora::dict_writer::SealChecksum(&all, 12);
  file->assign(all.begin(), all.end());
}

// ---- Bytes worked out by hand ----

// Header: signature, version 1.0, length 64, checksum, "de", "en"; then an End segment.
// End: type 2, version 1.0, length 16: words 0x00010002, 0, 0x10 and the checksum
// 0xFFFFFFFF - 0x00010002 - 0x10 = 0xFFFEFFED. File: 0xE8E959A1 + 0x000121F1 + 0x40 +
// 0x6564 + 0x6E65 + (segment words 0xFFFFFFFF) + c = 0xFFFFFFFF, so c = 0x1714B065.
const std::string kMinimalFile =
    Words({0xE8E959A1, 0x000121F1, 0x40, 0x1714B065, 0x6564, 0, 0, 0, 0x6E65, 0, 0, 0}) +
    Words({0x00010002, 0, 0x10, 0xFFFEFFED});

TEST(HandBytesTest, MinimalFileIsAcceptedAndMatchesTheWriter) {
  ASSERT_EQ(kMinimalFile.size(), 64u);
  // A valid image sums to all ones, because the stored checksum is the complement of the sum of
  // all the other words.
  EXPECT_EQ(CalcChecksum(U8(kMinimalFile), 64), 0xFFFFFFFFu);
  EXPECT_TRUE(SanityCheckFile(U8(kMinimalFile), 64));
  std::vector<SegmentArea> list;
  ASSERT_TRUE(AddSegments(U8(kMinimalFile), 64, &list));
  ASSERT_EQ(list.size(), 1u);
  // The file header takes 48 bytes and the first segment follows it directly.
  EXPECT_EQ(list[0].offset, 48u);
  EXPECT_TRUE(SanityCheckSegments(list));

  DictFileBuilder builder("de", "en");
  builder.AddEnd();
  // Comparing the writer with the hand-made bytes pins the layout itself. A mistake shared by the
  // writer and the reader would pass a plain round trip but not this line.
  EXPECT_EQ(builder.Finish(), kMinimalFile);

  const FileHeader h = ReadFileHeader(U8(kMinimalFile));
  EXPECT_EQ(h.file_version_major, 1);
  EXPECT_EQ(h.length, 64u);
  EXPECT_EQ(h.rawchecksum, 0x1714B065u);
}

// A SharedWordsLangA segment with the words "a" (number 2) and "bc" (number 3).
// Header: type 4, v1.0, length 108, firstnum 2, nextnum 4, side table at 48, data at
// 48 + 8 + 3 x 16 = 104. Side table: 2 runs {2, 0, 8, 0}, {3, 8, 16, 0}, sentinel
// {4, 24, 0, 0}. Data: "abc" and one byte of padding.
std::string HandWordSegment() {
  // The word for the checksum is 0 for now and is filled in below. Run offsets and widths count
  // bits, so "bc" is {3, 8, 16, 0}: number 3, starting at bit 8, 16 bits long. The sentinel
  // carries nextnum 4 and bit 24, where the text ends.
  std::string s = Words({0x00010004, 0, 108, 0, 0, 0, 2, 4, 48, 104, 0, 0}) +
                  Words({2, 0, 2, 0, 8, 0, 3, 8, 16, 0, 4, 24, 0, 0}) + Bytes({'a', 'b', 'c', 0});
  // Summing while the checksum word is still 0 gives the sum of everything else, and its distance
  // from 0xFFFFFFFF is the value to store.
  const uint32_t sum = CalcChecksum(U8(s), 108);
  const std::string checksum = Words({0xFFFFFFFFu - sum});
  s.replace(12, 4, checksum);
  return s;
}

TEST(HandBytesTest, WordSegmentLayout) {
  const std::string seg = HandWordSegment();
  ASSERT_EQ(seg.size(), 108u);
  DictFileBuilder builder("de", "en");
  std::vector<uint32_t> numbers;
  const SegmentRef ref = builder.AddWords(kSegSharedWordsLangA, 2, {"bc", "a"}, {}, &numbers);
  // Numbers come back in the order of the input words, but "a" is stored first and gets 2,
  // although it was passed second.
  EXPECT_THAT(numbers, ElementsAre(3, 2));
  EXPECT_EQ(ref.firstnum, 2u);
  EXPECT_EQ(ref.nextnum, 4u);
  builder.AddEnd();
  const std::string file = builder.Finish();
  EXPECT_EQ(file.substr(48, 108), seg);

  // The area gives the segment's bytes, its length and its offset in the file; 48 is where the
  // builder placed it.
  const SegmentArea area{U8(seg), 108, 48};
  EXPECT_TRUE(SanityCheckSegment(area, 108));
  EXPECT_THAT(ValidateSegment(area), IsOk());
  const std::vector<SegmentArea> segments = {area};
  EXPECT_EQ(WordNumToInternal(segments, 2), "a");
  EXPECT_EQ(WordNumToInternal(segments, 3), "bc");
  // The range is half open: 4 is nextnum, the sentinel's number, and belongs to no word. Numbers 1
  // and 0 are answered without a run, 1 with a placeholder text and 0 with an empty one.
  EXPECT_EQ(WordNumToInternal(segments, 4), "-bogus-");
  EXPECT_EQ(WordNumToInternal(segments, 1), "-IDENTITY-");
  EXPECT_EQ(WordNumToInternal(segments, 0), "");
  // Number 1 has no stored bytes to point at, so the pointer form is empty where the text form
  // gives its placeholder.
  EXPECT_TRUE(WordNumToPointer(segments, 1).empty());
  EXPECT_EQ(WordNumToPointer(segments, 3).size(), 2u);

  const WordSegmentAnchor anchor = WordSegmentToAnchor(area);
  // The sentinel is reported by its own flag and left out of the size.
  EXPECT_EQ(anchor.side_table.size, 2u);
  EXPECT_TRUE(anchor.side_table.has_sentinel);
  // The anchor points into the segment and copies nothing; its data size is 108 - 104 = 4, which
  // counts the padding byte as well as "abc".
  EXPECT_EQ(anchor.data, U8(seg) + 104);
  EXPECT_EQ(anchor.data_size, 4u);
  const auto run = SeekToNum(anchor, 3);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->off, 8u);
  EXPECT_EQ(run->wid, 16u);
  // The sentinel only marks the end of the last run, so looking up its number must find nothing.
  EXPECT_FALSE(SeekToNum(anchor, 4).has_value());
}

// TranslatesLangA for source words 2 and 3 with w1 = 23, w2 = 9: values
// 0x01000005 (target 5, cost 16) and 0x00800003 (target 3, cost 8) at bits 0 and 32.
TEST(HandBytesTest, TranslatesLayout) {
  DictFileBuilder builder("de", "en");
  builder.AddTranslates(kSegTranslatesLangA, 2,
                        {lexora::dict_writer::TranslationValue(5, 16),
                         lexora::dict_writer::TranslationValue(3, 8)},
                        23, 9);
  builder.AddEnd();
  const std::string file = builder.Finish();
  // Header words 32..44: no side table, data at 48, widths 23 << 5 | 9 << 10 = 0x26E0.
  EXPECT_EQ(file.substr(48 + 32, 16), Words({0, 48, 0x26E0, 0}));
  // The data area opens with its bit count, 2 values x 32 bits = 64. Bit 0 of the array is
  // therefore the first bit after that word.
  EXPECT_EQ(file.substr(48 + 48, 12), Words({64, 0x01000005, 0x00800003}));
  // The length is 48 bytes of header, 4 for the bit count and 8 for the two values.
  const SegmentArea area{U8(file) + 48, 60, 48};
  EXPECT_THAT(ValidateSegment(area), IsOk());
  const GenericSegmentAnchor anchor = GenericSegToAnchor(area);
  EXPECT_EQ(GetField(anchor.bit_array(), 32, 32), 0x00800003u);
  EXPECT_EQ(GetField(anchor.bit_array(), 0, 23), 5u);
  // The cost is stored in steps of 8, so cost 16 reads back as 2 from the nine bits above the
  // 23-bit target.
  EXPECT_EQ(GetField(anchor.bit_array(), 23, 9), 2u);
}

// Phrase records with widths w1 = 4 (word numbers), w3 = 8 (delta), w4 = 2 (word count).
// OPT record with options {words 3, 5} and {word 7, delta 2}, 2 and 1 slots:
//   ex = 2 << 8 | (2 - 1) << 0 | (1 - 1) << 2 = 0x201;
//   bits: delta PackDelta(2) = 1 (8 bits), then 3, 5 (4 bits each), then 7: 20 bits,
//   0x00000001 | 3 << 8 | 5 << 12 | 7 << 16 = 0x75301.
// Non-opt record with options {word 9} and {words 2, 4, delta 200}:
//   count 1 (2 bits), 9 (4 bits), PackDelta(200) = 146 (8 bits), count 2, 2, 4:
//   1 | 9 << 2 | 146 << 6 | 2 << 14 | 2 << 16 | 4 << 20 = 0x42A4A5, 24 bits.
TEST(HandBytesTest, PhraseRecordLayout) {
  Widths widths;
  widths.w[1] = 4;
  widths.w[3] = 8;
  widths.w[4] = 2;
  PhraseRecord opt;
  opt.opt = true;
  opt.slots = {2, 1};
  // The first option's delta of 0 takes no bits in either kind of record, so two options store a
  // single delta. An opt record puts its deltas before the words, while a plain one puts each
  // delta after the word count and words of the option before it.
  opt.options = {PhraseOption{0, {3, 5}}, PhraseOption{2, {7}}};
  PhraseRecord plain;
  plain.options = {PhraseOption{0, {9}}, PhraseOption{200, {2, 4}}};
  std::array<uint8_t, 32> cost_map{};
  cost_map[0] = 0xAB;
  DictFileBuilder builder("de", "en");
  builder.AddPhrases(kSegPhrasesLangB, 10, {opt, plain}, widths, cost_map);
  builder.AddEnd();
  const std::string file = builder.Finish();
  // The length is read back from the segment header, at byte 8, because the builder decides how
  // long the segment gets.
  const uint32_t length = LoadU32(U8(file) + 48 + 8);
  const SegmentArea area{U8(file) + 48, length, 48};
  EXPECT_THAT(ValidateSegment(area), IsOk());
  // Cost map at 48, side table at 80 (2 runs), data area at 80 + 8 + 32 = 120.
  EXPECT_EQ(file.substr(48 + 32, 12), Words({80, 120, PackBitWidths(0, 4, 0, 8, 2, 0)}));
  EXPECT_EQ(static_cast<uint8_t>(file[48 + 48]), 0xAB);
  // The table holds its count, a zero word and two runs, with no sentinel: 80 + 8 + 2 x 16 = 120
  // is already the start of the data.
  EXPECT_EQ(file.substr(48 + 80, 40),
            Words({2, 0, 10, 0, 20, 0x201, 11, 20, 24, 0}));
  // Data: 44 bits; record 10 at bit 0, record 11 at bit 20.
  EXPECT_EQ(file.substr(48 + 120, 12), Words({44, 0x75301 | (0x42A4A5u << 20), 0x42A4A5u >> 12}));

  const GenericSegmentAnchor anchor = GenericSegToAnchor(area);
  EXPECT_TRUE(IsPhraseSegment(&anchor));
  EXPECT_FALSE(IsWordSegment(&anchor));
  const auto run = SeekToNum(anchor, 11);
  ASSERT_TRUE(run.has_value());
  // An extra word of 0 marks the plain record; the opt record before it has 0x201 there.
  EXPECT_EQ(run->ex, 0u);
  EXPECT_EQ(GetField(anchor.bit_array(), run->off, run->wid), 0x42A4A5u);
  // The delta follows the 2-bit count and one 4-bit word number, hence bit 6. Value 146 lies in
  // the coarse range: 128 + (146 - 128) x 4 = 200.
  EXPECT_EQ(UnpackDeltaCost(static_cast<uint8_t>(GetField(anchor.bit_array(), run->off + 6, 8))),
            200u);
  EXPECT_EQ(ReadCostMap(U8(file) + 48 + 48).bytes[0], 0xAB);
}

// ---- Bit fields ----

TEST(BitFieldTest, ReadsFieldsWithinTheBitCount) {
  // The leading 40 is the bit count, so only the low 8 bits of the last word belong to the array.
  const std::string area = Words({40, 0x89ABCDEF, 0x000000FF});
  const BitArrayRef bits(U8(area), area.size());
  // A field that would end past bit 40, or is wider than 32, reads as 0 as a whole and is never
  // cut short: 33 + 8 = 41 gives 0, while 8 + 32 = 40 still fits. The case at 28 takes the nibble
  // 8 from the top of one word and F from the bottom of the next.
  struct Case {
    uint64_t pos;
    uint32_t width;
    uint32_t expected;
  } cases[] = {
      {0, 32, 0x89ABCDEF}, {0, 4, 0xF},   {28, 8, 0xF8}, {32, 8, 0xFF},
      {33, 8, 0},          {4, 0, 0},     {8, 33, 0},    {39, 1, 1},
      {40, 1, 0},          {8, 32, 0xFF89ABCD},  {9, 32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(absl::StrCat(c.pos, "/", c.width));
    EXPECT_EQ(GetField(bits, c.pos, c.width), c.expected);
  }
  uint64_t pos = 38;
  EXPECT_EQ(GetFieldIncr(bits, &pos, 4), 0u);  // past the count: 0, still advances
  EXPECT_EQ(pos, 42u);
}

TEST(BitFieldTest, CapsAStoredCountThatClaimsMissingWords) {
  // The count claims 1000 bits, but only one data word is there, so reads are held to 32 bits
  // while the stored claim can still be queried.
  const std::string area = Words({1000, 0xFFFFFFFF});
  const BitArrayRef bits(U8(area), area.size());
  EXPECT_EQ(bits.bit_count(), 32u);
  EXPECT_EQ(bits.stored_bit_count(), 1000u);
  // 31 + 2 = 33 passes the capped count, although it lies well below the stored one.
  EXPECT_EQ(GetField(bits, 31, 2), 0u);
  // Three bytes cannot even hold the count word, so the array is empty.
  EXPECT_EQ(BitArrayRef(U8(area), 3).bit_count(), 0u);
}

TEST(BitFieldTest, BitStringAppendsSetsAndDumps) {
  BitString a;
  a.append(0x5, 3);
  a.append(0, 0);
  a.append(0xFFFFFFFF, 32);  // straddles words
  a.append(0x2, 2);
  EXPECT_EQ(a.bit_count(), 37u);
  // The first word is the bit count, 3 + 0 + 32 + 2 = 37. The 32 ones start at bit 3, so three of
  // them spill into the second data word, and the 2 lands above them: 7 | 2 << 3 = 0x17.
  EXPECT_THAT(a.words(), ElementsAre(37, 0xFFFFFFFD, 0x17));
  EXPECT_EQ(a.GetField(3, 32), 0xFFFFFFFFu);
  a.SetField(0, 30, 4);  // across the word boundary
  // Clearing bits 30 to 33 takes the top two bits off the first data word and the low two off the
  // second: 0x17 becomes 0x14.
  EXPECT_THAT(a.words(), ElementsAre(37, 0x3FFFFFFD, 0x14));
  // 35 + 4 = 39 is past the 37 bits. A field that does not fit is dropped whole, so neither the
  // words nor the count change.
  a.SetField(0xF, 35, 4);  // would pass the count: no effect
  EXPECT_THAT(a.words(), ElementsAre(37, 0x3FFFFFFD, 0x14));

  BitString b;
  b.append(1, 1);
  b.append(a, 1);
  // One bit of its own and the 36 bits of a from bit 1 on.
  EXPECT_EQ(b.bit_count(), 37u);
  EXPECT_EQ(b.GetField(0, 3), 0x5u);  // 1, then a's bits 1.. (0, 1)
  BitString c;
  c.append(a, 38);  // start past the count
  EXPECT_EQ(c.bit_count(), 0u);
  c.append(a);
  EXPECT_EQ(c.words(), a.words());

  char buffer[128] = {};
  FILE* f = fmemopen(buffer, sizeof buffer, "w");
  a.DumpBitString(f);
  // Closing flushes the stream into the buffer; before that the text may still sit in stdio's own
  // buffer.
  std::fclose(f);
  EXPECT_STREQ(buffer, "[37] 3FFFFFFD 00000014 \n");
}

// ---- Packed widths and costs ----

TEST(PackingTest, BitWidths) {
  // Each width takes five bits, the first one lowest: 1 | 2 << 5 | 3 << 10 | 4 << 15 | 5 << 20 | 6
  // << 25. One packed width can thus be at most 31.
  EXPECT_EQ(PackBitWidths(1, 2, 3, 4, 5, 6), 0x0C520C41u);
  // The six widths use 30 bits. The two bits above them are set here to show that unpacking
  // ignores them.
  const BitWidths w = UnpackBitWidths(0xC0000000u | 0x0C520C41u);
  EXPECT_THAT(w.w, ElementsAre(1, 2, 3, 4, 5, 6));
}

TEST(PackingTest, DeltaCosts) {
  // Deltas from 1 to 128 are stored exactly, as delta - 1. Above that they go in steps of 4 and
  // round down: 635 gives 128 + 507 / 4 = 254. Zero and negative deltas share code 0, and larger
  // ones stop at 254.
  const std::pair<int32_t, uint8_t> packs[] = {
      {-5, 0}, {0, 0}, {1, 0}, {2, 1}, {128, 127}, {129, 128}, {132, 129}, {635, 254}, {10000, 254}};
  for (const auto& [delta, packed] : packs) {
    SCOPED_TRACE(delta);
    EXPECT_EQ(PackDeltaCost(delta), packed);
    // The writer has its own packing function, which must agree with the reader's. It is given 0
    // in place of a negative delta, so nothing is claimed here about its own handling of
    // negatives.
    EXPECT_EQ(lexora::dict_writer::PackDelta(delta < 0 ? 0 : delta), packed);
  }
  // Unpacking gives back the low end of a step, so 635 packed and unpacked is 632, and a delta of
  // 0 comes back as 1. Code 255 stands outside the steps: it gives 4088, the cost for which
  // CostFloat returns -999999, and none of the deltas packed above yields it.
  const std::pair<uint8_t, uint32_t> unpacks[] = {
      {0, 1}, {127, 128}, {128, 128}, {129, 132}, {254, 632}, {255, 4088}};
  for (const auto& [packed, delta] : unpacks) {
    SCOPED_TRACE(packed);
    EXPECT_EQ(UnpackDeltaCost(packed), delta);
  }
}

std::string FloatBytes(std::initializer_list<float> values) {
  std::string out;
  // Copies the float as it lies in memory, in the host's byte order, unlike Words, which sets the
  // order itself.
  for (float v : values) out.append(reinterpret_cast<const char*>(&v), 4);
  return out;
}

TEST(PackingTest, CostMapForms) {
  // Float form: scale {0.5, 0.25, 2, 0}, offset {10, 2, -1, 0}; the u16 at byte 14 (high
  // half of scale[3]) is 0.
  const std::string float_map = FloatBytes({0.5f, 0.25f, 2.0f, 0.0f, 10.0f, 2.0f, -1.0f, 0.0f});
  const CostMap f = ReadCostMap(U8(float_map));
  // The u16 at byte 14 decides the form: 0 here, and 1 in the integer map below, where it is the
  // last entry of scale16.
  EXPECT_FALSE(f.is_integer_form());
  EXPECT_FLOAT_EQ(CostFloat(f, 100), 60.0f);     // band 0: 100 x 0.5 + 10
  EXPECT_FLOAT_EQ(CostFloat(f, 600), 152.0f);    // band 1, piece 1: 600 x 0.25 + 2
  EXPECT_FLOAT_EQ(CostFloat(f, 3700), 7399.0f);  // band 7, piece 2: 3700 x 2 - 1
  EXPECT_FLOAT_EQ(CostFloat(f, 5000), 9999.0f);  // past 4095: still the last band
  EXPECT_FLOAT_EQ(CostFloat(f, 4088), -999999.0f);
  // Cost12 goes the other way: (60 - 10) / 0.5 = 100. For 0 the same piece would give -20, which
  // becomes 0.
  EXPECT_EQ(Cost12(f, 60.0f), 100u);
  EXPECT_EQ(Cost12(f, 0.0f), 0u);  // negative result
  EXPECT_EQ(Cost16(f, 1234), 1234u);

  // Integer form: scale16 {4, 8, ...}, base16 {0, 1000, ...}.
  std::string int_map(32, '\0');
  // Scales are in quarters and bands are 512 wide, so 4 leaves a step as it is and 8 doubles it:
  // cost 600 is 88 into band 1 and adds 176 to that band's base. The last entry must not be 0, or
  // the map would be read as floats.
  const uint16_t scale16[8] = {4, 8, 1, 1, 1, 1, 1, 1};
  const uint16_t base16[8] = {0, 1000, 0, 0, 0, 0, 0, 0};
  std::memcpy(int_map.data(), scale16, 16);
  std::memcpy(int_map.data() + 16, base16, 16);
  const CostMap m = ReadCostMap(U8(int_map));
  EXPECT_TRUE(m.is_integer_form());
  EXPECT_FLOAT_EQ(CostFloat(m, 600), 1176.0f);  // 1000 + (88 x 8 >> 2)
  EXPECT_FLOAT_EQ(CostFloat(m, 100), 100.0f);   // 0 + (100 x 4 >> 2)
  EXPECT_FLOAT_EQ(CostFloat(m, 4088), -999999.0f);
}

TEST(ChecksumTest, SumsWholeWords) {
  const std::string three = Bytes({1, 2, 3});
  // Three bytes hold no whole word, so the sum is 0 and the checksum made from it is all ones.
  EXPECT_EQ(CalcChecksum(U8(three), 3), 0u);
  EXPECT_EQ(CreateChecksum(U8(three), 3), 0xFFFFFFFFu);
  const std::string words = Words({0xFFFFFFFF, 2}) + Bytes({9});
  // The sum wraps at 32 bits, 0xFFFFFFFF + 2 = 1, and the ninth byte is left out.
  EXPECT_EQ(CalcChecksum(U8(words), 9), 1u);
  EXPECT_EQ(CreateChecksum(U8(words), 9), 0xFFFFFFFEu);
  // Long enough for the side-by-side sums, with words left over and a carry out of each.
  std::vector<uint32_t> many;
  // Unsigned, so it wraps as the checksum does; nineteen words above 0xF0000000 overflow it many
  // times.
  uint32_t expected = 0;
  for (uint32_t i = 0; i < 19; ++i) {
    many.push_back(0xF0000000u + i * 0x01010101u);
    expected += many.back();
  }
  std::string long_words;
  for (const uint32_t w : many) long_words += Words({w});
  long_words += Bytes({1, 2, 3});
  EXPECT_EQ(CalcChecksum(U8(long_words), 19 * 4 + 3), expected);
  // Every length up to several of the widest steps, from every start within a word: the
  // sum of the whole words, one by one.
  std::string bytes;
  for (uint32_t i = 0; i < 700; ++i) bytes.push_back(static_cast<char>(0x9D * i + 0xF7));
  for (uint32_t start = 0; start < 4; ++start) {
    uint32_t one_by_one = 0;
    for (uint32_t length = 0; start + length < bytes.size(); ++length) {
      // The running sum grows only when length completes a word, and then by the word that ends
      // there. Lengths 5, 6 and 7 must all give the sum for 4.
      if (length % 4 == 0 && length > 0) one_by_one += LoadU32(U8(bytes) + start + length - 4);
      ASSERT_EQ(CalcChecksum(U8(bytes) + start, length), one_by_one)
          << "from " << start << ", " << length << " bytes";
    }
  }
  // Long runs, read as several streams: lengths about the point where that starts, and
  // lengths whose quarters leave bytes over, from every start within a word.
  std::string big;
  for (uint32_t i = 0; i < 300000; ++i) big.push_back(static_cast<char>((i * 0x9E3779B1u) >> 13));
  for (uint32_t start = 0; start < 4; ++start) {
    // Running sums make each expected value one lookup, so long lengths can be tried without
    // adding up the words again for each one.
    std::vector<uint32_t> below(1, 0);  // below[n]: the sum of the first n whole words
    for (uint32_t at = start; at + 4 <= big.size(); at += 4) {
      below.push_back(below.back() + LoadU32(U8(big) + at));
    }
    // The last length shrinks with the start so that start + length is 299996 every time, within
    // the 300000 bytes. Dividing by 4 in the lookup drops the bytes after the last whole word.
    for (const uint32_t length : {65532u, 65535u, 65536u, 65537u, 65540u, 65536u + 127u,
                                  65536u + 512u, 65536u + 515u, 100003u, 131072u, 262143u,
                                  299996u - start}) {
      ASSERT_EQ(CalcChecksum(U8(big) + start, length), below[length / 4])
          << "from " << start << ", " << length << " bytes";
    }
  }
}

// Sums of pieces of an image from its running sums: inside one block and across blocks, at
// its start and end, with bytes past the last whole word; a piece not at a whole word from
// the start, or past the image, or of bytes elsewhere is summed as it is.
TEST(ChecksumTest, RunningSumsGiveEveryPiecesSum) {
  std::string image;
  for (uint32_t i = 0; i < 1500; ++i) image += Words({0x9E3779B9u * (i + 1)});
  image += Bytes({7, 7});
  const auto length = static_cast<uint32_t>(image.size());
  WordSums sums;
  // Add has to come before any Sum: it records the running sums and returns the sum of the whole
  // image.
  EXPECT_EQ(sums.Add(U8(image), length), CalcChecksum(U8(image), length));
  const std::string other = Words({5, 6, 7});
  // The image is 1500 x 4 + 2 = 6002 bytes. The piece at 1020 runs across byte 1024, the one at
  // 5996 holds a single whole word and the two loose bytes, and the one at 6 does not start on a
  // whole word. The last piece belongs to another string.
  struct Case {
    const uint8_t* at;
    uint32_t length;
  } cases[] = {
      {U8(image), length},         {U8(image), 12},
      {U8(image) + 1020, 8},       {U8(image) + 1024, 1024},
      {U8(image) + 4, 5000},       {U8(image) + 2048, length - 2048},
      {U8(image) + 4096, 1902},    {U8(image) + 5996, 6},
      {U8(image) + 6, 40},         {U8(image) + 4, length - 4},
      {U8(image) + length, 0},     {U8(other), 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(absl::StrCat(c.at - U8(image), " + ", c.length));
    // Whichever way Sum gets its answer, it must be the one a direct sum gives.
    EXPECT_EQ(sums.Sum(c.at, c.length), CalcChecksum(c.at, c.length));
  }
}

// ---- File checks ----

std::string SmallFile(const char* a = "de", const char* b = "en") {
  DictFileBuilder builder(a, b);
  builder.AddEncoding(testing::ToyLatinEncoding());
  builder.AddEnd();
  return builder.Finish();
}

TEST(FileCheckTest, AcceptsAndRejectsFiles) {
  const std::string good = SmallFile();
  EXPECT_TRUE(SanityCheckFile(U8(good), good.size()));
  // The temporary string lives until the end of the full expression, so its pointer is valid for
  // the call. Two equal names pass, and the next check shows that names in descending order do
  // not.
  EXPECT_TRUE(SanityCheckFile(U8(SmallFile("de", "de")), good.size()));
  EXPECT_FALSE(SanityCheckFile(U8(SmallFile("fr", "de")), good.size()));
  EXPECT_FALSE(SanityCheckFile(nullptr, good.size()));
  EXPECT_FALSE(SanityCheckFile(U8(good), 63));
  // One byte less than the 64 that the header claims.
  EXPECT_FALSE(SanityCheckFile(U8(kMinimalFile), 63));
  // A buffer that is merely too long is accepted, as shown below, so this one is refused for its
  // size alone.
  EXPECT_FALSE(SanityCheckFile(U8(good), uint64_t{0x40000001}));
  // A buffer longer than the header's length: the rest is ignored.
  const std::string longer = good + std::string(8, '\x55');
  EXPECT_TRUE(SanityCheckFile(U8(longer), longer.size()));

  // The language names fill bytes 16 to 31 and 32 to 47, so bytes 31 and 47 are the last of each
  // field. Byte 6 is the major version, and byte 9 is the second byte of the length, where 0x7F
  // makes it at least 32512.
  struct Mutation {
    const char* name;
    size_t at;
    uint8_t value;
  } mutations[] = {
      {"signature", 0, 0xA2},    {"major version 0", 6, 0},
      {"length past buffer", 9, 0x7F}, {"byte 31", 31, 'x'},
      {"byte 47", 47, 'x'},       {"checksum", 12, 0},
  };
  for (const Mutation& m : mutations) {
    SCOPED_TRACE(m.name);
    std::string bad = good;
    bad[m.at] = static_cast<char>(m.value);
    if (m.at != 12) {  // keep the sum right so that only the mutation is wrong
      std::vector<uint8_t> all(bad.begin(), bad.end());
      lexora::dict_writer::SealChecksum(&all, 12);
      bad.assign(all.begin(), all.end());
    }
    EXPECT_FALSE(SanityCheckFile(U8(bad), bad.size()));
  }
  // A length that is not a multiple of 4, and one below 48.
  for (uint32_t length : {good.size() - 2, size_t{44}}) {
    std::string bad = good;
    bad.replace(8, 4, Words({length}));
    EXPECT_FALSE(SanityCheckFile(U8(bad), bad.size()));
  }
}

// A load asks a file's sum from its header and its segments' count, which stands for the
// sum of all its words wherever each segment sums right: every changed header byte fails
// both alike, a wrong count fails it, and a changed segment word is left to that segment.
TEST(FileCheckTest, TheSumAroundTheSegmentsIsTheFilesSum) {
  const std::string good = SmallFile();  // an Encoding and the End
  // A valid segment sums to 0xFFFFFFFF, which is -1 modulo 2^32, so n segments take n off the sum
  // of the header words. In the minimal file the header words sum to 0 and its one segment brings
  // that to 0xFFFFFFFF; with two segments the header has to sum to 1.
  EXPECT_TRUE(SanityCheckFileAround(U8(good), good.size(), 2));
  // Every segment too many or too few moves the total by one, so a wrong count cannot pass.
  for (const size_t count : {0, 1, 3}) {
    EXPECT_FALSE(SanityCheckFileAround(U8(good), good.size(), count)) << count;
  }
  for (size_t at = 0; at < kFileHeaderSize; ++at) {
    for (const uint8_t mask : {0x01, 0x80}) {
      SCOPED_TRACE(absl::StrCat("byte ", at, " ^ ", mask));
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ mask);
      // The two verdicts are compared with each other, so the test holds the check around the
      // segments to whatever the full check decides.
      EXPECT_EQ(SanityCheckFileAround(U8(bad), bad.size(), 2), SanityCheckFile(U8(bad), bad.size()));
    }
  }
  std::string inside = good;
  inside[kFileHeaderSize + 100] ^= 0x40;
  EXPECT_FALSE(SanityCheckFile(U8(inside), inside.size()));
  EXPECT_TRUE(SanityCheckFileAround(U8(inside), inside.size(), 2));
  // The changed byte lies in the Encoding, so that segment's own sum is what has to catch it. A
  // caller that checks only around the segments must check each segment too.
  const SegmentArea encoding{U8(inside) + kFileHeaderSize, kEncodingSegmentSize, kFileHeaderSize};
  EXPECT_FALSE(SanityCheckSegment(encoding, encoding.length));
}

TEST(FileCheckTest, FileChecksLogEachFailingFile) {
  const std::string good = SmallFile();
  const std::string other = SmallFile("de", "fr");
  std::string broken = good;
  // Byte 0 is the first signature byte, which is why the logged signature begins with 00 where a
  // good file has a1.
  broken[0] = 0;
  const std::string tiny = "abc";
  lexora::testing::ScopedLogCapture logs;
  EXPECT_TRUE(SanityCheckFiles({}));
  // The failing file's header goes to the log with its failure, never to standard output.
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(SanityCheckFiles({Area(good), Area(broken), Area(tiny)}));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Files are numbered from 0. The 3-byte file has no header to print, so its message is followed
  // by its length. ElementsAre also proves that the good file and the empty list logged nothing.
  EXPECT_THAT(logs.messages(),
              ElementsAre(::testing::StartsWith("File not OK: 1 signature=0059e9e8f121 "),
                          "File not OK: 2", " File length too short: 3"));
  EXPECT_TRUE(SanityCrossCheckFiles({Area(good), Area(good)}));
  EXPECT_FALSE(SanityCrossCheckFiles({Area(good), Area(other), Area(good)}));
  // The match is on the whole message, so the earlier one for file 1, which goes on with the
  // signature, does not count.
  EXPECT_THAT(logs.messages(), Contains("File not OK: 1"));
  EXPECT_FALSE(SanityCrossCheckTwoFiles(Area(good), Area(tiny)));
}

TEST(FileCheckTest, PrintsTheFileHeader) {
  char buffer[256] = {};
  FILE* f = fmemopen(buffer, sizeof buffer, "w");
  PrintFileHeader(f, ReadFileHeader(U8(kMinimalFile)));
  std::fclose(f);
  // The signature is printed byte by byte in file order, while the checksum is printed as a
  // number, with its high digits first.
  EXPECT_STREQ(buffer,
               "signature=a159e9e8f121 file_version=01.00 length=64      rawchecksum=1714b065\n"
               "    langA=de    langB=en\n");
}

// ---- Segment gathering ----

std::vector<uint8_t> EndBytes(uint32_t length = 16) {
  // Sets only the type and, at byte 2, major version 1. The length at byte 8 and the checksum at
  // byte 12 stay 0, so a test that hands these bytes straight to a check has to fill them in.
  std::vector<uint8_t> s(length, 0);
  s[0] = kSegEnd;
  s[2] = 1;
  return s;
}

// A ZeroUnusedA long segment of 48 bytes.
std::vector<uint8_t> FillerBytes() {
  std::vector<uint8_t> s(48, 0);
  s[2] = 1;
  return s;
}

TEST(AddSegmentsTest, NeedsAFinalEnd) {
  {
    DictFileBuilder builder("de", "en");
    // An End is present but is not the last segment, which must fail just as having none does.
    builder.AddEnd();
    builder.AddRaw(FillerBytes());
    const std::string f = builder.Finish();
    std::vector<SegmentArea> list;
    EXPECT_FALSE(AddSegments(U8(f), f.size(), &list));
  }
  {
    DictFileBuilder builder("de", "en");
    builder.AddRaw(FillerBytes());
    const std::string f = builder.Finish();
    std::vector<SegmentArea> list;
    EXPECT_FALSE(AddSegments(U8(f), f.size(), &list));
  }
  {
    // A segment that claims to run past the file.
    DictFileBuilder builder("de", "en");
    builder.AddRaw(FillerBytes());
    builder.AddEnd();
    std::string f = builder.Finish();
    // The length field is at byte 8 of the segment. 0x1000 is 4096, while the whole file has 48 +
    // 48 + 16 = 112 bytes.
    f.replace(48 + 8, 4, Words({0x1000}));
    std::vector<SegmentArea> list;
    EXPECT_FALSE(AddSegments(U8(f), f.size(), &list));
  }
  std::vector<SegmentArea> list;
  EXPECT_FALSE(AddSegments(nullptr, 64, &list));
  // 40 bytes are fewer than the file header needs.
  EXPECT_FALSE(AddSegments(U8(kMinimalFile), 40, &list));
}

TEST(AddSegmentsTest, AcceptsAHundredSegmentsInAll) {
  DictFileBuilder builder("de", "en");
  // 49 fillers and the End make 50 segments, so two such files reach the limit of 100 exactly.
  for (int i = 0; i < 49; ++i) builder.AddRaw(FillerBytes());
  builder.AddEnd();
  const std::string fifty = builder.Finish();
  DictFileBuilder one_more("de", "en");
  one_more.AddEnd();
  const std::string single = one_more.Finish();

  std::vector<SegmentArea> list;
  EXPECT_TRUE(ExtractSegments({Area(fifty), Area(fifty)}, &list));
  EXPECT_EQ(list.size(), 100u);
  list.clear();
  // 50 + 1 + 50 is 101, so the third file has room for only 49 of its segments and the call fails.
  EXPECT_FALSE(ExtractSegments({Area(fifty), Area(single), Area(fifty)}, &list));
  EXPECT_EQ(list.size(), 100u);  // the list never exceeds 100; every file was attempted
}

// ---- Segment checks ----

TEST(SegmentCheckTest, ShortAndLongSegments) {
  // Borrows the vector's bytes. A temporary passed in lives to the end of the statement, which is
  // long enough for the check around it.
  auto area = [](const std::vector<uint8_t>& s) {
    return SegmentArea{s.data(), static_cast<uint32_t>(s.size()), 48};
  };
  // The length goes in before the sum is sealed, because the sum covers it. The vector is taken by
  // value, so the caller's bytes stay as they were.
  auto sealed = [](std::vector<uint8_t> s) {
    lexora::dict_writer::PutU32(&s, 8, static_cast<uint32_t>(s.size()));
    lexora::dict_writer::SealChecksum(&s, 12);
    return s;
  };
  const auto end16 = sealed(EndBytes());
  const auto end20 = sealed(EndBytes(20));
  // An Encoding has a fixed size, so 5000 bytes fail even with a right length field and sum; an
  // End of 20 bytes fails in the same way.
  std::vector<uint8_t> encoding(5000, 0);
  encoding[0] = kSegEncoding;
  encoding[2] = 1;
  const auto encoding5000 = sealed(encoding);
  // Byte 4 starts the dependency field, which has to be 0 in an End.
  auto with_dependency = EndBytes();
  with_dependency[4] = 4;
  const auto end_with_dependency = sealed(with_dependency);
  auto bad_type = FillerBytes();
  // 48 is a type that SegmentTypeName does not know either.
  bad_type[0] = 48;
  auto no_version = FillerBytes();
  no_version[2] = 0;
  auto unsealed = sealed(FillerBytes());
  // Changed after sealing, so the sum is the only thing wrong. This is the one case on which the
  // full check and the header check differ.
  unsealed[20] = 1;

  EXPECT_TRUE(SanityCheckSegment(area(end16), 16));
  EXPECT_TRUE(SanityCheckSegment(area(sealed(FillerBytes())), 48));
  EXPECT_FALSE(SanityCheckSegment(area(end20), 20));
  EXPECT_FALSE(SanityCheckSegment(area(encoding5000), 5000));
  EXPECT_FALSE(SanityCheckSegment(area(end_with_dependency), 16));
  EXPECT_FALSE(SanityCheckSegment(area(sealed(bad_type)), 48));
  EXPECT_FALSE(SanityCheckSegment(area(sealed(no_version)), 48));
  EXPECT_FALSE(SanityCheckSegment(area(unsealed), 48));
  EXPECT_FALSE(SanityCheckSegment(area(end16), 12));
  EXPECT_FALSE(SanityCheckSegment(SegmentArea{}, 16));

  // The load's check of a header asks all of it but the sum, which waits for the binding.
  EXPECT_TRUE(SanityCheckSegmentHeader(area(unsealed), 48));
  EXPECT_TRUE(SanityCheckSegmentHeader(area(end16), 16));
  EXPECT_FALSE(SanityCheckSegmentHeader(area(end20), 20));
  EXPECT_FALSE(SanityCheckSegmentHeader(area(end_with_dependency), 16));
  EXPECT_FALSE(SanityCheckSegmentHeader(area(sealed(no_version)), 48));
  EXPECT_FALSE(SanityCheckSegmentHeader(area(end16), 12));
}

TEST(SegmentCheckTest, LogsAndPrintsFailingSegments) {
  std::vector<uint8_t> bad = EndBytes(20);
  lexora::dict_writer::PutU32(&bad, 8, 20);
  const std::vector<uint8_t> tiny(8, 0);
  // The second offset is 48 + 20, as if the two segments followed each other in a file. The second
  // one is checked and reported although the first has failed; at 8 bytes it has no whole header
  // to print.
  const std::vector<SegmentArea> list = {{bad.data(), 20, 48}, {tiny.data(), 8, 68}};
  lexora::testing::ScopedLogCapture logs;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(SanityCheckSegments(list));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The failing segment's header goes with its failure into the log.
  EXPECT_THAT(logs.messages(),
              ElementsAre("BAD: SanityCheckCommon not OK.",
                          "Segment not OK: 0 [0] segment=[0002] End                  "
                          "version=01.00 length=20      rawchecksum=00000000",
                          "Segment not OK: 1", "Segment length too short: 8"));
}

TEST(SegmentCheckTest, PrintsSegmentHeaders) {
  DictFileBuilder builder("de", "en");
  builder.AddWords(kSegSharedWordsLangA, 2, {"a", "bc"});
  builder.AddEnd();
  const std::string f = builder.Finish();
  std::vector<SegmentArea> list;
  ASSERT_TRUE(AddSegments(U8(f), f.size(), &list));
  char buffer[1024] = {};
  FILE* out = fmemopen(buffer, sizeof buffer, "w");
  PrintSegmentHeader(out, list[0], 0, /*short_form=*/false);
  PrintSegmentHeader(out, list[1], 1, /*short_form=*/true);
  std::fclose(out);
  // Taken from the file, so that the expected text does not depend on a sum worked out by hand.
  const uint32_t checksum = LoadU32(U8(f) + 48 + 12);
  char expected[1024];
  // 0x30 and 0x68 are the side table at 48 and the data at 104. The six zeros are the unpacked bit
  // widths, and the last three rows are the twelve words of the side table, the same as in
  // HandWordSegment. The (2) after nextnum is nextnum - firstnum.
  std::snprintf(expected, sizeof expected,
                "[0] segment=[0004] SharedWordsLangA     version=01.00 length=108     "
                "rawchecksum=%08x\n"
                "     depend_src=00000000, depend_targ=00000000, firstnum=2, nextnum=4 (2)\n"
                "     00000030 00000068 00000000 00000000 (0 0 0 0 0 0)\n"
                "     00000002 00000000 00000002 00000000\n"
                "     00000008 00000000 00000003 00000008\n"
                "     00000010 00000000 00000004 00000018\n"
                "[1] segment=[0002] End                  version=01.00 length=16      "
                "rawchecksum=fffeffed\n\n",
                checksum);
  EXPECT_STREQ(buffer, expected);
}

// ---- Segment cross checks ----

class CrossCheckTest : public ::testing::Test {
 protected:
  // Uses EXPECT because a function that returns a value cannot contain ASSERT; after a failure the
  // test goes on with the list as it stands.
  std::vector<SegmentArea> Gather(const std::string& file) {
    std::vector<SegmentArea> list;
    EXPECT_TRUE(AddSegments(U8(file), file.size(), &list));
    return list;
  }
  // The areas point into the file: it must outlive the list.
  std::vector<SegmentArea> Gather(std::string&& file) = delete;
  // Captures for the whole test, so messages from several checks pile up and an ElementsAre match
  // has to account for all of them.
  lexora::testing::ScopedLogCapture logs_;
};

TEST_F(CrossCheckTest, PassesAWellFormedChain) {
  DictFileBuilder builder("de", "en");
  builder.AddEncoding(testing::ToyLatinEncoding());
  const SegmentRef shared = builder.AddWords(kSegSharedWordsLangA, 2, {"a", "bc"});
  // Starts at the nextnum of the segment it depends on, which is what the gap check asks of words
  // on the same side.
  const SegmentRef source_only =
      builder.AddWords(kSegSourceOnlyWordsLangA, shared.nextnum, {"d"}, {shared, {}});
  const SegmentRef target = builder.AddWords(kSegSharedWordsLangB, 2, {"x"});
  builder.AddTranslates(kSegTranslatesLangA, 2, {0, 0, 0}, 23, 9, {source_only, target});
  builder.AddEnd();
  const std::string f = builder.Finish();
  const auto list = Gather(f);
  EXPECT_TRUE(SanityCheckSegments(list));
  EXPECT_TRUE(SanityCrossCheckSegments(list));
  EXPECT_THAT(logs_.messages(), ::testing::IsEmpty());
  // A dependency is found by type and checksum among the segments before the given index. The
  // target words are segment 3, so a search from 4 finds them, one from 3 does not, and one from 0
  // has nothing to look through.
  EXPECT_EQ(FindPriorSegment(list, 4, kSegSharedWordsLangB, target.checksum), 3);
  EXPECT_EQ(FindPriorSegment(list, 3, kSegSharedWordsLangB, target.checksum), -1);
  EXPECT_EQ(FindPriorSegment(list, 0, kSegEncoding, LoadU32(U8(f) + 48 + 12)), -1);
}

TEST_F(CrossCheckTest, UnknownOrLaterDependencyFails) {
  DictFileBuilder builder("de", "en");
  const SegmentRef shared = builder.AddWords(kSegSharedWordsLangA, 2, {"a"});
  SegmentRef made_up = shared;
  // The type stays right and one checksum bit is off, so no earlier segment can match.
  made_up.checksum ^= 1;
  builder.AddWords(kSegSourceOnlyWordsLangA, 3, {"b"}, {made_up, {}});
  builder.AddEnd();
  const std::string builder_file = builder.Finish();
  const auto list = Gather(builder_file);
  EXPECT_FALSE(SanityCrossCheckSegments(list));
  EXPECT_THAT(logs_.messages(),
              ElementsAre("FindPriorSegment[1] src not OK.", "Segment not OK: 1"));

  // Segment 0 names segment 1, which comes later.
  DictFileBuilder later("de", "en");
  // A throwaway builder makes the same word segment first, only to learn its checksum. The
  // dependency then names a segment that really is in the file, and its position is the only thing
  // wrong.
  const SegmentRef second_shape = [] {
    DictFileBuilder probe("de", "en");
    probe.AddWords(kSegSharedWordsLangA, 2, {"a"});
    return probe.AddWords(kSegSourceOnlyWordsLangA, 3, {"b"});
  }();
  later.AddWords(kSegSharedWordsLangA, 2, {"a"}, {second_shape, {}});
  later.AddWords(kSegSourceOnlyWordsLangA, 3, {"b"});
  later.AddEnd();
  const std::string later_file = later.Finish();
  const auto later_list = Gather(later_file);
  EXPECT_FALSE(SanityCrossCheckSegment(later_list, 0, later_list[0]));
}

TEST_F(CrossCheckTest, NumberGapsAndRangeOrder) {
  DictFileBuilder builder("de", "en");
  const SegmentRef shared = builder.AddWords(kSegSharedWordsLangA, 2, {"a", "b"});  // 2..4
  // Starts at 7 where the shared words end at 4, so numbers 4 to 6 would belong to no segment.
  builder.AddWords(kSegSourceOnlyWordsLangA, 7, {"c"}, {shared, {}});               // gap
  // A Translates segment is not held to the end of the words it depends on, so 40 after 4 is no
  // gap.
  builder.AddTranslates(kSegTranslatesLangA, 40, {0}, 23, 9, {shared, {}});         // passes
  const SegmentRef other_side = builder.AddWords(kSegSharedWordsLangB, 50, {"z"});
  builder.AddWords(kSegSourceOnlyWordsLangA, 4, {"c"}, {shared, other_side});  // passes
  builder.AddWords(kSegSourceOnlyWordsLangA, 4, {"c"}, {shared, shared});      // fine too
  // The source dependency holds words of the other language, so its end is not compared. The
  // target dependency is on the same side and ends at 4, not 9, so the message names targ.
  builder.AddWords(kSegSourceOnlyWordsLangA, 9, {"c"}, {other_side, shared});  // targ gap
  builder.AddEnd();
  std::string f = builder.Finish();
  const auto list = Gather(f);
  EXPECT_FALSE(SanityCrossCheckSegments(list));
  EXPECT_THAT(logs_.messages(),
              ElementsAre("CheckNumGap[1,0] src not OK.", "Segment not OK: 1",
                          "CheckNumGap[6,0] targ not OK.", "Segment not OK: 6"));
  // CheckNumGap takes the earlier segment first and the dependent one second.
  EXPECT_TRUE(CheckNumGap(list[0], list[2]));  // Translates
  EXPECT_TRUE(CheckNumGap(list[3], list[1]));  // other side
  EXPECT_FALSE(CheckNumGap(list[0], list[1]));

  // firstnum > nextnum.
  DictFileBuilder reversed("de", "en");
  std::vector<uint8_t> seg = FillerBytes();
  seg[0] = kSegPhrasesLangA;
  // Bytes 24 and 28 hold firstnum and nextnum, here 9 and 8.
  lexora::dict_writer::PutU32(&seg, 24, 9);
  lexora::dict_writer::PutU32(&seg, 28, 8);
  reversed.AddRaw(seg);
  reversed.AddEnd();
  const std::string reversed_file = reversed.Finish();
  const auto reversed_list = Gather(reversed_file);
  EXPECT_FALSE(SanityCrossCheckSegment(reversed_list, 0, reversed_list[0]));
  EXPECT_THAT(logs_.messages(),
              Contains("FindPriorSegment[0] Source/Target range numbers wrong order."));
}

TEST_F(CrossCheckTest, SourceGapAlsoFailsTheTargetDependency) {
  DictFileBuilder builder("de", "en");
  const SegmentRef shared = builder.AddWords(kSegSharedWordsLangA, 2, {"a"});  // 2..3
  builder.AddWords(kSegSourceOnlyWordsLangA, 5, {"c"}, {shared, shared});
  builder.AddEnd();
  const std::string builder_file = builder.Finish();
  const auto list = Gather(builder_file);
  // Both dependencies name the same segment, which is present and ends at 3 while the new words
  // start at 5. The gap is reported once, for the source, and the target is then reported as a
  // failed search.
  EXPECT_FALSE(SanityCrossCheckSegment(list, 1, list[1]));
  EXPECT_THAT(logs_.messages(), ElementsAre("CheckNumGap[1,0] src not OK.",
                                            "FindPriorSegment[1] targ not OK."));
}

// ---- Table validation and in-place access ----

TEST(ValidateSegmentTest, RejectsTablesThatDoNotFit) {
  DictFileBuilder builder("de", "en");
  builder.AddEncoding(testing::ToyLatinEncoding());                   // 0 at 48
  builder.AddWords(kSegSharedWordsLangA, 2, {"a", "bc"});             // 1
  builder.AddTranslates(kSegTranslatesLangA, 2, {1, 2}, 23, 9);       // 2
  Widths widths;
  widths.w[1] = 4;
  widths.w[4] = 2;
  PhraseRecord plain;
  plain.options = {PhraseOption{0, {3}}};
  builder.AddPhrases(kSegPhrasesLangB, 5, {plain}, widths, {});       // 3
  builder.AddTransliteration(kSegTransliterationLangB, 2, {"x"}, {0, 0, 2});  // 4
  builder.AddBlob(kSegSrcWPMModelLangA, "blob");                      // 5
  builder.AddEnd();
  const std::string good = builder.Finish();
  std::vector<SegmentArea> list;
  ASSERT_TRUE(AddSegments(U8(good), good.size(), &list));
  // Every segment must pass before it is damaged, or the failures below would prove nothing.
  for (const SegmentArea& s : list) EXPECT_THAT(ValidateSegment(s), IsOk());
  EXPECT_THAT(GetSegmentBlob(list[5]), IsOk());
  EXPECT_EQ(GetSegmentBlob(list[5])->size(), 4u);

  // Each case overwrites one word. In the word segment the second run spans bits 8 to 24 and the
  // sentinel starts at 24, so a width of 24 or an offset of 32 no longer meets it, and a sentinel
  // at 800 claims 100 bytes where there are 4. A Translates nextnum of 100 would need 98 values,
  // but two are stored.
  struct Case {
    const char* name;
    int segment;
    uint32_t at;  // offset in the segment
    uint32_t value;
  } cases[] = {
      {"fromunicount above 256", 0, 20, 257},
      {"word side table count", 1, 48, 1000},
      {"word side table offset", 1, 32, 0xFFFFFFF0},
      {"word data offset", 1, 36, 5000},
      {"word sentinel past data", 1, 48 + 8 + 2 * 16 + 4, 800},
      {"word run width", 1, 48 + 8 + 16 + 8, 24},
      {"word run offsets out of order", 1, 48 + 8 + 16 + 4, 32},
      {"Translates bit count", 2, 48, 1000},
      {"Translates widths over 32", 2, 40, 31u << 5 | 31u << 10},
      {"Translates values past the bits", 2, 28, 100},
      {"phrase side table", 3, 80, 99},
      {"transliteration mapping offset", 4, 40, 0x10000},
      {"blob size", 5, 32, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    bad.replace(list[c.segment].offset + c.at, 4, Words({c.value}));
    const SegmentArea area{U8(bad) + list[c.segment].offset, list[c.segment].length,
                           list[c.segment].offset};
    EXPECT_THAT(ValidateSegment(area), StatusIs(absl::StatusCode::kDataLoss));
  }
  // An Encoding segment cut short, and a model-body segment shorter than its header.
  const SegmentArea short_encoding{list[0].segment, 2000, 48};
  EXPECT_THAT(ValidateSegment(short_encoding), StatusIs(absl::StatusCode::kDataLoss));
  // A segment too short to be an Encoding gives an anchor whose segment pointer is null, which a
  // caller can test for.
  EXPECT_EQ(EncodingSegmentToAnchor(short_encoding).segment, nullptr);
}

// The load's one pass that sums a segment and checks its tables must say what the sum and
// the check say apart, for every kind of segment, for side tables of whole blocks of eight
// entries and of a few more, and wherever an entry falls out of order.
TEST(ValidateSegmentTest, SummedCheckIsTheSumAndTheCheck) {
  DictFileBuilder builder("de", "en");
  builder.AddEncoding(testing::ToyLatinEncoding());                   // 0
  builder.AddWords(kSegSharedWordsLangA, 2, {"a", "bc"});             // 1
  builder.AddTranslates(kSegTranslatesLangA, 2, {1, 2}, 23, 9);       // 2
  Widths widths;
  widths.w[0] = 8;
  widths.w[1] = 4;
  widths.w[4] = 2;
  PhraseRecord plain;
  plain.options = {PhraseOption{0, {3}}};
  builder.AddPhrases(kSegPhrasesLangB, 5, {plain}, widths, {});       // 3
  // Numbers that pass 2^31 on the way, which a signed comparison would take for a fall.
  std::vector<NgramNode> nodes(37);
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].default_value = static_cast<uint32_t>(i % 16);
    if (i % 3 == 0) nodes[i].children = {{static_cast<uint32_t>(i % 200), 5}};
  }
  std::vector<uint32_t> numbers;
  builder.AddNgrams(kSegNgramsLangB, 0x7FFFFFF0u, nodes, widths, {}, &numbers);  // 4
  builder.AddNgrams(kSegNgramsLangA, 1, std::vector<NgramNode>(16), widths);      // 5
  builder.AddBlob(kSegSrcWPMModelLangA, "blob");                      // 6
  builder.AddEnd();
  const std::string good = builder.Finish();
  std::vector<SegmentArea> list;
  ASSERT_TRUE(AddSegments(U8(good), good.size(), &list));
  ASSERT_EQ(list.size(), 8u);
  // Makes sure that the numbers really pass 2^31, starting below it and ending at or above it;
  // otherwise the signed comparison would go untested.
  ASSERT_LT(numbers.front(), 0x80000000u);
  ASSERT_GE(numbers.back(), 0x80000000u);

  // Holds the one-pass check to the separate ones in everything it reports: the sum, the status
  // code and the message. The sum must be right even when the tables are refused.
  auto expect_same = [](const SegmentArea& area) {
    uint32_t sum = 0;
    const absl::Status summed = ValidateSummedSegment(area, &sum);
    EXPECT_EQ(sum, CalcChecksum(area.segment, area.length));
    const absl::Status apart = ValidateSegment(area);
    EXPECT_EQ(summed.code(), apart.code());
    EXPECT_EQ(summed.message(), apart.message());
  };
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    uint32_t sum = 0;
    EXPECT_THAT(ValidateSummedSegment(list[i], &sum), IsOk());
    EXPECT_EQ(sum, 0xFFFFFFFFu);
    expect_same(list[i]);
    // Bytes past the last whole word are left out of the sum.
    if (list[i].length > 16) expect_same({list[i].segment, list[i].length - 2, list[i].offset});
  }

  // Entry k's number set to `value`: below its predecessor, or so high that the next falls.
  const SegmentArea& ngrams = list[4];
  // Header byte 32 holds the side table's offset. The entries start 8 bytes in, after the count
  // and a zero word.
  const uint32_t entries_at = LoadU32(ngrams.segment + 32) + 8;
  // The places are chosen around blocks of eight: 7, 8 and 9, 15 and 16, 31 and 32, and the last
  // entry, 36. A value of 0xFFFFFFFF leaves its own entry above the one before it, so the fault
  // shows only when the next entry is compared, and for entry 7 that one is in the next block.
  struct Case {
    uint32_t k;
    uint32_t value;
  } cases[] = {{1, 0},  {7, 3},  {8, 0x7FFFFFF0u}, {9, 0},  {15, 1},      {16, 2},
               {23, 0}, {31, 0}, {32, 0},          {36, 0}, {0, 0xFFFFFFFFu}, {5, 0xFFFFFFFFu},
               {7, 0xFFFFFFFFu}, {35, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(absl::StrCat("entry ", c.k, " = ", c.value));
    std::string bad = good;
    bad.replace(ngrams.offset + entries_at + 16 * c.k, 4, Words({c.value}));
    const SegmentArea area{U8(bad) + ngrams.offset, ngrams.length, ngrams.offset};
    EXPECT_THAT(ValidateSegment(area), StatusIs(absl::StatusCode::kDataLoss));
    expect_same(area);
  }
}

TEST(SideTableTest, BinarySearchFindsTheLastRunAtOrBelow) {
  // Entries with num 2, 5, 5, 9.
  const std::string entries = Words({2, 0, 8, 0, 5, 8, 8, 0, 5, 8, 16, 0, 9, 24, 8, 0});
  const SideTable table{U8(entries), 4, false};
  // A number below the first entry gives -1. Of the two entries with 5 the later one is chosen,
  // for 5 as well as for 8. A number above the last entry still gives the last index, so the
  // search alone does not prove that a number is in range.
  const std::pair<uint32_t, int> cases[] = {{1, -1}, {2, 0}, {4, 0}, {5, 2}, {8, 2}, {9, 3}, {100, 3}};
  for (const auto& [n, index] : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ(BinarySearchSideTable(table, n), index);
    // The two searches must agree on every number, the doubled 5 included.
    EXPECT_EQ(BinarySearchSideTableNum(table, n), index);
  }
  EXPECT_EQ(BinarySearchSideTable(SideTable{}, 3), -1);
}

TEST(SegmentAccessTest, FindsContainingSegmentsAndBlobs) {
  DictFileBuilder builder("de", "en");
  builder.AddWords(kSegSharedWordsLangA, 2, {"a", "b"});
  builder.AddWords(kSegTargetOnlyWordsLangA, 4, {"c"});
  builder.AddBlob(kSegNMTGraphLangA, std::string(10, 'g'));
  builder.AddEnd();
  const std::string f = builder.Finish();
  std::vector<SegmentArea> list;
  ASSERT_TRUE(AddSegments(U8(f), f.size(), &list));
  EXPECT_EQ(FindContainingSegment(list, 3), &list[0]);
  // 4 is nextnum of the first segment and firstnum of the second, and it belongs to the second.
  EXPECT_EQ(FindContainingSegment(list, 4), &list[1]);
  EXPECT_EQ(FindContainingSegment(list, 5), nullptr);
  EXPECT_TRUE(IsWordSegment(kSegSourceOnlyWordsLangB));
  EXPECT_FALSE(IsWordSegment(kSegPhrasesLangA));
  const GenericSegmentAnchor target_only = GenericSegToAnchor(list[1]);
  EXPECT_TRUE(IsWordSegment(&target_only));
  EXPECT_FALSE(IsWordSegment(nullptr));
  EXPECT_FALSE(IsPhraseSegment(nullptr));
  auto blob = GetSegmentBlob(list[2]);
  ASSERT_THAT(blob, IsOk());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob->data()), blob->size()),
            std::string(10, 'g'));
  EXPECT_STREQ(SegmentTypeName(46), "eSegNMTGraphLangA");
  EXPECT_STREQ(SegmentTypeName(48), "UNKNOWN");
}

TEST(UpdateTest, XorsTheTranslatesData) {
  DictFileBuilder builder("de", "en");
  const SegmentRef translates =
      builder.AddTranslates(kSegTranslatesLangA, 2, {0x11, 0x22, 0x33}, 23, 9);
  // The builder is given the wanted new values, not the differences; it works those out against
  // the Translates segment.
  builder.AddUpdate(kSegUpdateLangA, translates, {0x11, 0x99, 0x33});
  builder.AddEnd();
  const std::string f = builder.Finish();
  std::vector<SegmentArea> list;
  ASSERT_TRUE(AddSegments(U8(f), f.size(), &list));
  ASSERT_TRUE(SanityCheckSegments(list));
  // The Update's data words are the XOR difference: 0, 0x22 ^ 0x99, 0.
  EXPECT_EQ(f.substr(list[1].offset + 48, 16), Words({0, 0, 0x22 ^ 0x99, 0}));
  auto patched = ApplyUpdate(list[0], list[1]);
  ASSERT_TRUE(patched.has_value());
  // The patched segment is a vector of words that stands alone, so its length is four times the
  // word count and its file offset is 0.
  const SegmentArea area{reinterpret_cast<const uint8_t*>(patched->data()),
                         static_cast<uint32_t>(patched->size() * 4), 0};
  const GenericSegmentAnchor anchor = GenericSegToAnchor(area);
  // The number range comes through the patch unchanged, so word number 3 still finds its value at
  // bit 32.
  EXPECT_EQ(anchor.firstnum, 2u);
  EXPECT_EQ(GetField(anchor.bit_array(), 32, 32), 0x99u);
  EXPECT_EQ(GetField(anchor.bit_array(), 64, 32), 0x33u);

  // An Update shorter than the Translates segment does not apply.
  const SegmentArea shorter{list[1].segment, list[0].length - 4, list[1].offset};
  EXPECT_FALSE(ApplyUpdate(list[0], shorter).has_value());
  // Nor one whose data offset leaves no room for the Translates data.
  std::string moved = f;
  // Byte 36 of the header is the data offset. Moving it from 48 to 52 in a segment of the same
  // length leaves four bytes too few.
  moved.replace(list[1].offset + 36, 4, Words({52}));
  const SegmentArea moved_update{U8(moved) + list[1].offset, list[1].length, list[1].offset};
  EXPECT_FALSE(ApplyUpdate(list[0], moved_update).has_value());
}

// Every single-byte change inside the segments of a file with every record-bearing type,
// re-sealed so that the checks pass where they can, must leave every reader inside the
// image. The image ends at an inaccessible page.
TEST(DamagedImageTest, ReadersStayInsideTheImage) {
  DictFileBuilder builder("de", "en");
  builder.AddEncoding(testing::ToyLatinEncoding());
  const SegmentRef words = builder.AddWords(kSegSharedWordsLangA, 2, {"a", "bc", "def"});
  const SegmentRef target = builder.AddWords(kSegSharedWordsLangB, 2, {"x", "yz"});
  builder.AddTranslates(kSegTranslatesLangA, 2, {0x800003, 4, 1}, 23, 9, {words, target});
  Widths widths;
  widths.w[0] = 4;
  widths.w[1] = 4;
  widths.w[2] = 5;
  widths.w[3] = 8;
  widths.w[4] = 2;
  PhraseRecord opt;
  opt.opt = true;
  opt.slots = {1, 2};
  opt.options = {PhraseOption{0, {2}}, PhraseOption{3, {3, 2}}};
  builder.AddPhrases(kSegPhrasesLangB, target.nextnum, {opt}, widths, {});
  // The phrase segment has one record, so the n-grams take up the numbers right after it.
  builder.AddNgrams(kSegNgramsLangB, target.nextnum + 1, {{{3, {{2, 2}, {3, 3}}}}}, widths);
  builder.AddTransliteration(kSegTransliterationLangB, 2, {"ex", "why"}, {0, 0, 2, 3});
  builder.AddEnd();
  const std::string good = builder.Finish();
  std::vector<SegmentArea> segments;
  ASSERT_TRUE(AddSegments(U8(good), good.size(), &segments));

  // The checks print every failing header; thousands of them here.
  std::fflush(stdout);
  // A copy of the descriptor keeps the real output reachable while descriptor 1 points at
  // /dev/null; without it the output could not be put back at the end.
  const int saved_stdout = dup(1);
  const int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 1);
  lexora::SetLogToStderr(false);
  // Stops before the End, which has only a header and no tables to damage.
  for (size_t i = 0; i < segments.size() - 1; ++i) {
    const SegmentArea& s = segments[i];
    for (uint32_t at = 0; at < s.length; ++at) {
      if (at == 8 || at == 12) continue;  // length and checksum: the checks catch those
      std::string bad = good;
      // Odd offsets get every bit flipped and even ones only the top bit, so 0x02 becomes 0xFD or
      // 0x82.
      bad[s.offset + at] = static_cast<char>(bad[s.offset + at] ^ (at % 2 ? 0xFF : 0x80));
      // With the sums right again the damage gets past the checksum tests and reaches the readers,
      // which are what is being tested.
      Reseal(&bad, s.offset, s.length);
      // A read past the end of the image faults at once, so the test fails by crashing and needs
      // no EXPECT in the loop.
      GuardedImage image(bad);
      MergedDictImage state;
      // An image that the binding refuses has no state to read, so the loop goes on to the next
      // byte.
      if (!testing::BindForTest({testing::AreaOf(image)}, 0, &state)) continue;
      // The verdicts do not matter here, since a damaged segment may pass or fail; the calls only
      // have to stay inside the image.
      SanityCheckSegments(state.segments);
      SanityCrossCheckSegments(state.segments);
      for (const SegmentArea& seg : state.segments) {
        (void)ValidateSegment(seg);
        const GenericSegmentAnchor anchor = GenericSegToAnchor(seg);
        // Covers the special numbers 0 and 1, the words from 2 on and numbers past the end of the
        // small tables.
        for (uint32_t n = 0; n < 12; ++n) {
          // GetField answers 0 for a width above 32, so a damaged width is cut to 32 to make it
          // try the read.
          if (auto run = SeekToNum(anchor, n)) {
            (void)GetField(anchor.bit_array(), run->off, run->wid > 32 ? 32 : run->wid);
          }
        }
        // Steps of 7 over 256 bits give 37 positions, which between them start at every one of the
        // 32 bit offsets in a word, and a field of 13 bits often crosses into the next word.
        for (uint64_t pos = 0; pos < 256; pos += 7) (void)GetField(anchor.bit_array(), pos, 13);
        (void)GetSegmentBlob(seg);
      }
      for (uint32_t n = 0; n < 12; ++n) {
        (void)SrcNumToUTF8(state, n);
        (void)TargNumToUTF8(state, n, 2);
        (void)TranslitToUTF8(state, n);
        (void)LookupTranslit(state, n);
      }
      (void)UTF8ToInternal(state.src_encoding, "r\xC3\xA9sum\xC3\xA9 z");
      (void)UTF8ToCapsUTF8(state.trg_encoding, "\xC3\xBC" "ber");
      DumpDictionary(stdout, state, kDumpSummary | kDumpHeaders | kDumpDetails);
    }
  }
  lexora::SetLogToStderr(true);
  // Flushed while descriptor 1 still points at /dev/null; otherwise the dump text left in the
  // buffer would come out in the test's real output.
  std::fflush(stdout);
  dup2(saved_stdout, 1);
  close(saved_stdout);
  close(devnull);
}

}  // namespace
}  // namespace translating::native_app::mergeddict
