/*
 * Decodes short runs of jamo over dictionaries built by the model writer and checks the resulting
 * token edges: composed syllables, doubled leads, the vowel added in ROMAJA mode, and where the
 * mode comes from. Each test makes a decoder through the registry, hands it a dictionary, types
 * the jamo into the input lattice and calls DecodeFrom. Typing comes after the decoder is made, so
 * these tests rely on the decoder reading the lattice at decode time. Recorded corrector calls
 * live in a global that the tests share.
 */
#include "i18n/input/engine/hmm/internal/decoder/korean_sm_bfs_token_decoder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/korean_token_data.h"
#include "i18n/input/engine/hmm/internal/decoder/testing/token_decoder_testing.h"
#include "tools/input_model_writer/korean_model_writer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = ::lexora::tools::input_model_writer;
using ::testing::Contains;
using Mode = proto::KoreanSMTokenDictionaryMetaData;
using ShownEdge = std::tuple<int, int, std::string>;  // start, end, token string

constexpr int kCategory = 3;
constexpr int kKorean = 9;
// Bit 23 of a token code, expected to be set once a lone lead has been given the vowel.
constexpr uint64_t kCompleteBit = uint64_t{1} << 23;

// Outlives each test, so a test that compares it clears it just before decoding.
testing::RecordingCorrector::Calls corrector_calls;
LX_REGISTER_FACTORY(TokenCorrectorRegisterer, kAutoCorrectorKey,
                    [](const TokenCorrectorContext&) -> std::unique_ptr<TokenCorrector> {
                      return std::make_unique<testing::RecordingCorrector>(&corrector_calls);
                    })

class KoreanSMBFSTokenDecoderTest : public ::testing::Test {
 protected:
  KoreanSMBFSTokenDecoderTest() { input_.set_max_in_edge_num(8); }

  // One compatibility jamo per vertex.
  void Type(const std::vector<std::string>& jamo, InputLattice* input = nullptr) {
    if (input == nullptr) input = &input_;
    // Jamo i spans vertices i to i + 1, so n jamo end at vertex n. The score of -0.5 comes back as
    // the ranking score in the romaja test.
    for (size_t i = 0; i < jamo.size(); ++i) {
      ASSERT_TRUE(input->AddEdge(InputEdge(-1, -0.5f, kTypedInput, jamo[i],
                                           static_cast<int16_t>(i), static_cast<int16_t>(i + 1))));
    }
  }

  std::unique_ptr<KoreanSMBFSTokenDecoder> MakeDecoder(
      const InputLattice* input = nullptr,
      const proto::DecoderSetting& setting = testing::SettingWithCorrector()) {
    std::unique_ptr<TokenDecoderBase> created = TokenDecoderBaseRegisterer::Global().Create(
        "KoreanSMBFSTokenDecoder", input == nullptr ? input_ : *input, separators_, &to_end_,
        &second_to_end_, proto::TokenDecoderSetting());
    // The registry returns the base type. Ownership moves only after the cast succeeds: until
    // release() the object still belongs to created, which frees it on the early return.
    auto* korean = dynamic_cast<KoreanSMBFSTokenDecoder*>(created.get());
    EXPECT_NE(korean, nullptr);
    if (korean == nullptr) return nullptr;
    created.release();
    std::unique_ptr<KoreanSMBFSTokenDecoder> decoder(korean);
    decoder->ResetDecoderSetting(setting);
    return decoder;
  }

  // A composing dictionary of the derived rules, enrolled with a data manager and held
  // by a token dictionary manager.
  static std::unique_ptr<testing::EnrolledTokenDictionary> Enrolled(unsigned input_mode) {
    const auto built = writer::BuildKoreanSMTokenDictionary(kCategory, kKorean, input_mode);
    EXPECT_NE(built, nullptr);
    if (built == nullptr) return nullptr;
    auto enrolled = std::make_unique<testing::EnrolledTokenDictionary>(
        writer::NameHeadedDictionaryImage(*built));
    EXPECT_TRUE(enrolled->ok());
    return enrolled;
  }

  // Edges are listed by end vertex and then in the order TokenEdgesAt gives, so comparing two
  // lists also compares the order of edges at a vertex.
  static std::vector<ShownEdge> ShownEdges(const TokenDecoderBase& decoder) {
    std::vector<ShownEdge> shown;
    for (int v = 0; v < decoder.token_lattice().vertex_count(); ++v) {
      for (const TokenEdge* edge : testing::TokenEdgesAt(decoder, v)) {
        shown.emplace_back(edge->start, edge->end,
                           KoreanTokenData::GetTokenStringFromTokenID(edge->value.token_code));
      }
    }
    return shown;
  }

  InputLattice input_;
  SeparatorManager separators_;
  LatticeBestPathToEndRecorder to_end_{8};
  LatticeBestPathToEndRecorder second_to_end_{8};
};

TEST_F(KoreanSMBFSTokenDecoderTest, ComposesSyllablesOverAnEnrolledDictionary) {
  const auto enrolled = Enrolled(Mode::GENERAL);
  ASSERT_NE(enrolled, nullptr);
  auto decoder = MakeDecoder();
  ASSERT_NE(decoder, nullptr);
  decoder->SetTokenDictionaryManager(enrolled->manager());
  EXPECT_EQ(decoder->input_mode(), Mode::GENERAL);
  // ㅎ ㅏ ㄴ ㄱ ㅡ ㄹ: the first three compose 한 over 0 to 3, the rest 글 over 3 to 6.
  Type({"\u314E", "\u314F", "\u3134", "\u3131", "\u3161", "\u3139"});
  corrector_calls.clear();
  decoder->DecodeFrom(0);
  const auto shown = ShownEdges(*decoder);
  // A corrector is made, but this decoder has no correction step.
  ASSERT_NE(decoder->corrector(), nullptr);
  // The single record ('r', 0) shows that the corrector was asked for nothing else while six
  // vertices were decoded.
  EXPECT_EQ(corrector_calls, (testing::RecordingCorrector::Calls{{'r', 0}}));
  EXPECT_THAT(shown, Contains(ShownEdge{0, 3, "\uD55C"}));
  EXPECT_THAT(shown, Contains(ShownEdge{3, 6, "\uAE00"}));
  // Decoding again from the second syllable gives the same lattice.
  decoder->DecodeFrom(4);
  EXPECT_EQ(ShownEdges(*decoder), shown);
}

TEST_F(KoreanSMBFSTokenDecoderTest, TwoLeadsCombineIntoTheDoubleLead) {
  const auto enrolled = Enrolled(Mode::GENERAL);
  ASSERT_NE(enrolled, nullptr);
  auto decoder = MakeDecoder();
  ASSERT_NE(decoder, nullptr);
  decoder->SetTokenDictionaryManager(enrolled->manager());
  Type({"\u3131", "\u3131"});
  decoder->DecodeFrom(0);
  const auto at2 = testing::TokenEdgesAt(*decoder, 2);
  ASSERT_FALSE(at2.empty());
  const KoreanTokenData data = KoreanTokenData::GetTokenDataFromTokenID(at2[0]->value.token_code);
  EXPECT_EQ(data.lead(), 2);  // ㄲ
  // A start of 0 shows one edge covering both letters, not a second ㄱ after the first.
  EXPECT_EQ(at2[0]->start, 0);
}

TEST_F(KoreanSMBFSTokenDecoderTest, RomajaGivesALoneLeadBeforeALoneLeadTheSpecialVowel) {
  // ㄱ ㄴ: two lone leads. ㄱ ㅏ ㄴ ㄷ: the lead before ㄷ closes the syllable 간.
  struct Case {
    unsigned mode;
    std::vector<std::string> jamo;
    bool vowel_added;
  };
  const Case cases[] = {
      {Mode::ROMAJA, {"\u3131", "\u3134"}, true},
      {Mode::GENERAL, {"\u3131", "\u3134"}, false},
      {Mode::ROMAJA, {"\u3131", "\u314F", "\u3134", "\u3137"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << " " << c.jamo.size());
    InputLattice input;
    input.set_max_in_edge_num(8);
    const auto enrolled = Enrolled(c.mode);
    ASSERT_NE(enrolled, nullptr);
    auto decoder = MakeDecoder(&input);
    ASSERT_NE(decoder, nullptr);
    decoder->SetTokenDictionaryManager(enrolled->manager());
    EXPECT_EQ(decoder->input_mode(), c.mode);
    Type(c.jamo, &input);
    const int last = static_cast<int>(c.jamo.size());
    decoder->DecodeFrom(0);
    // The vowel goes on the edge before the last letter, so vertex last - 1 is examined: 1 for two
    // jamo, 3 for four.
    const auto before = testing::TokenEdgesAt(*decoder, last - 1);
    ASSERT_EQ(before.size(), 1u);
    const TokenEdge& edge = *before[0];
    const KoreanTokenData data = KoreanTokenData::GetTokenDataFromTokenID(edge.value.token_code);
    if (c.vowel_added) {
      EXPECT_EQ(data.lead(), 1);
      EXPECT_EQ(data.vowel(), KoreanTokenData::kSpecialVowelIndex);
      EXPECT_NE(edge.value.token_code & kCompleteBit, 0u);
      EXPECT_EQ(edge.value.text, edge.original_value.text + "\u1173");
      // Its original value, scores and path stay.
      EXPECT_TRUE(KoreanTokenData::IsLeadJamo(edge.original_value.token_code));
      EXPECT_EQ(edge.start, 0);
      // -0.5 is the score of the one typed edge, so the added vowel cost nothing.
      EXPECT_FLOAT_EQ(edge.ranking_score, -0.5f);
      EXPECT_EQ(edge.path_length(), 1u);
      // The reset at last reaches back to last - 1 and must leave that edge in place, since edge
      // still refers to it below.
      decoder->ResetFrom(last);
    }
    // Unchanged, or restored by the reset.
    EXPECT_EQ(edge.value.token_code, edge.original_value.token_code);
    EXPECT_EQ(edge.value.text, edge.original_value.text);
  }
}

TEST_F(KoreanSMBFSTokenDecoderTest, AComposingDictionaryHandedDirectlySetsTheMode) {
  const auto dictionary = writer::BuildKoreanSMTokenDictionary(kCategory, kKorean, Mode::ROMAJA);
  ASSERT_NE(dictionary, nullptr);
  auto decoder = MakeDecoder();
  ASSERT_NE(decoder, nullptr);
  decoder->SetTokenDictionary(dictionary.get());
  EXPECT_EQ(decoder->input_mode(), Mode::ROMAJA);
  // A dictionary without the metadata leaves the mode as it was.
  const auto general = Enrolled(Mode::GENERAL);
  ASSERT_NE(general, nullptr);
  // Passed as a plain dictionary, the manager doesn't bring its GENERAL mode along, as it would
  // through SetTokenDictionaryManager.
  decoder->SetTokenDictionary(&general->manager());
  EXPECT_EQ(decoder->input_mode(), Mode::ROMAJA);
  Type({"\u3131", "\u3134"});
  decoder->DecodeFrom(0);
  // The vowel is written into the existing edge, so vertex 1 still has one edge and not two.
  EXPECT_THAT(testing::TokenEdgesAt(*decoder, 1), ::testing::SizeIs(1));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
