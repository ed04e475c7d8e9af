/*
 * Checks rescoring against costs that the test works out for itself. The fixture trains a small
 * piece model, writes a one-state language model with a known cost for each piece, and adds up the
 * expected total from the same segmentation. The tests then vary the two weights, leave pieces out
 * of the model with and without "<UNK>", and load files that are missing, empty or of another
 * transducer type.
 */
#include "nlp/ambry/translit/api/lm_rescorer.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <fst/fstlib.h>

#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/spm/spm_isolation.h"
#include "nlp/spm/spm_testing.h"

namespace translit::api {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Trains the piece model for each test and keeps it twice: as a file for the rescorer to load and
// as a processor for the test's own sums. Both come from the same bytes, so the two segment a text
// alike. The tests are skipped where SentencePiece is not available.
class LMRescorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!lexora::spm::Available(&error)) GTEST_SKIP() << error;
    const std::string model = lexora::spm::testing::TrainModel(
        "unigram", 60, lexora::spm::testing::TestCorpus(), &error);
    ASSERT_FALSE(model.empty()) << error;
    spm_path_ = tmp_.WriteFile("spm.model", model);
    processor_ = lexora::spm::Processor::LoadFromSerialized(model, &error);
    ASSERT_NE(processor_, nullptr) << error;
  }

  std::vector<std::string> Pieces(const std::string& text) {
    std::vector<lexora::spm::Piece> pieces;
    std::string error;
    EXPECT_TRUE(processor_->Encode(text, &pieces, &error)) << error;
    std::vector<std::string> out;
    for (const auto& piece : pieces) out.push_back(piece.piece);
    return out;
  }

  // A one-state language model: every known piece costs its listed cost; with
  // `unknown_cost` >= 0 the symbol "<UNK>" costs that.
  std::string WriteLm(const std::map<std::string, float>& costs, float unknown_cost,
                      const std::string& name = "lm.fst") {
    fst::SymbolTable symbols;
    // Label 0 means epsilon in OpenFst. Taking it first keeps a piece from getting it, which would
    // let composition pass over that piece's arc without reading input.
    symbols.AddSymbol("<eps>", 0);
    fst::StdVectorFst lm;
    // The first state added is number 0, which the calls below use directly.
    lm.SetStart(lm.AddState());
    // The final cost is charged once per text, however many pieces it has; Cost starts its sum
    // with the same 0.25.
    lm.SetFinal(0, 0.25f);
    auto add = [&](const std::string& symbol, float cost) {
      const int64_t label = symbols.AddSymbol(symbol);
      // Each arc loops back to the single state, so the model accepts its pieces in any order and
      // number.
      lm.AddArc(0, fst::StdArc(label, label, cost, 0));
    };
    for (const auto& [piece, cost] : costs) add(piece, cost);
    if (unknown_cost >= 0) add("<UNK>", unknown_cost);
    // The rescorer finds its labels through the input symbols stored in the file; without them no
    // piece could be mapped.
    lm.SetInputSymbols(&symbols);
    lm.SetOutputSymbols(&symbols);
    const std::string path = tmp_.Path(name);
    EXPECT_TRUE(lm.Write(path));
    return path;
  }

  // Every piece of the texts at a cost of 1 + its index, so texts differ in cost.
  std::map<std::string, float> CostsFor(const std::vector<std::string>& texts) {
    std::map<std::string, float> costs;
    for (const std::string& text : texts) {
      for (const std::string& piece : Pieces(text)) {
        // The size is read before the insertion, so the first piece costs 1 and the second 2. A
        // piece seen again keeps its first cost.
        costs.emplace(piece, 1.0f + static_cast<float>(costs.size()));
      }
    }
    return costs;
  }

  // Repeats the model's arithmetic by hand: pieces costing 1 and 2 give 0.25 + 1 + 2 = 3.25. A
  // piece without a listed cost adds unknown_cost.
  float Cost(const std::string& text, const std::map<std::string, float>& costs,
             float unknown_cost) {
    float sum = 0.25f;
    for (const std::string& piece : Pieces(text)) {
      const auto it = costs.find(piece);
      sum += it == costs.end() ? unknown_cost : it->second;
    }
    return sum;
  }

  lexora::testing::TempDir tmp_;
  std::string spm_path_;
  std::unique_ptr<lexora::spm::Processor> processor_;
};

TEST_F(LMRescorerTest, WeightsDecideTheOrder) {
  const std::vector<std::string> texts = {"the cat", "a dog", "hello"};
  const auto costs = CostsFor(texts);
  // A negative unknown cost leaves "<UNK>" out. Every piece of the three texts is listed, so the 0
  // passed to Cost below is not used.
  const std::string lm = WriteLm(costs, -1);
  const float c0 = Cost(texts[0], costs, 0);
  const float c1 = Cost(texts[1], costs, 0);
  const float c2 = Cost(texts[2], costs, 0);

  LMRescorer by_lm;
  LX_ASSERT_OK(by_lm.Load(spm_path_, lm, {0.0f, 1.0f}));
  LX_ASSERT_OK_AND_ASSIGN(const auto one, by_lm.RescoreTransliteration(texts[1]));
  EXPECT_THAT(one, Pair(texts[1], ::testing::FloatNear(c1, 1e-4)));
  // The input weight is 0, so the scores 0, 9 and 5 must have no effect on the result.
  auto rescored = by_lm.RescoreTopKTransliterations({{texts[0], 0}, {texts[1], 9}, {texts[2], 5}});
  std::vector<std::pair<float, std::string>> expected = {{c0, texts[0]}, {c1, texts[1]},
                                                         {c2, texts[2]}};
  // The pairs hold the cost first, so this sorts by the cost that should decide the order.
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(rescored.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rescored[i].first, expected[i].second);
    EXPECT_NEAR(rescored[i].second, expected[i].first, 1e-4);
  }

  LMRescorer by_input;
  LX_ASSERT_OK(by_input.Load(spm_path_, lm, {1.0f, 0.0f}));
  // With a model weight of 0 the input scores 3, 1 and 2 come back unchanged and only get sorted.
  EXPECT_THAT(by_input.RescoreTopKTransliterations({{texts[0], 3}, {texts[1], 1}, {texts[2], 2}}),
              ElementsAre(Pair(texts[1], 1.0f), Pair(texts[2], 2.0f), Pair(texts[0], 3.0f)));

  LMRescorer mixed;
  LX_ASSERT_OK(mixed.Load(spm_path_, lm, {0.5f, 2.0f}));
  // The expected score is 3 * 0.5 + c2 * 2, which shows that each weight is applied to its own
  // part.
  EXPECT_THAT(mixed.RescoreTopKTransliterations({{texts[2], 3.0f}}),
              ElementsAre(Pair(texts[2], ::testing::FloatNear(std::fma(3.0f, 0.5f, c2 * 2.0f),
                                                              1e-4))));
  EXPECT_TRUE(mixed.RescoreTopKTransliterations({}).empty());
}

TEST_F(LMRescorerTest, UnknownPiecesAndFailedCompositions) {
  const auto costs = CostsFor({"hello"});
  LMRescorer with_unknown;
  // Only the pieces of "hello" are listed, so the other pieces of "world" must each be charged 7
  // through "<UNK>".
  LX_ASSERT_OK(with_unknown.Load(spm_path_, WriteLm(costs, 7.0f, "unk.fst"), {0.0f, 1.0f}));
  LX_ASSERT_OK_AND_ASSIGN(const auto scored, with_unknown.RescoreTransliteration("world"));
  EXPECT_NEAR(scored.second, Cost("world", costs, 7.0f), 1e-4);

  // Without "<UNK>" a text with a piece the model lacks cannot be scored: it keeps its score.
  LMRescorer without_unknown;
  LX_ASSERT_OK(without_unknown.Load(spm_path_, WriteLm(costs, -1), {0.0f, 1.0f}));
  // Listed pieces cost little, so a total above 999 means that at least one piece of "world" was
  // charged the 1000 and is unknown to the model.
  ASSERT_GT(Cost("world", costs, 1000.0f), 999.0f) << "the test needs a piece of its own";
  EXPECT_THAT(without_unknown.RescoreTransliteration("world"),
              StatusIs(absl::StatusCode::kInternal, "LM FST composition failed."));
  const float hello = Cost("hello", costs, 0);
  // "world" cannot be scored and keeps hello + 1, while "hello" drops from 50 to its model cost,
  // so the order flips. Had the input weight of 0 been applied to "world", it would have come
  // first.
  EXPECT_THAT(without_unknown.RescoreTopKTransliterations({{"world", hello + 1}, {"hello", 50}}),
              ElementsAre(Pair("hello", ::testing::FloatNear(hello, 1e-4)),
                          Pair("world", hello + 1)));
}

TEST_F(LMRescorerTest, LoadFailures) {
  const std::string lm = WriteLm(CostsFor({"hello"}), 1.0f);
  LMRescorer rescorer;
  // The language model is valid here, so the error can only come from the piece model, which Load
  // reads first.
  EXPECT_THAT(rescorer.Load(tmp_.Path("none.model"), lm, {0, 1}),
              StatusIs(absl::StatusCode::kInternal, HasSubstr("spm->Load(spm_file)")));
  EXPECT_THAT(rescorer.Load(spm_path_, tmp_.Path("none.fst"), {0, 1}),
              StatusIs(absl::StatusCode::kInternal,
                       HasSubstr("Could not read FST file: " + tmp_.Path("none.fst"))));
  // A transducer with no states can still be written as a file, so this gets past reading and must
  // be stopped by the state count.
  const std::string empty = tmp_.Path("empty.fst");
  ASSERT_TRUE(fst::StdVectorFst().Write(empty));
  EXPECT_THAT(rescorer.Load(spm_path_, empty, {0, 1}),
              StatusIs(absl::StatusCode::kInternal, HasSubstr("Could not load empty FST.")));
  // Another transducer type.
  std::unique_ptr<fst::StdVectorFst> read(fst::StdVectorFst::Read(lm));
  ASSERT_NE(read, nullptr);
  // The same machine stored as a ConstFst, so only the type recorded in the file differs from the
  // model that loads.
  fst::StdConstFst constant(*read);
  const std::string other = tmp_.Path("const.fst");
  ASSERT_TRUE(constant.Write(other));
  EXPECT_THAT(rescorer.Load(spm_path_, other, {0, 1}),
              StatusIs(absl::StatusCode::kInternal,
                       ::testing::AllOf(HasSubstr("Could not read FST file: "),
                                        HasSubstr("type \"const\" is not one read here"))));
}

}  // namespace
}  // namespace translit::api
