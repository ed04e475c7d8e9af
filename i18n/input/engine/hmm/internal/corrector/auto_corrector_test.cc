/*
 * Checks the corrector over a dictionary of four words and typed input with one edge per letter.
 * Some tests run a whole decoder from MakeDecoder and compare the token edges it leaves. The last
 * two also build an AutoCorrector directly, over a path store and token lattice of their own, to
 * look at its vertex map, correction lattice and minima. Letters are typed, and separators set,
 * before decoding starts.
 */
#include "i18n/input/engine/hmm/internal/corrector/auto_corrector.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/hmm/internal/decoder/testing/token_decoder_testing.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = ::lexora::tools::input_model_writer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using EdgeTuple = std::tuple<int, int, uint64_t>;

constexpr int kCategory = 1;
constexpr uint64_t kGo = 2;
constexpr uint64_t kGuo = 3;

// Whole tokens carry bit 23, which the models' default pruning asks for.
uint32_t Code(uint64_t n) {
  return static_cast<uint32_t>(CorrectionModelUtils::kWholeTokenBit | n);
}
uint64_t Id(uint64_t n) { return token_id::CategoryBits(kCategory) | Code(n); }
// Mirrors how AutoCorrector writes a correction: the type moves down one bit and then up 32, so a
// type with the value 4 sets bit 33. The category and code in the low half stay as they were.
uint64_t Corrected(uint64_t id, CorrectionType type) {
  return id | (static_cast<uint64_t>(type) >> 1 << 32);
}

class AutoCorrectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proto::ForwardTokenDictionaryMetaData meta;
    meta.set_token_category(kCategory);
    meta.set_language(TokenValue::kUnknownLanguage);
    meta.set_has_token_scores(true);
    meta.set_match_type_prefix_scores(true);
    const auto built = writer::BuildForwardTokenDictionary(
        {{"ge", Code(1), -4.0f},
         {"go", Code(kGo), -4.0f},
         {"guo", Code(kGuo), -3.0f},
         {"zhong", Code(4), -4.2f}},
        meta);
    ASSERT_NE(built, nullptr);
    const std::string image = writer::DictionaryImage(*built);
    ASSERT_TRUE(dictionary_.LoadFromMemoryChunk(engine::testing::ChunkOf(image), "").ok());
    input_.set_max_in_edge_num(16);
  }

  // Letter i becomes the edge from vertex i to i + 1 with both scores at -0.1, so "gp" gives the
  // edges 0-1 and 1-2. Numbering starts at 0 on each call, so a test types its input in one go.
  void Type(const std::string& letters) {
    for (size_t i = 0; i < letters.size(); ++i) {
      ASSERT_TRUE(input_.AddEdge(InputEdge(-0.1f, -0.1f, true, kTypedInput, letters.substr(i, 1),
                                           letters.substr(i, 1), static_cast<int16_t>(i),
                                           static_cast<int16_t>(i + 1))));
    }
  }

  // A cost of -1.0 makes one correction show as 1.0 in the score. max_edit_distance becomes the
  // prune threshold: with 1, a path needing two corrections has weight -2 and CanPrune stops it.
  static proto::DecoderSetting Latin(int max_edit_distance, bool keep_min = false,
                                     const std::string& model = "LatinCorrectionModel") {
    proto::DecoderSetting setting;
    setting.set_max_token_lattice_in_edges(64);
    proto::CorrectorSetting* corrector = setting.mutable_corrector_setting();
    corrector->set_correction_model_name(model);
    corrector->set_prune_threshold(max_edit_distance);
    corrector->set_keep_min_distance_only(keep_min);
    proto::CorrectionModelSetting* model_setting = corrector->mutable_correction_model_setting();
    model_setting->set_correction_cost(-1.0f);
    model_setting->set_correction_characters("abcdefghijklmnopqrstuvwxyz");
    return setting;
  }

  std::unique_ptr<TokenDecoderBase> MakeDecoder(const proto::DecoderSetting& setting) {
    std::unique_ptr<TokenDecoderBase> decoder = TokenDecoderBaseRegisterer::Global().Create(
        "BFSTokenDecoder", input_, separators_, &to_end_, &second_to_end_, token_setting_);
    EXPECT_NE(decoder, nullptr);
    decoder->ResetDecoderSetting(setting);
    // One dictionary serves both the ordinary decoding and the corrector, so a plain and a
    // corrected token of the same word differ in the correction bits alone.
    decoder->SetTokenDictionary(&dictionary_);
    decoder->SetForwardOrderTokenDictionary(&dictionary_);
    return decoder;
  }

  static std::vector<const TokenEdge*> CorrectedAt(const TokenDecoderBase& decoder, int vertex) {
    std::vector<const TokenEdge*> out;
    for (const TokenEdge* edge : testing::TokenEdgesAt(decoder, vertex)) {
      if (edge->corrected) out.push_back(edge);
    }
    return out;
  }

  // For tests that use a corrector without a decoder: the caller supplies the store and the
  // lattice, and the lattice holds no ordinary tokens unless the test adds them.
  TokenCorrectorContext Context(TokenPathStore* store, TokenLattice* tokens, int max_distance,
                                bool keep_min) {
    const proto::DecoderSetting setting = Latin(max_distance, keep_min);
    return TokenCorrectorContext{&input_,
                                 &separators_,
                                 &dictionary_,
                                 store,
                                 tokens,
                                 "LatinCorrectionModel",
                                 setting.corrector_setting().correction_model_setting(),
                                 max_distance,
                                 keep_min};
  }

  ForwardTokenDictionary dictionary_;
  InputLattice input_;
  SeparatorManager separators_;
  LatticeBestPathToEndRecorder to_end_{16};
  LatticeBestPathToEndRecorder second_to_end_{16};
  proto::TokenDecoderSetting token_setting_;
};

TEST_F(AutoCorrectorTest, OneLetterTypoGivesTheStoredWordWithItsCorrectionBits) {
  Type("gp");
  auto decoder = MakeDecoder(Latin(1));
  ASSERT_NE(decoder->corrector(), nullptr);
  decoder->DecodeFrom(0);

  const std::vector<const TokenEdge*> corrected = CorrectedAt(*decoder, 2);
  // kCodeMask strips the category, whole-token and correction bits, so the word is found whatever
  // correction produced it.
  const auto go = std::find_if(corrected.begin(), corrected.end(), [](const TokenEdge* edge) {
    return (edge->value.token_code & token_id::kCodeMask) == kGo;
  });
  ASSERT_NE(go, corrected.end());
  const TokenEdge& edge = **go;
  // "p" replaced after "g": one edge from vertex 0 over both typed letters.
  EXPECT_EQ(edge.value.token_code, Corrected(Id(kGo), REPLACEMENT_CORRECTION));
  EXPECT_EQ(edge.original_value.token_code, edge.value.token_code);
  EXPECT_EQ(edge.start, 0);
  EXPECT_EQ(edge.correction_info, 1);
  EXPECT_FALSE(edge.confident);
  EXPECT_EQ(testing::InputTextUnder(*decoder, edge), "gp");
  // Two typed letters at -0.1 and one correction at -1.0 give -1.2. The dictionary's share is
  // added to score but not to ranking_score.
  EXPECT_FLOAT_EQ(edge.ranking_score, -0.1f - 0.1f - 1.0f);
  EXPECT_FLOAT_EQ(edge.score,
                  edge.ranking_score + ForwardTokenDictionary::kFullMatchGenerationLogProb);

  // One edge per start vertex and token; every one needed a correction.
  std::set<std::pair<int, std::string>> seen;
  for (const TokenEdge* e : corrected) {
    EXPECT_TRUE(seen.emplace(e->start, e->value.text).second) << e->DebugString();
    EXPECT_NE(e->value.token_code >> 32, 0u) << e->DebugString();
    EXPECT_EQ(e->correction_info, 1) << e->DebugString();
  }
  // Dropping the "p" reaches "guo" by its prefix "g".
  EXPECT_THAT(seen, Contains(std::pair<int, std::string>(0, [&] {
                // Edges are told apart by their encoded text, so the expected text is made from
                // the id by the dictionary instead of being spelled out.
                TokenValue value;
                value.token_code = Id(kGuo);
                dictionary_.UpdateEncodedString(&value);
                return value.text;
              }())));
}

// The letters run over vertices 0 to 7, with the typed "g" from 4 to 5. That "g" can close "zhong"
// or open "guo"; for both words, a second one has to be put in before the "u" that starts at
// vertex 5.
TEST_F(AutoCorrectorTest, ZhonguoGetsItsMissingLetterBackInOneCorrectedEdge) {
  Type("zhonguo");
  // Only "g" may be inserted or substituted; dropping and swapping letters stay on.
  proto::DecoderSetting setting = Latin(1);
  setting.mutable_corrector_setting()->mutable_correction_model_setting()
      ->set_correction_characters("g");
  auto decoder = MakeDecoder(setting);
  ASSERT_NE(decoder->corrector(), nullptr);
  decoder->DecodeFrom(0);

  // (start, end, token id, only begun) of every token edge.
  using Token = std::tuple<int, int, uint64_t, bool>;
  std::vector<Token> tokens;
  const TokenEdge* repaired = nullptr;
  for (int v = 0; v < decoder->token_lattice().vertex_count(); ++v) {
    for (const TokenEdge* edge : testing::TokenEdgesAt(*decoder, v)) {
      // The flag and the correction bits have to agree on plain edges as well as on corrected
      // ones.
      EXPECT_EQ(edge->corrected, (edge->value.token_code >> 32) != 0) << edge->DebugString();
      tokens.emplace_back(edge->start, edge->end, edge->value.token_code, edge->value.flag);
      if (edge->value.token_code == Corrected(Id(kGuo), MISSING_CORRECTION) && edge->start == 5) {
        repaired = edge;
      }
    }
  }
  std::sort(tokens.begin(), tokens.end());
  const uint64_t ge = Id(1);
  const uint64_t go = Id(kGo);
  const uint64_t guo = Id(kGuo);
  const uint64_t zhong = Id(4);
  auto sorted = [](std::vector<Token> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // A complete list, so an unexpected extra edge fails too; both sides are sorted to take the
  // lattice's own order out of the comparison. The last field is true when the text has just begun
  // the word: "gu" over 5-6 is a part of guo, while the "o" over 2-3 with a "g" put in front is
  // the whole of go.
  const std::vector<Token> expected = sorted({
      // Uncorrected: "zhon" begins zhong, "zhong" is whole, "guo" follows it.
      {0, 1, zhong, true}, {0, 2, zhong, true}, {0, 3, zhong, true}, {0, 4, zhong, true},
      {0, 5, zhong, false}, {4, 5, ge, true}, {4, 5, go, true}, {4, 5, guo, true},
      {4, 6, guo, true}, {4, 7, guo, false},
      // The "g" missing before "u": "zhong" + "guo", one correction edge over "u".
      {5, 6, Corrected(guo, MISSING_CORRECTION), true},
      // What the single-letter edits of the other letters also reach.
      {0, 1, Corrected(ge, REPLACEMENT_CORRECTION), true},
      {0, 1, Corrected(go, REPLACEMENT_CORRECTION), true},
      {0, 1, Corrected(guo, REPLACEMENT_CORRECTION), true},
      {0, 2, Corrected(zhong, REDUNDANCY_CORRECTION), true},
      {2, 3, Corrected(go, MISSING_CORRECTION), false},
      {4, 6, Corrected(ge, REDUNDANCY_CORRECTION), true},
      {4, 6, Corrected(go, REDUNDANCY_CORRECTION), true},
      {4, 6, Corrected(guo, REDUNDANCY_CORRECTION), true},
      {6, 7, Corrected(go, MISSING_CORRECTION), false},
  });
  EXPECT_EQ(tokens, expected);

  ASSERT_NE(repaired, nullptr);
  EXPECT_EQ(repaired->value.token_code >> 32, uint64_t{MISSING_CORRECTION} >> 1);
  // The stored path names typed edges, so it gives "u" and not the corrected "gu".
  EXPECT_EQ(testing::InputTextUnder(*decoder, *repaired), "u");
  EXPECT_EQ(repaired->correction_info, 1);
  EXPECT_FALSE(repaired->confident);
  // One typed letter at -0.1 and the correction at -1.0 give -1.1. The score then takes the prefix
  // probability, because guo is just begun.
  EXPECT_FLOAT_EQ(repaired->ranking_score, -0.1f - 1.0f);
  EXPECT_FLOAT_EQ(repaired->score,
                  repaired->ranking_score + ForwardTokenDictionary::kPrefixMatchGenerationLogProb);
}

TEST_F(AutoCorrectorTest, NoCorrectedEdgeCrossesTheLastSeparator) {
  Type("gp");
  // Puts the boundary for vertex 2 at vertex 1: a correction edge from 0 to 2 begins before it and
  // ends after it, so FeedCorrectionVertex skips it.
  separators_.set_separator_at(1, kTokenSeparator);
  auto decoder = MakeDecoder(Latin(1));
  decoder->DecodeFrom(0);
  const std::vector<const TokenEdge*> corrected = CorrectedAt(*decoder, 2);
  // The model still proposes "g" (the "p" dropped) from vertex 0; it is not walked.
  ASSERT_FALSE(corrected.empty());
  for (const TokenEdge* edge : corrected) EXPECT_EQ(edge->start, 1) << edge->DebugString();
  EXPECT_FALSE(CorrectedAt(*decoder, 1).empty());
}

// Decoding from 1 makes the corrector drop and rebuild vertices 1 and 2 on top of what it keeps
// for vertex 0, and decoding from 0 rebuilds the lot. A leftover from the earlier run would show
// as a changed tuple list.
TEST_F(AutoCorrectorTest, DecodingAgainRebuildsTheSameCorrections) {
  Type("gp");
  auto decoder = MakeDecoder(Latin(1));
  decoder->DecodeFrom(0);
  const std::vector<EdgeTuple> first = testing::TokenEdgeTuples(*decoder);
  decoder->DecodeFrom(1);
  EXPECT_EQ(testing::TokenEdgeTuples(*decoder), first);
  decoder->DecodeFrom(0);
  EXPECT_EQ(testing::TokenEdgeTuples(*decoder), first);
}

TEST_F(AutoCorrectorTest, UnregisteredModelLogsOnceAndDecodesUncorrected) {
  Type("gp");
  std::vector<EdgeTuple> plain;
  {
    proto::DecoderSetting uncorrected = Latin(1);
    uncorrected.clear_corrector_setting();
    auto decoder = MakeDecoder(uncorrected);
    decoder->DecodeFrom(0);
    plain = testing::TokenEdgeTuples(*decoder);
    ASSERT_FALSE(plain.empty());
  }
  ::lexora::testing::ScopedLogCapture log;
  // The capture starts after the plain decoding, so the count covers just the making and the run
  // of this second decoder.
  auto decoder = MakeDecoder(Latin(1, false, "NoSuchCorrectionModel"));
  EXPECT_EQ(decoder->corrector(), nullptr);
  decoder->DecodeFrom(0);
  EXPECT_EQ(testing::TokenEdgeTuples(*decoder), plain);
  int naming = 0;
  for (const std::string& line : log.messages()) {
    if (line.find("NoSuchCorrectionModel") != std::string::npos) ++naming;
  }
  EXPECT_EQ(naming, 1);
}

TEST_F(AutoCorrectorTest, NoCorrectionWithoutEditDistanceOrOutsideTheInput) {
  Type("gp");
  // With an edit distance of 0 a corrector is still created, but FillCorrectionTokens returns
  // before it changes anything.
  auto decoder = MakeDecoder(Latin(0));
  ASSERT_NE(decoder->corrector(), nullptr);
  decoder->DecodeFrom(0);
  EXPECT_THAT(CorrectedAt(*decoder, 1), IsEmpty());
  EXPECT_THAT(CorrectedAt(*decoder, 2), IsEmpty());

  TokenPathStore store;
  TokenLattice tokens;
  std::unique_ptr<AutoCorrector> corrector =
      AutoCorrector::Create(Context(&store, &tokens, 1, false));
  ASSERT_NE(corrector, nullptr);
  // The last vertex of "gp" is 2, so these calls stop at the range check: the correction lattice
  // keeps its one initial vertex and no token is added.
  for (int vertex : {0, 3, -1}) corrector->FillCorrectionTokens(vertex);
  EXPECT_EQ(corrector->correction_lattice().size(), 1u);
  EXPECT_EQ(tokens.vertex_count(), 0);
}

TEST_F(AutoCorrectorTest, AResetKeepsTheMinimaOfTheInputVerticesBeforeIt) {
  Type("gp");
  TokenPathStore store;
  TokenLattice tokens;
  tokens.set_max_in_edge_num(64);
  std::unique_ptr<AutoCorrector> corrector =
      AutoCorrector::Create(Context(&store, &tokens, 1, true));
  ASSERT_NE(corrector, nullptr);
  // Vertex 1 is never corrected: input vertex 2 gets correction vertex 1.
  corrector->FillCorrectionTokens(2);
  EXPECT_THAT(corrector->vertex_map().source_to_correction, ElementsAre(0, -1, 1));
  EXPECT_THAT(corrector->vertex_map().correction_to_source, ElementsAre(0, 2));
  ASSERT_EQ(corrector->min_edit_distances().size(), 3u);
  // The token lattice holds no ordinary tokens, so the minimum starts at kMaxEditDistance; a path
  // from vertex 0 with one correction then brings it to 0 + 1 = 1.
  EXPECT_EQ(corrector->min_edit_distances()[2], 1);
  ASSERT_NE(tokens.in_edges(2), nullptr);

  // Editing after vertex 2 leaves vertex 2's minimum, though only two correction vertices
  // exist.
  corrector->ResetFrom(3);
  // Vertex 1 was not filled and holds the filler value. Cutting the minima at correction vertex 2
  // instead of input vertex 3 would lose the 1 of input vertex 2.
  EXPECT_THAT(corrector->min_edit_distances(),
              ElementsAre(0, CorrectionModelUtils::kMaxEditDistance, 1));
  EXPECT_EQ(corrector->correction_lattice().size(), 2u);

  // Editing at vertex 2 forgets it, back to the last mapped vertex before it.
  corrector->ResetFrom(2);
  // Input vertex 1 has no correction vertex, so the map goes back to vertex 0, while the minima,
  // counted in input vertices, keep entries 0 and 1.
  EXPECT_THAT(corrector->vertex_map().source_to_correction, ElementsAre(0));
  EXPECT_THAT(corrector->vertex_map().correction_to_source, ElementsAre(0));
  EXPECT_EQ(corrector->correction_lattice().size(), 1u);
  EXPECT_EQ(corrector->min_edit_distances().size(), 2u);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
