// The engine over a small scheme written by the project's builders: a token dictionary of
// the letters a to d, a word dictionary over their tokens, and decoder settings enrolled
// into the factory's managers the way a language package's scheme is.
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/formats/input_model_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_factory.h"
#include "i18n/input/engine/hmm/internal/decoder/testing/written_dictionary.h"
#include "i18n/input/engine/hmm/internal/decoder/token_decoder.h"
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

// The settings are enrolled under this pair of ids and the engine is created with the same pair,
// so the two uses must agree.
constexpr char kEngine[] = "ko-en";
constexpr char kUser[] = "default_user_id";
// Goes both into the token dictionary and into the word keys; with different categories the words
// would not be found under the tokens of the input.
constexpr int kCategory = 1;
// Looked for as part of a log line, so it must match the engine's wording exactly.
constexpr char kNotInitialized[] =
    "Engine not initialized. Check whether decoder settings are specified completely.";

// A model that remembers its bytes, counts its loads and, as a twiddler, records its
// name at each list it is shown.
class FakeModel : public DataModelInterface, public CandidateTwiddlerInterface {
 public:
  // Static, so the names outlive the models and carry over from one test to the next. A test that
  // checks them clears them first.
  static std::vector<std::string>& Loaded() {
    static std::vector<std::string> names;
    return names;
  }
  static std::vector<std::string>& Twiddled() {
    static std::vector<std::string> names;
    return names;
  }
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& /*load_option*/) override {
    // The bytes loaded are the model's name, which lets a test tell from the record which data id
    // was read.
    name_.assign(reinterpret_cast<const char*>(chunk.GetConstBasePointer()), chunk.GetSize());
    Loaded().push_back(name_);
    return chunk.GetSize();
  }
  // Records the call and leaves the list as it is, so the candidates in a test do not depend on
  // the twiddler.
  void Twiddle(const std::string& /*top_input*/, CandidateList* /*list*/) const override {
    Twiddled().push_back(name_);
  }

 private:
  std::string name_;
};
// EnrollFakeModels refers to the model by this name, so change both together.
LX_REGISTER_DATA_MODEL(FakeModel, "HmmEngineTestFakeModel")

// "x" reads as "ab".
class FakeNormalizer : public InputNormalizerInterface {
 public:
  // An empty result stands for a word that cannot be normalized, and the engine then takes the
  // word as typed.
  std::string NormalizeInput(const std::string& input) const override {
    return input == "x" ? "ab" : "";
  }
};
LX_REGISTER_FACTORY(InputNormalizerInterfaceRegisterer, "HmmEngineTestNormalizer",
                    [] { return std::make_unique<FakeNormalizer>(); })

proto::DecoderSetting BaseSetting() {
  proto::DecoderSetting setting;
  // Has to be set, since an engine without a length limit refuses all input.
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
  // The token dictionary of the letters and the word tags, and the words "we" (ab, the
  // better), "wee" (ab), "are" (cd), "weare" (abcd) and the tagged words ab and cd (ab
  // between tags).
  void SetUp() override {
    // The ids 1 to 6 given to the letters and tags here are the ones the word keys below are made
    // of.
    const auto tokens = writer::BuildTrieTokenDictionary(
        {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"{", 5}, {"}", 6}}, kCategory,
        TokenValue::kUnknownLanguage, true);
    ASSERT_NE(tokens, nullptr);
    ASSERT_TRUE(data().EnrollData(
        "tokens", DataInfo(proto::TOKEN_DICTIONARY_DATA,
                           ChunkOf(writer::NameHeadedDictionaryImage(*tokens)))));
    proto::TokenDictionaryDataSetting token_setting;
    token_setting.add_token_dictionary_id("tokens");
    ASSERT_TRUE(settings().EnrollSetting(kEngine, kUser, proto::TOKEN_DICTIONARY_DATA_SETTING,
                                         token_setting.SerializeAsString()));
    // Keys list the tokens from last to first: "ab" is {2, 1}, b before a, and "{ab}" is {6, 2, 1,
    // 5}. Written the other way round, the words would not be found.
    const std::string ab = PushedKey(kCategory, {2, 1});
    const std::string cd = PushedKey(kCategory, {4, 3});
    const std::string abcd = PushedKey(kCategory, {4, 3, 2, 1});
    const std::string tagged_ab = PushedKey(kCategory, {6, 2, 1, 5});
    // A smaller payload number makes a better word: "we" with 2 comes before "wee" with 9 for the
    // same key.
    std::vector<DictionaryBuilderInterface::Entry> entries = {
        {ab, "we", ChunkOf("\x02"), ChunkOf(ValuePayload(2))},
        {ab, "wee", ChunkOf("\x02"), ChunkOf(ValuePayload(9))},
        {cd, "are", ChunkOf("\x02"), ChunkOf(ValuePayload(2))},
        {abcd, "weare", ChunkOf("\x02"), ChunkOf(ValuePayload(3))},
        {tagged_ab, "{ab}{cd}", ChunkOf("\x02"), ChunkOf(ValuePayload(3))}};
    const MemoryChunk image = testing::SingleTrieImage(kCategory, &entries);
    // Stops here if the image could not be built, rather than letting later tests fail for want of
    // words.
    ASSERT_GT(image.GetSize(), 0u);
    ASSERT_TRUE(testing::EnrollSystemDictionary(image, kEngine, kUser, &data(), &settings()));
  }

  DataManager& data() { return *factory_.GetDataManager(); }
  // Fake models under the ids, each loaded from its own id, and a data setting naming
  // them in order.
  void EnrollFakeModels(proto::SettingType type, const std::vector<std::string>& ids) {
    proto::DataIdList list;
    for (const std::string& id : ids) {
      DataInfo info(proto::SPECIFIED_TYPE_NAME, ChunkOf(id));
      // Has to equal the name the fake model is registered under, since the type is found by that
      // name.
      info.type_name = "HmmEngineTestFakeModel";
      ASSERT_TRUE(data().EnrollData(id, info));
      list.add_data_id(id);
    }
    ASSERT_TRUE(settings().EnrollSetting(kEngine, kUser, type, list.SerializeAsString()));
  }
  SettingManager& settings() { return *factory_.GetSettingManager(); }

  // The assertion inside ends this helper and not the calling test, which goes on with a failure
  // recorded.
  void EnrollDecoderSetting(const proto::DecoderSetting& setting) {
    ASSERT_TRUE(settings().EnrollSetting(kEngine, kUser, proto::DECODER_SETTING,
                                         setting.SerializeAsString()));
  }
  // Enrolls before creating, because the engine reads its settings when it is made. An ok status
  // does not mean a working engine: with a missing or unknown part the engine exists but
  // initialized() is false.
  std::unique_ptr<HmmEngine> Create(const proto::DecoderSetting& setting) {
    EnrollDecoderSetting(setting);
    absl::StatusOr<std::unique_ptr<HmmEngine>> engine = factory_.CreateEngine(kEngine, kUser);
    EXPECT_TRUE(engine.ok()) << engine.status();
    return engine.ok() ? *std::move(engine) : nullptr;
  }

  // The texts of the input edges, by end vertex.
  static std::vector<std::string> InputTexts(const HmmEngine& engine) {
    std::vector<std::string> texts;
    const InputLattice& lattice = engine.input_lattice();
    // Starts at 1 because no edge ends at vertex 0. Texts come out by end vertex, so a plain chain
    // of edges reads in input order.
    for (int v = 1; v < lattice.vertex_count(); ++v) {
      const auto* edges = lattice.in_edges(static_cast<int16_t>(v));
      for (size_t i = 0; edges != nullptr && i < edges->size(); ++i) {
        texts.push_back((*edges)[i].text);
      }
    }
    return texts;
  }

  // Each character as one typed input; the last vertex, or -1 at the first refusal.
  static int Type(HmmEngine* engine, const std::string& letters) {
    int v = -1;
    for (char c : letters) {
      v = engine->Append({ScoredInput(std::string(1, c), 0)}, kTypedInput);
      if (v < 0) return -1;
    }
    return v;
  }

  // The transliteration order: reset, one string, the list over all of it.
  static std::vector<std::string> Transliterate(HmmEngine* engine, const std::string& text) {
    // Lets one engine serve several calls in a test, each starting from an empty input.
    engine->Reset();
    const int e = engine->Append({ScoredInput(text, 0, 0)}, kStringInput);
    std::vector<std::string> out;
    // A refused input and a failed fill both give an empty result, so tests that expect candidates
    // check for that.
    if (e < 0 || !engine->FillCandidateList({0, e})) return out;
    for (int i = 0; i < engine->GetCandidateCount(); ++i) {
      out.push_back(engine->GetCandidateString(i));
    }
    return out;
  }

  // Made anew for each test, so settings and data do not carry over. As a member of the fixture it
  // also outlives the engines that test bodies create.
  HmmEngineFactory factory_;
};

TEST_F(HmmEngineTest, TransliterationOrderGivesTheBetterWordFirst) {
  auto engine = Create(BaseSetting());
  ASSERT_TRUE(engine->initialized());
  const std::vector<std::string> ab = Transliterate(engine.get(), "ab");
  ASSERT_GE(ab.size(), 2u);
  EXPECT_EQ(ab[0], "we");
  EXPECT_EQ(ab[1], "wee");
  // The scores run opposite to the payload numbers: "we" has the smaller payload and the higher
  // score.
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
  // No token covers "x". ElementsAre asks for exactly one candidate, so a second unknown one would
  // fail as well.
  EXPECT_THAT(Transliterate(engine.get(), "x"), ElementsAre("x"));
  EXPECT_EQ(engine->GetCandidateType(0), proto::CandidateStatus::UNKNOWN_STATE_CANDIDATE);
}

TEST_F(HmmEngineTest, WithoutDecoderSettingTheEngineStaysUninitialized) {
  ::lexora::testing::ScopedLogCapture log;
  absl::StatusOr<std::unique_ptr<HmmEngine>> created = factory_.CreateEngine(kEngine, kUser);
  ASSERT_TRUE(created.ok()) << created.status();
  // A reference into the StatusOr, which keeps owning the engine.
  std::unique_ptr<HmmEngine>& engine = *created;
  EXPECT_FALSE(engine->initialized());
  EXPECT_TRUE(Contains(log.messages(), kNotInitialized));
  // From here on, each call must be harmless on an engine without its parts: no crash, and the
  // same neutral answers as for a bad index.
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
  // One setting names an unknown token decoder, the other an unknown normalizer. Either alone must
  // leave the engine without a token decoder, even when the decoder's own name is good.
  for (const proto::DecoderSetting& setting : {no_decoder, no_normalizer}) {
    ::lexora::testing::ScopedLogCapture log;
    auto engine = Create(setting);
    EXPECT_FALSE(engine->initialized());
    EXPECT_EQ(engine->token_decoder(), nullptr);
    // The start shared by both unknown names, so one check serves both settings.
    EXPECT_TRUE(Contains(log.messages(), "NoSuch"));
    EXPECT_EQ(engine->Append({ScoredInput("ab", 0, 0)}, kStringInput), -1);
    EXPECT_EQ(engine->Append({ScoredInput("a", 0)}, kTypedInput), -1);
    EXPECT_FALSE(engine->FillCandidateList({0, 1}));
  }
}

TEST_F(HmmEngineTest, StringInputSplitsWordsAndMarksTheirBoundaries) {
  // The input is "ab  cd" with two blanks, which make one boundary. Without tags four letters end
  // at vertex 4 and vertex 2 lies between the words. With tags "{ab}{cd}" ends at 8 and vertex 2
  // falls between a and b, where there is no separator.
  const struct {
    bool tags;  // fields 60 and 69
    int last;
    std::vector<std::string> texts;
    SeparatorLevel at_two;
  } kCases[] = {
      {false, 4, {"a", "b", "c", "d"}, kWordSeparator},
      {true, 8, {"{", "a", "b", "}", "{", "c", "d", "}"}, kNoSeparator},
  };
  for (const auto& c : kCases) {
    proto::DecoderSetting setting = BaseSetting();
    setting.set_use_bow_eow(c.tags);
    setting.set_use_word_separator_tags(c.tags);
    auto engine = Create(setting);
    EXPECT_EQ(engine->Append({ScoredInput("ab  cd", 0, 0)}, kStringInput), c.last) << c.tags;
    EXPECT_EQ(InputTexts(*engine), c.texts) << c.tags;
    EXPECT_EQ(engine->GetSeparator(2), c.at_two) << c.tags;
    // The start of the input counts as a word boundary with and without tags.
    EXPECT_EQ(engine->GetSeparator(0), kWordSeparator) << c.tags;
    // Blanks only: nothing is appended, and the transliteration's list stays empty.
    EXPECT_EQ(engine->Append({ScoredInput("   ", 0, 0)}, kStringInput), 0) << c.tags;
    EXPECT_EQ(InputTexts(*engine), c.texts) << c.tags;
    engine->Reset();
    // 0 and not -1: input made of blanks is accepted, it just adds nothing. The range over it is
    // then {0, 0}, which the fill refuses as empty.
    EXPECT_EQ(engine->Append({ScoredInput("  ", 0, 0)}, kStringInput), 0) << c.tags;
    EXPECT_FALSE(engine->FillCandidateList({0, 0})) << c.tags;
    EXPECT_EQ(engine->GetCandidateCount(), 0) << c.tags;
  }
}

// Both settings are on, so "ab" goes in as "{ab}" and matches the tagged word, whose text is
// "{ab}{cd}". The inner "}{" has to become a blank and the outer braces have to go, giving "ab
// cd".
TEST_F(HmmEngineTest, WordTagsAreStrippedFromTheTextsShown) {
  proto::DecoderSetting setting = BaseSetting();
  setting.set_use_bow_eow(true);
  setting.set_use_word_separator_tags(true);
  auto engine = Create(setting);
  const std::vector<std::string> texts = Transliterate(engine.get(), "ab");
  EXPECT_THAT(texts, ::testing::Contains("ab cd"));
  // Checks each candidate, not just the tagged word, for braces left behind.
  for (const std::string& text : texts) EXPECT_EQ(text.find_first_of("{}"), std::string::npos);
  const Segment* segment = engine->GetSegment(0);
  ASSERT_NE(segment, nullptr);
  EXPECT_EQ(engine->GetSegmentConvertedString(segment).find_first_of("{}"), std::string::npos);
}

TEST_F(HmmEngineTest, InputLengthFollowsFieldThirteen) {
  // With the limit cleared, typed input, a string, a touch and bulk input must all be refused.
  proto::DecoderSetting none = BaseSetting();
  none.clear_max_input_length();
  auto engine = Create(none);
  EXPECT_EQ(Type(engine.get(), "a"), -1);
  EXPECT_EQ(engine->Append({ScoredInput("ab", 0, 0)}, kStringInput), -1);
  EXPECT_EQ(engine->AppendTouchPoint(keyboard::decoder::TouchPoint()), -1);
  const Range refused = engine->BulkInput({ScoredTokenSequence{{{"a"}}, 0, 0}}, {0, 0});
  EXPECT_EQ(refused.begin, -1);
  EXPECT_EQ(refused.end, -1);

  // Beyond the int16 vertices: clamped.
  proto::DecoderSetting huge = BaseSetting();
  // 40000 is above 32767, the largest int16.
  huge.set_max_input_length(40000);
  EXPECT_EQ(Create(huge)->decoder_setting().max_input_length(), HmmEngine::kMaxInputVertexCount);

  // A string that does not fit goes back out whole.
  proto::DecoderSetting three = BaseSetting();
  // With "a" in place, "bcd" would end at 4 and is refused without leaving b or c behind, while
  // "bc" ends exactly at the limit of 3 and is accepted.
  three.set_max_input_length(3);
  engine = Create(three);
  EXPECT_EQ(Type(engine.get(), "a"), 1);
  EXPECT_EQ(engine->Append({ScoredInput("bcd", 0, 0)}, kStringInput), -1);
  EXPECT_THAT(InputTexts(*engine), ElementsAre("a"));
  EXPECT_EQ(engine->Append({ScoredInput("bc", 0, 0)}, kStringInput), 3);
}

TEST_F(HmmEngineTest, DeleteRemovesInputFromTheEndOnly) {
  auto engine = Create(BaseSetting());
  ASSERT_EQ(Type(engine.get(), "abcda"), 5);
  // The input ends at 5, so {2, 4} would cut a piece out of the middle and is refused without
  // changing anything.
  EXPECT_FALSE(engine->Delete({2, 4}));
  EXPECT_EQ(engine->input_lattice().last_vertex(), 5);
  // kMaxVertexIndex stands for the end of the input, so this removes c, d and a.
  EXPECT_TRUE(engine->Delete({2, kMaxVertexIndex}));
  EXPECT_THAT(InputTexts(*engine), ElementsAre("a", "b"));
  // The input now ends at 2, so a range beginning at 3 lies outside it.
  EXPECT_FALSE(engine->Delete({3, kMaxVertexIndex}));
  // The list must follow the shortened input: "ab" is left, so "we" comes first again.
  ASSERT_TRUE(engine->FillCandidateList({0, kMaxVertexIndex}));
  EXPECT_EQ(engine->GetCandidateString(0), "we");
}

TEST_F(HmmEngineTest, BatchEditingDefersDecodingToItsEnd) {
  auto engine = Create(BaseSetting());
  engine->BeginBatchEditing();
  EXPECT_EQ(Type(engine.get(), "ab"), 2);
  // The input has reached vertex 2 while the token lattice holds at most its start vertex, which
  // shows that decoding waits.
  EXPECT_LE(engine->token_decoder()->token_lattice().vertex_count(), 1);
  engine->EndBatchEditing();
  // Vertices 0, 1 and 2: both letters were decoded when the batch ended.
  EXPECT_EQ(engine->token_decoder()->token_lattice().vertex_count(), 3);
  ASSERT_TRUE(engine->FillCandidateList({0, 2}));
  EXPECT_EQ(engine->GetCandidateString(0), "we");
  // Reset ends a batch too.
  engine->BeginBatchEditing();
  engine->Reset();
  EXPECT_FALSE(engine->batch_editing());
}

TEST_F(HmmEngineTest, RangesAreCheckedAndNormalized) {
  auto engine = Create(BaseSetting());
  ASSERT_EQ(engine->Append({ScoredInput("abcd", 0, 0)}, kStringInput), 4);
  // An empty range and, below, a reversed one are refused; the list stays empty after them.
  EXPECT_FALSE(engine->FillCandidateList({0, 0}));
  EXPECT_EQ(engine->GetCandidateCount(), 0);
  EXPECT_FALSE(engine->FillCandidateList({3, 1}));
  // kMaxVertexIndex is read as the last vertex, which the candidate's end of 4 confirms.
  ASSERT_TRUE(engine->FillCandidateList({0, kMaxVertexIndex}));
  EXPECT_EQ(engine->GetCandidateString(0), "weare");
  EXPECT_EQ(engine->GetCandidateRange(0).end, 4);
  // Empty but inside the input, so there is nothing to undo and the call succeeds. {5, 5} is empty
  // too, but lies beyond vertex 4.
  EXPECT_TRUE(engine->UnconvertSegments({3, 3}));
  EXPECT_FALSE(engine->UnconvertSegments({5, 5}));
  EXPECT_FALSE(engine->SetSeparator(5, kTokenSeparator));
  // The last vertex, 4, may still take a separator; 5 may not. The read at kMaxVertexIndex below
  // resolves to 4 and so returns the level just set.
  EXPECT_TRUE(engine->SetSeparator(4, kNoSeparator));
  EXPECT_EQ(engine->GetSeparator(kMaxVertexIndex), kNoSeparator);
  EXPECT_FALSE(engine->HasTokenSeparator(9));
}

TEST_F(HmmEngineTest, SelectingAndUnconvertingACandidate) {
  auto engine = Create(BaseSetting());
  ASSERT_EQ(engine->Append({ScoredInput("abcd", 0, 0)}, kStringInput), 4);
  ASSERT_TRUE(engine->FillCandidateList({0, 4}));
  ASSERT_EQ(engine->GetCandidateString(0), "weare");
  // "weare" covers the whole input, so selecting it moves the converted range to 4, and
  // unconverting has to bring it back to 0.
  ASSERT_TRUE(engine->SelectCandidate(0));
  EXPECT_EQ(engine->GetConvertedSegmentsRange().end, 4);
  ASSERT_GT(engine->GetSegmentCount(), 0);
  EXPECT_TRUE(engine->IsSegmentConverted(engine->GetSegment(0)));
  EXPECT_TRUE(engine->UnconvertSegments({0, 4}));
  EXPECT_EQ(engine->GetConvertedSegmentsRange().end, 0);

  // A converted first word leaves the rest to the list.
  ASSERT_TRUE(engine->SelectRangeText({0, 2}, "we"));
  EXPECT_EQ(engine->GetConvertedSegmentsRange().end, 2);
  // The range begins where the selection ends, so the fill has neither a gap to select nor an
  // overlap to boost, and the list holds just the words for "cd".
  ASSERT_TRUE(engine->FillCandidateList({2, 4}));
  EXPECT_EQ(engine->GetCandidateString(0), "are");
  EXPECT_FALSE(engine->SelectRange({3, 2}));
}

TEST_F(HmmEngineTest, BadIndicesGiveNeutralAnswers) {
  auto engine = Create(BaseSetting());
  ASSERT_FALSE(Transliterate(engine.get(), "ab").empty());
  const int n = engine->GetCandidateCount();
  // The two nearest bad indices: one before the first candidate and one past the last.
  for (int i : {-1, n}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(engine->GetCandidateString(i), "");
    EXPECT_EQ(engine->GetCandidateAnnotation(i), "");
    EXPECT_EQ(engine->GetCandidateRankingScore(i), 0.0f);
    EXPECT_EQ(engine->GetCandidateChannelScore(i), 0.0f);
    EXPECT_EQ(engine->GetCandidateWordScore(i), 0.0f);
    EXPECT_EQ(engine->GetCandidateRange(i).begin, -1);
    EXPECT_EQ(engine->GetCandidateRange(i).end, -1);
    EXPECT_EQ(engine->GetCandidateType(i), 0);
    EXPECT_EQ(engine->GetCandidatePrimaryDataSource(i), -1);
    EXPECT_EQ(engine->GetCandidateDataSourceMask(i), 0u);
    EXPECT_FALSE(engine->IsCandidateFromSingleDataSource(i));
    EXPECT_FALSE(engine->IsCandidateCorrected(i));
    EXPECT_FALSE(engine->IsCandidateDuplicated(i));
    EXPECT_EQ(engine->GetCandidateSegmentCount(i), 0);
    EXPECT_EQ(engine->GetCandidateSegment(i, 0), nullptr);
    EXPECT_EQ(engine->GetCandidateTokenCount(i), 0);
    EXPECT_EQ(engine->GetCandidateToken(i, 0), nullptr);
    EXPECT_EQ(engine->GetCandidateTokenFeatureCount(i, proto::INITIAL_TOKEN), 0);
    // These three would change the engine, so a refusal must also leave the list whole; the second
    // pass and the later check for "we" rely on it.
    EXPECT_FALSE(engine->HighlightCandidate(i));
    EXPECT_FALSE(engine->SelectCandidate(i));
    EXPECT_FALSE(engine->DeleteCandidate(i));
    // The number of segments need not be the number of candidates, so the index past the end is
    // worked out separately.
    EXPECT_EQ(engine->GetSegment(i < 0 ? i : engine->GetSegmentCount()), nullptr);
    // This test fills neither the prediction list nor the token candidate list, so both indices
    // are out of range for them too.
    EXPECT_EQ(engine->GetPredictionCandidateString(i), "");
    EXPECT_EQ(engine->GetPredictionCandidateContextLength(i), 0);
    EXPECT_EQ(engine->GetTokenCandidateString(i), "");
    EXPECT_EQ(engine->GetTokenCandidateRange(i).begin, -1);
    EXPECT_FALSE(engine->SelectTokenCandidate(i));
  }
  // Kinds outside the feature types count nothing; the candidate list still answers.
  EXPECT_EQ(engine->GetCandidateTokenFeatureCount(0, proto::UNKNOWN), 0);
  // One past the last correction kind, 7. Taken as valid it would be read as bit 37.
  EXPECT_EQ(engine->GetCandidateTokenFeatureCount(0, 8), 0);
  EXPECT_EQ(engine->GetCandidateString(0), "we");
  // The candidate is already highlighted, which counts as success.
  EXPECT_TRUE(engine->HighlightCandidate(engine->GetHighlightedCandidate()));
  const Segment* segment = engine->GetSegment(0);
  ASSERT_NE(segment, nullptr);
  EXPECT_EQ(engine->GetSegmentToken(segment, -1), nullptr);
  EXPECT_EQ(engine->GetSegmentToken(segment, engine->GetSegmentTokenCount(segment)), nullptr);
  const Token* token = engine->GetSegmentToken(segment, 0);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(engine->GetTokenInputUnit(token, -1), nullptr);
  EXPECT_EQ(engine->GetTokenInputUnit(token, engine->GetTokenInputUnitCount(token)), nullptr);
}

TEST_F(HmmEngineTest, TokenCandidatesAreSelectedAndUnselected) {
  auto engine = Create(BaseSetting());
  ASSERT_EQ(Type(engine.get(), "ab"), 2);
  // Covers the first letter alone, hence the candidate "a" ending at 1.
  ASSERT_TRUE(engine->FillTokenCandidateList({0, 1}));
  ASSERT_GT(engine->GetTokenCandidateCount(), 0);
  EXPECT_EQ(engine->GetTokenCandidateString(0), "a");
  EXPECT_EQ(engine->GetTokenCandidateRange(0).end, 1);
  EXPECT_TRUE(engine->SelectTokenCandidate(0));
  // Undoes the choice just made over the same range; with nothing to undo the test would not show
  // that the selection was recorded.
  EXPECT_TRUE(engine->UnselectTokens({0, 1}));
  // An empty range holds no token to choose, so it is refused.
  EXPECT_FALSE(engine->FillTokenCandidateList({1, 1}));
}

TEST_F(HmmEngineTest, ASecondDecoderSettingKeepsTheTokenDecoder) {
  auto engine = Create(BaseSetting());
  // Without field 53 the decoder registered as "TokenDecoder" is built.
  const TokenDecoderBase* first = engine->token_decoder();
  // The cast checks the actual class of the decoder, not merely that there is one.
  ASSERT_NE(dynamic_cast<const TokenDecoder*>(first), nullptr);
  proto::DecoderSetting second = BaseSetting();
  second.mutable_token_decoder_setting()->set_token_decoder_name("BFSTokenDecoder");
  second.set_max_input_length(2);
  EnrollDecoderSetting(second);
  // Enrolling changes the factory's managers; the engine takes the new setting up with this call.
  engine->RefreshData();
  // The same object as before, although the second setting names another decoder. Other fields do
  // take effect: the limit is now 2, so the third letter below is refused.
  EXPECT_EQ(engine->token_decoder(), first);
  EXPECT_EQ(engine->decoder_setting().max_input_length(), 2);
  EXPECT_EQ(Type(engine.get(), "ab"), 2);
  EXPECT_EQ(Type(engine.get(), "c"), -1);
}

TEST_F(HmmEngineTest, TouchOnTheBlankKey) {
  proto::KeyboardLayoutSetting layout;
  keyboard::decoder::KeyboardLayout* keys = layout.mutable_keyboard_layout();
  keys->set_default_key_width(40);
  keys->set_default_key_height(50);
  keys->set_x_dpi(254);
  keys->set_y_dpi(254);
  // The touch at 45 is 15 from the blank key's x and 25 from that of a, near enough for both to
  // count. The touch at 95 further down is 35 from the blank and 75 from a, which leaves the blank
  // alone.
  for (const auto& [code, x] : {std::pair{'a', 20}, std::pair{' ', 60}}) {
    keyboard::decoder::Key* key = keys->add_keys();
    key->set_code_point(code);
    key->set_x(x);
    key->set_y(25);
  }
  ASSERT_TRUE(settings().EnrollSetting(kEngine, kUser, proto::KEYBOARD_LAYOUT_SETTING,
                                       layout.SerializeAsString()));
  ASSERT_TRUE(settings().EnrollSetting(kEngine, kUser, proto::TOUCH_SPATIAL_DECODER_SETTING, ""));
  keyboard::decoder::TouchPoint touch;
  touch.set_x(45);
  touch.set_y(25);
  touch.set_code_point(' ');
  // (start, end, text) of the input edges after vertex 1.
  const auto edges_after_one = [](const HmmEngine& engine) {
    std::vector<std::string> out;
    const InputLattice& lattice = engine.input_lattice();
    for (int v = 2; v < lattice.vertex_count(); ++v) {
      const auto* in = lattice.in_edges(static_cast<int16_t>(v));
      for (size_t i = 0; in != nullptr && i < in->size(); ++i) {
        out.push_back(std::to_string((*in)[i].start) + "-" + std::to_string(v) + " " +
                      (*in)[i].text);
      }
    }
    // Sorted so that the expectations do not depend on the order of the edges within a vertex.
    std::sort(out.begin(), out.end());
    return out;
  };

  // Without word tags the blank is no edge; the other key spans the touch.
  auto engine = Create(BaseSetting());
  ASSERT_EQ(Type(engine.get(), "a"), 1);
  EXPECT_EQ(engine->AppendTouchPoint(touch), 2);
  EXPECT_THAT(edges_after_one(*engine), ElementsAre("1-2 a"));
  // A touch whose only key is the blank adds nothing and says so.
  keyboard::decoder::TouchPoint far = touch;
  far.set_x(95);
  EXPECT_EQ(engine->AppendTouchPoint(far), -1);
  // The refused touch leaves no empty vertex behind.
  EXPECT_EQ(engine->input_lattice().last_vertex(), 2);
  // With them the blank ends one word and begins the next, and the key spans both tags.
  proto::DecoderSetting tagged = BaseSetting();
  // This setting alone is enough for the tags to appear as edges; use_word_separator_tags stays
  // off.
  tagged.set_use_bow_eow(true);
  engine = Create(tagged);
  ASSERT_EQ(Type(engine.get(), "a"), 1);
  // The blank now takes two edges, "}" from 1 to 2 and "{" from 2 to 3. The edge for a runs from 1
  // to 3, so that both readings of the touch end at the same vertex.
  EXPECT_EQ(engine->AppendTouchPoint(touch), 3);
  EXPECT_THAT(edges_after_one(*engine), ElementsAre("1-2 }", "1-3 a", "2-3 {"));
}

TEST_F(HmmEngineTest, ADataSettingLoadsItsFirstIdOnly) {
  // The lists are static and may hold names from other tests.
  FakeModel::Loaded().clear();
  FakeModel::Twiddled().clear();
  // Enrolled before the engine is made, because the models are loaded during creation.
  EnrollFakeModels(proto::TWIDDLER_DATA_SETTING, {"twiddler 1", "twiddler 2"});
  // The list is twiddled after its Viterbi candidates.
  proto::DecoderSetting setting = BaseSetting();
  setting.set_viterbi_order(2);
  setting.set_max_viterbi_states_per_vertex(8);
  auto engine = Create(setting);
  EXPECT_THAT(FakeModel::Loaded(), ElementsAre("twiddler 1"));
  ASSERT_FALSE(Transliterate(engine.get(), "ab").empty());
  // One name means two things: the second twiddler is not used, and the first sees the list once
  // per fill.
  EXPECT_THAT(FakeModel::Twiddled(), ElementsAre("twiddler 1"));
}

TEST_F(HmmEngineTest, TheLanguageModelFollowsFieldThirtyEight) {
  for (int order : {0, 2}) {
    SCOPED_TRACE(order);
    FakeModel::Loaded().clear();
    // Removes what the previous pass enrolled. On the first pass nothing is there yet, and
    // withdrawing still has to succeed.
    ASSERT_TRUE(settings().WithdrawSetting(kEngine, kUser, proto::LANGUAGE_MODEL_DATA_SETTING));
    proto::DecoderSetting setting = BaseSetting();
    setting.set_viterbi_order(order);
    setting.set_max_viterbi_states_per_vertex(8);
    ::lexora::testing::ScopedLogCapture log;
    auto engine = Create(setting);
    // Without the setting the search has no model: an error only when it wants one.
    EXPECT_EQ(Contains(log.messages(), "Unable to get language model data setting"), order != 0);
    // The id carries the order, so the two passes enroll different data: "lm 0" and "lm 2".
    EnrollFakeModels(proto::LANGUAGE_MODEL_DATA_SETTING, {"lm " + std::to_string(order)});
    engine->RefreshData();
    // With order 0 the model is not even loaded; with order 2 the refresh loads it once.
    EXPECT_EQ(FakeModel::Loaded().size(), order == 0 ? 0u : 1u);
    // The search runs, over the states alone, without a language model it can read.
    EXPECT_EQ(Transliterate(engine.get(), "abcd").front(), "weare");
  }
  // A model enrolled before the engine is made is loaded, and checked, only for an order
  // that reads it.
  for (int order : {0, 2}) {
    SCOPED_TRACE(order);
    // The setting left over from the loop above, or from the pass before, has to go so that only
    // the early model is named.
    ASSERT_TRUE(settings().WithdrawSetting(kEngine, kUser, proto::LANGUAGE_MODEL_DATA_SETTING));
    FakeModel::Loaded().clear();
    EnrollFakeModels(proto::LANGUAGE_MODEL_DATA_SETTING, {"early lm " + std::to_string(order)});
    proto::DecoderSetting setting = BaseSetting();
    setting.set_viterbi_order(order);
    setting.set_max_viterbi_states_per_vertex(8);
    ::lexora::testing::ScopedLogCapture log;
    auto engine = Create(setting);
    EXPECT_EQ(FakeModel::Loaded().empty(), order == 0);
    // Order 0 must stay silent. For order 2 the log is left unchecked, because the fake is no
    // language model the search can read.
    if (order == 0) {
      EXPECT_THAT(log.messages(), ::testing::IsEmpty());
    }
  }
}

TEST_F(HmmEngineTest, TheInputNormalizerRewritesEachWord) {
  proto::DecoderSetting setting = BaseSetting();
  setting.set_input_normalizer_name("HmmEngineTestNormalizer");
  auto engine = Create(setting);
  // "x" becomes "ab" before it enters the lattice, and "ab" reads "we".
  EXPECT_EQ(Transliterate(engine.get(), "x").front(), "we");
  // A word it cannot normalise goes in as it is.
  EXPECT_EQ(Transliterate(engine.get(), "ab").front(), "we");
}

TEST_F(HmmEngineTest, BulkInputOpensAtTheEndAndClosesWithTheNextInput) {
  auto engine = Create(BaseSetting());
  ScoredTokenSequence ab;
  ab.tokens = {{"a"}, {"b"}};
  // Both ends at kMaxVertexIndex open the bulk input at the end of what is there; the input is
  // empty, so it opens at 0.
  const Range range = engine->BulkInput({ab}, {kMaxVertexIndex, kMaxVertexIndex});
  // The sequence's leaf is joined to the bulk input's end by an empty edge.
  EXPECT_EQ(range.begin, 0);
  EXPECT_EQ(range.end, 3);
  EXPECT_THAT(InputTexts(*engine), ElementsAre("a", "b", ""));
  // Stops at 2, before the empty edge that runs from 2 to 3.
  ASSERT_TRUE(engine->FillCandidateList({0, 2}));
  EXPECT_EQ(engine->GetCandidateString(0), "we");
  // A typed input after it closes it; the bulk input is not a continuation any more.
  EXPECT_EQ(Type(engine.get(), "c"), 4);
  EXPECT_EQ(engine->BulkInput({}, {4, 4}).begin, -1);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
