// The engine over a small scheme written by the project's builders: a token dictionary of
// the letters a to d, a word dictionary over their tokens, and decoder settings enrolled
// into the factory's managers the way a language package's scheme is.
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_factory.h"
#include "i18n/input/engine/hmm/internal/decoder/testing/written_dictionary.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = ::lexora::tools::input_model_writer;
using engine::testing::ChunkOf;
using lib::lattice::kMaxVertexIndex;
using lib::lattice::Range;
using proto::SubStateDecoderSetting;
using testing::PushedKey;
using testing::ValuePayload;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kEngine[] = "ko-en";
constexpr char kUser[] = "default_user_id";
constexpr int kCategory = 1;
constexpr char kNotInitialized[] =
    "Engine not initialized. Check whether decoder settings are specified completely.";

proto::DecoderSetting BaseSetting() {
  proto::DecoderSetting setting;
  setting.set_max_input_length(64);
  setting.set_max_input_lattice_in_edges(8);
  setting.set_max_token_lattice_in_edges(8);
  setting.set_max_state_lattice_in_edges(8);
  setting.mutable_suggestion_setting()->set_max_non_confident_dictionary_candidates(-1);
  for (auto type : {SubStateDecoderSetting::DICTIONARY_STATE_DECODER,
                    SubStateDecoderSetting::UNKNOWN_STATE_DECODER}) {
    setting.add_sub_state_decoder_setting()->set_decoder_type(type);
  }
  return setting;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class HmmEngineTest : public ::testing::Test {
 protected:
  // The letters' token dictionary and the words "we" (ab, the better), "wee" (ab), "are"
  // (cd) and "weare" (abcd).
  void SetUp() override {
    const auto tokens = writer::BuildTrieTokenDictionary(
        {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}, kCategory, TokenValue::kUnknownLanguage, true);
    ASSERT_NE(tokens, nullptr);
    ASSERT_TRUE(data().EnrollData(
        "tokens", DataInfo(proto::TOKEN_DICTIONARY_DATA,
                           ChunkOf(writer::NameHeadedDictionaryImage(*tokens)))));
    proto::TokenDictionaryDataSetting token_setting;
    token_setting.add_token_dictionary_id("tokens");
    ASSERT_TRUE(settings().EnrollSetting(kEngine, kUser, proto::TOKEN_DICTIONARY_DATA_SETTING,
                                         token_setting.SerializeAsString()));
    const std::string ab = PushedKey(kCategory, {2, 1});
    const std::string cd = PushedKey(kCategory, {4, 3});
    const std::string abcd = PushedKey(kCategory, {4, 3, 2, 1});
    std::vector<DictionaryBuilderInterface::Entry> entries = {
        {ab, "we", ChunkOf("\x02"), ChunkOf(ValuePayload(2))},
        {ab, "wee", ChunkOf("\x02"), ChunkOf(ValuePayload(9))},
        {cd, "are", ChunkOf("\x02"), ChunkOf(ValuePayload(2))},
        {abcd, "weare", ChunkOf("\x02"), ChunkOf(ValuePayload(3))}};
    const MemoryChunk image = testing::SingleTrieImage(kCategory, &entries);
    ASSERT_GT(image.GetSize(), 0u);
    ASSERT_TRUE(testing::EnrollSystemDictionary(image, kEngine, kUser, &data(), &settings()));
  }

  DataManager& data() { return *factory_.GetDataManager(); }
  SettingManager& settings() { return *factory_.GetSettingManager(); }

  void EnrollDecoderSetting(const proto::DecoderSetting& setting) {
    ASSERT_TRUE(settings().EnrollSetting(kEngine, kUser, proto::DECODER_SETTING,
                                         setting.SerializeAsString()));
  }
  std::unique_ptr<HmmEngine> Create(const proto::DecoderSetting& setting) {
    EnrollDecoderSetting(setting);
    return factory_.CreateEngine(kEngine, kUser);
  }

  // The texts of the input edges, by end vertex.
  static std::vector<std::string> InputTexts(const HmmEngine& engine) {
    std::vector<std::string> texts;
    const InputLattice& lattice = engine.input_lattice();
    for (int v = 1; v < lattice.vertex_count(); ++v) {
      const auto* edges = lattice.in_edges(static_cast<int16_t>(v));
      for (size_t i = 0; edges != nullptr && i < edges->size(); ++i) {
        texts.push_back((*edges)[i].text);
      }
    }
    return texts;
  }

  // The transliteration order: reset, one string, the list over all of it.
  static std::vector<std::string> Transliterate(HmmEngine* engine, const std::string& text) {
    engine->Reset();
    const int e = engine->Append({ScoredInput(text, 0, 0)}, kStringInput);
    std::vector<std::string> out;
    if (e < 0 || !engine->FillCandidateList({0, e})) return out;
    for (int i = 0; i < engine->GetCandidateCount(); ++i) {
      out.push_back(engine->GetCandidateString(i));
    }
    return out;
  }

  HmmEngineFactory factory_;
};

TEST_F(HmmEngineTest, TransliterationOrderGivesTheBetterWordFirst) {
  auto engine = Create(BaseSetting());
  ASSERT_TRUE(engine->initialized());
  const std::vector<std::string> ab = Transliterate(engine.get(), "ab");
  ASSERT_GE(ab.size(), 2u);
  EXPECT_EQ(ab[0], "we");
  EXPECT_EQ(ab[1], "wee");
  EXPECT_GT(engine->GetCandidateRankingScore(0), engine->GetCandidateRankingScore(1));
  // Again on the same engine.
  EXPECT_EQ(Transliterate(engine.get(), "abcd").front(), "weare");
}

TEST_F(HmmEngineTest, InputNoDictionaryCoversGetsTheUnknownStateCandidate) {
  // The breadth-first decoder gives input no token covers an unknown token.
  proto::DecoderSetting setting = BaseSetting();
  setting.mutable_token_decoder_setting()->set_token_decoder_name("BFSTokenDecoder");
  setting.mutable_token_decoder_setting()->set_use_least_unknown_filter(true);
  auto engine = Create(setting);
  EXPECT_THAT(Transliterate(engine.get(), "x"), ElementsAre("x"));
  EXPECT_EQ(engine->GetCandidateType(0), proto::CandidateStatus::UNKNOWN_STATE_CANDIDATE);
}

TEST_F(HmmEngineTest, WithoutDecoderSettingTheEngineStaysUninitialized) {
  ::lexora::testing::ScopedLogCapture log;
  auto engine = factory_.CreateEngine(kEngine, kUser);
  ASSERT_NE(engine, nullptr);
  EXPECT_FALSE(engine->initialized());
  EXPECT_TRUE(Contains(log.messages(), kNotInitialized));
  engine->Reset();
  EXPECT_EQ(engine->Append({ScoredInput("ab", 0, 0)}, kStringInput), -1);
  EXPECT_FALSE(engine->FillCandidateList({0, 2}));
  EXPECT_EQ(engine->GetCandidateCount(), 0);
  EXPECT_EQ(engine->GetCandidateString(0), "");
  EXPECT_EQ(engine->GetSegmentCount(), 0);
}

TEST_F(HmmEngineTest, UnregisteredNamesLeaveTheEngineUninitialized) {
  proto::DecoderSetting no_decoder = BaseSetting();
  no_decoder.mutable_token_decoder_setting()->set_token_decoder_name("NoSuchDecoder");
  proto::DecoderSetting no_normalizer = BaseSetting();
  no_normalizer.set_input_normalizer_name("NoSuchNormalizer");
  for (const proto::DecoderSetting& setting : {no_decoder, no_normalizer}) {
    ::lexora::testing::ScopedLogCapture log;
    auto engine = Create(setting);
    EXPECT_FALSE(engine->initialized());
    EXPECT_EQ(engine->token_decoder(), nullptr);
    EXPECT_TRUE(Contains(log.messages(), "NoSuch"));
    EXPECT_EQ(engine->Append({ScoredInput("ab", 0, 0)}, kStringInput), -1);
    EXPECT_EQ(engine->Append({ScoredInput("a", 0)}, kTypedInput), -1);
    EXPECT_FALSE(engine->FillCandidateList({0, 1}));
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
