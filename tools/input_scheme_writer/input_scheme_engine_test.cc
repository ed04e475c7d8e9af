// The engine over schemes the writer makes from a few words, driven as transliteration
// drives it: the schemes enrolled into the factory's managers, one engine per language
// pair, then Reset, one string Append, FillCandidateList over the input and the ranked
// candidates.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_factory.h"
#include "i18n/input/transliteration/api/content_provider_interface.h"
#include "i18n/input/transliteration/api/transliterator_factory.h"
#include "tools/input_scheme_writer/input_scheme_writer.h"
#include "tools/input_scheme_writer/map_content_provider.h"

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
    if (!ok_) return;
    absl::StatusOr<std::unique_ptr<hmm::HmmEngine>> engine = factory_.CreateEngine(engine_id, kUser);
    ok_ = engine.ok();
    if (ok_) engine_ = *std::move(engine);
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
    if (r.text == "ahn_ nyeong_") {
      EXPECT_LT(r.score, results[0].score);
    }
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
  if (GetParam() != 0) {
    EXPECT_EQ(romaniser.Transliterate("中x", 1)[0].text, "zhong_ x");
  }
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

// ---------------------------------------------------------------------------------------
// Damaged copies of written schemes, on the three roads a package's schemes take: the
// engine's own (enrolled from the directory, then CreateEngine), and the transliterator's
// over the directory and over a content provider.

namespace tl = ::z18a_vuvir::transliteration;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The best candidate of each text, or the status of the failed load.
struct RoadAnswer {
  absl::Status status;
  std::vector<std::string> best;
};

RoadAnswer EngineRoad(const std::string& directory, const std::string& engine_id,
                      const std::vector<std::string>& texts) {
  hmm::HmmEngineFactory factory;
  RoadAnswer answer;
  answer.status = EnrollScheme(directory, engine_id, kUser, factory.GetDataManager(),
                               factory.GetSettingManager());
  if (!answer.status.ok()) return answer;
  absl::StatusOr<std::unique_ptr<hmm::HmmEngine>> engine = factory.CreateEngine(engine_id, kUser);
  if (!engine.ok()) {
    answer.status = engine.status();
    return answer;
  }
  for (const std::string& text : texts) {
    (*engine)->Reset();
    const int end = (*engine)->Append({hmm::ScoredInput(text, 0, 0)}, hmm::kStringInput);
    const bool filled = end >= 0 && (*engine)->FillCandidateList({0, end});
    answer.best.push_back(filled && (*engine)->GetCandidateCount() > 0
                              ? (*engine)->GetCandidateString(0)
                              : "");
  }
  return answer;
}

RoadAnswer TransliteratorRoad(const std::string& directory, const std::string& source,
                              const std::vector<std::string>& texts, bool through_provider) {
  tl::proto::TransliteratorFactoryConfig config;
  tl::proto::TransliteratorConfig* model = config.add_transliterator_config();
  model->set_source_language(source);
  model->set_target_language("en");
  model->set_transliterator_type(tl::proto::HMM_DECODER);
  model->mutable_hmm_decoder_options()->set_data_scheme_file(kDataSchemeFile);
  model->mutable_hmm_decoder_options()->set_setting_scheme_file(kSettingSchemeFile);
  std::unique_ptr<MapContentProvider> provider;
  if (through_provider) {
    provider = std::make_unique<MapContentProvider>();
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      provider->files[entry.path().filename().string()] = ReadBytes(entry.path().string());
    }
  } else {
    model->mutable_hmm_decoder_options()->set_model_dir(directory);
  }
  RoadAnswer answer;
  absl::StatusOr<std::unique_ptr<tl::TransliteratorFactory>> factory =
      tl::TransliteratorFactory::Create(config, std::move(provider));
  if (!factory.ok()) {
    answer.status = factory.status();
    return answer;
  }
  tl::proto::TransliteratorOptions wanted;
  wanted.set_source_language(source);
  wanted.set_target_language("en");
  wanted.set_transliterator_type(tl::proto::HMM_DECODER);
  absl::StatusOr<std::unique_ptr<tl::TransliteratorInterface>> transliterator =
      (*factory)->CreateTransliterator(wanted);
  if (!transliterator.ok()) {
    answer.status = transliterator.status();
    return answer;
  }
  for (const std::string& text : texts) answer.best.push_back((*transliterator)->Transliterate(text));
  return answer;
}

// What follows the file's name in a message: the reader's cause, the same on every road.
std::string CauseAfter(absl::string_view message, absl::string_view file) {
  const size_t at = message.rfind(file);
  return at == absl::string_view::npos ? std::string() : std::string(message.substr(at + file.size()));
}

// A model the engine cannot decode without that does not load fails the load on every
// road, with the same code, naming the file and giving the reader's cause.
TEST(SchemeDamageTest, AModelTheEngineNeedsThatDoesNotLoadFailsEveryRoad) {
  ::lexora::testing::TempDir clean;
  ASSERT_TRUE(WriteKoreanScheme(KoreanWords(), {}, clean.path()).ok());
  struct Case {
    const char* name;
    std::string file;
    // Null: the file is removed.
    std::function<void(std::string*)> damage;
    absl::StatusCode code;
  };
  const Case cases[] = {
      {"no token dictionary", "ko_tokens.bin", nullptr, absl::StatusCode::kNotFound},
      {"no word dictionary", "ko_words.bin", nullptr, absl::StatusCode::kNotFound},
      {"words cut in half", "ko_words.bin", [](std::string* b) { b->resize(b->size() / 2); },
       absl::StatusCode::kInternal},
      {"tokens cut in half", "ko_tokens.bin", [](std::string* b) { b->resize(b->size() / 2); },
       absl::StatusCode::kInternal},
      // The type name's length word, then the trie's image size after the name.
      {"token dictionary type name", "ko_tokens.bin", [](std::string* b) { (*b)[0] ^= 0x40; },
       absl::StatusCode::kDataLoss},
      {"token trie image size", "ko_tokens.bin", [](std::string* b) { (*b)[32] ^= 0x01; },
       absl::StatusCode::kInternal},
      // After the words' trie type name: a row count the tables disagree with, and a
      // token category no token dictionary has.
      {"word row count", "ko_words.bin", [](std::string* b) { (*b)[16] ^= 0x01; },
       absl::StatusCode::kInternal},
      {"word token category", "ko_words.bin", [](std::string* b) { (*b)[20] ^= 0x01; },
       absl::StatusCode::kDataLoss},
  };
  const std::vector<std::string> texts = {"안녕"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::lexora::testing::TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(clean.path())) {
      std::filesystem::copy(entry.path(), dir.Path(entry.path().filename().string()));
    }
    if (c.damage == nullptr) {
      std::filesystem::remove(dir.Path(c.file));
    } else {
      std::string bytes = ReadBytes(dir.Path(c.file));
      c.damage(&bytes);
      WriteBytes(dir.Path(c.file), bytes);
    }
    const RoadAnswer roads[] = {EngineRoad(dir.path(), "ko-en", texts),
                                TransliteratorRoad(dir.path(), "ko", texts, false),
                                TransliteratorRoad(dir.path(), "ko", texts, true)};
    for (const RoadAnswer& road : roads) {
      EXPECT_EQ(road.status.code(), c.code) << road.status;
      EXPECT_THAT(road.status.message(), HasSubstr(c.file));
    }
    // The provider road names a missing file its own way; a refused one alike.
    if (c.damage != nullptr) {
      const std::string cause = CauseAfter(roads[0].status.message(), c.file);
      EXPECT_FALSE(cause.empty());
      EXPECT_EQ(CauseAfter(roads[1].status.message(), c.file), cause);
      EXPECT_EQ(CauseAfter(roads[2].status.message(), c.file), cause);
    }
  }
}

// A separator that is not text is left out with an error, and no road ever answers with
// a text that is not UTF-8.
TEST(SchemeDamageTest, ASeparatorThatIsNotTextIsLeftOut) {
  ::lexora::testing::TempDir dir;
  ASSERT_TRUE(WriteChineseScheme({{"中国", "zhong_ guo_", 10}, {"中", "zhong_", 3}}, {}, dir.path())
                  .ok());
  const std::vector<std::string> texts = {"中国", "中x", "中中"};
  const RoadAnswer before = EngineRoad(dir.path(), "zh-en", texts);
  ASSERT_TRUE(before.status.ok()) << before.status;
  EXPECT_THAT(before.best, ElementsAre("zhong_ guo_", "zhong_ x", "zhong_ zhong_"));
  proto::SettingScheme scheme;
  ASSERT_TRUE(scheme.ParseFromString(ReadBytes(dir.Path(kSettingSchemeFile))));
  for (auto& rule : *scheme.mutable_decoder_setting()->mutable_candidate_separator_rule()) {
    rule.set_separator("\xdf");
  }
  WriteBytes(dir.Path(kSettingSchemeFile), scheme.SerializeAsString());
  for (int road = 0; road < 3; ++road) {
    SCOPED_TRACE(road);
    ::lexora::testing::ScopedLogCapture log;
    const RoadAnswer after = road == 0 ? EngineRoad(dir.path(), "zh-en", texts)
                                       : TransliteratorRoad(dir.path(), "zh", texts, road == 2);
    ASSERT_TRUE(after.status.ok()) << after.status;
    EXPECT_THAT(after.best, ElementsAre("zhong_ guo_", "zhong_x", "zhong_zhong_"));
    for (const std::string& best : after.best) EXPECT_TRUE(::lexora::IsStructurallyValidUtf8(best));
    EXPECT_THAT(log.messages(), Contains(HasSubstr("not valid UTF-8")));
  }
}

}  // namespace
}  // namespace lexora::tools::input_scheme_writer

