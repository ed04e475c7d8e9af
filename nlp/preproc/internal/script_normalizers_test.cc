#include "nlp/preproc/internal/script_normalizers.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "unicode/errorcode.h"

namespace {

// Tamil KA, CA, TA, PA and virama.
#define KA "\u0B95"
#define CA "\u0B9A"
#define TA "\u0BA4"
#define PA "\u0BAA"
#define VIRAMA "\u0BCD"
#define A "\u0B85"

TEST(TamilPreProcessorTest, DropsDoubledConsonantBeforeTheSameLetter) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case kCases[] = {
      {A PA VIRAMA " " PA A, A " " PA A},
      {A KA VIRAMA " " KA A, A " " KA A},
      {A CA VIRAMA " " CA A, A " " CA A},
      {A TA VIRAMA " " TA A, A " " TA A},
      // The next word begins with another consonant.
      {A PA VIRAMA " " KA A, A PA VIRAMA " " KA A},
      // The last word never loses its ending; each word is judged by the unchanged next.
      {A PA VIRAMA, A PA VIRAMA},
      {A KA VIRAMA " " KA KA VIRAMA " " KA, A " " KA " " KA},
      {"  " A "  " PA "  ", A " " PA},
      {"   ", ""},
      {"", ""},
  };
  EXPECT_EQ(std::string_view(TamilPreProcessor::kTamilDropJoinSuffixes).size(), 43u);
  for (const Case& c : kCases) {
    std::string output = "stale";
    EXPECT_TRUE(TamilPreProcessor::ApplyTamilNormalization(c.input, &output));
    EXPECT_EQ(output, c.expected) << c.input;
  }
}

TEST(ReplaceEthiopicCharsTest, PunctuationBecomesThreeSpaces) {
  EXPECT_EQ(nlp::ReplaceEthiopicChars("a\u1361b"), "a   b");
  EXPECT_EQ(nlp::ReplaceEthiopicChars("\u1360x\u1368\u1362"), "   x   \u1362");
  EXPECT_EQ(nlp::ReplaceEthiopicChars("plain"), "plain");
}

// The (old length, new length, changed) spans of a map, fine-grained.
std::vector<std::pair<std::pair<int, int>, bool>> Spans(const OffsetMap& map) {
  std::vector<std::pair<std::pair<int, int>, bool>> spans;
  icu::Edits::Iterator it = map.edits().getFineIterator();
  icu::ErrorCode status;
  while (it.next(status)) spans.push_back({{it.oldLength(), it.newLength()}, it.hasChange() != 0});
  return spans;
}

int DestinationIndex(const OffsetMap& map, int source_index) {
  icu::Edits::Iterator it = map.edits().getFineIterator();
  icu::ErrorCode status;
  return it.destinationIndexFromSourceIndex(source_index, status);
}

TEST(NormalizeMalayalamChilluEncodingTest, RewritesChilluAndRecordsTheEdit) {
  // NA, virama, zero-width joiner inside a word.
  std::string s = "\u0D05\u0D28\u0D4D\u200D\u0D2E";
  OffsetMap map;
  nlp::NormalizeMalayalamChilluEncoding(&s, &map);
  EXPECT_EQ(s, "\u0D05\u0D7B\u0D2E");
  using Span = std::pair<std::pair<int, int>, bool>;
  EXPECT_EQ(Spans(map), (std::vector<Span>{{{3, 3}, false}, {{0, 3}, true}, {{9, 0}, true},
                                           {{3, 3}, false}}));
  // The letter after the chillu moves 6 bytes back.
  EXPECT_EQ(DestinationIndex(map, 12), 6);
  EXPECT_EQ(DestinationIndex(map, 15), 9);

  std::string all = "\u0D23\u0D4D\u200D\u0D28\u0D4D\u200D\u0D30\u0D4D\u200D\u0D32\u0D4D\u200D"
                    "\u0D33\u0D4D\u200D";
  nlp::NormalizeMalayalamChilluEncoding(&all, nullptr);
  EXPECT_EQ(all, "\u0D7A\u0D7B\u0D7C\u0D7D\u0D7E");

  // Without the joiner nothing changes, and the map keeps its content.
  std::string plain = "\u0D28\u0D4D\u0D2E";
  OffsetMap untouched;
  nlp::NormalizeMalayalamChilluEncoding(&plain, &untouched);
  EXPECT_EQ(plain, "\u0D28\u0D4D\u0D2E");
  EXPECT_TRUE(Spans(untouched).empty());
}

TEST(GlobalReplaceWithOffsetMapTest, ComposesWithAnEarlierEdit) {
  // An earlier edit turned "xAAy" into "xBy" (2 bytes to 1).
  std::string s = "xBy-xBy";
  OffsetMap map;
  icu::Edits* edits = NormalizeUTF8::GetOffsetMapEdits(&map);
  edits->addUnchanged(1);
  edits->addReplace(2, 1);
  edits->addUnchanged(5);
  nlp::GlobalReplaceWithOffsetMap("y", "yy", &s, &map);
  EXPECT_EQ(s, "xByy-xByy");
  // Offsets of the first text "xAAy-xBy": one byte fewer for "AA", one more for each "y".
  EXPECT_EQ(DestinationIndex(map, 4), 4);
  EXPECT_EQ(DestinationIndex(map, 5), 5);
  EXPECT_EQ(DestinationIndex(map, 8), 9);

  // Not found: text and map unchanged, also with a null map.
  std::string other = "abc";
  nlp::GlobalReplaceWithOffsetMap("z", "q", &other, nullptr);
  EXPECT_EQ(other, "abc");
  // An empty pattern changes nothing.
  nlp::GlobalReplaceWithOffsetMap("", "q", &other, nullptr);
  EXPECT_EQ(other, "abc");
  // Occurrences do not overlap.
  std::string runs = "aaaa";
  nlp::GlobalReplaceWithOffsetMap("aa", "b", &runs, nullptr);
  EXPECT_EQ(runs, "bb");
}

}  // namespace
