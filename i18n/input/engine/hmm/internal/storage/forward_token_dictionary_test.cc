/*
 * Checks a dictionary that maps typed source text to token ids: how it is scored, stored, loaded,
 * walked and turned back into text. Dictionaries come from the writer tool or from hand-made
 * parts. Some tests compare the serialized image with expected bytes, or cut and alter it to see
 * that loading fails; others feed input to a depth-first or breadth-first iterator and gather its
 * offers with Drain, or step through the lexicon view one byte at a time. The helpers share one
 * category and language, so expected token ids can be worked out by hand as the code with the
 * category at bit 29.
 */
#include "i18n/input/engine/hmm/internal/storage/forward_token_dictionary.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = ::lexora::tools::input_model_writer;
using ::lexora::testing::ScopedLogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::z18a_vuvir::engine::testing::ChunkOf;
using ::z18a_vuvir::engine::testing::ExactChunkOf;
using ::z18a_vuvir::engine::testing::U32;
using ::z18a_vuvir::engine::testing::U64;
using Input = TokenDictionaryBFSIterator::TokenDictBFSIteratorInput;
using MetaData = ForwardTokenDictionary::MetaData;

// Expected ids place this value at bit 29, so the first token made by Build has the id 1 + 2^29 =
// 536870913.
constexpr int kCategory = 1;
constexpr int kLanguage = 3;

// Both score flags are on, so images built from this metadata hold a score per token and a prefix
// score per trie node. The layout test counts on both sections being there.
MetaData Scored() {
  MetaData meta;
  meta.set_token_category(kCategory);
  meta.set_language(kLanguage);
  meta.set_has_token_scores(true);
  meta.set_match_type_prefix_scores(true);
  return meta;
}

// Sources with codes 1, 2, ... and the given log probabilities.
std::unique_ptr<ForwardTokenDictionary> Build(
    const std::vector<std::pair<std::string, float>>& sources, const MetaData& meta) {
  std::vector<writer::ForwardToken> tokens;
  for (const auto& [source, log_prob] : sources) {
    // The code is taken from the size before the push, so the first source gets 1 and the second
    // 2. A test that needs other codes has to fill the writer's tokens itself, as the UTF-8 test
    // does.
    tokens.push_back({source, static_cast<uint32_t>(tokens.size() + 1), log_prob});
  }
  return writer::BuildForwardTokenDictionary(tokens, meta);
}

// A lookup that fails is recorded as a test failure but does not stop the caller, which then
// carries on with whatever the string holds.
std::string SourceOf(const ForwardTokenDictionary& dictionary, const TokenValue& value) {
  std::string source;
  EXPECT_TRUE(dictionary.GetToken(value, &source));
  return source;
}

// Every token the iterator offers at its position, as (source, score, incomplete flag).
struct Offer {
  std::string source;
  float score;
  bool incomplete;
  // Scores are compared exactly, without a tolerance. That works because the expected values are
  // the same float constants, kFull and kPrefix, that the iterators report.
  bool operator==(const Offer&) const = default;
};
// Works for the depth-first and the breadth-first iterator alike, since it needs nothing beyond
// Done, GetTokenValue, GetScore and Next. It runs the iterator to its end, so a test that wants to
// read the same position again must push or prepare once more.
template <typename Iterator>
std::vector<Offer> Drain(const ForwardTokenDictionary& dictionary, Iterator* it) {
  std::vector<Offer> offers;
  for (; !it->Done(); it->Next()) {
    TokenValue value;
    EXPECT_TRUE(it->GetTokenValue(&value));
    offers.push_back({SourceOf(dictionary, value), it->GetScore(), value.flag});
  }
  return offers;
}

// Makes a lattice edge from `from` to the next vertex. With "zhong", 'z' is the edge 0 to 1 and
// 'g' the edge 4 to 5, so n letters end at vertex n.
Input Letter(int from, std::string_view text) {
  Input input;
  input.from = from;
  input.to = from + 1;
  input.text = text;
  // Vertex 0 alone is marked as a place where a word may start. Letters further on carry no such
  // mark and are flagged as continuing a word, so matches have to come from the letters before
  // them.
  input.reachable = from == 0;
  input.separator_flags[0] = from != 0;  // continues a word
  input.separator_flags[1] = true;       // may be continued
  input.input_type = 1;
  input.category = kCategory;
  input.language = kLanguage;
  return input;
}

const float kFull = ForwardTokenDictionary::kFullMatchGenerationLogProb;
const float kPrefix = ForwardTokenDictionary::kPrefixMatchGenerationLogProb;

TEST(ForwardTokenDictionaryTest, MatchScoresAreTheExactLogarithms) {
  // Comparing the bit patterns pins the constants to the last bit, which a tolerance could not do.
  // 0xBDD7C741 is about -0.10536 and 0xC0135D8E about -2.30259, the natural logarithms of 0.9 and
  // 0.1.
  EXPECT_EQ(std::bit_cast<uint32_t>(kFull), 0xBDD7C741u);
  EXPECT_EQ(std::bit_cast<uint32_t>(kPrefix), 0xC0135D8Eu);
  EXPECT_NEAR(kFull, std::log(0.9), 1e-7);
  EXPECT_NEAR(kPrefix, std::log(0.1), 1e-7);
}

TEST(ForwardTokenDictionaryTest, SyllabaryLoadsThroughTheDataManagerAndWalksZhong) {
  const std::vector<std::pair<std::string, float>> syllables = {
      {"a", -3.0f},    {"ba", -4.0f},   {"bo", -5.0f},   {"ca", -5.0f},   {"de", -2.0f},
      {"e", -6.0f},    {"ge", -4.5f},   {"hao", -4.0f},  {"le", -3.0f},   {"ma", -4.0f},
      {"ni", -3.5f},   {"shi", -2.5f},  {"wo", -3.0f},   {"xie", -6.0f},  {"zha", -7.0f},
      {"zhang", -5.0f}, {"zhe", -3.5f}, {"zhi", -4.0f},  {"zhong", -4.2f}, {"zhou", -6.5f},
      {"zi", -5.5f},   {"zong", -7.5f}, {"zu", -8.0f},   {"zuo", -5.0f}};
  const auto built = Build(syllables, Scored());
  ASSERT_NE(built, nullptr);
  const ::lexora::testing::TempDir root;
  // The file name has to match the relative data path in the scheme entry below, because the
  // manager finds the image by joining that path to the registered root.
  root.WriteFile("syllables.bin", writer::NameHeadedDictionaryImage(*built));
  proto::DataScheme scheme;
  scheme.set_data_directory(root.path());
  proto::DataInfo* entry = scheme.add_data_info();
  entry->set_data_id("syllables");
  entry->set_data_type(proto::TOKEN_DICTIONARY_DATA);
  entry->set_location_type(proto::RELATIVE_PATH_LOCATION);
  entry->set_data_path("syllables.bin");
  DataManager manager;
  // The root is registered before the scheme that points into it is enrolled, and the model is
  // requested after both.
  ASSERT_TRUE(manager.RegisterDataRoot(root.path()));
  ASSERT_TRUE(manager.EnrollDataScheme(scheme.SerializeAsString()));
  DataModelHandle model(manager.RefAndGetDataModel("syllables"));
  ASSERT_TRUE(model);
  const auto* dictionary = dynamic_cast<const ForwardTokenDictionary*>(model->get());
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(dictionary->GetCategory(), kCategory);
  EXPECT_FALSE(dictionary->IsTokenStringReversed());

  scoped_destroyable_ptr<TokenDictionaryBFSIterator> it(dictionary->GetBFSIterator());
  ASSERT_TRUE(it);
  const std::string letters = "zhong";
  std::vector<std::vector<Offer>> by_vertex;
  // Turn v adds the edge that ends at vertex v + 1 and then prepares that vertex, so by_vertex[v]
  // holds the offers after v + 1 letters: index 1 is "zh", index 3 "zhon" and index 4 the whole
  // "zhong".
  for (int v = 0; v < 5; ++v) {
    it->Add(Letter(v, letters.substr(v, 1)));
    it->PrepareEntries(v + 1);
    by_vertex.push_back(Drain(*dictionary, it.get()));
  }
  // "zh": every zh- syllable, in source order, as prefix matches.
  EXPECT_THAT(by_vertex[1],
              ElementsAre(Offer{"zha", kPrefix, true}, Offer{"zhang", kPrefix, true},
                          Offer{"zhe", kPrefix, true}, Offer{"zhi", kPrefix, true},
                          Offer{"zhong", kPrefix, true}, Offer{"zhou", kPrefix, true}));
  EXPECT_THAT(by_vertex[3], ElementsAre(Offer{"zhong", kPrefix, true}));
  // With the last letter the key is complete, so the same token changes from a prefix match
  // flagged incomplete to a full match with the flag off.
  EXPECT_THAT(by_vertex[4], ElementsAre(Offer{"zhong", kFull, false}));
  uint64_t status = 0;
  // Drain left vertex 5 exhausted, so there is no current entry to ask for a status. Dropping the
  // vertex and adding its edge again gives a fresh entry at the same place.
  it->ResetFrom(5);
  it->Add(Letter(4, "g"));
  it->PrepareEntries(5);
  ASSERT_TRUE(it->GetStatusId(&status));
  lib::lattice::Range range;
  ASSERT_TRUE(it->GetPathRange(status, &range));
  // The path starts at vertex 0 and ends at vertex 5, so the status stands for all five edges and
  // not just for the 'g' that was added again.
  EXPECT_EQ(range.begin, 0);
  EXPECT_EQ(range.end, 5);

  // The lexicon view walks the same letters to "zhong", with its token and prefix scores.
  std::unique_ptr<keyboard::decoder::LexiconInterface> lexicon(
      dictionary->GetTraversableLexiconInterface(""));
  ASSERT_NE(lexicon, nullptr);
  EXPECT_TRUE(lexicon->HasPrefixProbabilities());
  keyboard::decoder::LexiconNode node = lexicon->GetRootNode();
  for (char letter : letters) {
    std::vector<keyboard::decoder::LexiconNode> children;
    // The child list is new at each step, so a search cannot hit nodes left over from the level
    // above.
    lexicon->GetChildren(node, &children);
    const auto next = std::find_if(children.begin(), children.end(),
                                   [&](const auto& child) { return child.code == letter; });
    ASSERT_NE(next, children.end()) << letter;
    // The node is copied out because the list that holds it is destroyed at the end of the turn.
    node = *next;
  }
  EXPECT_EQ(lexicon->GetKey(node), "zhong");
  float term = 0;
  ASSERT_TRUE(lexicon->TermLogProb(node, &term));
  // Scores are stored as levels, so the value read back can differ a little from -4.2. The
  // tolerance of 20/255, about 0.078, agrees with the levels in the layout test: 1.0 divided by it
  // is 12.75, stored as 13, and 3.0 gives 38.25, stored as 38.
  EXPECT_NEAR(term, -4.2f, 20.0f / 255);
  float prefix = 0;
  ASSERT_TRUE(lexicon->PrefixLogProb(node, &prefix));
  // No source in the list goes on past "zhong", so the best score below this node is the token's
  // own.
  EXPECT_NEAR(prefix, -4.2f, 20.0f / 255);
}

TEST(ForwardTokenDictionaryTest, ImageIsLaidOutSectionBySectionAndEveryTruncationFails) {
  const auto dictionary = Build({{"ab", -1.0f}, {"b", -3.0f}}, Scored());
  ASSERT_NE(dictionary, nullptr);
  const std::string image = writer::DictionaryImage(*dictionary);
  EXPECT_EQ(image.size(), dictionary->GetSerializedSizeInBytes());
  // After the trie: the metadata string, then the five tables.
  const std::string meta = Scored().SerializeAsString();
  // The metadata is found by searching for its length followed by its bytes, so the test does not
  // need to know how long the trie before it is.
  size_t at = image.find(U32(static_cast<uint32_t>(meta.size())) + meta);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(at % 8, 0u);
  at += 4 + meta.size();
  // Moves up to the next multiple of 8. An offset that leaves 5 gains 3; the outer remainder turns
  // a gain of 8 into 0 when the offset is aligned already.
  at += (8 - at % 8) % 8;
  // Token ids (1 | category, 2 | category): 2 values of 30 bits in one 8-byte word.
  const uint64_t id1 = 1 | uint64_t{kCategory} << 29;
  // With the category at bit 29 an id takes 30 bits. The second id therefore starts at bit 30 of
  // the packed word and ends at bit 59, so both fit in 64 bits.
  const uint64_t id2 = 2 | uint64_t{kCategory} << 29;
  // A table is a u32 count, a u32 bit width and then the packed values, filled up to a multiple of
  // 8 bytes. The two tables after this one need 12 and 4 bits, which explains their extra zero
  // word.
  EXPECT_EQ(image.substr(at, 16), U32(2) + U32(30) + U64(id1 | id2 << 30));
  at += 16;
  // Scores: levels 13 (cost 1.0) and 38 (cost 3.0), 6 bits each.
  EXPECT_EQ(image.substr(at, 16), U32(2) + U32(6) + U32(13 | 38 << 6) + U32(0));
  at += 16;
  // Source lengths 2 and 1.
  EXPECT_EQ(image.substr(at, 16), U32(2) + U32(2) + U32(2 | 1 << 2) + U32(0));
  // The prefix scores close the image: u64 length, one byte per trie node, padding.
  // Four nodes: "", "a", "ab", "b".
  EXPECT_EQ(image.substr(image.size() - 16, 8), U64(4));
  EXPECT_EQ(image.substr(image.size() - 4), std::string(4, '\0'));

  ForwardTokenDictionary loaded;
  const absl::StatusOr<size_t> used = loaded.LoadFromMemoryChunk(ChunkOf(image), "");
  ASSERT_TRUE(used.ok()) << used.status();
  // The loader reports how many bytes it used. It must equal the whole image, padding included,
  // and writing the loaded dictionary again must give the same bytes.
  EXPECT_EQ(*used, image.size());
  EXPECT_EQ(writer::DictionaryImage(loaded), image);
  // Tries each shorter length from 0 up to one byte less than the image, so a cut falls inside
  // every section and also on the borders between them.
  for (size_t n = 0; n < image.size(); ++n) {
    ForwardTokenDictionary truncated;
    EXPECT_FALSE(truncated.LoadFromMemoryChunk(ExactChunkOf(image.substr(0, n)), "").ok()) << n;
  }
}

TEST(ForwardTokenDictionaryTest, BrokenSectionsFailWithTheirMessages) {
  MetaData custom = Scored();
  custom.set_encoding_type(MetaData::CUSTOM);
  custom.set_language(69);  // a CJK block
  const auto plain = Build({{"ab", -1.0f}, {"b", -2.0f}}, Scored());
  const auto encoded = Build({{"ab", -1.0f}, {"b", -2.0f}}, custom);
  ASSERT_TRUE(plain != nullptr && encoded != nullptr);
  const std::string image = writer::DictionaryImage(*plain);
  const std::string meta = Scored().SerializeAsString();
  const size_t meta_at = image.find(U32(static_cast<uint32_t>(meta.size())) + meta);

  // A lone 0xFF byte announces a further byte that does not come, so protobuf cannot read even the
  // first field tag. Length, byte and three zeros make 8 bytes, which keeps the section aligned.
  std::string unparsable = image.substr(0, meta_at) + U32(1) + "\xFF" + std::string(3, '\0');
  std::string unregistered = writer::DictionaryImage(*encoded);
  const size_t name_at = unregistered.find("UnicodeBlockEncoding");
  ASSERT_NE(name_at, std::string::npos);
  // The name has 20 characters, so index 19 is its last one. Overwriting one character keeps the
  // length, and the sections behind it stay where they are; the name lookup is what fails.
  unregistered[name_at + 19] = 'X';
  // Too few prefix scores: the length says 0 where the trie has 4 nodes.
  std::string short_scores = image;
  short_scores.replace(short_scores.size() - 16, 16, U64(0));

  const struct {
    std::string image;
    std::string message;
  } cases[] = {
      {unparsable, "[ForwardTokenDictionary] Failed to load the meta data."},
      {unregistered, "[ForwardTokenDictionary] Failed to load the custom token encoding."},
      {short_scores,
       "[ForwardTokenDictionary] The trie, the token tables and the prefix scores disagree."},
      {"", "[ForwardTokenDictionary] Failed to load the underlying trie."},
  };
  for (const auto& c : cases) {
    ForwardTokenDictionary dictionary;
    const absl::StatusOr<size_t> used = dictionary.LoadFromMemoryChunk(ChunkOf(c.image), "");
    ASSERT_FALSE(used.ok());
    EXPECT_EQ(used.status().message(), c.message);
    // After a failed load the object must still report that nothing is loaded, even when the trie
    // or the metadata had been read before the error.
    EXPECT_EQ(dictionary.GetCategory(), TokenDictionaryInterface::kUnloadedCategory);
  }
  // The custom-encoded file itself loads, and its encoded strings decode back.
  ForwardTokenDictionary dictionary;
  ASSERT_TRUE(dictionary.LoadFromMemoryChunk(ChunkOf(writer::DictionaryImage(*encoded)), "").ok());
  TokenValue value;
  // "ab" is the first source, so its code is 1. UpdateEncodedString fills the value's text from
  // this id, and the call below reads that text back into the source.
  value.token_code = 1 | uint64_t{kCategory} << 29;
  ASSERT_TRUE(dictionary.UpdateEncodedString(&value));
  std::vector<std::string> tokens;
  std::vector<int> languages;
  int position = 0;
  ASSERT_TRUE(dictionary.GetTokenStringsFromEncodedString(0, value.text, &position, &tokens,
                                                          &languages));
  EXPECT_THAT(tokens, ElementsAre("ab"));
  EXPECT_THAT(languages, ElementsAre(69));
}

TEST(ForwardTokenDictionaryTest, Utf8EncodingReplacesTheEscapedByteOfNonLiteralIds) {
  MetaData meta = Scored();
  meta.set_encoding_type(MetaData::UTF8);
  meta.set_escaped_byte(0x8A);
  // These codes are chosen for their UTF-8 form, so the tokens are written out here and not made
  // by Build, which would number them from 1.
  std::vector<writer::ForwardToken> tokens = {
      {"e", 0xCA, -1.0f}, {"f", 0xCB, -1.0f}, {"g", 0xCC, -1.0f}};
  const auto dictionary = writer::BuildForwardTokenDictionary(tokens, meta);
  ASSERT_NE(dictionary, nullptr);
  TokenValue value;
  value.token_code = 0xCA;
  ASSERT_TRUE(dictionary->UpdateEncodedString(&value));
  // U+00CA is C3 8A in UTF-8. Its last byte equals the escaped byte 0x8A and is replaced by 0xFF,
  // a byte that does not occur in valid UTF-8 and so can be told apart when decoding.
  EXPECT_EQ(value.text, "\xC3\xFF");
  value.token_code = 0xCA | token_id::kLiteralBit;
  ASSERT_TRUE(dictionary->UpdateEncodedString(&value));
  // With the literal bit set the same code keeps its plain UTF-8 bytes, which keeps literal
  // characters distinct from dictionary tokens.
  EXPECT_EQ(value.text, "\xC3\x8A");

  std::vector<std::string> sources;
  std::vector<int> languages;
  int position = 0;
  EXPECT_TRUE(dictionary->GetTokenStringsFromEncodedString(0, "\xC3\xFF\xC3\x8B\xC3\x8C",
                                                           &position, &sources, &languages));
  // Three characters of two bytes each were read, so the position ends at 6. C3 FF goes back to
  // 0xCA, while C3 8B and C3 8C are the unescaped 0xCB and 0xCC.
  EXPECT_EQ(position, 6);
  EXPECT_THAT(sources, ElementsAre("e", "f", "g"));
  EXPECT_THAT(languages, ElementsAre(kLanguage, kLanguage, kLanguage));
  // A code no token has stops the walk.
  position = 0;
  EXPECT_FALSE(dictionary->GetTokenStringsFromEncodedString(0, "\xC3\x8D", &position, &sources,
                                                            &languages));
}

TEST(ForwardTokenDictionaryTest, EmptyTokenEncodesAsNothing) {
  MetaData meta = Scored();
  meta.set_empty_token_key("%");
  const auto dictionary = Build({{"%", -1.0f}, {"a", -1.0f}}, meta);
  ASSERT_NE(dictionary, nullptr);
  // "%" is the first source and so has code 1. The dictionary finds this id from the empty token
  // key in its metadata.
  ASSERT_EQ(dictionary->empty_token_id(), 1 | uint64_t{kCategory} << 29);
  TokenValue value;
  value.token_code = dictionary->empty_token_id();
  ASSERT_TRUE(dictionary->UpdateEncodedString(&value));
  EXPECT_EQ(value.text, "");
}

TEST(ForwardTokenDictionaryTest, DepthFirstSegmentsAreLookedUpLastPushedFirst) {
  const auto dictionary =
      Build({{"a", -1.0f}, {"b", -1.0f}, {"c", -1.0f}, {"ba", -1.0f}, {"ca", -1.0f}}, Scored());
  ASSERT_NE(dictionary, nullptr);
  scoped_destroyable_ptr<TokenDictionaryIterator> it(dictionary->GetIterator());
  ASSERT_TRUE(it);
  // The segments are joined with the last one pushed in front, so pushing "a" and then "b" looks
  // up "ba" and not "ab".
  ASSERT_TRUE(it->PushSource(kCategory, kLanguage, "a"));
  ASSERT_TRUE(it->PushSource(kCategory, kLanguage, "b"));
  EXPECT_TRUE(it->Done());  // nothing is looked up before the separator
  ASSERT_TRUE(it->PushSeparator());
  EXPECT_FALSE(it->PushSource(kCategory, kLanguage, "x"));  // committed
  EXPECT_THAT(Drain(*dictionary, it.get()), ElementsAre(Offer{"ba", kFull, false}));
  // One Pop undoes the separator together with the last source segment. "a" stays, and the
  // iterator accepts sources again.
  ASSERT_TRUE(it->Pop());
  ASSERT_TRUE(it->PushSource(kCategory, kLanguage, "c"));
  ASSERT_TRUE(it->PushSeparator());
  EXPECT_THAT(Drain(*dictionary, it.get()), ElementsAre(Offer{"ca", kFull, false}));
  // The same segments again start the walk anew.
  ASSERT_TRUE(it->PushSeparator());
  EXPECT_THAT(Drain(*dictionary, it.get()), ElementsAre(Offer{"ca", kFull, false}));
  // The separator is not counted: the query holds the segments "a" and "c", although PushSeparator
  // has been called on it twice.
  EXPECT_EQ(it->GetNumQuerySegments(), 2);

  // A target push is accepted; more than one character cannot make a token.
  it->Reset();
  ASSERT_TRUE(it->PushTarget(kCategory, kLanguage, "ab"));
  ScopedLogCapture log;
  TokenValue value;
  EXPECT_FALSE(it->GetTokenValue(&value));
  EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("Only support target token of 1 character")));
  ASSERT_TRUE(it->Pop());
  ASSERT_TRUE(it->PushTarget(kCategory, kLanguage, "\xC3\xA9"));
  ASSERT_FALSE(it->Done());
  ASSERT_TRUE(it->GetTokenValue(&value));
  // U+00E9 needs no dictionary entry. Its token id is the code point itself with the literal bit
  // and the category added.
  EXPECT_EQ(value.token_code, 0xE9 | token_id::kLiteralBit | uint64_t{kCategory} << 29);
  EXPECT_EQ(value.language, kLanguage);
  EXPECT_EQ(it->GetScore(), 0);
  it->Next();
  EXPECT_TRUE(it->Done());
}

TEST(ForwardTokenDictionaryTest, RankingKeepsTheBestUnderTheLimitAndFullMatchesFirst) {
  // Under "x": xa (-1.0), xb (-0.5), and x itself, a full match with a poor score.
  const auto dictionary = Build({{"x", -9.0f}, {"xa", -1.0f}, {"xb", -0.5f}}, Scored());
  ASSERT_NE(dictionary, nullptr);
  const float x = kFull;
  // The full match "x" comes first under any of these limits although its own score of -9.0 is the
  // worst. With a limit of 2 one place is left, and "xb" at -0.5 beats "xa" at -1.0. From 3 on
  // nothing has to be dropped, so the prefix matches keep trie order and are not sorted by score.
  const struct {
    int8_t limit;
    std::vector<Offer> offers;
  } cases[] = {
      {1, {{"x", x, false}}},
      {2, {{"x", x, false}, {"xb", kPrefix, true}}},
      {3, {{"x", x, false}, {"xa", kPrefix, true}, {"xb", kPrefix, true}}},  // trie order
      {127, {{"x", x, false}, {"xa", kPrefix, true}, {"xb", kPrefix, true}}},
  };
  for (const auto& c : cases) {
    // A freshly loaded copy for each case keeps the limit of one case from carrying over into the
    // next.
    ForwardTokenDictionary copy;
    ASSERT_TRUE(copy.LoadFromMemoryChunk(ChunkOf(writer::DictionaryImage(*dictionary)), "").ok());
    copy.SetMaxNumTokens(c.limit);
    scoped_destroyable_ptr<TokenDictionaryIterator> it(copy.GetIterator());
    ASSERT_TRUE(it->PushSource(-1, kLanguage, "x"));
    ASSERT_TRUE(it->PushSeparator());
    // The limit is an int8_t, which a stream would print as a character; the conversion makes the
    // failure message show a number.
    EXPECT_EQ(Drain(copy, it.get()), c.offers) << int{c.limit};
  }
  // Without the full match: the better of two prefix matches under a limit of one.
  const auto two = Build({{"xa", -1.0f}, {"xb", -0.5f}}, Scored());
  ForwardTokenDictionary copy;
  ASSERT_TRUE(copy.LoadFromMemoryChunk(ChunkOf(writer::DictionaryImage(*two)), "").ok());
  copy.SetMaxNumTokens(1);
  scoped_destroyable_ptr<TokenDictionaryIterator> it(copy.GetIterator());
  ASSERT_TRUE(it->PushSource(-1, kLanguage, "x"));
  ASSERT_TRUE(it->PushSeparator());
  EXPECT_THAT(Drain(copy, it.get()), ElementsAre(Offer{"xb", kPrefix, true}));
}

TEST(ForwardTokenDictionaryTest, BreadthFirstTargetsComeFirstAndWildcardsExpand) {
  MetaData meta = Scored();
  meta.set_expansion_key("?");
  for (const char* key : {"a", "b", "c"}) meta.add_expanded_keys(key);
  const auto dictionary = Build({{"a", -1.0f}, {"b", -1.0f}, {"c", -1.0f}}, meta);
  ASSERT_NE(dictionary, nullptr);
  scoped_destroyable_ptr<TokenDictionaryBFSIterator> it(dictionary->GetBFSIterator());
  Input target = Letter(0, "\xC3\xA9");
  target.input_type = TokenDictionaryBFSIterator::kTargetInput;
  target.score = -0.25f;
  // The target and the wildcard are both edges from vertex 0 to 1, so one preparation has to offer
  // the results of both, the target's first.
  it->Add(target);
  it->Add(Letter(0, "?"));
  it->PrepareEntries(1);
  uint64_t status = 0;
  ASSERT_TRUE(it->GetStatusId(&status));
  EXPECT_EQ(status, 1 | uint64_t{1} << 32);
  float weight = 0;
  ASSERT_TRUE(it->GetPathWeight(status, &weight));
  // The weight of the path is the score given with the target input, passed through unchanged.
  EXPECT_EQ(weight, -0.25f);
  TokenValue value;
  ASSERT_TRUE(it->GetTokenValue(&value));
  EXPECT_EQ(value.token_code, 0xE9 | token_id::kLiteralBit | uint64_t{kCategory} << 29);
  it->Next();
  EXPECT_THAT(Drain(*dictionary, it.get()),
              ElementsAre(Offer{"a", kFull, false}, Offer{"b", kFull, false},
                          Offer{"c", kFull, false}));

  // With the default (empty) wildcard and no expansions, an empty input reaches nothing.
  const auto plain = Build({{"a", -1.0f}}, Scored());
  scoped_destroyable_ptr<TokenDictionaryBFSIterator> empty(plain->GetBFSIterator());
  empty->Add(Letter(0, ""));
  empty->PrepareEntries(1);
  EXPECT_TRUE(empty->Done());
}

TEST(ForwardTokenDictionaryTest, EncodedTrieOffersOnlyTheLexicon) {
  MetaData meta = Scored();
  meta.set_encoded_token_trie(true);
  const auto dictionary = Build({{"a", -1.0f}}, meta);
  ASSERT_NE(dictionary, nullptr);
  ScopedLogCapture log;
  EXPECT_EQ(dictionary->GetIterator(), nullptr);
  EXPECT_EQ(dictionary->GetBFSIterator(), nullptr);
  EXPECT_THAT(log.messages(),
              ElementsAre(HasSubstr("Only traverse operation is allowed on token dictionary "
                                    "with encoded token trie"),
                          HasSubstr("with encoded token trie")));
  std::unique_ptr<keyboard::decoder::LexiconInterface> lexicon(
      dictionary->GetTraversableLexiconInterface(""));
  EXPECT_NE(lexicon, nullptr);
}

// A dictionary of one token "abc" (code 1, its id `id`) whose trie holds the source alone,
// so that its only edge label is three bytes long; from parts, the tables as given.
std::unique_ptr<ForwardTokenDictionary> OneLongEdge(uint64_t id, size_t prefix_scores,
                                                    std::vector<uint32_t> lengths = {3}) {
  MemoryChunk range;
  EXPECT_TRUE(range.Resize(4));
  // The value stored with the key packs 0 into the low 16 bits and 1 into the high 16 bits, to go
  // with tables that have a single position, 0.
  const uint32_t word = 0 | 1u << 16;
  std::memcpy(range.GetBasePointer(), &word, 4);
  std::vector<TrieBuilderInterface::Entry> entries(1);
  entries[0].key = "abc";
  entries[0].values.push_back(range);
  std::unique_ptr<TrieInterface> built(
      TrieBuilderFactory::CreateBuilderByTrieName(kMarisaTrieTypeName)->Build({}, &entries));
  // Ownership moves from the interface pointer to the concrete type, because the constructor below
  // takes a MarisaTrie. The cast is unchecked and relies on the builder having been chosen by that
  // trie's name.
  std::unique_ptr<MarisaTrie> trie(static_cast<MarisaTrie*>(built.release()));
  const size_t nodes = trie->image().num_nodes();
  MemoryChunk scores;
  if (prefix_scores != 0) {
    EXPECT_TRUE(scores.Resize(prefix_scores));
    // All nodes get level 13, the same level as the token itself, which stands for a score of
    // about -1.0.
    std::memset(scores.GetBasePointer(), 13, prefix_scores);
  }
  EXPECT_GE(nodes, 2u);
  const std::vector<uint64_t> ids = {id};
  const std::vector<uint32_t> levels = {13};
  const std::vector<uint32_t> codes = {1};
  const std::vector<uint32_t> node_ids = {0};
  return std::make_unique<ForwardTokenDictionary>(
      Scored(), std::move(trie), FlatVector<64>(ids), FlatVector<32>(levels),
      FlatVector<32>(lengths), FlatVector<32>(codes), FlatVector<32>(node_ids), scores, nullptr);
}

TEST(ForwardTokenDictionaryTest, LexiconTermsEndOnlyAtTheLastByteOfAnEdgeAndNotOnInitials) {
  // Eight prefix scores are enough for the few nodes of this trie, so the parts agree and the
  // dictionary counts as loaded.
  const auto dictionary = OneLongEdge(1, 8);
  ASSERT_EQ(dictionary->GetCategory(), kCategory);
  std::unique_ptr<keyboard::decoder::LexiconInterface> lexicon(
      dictionary->GetTraversableLexiconInterface(""));
  ASSERT_NE(lexicon, nullptr);
  std::vector<keyboard::decoder::LexiconNode> path = {lexicon->GetRootNode()};
  for (char letter : std::string("abc")) {
    std::vector<keyboard::decoder::LexiconNode> children;
    lexicon->GetChildren(path.back(), &children);
    // Although the trie stores "abc" as one label, the lexicon has to show it as three steps with
    // one child each, one per byte.
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].code, letter);
    path.push_back(children[0]);
  }
  float score = 0;
  EXPECT_FALSE(lexicon->TermLogProb(path[1], &score));  // "a": inside the edge
  EXPECT_FALSE(lexicon->TermLogProb(path[2], &score));  // "ab"
  EXPECT_EQ(lexicon->GetKey(path[2]), "ab");
  ASSERT_TRUE(lexicon->TermLogProb(path[3], &score));
  EXPECT_NEAR(score, -1.0f, 0.05f);
  EXPECT_EQ(lexicon->GetKey(path[3]), "abc");

  // The same token flagged initial-only is no term.
  const auto initial = OneLongEdge(1 | token_id::kInitialBit, 8);
  std::unique_ptr<keyboard::decoder::LexiconInterface> initial_lexicon(
      initial->GetTraversableLexiconInterface(""));
  keyboard::decoder::LexiconNode node = initial_lexicon->GetRootNode();
  for (int i = 0; i < 3; ++i) {
    std::vector<keyboard::decoder::LexiconNode> children;
    initial_lexicon->GetChildren(node, &children);
    ASSERT_EQ(children.size(), 1u);
    node = children[0];
  }
  EXPECT_FALSE(initial_lexicon->TermLogProb(node, &score));

  // Parts that disagree make no loaded dictionary: too few prefix scores, or position
  // tables of different lengths.
  EXPECT_EQ(OneLongEdge(1, 1)->GetCategory(), TokenDictionaryInterface::kUnloadedCategory);
  EXPECT_EQ(OneLongEdge(1, 8, {3, 3})->GetCategory(),
            TokenDictionaryInterface::kUnloadedCategory);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
