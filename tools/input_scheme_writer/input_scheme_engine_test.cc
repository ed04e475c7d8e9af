// The engine over schemes the writer makes from a few words, driven as transliteration
// drives it: the schemes enrolled into the factory's managers, one engine per language
// pair, then Reset, one string Append, FillCandidateList over the input and the ranked
// candidates.
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_factory.h"
#include "tools/input_scheme_writer/input_scheme_writer.h"

namespace lexora::tools::input_scheme_writer {
namespace {

namespace hmm = ::z18a_vuvir::engine::hmm;
namespace proto = ::z18a_vuvir::engine::hmm::proto;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kUser[] = "default_user_id";

struct Result {
  std::string text;
  float score = 0;
};

// One language pair's schemes in one factory.
class Romaniser {
 public:
  Romaniser(const std::string& directory, const std::string& engine_id) {
    ok_ = EnrollScheme(directory, engine_id, kUser, factory_.GetDataManager(),
                       factory_.GetSettingManager())
              .ok();
    if (ok_) engine_ = factory_.CreateEngine(engine_id, kUser);
  }
  bool ok() const { return ok_ && engine_ != nullptr; }
  hmm::HmmEngine& engine() { return *engine_; }

  // The transliteration call sequence; `end` receives Append's result.
  std::vector<Result> Transliterate(const std::string& text, int n, int* end = nullptr) {
    engine_->Reset();
    const int e = engine_->Append({hmm::ScoredInput(text, 0, 0)}, hmm::kStringInput);
    if (end != nullptr) *end = e;
    std::vector<Result> results;
    if (!engine_->FillCandidateList({0, e})) return results;
    const int count = std::min(engine_->GetCandidateCount(), n);
    for (int i = 0; i < count; ++i) {
      results.push_back({engine_->GetCandidateString(i), engine_->GetCandidateRankingScore(i)});
    }
    return results;
  }

 private:
  hmm::HmmEngineFactory factory_;
  std::unique_ptr<hmm::HmmEngine> engine_;
  bool ok_ = false;
};

std::vector<std::string> Texts(const std::vector<Result>& results) {
  std::vector<std::string> texts;
  for (const Result& result : results) texts.push_back(result.text);
  return texts;
}

const std::vector<SchemeWord>& KoreanWords() {
  static const auto* words = new std::vector<SchemeWord>{
      {"안녕", "an_ nyeong_", 30}, {"안녕", "ahn_ nyeong_", 2}, {"먹다", "meok_ da_", 5},
      // 나's tokens are 안's reversed, as keys are stored: a reader of keys in the wrong
      // order would give the other's value.
      {"안", "an_", 2},           {"나", "na_", 3}};
  return *words;
}

class SchemeEngineViterbiTest : public ::testing::TestWithParam<int> {};

// Field 38 as written: 0 keeps the Viterbi search (and a language model) off; asked for,
// the search runs over the states without a model, the engine finds the empty model list
// it expects, and the dictionary's best still leads.
TEST_P(SchemeEngineViterbiTest, KoreanWordsRomanised) {
  ::lexora::testing::TempDir dir;
  SchemeOptions options;
  options.viterbi_order = GetParam();
  ASSERT_TRUE(WriteKoreanScheme(KoreanWords(), options, dir.path()).ok());
  ::lexora::testing::ScopedLogCapture log;
  Romaniser romaniser(dir.path(), "ko-en");
  ASSERT_TRUE(romaniser.ok());
  EXPECT_THAT(log.messages(), ::testing::IsEmpty());

  // 안녕 reaches the lattice as the 17 characters of "a_ n_ n_ yeo_ ng_".
  int end = 0;
  const std::vector<Result> results = romaniser.Transliterate("안녕", 10, &end);
  EXPECT_EQ(end, 17);
  ASSERT_GE(results.size(), 2u);
  EXPECT_EQ(results[0].text, "an_ nyeong_");
  EXPECT_THAT(Texts(results), Contains("ahn_ nyeong_"));
  for (const Result& r : results) {
    if (r.text == "ahn_ nyeong_") EXPECT_LT(r.score, results[0].score);
  }
  EXPECT_EQ(romaniser.Transliterate("먹다", 1)[0].text, "meok_ da_");
  EXPECT_THAT(Texts(romaniser.Transliterate("안", 10)), ElementsAre("an_"));
  EXPECT_THAT(Texts(romaniser.Transliterate("나", 10)), ElementsAre("na_"));

  // Words the list lacks read syllable by syllable over their pronunciation when the
  // search runs (liaison carries 먹's final into 어); without it, as the first syllable.
  // Two listed words written together are joined through the blank between them.
  for (const auto& [word, spelled, first] : std::vector<std::tuple<std::string, std::string,
                                                                   std::string>>{
           {"먹어", "meo_ geo_", "meo_"},
           {"받았다", "ba_ dat_ da_", "ba_"},
           {"안녕안", "an_ nyeong_ an_", "an_ nyeong_"}}) {
    const std::vector<Result> read = romaniser.Transliterate(word, 1);
    ASSERT_FALSE(read.empty()) << word;
    EXPECT_EQ(read[0].text, GetParam() == 0 ? first : spelled) << word;
  }

  // A word the dictionary lacks, whose syllable has no pronunciation token, reaches the
  // lattice as itself and still reads as itself, through the unknown-word decoder (the
  // search's one path when it runs).
  int unknown_end = 0;
  const std::vector<Result> unknown = romaniser.Transliterate("값", 10, &unknown_end);
  EXPECT_EQ(unknown_end, 1);
  ASSERT_FALSE(unknown.empty());
  EXPECT_EQ(unknown[0].text, "값");
  EXPECT_EQ(romaniser.engine().GetCandidateType(0), GetParam() == 0 ? 10 : 1);

  // Blanks only: no word, no candidate.
  int blank_end = -1;
  EXPECT_TRUE(romaniser.Transliterate("  ", 10, &blank_end).empty());
  EXPECT_EQ(blank_end, 0);
}

INSTANTIATE_TEST_SUITE_P(ViterbiOrders, SchemeEngineViterbiTest, ::testing::Values(0, 3));

TEST_P(SchemeEngineViterbiTest, ChineseWordsRomanised) {
  ::lexora::testing::TempDir dir;
  SchemeOptions options;
  options.viterbi_order = GetParam();
  ASSERT_TRUE(WriteChineseScheme({{"中国", "zhong_ guo_", 10}, {"中", "zhong_", 3}, {"国", "guo_", 3},
                                  {"國", "guo_", 2}},
                                 options, dir.path())
                  .ok());
  Romaniser romaniser(dir.path(), "zh-en");
  ASSERT_TRUE(romaniser.ok());
  const std::vector<Result> results = romaniser.Transliterate("中国", 10);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results[0].text, "zhong_ guo_");
  // No word of its own: the search joins the characters' words with a blank; without it
  // the text reads as its first word.
  const std::vector<Result> joined = romaniser.Transliterate("中國", 10);
  ASSERT_FALSE(joined.empty());
  EXPECT_EQ(joined[0].text, GetParam() == 0 ? "zhong_" : "zhong_ guo_");
  // A character outside the Han ranges reads as itself, and after a word follows a blank.
  const std::vector<Result> latin = romaniser.Transliterate("x", 10);
  ASSERT_FALSE(latin.empty());
  EXPECT_EQ(latin[0].text, "x");
  if (GetParam() != 0) EXPECT_EQ(romaniser.Transliterate("中x", 1)[0].text, "zhong_ x");
}

TEST(SchemeEngineTest, UnregisteredTokenDecoderLeavesTheEngineRefusingInput) {
  ::lexora::testing::TempDir dir;
  ASSERT_TRUE(WriteKoreanScheme(KoreanWords(), {}, dir.path()).ok());
  // The package's setting scheme names a token decoder nobody registered.
  const std::string path = dir.Path(kSettingSchemeFile);
  proto::SettingScheme scheme;
  {
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(scheme.ParseFromIstream(&in));
  }
  scheme.mutable_decoder_setting()->mutable_token_decoder_setting()->set_token_decoder_name(
      "NoSuchDecoder");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(scheme.SerializeToOstream(&out));
  }
  ::lexora::testing::ScopedLogCapture log;
  Romaniser romaniser(dir.path(), "ko-en");
  ASSERT_TRUE(romaniser.ok());
  EXPECT_THAT(log.messages(), Contains(HasSubstr("NoSuchDecoder")));
  int end = 0;
  EXPECT_TRUE(romaniser.Transliterate("안녕", 10, &end).empty());
  EXPECT_EQ(end, -1);
}

}  // namespace
}  // namespace lexora::tools::input_scheme_writer

