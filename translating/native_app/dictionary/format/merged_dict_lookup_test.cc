#include "translating/native_app/dictionary/format/merged_dict_lookup.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_encoding.h"
#include "translating/native_app/dictionary/format/merged_dict_lookup_test_util.h"
#include "translating/native_app/dictionary/format/merged_dict_test_util.h"

namespace translating::native_app::mergeddict {
namespace {

namespace dw = ::lexora::dict_writer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

using testing::kResumeAccented;
using testing::U8;
using LookupTest = testing::LookupFixture<MergedDictImage>;

TEST_F(LookupTest, NearLookupPrefersTheClosestSpelling) {
  struct Case {
    std::string query;
    std::string expected;  // "" for no match
    int fixup;
  } cases[] = {
      {"paris", "paris", kFixupNone},
      {"Paris", "paris", kFixupTitleCase},
      {"PARIS", "paris", kFixupAllCaps},
      {"A", "a", kFixupTitleCase},  // a single capital counts as title case
      {"resume", "resume", kFixupNone},
      {"Resume", "resume", kFixupTitleCase},  // cost 2 beats the accented word's 6
      {kResumeAccented, kResumeAccented, kFixupNone},
      {"R\x81sum\x81", kResumeAccented, kFixupTitleCase},
      {"r\x81sume", "resume", kFixupNone},  // accents only: cost 4 against both, first wins
      {"kat", "", kFixupNone},              // same classes, different letter
      {"pariz", "", kFixupNone},
      {"", "", kFixupNone},
      {"housework", "", kFixupNone},  // longer than any run
  };
  const SegmentArea& segment = state_.src_word_segments[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    int fixup = -1;
    const uint32_t n = LookupEncodedNearby(state_, c.query, segment, state_.src_encoding, &fixup);
    EXPECT_EQ(n, c.expected.empty() ? 0u : src_[c.expected]);
    EXPECT_EQ(fixup, c.fixup);
    EXPECT_EQ(LookupSrc(state_, c.query), n);
  }
  EXPECT_EQ(LookupTarg(state_, "house"), trg_["house"]);
  EXPECT_EQ(LookupTargUTF8(state_, "House"), trg_["house"]);
  EXPECT_EQ(LookupTargUTF8(state_, "stra\xC3\x9F" "e"), 0u);
}

TEST_F(LookupTest, CaseAndCostHelpers) {
  const EncodingSegmentAnchor& e = state_.src_encoding;
  const std::string paris = "paris", Paris = "Paris", PARIS = "PARIS";
  EXPECT_TRUE(TitleCase(e, U8(Paris), 5));
  EXPECT_FALSE(TitleCase(e, U8(PARIS), 5));
  EXPECT_TRUE(AllCaps(e, U8(PARIS), 5));
  EXPECT_FALSE(AllCaps(e, U8(PARIS), 1));
  EXPECT_EQ(MatchCost(e, U8(Paris), U8(paris), 5), 2);
  EXPECT_EQ(MatchCost(e, U8(std::string("pAris")), U8(paris), 5), 1);
  EXPECT_EQ(MatchCost(e, U8(std::string("R\x81sum\x81")), U8(std::string("resume")), 6), 6);
  EXPECT_EQ(MemCmpWithHashNearby(e, U8(std::string("kat")), U8(std::string("cat")), 3), 0);
  EXPECT_EQ(MemCmpWithHashNearby(e, U8(std::string("bat")), U8(std::string("cat")), 3), -1);
  // Past eight equal bytes: a difference of class, of letter only, and one in the last byte.
  const std::string housework = "houseworkbat", housewoman = "houseworkcat";
  EXPECT_EQ(MemCmpWithHashNearby(e, U8(housework), U8(housewoman), 12), -1);
  EXPECT_EQ(MemCmpWithHashNearby(e, U8(housewoman), U8(housework), 12), 1);
  EXPECT_EQ(MemCmpWithHashNearby(e, U8(std::string("houseworkkat")), U8(housewoman), 12), 0);
  EXPECT_EQ(MemCmpWithHashNearby(e, U8(housework), U8(housewoman), 9), 0);
}

// CheckLookupTables over a one-file package: ok, or a DataLoss whose message holds error.
void ExpectTablesCheck(dw::DictFileBuilder builder, const std::string& error) {
  builder.AddEnd();
  const std::string file = builder.Finish();
  MergedDictImage state;
  ASSERT_TRUE(testing::BindForTest({MemoryArea{U8(file), static_cast<uint32_t>(file.size())}}, 0,
                                   &state));
  const absl::Status check = CheckLookupTables(state);
  if (error.empty()) {
    EXPECT_TRUE(check.ok()) << check;
  } else {
    EXPECT_EQ(check.code(), absl::StatusCode::kDataLoss);
    EXPECT_THAT(check.message(), ::testing::HasSubstr(error));
  }
}

// The load's order check of the word runs: words of one length ascend by class ('k' and
// 'c' share one here), whatever byte first tells them apart, past sixteen equal bytes too,
// up to the last word of the segment's data, and in runs of short words that longer ones
// follow.
TEST(WordOrderTest, RunsMustAscendByClass) {
  const std::string a19(19, 'a'), a16(16, 'a');
  struct Case {
    const char* name;
    std::vector<std::string> words;  // as stored, one length each
    std::string error;               // "" when the run is in order
  } cases[] = {
      {"the last byte decides", {a19 + "b", a19 + "c"}, ""},
      {"the last byte decides, swapped", {a19 + "c", a19 + "b"}, "word 1 of the run of 20-byte"},
      {"one class first, then a later byte", {"k" + a19.substr(1) + "b", "c" + a19.substr(1) + "c"}, ""},
      {"one class first, then a later byte, swapped",
       {"k" + a19.substr(1) + "c", "c" + a19.substr(1) + "b"},
       "word 1 of the run of 20-byte"},
      {"one class throughout", {"kat", "cat"}, ""},
      {"past sixteen equal bytes", {a16 + "ab", a16 + "ba", a16 + "bb"}, ""},
      {"past sixteen equal bytes, third out", {a16 + "ab", a16 + "bb", a16 + "ba"},
       "word 2 of the run of 18-byte"},
      {"short words ending the data", {"bat", "dat", "eat"}, ""},
      {"short words ending the data, last out", {"bat", "eat", "dat"}, "word 2 of the run of 3-byte"},
      // Short words with longer ones after them: their bytes are compared sixteen at once.
      {"short words, one class first", {"kab", "cac", a19 + "b"}, ""},
      {"short words, one class first, swapped", {"kac", "cab", a19 + "b"},
       "word 1 of the run of 3-byte"},
      {"short words, one class throughout, then out", {"kat", "cat", "bat", a19 + "b"},
       "word 2 of the run of 3-byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dw::EncodingTables enc = testing::ToyLatinEncoding();
    enc.ha['k'] = enc.ha['c'];
    dw::DictFileBuilder builder("de", "en");
    builder.AddEncoding(enc);
    builder.AddWords(kSegSharedWordsLangA, 2, c.words, {}, nullptr);
    ExpectTablesCheck(builder, c.error.empty() ? "" : c.error + " words is out of order");
  }
}

// Translates values must name a number some target segment holds: segments that number on
// from one another, or leave a gap, or hold nothing.
TEST(TargetCheckTest, ValuesMustNameHeldTargets) {
  dw::EncodingTables enc = testing::ToyLatinEncoding();
  dw::DictFileBuilder builder("de", "en");
  builder.AddEncoding(enc);
  const auto words_a = builder.AddWords(kSegSharedWordsLangA, 2, {"a", "b"}, {}, nullptr);
  // Target words 2-3, then phrases from 10 (a gap of 4-9), then words 12-13 right after.
  const auto words_b = builder.AddWords(kSegSharedWordsLangB, 2, {"x", "y"}, {}, nullptr);
  dw::Widths pw;
  pw.w[1] = 12;
  pw.w[3] = 8;
  pw.w[4] = 3;
  dw::PhraseRecord plain;
  plain.options = {dw::PhraseOption{0, {2}}};
  const auto phrases =
      builder.AddPhrases(kSegPhrasesLangB, 10, {plain, plain}, pw, {}, {words_b, {}});
  builder.AddWords(kSegTargetOnlyWordsLangB, phrases.nextnum, {"w", "z"}, {}, nullptr);
  const std::string base = "names target ";
  struct Case {
    uint32_t target;
    std::string error;  // "" when held
  } cases[] = {
      {0, ""},  {1, ""},  {2, ""},  {3, ""},       {10, ""},      {11, ""},
      {12, ""}, {13, ""}, {4, base + "4"}, {9, base + "9"}, {14, base + "14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    dw::DictFileBuilder with = builder;
    with.AddTranslates(kSegTranslatesLangA, 2,
                       {dw::TranslationValue(2, 0), dw::TranslationValue(c.target, 0)}, 23, 9,
                       {words_a, words_b});
    ExpectTablesCheck(with, c.error.empty()
                                ? ""
                                : "source word 3 " + c.error + ", which no target segment holds");
  }
}

TEST_F(LookupTest, RunOfTheWrongWidthFindsNothing) {
  std::string bad = file_;
  const SegmentArea& s = state_.src_word_segments[0];
  // Side-table entry 4 (words of 5 bytes) is at side table + 8 + 4 x 16; its width at +8.
  const uint32_t at = s.offset + LoadU32(s.segment + 32) + 8 + 4 * 16 + 8;
  const uint32_t wrong = 48;
  std::memcpy(bad.data() + at, &wrong, 4);
  const SegmentArea damaged{U8(bad) + s.offset, s.length, s.offset};
  int fixup = 0;
  lexora::testing::ScopedLogCapture logs;
  EXPECT_EQ(LookupEncodedNearby(state_, "paris", damaged, state_.src_encoding, &fixup), 0u);
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].severity, lexora::LogSeverity::kError);
  EXPECT_THAT(logs.lines()[0].message,
              ::testing::StartsWith("LookupEncodedNearby FAIL. length = 5, sidetable entry[4] ="));
}

TEST_F(LookupTest, ConvertsSourceTokens) {
  std::vector<std::string> tokens;
  std::vector<uint32_t> ids;
  const std::vector<std::string> input = {"Paris", "stra\xC3\x9F" "e", "HAUS", "r\xC3\xA9sum\xC3\xA9"};
  ConvertSourceToInternal(state_, input, &tokens, &ids);
  EXPECT_THAT(ids, ElementsAre(src_["paris"], 0, src_["haus"], src_[kResumeAccented]));
  EXPECT_THAT(tokens, ElementsAre("paris", "stra\xC3\x9F" "e", "haus", "r\xC3\xA9sum\xC3\xA9"));
  EXPECT_EQ(GetTransTarget(state_, src_["ist"]), trg_["is"]);
  EXPECT_EQ(GetTransTarget(state_, 1000), 0u);
}

TEST_F(LookupTest, ExpandsCandidates) {
  const uint32_t the = trg_["the"], is = trg_["is"], house = trg_["house"];
  // OPT record [the, 0, is]: one option with one word.
  EXPECT_THAT(Records({src_["das"]}), ElementsAre(1, 0, 1, the));
  // Word with cost 4088: only for the whole input.
  EXPECT_THAT(Records({src_["paris"]}), ElementsAre(1, 4088, 1, trg_["paris"]));
  EXPECT_THAT(Records({src_["paris"], src_["ist"]}), ElementsAre(1 << 16 | 1, 0, 1, is));
  // N-gram: the default for the span of one word, the child for "haus ist"; then "ist".
  EXPECT_THAT(Records({src_["haus"], src_["ist"]}),
              ElementsAre(1, 16, 1, house, 2, 8, 1, is, 1 << 16 | 1, 0, 1, is));
  // Non-opt record: [cv] at the base cost 24, then [resume, x] at 24 + 200.
  EXPECT_THAT(Records({src_[kResumeAccented]}),
              ElementsAre(1, 24, 1, trg_["cv"], 1, 224, 2, trg_["resume"], trg_["x"]));
  // Identity and nothing.
  EXPECT_THAT(Records({src_["resume"], src_["cat"]}),
              ElementsAre(1, 0, 1, 1, 1 << 16 | 1, 0, 1, 0));
  EXPECT_THAT(Records({}), IsEmpty());

  std::vector<uint32_t> records;
  lexora::testing::ScopedLogCapture logs;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AppendAllTrans(state_, std::vector<uint32_t>{2}, 1, &records), 1);
  EXPECT_FALSE(AppendTerminalTarg(state_, std::vector<uint32_t>{2}, 0, 1, 5000, &records));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(logs.messages(), ElementsAre("AppendAllTrans consumed 1, BAD off end",
                                           "FindContainingSegment(t5000) failed"));
}

TEST_F(LookupTest, ReachFromStartBoundsTheRecordsOfTheFirstWord) {
  struct Case {
    std::vector<std::string> words;
    uint32_t reach;
    uint32_t asked;  // the words past the first that the walk reads
  };
  const Case cases[] = {
      {{"haus", "ist"}, 2, 1},           // the child's word: a leaf
      {{"haus", "ist", "das", "ist"}, 2, 1},
      {{"haus", "paris", "ist"}, 2, 1},
      {{"haus", "das", "ist"}, 1, 1},    // no child of that word
      {{"haus"}, 1, 0},
      {{"das", "ist"}, 1, 0},            // a phrase, no n-gram node
      {{"paris", "ist"}, 1, 0},
      {{"cat", "haus", "ist"}, 1, 0},    // no translation at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    std::vector<uint32_t> ids;
    for (const std::string& w : c.words) ids.push_back(src_.at(w));
    std::vector<uint32_t> asked;
    const uint32_t reach = ReachFromStart(state_, ids[0], static_cast<uint32_t>(ids.size()),
                                          [&](uint32_t k) {
                                            asked.push_back(k);
                                            return ids[k];
                                          });
    EXPECT_EQ(reach, c.reach);
    ASSERT_EQ(asked.size(), c.asked);
    for (uint32_t k = 0; k < c.asked; ++k) EXPECT_EQ(asked[k], k + 1);
    // Every record of the first word's look-up lies within the reach.
    std::vector<uint32_t> records;
    AppendAllTrans(state_, ids, 0, &records);
    for (size_t at = 0; at + 3 <= records.size(); at += 3 + records[at + 2]) {
      EXPECT_LE(records[at] & 0xFFFF, reach);
    }
  }
  EXPECT_EQ(ReachFromStart(state_, src_["haus"], 0, [](uint32_t) { return 0u; }), 0u);
}

TEST_F(LookupTest, NgramHelpers) {
  const SegmentArea* ngrams = FindContainingSegment(state_.trg_segments, ngram_);
  ASSERT_NE(ngrams, nullptr);
  EXPECT_EQ(GetNgramDefault(*ngrams, ngram_), dw::TranslationValue(trg_["house"], 16));
  EXPECT_EQ(GetNgramDefault(*ngrams, ngram_ + 5), 0u);

  // Pairs of (8-bit key, 4-bit value): (2, 5), (7, 9), (9, 1).
  BitString bits;
  for (auto [k, v] : {std::pair{2u, 5u}, {7u, 9u}, {9u, 1u}}) {
    bits.append(k, 8);
    bits.append(v, 4);
  }
  EXPECT_EQ(BinarySearchNgram(bits.AsRef(), 0, 3, 8, 4, 7), 9u);
  EXPECT_EQ(BinarySearchNgram(bits.AsRef(), 0, 3, 8, 4, 9), 1u);
  EXPECT_EQ(BinarySearchNgram(bits.AsRef(), 0, 3, 8, 4, 3), 0u);
  EXPECT_EQ(BinarySearchNgram(bits.AsRef(), 0, 0, 8, 4, 2), 0u);
}

TEST_F(LookupTest, Transliterates) {
  EXPECT_EQ(GetTransliteration(state_, "house-paris"), "haus pari");
  EXPECT_EQ(GetTransliteration(state_, "the house!"), "haus");
  EXPECT_EQ(GetTransliteration(state_, ""), "");
  std::string out;
  const std::vector<std::string> phrases = {"paris", "the", "house"};
  TransliterateWithPhrases(state_, "ignored", phrases, &out);
  EXPECT_EQ(out, "pari  haus");
  std::string none;
  TransliterateWithPhrases(MergedDictImage(), "", phrases, &none);
  EXPECT_EQ(none, "");
}

TEST(StripPosTest, Labels) {
  EXPECT_EQ(StripPos("_pos_noun__"), "noun");
  EXPECT_EQ(StripPos("_pos_"), "_pos");
  EXPECT_EQ(StripPos("verb"), "verb");
  EXPECT_EQ(StripPos("_pos_unknown_pos_"), "");
  EXPECT_EQ(StripPos(""), "");
}

TEST(TwoByteLookupTest, MatchesBytes) {
  auto enc = dw::TwoByteEncoding({{0x4E, 0x10}, {0x65, 0x11}});
  dw::DictFileBuilder builder("en", "zh");
  builder.AddEncoding(enc);
  std::string zhong, wen;
  ASSERT_TRUE(dw::EncodeWord(enc, "\xE4\xB8\xAD", &zhong));  // U+4E2D
  ASSERT_TRUE(dw::EncodeWord(enc, "\xE6\x96\x87", &wen));    // U+6587
  std::vector<std::string> words = {zhong, wen, zhong + wen};
  std::sort(words.begin(), words.end());
  std::vector<uint32_t> numbers;
  builder.AddWords(kSegSharedWordsLangB, 2, words, {}, &numbers);
  builder.AddEnd();
  const std::string file = builder.Finish();
  MergedDictImage state;
  ASSERT_TRUE(testing::BindForTest({MemoryArea{U8(file), static_cast<uint32_t>(file.size())}}, 1,
                                   &state));
  std::vector<std::string> tokens;
  std::vector<uint32_t> ids;
  ConvertSourceToInternal(state, std::vector<std::string>{"\xE4\xB8\xAD\xE6\x96\x87", "x"}, &tokens,
                          &ids);
  const auto it = std::find(words.begin(), words.end(), zhong + wen);
  EXPECT_THAT(ids, ElementsAre(numbers[it - words.begin()], 0));
  EXPECT_THAT(tokens, ElementsAre("\xE4\xB8\xAD\xE6\x96\x87", "x"));
}

}  // namespace
}  // namespace translating::native_app::mergeddict
