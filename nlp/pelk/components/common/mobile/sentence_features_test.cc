/*
 * Runs feature specifications written as text through parsing, setup, initialisation,
 * preprocessing and extraction, and compares the values and their printed names with fixed
 * expectations. The fixture registers a tiny provider with three characters and two bigrams, so
 * the special ids above the map sizes stay small enough to check by hand. The hash and the n-gram
 * extractor are called directly, the hash against both constants and a second implementation. The
 * last test builds small networks to show that a model without a row for the outside value is
 * refused.
 */
#include "nlp/pelk/components/common/mobile/sentence_features.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/pelk/components/common/mobile/embedding_feature_extractor.h"
#include "nlp/pelk/components/common/mobile/embedding_network.h"
#include "nlp/pelk/components/common/mobile/embedding_network.pb.h"
#include "nlp/pelk/components/common/mobile/embedding_network_params_from_proto.h"
#include "nlp/pelk/components/common/mobile/parser_features.h"
#include "nlp/pelk/components/common/mobile/segmenter_utils.h"
#include "nlp/pelk/components/common/mobile/test_features.h"

namespace nlp_pelk::mobile {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// MurmurHash2 as published, written independently of the code under test.
uint32_t ReferenceHash(const std::string& s, uint32_t seed) {
  const uint32_t m = 0x5bd1e995;
  uint32_t h = seed ^ static_cast<uint32_t>(s.size());
  size_t i = 0;
  // Comparing i + 4 with the size avoids the unsigned wrap-around that size - 4 would suffer on
  // texts shorter than 4 bytes.
  for (; i + 4 <= s.size(); i += 4) {
    uint32_t k;
    std::memcpy(&k, s.data() + i, 4);  // the test machine is little-endian
    k *= m;
    k ^= k >> 24;
    k *= m;
    h = (h * m) ^ k;
  }
  const size_t rest = s.size() - i;
  // The step through uint8_t keeps bytes from 0x80 up from being sign-extended.
  const auto byte = [&](size_t j) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i + j])); };
  if (rest == 3) h ^= byte(2) << 16;
  if (rest >= 2) h ^= byte(1) << 8;
  // Byte 0 comes last among the left-over bytes, because the multiplication must follow once they
  // have all been mixed in.
  if (rest >= 1) h = (h ^ byte(0)) * m;
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

TEST(Hash32Test, MatchesTheReference) {
  // Values worked out with a separate script.
  EXPECT_EQ(utils::Hash32("", 0, 0xBEEF), 0xb93d6a4au);
  EXPECT_EQ(utils::Hash32("abc", 3, 0xBEEF), 0x4fac543du);
  EXPECT_EQ(utils::Hash32("hello", 5, 0xBEEF), 0xc1267ad5u);
  // With bytes from 0x80 up, this constant would not match if the tail were read as signed
  // characters.
  EXPECT_EQ(utils::Hash32("\xff\x80\x01", 3, 0xBEEF), 0x2d995756u);
  // The empty text is the final mix applied to the seed.
  uint32_t mixed = 0xBEEF;
  mixed ^= mixed >> 13;
  mixed *= 0x5bd1e995;
  mixed ^= mixed >> 15;
  EXPECT_EQ(utils::Hash32("", 0, 0xBEEF), mixed);
  // The byte lengths are 1, 2, 4, 7, 6 and 5, which between them cover tails of 0 to 3 bytes, with
  // and without a full block in front.
  for (const std::string s : {"a", "ab", "abcd", "abcdefg", "中国", "\x80\x81\x82\x83\x84"}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(utils::Hash32(s.data(), s.size(), 0xBEEF), ReferenceHash(s, 0xBEEF));
    EXPECT_EQ(utils::Hash32(s.data(), s.size(), 7), ReferenceHash(s, 7));
  }
}

TEST(CharNgramExtractorTest, RunsOfCharacters) {
  auto ngrams = [](int size, std::string_view word) {
    std::vector<std::string> out;
    // The views are copied into strings, so the result does not depend on the word staying alive.
    CharNgramExtractor(size).ProcessWord(word, [&](std::string_view g) { out.emplace_back(g); });
    return out;
  };
  // The middle character takes three bytes, so cutting by bytes instead of characters would split
  // it.
  EXPECT_THAT(ngrams(2, "a中b"), ElementsAre("a中", "中b"));
  EXPECT_THAT(ngrams(3, "ab"), IsEmpty());
  EXPECT_THAT(ngrams(1, ""), IsEmpty());
  EXPECT_DEATH(CharNgramExtractor(0), "ngram_size > 0");
}

// Characters "，" 0, "a" 1, "b" 2; bigrams "ab" 0, "b，" 1.
class TinyProvider : public segmenter::ModelProvider {
 public:
  // The expected ids in the tests follow from these sizes. With 3 characters, break is 3, unknown
  // 4 and outside 5; with 2 bigrams, unknown is 2 and a missing next token 3.
  TinyProvider() {
    chars_ = {{"，", 0}, {"a", 1}, {"b", 2}};
    bigrams_ = {{"ab", 0}, {"b，", 1}};
  }
  const TaskContext* GetTaskContext() const override { return &context_; }
  // The features under test read just the two maps, so no network parameters are needed.
  const EmbeddingNetworkParams* GetNnParams() const override { return nullptr; }
  const CharMap& GetCharMap() const override { return chars_; }
  const CharMap& GetCharBigramMap() const override { return bigrams_; }

 private:
  TaskContext context_;
  CharMap chars_;
  CharMap bigrams_;
};

// Sentence features of one specification, evaluated at a focus.
class SentenceFeaturesTest : public ::testing::Test {
 protected:
  // Registers the provider and puts its registered name into the context, which is how the
  // provider features find it during Init.
  SentenceFeaturesTest() : registrar_(std::make_unique<TinyProvider>()) {
    context_.SetParameter(segmenter::ModelProvider::GetTaskContextParameterName(),
                          registrar_.name());
  }

  // Takes a specification through the whole life of an extractor, in the order the features need:
  // Setup before Init, and workspaces requested before the set is reset from the registry and
  // filled. Each result reads "value=name", for example "1=1" for a numeric type or "99=c" for a
  // byte type.
  template <class EXTRACTOR, class OBJ>
  std::vector<std::string> Run(const std::string& spec, const OBJ& object, int focus) {
    EXTRACTOR extractor;
    EXPECT_THAT(extractor.Parse(spec), IsOk());
    EXPECT_THAT(extractor.Setup(&context_), IsOk());
    EXPECT_THAT(extractor.Init(&context_), IsOk());
    WorkspaceRegistry registry;
    extractor.RequestWorkspaces(&registry);
    WorkspaceSet workspaces;
    workspaces.Reset(registry);
    extractor.Preprocess(&workspaces, &object);
    FeatureVector features;
    extractor.ExtractFeatures(workspaces, object, focus, &features);
    std::vector<std::string> out;
    for (int i = 0; i < features.size(); ++i) {
      // The names are made here, while the extractor whose features supplied the types still
      // exists.
      out.push_back(std::to_string(features.value(i)) + "=" +
                    features.type(i)->GetFeatureValueName(features.value(i)));
    }
    return out;
  }

  std::vector<std::string> Values(const std::string& spec, const Sentence& sentence, int focus) {
    return Run<SentenceExtractor>(spec, sentence, focus);
  }

  TaskContext context_;
  segmenter::ScopedModelProviderRegistrar registrar_;
};

TEST_F(SentenceFeaturesTest, ProviderCharacters) {
  // Tokens: a, space, "，", z, b, "，".
  Sentence sentence;
  // The characters take 1, 1, 3, 1, 1 and 3 bytes. The bigram at token 4 therefore runs from byte
  // 6 to byte 9, the last byte of the text, and is looked up as "b，".
  const std::string text = "a ，zb，";
  std::vector<std::string_view> chars;
  SegmenterUtils::GetUTF8Chars(text, &chars);
  SegmenterUtils::SetCharsAsTokens(text, chars, &sentence);
  struct Case {
    const char* spec;
    int focus;
    std::vector<std::string> expected;
  } cases[] = {
      {"char", 0, {"1=1"}},
      {"char", 1, {"3=3"}},  // break: S
      {"char", 2, {"0=0"}},
      {"char", 3, {"4=4"}},  // unknown: S + 1
      {"char", -1, {"5=5"}},  // outside: S + 2
      {"char", 6, {"5=5"}},
      {"offset(-3).char", 1, {"5=5"}},
      {"offset(1).char", 1, {"0=0"}},
      {"char-bigram", 4, {"1=1"}},  // "b，"
      {"char-bigram", 0, {"2=2"}},  // "a " unknown: S
      {"char-bigram", 5, {"3=3"}},  // last token: S + 1
      {"char-bigram", -1, {"3=3"}},
  };
  // Among the cases, "offset(-3).char" at focus 1 looks at -2 and gets the outside value, while
  // "offset(1).char" looks at token 2, the comma with id 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spec) + " at " + std::to_string(c.focus));
    EXPECT_EQ(Values(c.spec, sentence, c.focus), c.expected);
  }
}

TEST_F(SentenceFeaturesTest, ParserAdaptersAddARoot) {
  Sentence sentence = testing::MakeSentence({"a", "b"});
  ParserState state(&sentence, nullptr);
  using Parser = FeatureExtractor<ParserState, int>;
  // The root value comes right after the domain of the plain feature: "char" uses 0 to 5, so the
  // root is 6, and "char-bigram" uses 0 to 3, so it is 4.
  EXPECT_THAT((Run<Parser>("char", state, -1)), ElementsAre("6=<ROOT>"));
  EXPECT_THAT((Run<Parser>("char", state, 1)), ElementsAre("2=2"));
  // Focus -1 alone means the root; one step further is the ordinary outside value.
  EXPECT_THAT((Run<Parser>("char", state, -2)), ElementsAre("5=5"));
  EXPECT_THAT((Run<Parser>("char-bigram", state, -1)), ElementsAre("4=<ROOT>"));
  EXPECT_THAT((Run<Parser>("char-bigram", state, 0)), ElementsAre("2=2"));  // "a b"
  EXPECT_THAT((Run<Parser>("char-bigram", state, 1)), ElementsAre("3=3"));
  EXPECT_THAT((Run<Parser>("token.char", state, 0)), ElementsAre("1=1"));
}

TEST_F(SentenceFeaturesTest, ProviderFeaturesNeedAProvider) {
  TaskContext no_provider;
  SentenceExtractor extractor;
  ASSERT_THAT(extractor.Parse("char"), IsOk());
  // Setup passes without a provider because the provider is first looked up in Init.
  ASSERT_THAT(extractor.Setup(&no_provider), IsOk());
  EXPECT_THAT(extractor.Init(&no_provider), StatusIs(absl::StatusCode::kInvalidArgument));
}

TEST_F(SentenceFeaturesTest, HashedFeaturesAndBytes) {
  Sentence sentence = testing::MakeSentence({"ab", "abc"});
  // "ab" is shorter than the default size 3, so there is no value at all, not a special one.
  EXPECT_THAT(Values("hashed-char-ngrams", sentence, 0), IsEmpty());
  EXPECT_THAT(Values("hashed-char-ngrams(include_terminators=true)", sentence, 0),
              ElementsAre("9362=9362", "2719=2719"));
  EXPECT_THAT(Values("hashed-char-ngrams(size=1,id_dim=0)", sentence, 0),
              ElementsAre("1509103296=1509103296", "72807611=72807611"));
  // An outside focus is silent by default; with use_outside it yields id_dim, here 10000.
  EXPECT_THAT(Values("hashed-char-ngrams", sentence, 2), IsEmpty());
  EXPECT_THAT(Values("hashed-char-ngrams(use_outside=true)", sentence, 2),
              ElementsAre("10000=10000"));
  // The hash of "abc" is 0x4fac543d, or 1336693821, which leaves 852 modulo 999.
  EXPECT_THAT(Values("hashed-char", sentence, 1), ElementsAre("852=852"));  // mod 999
}

TEST_F(SentenceFeaturesTest, WordBytes) {
  Sentence sentence = testing::MakeSentence({"abc"});
  EXPECT_THAT(Values("word-byte(-1)", sentence, 0), ElementsAre("99=c"));
  EXPECT_THAT(Values("word-byte(3)", sentence, 0), ElementsAre("256=<NULL>"));
  // -4 plus the length 3 is still negative, so the position is as missing as 3 is at the other
  // end.
  EXPECT_THAT(Values("word-byte(-4)", sentence, 0), ElementsAre("256=<NULL>"));
  EXPECT_THAT(Values("word-byte", sentence, 1), ElementsAre("256=<NULL>"));
}

TEST_F(SentenceFeaturesTest, CapitalizationCategories) {
  // The two accented words tell the modes apart: byte by byte, "Ébc" shows just its lower-case
  // letters, while with utf8 its first letter counts as upper case.
  Sentence sentence = testing::MakeSentence({"Abc", "abc", "Abc", "ABC", "123", "Ébc", "ÉBC"});
  sentence.mutable_token(2)->set_break_level(Token::SPACE_BREAK);
  // "ABC" still expects 1, because the break level matters for mixed case alone.
  sentence.mutable_token(3)->set_break_level(Token::SENTENCE_BREAK);
  struct Case {
    const char* spec;
    int focus;
    const char* expected;
  } cases[] = {
      {"capitalization", 0, "3=3"},  {"capitalization", 1, "0=0"},
      {"capitalization", 2, "2=2"},  {"capitalization", 3, "1=1"},
      {"capitalization", 4, "4=4"},  {"capitalization", 5, "0=0"},  // only ASCII counts
      {"capitalization", 7, "5=5"},  {"capitalization(utf8=true)", 5, "2=2"},
      {"capitalization(utf8=true)", 6, "1=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spec) + " at " + std::to_string(c.focus));
    EXPECT_THAT(Values(c.spec, sentence, c.focus), ElementsAre(c.expected));
  }
}

// One embedding space over "capitalization" with `rows` rows.
EmbeddingNetworkProto CapitalizationModel(int rows) {
  // The shapes have to chain for the network to be created: one embedding column feeds a 1 by 1
  // hidden layer, then a 1 by 2 softmax with two biases. The row count is the one thing that
  // varies.
  EmbeddingNetworkProto proto;
  MatrixParams* embedding = proto.add_embeddings();
  embedding->set_rows(rows);
  embedding->set_cols(1);
  for (int i = 0; i < rows; ++i) embedding->add_value(static_cast<float>(i));
  proto.add_embedding_num_features(1);
  auto set = [](MatrixParams* m, int r, int c) {
    m->set_rows(r);
    m->set_cols(c);
    for (int i = 0; i < r * c; ++i) m->add_value(1.0f);
  };
  set(proto.add_hidden(), 1, 1);
  set(proto.add_hidden_bias(), 1, 1);
  set(proto.mutable_softmax(), 1, 2);
  set(proto.mutable_softmax_bias(), 2, 1);
  return proto;
}

TEST_F(SentenceFeaturesTest, CapitalizationNeedsARowForItsOutsideValue) {
  // The three keys begin with the same "cap" that is passed to the feature interface below.
  context_.SetParameter("cap_features", "capitalization");
  context_.SetParameter("cap_embedding_names", "cap");
  context_.SetParameter("cap_embedding_dims", "1");
  EmbeddingFeatureInterface<SentenceExtractor, Sentence, int> features("cap");
  ASSERT_THAT(features.Setup(&context_), IsOk());
  ASSERT_THAT(features.Init(&context_), IsOk());
  // Five rows cover the categories 0 to 4 but not the outside value 5; six rows cover both.
  for (int rows : {5, 6}) {
    SCOPED_TRACE(rows);
    auto params =
        EmbeddingNetworkParamsFromProto::Create(std::make_unique<EmbeddingNetworkProto>(
            CapitalizationModel(rows)));
    ASSERT_THAT(params.status(), IsOk());
    auto network = EmbeddingNetwork::Create(params->get());
    // Both networks are created without error, so the missing row shows up in CheckFeatureSpaces,
    // which compares the model with the features' domains.
    ASSERT_THAT(network.status(), IsOk());
    const absl::Status status =
        (*network)->CheckFeatureSpaces(features.feature_extractor().FeatureTypesBySpace());
    if (rows == 5) {
      // The 6 in the message is the domain size, the five categories plus the outside value.
      EXPECT_THAT(status, StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("6 values")));
    } else {
      EXPECT_THAT(status, IsOk());
    }
  }
}

}  // namespace
}  // namespace nlp_pelk::mobile
