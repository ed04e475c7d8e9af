/*
 * Checks dictionary look-ups, token decoding, accent handling and the reading of data-set images.
 * A small dictionary built in memory pins down the order of callbacks and what their results do,
 * while a second fixture maps the built image and compares it with the source rows. Both feed a
 * Recorder, which turns callbacks into lines of text, so a whole look-up is compared as one list.
 * Later tests cut or damage images and expect either a named failure or reads that stay inside the
 * bytes.
 */
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/dictionary.h"

#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/testing/environment.h"
#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/cjk/ja/i18n_kestrun/base/mmap.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/codec.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/token_decode_iterator.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/dataset_reader.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/reverse_codec.h"
#include "tools/ja_dictionary_writer/dictionary_builder.h"
#include "tools/ja_dictionary_writer/sources.h"

namespace i18n_kestrun::tokenizer {
namespace {

using dictionary::DictionaryFileSection;
using ::lexora::testing::ScopedLogCapture;
using ::lexora::tools::ja::BuildDictionaryImage;
using ::lexora::tools::ja::DictionaryBuilderOptions;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The cost comes before the ids here, but Recorder prints lid and rid first, so a token made with
// 6245, 10, 10 reads as "10/10/6245" in the expectations.
Token MakeToken(std::string key, std::string value, int cost, uint16_t lid, uint16_t rid) {
  Token t;
  t.key = std::move(key);
  t.value = std::move(value);
  t.cost = cost;
  t.lid = lid;
  t.rid = rid;
  return t;
}

// Writes what the callbacks saw as "key" lines and "key/value/lid/rid/cost" lines.
class Recorder : public Dictionary::Callback {
 public:
  // The key is recorded before its result is looked up, so a key that a test skips or stops at
  // still shows in `seen`. Keys without an entry in `on_key` continue.
  ResultType OnKey(std::string_view key) override {
    seen.push_back(std::string(key));
    auto it = on_key.find(std::string(key));
    return it == on_key.end() ? TRAVERSE_CONTINUE : it->second;
  }
  ResultType OnToken(std::string_view key, const Token& token) override {
    std::ostringstream line;
    line << key << "/" << token.value << "/" << token.lid << "/" << token.rid << "/"
         << token.cost;
    seen.push_back(line.str());
    // The count runs over all keys and look-ups made with this recorder. It is incremented before
    // the comparison and so starts at 1, which means the default limit of -1 is not met.
    return ++tokens == stop_after_tokens ? TRAVERSE_DONE : TRAVERSE_CONTINUE;
  }

  std::vector<std::string> seen;
  std::map<std::string, ResultType> on_key;
  int tokens = 0;
  int stop_after_tokens = -1;
};

class DictionaryTest : public ::testing::Test {
 protected:
  // Init receives pointers to the codec and to the image bytes, so both are members that live as
  // long as the dictionary under test.
  void SetUp() override {
    const std::vector<Token> tokens = {
        MakeToken("東", "ひがし", 6245, 10, 10),
        MakeToken("東", "あずま", 9781, 10, 10),
        MakeToken("東京", "とうきょう", 3003, 20, 20),
        MakeToken("京", "きょう", 10243, 30, 31),
        MakeToken("東京湾", "とうきょうわん", 7146, 20, 20),
    };
    auto image = BuildDictionaryImage(tokens, codec_);
    ASSERT_TRUE(image.ok()) << image.status();
    image_ = *image;
    ASSERT_TRUE(dictionary_.Init(&codec_, image_.data(), static_cast<int>(image_.size())));
  }

  ReverseDictionaryCodec codec_;
  std::string image_;
  Dictionary dictionary_;
};

// 東京湾 is stored but is no prefix of 東京都, and 京 does not stand at the start, so neither may appear.
// The two tokens of 東 come back in the order they were built.
TEST_F(DictionaryTest, LookupPrefixVisitsKeysShortestFirst) {
  Recorder recorder;
  dictionary_.LookupPrefix("東京都", &recorder);
  EXPECT_THAT(recorder.seen, ElementsAre("東", "東/ひがし/10/10/6245", "東/あずま/10/10/9781",
                                         "東京", "東京/とうきょう/20/20/3003"));
}

TEST_F(DictionaryTest, CallbackResultsSkipOrEndTheLookup) {
  Recorder skip;
  // TRAVERSE_NEXT_KEY drops the tokens of this key only; the longer key 東京 must still be visited.
  skip.on_key["東"] = Dictionary::Callback::TRAVERSE_NEXT_KEY;
  dictionary_.LookupPrefix("東京都", &skip);
  EXPECT_THAT(skip.seen, ElementsAre("東", "東京", "東京/とうきょう/20/20/3003"));

  Recorder stop;
  // TRAVERSE_DONE from OnKey ends everything before the first token of that key is reported.
  stop.on_key["東"] = Dictionary::Callback::TRAVERSE_DONE;
  dictionary_.LookupPrefix("東京都", &stop);
  EXPECT_THAT(stop.seen, ElementsAre("東"));

  Recorder first_token;
  // Here the stop comes from OnToken: the second reading of 東 and the whole of 東京 must stay
  // unseen.
  first_token.stop_after_tokens = 1;
  dictionary_.LookupPrefix("東京都", &first_token);
  EXPECT_THAT(first_token.seen, ElementsAre("東", "東/ひがし/10/10/6245"));
}

TEST_F(DictionaryTest, LookupExact) {
  Recorder recorder;
  dictionary_.LookupExact("京", &recorder);
  EXPECT_THAT(recorder.seen, ElementsAre("京", "京/きょう/30/31/10243"));
  Recorder none;
  // An exact look-up does not fall back to a stored prefix: 東京都 finds nothing although 東京 exists.
  // The empty key must be harmless and find nothing either.
  dictionary_.LookupExact("東京都", &none);
  dictionary_.LookupExact("", &none);
  EXPECT_THAT(none.seen, ElementsAre());
  Recorder skip;
  // With a single candidate key there is no next key to go to, so skipping leaves just the OnKey
  // line.
  skip.on_key["東"] = Dictionary::Callback::TRAVERSE_NEXT_KEY;
  dictionary_.LookupExact("東", &skip);
  EXPECT_THAT(skip.seen, ElementsAre("東"));
}

TEST(DictionaryInitTest, FailuresNameWhatIsMissing) {
  const ReverseDictionaryCodec codec;
  auto image = BuildDictionaryImage({MakeToken("東", "ひがし", 1, 1, 1)}, codec);
  ASSERT_TRUE(image.ok());
  // The same sections with one left out.
  DictionaryFileCodec file_codec;
  dictionary::DictionaryFile file(&file_codec);
  ASSERT_TRUE(file.OpenFromImage(image->data(), static_cast<int>(image->size())));
  // Rebuilds the image from the sections of the good one, leaving out the named section. The
  // section pointers come from `file`, which was opened on `image`, so both must outlive the
  // calls.
  auto without = [&](const std::string& dropped) {
    std::vector<DictionaryFileSection> sections;
    for (const char* name : {"key", "value", "tokens", "freq_pos"}) {
      if (name == dropped) continue;
      int length = 0;
      const char* data = file.GetSection(name, &length);
      sections.emplace_back(data, length, name);
    }
    std::ostringstream out;
    file_codec.WriteSections(sections, &out);
    return out.str();
  };
  // Every row breaks one thing only: the null codec comes with a good image, and each rebuilt
  // image lacks a single section, so the expected message can be traced to that cause.
  const struct {
    std::string image;
    const dictionary::SystemDictionaryCodecInterface* codec;
    const char* message;
  } cases[] = {
      {*image, nullptr, "codec must not be nullptr"},
      {"junk", &codec, "Failed to open a dictionary file from image"},
      {without("key"), &codec, "Failed to open key trie image."},
      {without("value"), &codec, "Failed to open value trie image."},
      {without("tokens"), &codec, "Failed to open token array image."},
      {without("freq_pos"), &codec, "Failed to get frequent pos section."},
  };
  // Dictionary and log capture are made anew for each row, so a message from an earlier row cannot
  // satisfy a later one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Dictionary dictionary;
    ScopedLogCapture log;
    EXPECT_FALSE(dictionary.Init(c.codec, c.image.data(), static_cast<int>(c.image.size())));
    EXPECT_THAT(log.messages(), Contains(c.message));
  }
}

// Forward dictionaries store "same value as before" and the key itself as values.
TEST(TokenDecodeIteratorTest, ValueShortcuts) {
  const dictionary::InternalSystemDictionaryCodec codec;
  DictionaryBuilderOptions options;
  options.use_value_shortcuts = true;
  // The second token repeats the value before it, the third has the key as its value, and the
  // fourth is the katakana form of the key. However they are stored, each must read back in full
  // with its own ids and cost.
  auto image = BuildDictionaryImage({MakeToken("かな", "仮名", 10, 1, 1),
                                     MakeToken("かな", "仮名", 20, 2, 3),
                                     MakeToken("かな", "かな", 30, 2, 3),
                                     MakeToken("かな", "カナ", 40, 2, 3)},
                                    codec, options);
  ASSERT_TRUE(image.ok()) << image.status();
  Dictionary dictionary;
  ASSERT_TRUE(dictionary.Init(&codec, image->data(), static_cast<int>(image->size())));
  Recorder recorder;
  dictionary.LookupExact("かな", &recorder);
  EXPECT_THAT(recorder.seen, ElementsAre("かな", "かな/仮名/1/1/10", "かな/仮名/2/3/20",
                                         "かな/かな/2/3/30", "かな/カナ/2/3/40"));
}

TEST(TokenDecodeIteratorTest, AccentNumbersFollowTheReading) {
  const ReverseDictionaryCodec codec;
  DictionaryBuilderOptions options;
  // Accent types run parallel to the tokens: 2 goes to ひがし and 0 to あずま. A type of 0 is still
  // written out, as "あずま_0".
  options.accent_types = {2, 0};
  auto image = BuildDictionaryImage(
      {MakeToken("東", "ひがし", 1, 1, 1), MakeToken("東", "あずま", 2, 1, 1)}, codec, options);
  ASSERT_TRUE(image.ok()) << image.status();
  Dictionary dictionary;
  ASSERT_TRUE(dictionary.Init(&codec, image->data(), static_cast<int>(image->size())));
  Recorder recorder;
  dictionary.LookupExact("東", &recorder);
  EXPECT_THAT(recorder.seen, ElementsAre("東", "東/ひがし_2/1/1/1", "東/あずま_0/1/1/2"));
}

// Drives the decode iterator directly on the raw sections, because Recorder shows only finished
// tokens and not the value type or the trie id checked here.
TEST(TokenDecodeIteratorTest, SameValueRepeatsThePreviousValueId) {
  const dictionary::InternalSystemDictionaryCodec codec;
  DictionaryBuilderOptions options;
  options.use_value_shortcuts = true;
  auto image = BuildDictionaryImage({MakeToken("か", "火", 1, 1, 1), MakeToken("か", "火", 2, 1, 1)},
                                    codec, options);
  ASSERT_TRUE(image.ok());
  DictionaryFileCodec file_codec;
  dictionary::DictionaryFile file(&file_codec);
  ASSERT_TRUE(file.OpenFromImage(image->data(), static_cast<int>(image->size())));
  int length = 0;
  const char* value_section = file.GetSection("value", &length);
  storage::louds::LoudsTrie value_trie;
  ASSERT_TRUE(value_trie.Open(reinterpret_cast<const uint8_t*>(value_section),
                              static_cast<size_t>(length)));
  const char* tokens = file.GetSection("tokens", &length);
  storage::louds::BitVectorBasedArray array;
  ASSERT_TRUE(array.Open(reinterpret_cast<const uint8_t*>(tokens), static_cast<size_t>(length)));
  int record_length = 0;
  // か is the only key in this image, so its token records are entry 0 of the array.
  const char* records = array.Get(0, &record_length);
  // `length` is reused by each GetSection call. From here on it must hold the size of this
  // section, since both iterators below divide it by 4 to get the number of entries.
  const char* pos = file.GetSection("freq_pos", &length);
  dictionary::TokenDecodeIterator it(&codec, &value_trie, reinterpret_cast<const uint8_t*>(pos),
                                     static_cast<size_t>(length) / 4, "か",
                                     reinterpret_cast<const uint8_t*>(records),
                                     static_cast<size_t>(record_length));
  ASSERT_FALSE(it.Done());
  const int first_id = it.Get().id_in_value_trie;
  EXPECT_GE(first_id, 0);
  it.Next();
  ASSERT_FALSE(it.Done());
  // The second record only says that its value equals the previous one; the iterator has to carry
  // the trie id over from the first record for the value to resolve to 火.
  EXPECT_EQ(it.Get().value_type, dictionary::TokenInfo::SAME_AS_PREV_VALUE);
  EXPECT_EQ(it.Get().id_in_value_trie, first_id);
  EXPECT_EQ(it.Get().token->value, "火");
  it.Next();
  EXPECT_TRUE(it.Done());

  // Records cut short end the list instead of being read past their end.
  ScopedLogCapture log;
  // The same records, declared to be 2 bytes long. The iterator must notice this while decoding
  // the first token and be done at once.
  dictionary::TokenDecodeIterator cut(&codec, &value_trie, reinterpret_cast<const uint8_t*>(pos),
                                      static_cast<size_t>(length) / 4, "か",
                                      reinterpret_cast<const uint8_t*>(records), 2);
  EXPECT_TRUE(cut.Done());
  EXPECT_THAT(log.messages(), Contains(HasSubstr("past the end")));
}

TEST(AccentTest, RemoveAccentInfoAndSplitNodes) {
  std::string out;
  RemoveAccentInfo("あ_2|い_0", &out);
  EXPECT_EQ(out, "あい");
  // An underscore goes only when digits follow it: "_1" is removed along with the "|", but the one
  // in "か_な" is part of the reading and stays.
  RemoveAccentInfo("か_な_1|き", &out);
  EXPECT_EQ(out, "か_なき");

  Node node;
  node.surface = "仮名";
  node.reading = "か|な";
  node.left_pos = "L";
  node.right_pos = "R";
  node.lid = node.rid = 5;
  // A copy whose reading has no "|", to show that such a node passes through SplitNodes unchanged
  // with its lid of 5.
  Node plain = node;
  plain.reading = "かな";
  std::vector<Node> split;
  SplitNodes({node, plain}, &split);
  // Two pieces from "か|な" plus the plain node. The first piece keeps the surface and takes the
  // left POS on both sides; the following piece gets "*" as its surface and the right POS.
  ASSERT_EQ(split.size(), 3u);
  EXPECT_EQ(split[0].surface, "仮名");
  EXPECT_EQ(split[0].reading, "か");
  EXPECT_EQ(split[0].left_pos, "L");
  EXPECT_EQ(split[0].right_pos, "L");
  EXPECT_EQ(split[0].lid, 0);
  EXPECT_EQ(split[1].surface, "*");
  EXPECT_EQ(split[1].reading, "な");
  EXPECT_EQ(split[1].left_pos, "R");
  EXPECT_EQ(split[2].reading, "かな");
  EXPECT_EQ(split[2].lid, 5);
}

// The image the build writes from the committed sources.
class BuiltDictionaryTest : public ::testing::Test {
 protected:
  // Each step uses the one before: the data set is read from the mapped bytes, and the dictionary
  // is opened on the part of the data set that holds it. The mapping therefore has to stay a
  // member for as long as look-ups run.
  void SetUp() override {
    ASSERT_TRUE(mmap_.Open(
        ::lexora::testing::PathFromEnvironment("LEXORA_JA_DICTIONARY_IMAGE").c_str(), "r"));
    ASSERT_TRUE(DeserializeEmbeddedDataSet(std::string_view(mmap_.begin(), mmap_.size()),
                                           &allocated_, &data_));
    ASSERT_TRUE(dictionary_.Init(&codec_, data_.dictionary.data(),
                                 static_cast<int>(data_.dictionary.size())));
    auto words = ::lexora::tools::ja::ReadWords(
        ::lexora::testing::PathFromEnvironment("LEXORA_JA_DICTIONARY_SOURCES") + "/words.tsv");
    ASSERT_TRUE(words.ok()) << words.status();
    words_ = *std::move(words);
  }

  // The source rows of `surface`, in the recorder's form.
  std::vector<std::string> Rows(const std::string& surface) const {
    // Starts with the key line that Recorder writes first, then adds the rows in source order, so
    // a comparison also checks that tokens of one key keep that order.
    std::vector<std::string> rows = {surface};
    for (const Token& t : words_) {
      if (t.key != surface) continue;
      std::ostringstream line;
      line << t.key << "/" << t.value << "/" << t.lid << "/" << t.rid << "/" << t.cost;
      rows.push_back(line.str());
    }
    return rows;
  }

  Mmap mmap_;
  AllocatedDataSet allocated_;
  EmbeddedDataSet data_;
  ReverseDictionaryCodec codec_;
  Dictionary dictionary_;
  std::vector<Token> words_;
};

TEST_F(BuiltDictionaryTest, LookupsReturnTheRowsOfTheSources) {
  std::vector<std::string> expected = Rows("東");
  ASSERT_GT(expected.size(), 1u);
  const std::vector<std::string> tokyo = Rows("東京");
  // The key line plus exactly one row; a second source row for 東京 would make the fixed text below
  // incomplete.
  ASSERT_EQ(tokyo.size(), 2u);
  EXPECT_EQ(tokyo[1], "東京/とうきょう/331/331/3003");
  expected.insert(expected.end(), tokyo.begin(), tokyo.end());
  Recorder prefix;
  dictionary_.LookupPrefix("東京都", &prefix);
  EXPECT_EQ(prefix.seen, expected);

  Recorder exact;
  dictionary_.LookupExact("東京", &exact);
  EXPECT_EQ(exact.seen, tokyo);

  // Every word of the sources is found with its own row.
  std::map<std::string, std::vector<std::string>> by_surface;
  // Reduces the rows to distinct surfaces, so a surface with several rows is looked up once and
  // compared with all of them together.
  for (const Token& t : words_) by_surface[t.key];
  for (const auto& [surface, unused] : by_surface) {
    Recorder recorder;
    dictionary_.LookupExact(surface, &recorder);
    ASSERT_EQ(recorder.seen, Rows(surface)) << surface;
  }
  ASSERT_GT(data_.pos_strings.size(), 331u);
  EXPECT_THAT(std::string(data_.pos_strings[331]), HasSubstr("名詞,固有名詞,地域"));
}

TEST_F(BuiltDictionaryTest, ImagesCutAtEveryChunkBoundaryAreRefused) {
  const std::string image(mmap_.begin(), mmap_.size());
  // A chunk is a 4-byte size followed by its bytes, and the next chunk starts at a multiple of 4.
  // A dictionary of 10 bytes would end at 14 and put the connection chunk at 16.
  const size_t dictionary_end = 4 + data_.dictionary.size();
  const size_t connection_begin = (dictionary_end + 3) / 4 * 4;
  size_t pos_end = connection_begin + 4 + data_.connection_data.size() + 4;
  // The POS strings lie one after another, each with its terminating zero byte, hence the +1.
  for (const char* s : data_.pos_strings) pos_end += std::strlen(s) + 1;
  const struct {
    size_t cut;
    const char* message;
  } cases[] = {
      {0, "Failed to read the dictionary chunk"},
      {dictionary_end - 1, "Failed to read the dictionary chunk"},
      {connection_begin, "Failed to read the connection data chunk"},
      {connection_begin + 4, "Failed to read the POS string array chunk"},
      {pos_end, "Failed to read rule ID table size"},
      {pos_end + 4, "Failed to read POSMatcher::Range table size"},
      {pos_end + 8, "Failed to read counter suffix pronunciation type chunk"},
      {pos_end + 12, "Failed to read Kanji number model chunk"},
      {pos_end + 16, "Failed to read Kanji number model chunk"},
      {image.size() - 4, "Failed to read Kanji number model chunk"},
  };
  // The cuts after `pos_end` assume a tail of 12 + 24 = 36 bytes. If the layout of the built image
  // changes, this stops the test before its offsets become meaningless.
  ASSERT_EQ(pos_end + 12 + 6 * 4, image.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cut);
    // A vector of 32-bit words gives the copy 4-byte alignment. The extra word rounds the size up,
    // so a cut of 7 gets 2 words, and keeps data() usable when the cut is 0.
    std::vector<uint32_t> words(c.cut / 4 + 1);
    std::memcpy(words.data(), image.data(), c.cut);
    AllocatedDataSet allocated;
    EmbeddedDataSet data;
    ScopedLogCapture log;
    EXPECT_FALSE(DeserializeEmbeddedDataSet(
        std::string_view(reinterpret_cast<const char*>(words.data()), c.cut), &allocated, &data));
    EXPECT_THAT(log.messages(), Contains(c.message));
  }
}

// Damaged images are refused or read without leaving them; the sanitizer builds make any
// stray read fail here.
TEST_F(BuiltDictionaryTest, DamagedDictionaryImagesStayInsideTheirBytes) {
  const std::string original(data_.dictionary.data(), data_.dictionary.size());
  // The fixed seed produces the same damage on every run, so a failing round can be repeated.
  std::mt19937 rng(1);
  lexora::SetLogToStderr(false);
  // Images the loader accepts are looked up; some of them must be, or the loop would
  // prove nothing about the look-ups.
  int looked_up = 0;
  for (int round = 0; round < 300; ++round) {
    std::string image = original;
    // Overwrites 1 to 8 bytes at random places, then the resize below cuts off 0 to 63 bytes at
    // the end.
    for (int flips = 1 + static_cast<int>(rng() % 8); flips > 0; --flips) {
      image[rng() % image.size()] = static_cast<char>(rng());
    }
    image.resize(image.size() - rng() % 64);
    // A heap block of exactly the image's size, so that a read one byte past the end leaves the
    // allocation. A std::string has at least a terminator there, which could hide it.
    std::unique_ptr<char[]> copy(new char[image.size()]);
    std::memcpy(copy.get(), image.data(), image.size());
    Dictionary dictionary;
    // Being refused is a valid outcome for a damaged image; only accepted ones go on to the
    // look-ups.
    if (!dictionary.Init(&codec_, copy.get(), static_cast<int>(image.size()))) continue;
    ++looked_up;
    for (const char* text : {"東京都", "の", "東", "あいうえお"}) {
      Recorder recorder;
      dictionary.LookupPrefix(text, &recorder);
      dictionary.LookupExact(text, &recorder);
    }
  }
  // Turned off above because refused images log errors in many of the 300 rounds; switched back on
  // for the tests that follow.
  lexora::SetLogToStderr(true);
  EXPECT_GT(looked_up, 0);
}

}  // namespace
}  // namespace i18n_kestrun::tokenizer
