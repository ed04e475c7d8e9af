/*
 * Runs the breadth-first token decoder, created by its registered name, over small input lattices
 * and compares the token lattice it leaves. Two tests search a real syllable dictionary; the
 * others use a scripted one, whose iterator offers exactly the tokens listed for each vertex and
 * records what the decoder hands it. A Script ties the two sides together: the test fills it, and
 * the dictionary and its iterators reach it by pointer, so it has to outlive every decoder using
 * them.
 */
#include "i18n/input/engine/hmm/internal/decoder/bfs_token_decoder.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/hmm/internal/decoder/testing/token_decoder_testing.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = ::lexora::tools::input_model_writer;
using ::lexora::testing::ScopedLogCapture;
using ::testing::ElementsAre;
using lib::lattice::EdgeStub;
using Input = TokenDictionaryBFSIterator::TokenDictBFSIteratorInput;
using EdgeTuple = std::tuple<int, int, uint64_t>;

constexpr int kCategory = 1;
// Has to equal the constant of the same name inside the decoder's source: a path whose earliest
// edge is a bulk token input of this language yields tokens marked as not joinable.
constexpr int kEnglish = 0;
// Token codes carry their category in their own bits, so an expected code is the dictionary's
// small number combined with kCategory.
uint64_t Id(uint64_t code) { return token_id::CategoryBits(kCategory) | code; }

// The factory below is registered once for the whole program and captures nothing from a test, so
// the calls gather in this file-level list. A test that compares them has to clear it first.
testing::RecordingCorrector::Calls corrector_calls;
LX_REGISTER_FACTORY(TokenCorrectorRegisterer, kAutoCorrectorKey,
                    [](const TokenCorrectorContext&) -> std::unique_ptr<TokenCorrector> {
                      return std::make_unique<testing::RecordingCorrector>(&corrector_calls);
                    })

// A breadth-first iterator that records what it is given and, at each vertex, offers the
// tokens a test scripts (status, path, code, score), or fails where told to.
struct ScriptedToken {
  // Tokens that share a status should also share a path, because the iterator looks a path up by
  // status alone and returns the first match.
  uint64_t status = 0;
  std::vector<EdgeStub> path;  // last edge first
  uint64_t code = 0;
  float score = 0;
  // These two flags make GetStatusId or the value getters fail for this token, which drives the
  // decoder's logging and skipping branches.
  bool no_status = false;
  bool no_value = false;
};

// A copy of one Add call, with the text held as a string of its own so that it can be compared
// after the decode. The fields continues and extensible are separator_flags[0] and
// separator_flags[1].
struct Recorded {
  int from;
  int to;
  float score;
  std::string text;
  uint32_t edge_index;
  bool reachable;
  bool continues;
  bool extensible;
  int input_type;
  bool operator==(const Recorded&) const = default;
};

struct Script {
  std::map<int, std::vector<ScriptedToken>> tokens;  // by vertex
  std::vector<Recorded> added;
  std::vector<int> resets;
  BFSPrunerInterface* pruner = nullptr;
  // Raised and lowered by the iterator's constructor and destructor, so a test can see that each
  // decoder has released its iterator.
  int iterators_alive = 0;
  bool holds_values = false;  // the iterator hands out its own copy of each value
};

class ScriptedIterator : public TokenDictionaryBFSIterator {
 public:
  explicit ScriptedIterator(Script* script) : script_(script) { ++script_->iterators_alive; }
  ~ScriptedIterator() override { --script_->iterators_alive; }

  void Add(const Input& input) override {
    script_->added.push_back({input.from, input.to, input.score, std::string(input.text),
                              static_cast<uint32_t>(input.input_edge_index), input.reachable,
                              input.separator_flags[0], input.separator_flags[1],
                              input.input_type});
  }
  void PrepareEntries(int vertex) override {
    // Indexing the map inserts an empty list for a vertex without a script, so Done is true at
    // once there. Later insertions do not move the lists already in a std::map, which keeps the
    // pointer valid.
    current_ = &script_->tokens[vertex];
    index_ = 0;
  }
  void ResetFrom(int vertex) override { script_->resets.push_back(vertex); }
  bool GetStatusId(uint64_t* status) const override {
    if (Done() || token().no_status) return false;
    *status = token().status;
    return true;
  }
  bool GetReversedLatticeEdgePath(uint64_t status, std::vector<EdgeStub>* path) const override {
    // Searches the tokens of all vertices, not just the current one, so a status must not be
    // reused at another vertex with a different path.
    for (const auto& [vertex, tokens] : script_->tokens) {
      for (const ScriptedToken& t : tokens) {
        if (t.status == status) {
          *path = t.path;
          return true;
        }
      }
    }
    return false;
  }
  bool GetPathRange(uint64_t, lib::lattice::Range*) const override { return false; }
  bool GetPathWeight(uint64_t, float*) const override { return false; }
  bool GetTokenValue(TokenValue* value) const override {
    if (Done() || token().no_value) return false;
    value->token_code = token().code;
    // The decoder passes the same TokenValue for one token after another, so both fields are
    // rewritten each time and nothing carries over from the last token.
    value->text.clear();
    return true;
  }
  const TokenValue* CurrentTokenValue() const override {
    // Null sends the decoder on to GetTokenValue. For a token marked no_value both calls fail, and
    // the decoder then logs and skips it whichever way values are handed out.
    if (!script_->holds_values || Done() || token().no_value) return nullptr;
    // One held value serves all tokens: the next call overwrites what the earlier pointer shows.
    // It is mutable because the method is const.
    held_.token_code = token().code;
    held_.text.clear();
    return &held_;
  }
  float GetScore() const override { return token().score; }
  void Next() override { ++index_; }
  // Also true before the first PrepareEntries, when no list has been chosen yet.
  bool Done() const override { return current_ == nullptr || index_ >= current_->size(); }
  void SetPruner(BFSPrunerInterface* pruner) override { script_->pruner = pruner; }

 private:
  const ScriptedToken& token() const { return (*current_)[index_]; }

  Script* script_;
  const std::vector<ScriptedToken>* current_ = nullptr;
  size_t index_ = 0;
  mutable TokenValue held_;
};

class ScriptedDictionary : public TokenDictionaryInterface {
 public:
  explicit ScriptedDictionary(Script* script) : script_(script) {}
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk&, const std::string&) override {
    return 0;
  }
  std::string GetClassName() const override { return "ScriptedDictionary"; }
  bool Persist(StoragePersisterInterface*) const override { return false; }
  size_t GetSerializedSizeInBytes() const override { return 0; }
  int GetCategory() const override { return kCategory; }
  int GetLanguage() const override { return TokenValue::kUnknownLanguage; }
  TokenDictionaryIterator* GetIterator() const override { return nullptr; }
  TokenDictionaryBFSIterator* GetBFSIterator() const override {
    // Every call makes a new iterator on the same script. The caller owns it, and the decoder ends
    // it with Destroy when its dictionary is replaced or when it is itself destroyed.
    return new ScriptedIterator(script_);
  }
  bool UpdateEncodedString(TokenValue*) const override { return false; }
  bool GetToken(const TokenValue&, std::string*) const override { return false; }
  bool GetTokenStringsFromEncodedString(int, std::string_view, int*, std::vector<std::string>*,
                                        std::vector<int>*) const override {
    return false;
  }

 private:
  Script* script_;
};

class BFSTokenDecoderTest : public ::testing::Test {
 protected:
  // Leaves room for the parallel edges the tests add, of which at most three end at one vertex.
  BFSTokenDecoderTest() { input_.set_max_in_edge_num(8); }

  // The in-edge index of the edge (start, text) ending at `end`.
  uint32_t IndexOf(int end, int start, const std::string& text) const {
    const auto* edges = input_.in_edges(static_cast<int16_t>(end));
    for (uint32_t k = 0; edges != nullptr && k < edges->size(); ++k) {
      if ((*edges)[k].start == start && (*edges)[k].text == text) return k;
    }
    ADD_FAILURE() << "no input edge " << start << "-" << end << " " << text;
    return 0;
  }

  // Creating the decoder by name covers its registration too. Tests that change token_setting_ do
  // so before calling this, and the caller's setting is copied so that the in-edge limit can be
  // set to 16 whatever else it asks for.
  std::unique_ptr<TokenDecoderBase> MakeDecoder(const proto::DecoderSetting& setting = {}) {
    std::unique_ptr<TokenDecoderBase> decoder = TokenDecoderBaseRegisterer::Global().Create(
        "BFSTokenDecoder", input_, separators_, &to_end_, &second_to_end_, token_setting_);
    EXPECT_NE(decoder, nullptr);
    proto::DecoderSetting with_room = setting;
    with_room.set_max_token_lattice_in_edges(16);
    decoder->ResetDecoderSetting(with_room);
    return decoder;
  }

  static std::vector<EdgeTuple> Edges(const TokenDecoderBase& decoder) {
    // Sorted by start, end and code, so comparisons made through this helper say nothing about the
    // order of edges within a vertex. The test that checks that order calls TokenEdgeTuples
    // itself.
    std::vector<EdgeTuple> edges = testing::TokenEdgeTuples(decoder);
    std::sort(edges.begin(), edges.end());
    return edges;
  }

  InputLattice input_;
  SeparatorManager separators_;
  LatticeBestPathToEndRecorder to_end_{16};
  LatticeBestPathToEndRecorder second_to_end_{16};
  proto::TokenDecoderSetting token_setting_;
};

std::unique_ptr<ForwardTokenDictionary> Syllables() {
  proto::ForwardTokenDictionaryMetaData meta;
  meta.set_token_category(kCategory);
  meta.set_language(TokenValue::kUnknownLanguage);
  meta.set_has_token_scores(true);
  meta.set_match_type_prefix_scores(true);
  // The number beside each syllable is the code that expectations wrap in Id: zhong is Id(4) and
  // zi is Id(5).
  return writer::BuildForwardTokenDictionary(
      {{"ge", 1, -4.0f}, {"gu", 2, -5.0f}, {"guo", 3, -3.0f}, {"zhong", 4, -4.2f},
       {"zi", 5, -5.0f}},
      meta);
}

TEST_F(BFSTokenDecoderTest, TwoTargetsAndASourceAtOneVertexEachGiveTheirOwnPath) {
  const auto dictionary = Syllables();
  ASSERT_NE(dictionary, nullptr);
  // Three edges span 0 to 1: a typed letter and two bulk targets. Their scores all differ, so a
  // token given the wrong path shows up in its text and its scores.
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, "z", 0, 1)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-2, -1.5f, true, kBulkTargetTokenInput, "\u4E2D",
                                       "\u4E2D", kCategory, TokenValue::kUnknownLanguage, 0, 1)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-3, -2.5f, true, kBulkTargetTokenInput, "\u91CD",
                                       "\u91CD", kCategory, TokenValue::kUnknownLanguage, 0, 1)));
  auto decoder = MakeDecoder();
  decoder->SetTokenDictionary(dictionary.get());
  decoder->DecodeFrom(0);

  // A target's token is its code point with the literal bit, while the typed "z" yields the two
  // syllables that begin with it, zhong and zi. That makes four edges in all.
  const uint64_t literal = token_id::kLiteralBit;
  EXPECT_THAT(Edges(*decoder), ElementsAre(EdgeTuple{0, 1, Id(4)}, EdgeTuple{0, 1, Id(5)},
                                           EdgeTuple{0, 1, Id(literal | 0x4E2D)},
                                           EdgeTuple{0, 1, Id(literal | 0x91CD)}));
  const auto& edges = *decoder->token_lattice().in_edges(1);
  ASSERT_EQ(edges.size(), 4u);
  for (size_t i = 0; i < edges.size(); ++i) {
    const TokenEdge& edge = edges[i];
    EXPECT_EQ(edge.path_length(), 1u);
    std::string token;
    ASSERT_TRUE(dictionary->GetToken(edge.value, &token));
    const bool target = (edge.value.token_code & literal) != 0;
    // Each token covers its own input edge, with that edge's scores.
    EXPECT_EQ(testing::InputTextUnder(*decoder, edge), target ? token : "z") << token;
    // Each input edge was given a second score 0.5 above its first, so the ranking score of the
    // token for U+4E2D is -2 + 0.5 = -1.5. Only the tokens of "z" add the prefix-match log
    // probability to their score, and it stays out of their ranking score.
    const float typed = target ? (token == "\u4E2D" ? -2 : -3) : -1;
    EXPECT_FLOAT_EQ(edge.ranking_score, target ? typed + 0.5f : -0.5f) << token;
    EXPECT_FLOAT_EQ(edge.score, typed + (target ? 0 : ForwardTokenDictionary::
                                                          kPrefixMatchGenerationLogProb))
        << token;
    EXPECT_EQ(edge.value.flag, !target) << token;  // "z" only begins its syllables
  }
}

TEST_F(BFSTokenDecoderTest, ZhonguoThroughTheDataManagerByName) {
  const auto built = Syllables();
  ASSERT_NE(built, nullptr);
  // The dictionary is turned into an image and reached through the manager, so the decoder gets
  // its iterator from the manager, and tokens are read back through it as well.
  testing::EnrolledTokenDictionary enrolled(writer::NameHeadedDictionaryImage(*built));
  ASSERT_TRUE(enrolled.ok());
  TokenDictionaryManager& manager = enrolled.manager();

  const std::string letters = "zhonguo";
  for (size_t i = 0; i < letters.size(); ++i) {
    // Each letter is one edge from i to i + 1, so a token from start to end must cover exactly the
    // letters in that range; the lambda below checks this for every edge.
    ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, letters.substr(i, 1),
                                         static_cast<int16_t>(i), static_cast<int16_t>(i + 1))));
  }
  auto decoder = MakeDecoder();
  decoder->SetTokenDictionary(&manager);
  decoder->DecodeFrom(0);

  // (start, end, syllable, only begun) of every token edge.
  using Token = std::tuple<int, int, std::string, bool>;
  // Reads the lattice afresh on each call, so the same check serves after the second decode.
  auto tokens = [&] {
    std::vector<Token> out;
    const TokenLattice& lattice = decoder->token_lattice();
    for (int v = 0; v < lattice.vertex_count(); ++v) {
      const auto* in_edges = lattice.in_edges(static_cast<int16_t>(v));
      for (size_t i = 0; in_edges != nullptr && i < in_edges->size(); ++i) {
        const TokenEdge& edge = (*in_edges)[i];
        std::string syllable;
        EXPECT_TRUE(manager.GetToken(edge.value, &syllable));
        EXPECT_EQ(testing::InputTextUnder(*decoder, edge),
                  letters.substr(edge.start, edge.end - edge.start));
        out.emplace_back(edge.start, edge.end, syllable, edge.value.flag);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // "zhon" begins zhong and "guo" follows it; "zhong" leaves only "uo", which starts
  // nothing.
  const std::vector<Token> expected = {
      {0, 1, "zhong", true}, {0, 1, "zi", true},    {0, 2, "zhong", true}, {0, 3, "zhong", true},
      {0, 4, "zhong", true}, {0, 5, "zhong", false}, {4, 5, "ge", true},   {4, 5, "gu", true},
      {4, 5, "guo", true},   {4, 6, "gu", false},   {4, 6, "guo", true},   {4, 7, "guo", false}};
  EXPECT_EQ(tokens(), expected);

  // Decoding again from the vertex where "guo" begins gives the same lattice.
  decoder->DecodeFrom(5);
  // The token from 0 to 5 and those from 4 to 6 and 7 start before the vertex decoding restarts
  // from. They come back only if the iterator still holds the partial paths that ended earlier.
  EXPECT_EQ(tokens(), expected);
}

TEST_F(BFSTokenDecoderTest, InputEdgesReachTheIteratorAsTheTokenLatticeAllows) {
  Script script;
  // Tokens over "a" (0-1) and over "b" (1-3): vertex 3 is reachable, 2 is not.
  script.tokens[1] = {{1, {{1, 0}}, 11, 0}};
  // A stub is the end vertex and the in-edge index. Vertex 3 has a single in-edge, "b", which
  // starts at 1, so this token joins the one ending there and makes 3 reachable. Nothing is
  // scripted at 2, which leaves the epsilon's end unreached.
  script.tokens[3] = {{3, {{3, 0}}, 13, 0}};
  ScriptedDictionary dictionary(&script);
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, "a", 0, 1)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, "<epsilon>", 1, 2)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, "b", 1, 3)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.25f, kTypedInput, "c", 2, 4)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, true, kBulkTokenInput, "d", "d", -1,
                                       kEnglish, 2, 4)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, true, kBulkTokenInput, "e", "e", -1,
                                       kEnglish, 3, 5)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, "f", 3, 5)));
  // With this separator, starts at vertex 1 stay allowed under both settings, and the edges
  // leaving it do not continue a word. Vertices 2 and 3 have none.
  separators_.set_separator_at(1, kTokenSeparator);

  for (const bool separator_starts : {false, true}) {
    SCOPED_TRACE(separator_starts);
    // Both rounds share one script, so the edges recorded in the first round have to be dropped.
    script.added.clear();
    // The setting changes only what the edges starting at 3 report as reachable. The bulk "e" is
    // handed over in both rounds, because whether it is skipped depends on the token lattice
    // alone.
    token_setting_.set_start_tokens_at_separators(separator_starts);
    auto decoder = MakeDecoder();
    decoder->SetTokenDictionary(&dictionary);
    // The decoder installs itself as the pruner of its iterator, and the answer checked next shows
    // that it never cuts a path.
    EXPECT_EQ(script.pruner, dynamic_cast<BFSPrunerInterface*>(decoder.get()));
    EXPECT_FALSE(script.pruner->CanPrune(0, 1, 0));
    decoder->DecodeFrom(0);
    // The epsilon reaches the iterator empty; the bulk "d" starting at the unreachable
    // vertex 2 is never given, the typed "c" is, as unreachable; bulk edges neither
    // continue nor extend a word. Without a separator at 3, a start there counts only
    // when tokens may start anywhere.
    const std::vector<Recorded> expected = {
        {0, 1, -0.5f, "a", 0, true, false, true, kTypedInput},
        {1, 2, -0.5f, "", 0, true, false, true, kTypedInput},
        {1, 3, -0.5f, "b", 0, true, false, true, kTypedInput},
        {2, 4, -0.25f, "c", IndexOf(4, 2, "c"), false, true, true, kTypedInput},
        {3, 5, -0.5f, "e", IndexOf(5, 3, "e"), !separator_starts, false, false, kBulkTokenInput},
        {3, 5, -0.5f, "f", IndexOf(5, 3, "f"), !separator_starts, true, true, kTypedInput},
    };
    std::vector<Recorded> added = script.added;
    // Edges ending at one vertex may be given in either order; the end vertex and the text
    // together tell all six apart.
    std::sort(added.begin(), added.end(), [](const Recorded& a, const Recorded& b) {
      return std::tie(a.to, a.text) < std::tie(b.to, b.text);
    });
    EXPECT_EQ(added, expected);
  }
  // Each decoder goes out of scope at the end of its round and must take its iterator with it.
  EXPECT_EQ(script.iterators_alive, 0);
}

TEST_F(BFSTokenDecoderTest, BulkPathsBypassTheFiltersAndEnglishBulkStartsAreNotJoinable) {
  // The legacy filter keeps the edges over the fewest initials: the typed initial "b"
  // loses to "ab", the bulk one is added at once, whichever comes first.
  const uint64_t initial_b = Id(token_id::kInitialBit | 1);
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, "a", 0, 1)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, "b", 1, 2)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, true, kBulkTokenInput, "b", "b", -1,
                                       kEnglish, 1, 2)));
  const uint32_t typed = IndexOf(2, 1, "b");
  // Exactly two edges end at vertex 2, so the index that is not the typed one is the bulk one.
  const uint32_t bulk = 1 - typed;
  proto::DecoderSetting setting;
  setting.set_pinyin_initial_optimization_level(
      proto::DecoderSetting::LEGACY_LEAST_INITIAL_PRUNING);
  for (const bool bulk_first : {true, false}) {
    SCOPED_TRACE(bulk_first);
    Script script;
    script.tokens[1] = {{1, {{1, 0}}, Id(3), 0}};
    // Status 20 is the typed initial over 1 to 2, and status 21 is a token without the initial bit
    // that spans both letters.
    std::vector<ScriptedToken> at2 = {{20, {{2, typed}}, initial_b, 0},
                                      {21, {{2, typed}, {1, 0}}, Id(2), 0}};
    // The bulk token has the same code as the typed initial. Putting it first or last shows that
    // the result does not depend on the order in which the iterator offers them.
    at2.insert(bulk_first ? at2.begin() : at2.end(), {22, {{2, bulk}}, initial_b, 0});
    script.tokens[2] = at2;
    ScriptedDictionary dictionary(&script);
    auto decoder = MakeDecoder(setting);
    decoder->SetTokenDictionary(&dictionary);
    decoder->DecodeFrom(0);
    // The not-joinable bit tells which of the two equal codes survived: the edge from 1 to 2 comes
    // from the bulk input, and the typed one is gone.
    EXPECT_THAT(Edges(*decoder),
                ElementsAre(EdgeTuple{0, 1, Id(3)}, EdgeTuple{0, 2, Id(2)},
                            EdgeTuple{1, 2, initial_b | token_utils::kNotJoinableBit}));
  }
}

TEST_F(BFSTokenDecoderTest, WithoutFiltersBulkPathsStillComeFirstAtTheirVertex) {
  // Nothing filters here, yet a token over a bulk input enters its vertex's list before the
  // typed ones offered ahead of it, whether the bulk input ends at the vertex or before it,
  // and when the decode starts past it.
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, true, kBulkTokenInput, "a", "a", -1,
                                       kEnglish, 0, 1)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, "b", 1, 2)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, "c", 2, 3)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, true, kBulkTokenInput, "c", "c", -1,
                                       kEnglish, 2, 3)));
  // The typed and the bulk "c" span the same vertices, so only the index separates their paths;
  // the bulk one is at 1 - typed_c.
  const uint32_t typed_c = IndexOf(3, 2, "c");
  const uint64_t not_joinable = token_utils::kNotJoinableBit;
  // At vertex 2 the token Id(3) leads although Id(2) is offered first, because its path runs back
  // over the bulk "a". That edge is also its earliest, which is why it carries the not-joinable
  // bit. At vertex 3, Id(5) passes Id(4) in the same way.
  const auto expected = ElementsAre(
      EdgeTuple{0, 1, Id(1) | not_joinable}, EdgeTuple{0, 2, Id(3) | not_joinable},
      EdgeTuple{1, 2, Id(2)}, EdgeTuple{2, 3, Id(5) | not_joinable}, EdgeTuple{2, 3, Id(4)});
  // Alike whether the decoder copies each value or reads the iterator's own and marks a
  // copy of it.
  for (const bool holds_values : {false, true}) {
    Script script;
    // When the iterator holds the value, the decoder gets a const pointer and has to copy the
    // value before setting the bit; otherwise it marks the value it has just read.
    script.holds_values = holds_values;
    script.tokens[1] = {{1, {{1, 0}}, Id(1), 0}};
    script.tokens[2] = {{2, {{2, 0}}, Id(2), 0}, {3, {{2, 0}, {1, 0}}, Id(3), 0}};
    script.tokens[3] = {{4, {{3, typed_c}}, Id(4), 0}, {5, {{3, 1 - typed_c}}, Id(5), 0}};
    ScriptedDictionary dictionary(&script);
    auto decoder = MakeDecoder();
    decoder->SetTokenDictionary(&dictionary);
    decoder->DecodeFrom(0);
    // Compared unsorted, because the order within a vertex is what this test is about.
    EXPECT_THAT(testing::TokenEdgeTuples(*decoder), expected) << "holds values " << holds_values;
    // The bulk "a" ends at vertex 1, which this decode does not enumerate. The decoder has to look
    // for it among the earlier input edges; otherwise Id(2) would enter the lattice at once, ahead
    // of Id(3).
    decoder->DecodeFrom(2);
    EXPECT_THAT(testing::TokenEdgeTuples(*decoder), expected) << "holds values " << holds_values;
  }
}

TEST_F(BFSTokenDecoderTest, OnlyASelectedRangeStopsTokensThatCrossIt) {
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, "a", 0, 1)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, "b", 1, 2)));
  Script script;
  script.tokens[1] = {{1, {{1, 0}}, Id(1), 0}};
  // Status 3 covers "ab" from 0 to 2 and so runs across the end of the range selected below, while
  // status 2 starts exactly at that end.
  script.tokens[2] = {{2, {{2, 0}}, Id(2), 0}, {3, {{2, 0}, {1, 0}}, Id(3), 0}};
  ScriptedDictionary dictionary(&script);
  TokenValue a;
  a.token_code = Id(1);
  const std::vector<EdgeTuple> all = {{0, 1, Id(1)}, {0, 2, Id(3)}, {1, 2, Id(2)}};
  struct Case {
    bool manager;
    bool selected;  // "a" over [0, 1]
    std::vector<EdgeTuple> edges;
  };
  const Case cases[] = {
      {false, false, all}, {true, false, all}, {true, true, {{0, 1, Id(1)}, {1, 2, Id(2)}}}};
  for (const Case& c : cases) {
    auto decoder = MakeDecoder();
    decoder->SetTokenDictionary(&dictionary);
    // The manager works on this decoder's own token lattice, so each case needs a new one.
    TokenSelectionManager selection(&decoder->token_lattice());
    if (c.manager) decoder->SetTokenSelectionManager(&selection);
    decoder->DecodeFrom(0);
    // A token is selected among those the lattice holds.
    if (c.selected) {
      ASSERT_TRUE(selection.SelectToken({0, 1}, a));
      // The first decode put "a" in the lattice so that it could be selected. This one rebuilds
      // the lattice under the selection: the token from 0 to 2 is dropped, and those from 0 to 1
      // and from 1 to 2 stay.
      decoder->DecodeFrom(0);
    }
    EXPECT_EQ(Edges(*decoder), c.edges) << "manager " << c.manager << ", selected " << c.selected;
  }
}

TEST_F(BFSTokenDecoderTest, UnreadableTokensAreSkippedAndOneStatusStoresOnePath) {
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, "a", 0, 1)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-2, -1.0f, kTypedInput, "b", 1, 2)));
  Script script;
  // The second entry fails on its value before its path is read, so status 1 is not remembered
  // yet. The statuses 7, 8 and 9 each fail on their path, and the last two entries then read the
  // path of status 1 once between them.
  script.tokens[1] = {{1, {{1, 0}}, Id(1), 0, /*no_status=*/true},
                      {1, {{1, 0}}, Id(2), 0, false, /*no_value=*/true},
                      {7, {{1, 5}}, Id(3), 0},          // no such input edge
                      {8, {{2, 0}}, Id(7), 0},          // does not end at vertex 1
                      {9, {{1, 0}, {1, 0}}, Id(8), 0},  // a gap before the edge into 1
                      {1, {{1, 0}}, Id(4), -0.25f},
                      {1, {{1, 0}}, Id(5), -0.75f}};
  script.tokens[2] = {{2, {{2, 0}, {1, 0}}, Id(6), 0}};
  ScriptedDictionary dictionary(&script);
  auto decoder = MakeDecoder();
  decoder->SetTokenDictionary(&dictionary);
  // Has to be in place before the decode. The five messages follow the order of the script, one
  // for each skipped token.
  ScopedLogCapture log;
  decoder->DecodeFrom(0);
  EXPECT_THAT(log.messages(), ElementsAre("Error to get status id;", "Failed to get token value.",
                                          "Fail to get path.", "Fail to get path.",
                                          "Fail to get path."));
  EXPECT_THAT(Edges(*decoder), ElementsAre(EdgeTuple{0, 1, Id(4)}, EdgeTuple{0, 1, Id(5)},
                                           EdgeTuple{0, 2, Id(6)}));
  // The two tokens of status 1 share one stored path.
  EXPECT_EQ(decoder->path_store().pool(1).size(), 1u);
  const TokenEdge& long_edge = (*decoder->token_lattice().in_edges(2))[0];
  EXPECT_EQ(testing::InputTextUnder(*decoder, long_edge), "ab");
  // Sums over both input edges: -1 - 2 plus the token's own 0 gives -3, and the second scores -0.5
  // - 1 give -1.5. The token's own score would count only in the first sum.
  EXPECT_FLOAT_EQ(long_edge.score, -3.0f);
  EXPECT_FLOAT_EQ(long_edge.ranking_score, -1.5f);

  // A reset reaches the iterator.
  script.resets.clear();
  decoder->DecodeFrom(2);
  EXPECT_THAT(script.resets, ElementsAre(2));
}

TEST_F(BFSTokenDecoderTest, VerticesWithoutTokensGetTheUnknownTokenWhenAsked) {
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, false, kTypedInput, "x", "y", 0, 1)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, "y", 0, 1)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, "q", 1, 2)));
  Script script;
  // Only vertex 2 has a token, so with the dictionary set the unknown token can appear at vertex 1
  // alone.
  script.tokens[2] = {{2, {{2, 0}}, Id(9), 0}};
  ScriptedDictionary dictionary(&script);
  // An unknown token's code is its character combined with the unknown-token bits; it carries no
  // category, so Id is not used.
  const uint64_t unknown_y = 'y' | token_utils::kUnknownTokenBits;
  const uint64_t unknown_q = 'q' | token_utils::kUnknownTokenBits;
  struct Case {
    bool unknown_tokens;
    bool with_dictionary;
    std::vector<EdgeTuple> edges;
  };
  const Case cases[] = {
      {false, true, {{1, 2, Id(9)}}},
      {true, true, {{0, 1, unknown_y}, {1, 2, Id(9)}}},
      {true, false, {{0, 1, unknown_y}, {1, 2, unknown_q}}},
      {false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.unknown_tokens << c.with_dictionary);
    // Set before the decoder is made, since MakeDecoder passes token_setting_ to it.
    token_setting_.set_use_least_unknown_filter(c.unknown_tokens);
    auto decoder = MakeDecoder();
    // A null dictionary leaves the decoder without an iterator. No vertex then gets a dictionary
    // token, so "q" falls back to its unknown token as well, or to nothing when the setting is
    // off.
    decoder->SetTokenDictionary(c.with_dictionary ? &dictionary : nullptr);
    decoder->DecodeFrom(0);
    EXPECT_EQ(Edges(*decoder), c.edges);
  }
}

TEST_F(BFSTokenDecoderTest, TheCorrectorFollowsEveryDecodedVertex) {
  // The script stays empty, so no vertex gets a token; the corrector has to be called all the
  // same.
  Script script;
  ScriptedDictionary dictionary(&script);
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, "a", 0, 1)));
  ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -0.5f, kTypedInput, "b", 1, 2)));
  auto decoder = MakeDecoder(testing::SettingWithCorrector());
  ASSERT_NE(decoder->corrector(), nullptr);
  decoder->SetTokenDictionary(&dictionary);
  // Cleared after the decoder is set up, so the list holds only the calls this decode makes.
  corrector_calls.clear();
  decoder->DecodeFrom(1);
  // One reset at the starting vertex comes first, then one fill for each vertex from 1 to 2;
  // vertex 0 is left alone.
  EXPECT_EQ(corrector_calls, (testing::RecordingCorrector::Calls{{'r', 1}, {'f', 1}, {'f', 2}}));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
