#include "i18n/input/engine/hmm/internal/decoder/ngram_viterbi_decoder_delegate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/language_model_data.pb.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "tools/input_lm_writer/louds_lm_writer.h"
#include "tools/input_lm_writer/testing/arpa_reference.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = lexora::input_lm_writer;
using WordId = nlp::lm::LMBase::WordId;

constexpr double kLn10 = 2.302585092994046;
constexpr double kLn2 = 0.6931471805599453;
// One stored code of the written model is off by at most this.
constexpr double kQuantum = writer::testing::kStep;

// Readings a|b then c|d: by the words alone "a c" wins, by the bigrams "a d", then
// "a c", "b c", "b d". The trigram "a b c" is far likelier than the bigram "b c".
constexpr char kArpa[] = R"(\data\
ngram 1=7
ngram 2=7
ngram 3=1

\1-grams:
-99 <s> -0.3
-1.0 </s>
-2.0 <unk>
-0.6 a -0.2
-0.7 b -0.2
-0.8 c -0.1
-0.9 d -0.1

\2-grams:
-0.3 <s> a
-1.2 <s> b
-0.4 a b -0.05
-0.9 a c
-0.2 a d
-0.1 b c
-1.5 b d

\3-grams:
-0.05 a b c
\end\
)";

class CandidateTypeProvider : public StateInfoProviderInterface {
 public:
  explicit CandidateTypeProvider(int type) : type_(type) {}
  bool GetWord(const DecodingState*, std::string*) const override { return false; }
  bool GetWordFingerprint(const DecodingState*, uint16_t*) const override { return false; }
  int GetPrimaryDataSource(const DecodingState*) const override { return -1; }
  int GetCandidateType(const DecodingState*) const override { return type_; }

 private:
  int type_;
};

class NGramDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    written_ = writer::testing::Write(kArpa);
    MemoryChunkStoragePersister sink(&blob_);
    ASSERT_TRUE(writer::WriteLoudsNgramModel(written_->numbered, writer::LabelWidth::k16, {}, &sink)
                    .ok());
    std::unique_ptr<DataModelInterface> model = DataModelInterfaceRegisterer::Global().Create(
        writer::ForwardTypeName(writer::LabelWidth::k16));
    lm_.reset(dynamic_cast<LanguageModelReaderBase*>(model.release()));
    ASSERT_NE(lm_, nullptr);
    ASSERT_TRUE(lm_->LoadFromMemoryChunk(blob_, "").ok());
    ASSERT_EQ(lm_->StoredMaxOrder(), 3);
  }

  WordId Id(const std::string& word) const { return lm_->StringPiece2WordID(word); }
  DecodingState State(const std::string& word, int start, float word_score = 0,
                      float generation_score = 0) const {
    DecodingState state;
    state.word_id = Id(word);
    state.start_vertex = static_cast<int16_t>(start);
    state.end_vertex = static_cast<int16_t>(start + 1);
    state.word_score = word_score;
    state.generation_score = generation_score;
    return state;
  }
  float Model(std::vector<WordId> words) const {
    return lm_->LookupNGram(words.data(), static_cast<int>(words.size()), nullptr, nullptr);
  }
  static proto::DecoderSetting Setting(proto::DecoderSetting::LMScoreCombiningMode mode,
                                       float weight = 0.5f) {
    proto::DecoderSetting setting;
    setting.set_lm_score_combining_mode(mode);
    setting.set_lm_interpolation_weight(weight);
    setting.set_beam_width(10);
    return setting;
  }

  std::unique_ptr<writer::testing::Written> written_;
  MemoryChunk blob_;
  std::unique_ptr<LanguageModelReaderBase> lm_;
};

// One node per state after the sentence start; the last is the candidate.
struct Chain {
  explicit Chain(const std::vector<const DecodingState*>& states) : nodes(states.size() + 1) {
    for (size_t i = 0; i < states.size(); ++i) {
      nodes[i + 1].state = states[i];
      nodes[i + 1].prev = &nodes[i];
    }
  }
  StateNGram NGram(int order) const { return StateNGram{order, &nodes.back(), 0}; }
  std::vector<StateNode> nodes;
};

TEST_F(NGramDelegateTest, InterpolationWeightsAreClampedAndCombineAsASumOfProbabilities) {
  struct Case {
    float weight;
    float stored;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : {Case{0, 0.0001f}, Case{1, 0.9999f}, Case{0.5f, 0.5f}, Case{0.25f, 0.25f},
                        Case{nan, 0.0001f}}) {
    NGramViterbiDecoderDelegate delegate;
    delegate.ResetDecoderSetting(Setting(proto::DecoderSetting::INTERPOLATION, c.weight));
    EXPECT_FLOAT_EQ(delegate.interpolation_weight(), c.stored) << c.weight;
    EXPECT_FLOAT_EQ(delegate.log_weight(), std::log(c.stored));
    EXPECT_FLOAT_EQ(delegate.log_one_minus_weight(), std::log(1 - c.stored));
  }

  NGramViterbiDecoderDelegate delegate;
  delegate.ResetDecoderSetting(Setting(proto::DecoderSetting::INTERPOLATION, 0.5f));
  delegate.SetNGramModelReader(lm_.get());
  const float m = Model({Id("<s>"), Id("<s>"), Id("a")});
  // Equal terms (e = f): the sum is e + ln 2.
  DecodingState a = State("a", 0, m, -0.25f);
  a.extra_score = -3;
  const Chain equal({&a});
  const double e = m + std::log(0.5);
  EXPECT_NEAR(delegate.GetHmmScore(equal.NGram(3), nullptr, nullptr), -3 + -0.25 + e + kLn2,
              1e-5);
  // Terms too far apart for the smaller to count.
  a.word_score = -400;
  EXPECT_NEAR(delegate.GetHmmScore(equal.NGram(3), nullptr, nullptr), -3 + -0.25 + e, 1e-5);

  delegate.ResetDecoderSetting(Setting(proto::DecoderSetting::INTERPOLATION, 0.25f));
  a.word_score = -1.5f;
  EXPECT_NEAR(delegate.GetHmmScore(equal.NGram(3), nullptr, nullptr),
              -3 + -0.25 + std::log(0.25 * std::exp(-1.5) + 0.75 * std::exp(m)), 1e-5);
}

TEST_F(NGramDelegateTest, FallbackKeepsTheModelScoreAndQuotesTheUnknownWord) {
  // The quota is set whichever comes first, the setting or the model.
  for (const bool model_first : {false, true}) {
    NGramViterbiDecoderDelegate delegate;
    if (model_first) delegate.SetNGramModelReader(lm_.get());
    delegate.ResetDecoderSetting(Setting(proto::DecoderSetting::FALLBACK));
    if (!model_first) delegate.SetNGramModelReader(lm_.get());
    const float unknown_unigram = Model({Id("<unk>")});
    EXPECT_NEAR(unknown_unigram, -2.0 * kLn10, kQuantum);
    EXPECT_FLOAT_EQ(delegate.log_weight(), -unknown_unigram);
    EXPECT_FLOAT_EQ(delegate.interpolation_weight(), std::exp(-unknown_unigram));
    EXPECT_EQ(delegate.log_one_minus_weight(), 0);

    const DecodingState a = State("a", 0, -7, -0.5f);
    const DecodingState known = State("c", 1, -7, -0.5f);
    DecodingState unknown = State("c", 1, -7, -0.5f);
    unknown.word_id = lm_->UnkID();
    const Chain known_chain({&a, &known});
    const Chain unknown_chain({&a, &unknown});
    EXPECT_FLOAT_EQ(delegate.GetHmmScore(known_chain.NGram(3), nullptr, nullptr),
                    -0.5f + Model({Id("<s>"), Id("a"), Id("c")}));
    const float m = Model({Id("<s>"), Id("a"), lm_->UnkID()});
    EXPECT_NEAR(delegate.GetHmmScore(unknown_chain.NGram(3), nullptr, nullptr),
                -0.5 + m - unknown_unigram - 7, 1e-5);
  }
}

TEST_F(NGramDelegateTest, WordIdLookupsPadWithSentenceStartsAndTakeTheNewestWords) {
  NGramViterbiDecoderDelegate delegate;
  delegate.ResetDecoderSetting(Setting(proto::DecoderSetting::FALLBACK));
  delegate.SetNGramModelReader(lm_.get());
  const DecodingState a = State("a", 0), b = State("b", 1), c = State("c", 2);
  const DecodingState first_c = State("c", 0);
  // c alone: "<s> <s> c" backs off to the backoff of <s> and the unigram of c.
  const Chain alone({&first_c});
  const float padded = delegate.GetHmmScore(alone.NGram(3), nullptr, nullptr);
  EXPECT_FLOAT_EQ(padded, Model({Id("<s>"), Id("<s>"), Id("c")}));
  EXPECT_NEAR(padded, (-0.3 - 0.8) * kLn10, 2 * kQuantum);
  // "a b c": the trigram of the newest three, not the bigram "b c".
  const Chain three({&a, &b, &c});
  EXPECT_NEAR(delegate.GetHmmScore(three.NGram(3), nullptr, nullptr), -0.05 * kLn10, kQuantum);
  // A longer chain than the model's order: only the newest three words count.
  const DecodingState d = State("d", 0);
  const DecodingState a2 = State("a", 1), b2 = State("b", 2), c2 = State("c", 3);
  const Chain four({&d, &a2, &b2, &c2});
  EXPECT_FLOAT_EQ(delegate.GetHmmScore(four.NGram(4), nullptr, nullptr),
                  Model({Id("a"), Id("b"), Id("c")}));
  // Through histories the same scores come out.
  for (const Chain* chain : {&alone, &three}) {
    StateNGram ngram = chain->NGram(3);
    uint64_t h = delegate.SentenceStartHistory();
    for (size_t i = 1; i + 1 < chain->nodes.size(); ++i) {
      StateNGram step{3, &chain->nodes[i], h};
      delegate.GetHmmScore(step, &h, nullptr);
    }
    ngram.history = h;
    uint64_t next = 0;
    EXPECT_NEAR(delegate.GetHmmScore(ngram, &next, nullptr),
                delegate.GetHmmScore(chain->NGram(3), nullptr, nullptr), 1e-5);
  }
}

TEST_F(NGramDelegateTest, WithoutAModelTheStateScoresItself) {
  NGramViterbiDecoderDelegate delegate;
  delegate.ResetDecoderSetting(Setting(proto::DecoderSetting::FALLBACK));
  delegate.SetNGramModelReader(nullptr);
  const DecodingState a = State("a", 0, -2, -0.5f);
  const Chain chain({&a});
  EXPECT_FLOAT_EQ(delegate.GetHmmScore(chain.NGram(1), nullptr, nullptr), -2.5f);
  EXPECT_EQ(delegate.GetNgramOrder(), 1);
  EXPECT_FALSE(delegate.IsHistorySupported());
  EXPECT_EQ(delegate.SentenceStartHistory(), 0u);
  EXPECT_TRUE(delegate.PrecheckNGram(chain.NGram(1)));

  delegate.SetNGramModelReader(lm_.get());
  EXPECT_EQ(delegate.GetNgramOrder(), 3);
  EXPECT_TRUE(delegate.IsHistorySupported());
  EXPECT_EQ(delegate.SentenceStartHistory(), lm_->SentenceStartHistory());
}

TEST_F(NGramDelegateTest, BeamNarrowsWithTheVertexAndAutoCompletionsEndPaths) {
  NGramViterbiDecoderDelegate delegate;
  delegate.ResetDecoderSetting(Setting(proto::DecoderSetting::INTERPOLATION));
  std::vector<int> widths;
  for (int vertex : {0, 1, 2, 10}) widths.push_back(delegate.GetBeamWidth(vertex));
  EXPECT_THAT(widths, ::testing::ElementsAre(10, 10, 4, 1));

  const CandidateTypeProvider auto_completion(DecodingState::kAutoCompletion);
  const CandidateTypeProvider confident(DecodingState::kConfidentTokenPath);
  DecodingState state;
  EXPECT_FALSE(delegate.IsFinalState(&state));
  state.state_decoder = &confident;
  EXPECT_FALSE(delegate.IsFinalState(&state));
  state.state_decoder = &auto_completion;
  EXPECT_TRUE(delegate.IsFinalState(&state));
}

TEST_F(NGramDelegateTest, ViterbiSearchRanksReadingsByTheModel) {
  NGramViterbiDecoderDelegate delegate;
  delegate.ResetDecoderSetting(Setting(proto::DecoderSetting::FALLBACK));
  delegate.SetNGramModelReader(lm_.get());
  // Word scores that would rank "a c" first.
  const DecodingState a = State("a", 0, -0.1f), b = State("b", 0, -0.2f);
  const DecodingState c = State("c", 1, -0.1f), d = State("d", 1, -0.2f);
  ViterbiDecoder decoder;
  decoder.Initialize({4, 0, 0, false}, &delegate);
  decoder.ResetFrom(0);
  decoder.AddState(0, 1, &a);
  decoder.AddState(0, 1, &b);
  decoder.AddState(1, 2, &c);
  decoder.AddState(1, 2, &d);
  decoder.FinishAddState(2);
  std::vector<StatePath> paths;
  decoder.GetBestPaths(2, &paths);

  std::vector<std::vector<const DecodingState*>> readings;
  for (const StatePath& path : paths) {
    readings.push_back(path.states);
    const WordId w1 = path.states[0]->word_id, w2 = path.states[1]->word_id;
    EXPECT_NEAR(path.score, Model({Id("<s>"), w1}) + Model({Id("<s>"), w1, w2}), 1e-4);
  }
  using Reading = std::vector<const DecodingState*>;
  EXPECT_THAT(readings,
              ::testing::ElementsAre(Reading{&a, &d}, Reading{&a, &c}, Reading{&b, &c},
                                     Reading{&b, &d}));
}

TEST(LanguageModelDataTest, WordIdsAreOneFieldEach) {
  proto::LanguageModelData data;
  data.set_order(2);
  proto::NGram* ngram = data.add_ngrams();
  ngram->add_word_ids(1);
  ngram->add_word_ids(300);
  ngram->add_words("ab");
  ngram->set_score(-1.0f);
  ngram->set_backoff_score(0.5f);
  const std::string expected("\x0a\x13"                 // ngrams, 19 bytes
                             "\x08\x01\x08\xac\x02"     // word_ids 1, 300
                             "\x12\x02"
                             "ab"                        // words
                             "\x1d\x00\x00\x80\xbf"     // score -1
                             "\x25\x00\x00\x00\x3f"     // backoff_score 0.5
                             "\x10\x02",                 // order 2
                             23);
  EXPECT_EQ(data.SerializeAsString(), expected);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
