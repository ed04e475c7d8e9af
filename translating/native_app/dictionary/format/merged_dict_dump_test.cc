/*
 * Captures in memory what the dictionary printers write and compares it with literal text, mostly
 * character for character, so a change of blanks or line ends in a printer shows up here. The
 * helper tests call the small formatters on plain bytes and numbers. The dictionary tests build a
 * de-en file with the writer, bind it into a MergedDictImage and print that, so writer, binding
 * and printers must agree. Segments are added in file order: the encoding, the words, then
 * whatever refers to the word numbers returned by AddWords, and the End segment last. The final
 * test dumps images read from a directory instead.
 */
#include "translating/native_app/dictionary/format/merged_dict_dump.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "base/file.h"
#include "base/testing/environment.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_lookup.h"
#include "translating/native_app/dictionary/format/merged_dict_test_util.h"

namespace translating::native_app::mergeddict {
namespace {

namespace dw = ::lexora::dict_writer;

using testing::U8;

// Collects what a printer writes.
class Capture {
 public:
  // The stream keeps the addresses of buffer_ and size_ and writes to them on each flush, so a
  // Capture has to stay where it was built; a copy would leave the stream updating the old object.
  Capture() : file_(open_memstream(&buffer_, &size_)) {}
  ~Capture() {
    // Closing comes first because it can still flush into the buffer and update buffer_. The
    // memory belongs to the caller of open_memstream, hence the free afterwards.
    if (file_ != nullptr) std::fclose(file_);
    std::free(buffer_);
  }
  FILE* file() { return file_; }
  std::string Text() {
    // buffer_ and size_ are only current after a flush. The text is copied out because later
    // writes may move the buffer; a second call returns everything written so far, not just what
    // is new.
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  // Both are declared before file_ because members are initialized in declaration order: the nulls
  // have to be in place before open_memstream receives the addresses.
  char* buffer_ = nullptr;
  size_t size_ = 0;
  FILE* file_;
};

TEST(DumpHelpersTest, ThousandsSeparators) {
  EXPECT_EQ(DT(0), "0");
  EXPECT_EQ(DT(999), "999");
  EXPECT_EQ(DT(1000), "1,000");
  EXPECT_EQ(DT(1234567), "1,234,567");
  EXPECT_EQ(DT(1000000000), "1,000,000,000");
  // The lower group must keep its leading zeros: 12005 is 12 and 005, not "12,5".
  EXPECT_EQ(DT(12005), "12,005");
}

TEST(DumpHelpersTest, SummaryBarLetters) {
  std::string bar;
  int64_t total = 150;
  SummaryAppend('W', 100, 100, &bar, &total);  // 150 -> 250 crosses 200
  SummaryAppend('p', 350, 100, &bar, &total);  // 250 -> 600 crosses 300, 400, 500, 600
  // A unit of 0 adds no letter, yet the amount still counts: 600 becomes 605.
  SummaryAppend('L', 5, 0, &bar, &total);
  EXPECT_EQ(bar, "Wpppp");
  EXPECT_EQ(total, 605);
}

TEST(DumpHelpersTest, HexDumpAnnouncesRepeatedLines) {
  // Lines: A A A B B C C C (32 bytes each), then 8 more bytes.
  std::vector<uint8_t> bytes;
  // Each letter becomes one full 32-byte line, so the eight letters give 256 bytes and the tail
  // starts at offset 0x100.
  for (char line : std::string("AAABBCCC")) bytes.insert(bytes.end(), 32, static_cast<uint8_t>(line));
  bytes.insert(bytes.end(), 8, 0x01);
  Capture out;
  DumpHex(out.file(), SegmentArea{bytes.data(), static_cast<uint32_t>(bytes.size()), 0});
  const std::string a(8, 'x');
  // Builds one expected line: a six-digit hex offset, a blank, then the bytes in groups of four
  // with a blank after each group. A full line therefore ends in a blank, and the 8-byte tail
  // shows two groups.
  auto line = [](uint32_t offset, uint8_t byte, int count) {
    char head[16];
    std::snprintf(head, sizeof head, "%06x ", offset);
    std::string s = head;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    for (int i = 0; i < count; ++i) {
      s += hex;
      if (i % 4 == 3) s += " ";
    }
    return s;
  };
  // Only the first line of a run is printed, and the count covers the lines after it: three A
  // lines give one line and "repeats 2 times". The next offset jumps past the run: B starts at 3 *
  // 32 = 0x60, C at 5 * 32 = 0xA0.
  EXPECT_EQ(out.Text(), line(0x00, 'A', 32) + "\n" + "  (repeats 2 times)\n" +
                            line(0x60, 'B', 32) + "\n" + "  (repeats 1 times)\n" +
                            line(0xA0, 'C', 32) + "\n" + "  (repeats 2 times)\n" +
                            line(0x100, 0x01, 8) + "\n");
  EXPECT_TRUE(RepeatLine(bytes.data(), 32));
  // The line at 0 has no predecessor, so it can't be a repeat; comparing anyway would read before
  // the buffer.
  EXPECT_FALSE(RepeatLine(bytes.data(), 0));
  EXPECT_FALSE(ZeroLine(bytes.data(), 0));
  const std::vector<uint8_t> zeros(32, 0);
  EXPECT_TRUE(ZeroLine(zeros.data(), 0));
}

// The repeat count is written when a differing line follows. Here 96 equal bytes make three lines
// that run to the end of the data, so the output is the first line and an empty one, without a
// count.
TEST(DumpHelpersTest, HexDumpDropsATrailingRepeatGroup) {
  const std::vector<uint8_t> bytes(96, 0xAB);
  Capture out;
  DumpHex(out.file(), SegmentArea{bytes.data(), 96, 0});
  EXPECT_EQ(out.Text(),
            "000000 abababab abababab abababab abababab abababab abababab abababab abababab \n\n");
}

TEST(DumpHelpersTest, NumericTuples) {
  NumericTrans t;
  t.source_numbers = {5, 6};
  t.source_text = "das haus";
  t.target_text = "the house";
  // Two targets show how the layouts differ: PrintNumeric puts the second on an indented line of
  // its own, PrintNumericOneLine joins it with " || ".
  t.targets = {{{7, 8}, 1.5f}, {{9}, 0.25f}};
  Capture out;
  t.PrintNumeric(out.file());
  t.PrintNumericOneLine(out.file());
  // With no tuples just the heading is written, and the name passed in doesn't appear in it.
  NumericTrans::DumpNumericTransVec(out.file(), "ignored", {});
  const uint8_t a[2] = {0x01, 0xFF}, b[2] = {0x02, 0x00};
  DumpCmp(out.file(), 3, a, b, 2, -1);
  // A length of 0 leaves both byte lists empty but keeps the separators and the value.
  DumpCmp(out.file(), 4, a, b, 0, 0);
  EXPECT_EQ(out.Text(),
            "SRCLANG { das haus } TRGLANG { the house } RAWSRC { 5 6  } RAWTRG { 7 8  } COSTS { "
            "OFFLINE 1.500 }\n"
            "                      RAWTRG { 9  } COSTS { OFFLINE 0.250 }\n"
            "SRCLANG { das haus } TRGLANG { the house } RAWSRC { 5 6  } RAWTRG { 7 8  } COSTS { "
            "OFFLINE 1.500 } || RAWTRG { 9  } COSTS { OFFLINE 0.250 }\n"
            "DumpNumericTransVec\n"
            "  [3] 01 ff  : 02 00  = -1\n"
            "  [4]  :  = 0\n");
}

TEST(DumpDictionaryTest, EmptyState) {
  Capture out;
  // Without a loaded dictionary the message replaces all sections, although two flags ask for
  // output.
  DumpDictionary(out.file(), MergedDictImage(), kDumpSummary | kDumpDetails);
  EXPECT_EQ(out.Text(), "DumpDictionary no valid dictionary loaded\n");
  Capture summary;
  PrintDictionarySummary(summary.file(), MergedDictImage());
  EXPECT_EQ(summary.Text(), "PrintDictionarySummary\n No files loaded\n\n");
}

// A tiny de-en file: shared words of both sides, one Translates segment (de => en) and the
// debug sentence, whose translation is the build date-time.
class TinyDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dw::DictFileBuilder builder("de", "en");
    builder.AddEncoding(dw::OneByteEncoding({}));
    // AddWords fills these with the word numbers. Each side counts from 2 on its own, so both "ja"
    // and "yes" are number 2.
    std::vector<uint32_t> a, b;
    const auto words_a =
        builder.AddWords(kSegSharedWordsLangA, 2, {"ja", "haus", kDictDebugSentence}, {}, &a);
    const auto words_b = builder.AddWords(kSegSharedWordsLangB, 2, {"yes", "house", "20240101-1200"},
                                          {}, &b);
    // Entry i belongs to source word 2 + i, so the values have to stand in the order of the words
    // of side A. The second argument of TranslationValue is what the listing shows after the dot:
    // 16 for "haus" appears as en_t3.16.
    builder.AddTranslates(kSegTranslatesLangA, 2,
                          {dw::TranslationValue(b[0], 0), dw::TranslationValue(b[1], 16),
                           dw::TranslationValue(b[2], 0)},
                          23, 9, {words_a, words_b});
    builder.AddEnd();
    file_ = builder.Finish();
    // The memory area points into file_, which is why the bytes are kept in a member: file_ must
    // not change or go away while state_ is in use.
    ASSERT_TRUE(testing::BindForTest({MemoryArea{U8(file_), static_cast<uint32_t>(file_.size())}},
                                     0, &state_));
  }
  std::string file_;
  MergedDictImage state_;
};

TEST_F(TinyDumpTest, Summary) {
  Capture out;
  PrintDictionarySummary(out.file(), state_);
  // The debug sentence and its translation are included in the counts of 3 words, and the few
  // bytes of the file round to 0.0 MB.
  EXPECT_EQ(out.Text(),
            "PrintDictionarySummary\n"
            "This dictionary translates between languages de and en,  de => en  only\n"
            "  It consists of 1 files totalling 0.0 MB\n"
            "  Build date-time: 20240101-1200\n"
            "Translating de => en, there are 3 source words and 3 target words (0.0 MB)\n"
            "  In addition, there are 0 source phrases and 0 target phrases (0.0 MB)\n"
            "de_en_0MB_\n"
            "\n");
}

TEST_F(TinyDumpTest, GoldenDetails) {
  Capture out;
  // The STE lines can be checked by hand: each offset is the previous offset plus its width, and
  // the width is the word's length. "ja" gives 0 and 2, "haus" 2 and 4, the debug sentence 6 and
  // 14.
  DumpDictionary(out.file(), state_, kDumpHeaders | kDumpDetails);
  char header[512];
  // Checksum and length depend on the writer's output, so the expected header takes them from the
  // built file instead of fixed numbers.
  const uint32_t checksum = LoadU32(U8(file_) + 12);
  std::snprintf(header, sizeof header,
                "File[0] signature=a159e9e8f121 file_version=01.00 length=%-7d rawchecksum=%08x\n"
                "    langA=de    langB=en\n\n",
                static_cast<int>(file_.size()), checksum);
  const std::string text = out.Text();
  ASSERT_EQ(text.substr(0, strlen(header)), header);
  // The word, Translates and End listings (the Encoding table is long and checked apart).
  EXPECT_THAT(text, ::testing::HasSubstr(
                        "PrintWordSegmentDetail SharedWordsLangA (de)\n"
                        "STE num,off,wid,ex 2 0 2 0\n"
                        "  [de_x2] ja\n"
                        "STE num,off,wid,ex 3 2 4 0\n"
                        "  [de_x3] haus\n"
                        "STE num,off,wid,ex 4 6 14 0\n"
                        "  [de_x4] lexoradictdate\n"));
  EXPECT_THAT(text, ::testing::HasSubstr(
                        "PrintTranslateSegmentDetail TranslatesLangA (de=>en)\n"
                        "trans[de_s2] ja => en_t2.0\n"
                        "trans[de_s3] haus => en_t3.16\n"
                        "trans[de_s4] lexoradictdate => en_t4.0\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("PrintEndSegmentDetail End\n\n"));
  EXPECT_THAT(text, ::testing::HasSubstr(
                        "PrintEncodingSegmentDetail Encoding\n"
                        "charactersize 1, fromunicount 0, dictFlags 00000000, builddate 0\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("41 41 61 41  1 0041 0000 00   "));  // code 'A'
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST(PhraseDumpTest, ListsOptionsAndNodes) {
  dw::DictFileBuilder builder("de", "en");
  builder.AddEncoding(dw::OneByteEncoding({}));
  std::vector<uint32_t> a, b;
  builder.AddWords(kSegSharedWordsLangA, 2, {"ist"}, {}, &a);
  const auto words_b = builder.AddWords(kSegSharedWordsLangB, 2, {"is", "cv", "the"}, {}, &b);
  dw::Widths pw;
  pw.w[1] = 12;
  pw.w[3] = 8;
  pw.w[4] = 3;
  dw::PhraseRecord opt;
  opt.opt = true;
  opt.slots = {3};
  // The 0 in the middle is a number without text. It counts as a word in "#w3" and prints as
  // nothing, which leaves the two blanks between "the" and "is".
  opt.options = {dw::PhraseOption{0, {b[2], 0, b[0]}}};
  dw::PhraseRecord plain;
  plain.options = {dw::PhraseOption{0, {b[1]}}, dw::PhraseOption{200, {b[0], b[1]}}};
  // Each target segment starts at the nextnum of the one before it, so numbers stay unique across
  // words, phrases and n-grams and a number alone identifies its segment.
  const auto phrases = builder.AddPhrases(kSegPhrasesLangB, words_b.nextnum, {opt, plain}, pw, {});
  dw::Widths nw;
  nw.w[0] = 8;
  nw.w[1] = 23;
  nw.w[2] = 9;
  // The node's first value is its default, word 3 with 16. After source word "ist" it gives word 2
  // with 8 instead, which the listing shows as en_t2.8.
  builder.AddNgrams(kSegNgramsLangB, phrases.nextnum,
                    {dw::NgramNode{dw::TranslationValue(b[1], 16), {{a[0], dw::TranslationValue(b[0], 8)}}}},
                    nw);
  builder.AddEnd();
  const std::string file = builder.Finish();
  MergedDictImage state;
  ASSERT_TRUE(testing::BindForTest({MemoryArea{U8(file), static_cast<uint32_t>(file.size())}}, 0,
                                   &state));
  Capture out;
  // Indexes follow the order of the Add calls: encoding 0, the two word lists 1 and 2, phrases 3,
  // n-grams 4. A segment added earlier would shift them.
  PrintOneSegmentDetail(out.file(), state, state.segments[3], 3, kDumpDetails);
  PrintOneSegmentDetail(out.file(), state, state.segments[4], 4, kDumpDetails);
  const std::string text = out.Text();
  // Words: is 2, cv 3, the 4; phrases 5 and 6; the n-gram node 7.
  EXPECT_THAT(text, ::testing::HasSubstr("PrintPhraseSegmentDetail PhrasesLangB (en)\n"
                                         "  [en_t5] OPT #p1  c0 #w3 the  is \n"
                                         "  [en_t6] Non-opt  c0 #w1 cv  c200 #w2 is cv \n\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("PrintNgramSegmentDetail NgramsLangB (de=>en)\n"
                                         "  [en_t7] size 1\n"
                                         "    (default) => en_t3.16\n"
                                         "    [de_s2] ist => en_t2.8\n"));
}

// Images that kept the dump of the fuzz target going without end (a word list of width 0
// that claims billions of words) are dumped in full.
TEST(DumpDictionaryTest, FuzzRegressionsEnd) {
  const std::string directory = lexora::testing::PathFromEnvironment("LEXORA_FUZZ_INPUTS");
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    SCOPED_TRACE(entry.path().string());
    const absl::StatusOr<std::string> bytes = lexora::file::GetContents(entry.path().string());
    ASSERT_TRUE(bytes.ok());
    // The memory area below points into this copy, so it is declared before state and outlives it.
    std::vector<uint8_t> image(bytes->begin(), bytes->end());
    MergedDictImage state;
    state.memory_areas = {MemoryArea{image.data(), static_cast<uint32_t>(image.size())}};
    // The segment list has to be extracted before BindSegments can work on it.
    ASSERT_TRUE(ExtractSegments(state.memory_areas, &state.segments));
    BindSegments(&state);
    Capture out;
    DumpDictionary(out.file(), state, kDumpSummary | kDumpHeaders | kDumpDetails);
    // The main check is that the dump returns at all; the limit of 16 MiB also catches one that
    // ends but grows out of proportion to its input.
    EXPECT_LT(out.Text().size(), size_t{1} << 24);
  }
}

}  // namespace
}  // namespace translating::native_app::mergeddict
