#include "nlp/pelk/components/segmentation/mobile/binary_segmenter.h"

#include <memory>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/pelk/components/common/mobile/embedding_network.pb.h"
#include "nlp/pelk/components/common/mobile/embedding_network_params_from_proto.h"
#include "nlp/pelk/components/common/mobile/model_provider.h"
#include "nlp/pelk/components/common/mobile/segmenter_utils.h"
#include "nlp/pelk/components/common/mobile/sentence_feature_function.h"
#include "nlp/pelk/components/common/mobile/sentence_features.h"
#include "nlp/pelk/components/segmentation/mobile/model_provider_from_static_data.h"

namespace nlp_pelk::mobile {
namespace {

using ::lexora::testing::ScopedLogCapture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pointee;
using ::testing::Property;

struct Word {
  std::string word;
  int start;
  int end;
  bool operator==(const Word& other) const {
    return word == other.word && start == other.start && end == other.end;
  }
};
std::ostream& operator<<(std::ostream& out, const Word& w) {
  return out << "\"" << w.word << "\"@" << w.start << "-" << w.end;
}

std::vector<Word> Segment(const BinarySegmenter& segmenter, std::string_view text) {
  std::vector<Token*> tokens;
  segmenter.Tokenize(text, &tokens);
  std::vector<Word> words;
  for (Token* token : tokens) {
    words.push_back({token->word(), token->start(), token->end()});
    delete token;
  }
  return words;
}

std::vector<std::string> Words(const BinarySegmenter& segmenter, std::string_view text) {
  std::vector<std::string> words;
  for (const Word& w : Segment(segmenter, text)) words.push_back(w.word);
  return words;
}

// A provider over the one feature "char" with a hand-set network: score 1 ("new word")
// is the character's embedding value through one rectified unit, score 0 is always 0.
// "a" has value 0 (a tie: the word continues), "b" 1 (a new word), "'" 0; unknown
// characters 1; breaks and positions outside 0.
class TinyProvider : public segmenter::ModelProvider {
 public:
  explicit TinyProvider(const std::string& language, const std::string& features = "char") {
    chars_ = {{"a", 0}, {"b", 1}, {"'", 2}};
    EmbeddingNetworkProto proto;
    MatrixParams* embedding = proto.add_embeddings();
    embedding->set_rows(6);
    embedding->set_cols(1);
    for (float v : {0.0f, 1.0f, 0.0f, /*break*/ 0.0f, /*unknown*/ 1.0f, /*outside*/ 0.0f}) {
      embedding->add_value(v);
    }
    proto.add_embedding_num_features(1);
    auto set = [](MatrixParams* m, int rows, int cols, std::vector<float> values) {
      m->set_rows(rows);
      m->set_cols(cols);
      for (float v : values) m->add_value(v);
    };
    set(proto.add_hidden(), 1, 1, {1});
    set(proto.add_hidden_bias(), 1, 1, {0});
    set(proto.mutable_softmax(), 1, 2, {0, 1});
    set(proto.mutable_softmax_bias(), 2, 1, {0, 0});
    auto params = EmbeddingNetworkParamsFromProto::Create(
        std::make_unique<EmbeddingNetworkProto>(proto));
    EXPECT_TRUE(params.ok()) << params.status();
    params_ = std::move(*params);
    context_.SetParameter("bin_segmenter_features", features);
    context_.SetParameter("bin_segmenter_embedding_names", "chars");
    context_.SetParameter("bin_segmenter_embedding_dims", "1");
    context_.SetParameter("language", language);
  }
  const TaskContext* GetTaskContext() const override { return &context_; }
  const EmbeddingNetworkParams* GetNnParams() const override { return params_.get(); }
  const CharMap& GetCharMap() const override { return chars_; }
  const CharMap& GetCharBigramMap() const override { return bigrams_; }

 private:
  TaskContext context_;
  std::unique_ptr<EmbeddingNetworkParamsFromProto> params_;
  CharMap chars_;
  CharMap bigrams_;
};

class TinySegmenterTest : public ::testing::Test {
 protected:
  TinySegmenterTest()
      : zh_registrar_(std::make_unique<TinyProvider>("zh")),
        en_registrar_(std::make_unique<TinyProvider>("en")),
        zh_(zh_registrar_.name()),
        en_(en_registrar_.name()) {}

  segmenter::ScopedModelProviderRegistrar zh_registrar_;
  segmenter::ScopedModelProviderRegistrar en_registrar_;
  BinarySegmenter zh_;
  BinarySegmenter en_;
};

TEST_F(TinySegmenterTest, BreaksAndTheNetworkDecide) {
  ASSERT_TRUE(zh_.is_valid());
  struct Case {
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"aa", {"aa"}},           // a tie continues the word
      {"ab", {"a", "b"}},       // the network starts a word at b
      {"ba", {"ba"}},           // the first character always starts one
      {"a a", {"a", "a"}},      // a break splits whatever the network says
      {"a\ta", {"a", "a"}},
      {"a\na", {"a", "a"}},
      {"a\ra", {"a", "\ra"}},   // a carriage return is no break: unknown, so a new word
      {"a\xE3\x80\x80" "a", {"a", "a"}},  // U+3000
      {"a\xC2\xA0" "a", {"a", "a"}},      // U+00A0
      {"  a  ", {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Words(zh_, c.text), c.words);
  }
  EXPECT_THAT(Segment(zh_, "a ab"), ElementsAre(Word{"a", 0, 0}, Word{"a", 2, 2}, Word{"b", 3, 3}));
}

TEST_F(TinySegmenterTest, EnglishConsultsTheNetworkNextToPunctuationOnly) {
  ASSERT_TRUE(en_.is_valid());
  EXPECT_THAT(Words(en_, "ab"), ElementsAre("ab"));               // letters join
  EXPECT_THAT(Words(en_, "ab'"), ElementsAre("a", "b'"));         // b before an apostrophe
  EXPECT_THAT(Words(en_, "a,b"), ElementsAre("a", ",", "b"));     // around punctuation
  EXPECT_THAT(Words(zh_, "ab'"), ElementsAre("a", "b'"));
}

TEST_F(TinySegmenterTest, MalformedBytesKeepEveryCharacter) {
  ScopedLogCapture capture;
  struct Case {
    std::string text;
    std::vector<Word> words;
  } cases[] = {
      // A truncated last character: the words before it stay, its bytes read as '?'.
      {"aa\xE4\xB8", {{"aa", 0, 1}, {"?", 2, 2}, {"?", 3, 3}}},
      // A NUL is an unknown character, not the end of the text.
      {std::string("a\0a", 3), {{"a", 0, 0}, {std::string("\0a", 2), 1, 2}}},
      // A stray continuation byte no longer loses the word it starts.
      {"\x80" "a b", {{"?a", 0, 1}, {"b", 3, 3}}},
      {"a\xE4" "a", {{"a", 0, 0}, {"?a", 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Segment(zh_, c.text), ElementsAreArray(c.words));
  }
  for (const std::string& message : capture.messages()) {
    EXPECT_THAT(message, Not(HasSubstr("aa")));
  }
}

TEST(BinarySegmenterTest, InvalidSegmenters) {
  ScopedLogCapture capture;
  BinarySegmenter unknown("no-such-provider");
  EXPECT_FALSE(unknown.is_valid());
  std::vector<Token*> tokens = {new Token};
  unknown.Tokenize("ab", &tokens);
  EXPECT_THAT(tokens, IsEmpty());
  EXPECT_THAT(capture.messages(),
              ElementsAre(HasSubstr("Unable to get model provider no-such-provider"),
                          HasSubstr("Tokenize invoked on invalid tokenizer")));

  // A model without a language.
  auto no_language = std::make_unique<TinyProvider>("");
  segmenter::ScopedModelProviderRegistrar no_language_registrar(std::move(no_language));
  EXPECT_FALSE(BinarySegmenter(no_language_registrar.name()).is_valid());
}

// ---- the compiled-in model

TEST(StaticDataProviderTest, TablesAndShapes) {
  const std::string name = segmenter::RegisterModelProviderFromStaticData();
  EXPECT_EQ(name, "model-provider-from-static-data");
  EXPECT_EQ(segmenter::RegisterModelProviderFromStaticData(), name);
  const segmenter::ModelProvider* provider = segmenter::GetModelProvider(name);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->GetCharMap().size(), 6000u);
  EXPECT_EQ(provider->GetCharBigramMap().size(), 15000u);
  EXPECT_EQ(provider->GetCharMap().at("，"), 0);
  EXPECT_EQ(provider->GetCharMap().at("的"), 1);
  EXPECT_EQ(provider->GetCharMap().at("、"), 9);
  EXPECT_EQ(provider->GetCharBigramMap().at("中国"), 0);
  EXPECT_EQ(provider->GetCharBigramMap().at("่อ"), 9);
  for (const auto& [bigram, id] : provider->GetCharBigramMap()) {
    std::vector<std::string_view> chars;
    SegmenterUtils::GetUTF8Chars(std::string_view(bigram.data(), bigram.size()), &chars);
    ASSERT_EQ(chars.size(), 2u) << id;
  }

  const TaskContext* context = provider->GetTaskContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->Get("language", ""), "zh");
  EXPECT_EQ(context->Get("bin_segmenter_embedding_names", ""), "bigrams;chars");
  const EmbeddingNetworkParams* params = provider->GetNnParams();
  EXPECT_EQ(params->embeddings_num_rows(0), 15002);
  EXPECT_EQ(params->embeddings_num_rows(1), 6003);
  // The weights derived from the rule: every known bigram reads 1.0 (byte 0 under the
  // scale -1/128), the unknown and the missing bigram and every character 0; unit 0 of
  // the first layer takes input 16, the boundary bigram's first element.
  const uint16_t* bigram_scales = params->embeddings_quant_scales(0);
  EXPECT_EQ(bigram_scales[0], 0xbc00);
  EXPECT_EQ(bigram_scales[14999], 0xbc00);
  EXPECT_EQ(bigram_scales[15000], 0);
  EXPECT_EQ(bigram_scales[15001], 0);
  EXPECT_EQ(params->embeddings_quant_scales(1)[0], 0);
  EXPECT_EQ(static_cast<const uint8_t*>(params->embeddings_weights(0))[5], 0);
  const float* hidden = static_cast<const float*>(params->hidden_weights(0));
  EXPECT_EQ(hidden[16 * 256], 1.0f);
  EXPECT_EQ(hidden[15 * 256], 0.0f);
  EXPECT_EQ(hidden[16 * 256 + 1], 0.0f);
  EXPECT_EQ(static_cast<const float*>(params->hidden_weights(1))[0], 1.0f);
  EXPECT_EQ(static_cast<const float*>(params->softmax_bias_weights(0))[1], 0.5f);

  // The feature domains derived from the maps are the embedding tables' row counts.
  TaskContext with_provider = *context;
  with_provider.SetParameter(segmenter::ModelProvider::GetTaskContextParameterName(), name);
  for (const auto& [spec, rows] : {std::pair<const char*, int>{"char-bigram", 15002},
                                   std::pair<const char*, int>{"char", 6003}}) {
    SentenceExtractor extractor;
    ASSERT_TRUE(extractor.Parse(spec).ok());
    ASSERT_TRUE(extractor.Setup(&with_provider).ok());
    ASSERT_TRUE(extractor.Init(&with_provider).ok());
    EXPECT_EQ(extractor.feature_types()[0]->GetDomainSize(), rows) << spec;
  }
}

TEST(SegmenterForTranslateTest, CoversEveryCharacterOfTheFourScripts) {
  SegmenterForTranslate segmenter;
  ASSERT_TRUE(segmenter.is_valid());
  const std::string texts[] = {
      "我们是中国人。这个问题很重要，我们明天再说。",
      "今日は良い天気ですね。カタカナとひらがな、漢字。",
      "대한민국의 수도는 서울입니다. 한국어 문장",
      "ภาษาไทยเป็นภาษาที่ไม่มีการเว้นวรรคระหว่างคำ",
      "Mixed 中文 and 123 ABC　全角",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::vector<Word> words = Segment(segmenter, text);
    ASSERT_FALSE(words.empty());
    // Words follow each other, lie in the text at their offsets and leave out breaks only.
    std::string joined;
    std::string expected;
    int previous_end = -1;
    for (const Word& w : words) {
      EXPECT_GT(w.start, previous_end);
      EXPECT_EQ(text.substr(w.start, w.end - w.start + 1), w.word);
      previous_end = w.end;
      joined += w.word;
    }
    std::vector<std::string_view> chars;
    SegmenterUtils::GetUTF8Chars(text, &chars);
    for (std::string_view c : chars) {
      if (!SegmenterUtils::IsBreakChar(c)) expected += c;
    }
    EXPECT_EQ(joined, expected);
  }
  // A known bigram keeps its two characters together.
  EXPECT_THAT(Words(segmenter, "中国"), ElementsAre("中国"));
}

// Reusing the network's computations across a text changes no word, whatever the model.
TEST_F(TinySegmenterTest, ReusedComputationsGiveTheSameWords) {
  const std::string compiled_in = segmenter::RegisterModelProviderFromStaticData();
  const std::string providers[] = {compiled_in, zh_registrar_.name(), en_registrar_.name()};
  std::string repeated;
  for (int i = 0; i < 40; ++i) {
    repeated += "我们是中国人。今日は良い天気ですね。대한민국의 수도 ภาษาไทยเป็นภาษา ab'ba b.a ";
    repeated += std::string(1, static_cast<char>('a' + i % 3)) + "\xE4\xB8" + "\n";
  }
  const std::string texts[] = {"", "a", "ab'b a.b", repeated, repeated + "\xE4"};
  for (const std::string& provider : providers) {
    SCOPED_TRACE(provider);
    const BinarySegmenter reusing(provider);
    const BinarySegmenter plain(provider, /*reuse_computations=*/false);
    ASSERT_TRUE(reusing.is_valid());
    ASSERT_TRUE(plain.is_valid());
    for (const std::string& text : texts) {
      const std::vector<Word> words = Segment(reusing, text);
      EXPECT_EQ(words, Segment(plain, text)) << text.substr(0, 40);
      // A second call starts afresh and agrees with the first.
      EXPECT_EQ(Segment(reusing, text), words);
    }
  }
  // Segmenters of two models take turns on one thread: what the thread keeps between
  // calls belongs to one segmenter and is never read for the other.
  const BinarySegmenter compiled(compiled_in);
  const BinarySegmenter tiny(zh_registrar_.name());
  const std::vector<Word> compiled_words =
      Segment(BinarySegmenter(compiled_in, /*reuse_computations=*/false), repeated);
  const std::vector<Word> tiny_words =
      Segment(BinarySegmenter(zh_registrar_.name(), /*reuse_computations=*/false), repeated);
  ASSERT_NE(compiled_words, tiny_words);
  for (int turn = 0; turn < 3; ++turn) {
    EXPECT_EQ(Segment(compiled, repeated), compiled_words) << turn;
    EXPECT_EQ(Segment(tiny, repeated), tiny_words) << turn;
  }
}

}  // namespace
}  // namespace nlp_pelk::mobile

namespace nlp_pelk::mobile {
namespace {

// The character features under other names: the segmenter cannot read them from its own
// per-character tables and runs them, like any feature, over a sentence of characters.
class SentenceCharFeature : public CharFeatureFunction {};
class SentenceCharBigramFeature : public CharBigramFeatureFunction {};
PELKM_REGISTER_CLASS(SentenceFeature, "test-sentence-char", SentenceCharFeature);
PELKM_REGISTER_CLASS(SentenceFeature, "test-sentence-char-bigram", SentenceCharBigramFeature);

// Another provider's model with some features respelled.
class RespelledProvider : public segmenter::ModelProvider {
 public:
  RespelledProvider(const segmenter::ModelProvider& base, const std::string& from,
                    const std::string& to)
      : base_(base), context_(*base.GetTaskContext()) {
    std::string features = context_.Get("bin_segmenter_features", "");
    for (size_t at = features.find(from); at != std::string::npos;
         at = features.find(from, at + to.size())) {
      features.replace(at, from.size(), to);
    }
    context_.SetParameter("bin_segmenter_features", features);
  }
  const TaskContext* GetTaskContext() const override { return &context_; }
  const EmbeddingNetworkParams* GetNnParams() const override { return base_.GetNnParams(); }
  const CharMap& GetCharMap() const override { return base_.GetCharMap(); }
  const CharMap& GetCharBigramMap() const override { return base_.GetCharBigramMap(); }

 private:
  const segmenter::ModelProvider& base_;
  TaskContext context_;
};

// Text that seldom repeats a window: Han, kana and Thai characters drawn at random.
std::string RandomText(int chars) {
  std::string text;
  uint32_t state = 12345;
  for (int i = 0; i < chars; ++i) {
    state = state * 1103515245u + 12345u;
    const uint32_t pick = state >> 8;
    int code_point;
    switch (pick % 8) {
      case 0: code_point = 0x3041 + static_cast<int>(pick / 8 % 86); break;   // hiragana
      case 1: code_point = 0x0E01 + static_cast<int>(pick / 8 % 46); break;   // Thai
      case 2: code_point = pick / 8 % 16 == 0 ? ' ' : 0x3002; break;         // breaks, marks
      default: code_point = 0x4E00 + static_cast<int>(pick / 8 % 600); break;  // Han
    }
    if (code_point < 0x80) {
      text += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
      text += static_cast<char>(0xC0 | (code_point >> 6));
      text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | (code_point >> 12));
      text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code_point & 0x3F));
    }
  }
  return text;
}

// The segmenter reads "char", "char-bigram" and "offset" chains from per-character tables
// instead of running them over a sentence; both ways give the same words, on the
// compiled-in model and on tiny ones with nested and outside offsets.
TEST(BinarySegmenterTest, TablesGiveTheWordsOfTheFeatureFunctions) {
  const std::string compiled_in = segmenter::RegisterModelProviderFromStaticData();
  segmenter::ScopedModelProviderRegistrar respelled(std::make_unique<RespelledProvider>(
      *segmenter::GetModelProvider(compiled_in), ".char ", ".test-sentence-char "));
  std::vector<std::pair<std::string, std::string>> pairs = {{compiled_in, respelled.name()}};
  std::vector<std::unique_ptr<segmenter::ScopedModelProviderRegistrar>> registrars;
  for (const std::string language : {"zh", "en"}) {
    for (const auto& [planned, generic] : std::vector<std::pair<std::string, std::string>>{
             {"char", "test-sentence-char"},
             {"offset(1).char", "offset(1).test-sentence-char"},
             {"offset(-1).offset(3).char", "offset(-1).offset(3).test-sentence-char"},
             // The tiny model knows no bigram: "a new word" where the focus has no next
             // character, a tie elsewhere.
             {"char-bigram", "test-sentence-char-bigram"},
             {"offset(2).char-bigram", "offset(2).test-sentence-char-bigram"}}) {
      registrars.push_back(std::make_unique<segmenter::ScopedModelProviderRegistrar>(
          std::make_unique<TinyProvider>(language, planned)));
      registrars.push_back(std::make_unique<segmenter::ScopedModelProviderRegistrar>(
          std::make_unique<TinyProvider>(language, generic)));
      pairs.emplace_back(registrars[registrars.size() - 2]->name(), registrars.back()->name());
    }
  }
  std::string repeated;
  for (int i = 0; i < 20; ++i) {
    repeated += "我们是中国人。今日は良い天気ですね。대한민국의 수도 ภาษาไทยเป็นภาษา ab'ba b.a\n";
  }
  // More distinct windows than the segmenter keeps decisions for in one call.
  const std::string random = RandomText(40000);
  const std::string texts[] = {"", "a", "b", "ab'b a.b ba", "a\xE4\xB8", repeated, random};
  for (const auto& [planned, generic] : pairs) {
    SCOPED_TRACE(planned);
    for (const bool reuse : {true, false}) {
      const BinarySegmenter tables(planned, reuse);
      const BinarySegmenter functions(generic, reuse);
      ASSERT_TRUE(tables.is_valid());
      ASSERT_TRUE(functions.is_valid());
      for (const std::string& text : texts) {
        if (!reuse && text.size() > 10000 && planned != compiled_in) continue;
        EXPECT_EQ(Segment(tables, text), Segment(functions, text)) << text.substr(0, 40);
      }
    }
  }
}

// The token objects a call is handed take the new words, also when the text is the word
// of one of them, and the ones left over go.
TEST_F(TinySegmenterTest, TokensHandedInAreReused) {
  std::vector<Token*> tokens;
  en_.Tokenize("ab x", &tokens);
  ASSERT_EQ(tokens.size(), 2u);
  zh_.Tokenize(tokens[0]->word(), &tokens);
  EXPECT_THAT(tokens, ElementsAre(Pointee(Property(&Token::word, "a")),
                                  Pointee(Property(&Token::word, "b"))));
  en_.Tokenize("ba aab ba", &tokens);
  zh_.Tokenize(tokens[1]->word(), &tokens);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[1]->word(), "b");
  EXPECT_EQ(tokens[1]->start(), 2);
  // A null entry is a place for a new token, as deleting it was harmless.
  tokens.insert(tokens.begin(), nullptr);
  zh_.Tokenize("aa b", &tokens);
  EXPECT_THAT(tokens, ElementsAre(Pointee(Property(&Token::word, "aa")),
                                  Pointee(Property(&Token::word, "b"))));
  for (Token* token : tokens) delete token;
}

}  // namespace
}  // namespace nlp_pelk::mobile
