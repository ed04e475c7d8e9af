/*
 * Types letters into an input lattice, decodes them and compares the token edges as triples of
 * start, end and token code, along with the log lines for refused input. The fixture holds the
 * lattice, separators and recorders that decoders refer to, so a test can change the input and
 * decode again. Protected helpers are called directly for limits that typed input does not reach.
 * The last test drives the arbiter alone, against a dictionary whose iterator writes down what is
 * pushed and matches nothing.
 */
#include "i18n/input/engine/hmm/internal/decoder/token_decoder.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/testing/token_decoder_testing.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/hmm/internal/storage/testing/token_expander_fixtures.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_manager.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/string_utils.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = ::lexora::tools::input_model_writer;
using ::lexora::testing::ScopedLogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using EdgeTuple = std::tuple<int, int, uint64_t>;

// The expander test enrolls its setting and builds its manager under this same pair; with
// different names the manager would look elsewhere.
constexpr char kEngine[] = "zh-en";
constexpr char kUser[] = "default_user";
// Used both to build the dictionaries and in Id(), so expected codes match as long as the two
// share it.
constexpr int kCategory = 1;

// The id of the i-th source (from 1) of a dictionary of category 1.
uint64_t Id(uint32_t code) { return token_id::CategoryBits(kCategory) | code; }

// Sources are stored reversed, as the decoder pushes them; codes 1, 2, ... in order.
std::unique_ptr<TokenDictionary> Syllables(const std::vector<std::string>& sources) {
  std::vector<writer::SourceToken> tokens;
  for (size_t i = 0; i < sources.size(); ++i) {
    // "zhong" as first source is stored as "gnohz" with code 1, so a test reads Id(1) for its
    // first syllable, Id(2) for its second.
    tokens.push_back({string_utils::ReverseUTF8String(sources[i]), static_cast<uint32_t>(i + 1)});
  }
  return writer::BuildTrieTokenDictionary(tokens, kCategory, TokenValue::kUnknownLanguage, true);
}

proto::DecoderSetting Setting(int per_vertex) {
  proto::DecoderSetting setting;
  // With 0 the field stays unset, which differs from setting it to 0 explicitly; the decoder then
  // works with the field's default.
  if (per_vertex > 0) setting.set_max_token_lattice_in_edges(per_vertex);
  return setting;
}

// The protected helpers, for the cases no input reaches.
class ExposedTokenDecoder : public TokenDecoder {
 public:
  using TokenDecoder::TokenDecoder;
  using TokenDecoderBase::AddUnknownTokenToLattice;
  using TokenDecoderBase::SaveInputPath;
};

// The members outlive the decoders that the test bodies create, as the decoder's constructor
// demands of what it refers to.
class TokenDecoderTest : public ::testing::Test {
 protected:
  // This limits the input edges per vertex; the limit on token edges is a separate one and comes
  // from Setting().
  TokenDecoderTest() { input_.set_max_in_edge_num(8); }

  // One confident typed edge per letter from vertex `from`: score -1, ranking score -0.5.
  void Type(const std::string& letters, int16_t from = 0) {
    for (size_t i = 0; i < letters.size(); ++i) {
      // Letter i spans from + i to from + i + 1: "guo" gives the edges 0-1, 1-2 and 2-3, whose
      // scores add up to -3 and ranking scores to -1.5.
      const auto start = static_cast<int16_t>(from + i);
      // A failed ASSERT in a helper leaves the helper alone; the calling test carries on with the
      // letters typed so far.
      ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, letters.substr(i, 1), start,
                                           static_cast<int16_t>(start + 1))));
    }
  }

  std::unique_ptr<ExposedTokenDecoder> MakeDecoder(const proto::DecoderSetting& setting =
                                                       Setting(8)) {
    // token_setting_ is copied here, so a test has to change it before it calls MakeDecoder.
    auto decoder = std::make_unique<ExposedTokenDecoder>(input_, separators_, &to_end_,
                                                         &second_to_end_, token_setting_);
    // Also resets the two recorders, which decoders made in the same test share.
    decoder->ResetDecoderSetting(setting);
    return decoder;
  }

  static std::vector<EdgeTuple> Edges(const TokenDecoderBase& decoder) {
    // The expected lists below run by rising end vertex, so an edge 2-4 stands before 0-4 but
    // after 0-2.
    return testing::TokenEdgeTuples(decoder);
  }

  InputLattice input_;
  SeparatorManager separators_;
  LatticeBestPathToEndRecorder to_end_{8};
  LatticeBestPathToEndRecorder second_to_end_{8};
  proto::TokenDecoderSetting token_setting_;
};

// Takes the long way that MakeDecoder skips: the dictionary comes from an enrolled image, both
// settings are parsed from serialized bytes, and the decoder is created by name.
TEST_F(TokenDecoderTest, DecodesTypedPinyinWithEnrolledDictionaryAndSerializedSettings) {
  // "ong" would end at 5 too, but nothing reaches its start.
  testing::EnrolledTokenDictionary enrolled(
      writer::NameHeadedDictionaryImage(*Syllables({"zhong", "guo", "a", "ong"})));
  ASSERT_TRUE(enrolled.ok());
  TokenDictionaryManager& manager = enrolled.manager();

  proto::DecoderSetting decoder_setting;
  ASSERT_TRUE(decoder_setting.ParseFromString(Setting(8).SerializeAsString()));
  proto::TokenDecoderSetting token_setting;
  ASSERT_TRUE(token_setting.ParseFromString(proto::TokenDecoderSetting().SerializeAsString()));
  // The name is left unset, so the field's default has to be a registered name for Create to
  // return a decoder.
  std::unique_ptr<TokenDecoderBase> decoder = TokenDecoderBaseRegisterer::Global().Create(
      token_setting.token_decoder_name(), input_, separators_, &to_end_, &second_to_end_,
      token_setting);
  ASSERT_NE(decoder, nullptr);
  decoder->ResetDecoderSetting(decoder_setting);
  decoder->SetTokenDictionary(&manager);
  // The selection refers to the decoder's own token lattice, so the decoder has to exist first. It
  // has no selected range here and must not change the result.
  TokenSelectionManager selection(&decoder->token_lattice());
  decoder->SetTokenSelectionManager(&selection);

  Type("zhongguo");
  EXPECT_EQ(decoder->DecodeFrom(0), 0);
  // "ong" would have to start at vertex 2, where no token ends. This is an ASSERT because the loop
  // below takes element 0 of both in-edge lists.
  ASSERT_THAT(Edges(*decoder), ElementsAre(EdgeTuple{0, 5, Id(1)}, EdgeTuple{5, 8, Id(2)}));

  struct Expected {
    int16_t end;
    std::string text;
    uint32_t length;
  };
  for (const Expected& e : {Expected{5, "zhong", 5}, Expected{8, "guo", 3}}) {
    const TokenEdge& edge = (*decoder->token_lattice().in_edges(e.end))[0];
    EXPECT_EQ(edge.value.language, TokenValue::kUnknownLanguage);
    EXPECT_EQ(edge.original_value.token_code, edge.value.token_code);
    EXPECT_FALSE(edge.value.flag);
    EXPECT_TRUE(edge.confident);
    EXPECT_FALSE(edge.corrected);
    EXPECT_EQ(edge.correction_info, 0);
    // Both offsets are 0 because each end vertex has its own pool, and each path is the first one
    // in its pool.
    EXPECT_EQ(edge.path_offset(), 0u);
    EXPECT_EQ(edge.path_length(), e.length);
    EXPECT_FLOAT_EQ(edge.score, -1.0f * e.length);
    // Five letters give "zhong" -5 and -2.5, three give "guo" -3 and -1.5. The ranking scores
    // along the whole path add up to the -4 checked after the loop.
    EXPECT_FLOAT_EQ(edge.ranking_score, -0.5f * e.length);
    EXPECT_EQ(testing::InputTextUnder(*decoder, edge), e.text);
    std::string token;
    EXPECT_TRUE(manager.GetToken(edge.value, &token));
    // The dictionary answers in its stored, reversed form: "gnohz" for "zhong".
    EXPECT_EQ(token, string_utils::ReverseUTF8String(e.text));
  }
  // The recorder saw the ranking scores.
  EXPECT_FLOAT_EQ(to_end_.GetBestScoreToEnd(0), -4.0f);

  // Decoding again from the second syllable gives the same lattice.
  decoder->DecodeFrom(5);
  // Both edges end at 5 or later, so a restart at 5 has to bring back both, without duplicates.
  EXPECT_THAT(Edges(*decoder), ElementsAre(EdgeTuple{0, 5, Id(1)}, EdgeTuple{5, 8, Id(2)}));
}

TEST_F(TokenDecoderTest, NothingIsDecodedWithoutADictionaryAndANullOneIsRefused) {
  auto decoder = MakeDecoder();
  Type("guo");
  {
    // Each capture has its own block, so that ElementsAre also proves that the step logs exactly
    // one message.
    ScopedLogCapture log;
    EXPECT_EQ(decoder->DecodeFrom(0), 0);
    EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("before a token dictionary is set")));
  }
  // The refused call still answered its vertex, but it left the lattice without even a vertex 0.
  EXPECT_EQ(decoder->token_lattice().vertex_count(), 0);
  const auto dictionary = Syllables({"guo"});
  decoder->SetTokenDictionary(dictionary.get());
  {
    ScopedLogCapture log;
    decoder->SetTokenDictionary(nullptr);
    EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("null token dictionary")));
  }
  // Finding "guo" shows that the refused null did not replace the dictionary set before it.
  decoder->DecodeFrom(0);
  EXPECT_THAT(Edges(*decoder), ElementsAre(EdgeTuple{0, 3, Id(1)}));
}

TEST_F(TokenDecoderTest, BackwardInputEdgesAndLongPathsAreRefused) {
  const std::string a255(255, 'a');
  // The codes are 1 for "b", 2 for 255 letters and 3 for 256, one on each side of the path length
  // limit.
  const auto dictionary = Syllables({"b", a255, a255 + "a"});
  {
    Type("b");
    // The edge goes in as 0 to 1 and is then changed in place to run from 2 to 1, which Type
    // cannot produce.
    input_.mutable_in_edge_at(1, 0)->start = 2;  // runs backwards
    auto decoder = MakeDecoder();
    decoder->SetTokenDictionary(dictionary.get());
    ScopedLogCapture log;
    decoder->DecodeFrom(0);
    EXPECT_THAT(Edges(*decoder), IsEmpty());
    EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("runs backwards")));
  }
  input_.ResetFrom(0);
  // 256 letters also hold a 255-letter match from vertex 1 to 256, but no token ends at vertex 1,
  // so it is not expected.
  Type(a255 + "a");
  auto decoder = MakeDecoder();
  decoder->SetTokenDictionary(dictionary.get());
  ScopedLogCapture log;
  decoder->DecodeFrom(0);
  // 255 input edges fit a token edge's path, 256 do not.
  EXPECT_THAT(Edges(*decoder), ElementsAre(EdgeTuple{0, 255, Id(2)}));
  EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("does not fit 8 bits")));
}

TEST_F(TokenDecoderTest, PathStoreOffsetsStopBelowTwoToTheTwentyFour) {
  auto decoder = MakeDecoder();
  const std::vector<uint32_t> path(255, 0);
  uint32_t offset = 0;
  // 16777215 / 255 is exactly 65793, so these paths fill offsets 0 to 16777214 and the next path
  // starts precisely at the limit.
  for (uint32_t i = 0; i < TokenDecoderBase::kMaxPathOffset / 255; ++i) {
    ASSERT_TRUE(decoder->SaveInputPath(1, path, &offset));
  }
  ASSERT_TRUE(decoder->SaveInputPath(1, std::vector<uint32_t>{0}, &offset));
  EXPECT_EQ(offset, TokenDecoderBase::kMaxPathOffset);
  ScopedLogCapture log;
  // The one-entry path above brought the pool to 16777216 entries, so even a single index no
  // longer has a valid offset.
  EXPECT_FALSE(decoder->SaveInputPath(1, std::vector<uint32_t>{0}, &offset));
  // Vertex 2 has a pool of its own, so the full pool of vertex 1 plays no part; 0x10000 is one
  // more than 16 bits hold.
  EXPECT_FALSE(decoder->SaveInputPath(2, std::vector<uint32_t>{0x10000}, &offset));
  EXPECT_FALSE(decoder->SaveInputPath(2, std::vector<uint32_t>{}, &offset));
  EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("24 bits"), HasSubstr("16 bits"),
                                          HasSubstr("8 bits")));
  // A path refused at a late index leaves nothing of itself behind.
  ASSERT_TRUE(decoder->SaveInputPath(2, std::vector<uint32_t>{4}, &offset));
  EXPECT_FALSE(decoder->SaveInputPath(2, std::vector<uint32_t>{1, 2, 0x10000}, &offset));
  EXPECT_FALSE(decoder->SaveInputPath(3, std::vector<uint32_t>{1, 0x10000}, &offset));
  // The pools are those of vertices 0, 1 and 2; the path refused for vertex 3 did not create a
  // fourth.
  EXPECT_EQ(decoder->path_store().size(), 3u);
  ASSERT_TRUE(decoder->SaveInputPath(2, std::vector<uint32_t>{5, 6}, &offset));
  // Just the index 4 stands before this path. Had the refused path left its valid 1 and 2 behind,
  // the offset would be 3.
  EXPECT_EQ(offset, 1u);
  // Edge stubs alike, the largest index that fits stored.
  const std::vector<EdgeStub> stubs = {{2, 0xFFFF}, {1, 0x10000}};
  EXPECT_FALSE(decoder->SaveInputPath(2, stubs, &offset));
  // The lone bad stub goes to an unused vertex, to show that this overload creates no pool on
  // refusal either.
  EXPECT_FALSE(decoder->SaveInputPath(4, std::span(stubs).last(1), &offset));
  EXPECT_EQ(decoder->path_store().size(), 3u);
  ASSERT_TRUE(decoder->SaveInputPath(2, std::span(stubs).first(1), &offset));
  EXPECT_EQ(offset, 3u);
  // The pool holds signed 16-bit values, so 0xFFFF shows as -1; GetIterator reads the same bits as
  // unsigned and gets 65535 back.
  EXPECT_THAT(decoder->path_store().pool(2), ElementsAre(4, 5, 6, -1));
  EXPECT_TRUE(decoder->path_store().pool(3).empty());
}

TEST_F(TokenDecoderTest, SettingsDecideVisibilityAndFilters) {
  const auto dictionary = Syllables({"guo"});
  Type("guo");
  // Without a per-vertex limit edges are accepted but none is visible.
  auto decoder = MakeDecoder(Setting(0));
  decoder->SetTokenDictionary(dictionary.get());
  decoder->DecodeFrom(0);
  // "guo" ends at vertex 3, so the lattice counts vertices 0 to 3 although it shows no edge.
  EXPECT_EQ(decoder->token_lattice().vertex_count(), 4);
  EXPECT_THAT(Edges(*decoder), IsEmpty());

  // field_18 feeds enable_least_initial_filter, and filters is the number expected from the three
  // switches before it.
  struct Case {
    bool legacy_level;
    bool field_18;
    bool unknown_filter;
    size_t filters;
  };
  // The legacy filter counts only with the legacy level on and field_18 off, and the unknown
  // filter adds one regardless. That gives 2 for {true, false, true} and 1 for {true, true, true}.
  const Case cases[] = {
      {true, false, false, 1}, {true, true, false, 0}, {false, false, false, 0},
      {true, false, true, 2},  {true, true, true, 1},
  };
  for (const Case& c : cases) {
    // The unknown filter is chosen in the token decoder setting, which the constructor copies, so
    // it is set before MakeDecoder runs.
    token_setting_.set_use_least_unknown_filter(c.unknown_filter);
    proto::DecoderSetting setting = Setting(8);
    if (c.legacy_level) {
      setting.set_pinyin_initial_optimization_level(
          proto::DecoderSetting::LEGACY_LEAST_INITIAL_PRUNING);
    }
    setting.set_enable_least_initial_filter(c.field_18);
    EXPECT_EQ(MakeDecoder(setting)->filter_count(), c.filters)
        << c.legacy_level << c.field_18 << c.unknown_filter;
  }
}

TEST_F(TokenDecoderTest, FiltersWeighAVertexTogetherAndBulkTokensBypassThem) {
  // "b" is an initial; the legacy filter keeps the edges over the fewest initials.
  const uint32_t initial_b = static_cast<uint32_t>(token_id::kInitialBit) | 1;
  // Built without Syllables, so the sources are written reversed by hand: "ba" is the typed "ab".
  // Codes are chosen freely too, which lets "b" carry the initial bit.
  const auto dictionary = writer::BuildTrieTokenDictionary(
      {{"b", initial_b}, {"ba", 2}, {"a", 3}}, kCategory, TokenValue::kUnknownLanguage, true);
  Type("ab");
  constexpr int kEnglish = 0;
  // Lies beside the typed "b" from 1 to 2, so the same letter reaches vertex 2 once as typed input
  // and once as a bulk token.
  ASSERT_TRUE(input_.AddEdge(
      InputEdge(-1, -0.5f, true, kBulkTokenInput, "b", "b", -1, kEnglish, 1, 2)));
  proto::DecoderSetting setting = Setting(8);
  setting.set_pinyin_initial_optimization_level(
      proto::DecoderSetting::LEGACY_LEAST_INITIAL_PRUNING);
  auto decoder = MakeDecoder(setting);
  decoder->SetTokenDictionary(dictionary.get());
  // At vertex 2 the typed tokens are weighed together: "b" uses an initial and "ab" does not. The
  // bulk edge is not part of that comparison.
  decoder->DecodeFrom(0);
  // The typed "b" loses to "ab"; the bulk "b" is added at once, not joinable.
  EXPECT_THAT(Edges(*decoder),
              ElementsAre(EdgeTuple{0, 1, Id(3)},
                          EdgeTuple{1, 2, Id(initial_b) | token_utils::kNotJoinableBit},
                          EdgeTuple{0, 2, Id(2)}));
}

// Without a selected range the edges go to the lattice as they are made; a selection
// still drops the tokens that cross it.
TEST_F(TokenDecoderTest, OnlyASelectedRangeStopsTokensThatCrossIt) {
  const auto dictionary = Syllables({"xi", "an", "xian"});
  Type("xian");
  auto decoder = MakeDecoder();
  decoder->SetTokenDictionary(dictionary.get());
  // "xian" can be read as one token over 0-4 or as "xi" and "an" meeting at vertex 2; unrestricted
  // decoding has to give both readings.
  const std::vector<EdgeTuple> all = {{0, 2, Id(1)}, {2, 4, Id(2)}, {0, 4, Id(3)}};
  decoder->DecodeFrom(0);
  EXPECT_EQ(Edges(*decoder), all);

  TokenSelectionManager selection(&decoder->token_lattice());
  decoder->SetTokenSelectionManager(&selection);
  decoder->DecodeFrom(0);
  // A selection manager without a selected range must give the same edges in the same order as no
  // manager.
  EXPECT_EQ(Edges(*decoder), all);

  TokenValue xi;
  xi.token_code = Id(1);
  // The range 0-2 covers "xi". "xian" over 0-4 runs across its end at 2, while "an" over 2-4
  // merely touches it.
  ASSERT_TRUE(selection.SelectToken({0, 2}, xi));
  ASSERT_TRUE(selection.HasSelectedRange());
  // The selection is applied as edges are collected, so the letters are decoded again to see its
  // effect.
  decoder->DecodeFrom(0);
  EXPECT_THAT(Edges(*decoder), ElementsAre(EdgeTuple{0, 2, Id(1)}, EdgeTuple{2, 4, Id(2)}));
}

TEST_F(TokenDecoderTest, AStatedCorrectorNeedsAModelNameAndSetting) {
  proto::DecoderSetting setting = Setting(8);
  setting.mutable_corrector_setting()->set_correction_model_name("LatinCorrectionModel");
  // A model name without a model setting is not enough.
  EXPECT_EQ(MakeDecoder(setting)->corrector(), nullptr);
  // Calling the mutable accessor marks the message as present though it has no fields set, so this
  // passes the decoder's check and the registry is asked.
  setting.mutable_corrector_setting()->mutable_correction_model_setting();
  // Named and set, but no corrector is registered in this program.
  EXPECT_EQ(MakeDecoder(setting)->corrector(), nullptr);
}

TEST_F(TokenDecoderTest, ExpansionsMarkedDroppedNeverReachTheLattice) {
  const auto dictionary = Syllables({"guo", "a"});
  // The same bit as kDroppedExpansionBit, spelled out so that a change of the constant shows up
  // here.
  constexpr uint64_t kDropped = uint64_t{1} << 25;
  // Maps "guo" to code 7 at weight -1 and to a dropped 8 at -2, and "a" to nothing but a dropped
  // 9.
  const InMemoryTokenExpander expander(
      proto::INITIAL, TokenValue::kUnknownLanguage, -1, false,
      {{Id(1), {Id(7), Id(8) | kDropped}, {-1.0f, -2.0f}}, {Id(2), {Id(9) | kDropped}, {0.0f}}});
  DataManager data;
  ASSERT_TRUE(data.EnrollData(
      "expander", DataInfo(proto::TOKEN_EXPANDER_DICTIONARY_DATA,
                           engine::testing::ChunkOf(testing::NameHeadedExpanderImage(expander)))));
  SettingManager settings;
  proto::DataIdList ids;
  // The setting names the data by the id it was enrolled under; both are in place before
  // RefreshData.
  ids.add_data_id("expander");
  ASSERT_TRUE(settings.EnrollSetting(kEngine, kUser, proto::TOKEN_EXPANDER_DATA_SETTING,
                                     ids.SerializeAsString()));
  TokenExpanderManager expanders(&data, &settings, kEngine, kUser);
  expanders.RefreshData();

  Type("guoa");
  auto decoder = MakeDecoder();
  decoder->SetTokenDictionary(dictionary.get());
  // The manager is declared before the decoder and so outlives it; the decoder's destructor still
  // destroys the iterator it got from the manager.
  decoder->SetTokenExpanderManager(&expanders);
  decoder->DecodeFrom(0);
  // "a" expands only to a dropped value: nothing is left of it.
  ASSERT_THAT(Edges(*decoder), ElementsAre(EdgeTuple{0, 3, Id(7)}));
  const TokenEdge& edge = (*decoder->token_lattice().in_edges(3))[0];
  // The expansion takes the token's place, and the matched code 1 survives only as the original
  // value.
  EXPECT_EQ(edge.original_value.token_code, Id(1));
  // The three letters give -3 and -1.5; the weight -1 is added to each, making -4 here and -2.5
  // for the ranking score.
  EXPECT_FLOAT_EQ(edge.score, -4.0f);
  EXPECT_FLOAT_EQ(edge.ranking_score, -2.5f);
  EXPECT_EQ(testing::InputTextUnder(*decoder, edge), "guo");
}

TEST_F(TokenDecoderTest, UnknownTokensAndCompaction) {
  ASSERT_TRUE(input_.AddEdge(InputEdge(0, 0, kTypedInput, "", 0, 1)));
  // The argument false makes this edge not confident, so vertex 2 has an input edge but none that
  // an unknown token may be built from.
  ASSERT_TRUE(input_.AddEdge(InputEdge(0, 0, false, kTypedInput, "x", "y", 1, 2)));
  auto decoder = MakeDecoder();
  decoder->AddUnknownTokenToLattice(1);
  decoder->AddUnknownTokenToLattice(2);  // no confident input edge
  ASSERT_THAT(Edges(*decoder),
              ElementsAre(EdgeTuple{0, 1, 0xF8FF | (uint64_t{0xF} << 28) | (uint64_t{1} << 26)}));
  const TokenEdge& edge = (*decoder->token_lattice().in_edges(1))[0];
  EXPECT_EQ(edge.score, std::numeric_limits<float>::lowest());
  EXPECT_EQ(edge.path_length(), 1u);
  EXPECT_TRUE(edge.confident);
  // Vertex 2 got no token, so the last vertex is 1: a range ending at 0 is refused and one ending
  // at 1 is taken.
  EXPECT_FALSE(decoder->Compact({0, 0}));
  EXPECT_TRUE(decoder->Compact({0, 1}));
}

// Records what the arbiter pushes; never holds a match.
class RecordingIterator : public TokenDictionaryIterator {
 public:
  explicit RecordingIterator(std::string* log) : log_(log) {}
  bool PushSource(int, int, std::string_view text) override {
    return Push("source:" + std::string(text));
  }
  bool PushTarget(int, int, std::string_view text) override {
    return Push("target:" + std::string(text));
  }
  bool PushSeparator() override {
    *log_ += "| ";
    return true;
  }
  bool Pop() override {
    --segments_;
    *log_ += "pop ";
    return true;
  }
  int GetNumQuerySegments() const override { return segments_; }
  bool GetTokenValue(TokenValue*) const override { return false; }
  float GetScore() const override { return 0; }
  // With Done() true from the start, whoever asks for a match finds none, and the test sees the
  // pushes alone.
  bool Done() const override { return true; }
  void Next() override {}
  void Reset() override {
    segments_ = 0;
    *log_ += "reset ";
  }

 private:
  bool Push(const std::string& entry) {
    ++segments_;
    *log_ += entry + " ";
    return true;
  }
  std::string* log_;
  int segments_ = 0;
};

class RecordingDictionary : public TokenDictionaryInterface {
 public:
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk&, const std::string&) override {
    return 0;
  }
  std::string GetClassName() const override { return "RecordingDictionary"; }
  bool Persist(StoragePersisterInterface*) const override { return false; }
  size_t GetSerializedSizeInBytes() const override { return 0; }
  int GetCategory() const override { return kCategory; }
  int GetLanguage() const override { return TokenValue::kUnknownLanguage; }
  // Each iterator writes to this dictionary's log, which is mutable because GetIterator is const.
  // The test can therefore read and clear it while the arbiter is in use.
  TokenDictionaryIterator* GetIterator() const override { return new RecordingIterator(&log); }
  bool UpdateEncodedString(TokenValue*) const override { return false; }
  bool GetToken(const TokenValue&, std::string*) const override { return false; }
  bool GetTokenStringsFromEncodedString(int, std::string_view, int*, std::vector<std::string>*,
                                        std::vector<int>*) const override {
    return false;
  }
  mutable std::string log;
};

TEST(TokenArbiterTest, PushesReversedTextsAndClosesAtBoundaries) {
  RecordingDictionary dictionary;
  SeparatorManager separators;
  // The separator at vertex 3 gives the arbiter a boundary besides vertex 0. Edges starting at 4
  // or 2 do not start at one.
  separators.set_separator_at(3, kTokenSeparator);
  TokenDecoder::TokenArbiter arbiter(&dictionary, &separators);
  const InputEdge typed(0, 0, kTypedInput, "abc", 4, 5);
  const InputEdge target(0, 0, kBulkTargetTokenInput, "abc", 4, 5);
  const InputEdge bulk(0, 0, kBulkTokenInput, "de", 2, 4);
  const InputEdge empty(0, 0, kTypedInput, "", 2, 4);
  const InputEdge at_separator(0, 0, kTypedInput, "f", 3, 4);
  const InputEdge first(0, 0, kTypedInput, "g", 0, 1);
  struct Step {
    const InputEdge* edge;  // null: Pop
    bool accepted;
  };
  const Step steps[] = {
      {&typed, true},          // "cba", no boundary at 4
      {&bulk, false},          // another type only as the last edge
      {&empty, false},         // an empty edge only first
      {&at_separator, true},   // closes at the separator
      {&first, false},         // closed
      {nullptr, true},         // pop reopens
      {&first, true},          // vertex 0 closes
      {&typed, false},
  };
  for (const Step& step : steps) {
    if (step.edge == nullptr) {
      arbiter.Pop();
    } else {
      EXPECT_EQ(arbiter.Push(*step.edge), step.accepted) << dictionary.log;
    }
  }
  // Three accepted pushes and one pop are all that shows: refused edges do not reach the iterator.
  // Each bar follows an edge that starts at vertex 3 or 0.
  EXPECT_EQ(dictionary.log, "source:cba source:f | pop source:g | ");

  dictionary.log.clear();
  arbiter.Reset();
  // A bulk edge closes the branch by itself: a bar follows "cba" although vertex 4 is no boundary,
  // and likewise "ed" from vertex 2 below.
  EXPECT_TRUE(arbiter.Push(target));
  arbiter.Reset();
  EXPECT_TRUE(arbiter.Push(bulk));
  arbiter.Reset();
  // An accepted empty edge pushes nothing to the iterator, and popping it pops nothing there, so
  // the expected log ends with the last reset.
  EXPECT_TRUE(arbiter.Push(empty));
  EXPECT_FALSE(arbiter.Push(empty));  // once per branch
  arbiter.Pop();
  EXPECT_TRUE(arbiter.Push(empty));
  TokenDictionaryIterator* match = nullptr;
  // The only edge on the branch is the empty one, and the recording iterator offers no match in
  // any case.
  EXPECT_FALSE(arbiter.Match(&match));
  EXPECT_EQ(dictionary.log, "reset target:cba | reset source:ed | reset ");
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
