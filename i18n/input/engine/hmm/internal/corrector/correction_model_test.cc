/*
 * Checks the registry, the packing helpers and the edges that the Korean and Latin models propose,
 * by adding letters to a CorrectionInput and correcting one vertex at a time. Vertices are
 * corrected in ascending order from 1, because each call adds the list of one new correction
 * vertex and later proposals start from earlier ones. Describe flattens a proposal to a string
 * whose first number is its CorrectionType bit. Many lists are compared in order, and the score
 * checks index into them, so a model that proposes the same edges in another order fails here.
 */
#include "i18n/input/engine/hmm/internal/corrector/correction_model.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/hmm/internal/corrector/korean_correction_model.h"
#include "i18n/input/engine/hmm/internal/corrector/latin_correction_model.h"
#include "i18n/input/engine/hmm/internal/corrector/testing/correction_fixture.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Utils = CorrectionModelUtils;
using lib::lattice::EdgeStub;
using testing::CorrectionInput;
using testing::Describe;

// Fills a half of an edge index that refers to no in-edge. It equals the 16-bit mask, so a real
// in-edge index has to stay below 65535.
constexpr uint32_t kNone = Utils::kInvalidEdgeIndex;

// The penalty is negative because it is added to log-probabilities.
proto::CorrectionModelSetting Setting(const std::string& letters, float penalty) {
  proto::CorrectionModelSetting setting;
  setting.set_correction_characters(letters);
  setting.set_correction_cost(penalty);
  return setting;
}

TEST(CorrectionModelRegistryTest, KnownNamesMakeModelsAndAnUnknownNameLogsOnce) {
  const proto::CorrectionModelSetting setting;
  // The default setting must be enough to build each of these models.
  for (const char* name : {"KoreanCorrectionModel", "LatinCorrectionModel", "PinyinCorrectionModel"}) {
    EXPECT_NE(CreateCorrectionModel(name, setting), nullptr) << name;
  }
  // Capturing starts after the successful creations, so the single line counted below belongs to
  // the failed one.
  lexora::testing::ScopedLogCapture log;
  EXPECT_EQ(CreateCorrectionModel("NoSuchCorrectionModel", setting), nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].severity, lexora::LogSeverity::kError);
  EXPECT_THAT(log.lines()[0].message, ::testing::HasSubstr("NoSuchCorrectionModel"));
}

TEST(CorrectionModelUtilsTest, EdgeIndexAndVertexMapPacking) {
  EXPECT_EQ(Utils::EncodeEdgeIndex(3, kNone), 0xFFFF0003u);
  EXPECT_EQ(Utils::EncodeEdgeIndex(0x12345, 2), 0x00022345u);  // first keeps 16 bits
  uint32_t first = 0;
  // The upper half, 7, has no output to go to and is skipped.
  Utils::DecodeEdgeIndex(0x00070009u, &first, nullptr);
  EXPECT_EQ(first, 9u);

  std::vector<int> map = {0};
  VertexMap::ResizeAndSet(&map, 3, 7);
  EXPECT_THAT(map, ElementsAre(0, -1, -1, 7));
  // Shrinking from four entries to two cuts the 7 and overwrites the gap at index 1.
  VertexMap::ResizeAndSet(&map, 1, 2);
  EXPECT_THAT(map, ElementsAre(0, 2));
}

// Compatibility jamo, given out of order: the alphabet is searched sorted.
constexpr char kG[] = "\xE3\x84\xB1";  // ㄱ
constexpr char kN[] = "\xE3\x84\xB4";  // ㄴ
constexpr char kD[] = "\xE3\x84\xB7";  // ㄷ

TEST(KoreanCorrectionModelTest, ProposesInsertedDroppedAndNeighbouringLetters) {
  KoreanCorrectionModel model(Setting(std::string(kD) + kG + kN, -2));
  // Byte order decides: the letters differ only in their last byte, B1, B4, B7.
  EXPECT_THAT(model.alphabet(), ElementsAre(kG, kN, kD));
  CorrectionInput input;
  input.Add(0, 1, kG, -1);
  input.Add(0, 1, kN, -3, /*confident=*/false);  // a touch neighbour, offered already
  input.Add(0, 1, "x", -1);                      // not Korean: neither copied nor corrected
  input.Add(1, 2, kD, -1.5);
  input.Add(2, 3, kG, -1);
  const std::string g = kG, n = kN, d = kD;

  const auto& first = input.Correct(&model, 1);
  // Copies come first, then the confident letter followed by each alphabet letter, then
  // replacements. Only the third letter is left as a replacement, since the other two already end
  // at this vertex; the unconfident one gets no insertions of its own.
  EXPECT_THAT(Describe(first),
              ElementsAreArray({g + " 0 0 0", n + " 0 0 0", g + g + " 4 0 1", g + n + " 4 0 1",
                                g + d + " 4 0 1", d + " 16 0 1"}));
  EXPECT_FLOAT_EQ(first[2].score, -2);      // an insertion costs the penalty alone
  EXPECT_FLOAT_EQ(first[5].score, -1 - 2);  // a replacement keeps the letter's score

  // At the second letter either letter may be the extra one.
  const auto& second = input.Correct(&model, 2);
  // Both drops start at vertex 0 because they span two typed letters and keep one of them, while
  // insertions and replacements start at vertex 1.
  EXPECT_THAT(Describe(second),
              ElementsAreArray({d + " 0 1 0", d + g + " 4 1 1", d + n + " 4 1 1", d + d + " 4 1 1",
                                g + " 8 0 1", d + " 8 0 1", g + " 16 1 1", n + " 16 1 1"}));
  // A drop still pays for both letters it covers: -1 - 1.5 - 2 = -4.5.
  EXPECT_FLOAT_EQ(second[4].score, -1 - 1.5f - 2);
  EXPECT_EQ(second[4].edge_index, Utils::EncodeEdgeIndex(0, 0));
  // The path lists both typed letters, last first, although the proposal's text holds just one.
  EXPECT_THAT(input.PathOf(model, second[4]),
              ElementsAre(EdgeStub{2, 0}, EdgeStub{1, 0}));

  // Later only the confident letter is dropped.
  const auto& third = input.Correct(&model, 3);
  // Dropping the third letter leaves the second one stretched from vertex 1 to vertex 3.
  EXPECT_THAT(Describe(third), ::testing::Contains(d + " 8 1 1"));
  EXPECT_THAT(Describe(third), ::testing::Not(::testing::Contains(g + " 8 0 1")));
}

TEST(KoreanCorrectionModelTest, EmptyAlphabetAcceptsNothing) {
  KoreanCorrectionModel model(Setting("", -2));
  CorrectionInput input;
  input.Add(0, 1, kG, -1);
  EXPECT_TRUE(input.Correct(&model, 1).empty());
  // Starts as true so that the check below proves the call cleared it.
  bool found = true;
  // Both halves of the edge index are kNone and the text is empty, so nothing ties this edge to a
  // typed letter.
  input.PathOf(model, CorrectionEdge(0, 1, 0, 1, Utils::EncodeEdgeIndex(kNone, kNone),
                                     kTypedInput, 9, -1, "", 1, true, MISSING_CORRECTION),
               &found);
  EXPECT_FALSE(found);
}

TEST(LatinCorrectionModelTest, DropSwapInsertAndReplaceAroundTheLetter) {
  LatinCorrectionModel model(Setting("ab", -2));
  CorrectionInput input;
  input.Add(0, 1, "a", -1);
  input.Add(1, 2, "b", -0.5);
  input.Correct(&model, 1);
  const auto& edges = input.Correct(&model, 2);
  // The replacement keeps the previous letter and offers only letters not typed here.
  EXPECT_THAT(Describe(edges), ElementsAreArray({"a 8 0 1", "ba 2 0 1", "ab 4 1 1", "bb 4 1 1",
                                                 "aa 16 0 1"}));
  // Unlike the Korean drop, this one counts the kept letter alone: -1 - 2 = -3, without the -0.5
  // of the dropped letter.
  EXPECT_FLOAT_EQ(edges[0].score, -1 - 2);
  // A swap pays 0.6 of the penalty, giving -2.7, so it ranks above the replacement over the same
  // two letters at -3.5.
  EXPECT_FLOAT_EQ(edges[1].score, -0.5f - 1 - 0.6f * 2);
  EXPECT_FLOAT_EQ(edges[4].score, -0.5f - 1 - 2);
  EXPECT_THAT(input.PathOf(model, edges[1]), ElementsAre(EdgeStub{2, 0}, EdgeStub{1, 0}));
}

TEST(LatinCorrectionModelTest, NoSwapOfEqualLettersAndNothingForUntypedInput) {
  LatinCorrectionModel model(Setting("", -2));
  CorrectionInput input;
  input.Add(0, 1, "a", -1);
  input.Add(1, 2, "a", -1);
  input.Add(2, 3, "c", -1, true, kDictionaryTokenInput);
  input.Correct(&model, 1);
  // With no correction letters there is nothing to insert or replace, and swapping equal letters
  // would only repeat the input, so the drop is what remains.
  EXPECT_THAT(Describe(input.Correct(&model, 2)), ElementsAre("a 8 0 1"));
  // The edge is confident, but its type is not typed input, which leaves the list empty even
  // though typed letters precede it.
  EXPECT_TRUE(input.Correct(&model, 3).empty());
}

// The case conversions among a vertex's edges (the drops and swaps are tested above).
std::vector<CorrectionEdge> CaseEdges(const std::vector<CorrectionEdge>& edges) {
  std::vector<CorrectionEdge> out;
  for (const CorrectionEdge& e : edges) {
    // Case conversions share this type with letter replacements, so the filter isolates them only
    // while CaseSetting keeps apply_replacement off.
    if (e.correction_type == REPLACEMENT_CORRECTION) out.push_back(e);
  }
  return out;
}

proto::CorrectionModelSetting CaseSetting() {
  proto::CorrectionModelSetting setting;
  setting.set_apply_replacement(false);
  setting.set_apply_case_conversion(true);
  setting.set_case_conversion_score(-3);
  return setting;
}

// Typing "a", "b": the word edge "A", then "AB" over both letters, penalised once.
TEST(LatinCorrectionModelTest, CaseConversionCarriesTheWordEdge) {
  LatinCorrectionModel model(CaseSetting());
  CorrectionInput input;
  input.Add(0, 1, "a", -1);
  input.Add(1, 2, "b", -0.5);
  const auto first = CaseEdges(input.Correct(&model, 1));
  EXPECT_THAT(Describe(first), ElementsAre("A 16 0 1"));
  EXPECT_FLOAT_EQ(first[0].score, -1 - 3);
  const auto second = CaseEdges(input.Correct(&model, 2));
  ASSERT_THAT(Describe(second), ElementsAre("AB 16 0 1", "B 16 1 1"));
  // The word edge "A" stands at -4 and the second letter adds only its own -0.5, giving -4.5; a
  // second penalty would give -7.5.
  EXPECT_FLOAT_EQ(second[0].score, -1 - 0.5f - 3);
  EXPECT_EQ(second[0].end_vertex, 2);
  EXPECT_EQ(second[0].source_vertex, 2);
  // The capital that starts at vertex 1 is a separate proposal and pays its own penalty, -3.5.
  EXPECT_FLOAT_EQ(second[1].score, -0.5f - 3);
  EXPECT_THAT(input.PathOf(model, second[0]), ElementsAre(EdgeStub{2, 0}, EdgeStub{1, 0}));
}

TEST(LatinCorrectionModelTest, CapitalStartGivesItsLowerCaseAndTheWordEdgeStopsAtSeparators) {
  LatinCorrectionModel model(CaseSetting());
  CorrectionInput input;
  input.Add(0, 1, "A", -1);
  input.Add(1, 2, "b", -0.5);
  input.Add(2, 3, "c", -0.25);
  input.separators().set_separator_at(2, kTokenSeparator);
  const auto first = CaseEdges(input.Correct(&model, 1));
  EXPECT_THAT(Describe(first), ElementsAre("a 16 0 1"));
  // Lowering a typed capital costs nothing: the score stays at the letter's own -1.
  EXPECT_FLOAT_EQ(first[0].score, -1);
  const auto second = CaseEdges(input.Correct(&model, 2));
  // The separator at vertex 2 does not stop the word edge from ending there. "AB" keeps the typed
  // capital, not the lower-case proposal, and pays one penalty for the second letter.
  EXPECT_THAT(Describe(second), ElementsAre("AB 16 0 1", "B 16 1 1"));
  EXPECT_FLOAT_EQ(second[0].score, -1 - 0.5f - 3);
  // Vertex 2 starts a word: the new word edge walks back to it only.
  const auto third = CaseEdges(input.Correct(&model, 3));
  ASSERT_THAT(Describe(third), ElementsAre("C 16 2 1"));
  EXPECT_THAT(input.PathOf(model, third[0]), ElementsAre(EdgeStub{3, 0}));
}

// The first letter is not confident, so no word edge reaches the second: it starts one.
TEST(LatinCorrectionModelTest, LetterAfterAnUnmadeWordEdgeStartsAWord) {
  LatinCorrectionModel model(CaseSetting());
  CorrectionInput input;
  input.Add(0, 1, "a", -1, /*confident=*/false);
  input.Add(1, 2, "b", -0.5);
  // The whole list is empty here, not just its case conversions.
  EXPECT_TRUE(input.Correct(&model, 1).empty());  // nothing confident yet
  const auto second = CaseEdges(input.Correct(&model, 2));
  // No "AB" from vertex 0 appears, unlike the run where the first letter was confident.
  ASSERT_THAT(Describe(second), ElementsAre("B 16 1 1"));
  EXPECT_FLOAT_EQ(second[0].score, -0.5f - 3);
  EXPECT_THAT(input.PathOf(model, second[0]), ElementsAre(EdgeStub{2, 0}));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
