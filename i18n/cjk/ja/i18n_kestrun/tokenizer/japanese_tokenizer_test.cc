/*
 * Tests the tokenizer, and the kanji-number parser it relies on, against a small synthetic data
 * set whose costs and ids are known, so expectations can be exact sums. Fixture tests get a
 * freshly initialised tokenizer each and look at results in two ways: as the merged words of a
 * parse, and as the scored lattice, where single nodes, their costs and their fixed links are
 * still visible. The remaining tests prepare images themselves, mainly cut or damaged ones, to
 * check that bad data is refused or survived. An image has to be copied into aligned memory that
 * lives as long as the tokenizer reading it.
 */
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/japanese_tokenizer.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "base/logging.h"
#include "base/testing/environment.h"
#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/cjk/ja/i18n_kestrun/converter/lattice.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/kanji_number_parser.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/reverse_codec.h"
#include "tools/ja_dictionary_writer/synthetic_dataset.h"

namespace i18n_kestrun::tokenizer {
namespace {

using ::lexora::testing::ScopedLogCapture;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Joins the readings with "|", so one string comparison checks both the readings and where the
// words were split; pieces that were merged show no bar between them. A bar is added only once the
// result is non-empty, so an empty first reading would leave no trace.
std::string Readings(const std::vector<Node>& words) {
  std::string out;
  for (const Node& w : words) out += (out.empty() ? "" : "|") + w.reading;
  return out;
}

// Spaces in the text are kept, so "123 |本" also tells which word took the space.
std::string Surfaces(const std::vector<Node>& words) {
  std::string out;
  for (const Node& w : words) out += (out.empty() ? "" : "|") + w.surface;
  return out;
}

// Positions and lengths count bytes, not characters. A kana or kanji here takes three bytes in
// UTF-8, so a span over 東京都 has length 9. The length and reading are given only for type 2, the
// forced reading.
SegmentationConstraint Constraint(int type, uint64_t position, uint64_t length = 0,
                                  std::string reading = "") {
  SegmentationConstraint c;
  c.type = type;
  c.position = position;
  c.length = length;
  c.reading = std::move(reading);
  return c;
}

class JapaneseTokenizerTest : public ::testing::Test {
 protected:
  // A failed assertion here makes gtest skip the test body, so the tests may use tokenizer_
  // without checking it.
  void SetUp() override {
    auto image = lexora::tools::ja::SyntheticDataSetImage();
    ASSERT_TRUE(image.ok()) << image.status();
    // A vector of 32-bit words gives the four-byte alignment the tokenizer's constructor asks for.
    // Dividing by 4 rounds down, and the extra word makes room for the remainder: 10 bytes need 10
    // / 4 + 1 = 3 words.
    words_.assign(image->size() / 4 + 1, 0);
    std::memcpy(words_.data(), image->data(), image->size());
    tokenizer_ = std::make_unique<JapaneseTokenizer>(reinterpret_cast<const char*>(words_.data()),
                                                     image->size(),
                                                     std::make_unique<ReverseDictionaryCodec>());
    ASSERT_TRUE(tokenizer_->initialized());
  }

  // Fails the test, but does not stop it, when the parse is refused; the caller then goes on with
  // whatever list came back.
  std::vector<Node> Parse(std::string_view text,
                          const std::vector<SegmentationConstraint>& constraints = {}) {
    std::vector<Node> words;
    EXPECT_TRUE(tokenizer_->Parse(text, constraints, &words)) << text;
    return words;
  }

  // Holds the image that the tokenizer reads in place. It must stay declared before tokenizer_,
  // because members are destroyed in reverse order and the bytes have to go last.
  std::vector<uint32_t> words_;
  std::unique_ptr<JapaneseTokenizer> tokenizer_;
};

TEST_F(JapaneseTokenizerTest, DictionaryWordsWithTheirReadingsAndPos) {
  // 東京 (1000) + 都 (1200) + noun -> noun 300 beats 東京都 (3500).
  const std::vector<Node> words = Parse("東京都の本");
  EXPECT_EQ(Surfaces(words), "東京|都|の|本");
  EXPECT_EQ(Readings(words), "とうきょう|と|の|ほん");
  EXPECT_EQ(words[0].left_pos, "名詞,一般,*,*,*,*,*");
  EXPECT_EQ(words[0].lid, 1);
  // A counter whose surface and reading are in the counter-suffix map.
  EXPECT_EQ(words[3].left_pos, "名詞,接尾,助数詞,*,*,*,*,ほん");
  EXPECT_EQ(words[3].right_pos, words[3].left_pos);
}

TEST_F(JapaneseTokenizerTest, PathsComeBestFirst) {
  Lattice lattice;
  ASSERT_TRUE(tokenizer_->BuildLattice("東京都", {}, &lattice));
  auto it = tokenizer_->ParseNBest("東京都", {});
  ASSERT_NE(it, nullptr);
  ASSERT_FALSE(it->Done());
  // The forward pass and the backward search must agree: the first path out costs exactly what the
  // forward pass stored at the sentence end.
  EXPECT_EQ(it->cost(), lattice.eos_nodes()->cost);
  std::vector<std::string> paths;
  int previous = 0;
  for (; !it->Done(); it->Next()) {
    // Equal costs are allowed, since two different paths may tie.
    EXPECT_GE(it->cost(), previous);
    previous = it->cost();
    std::vector<Node> words;
    it->Get(&words);
    paths.push_back(Surfaces(words));
  }
  // 50 + 1000 + 300 + 1200 + 100 = 2650; 東京都 50 + 3500 + 100; 東|京|都 and the unknown
  // characters after them.
  ASSERT_GE(paths.size(), 3u);
  EXPECT_EQ(paths[0], "東京|都");
  EXPECT_EQ(paths[1], "東京都");
  EXPECT_EQ(paths[2], "東|京|都");
  EXPECT_TRUE(it->Done());
}

TEST_F(JapaneseTokenizerTest, UnknownWordsAndTheirMerging) {
  Lattice lattice;
  ASSERT_TRUE(tokenizer_->BuildLattice("カタナ", {}, &lattice));
  // Collects the nodes starting at byte 0 as surface/reading/cost. The comparison below is
  // ordered, so it also fixes the order in which the lattice links them.
  std::vector<std::string> at0;
  for (const auto* n = lattice.begin_nodes(0); n != nullptr; n = n->bnext) {
    at0.push_back(n->key + "/" + n->value + "/" + std::to_string(n->wcost));
  }
  // The katakana run read in hiragana, and the one unknown character.
  EXPECT_THAT(at0, ElementsAre("カ/カ/100000", "カタナ/かたな/100000"));
  EXPECT_EQ(Readings(Parse("カタナ")), "かたな");

  // "ー" does not start a run; "・" ends one.
  ASSERT_TRUE(tokenizer_->BuildLattice("ーア・イ", {}, &lattice));
  for (const auto* n = lattice.begin_nodes(0); n != nullptr; n = n->bnext) {
    EXPECT_EQ(n->key, "ー");
  }
  bool run_at_a = false;
  // Byte 3 is where ア starts, after the three bytes of "ー". A key of just "ア" shows that the run
  // stopped before "・".
  for (const auto* n = lattice.begin_nodes(3); n != nullptr; n = n->bnext) {
    run_at_a |= n->key == "ア" && n->value == "あ";
  }
  EXPECT_TRUE(run_at_a);

  // Unknown pieces merge, but not from a lower-case end into an upper-case start.
  const std::vector<Node> words = Parse("abcDef");
  // Every letter could be a piece of its own; a, b, c join and D, e, f join, and only the step
  // from c to D stays a boundary.
  EXPECT_EQ(Surfaces(words), "abc|Def");
  EXPECT_EQ(words[0].left_pos, "UNKNOWN,*,*,*,*,*,*,*");
  EXPECT_EQ(words[0].lid, 0);
}

TEST_F(JapaneseTokenizerTest, DigitRunsUnderConstraintsAreOneNumber) {
  // Bytes 1 and 2 lie between the digits, so the two constraints forbid every split inside "123".
  // The space at byte 3 is left free.
  const std::vector<Node> words = Parse("123 本", {Constraint(1, 1), Constraint(1, 2)});
  // One unknown node over the run, with the number id; the space after it takes the
  // number id too, and number pieces merge.
  EXPECT_EQ(Surfaces(words), "123 |本");
  EXPECT_EQ(words[0].lid, 2);
  Lattice lattice;
  ASSERT_TRUE(tokenizer_->BuildLattice("1 ", {}, &lattice));
  ASSERT_NE(lattice.begin_nodes(1), nullptr);
  EXPECT_EQ(lattice.begin_nodes(1)->lid, 2);
  // Without a constraint the digit and the space come out as one word, although they are separate
  // nodes in the lattice. The next check shows that a required boundary also holds back this
  // merging.
  EXPECT_EQ(Surfaces(Parse("1 ")), "1 ");
  // A type-0 constraint keeps the two number pieces apart.
  EXPECT_EQ(Surfaces(Parse("1 ", {Constraint(0, 1)})), "1| ");
}

TEST_F(JapaneseTokenizerTest, GeneratedKanjiNumbers) {
  // One chain, merged into one number word, with the sound change of 三百.
  std::vector<Node> words = Parse("三百");
  EXPECT_EQ(Surfaces(words), "三百");
  EXPECT_EQ(Readings(words), "さんびゃく");
  EXPECT_EQ(words[0].lid, 2);

  words = Parse("二千万");
  EXPECT_EQ(Readings(words), "にせんまん");

  // A counter ends the chain with the counter-suffix id, and changes its neighbour.
  words = Parse("三本");
  EXPECT_EQ(Surfaces(words), "三|本");
  // Here 本 is read ぼん because of the 三 before it, while the dictionary word in 東京都の本 is read ほん.
  // The changed reading misses the counter-suffix map, so the POS text ends without the eighth
  // field seen there.
  EXPECT_EQ(Readings(words), "さん|ぼん");
  EXPECT_EQ(words[1].lid, 3);
  EXPECT_EQ(words[1].left_pos, "名詞,接尾,助数詞,*,*,*,*");  // ぼん is not in the map

  // 三つ makes no generated node.
  Lattice lattice;
  ASSERT_TRUE(tokenizer_->BuildLattice("三つ", {}, &lattice));
  // A cost of 550 serves as the mark of a generated number node, so this check depends on the
  // costs in the synthetic data.
  for (const auto* n = lattice.begin_nodes(0); n != nullptr; n = n->bnext) {
    EXPECT_NE(n->wcost, 550) << n->key;
  }
}

TEST_F(JapaneseTokenizerTest, ForcedReadings) {
  // A reading that dictionary words produce fixes their chain; the span ends the text, so
  // the sentence end takes the chain's last node.
  const std::vector<SegmentationConstraint> forced = {Constraint(2, 0, 9, "ひがしきょうと")};
  Lattice lattice;
  // Without the constraint 東|京|都 is only the third-best path of this text; the forced reading
  // makes it the result.
  ASSERT_TRUE(tokenizer_->BuildLattice("東京都", forced, &lattice));
  const auto* eos = lattice.eos_nodes();
  ASSERT_NE(eos->fixed_prev, nullptr);
  EXPECT_EQ(eos->fixed_prev->key, "都");
  ASSERT_NE(eos->fixed_prev->fixed_prev, nullptr);
  EXPECT_EQ(eos->fixed_prev->fixed_prev->key, "京");
  // The end takes over the cost of the last fixed node unchanged, with no connection cost added
  // for the final step.
  EXPECT_EQ(eos->cost, eos->fixed_prev->cost);
  EXPECT_EQ(Readings(Parse("東京都", forced)), "ひがし|きょう|と");

  // One that nothing produces keeps its whole-span node and fixes nothing.
  const std::vector<SegmentationConstraint> unknown = {Constraint(2, 0, 6, "ふじ")};
  // The span covers the six bytes of 東京 and leaves の outside, so the sentence end follows an
  // ordinary word and has no fixed link.
  ASSERT_TRUE(tokenizer_->BuildLattice("東京の", unknown, &lattice));
  EXPECT_EQ(lattice.eos_nodes()->fixed_prev, nullptr);
  const std::vector<Node> words = Parse("東京の", unknown);
  EXPECT_EQ(Surfaces(words), "東京|の");
  EXPECT_EQ(words[0].reading, "ふじ");
  EXPECT_EQ(words[0].left_pos, "UNKNOWN,*,*,*,*,*,*,*");
}

TEST_F(JapaneseTokenizerTest, SentenceInitialPenaltyAndCappedCosts) {
  Lattice lattice;
  ASSERT_TRUE(tokenizer_->BuildLattice("の", {}, &lattice));
  // The qualified name is needed: this is the lattice node, while plain Node in this namespace is
  // the word a parse returns.
  const i18n_kestrun::Node* no = nullptr;
  for (auto* n = lattice.begin_nodes(0); n != nullptr; n = n->bnext) {
    if (n->value == "の") no = n;
  }
  ASSERT_NE(no, nullptr);
  // The accumulated cost from the sentence start, not the word's own cost; it comes to 1351.
  EXPECT_EQ(no->cost, 100 + 100 + 1151);

  // 300 unproducible forced readings cost far more than 32 bits hold: the total is capped,
  // never wrapped.
  std::string text;
  std::vector<SegmentationConstraint> forced;
  for (int i = 0; i < 300; ++i) {
    // The size is read before the letter is appended, so constraint i covers exactly byte i, the
    // "z" added just after it.
    forced.push_back(Constraint(2, text.size(), 1, "x"));
    text += "z";
  }
  auto it = tokenizer_->ParseNBest(text, forced);
  ASSERT_NE(it, nullptr);
  ASSERT_FALSE(it->Done());
  // The cap is 1073741823, about half of what a signed 32-bit integer holds.
  EXPECT_EQ(it->cost(), (1 << 30) - 1);
  std::vector<Node> words;
  it->Get(&words);
  EXPECT_EQ(Readings(words), std::string(300, 'x'));  // one merged unknown word
}

TEST_F(JapaneseTokenizerTest, InputLengthLimit) {
  EXPECT_EQ(absl::GetFlag(FLAGS_japanese_tokenizer_max_input_byte_length), 2048);
  std::vector<Node> words;
  // The limit is inclusive and counts bytes: 2048 pass and 2049 are refused. The accepted letters
  // merge into a single unknown word.
  EXPECT_TRUE(tokenizer_->Parse(std::string(2048, 'a'), {}, &words));
  EXPECT_EQ(words.size(), 1u);
  ScopedLogCapture log;
  EXPECT_FALSE(tokenizer_->Parse(std::string(2049, 'a'), {}, &words));
  EXPECT_EQ(tokenizer_->ParseNBest(std::string(2049, 'a'), {}), nullptr);
  EXPECT_FALSE(tokenizer_->Parse("", {}, &words));
  EXPECT_THAT(log.messages(), Contains("Input is too long"));
  EXPECT_THAT(log.messages(), Contains("Input is empty"));
}

// Each case breaks one thing and expects a log message and an unusable tokenizer rather than a
// crash.
TEST(JapaneseTokenizerInitTest, BrokenDataIsRefusedWithoutStopping) {
  auto image = lexora::tools::ja::SyntheticDataSetImage();
  ASSERT_TRUE(image.ok());
  std::vector<uint32_t> words(image->size() / 4 + 1);
  std::memcpy(words.data(), image->data(), image->size());
  const char* aligned = reinterpret_cast<const char*>(words.data());
  struct Case {
    const char* name;
    size_t size;
    const char* message;
  };
  // Both cases pass a pointer to the intact image and falsify only the size, so the refusal must
  // come from checking the size against the contents.
  const Case cases[] = {
      {"cut", image->size() - 1, "Model data is broken or has an unexpected format. "},
      {"empty", 0, "Serialized binary image is broken: size = 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    JapaneseTokenizer tokenizer(aligned, c.size, std::make_unique<ReverseDictionaryCodec>());
    EXPECT_FALSE(tokenizer.initialized());
    std::vector<Node> out;
    EXPECT_FALSE(tokenizer.Parse("東京", {}, &out));
    EXPECT_THAT(log.messages(), Contains(HasSubstr(c.message)));
  }
  // A broken connector, and no codec.
  auto contents = lexora::tools::ja::SyntheticContents();
  // Only the connection data is spoiled and the image is then written anew, so loading gets as far
  // as the connector, and both the specific and the general message are logged.
  contents.connection_data[0] = 0;
  auto bad = lexora::tools::ja::WriteDataSetImage(contents);
  ASSERT_TRUE(bad.ok());
  std::vector<uint32_t> bad_words(bad->size() / 4 + 1);
  std::memcpy(bad_words.data(), bad->data(), bad->size());
  {
    ScopedLogCapture log;
    JapaneseTokenizer tokenizer;
    EXPECT_FALSE(tokenizer.Init(reinterpret_cast<const char*>(bad_words.data()), bad->size(),
                                std::make_unique<ReverseDictionaryCodec>()));
    EXPECT_THAT(log.messages(), Contains("Failed to allocate connector."));
    EXPECT_THAT(log.messages(), Contains("Failed to initialize tokenizer from binary image."));
  }
  {
    ScopedLogCapture log;
    JapaneseTokenizer tokenizer;
    // The image is intact, which leaves the absent codec as the only cause of failure.
    EXPECT_FALSE(tokenizer.Init(aligned, image->size(), nullptr));
    EXPECT_THAT(log.messages(), Contains("Failed to allocate codec."));
  }
  {
    ScopedLogCapture log;
    JapaneseTokenizer tokenizer(std::string("/nonexistent/model.data"),
                                std::make_unique<ReverseDictionaryCodec>());
    EXPECT_FALSE(tokenizer.initialized());
    EXPECT_THAT(log.messages(),
                Contains(HasSubstr("Failed to open the model file by mmap. Please ensure")));
  }
}

// Damaged images are refused or parsed without leaving them; the sanitizer builds make any
// stray read fail here.
TEST(JapaneseTokenizerInitTest, DamagedImagesStayInsideTheirBytes) {
  auto image = lexora::tools::ja::SyntheticDataSetImage();
  ASSERT_TRUE(image.ok());
  // The fixed seed makes every run damage the same bytes, so a failure can be repeated.
  std::mt19937 rng(3);
  lexora::SetLogToStderr(false);
  int usable = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = *image;
    // Overwrites one to six bytes at random places. A byte may be hit twice or receive its old
    // value, so a round can leave the image less damaged than the count suggests.
    for (int flips = 1 + static_cast<int>(rng() % 6); flips > 0; --flips) {
      bytes[rng() % bytes.size()] = static_cast<char>(rng());
    }
    std::unique_ptr<uint32_t[]> copy(new uint32_t[bytes.size() / 4 + 1]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    JapaneseTokenizer tokenizer(reinterpret_cast<const char*>(copy.get()), bytes.size(),
                                std::make_unique<ReverseDictionaryCodec>());
    usable += tokenizer.initialized();
    std::vector<Node> words;
    for (const char* text : {"東京都の本", "三百五十本", "カタナ・ー", "abc 123"}) {
      auto it = tokenizer.ParseNBest(text, {Constraint(2, 0, 3, "ひ")});
      // A refused image gives a null iterator, which the loop skips. Otherwise at most three paths
      // are read, because a text can have a great many.
      for (int i = 0; it != nullptr && !it->Done() && i < 3; ++i, it->Next()) it->Get(&words);
    }
  }
  lexora::SetLogToStderr(true);
  // Guards the test itself: if every damaged image were refused at Init, no parse would have run
  // over damaged data.
  EXPECT_GT(usable, 0);
}

// The parser alone, over the hand-made tables.
// A data set the fuzzer found: its nodes let the best-path search grow without end.
TEST(JapaneseTokenizerInitTest, BestPathSearchOverDamagedDataEnds) {
  std::ifstream in(::lexora::testing::PathFromEnvironment("LEXORA_JA_TOKENIZER_TESTDATA") +
                       "/best_path_explosion.data",
                   std::ios::binary);
  ASSERT_TRUE(in.good());
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The block has exactly the size of the image, so a sanitizer build reports a read even one byte
  // past its end.
  std::unique_ptr<char[]> image(new char[bytes.size()]);
  std::memcpy(image.get(), bytes.data(), bytes.size());
  JapaneseTokenizer tokenizer(image.get(), bytes.size(), std::make_unique<ReverseDictionaryCodec>());
  std::vector<Node> words;
  for (const char* text : {"東京都の本", "三百五十本", "カタカナ・ー", "abc 123"}) {
    // Nothing is expected of the paths, and the image may even be refused; the test passes when
    // the search returns for each text.
    auto it = tokenizer.ParseNBest(text, {});
    for (int i = 0; it != nullptr && !it->Done() && i < 4; ++i, it->Next()) it->Get(&words);
  }
}

// Runs the parser alone and checks the prefix it takes from the text, piece by piece. 三月曜日 yields
// only 三, since 月 does not count as a suffix there, while 一本 changes the sound on both sides of
// the counter.
TEST(KanjiNumberParserTest, PiecesSuffixesAndSoundChanges) {
  const auto contents = lexora::tools::ja::SyntheticContents();
  auto image = lexora::tools::ja::WriteDataSetImage(contents);
  ASSERT_TRUE(image.ok());
  std::vector<uint32_t> words(image->size() / 4 + 1);
  std::memcpy(words.data(), image->data(), image->size());
  AllocatedDataSet allocated;
  EmbeddedDataSet data;
  ASSERT_TRUE(DeserializeEmbeddedDataSet(
      std::string_view(reinterpret_cast<const char*>(words.data()), image->size()), &allocated,
      &data));
  const KanjiNumberParser parser(data);
  struct Case {
    const char* text;
    bool parses;
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    bool suffix;
  };
  const Case cases[] = {
      {"東京", false, {}, false},
      {"三百五十", true, {{"三", "さん"}, {"百", "びゃく"}, {"五", "ご"}, {"十", "じゅう"}}, false},
      {"百百", true, {{"百", "ひゃく"}}, false},  // a unit is not matched twice
      {"二千万", true, {{"二", "に"}, {"千", "せん"}, {"万", "まん"}}, false},
      {"万", false, {}, false},  // a large unit needs a part before it
      {"三月", true, {{"三", "さん"}, {"月", "がつ"}}, true},
      {"三月曜日", true, {{"三", "さん"}}, false},
      {"一本", true, {{"一", "いっ"}, {"本", "ぽん"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts with marked outputs. A failed parse must leave both as they were; a successful one
    // must replace the list, not append to it, and must set the flag to false when no suffix was
    // found.
    std::vector<KanjiNumberParser::Pair> pairs = {{"untouched", ""}};
    bool suffix = true;
    ASSERT_EQ(parser.Parse(c.text, &pairs, &suffix), c.parses);
    if (!c.parses) {
      EXPECT_THAT(pairs, ElementsAre(Pair("untouched", "")));
      EXPECT_TRUE(suffix);
      continue;
    }
    EXPECT_EQ(pairs, c.pairs);
    EXPECT_EQ(suffix, c.suffix);
  }
}

}  // namespace
}  // namespace i18n_kestrun::tokenizer
