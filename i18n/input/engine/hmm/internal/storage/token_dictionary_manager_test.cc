/*
 * Checks how the manager loads, orders, routes to and merges token dictionaries, and how the
 * merged breadth-first iterator and the token coding utilities behave beneath it. The fixture
 * tests enrol dictionaries under ids, name them in a setting through Use, which also refreshes the
 * manager, and then query it. The remaining tests drive one part alone, with a scripted or
 * recording iterator in place of a real one, or with a single dictionary built in memory. Log
 * captures start after the setup whose messages do not matter.
 */
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_manager.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/hmm/internal/storage/merged_token_dictionary_iterators.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/hmm/internal/storage/testing/registered_test_model.h"
#include "i18n/input/engine/hmm/internal/storage/token_coding_utils.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/string_utils.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = ::lexora::tools::input_model_writer;
using ::lexora::testing::ScopedLogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kEngine[] = "zh-en";
constexpr char kUser[] = "default_user";
constexpr int kChinese = 16;
// Also the language the manager reports when its dictionaries differ or none is loaded.
constexpr int kAny = TokenValue::kUnknownLanguage;

// A trie token dictionary of the sources, stored reversed as the engine looks them up,
// with codes 1, 2, ... in order.
std::unique_ptr<TokenDictionary> ReversedTrie(const std::vector<std::string>& sources,
                                              int category, int language,
                                              uint32_t first_code = 1) {
  std::vector<writer::SourceToken> tokens;
  for (size_t i = 0; i < sources.size(); ++i) {
    // "zhong" is stored as "gnohz", which is why the tests push their source tokens spelled
    // backwards.
    tokens.push_back(
        {string_utils::ReverseUTF8String(sources[i]), first_code + static_cast<uint32_t>(i)});
  }
  return writer::BuildTrieTokenDictionary(tokens, category, language, true);
}

// The second number of the range is not an end: 国 is U+56FD, above 0x5200, and is still found.
// Read as a length it takes the range up to 0xA000.
std::unique_ptr<DirectTokenDictionary> Hanzi(int category, int language) {
  return writer::BuildDirectTokenDictionary({category, language, 1, 1}, {{0x4E00, 0x5200}});
}

// A token dictionary whose chunk is the text "category language reversed"; it records the
// options its breadth-first iterator is asked with.
class FakeTokenDictionary : public TokenDictionaryInterface {
 public:
  // The text "1 5 0" gives category 1, language 5 and unreversed strings, so a test can set up any
  // combination without building a real dictionary.
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& /*load_option*/) override {
    std::istringstream fields(std::string(
        reinterpret_cast<const char*>(chunk.GetConstBasePointer()), chunk.GetSize()));
    fields >> category_ >> language_ >> reversed_;
    return chunk.GetSize();
  }
  std::string GetClassName() const override { return "FakeTokenDictionary"; }
  bool Persist(StoragePersisterInterface*) const override { return false; }
  size_t GetSerializedSizeInBytes() const override { return 0; }
  int GetCategory() const override { return category_; }
  int GetLanguage() const override { return language_; }
  TokenDictionaryIterator* GetIterator() const override { return nullptr; }
  TokenDictionaryBFSIterator* GetBFSIterator(
      const DictionaryIteratorOptions& options) const override {
    // Recorded before null is returned, so a test learns the options even though the manager then
    // has no iterator to merge.
    asked_with = options;
    return nullptr;
  }
  bool UpdateEncodedString(TokenValue*) const override { return false; }
  bool GetToken(const TokenValue&, std::string*) const override { return false; }
  bool GetTokenStringsFromEncodedString(int, std::string_view, int*, std::vector<std::string>*,
                                        std::vector<int>*) const override {
    return false;
  }
  bool IsTokenStringReversed() const override { return reversed_ != 0; }

  // Static because the data manager creates the instances itself and the tests hold no pointer to
  // them. The value outlives a test, so one that reads it must set it first.
  static inline DictionaryIteratorOptions asked_with;

 private:
  int category_ = 0;
  int language_ = kAny;
  int reversed_ = 1;
};

// Registration under this name lets the data manager create the class from the type_name that
// EnrollFake fills in.
LX_REGISTER_DATA_MODEL(FakeTokenDictionary, "FakeTokenDictionary")

class TokenDictionaryManagerTest : public ::testing::Test {
 protected:
  TokenDictionaryManagerTest() : manager_(&data_, &settings_, kEngine, kUser, false) {}

  void Enroll(const std::string& id, const TokenDictionaryInterface& dictionary) {
    // A failed ASSERT in a helper leaves just the helper; the calling test goes on.
    ASSERT_TRUE(data_.EnrollData(
        id, DataInfo(proto::TOKEN_DICTIONARY_DATA,
                     engine::testing::ChunkOf(writer::NameHeadedDictionaryImage(dictionary)))));
  }
  void EnrollFake(const std::string& id, const std::string& fields) {
    // The type says that the model class is chosen by type_name rather than by the kind of data.
    DataInfo info(proto::SPECIFIED_TYPE_NAME, engine::testing::ChunkOf(fields));
    info.type_name = "FakeTokenDictionary";
    ASSERT_TRUE(data_.EnrollData(id, info));
  }
  // Syllables (category 1, any language) and hanzi (category 1, Chinese).
  void EnrollChinese() {
    Enroll("syllables", *ReversedTrie({"zhong", "guo", "a"}, 1, kAny));
    Enroll("hanzi", *Hanzi(1, kChinese));
  }

  void Use(const std::vector<std::string>& ids,
           const std::vector<proto::DictionaryIteratorOptions>& options = {}) {
    proto::TokenDictionaryDataSetting setting;
    // The ids keep their order, so a test can list them against the map order and see which one
    // decides.
    for (const std::string& id : ids) setting.add_token_dictionary_id(id);
    for (const proto::DictionaryIteratorOptions& o : options) *setting.add_iterator_options() = o;
    ASSERT_TRUE(settings_.EnrollSetting(kEngine, kUser, proto::TOKEN_DICTIONARY_DATA_SETTING,
                                        setting.SerializeAsString()));
    manager_.RefreshData();
  }

  // The values of a push through a fresh merged iterator.
  std::vector<TokenValue> Push(std::string_view token, bool source, int category = -1,
                               int language = kAny) {
    std::vector<TokenValue> values;
    TokenDictionaryIterator* it = manager_.GetIterator();
    // No iterator and a push that finds nothing both come back as an empty list.
    if (it == nullptr) return values;
    if (source ? it->PushSource(category, language, token)
               : it->PushTarget(category, language, token)) {
      for (; !it->Done(); it->Next()) {
        TokenValue value;
        EXPECT_TRUE(it->GetTokenValue(&value));
        values.push_back(value);
      }
    }
    // Ended here, before a later Use can reload the dictionaries it reads.
    it->Destroy();
    return values;
  }

  // The manager keeps pointers to the two objects above it, so they must be declared first: built
  // before it and destroyed after it.
  DataManager data_;
  SettingManager settings_;
  TokenDictionaryManager manager_;
};

std::vector<uint64_t> Codes(const std::vector<TokenValue>& values) {
  std::vector<uint64_t> codes;
  for (const TokenValue& value : values) codes.push_back(value.token_code);
  return codes;
}

// A Use replaces the whole set, so no case builds on the one before. Dictionaries (1, 3) and (1,
// 5) share a category but not a language, while (1, 3) and (2, 3) are the reverse.
TEST_F(TokenDictionaryManagerTest, MergesByCategoryAndLanguage) {
  EnrollFake("c1l3", "1 3 1");
  EnrollFake("c1l5", "1 5 1");
  EnrollFake("c2l3", "2 3 1");
  struct Case {
    std::vector<std::string> ids;
    int category;
    int language;
  };
  const Case cases[] = {
      {{"c1l3", "c1l5"}, 1, kAny},
      {{"c1l3", "c2l3"}, -1, 3},
      {{"c1l5"}, 1, 5},
      {{}, -2, kAny},
  };
  for (const Case& c : cases) {
    Use(c.ids);
    EXPECT_EQ(manager_.GetCategory(), c.category) << c.ids.size();
    EXPECT_EQ(manager_.GetLanguage(), c.language) << c.ids.size();
  }
  // The last case listed no ids, so there is nothing to merge.
  EXPECT_EQ(manager_.GetIterator(), nullptr);
  EXPECT_EQ(manager_.GetBFSIterator(), nullptr);
  EXPECT_EQ(manager_.GetClassName(), "TokenDictionaryManager");
}

TEST_F(TokenDictionaryManagerTest, UnusableIdsAreLoggedOnceAndTheRestServes) {
  EnrollChinese();
  // This id does resolve to a model, but not to a token dictionary, so it takes the type check in
  // RefTokenDictionary rather than the missing-id path.
  DataInfo payload(proto::SPECIFIED_TYPE_NAME, engine::testing::ChunkOf("x"));
  payload.type_name = testing::kTestModelKey;
  ASSERT_TRUE(data_.EnrollData("payload", payload));
  ScopedLogCapture log;
  Use({"missing", "payload", "syllables"});
  EXPECT_THAT(log.messages(), ElementsAre("Unknown token dictionary data id : missing",
                                          "Unknown token dictionary data id : payload"));
  // The two unusable ids do not count towards the category; one valid dictionary is enough to give
  // 1.
  EXPECT_EQ(manager_.GetCategory(), 1);
  EXPECT_EQ(Push("gnohz", true).size(), 1u);
}

TEST_F(TokenDictionaryManagerTest, DuplicatePairsKeepTheFirstAndMapOrderDecides) {
  // The first codes 7, 5 and 9 show which dictionary a result came from, as all three hold "ba".
  // The category sits from bit 29 up, so code 5 of category 1 reads as 5 | 1 << 29.
  Enroll("b", *ReversedTrie({"ba"}, 2, 3, 7));
  Enroll("a1", *ReversedTrie({"ba", "x"}, 1, 3, 5));
  Enroll("a2", *ReversedTrie({"ba", "only"}, 1, 3, 9));
  Use({"b", "a1", "a2"});
  // Category 1 first although listed second; a2 shares (1, 3) with a1 and is not used.
  EXPECT_THAT(Codes(Push("ab", true)),
              ElementsAre(5 | (uint64_t{1} << 29), 7 | (uint64_t{2} << 29)));
  // "only" is in a2 alone, so an empty result shows that a2 is not asked at all, rather than its
  // duplicates being filtered out.
  EXPECT_TRUE(Push("ylno", true).empty());
}

TEST_F(TokenDictionaryManagerTest, TargetDuplicatesOnceSourceDuplicatesTwice) {
  Enroll("zh", *ReversedTrie({"zhong"}, 1, kChinese));
  Enroll("any", *ReversedTrie({"zhong"}, 1, kAny));
  Use({"zh", "any"});
  // Source matches are kept from both tries, at (1, 16) and (1, 26), although the token and the
  // category are the same.
  EXPECT_EQ(Push("gnohz", true).size(), 2u);
  // Both tries give the literal of a target character, with the same encoded string.
  const std::vector<TokenValue> targets = Push("x", false);
  ASSERT_EQ(targets.size(), 1u);
  // The literal carries the any-language number, although the Chinese trie comes first in map
  // order.
  EXPECT_EQ(targets[0].language, kAny);
  // Category 2 reaches neither dictionary.
  EXPECT_TRUE(Push("gnohz", true, 2).empty());
}

TEST_F(TokenDictionaryManagerTest, LevelsFollowPushesAndPops) {
  EnrollChinese();
  Use({"syllables", "hanzi"});
  TokenDictionaryIterator* it = manager_.GetIterator();
  ASSERT_NE(it, nullptr);
  // At the root there is no level to take back and no token for a separator to follow.
  EXPECT_FALSE(it->Pop());
  EXPECT_FALSE(it->PushSeparator());
  EXPECT_TRUE(it->Done());
  // A push that finds nothing adds no level, which the count of pops below confirms.
  EXPECT_FALSE(it->PushSource(-1, kAny, "nothing"));
  EXPECT_TRUE(it->PushSource(-1, kAny, "gnohz"));
  EXPECT_FALSE(it->Done());
  EXPECT_EQ(it->GetNumQuerySegments(), 1);
  EXPECT_TRUE(it->PushSeparator());
  // One pop undoes the separator and the token together: afterwards the iterator is done and the
  // next pop finds the root.
  EXPECT_TRUE(it->Pop());
  EXPECT_TRUE(it->Done());
  EXPECT_FALSE(it->Pop());
  it->Destroy();
}

TEST_F(TokenDictionaryManagerTest, RoutesValuesToTheirDictionary) {
  Enroll("first", *ReversedTrie({"a"}, 1, 3));
  Enroll("second", *ReversedTrie({"b"}, 2, 5));
  Use({"first", "second"});
  TokenValue unknown;
  // An unknown carries the character in the code itself, here 0x4E2D for 中, so GetToken can spell
  // it although the category 2 dictionary holds just "b".
  unknown.token_code = token_id::kUnknownBit | token_id::CategoryBits(2) | 0x4E2D;
  unknown.language = 9;  // no dictionary's language: bit 28 ignores it
  EXPECT_EQ(manager_.GetTokenDictionary(unknown)->GetCategory(), 2);
  std::string token;
  EXPECT_TRUE(manager_.GetToken(unknown, &token));
  EXPECT_EQ(token, "中");
  TokenValue plain;
  plain.token_code = token_id::CategoryBits(2) | 1;
  plain.language = 5;
  EXPECT_TRUE(manager_.GetToken(plain, &token));
  EXPECT_EQ(token, "b");
  // Category 2 and language 3 are both loaded, but in different dictionaries, and an ordinary code
  // needs the exact pair.
  plain.language = 3;
  EXPECT_EQ(manager_.GetTokenDictionary(plain), nullptr);
  EXPECT_FALSE(manager_.GetToken(plain, &token));
}

TEST_F(TokenDictionaryManagerTest, SyllablesAndHanziGoToKeysAndBack) {
  EnrollChinese();
  Use({"syllables", "hanzi"});
  const std::vector<std::string> syllables = {"zhong", "guo"};
  const std::vector<int> languages = {kAny, kAny};
  std::vector<TokenValue> values;
  // Values come out last token first. The codes follow the order of enrolment, zhong 1 and guo 2,
  // so the first value has code 2.
  ASSERT_TRUE(token_coding_utils::GetReversedTokenValuesFromSourceTokens(
      &manager_, true, syllables, languages, &values));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].token_code & token_id::kCodeMask, 2u);  // guo
  EXPECT_EQ(values[1].token_code & token_id::kCodeMask, 1u);  // zhong
  std::string key;
  // With false the values are written last first, which undoes their reversal: the key holds
  // zhong, then guo.
  token_coding_utils::EncodeReversedTokenValuesToKeyString(values, false, &key);
  std::vector<std::string> tokens;
  std::vector<int> token_languages;
  // With false the tokens keep the order of the key; the decode at the end of this test passes
  // true and gets them turned round.
  ASSERT_TRUE(token_coding_utils::DecodeTokensFromKeyString(&manager_, key, false, &tokens,
                                                            &token_languages));
  EXPECT_THAT(tokens, ElementsAre("zhong", "guo"));
  EXPECT_THAT(token_languages, ElementsAre(kAny, kAny));

  // The same vector is passed again, and the size check shows that the two syllable values were
  // replaced, not added to.
  ASSERT_TRUE(token_coding_utils::GetReversedTokenValuesFromTargetString(&manager_, "中国",
                                                                         &values));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].token_code & token_id::kCodeMask, 0x56FDu);  // 国
  EXPECT_EQ(values[1].token_code & token_id::kCodeMask, 0x4E2Du);  // 中
  EXPECT_EQ(values[0].text, "国");  // the direct dictionary's encoding, not a trie literal
  token_coding_utils::EncodeReversedTokenValuesToKeyString(values, false, &key);
  tokens.clear();
  token_languages.clear();
  ASSERT_TRUE(token_coding_utils::DecodeTokensFromKeyString(&manager_, key, true, &tokens,
                                                            &token_languages));
  EXPECT_THAT(tokens, ElementsAre("国", "中"));
}

TEST_F(TokenDictionaryManagerTest, UndecodableKeysGiveNothing) {
  EnrollChinese();
  Use({"syllables"});
  std::vector<TokenValue> values;
  const std::vector<std::string> syllables = {"zhong", "guo"};
  const std::vector<int> languages = {kAny, kAny};
  ASSERT_TRUE(token_coding_utils::GetReversedTokenValuesFromSourceTokens(
      &manager_, true, syllables, languages, &values));
  std::string key;
  token_coding_utils::EncodeReversedTokenValuesToKeyString(values, false, &key);
  // A cut varint, and a code the dictionary lacks, after a token that decodes.
  for (const std::string& bad : {key + "\x80", key + "\x7e"}) {
    std::vector<std::string> tokens;
    std::vector<int> token_languages;
    EXPECT_FALSE(token_coding_utils::DecodeTokensFromKeyString(&manager_, bad, false, &tokens,
                                                               &token_languages));
    EXPECT_TRUE(tokens.empty());
    EXPECT_TRUE(token_languages.empty());
  }
  int position = 0;
  std::vector<std::string> tokens;
  std::vector<int> token_languages;
  // The key would decode from position 0, but category -1 is turned away before a dictionary is
  // asked, so the position does not move.
  EXPECT_FALSE(manager_.GetTokenStringsFromEncodedString(-1, key, &position, &tokens,
                                                         &token_languages));
  EXPECT_EQ(position, 0);
}

TEST_F(TokenDictionaryManagerTest, OptionsReachOnlyListedDictionaries) {
  EnrollFake("listed", "1 3 1");
  EnrollFake("unlisted", "2 3 1");
  proto::DictionaryIteratorOptions listed;
  listed.set_data_id("listed");
  // The two flags get opposite values, so a mix-up between them would show in the checks below.
  listed.set_field_1(false);
  listed.set_field_2(true);
  proto::DictionaryIteratorOptions unlisted = listed;
  unlisted.set_data_id("unlisted");
  ScopedLogCapture log;
  Use({"listed"}, {listed, unlisted});
  // The second options entry names an id that is enrolled but not in the dictionary list. It
  // resolves, so it is not logged, and it has no effect on the iterators.
  EXPECT_TRUE(log.messages().empty());
  // Clears what an earlier test or call may have recorded.
  FakeTokenDictionary::asked_with = DictionaryIteratorOptions::Defaults();
  // Null because the fake gives no iterator, but it has been asked by then, and so has recorded
  // its options.
  EXPECT_EQ(manager_.GetBFSIterator(), nullptr);
  EXPECT_EQ(FakeTokenDictionary::asked_with.accept_empty_input, 0);
  EXPECT_EQ(FakeTokenDictionary::asked_with.accept_duplicate_input, 1);
}

TEST_F(TokenDictionaryManagerTest, MixedReversalIsReportedAndObsoleteDataReloads) {
  EnrollFake("reversed", "1 3 1");
  EnrollFake("plain", "1 5 0");
  ScopedLogCapture log;
  // "plain" is listed first but sits at (1, 5), behind "reversed" at (1, 3). The one dictionary
  // that differs from the first gives one message.
  Use({"plain", "reversed"});
  EXPECT_TRUE(manager_.IsTokenStringReversed());  // (1, 3) comes first
  EXPECT_THAT(log.messages(),
              ElementsAre("All underlying token dictionaries must have the same "
                          "IsUsingReversedToken setting."));
  // Neither the setting nor a dictionary has changed since Use, so there is nothing to reload.
  EXPECT_FALSE(manager_.RefreshData());
  EnrollFake("reversed", "2 3 1");  // re-enrolment makes the held copy obsolete
  // The setting text is still the same, so this true comes from the obsolescence check, which
  // reloads from that text.
  EXPECT_TRUE(manager_.RefreshData());
  EXPECT_EQ(manager_.GetCategory(), -1);
  // "reversed" now sits at (2, 3), behind "plain" at (1, 5), so the unreversed dictionary comes
  // first and decides.
  EXPECT_FALSE(manager_.IsTokenStringReversed());
}

// A scripted breadth-first iterator: entries (id, encoded string, range start) served
// after PrepareEntries; it counts the inputs it was given.
class ScriptedBFSIterator : public TokenDictionaryBFSIterator {
 public:
  struct Scripted {
    uint64_t id;
    std::string text;
    int32_t begin;
  };
  // The counter belongs to the test, which can read it after the iterator has been handed to the
  // merged one.
  explicit ScriptedBFSIterator(std::vector<Scripted> entries, int* adds = nullptr)
      : entries_(std::move(entries)), adds_(adds) {}

  void Add(const TokenDictBFSIteratorInput&) override {
    if (adds_ != nullptr) ++*adds_;
  }
  void PrepareEntries(int) override { index_ = 0; }
  void ResetFrom(int) override { index_ = entries_.size(); }
  // The index goes in the low bits and a 12-bit marker in bits 36 to 47, leaving bits 48 and up
  // free for the merged iterator's own index.
  bool GetStatusId(uint64_t* id) const override {
    *id = index_ | (uint64_t{0xABC} << 36);
    return !Done();
  }
  bool GetReversedLatticeEdgePath(uint64_t, std::vector<lib::lattice::EdgeStub>*) const override {
    return true;
  }
  bool GetPathRange(uint64_t id, lib::lattice::Range* range) const override {
    const size_t index = id & 0xFFFF;
    // The marker check also refuses an id that still has a merged index above bit 47, so the
    // merged iterator must strip it before passing the id on.
    if (index >= entries_.size() || (id >> 36) != 0xABC) return false;
    *range = {entries_[index].begin, entries_[index].begin + 1};
    return true;
  }
  bool GetPathWeight(uint64_t, float* weight) const override {
    *weight = 1;
    return true;
  }
  bool GetTokenValue(TokenValue* value) const override {
    if (Done()) return false;
    value->token_code = entries_[index_].id;
    value->text = entries_[index_].text;
    return true;
  }
  // The score is the position in the script, so a test can tell which entries were skipped.
  float GetScore() const override { return static_cast<float>(index_); }
  void Next() override { ++index_; }
  bool Done() const override { return index_ >= entries_.size(); }
  void SetPruner(BFSPrunerInterface*) override {}

 private:
  std::vector<Scripted> entries_;
  size_t index_ = 0;
  int* adds_;
};

TEST(BFSMergedIteratorTest, LiteralDuplicatesOnceOthersAllAndStatusIdsRoute) {
  const uint64_t literal = token_id::kLiteralBit | token_id::CategoryBits(1) | 0x61;
  const uint64_t plain = token_id::CategoryBits(1) | 7;
  // Shared by the first sub-iterator, of category 1, and the third, of category 2. A count of 1
  // after a category 2 input means that the first was passed over.
  int adds = 0;
  std::vector<BFSMergedIterator::Entry> entries = {
      {new ScriptedBFSIterator({{literal, "a", 0}, {plain, "p", 0}}, &adds), 1, 3},
      {new ScriptedBFSIterator({{literal, "a", 0}, {literal, "a", 1}, {plain, "p", 0}}), 1, 5},
      {new ScriptedBFSIterator({{plain, "third", 2}}, &adds), 2, 3},
  };
  BFSMergedIterator merged(std::move(entries));
  // The scripted iterators already stand on their first entries, so the merged one must itself
  // report the end until PrepareEntries is called.
  EXPECT_TRUE(merged.Done());
  TokenDictionaryBFSIterator::TokenDictBFSIteratorInput input;
  input.from = 0;
  input.to = 1;
  input.category = 2;
  merged.Add(input);
  EXPECT_EQ(adds, 1);  // only the category-2 sub-iterator
  merged.PrepareEntries(1);
  std::vector<std::string> texts;
  uint64_t third_status = 0;
  for (; !merged.Done(); merged.Next()) {
    TokenValue value;
    ASSERT_TRUE(merged.GetTokenValue(&value));
    // The value read without a copy is the one a copy gets.
    const TokenValue* current = merged.CurrentTokenValue();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->text, value.text);
    EXPECT_EQ(current->token_code, value.token_code);
    texts.push_back(value.text + std::to_string(value.token_code == literal));
    if (value.text == "third") {
      ASSERT_TRUE(merged.GetStatusId(&third_status));
    }
  }
  // The second iterator's literal over the same range as the first's is dropped, and the one
  // starting at 1 is kept. The plain value comes twice, since just literals are merged.
  EXPECT_THAT(texts, ElementsAre("a1", "p0", "a1", "p0", "third0"));
  EXPECT_EQ(merged.CurrentTokenValue(), nullptr);
  // The index of the sub-iterator counts from 0, so the third entry is 2.
  EXPECT_EQ(third_status >> 48, 2u);
  lib::lattice::Range range;
  ASSERT_TRUE(merged.GetPathRange(third_status, &range));
  EXPECT_EQ(range.begin, 2);
  // Index 2 with both low bits set becomes 3, one past the last of the three entries.
  EXPECT_FALSE(merged.GetPathRange(third_status | (uint64_t{3} << 48), &range));
  // Index 9 names no entry either; this call has no failure result, so it answers 0.
  EXPECT_EQ(merged.GetBitwiseProperty(uint64_t{9} << 48), 0u);

  // Preparing again rewinds the sub-iterators, so the walk that has just ended can start over.
  merged.PrepareEntries(1);
  EXPECT_FALSE(merged.Done());
  input.to = 1;  // ends at the prepared position
  merged.Add(input);
  // An input that ends at the prepared position puts the prepared entries out of date, and they
  // are no longer served.
  EXPECT_TRUE(merged.Done());
  EXPECT_EQ(merged.GetScore(), 0.0f);
}

// One dictionary is read through its sub-iterator directly: its own repeated literal is
// still yielded once, an input of another category still not added, and a status id that
// names another index still routes nowhere.
TEST(BFSMergedIteratorTest, SingleDictionaryKeepsTheChecksOfAMerge) {
  const uint64_t literal = token_id::kLiteralBit | token_id::CategoryBits(1) | 0x61;
  const uint64_t plain = token_id::CategoryBits(1) | 7;
  // Counts for the one sub-iterator, so a skipped input shows as 0.
  int adds = 0;
  std::vector<BFSMergedIterator::Entry> entries = {
      {new ScriptedBFSIterator(
           {{literal, "a", 0}, {plain, "p", 0}, {literal, "a", 0}, {literal, "a", 1}}, &adds),
       1, 3},
  };
  BFSMergedIterator merged(std::move(entries));
  TokenDictionaryBFSIterator::TokenDictBFSIteratorInput input;
  input.from = 0;
  input.to = 1;
  input.category = 2;
  merged.Add(input);
  EXPECT_EQ(adds, 0);
  input.category = 1;
  merged.Add(input);
  EXPECT_EQ(adds, 1);
  merged.PrepareEntries(1);
  std::vector<std::string> seen;
  for (; !merged.Done(); merged.Next()) {
    uint64_t status = 0;
    ASSERT_TRUE(merged.GetStatusId(&status));
    lib::lattice::Range range;
    ASSERT_TRUE(merged.GetPathRange(status, &range));
    // Index 0 is the sole valid one here; bit 48 turns it into 1, which must be refused even
    // though there is nothing to choose between.
    EXPECT_FALSE(merged.GetPathRange(status | (uint64_t{1} << 48), &range));
    // The string joins the text, the start of the range, the score and the status id above bit 36.
    // The last equals the bare marker just because the index is 0.
    seen.push_back(merged.CurrentTokenValue()->text + std::to_string(range.begin) + ":" +
                   std::to_string(static_cast<int>(merged.GetScore())) + ":" +
                   std::to_string(status >> 36));
  }
  // The status ids keep the sub-iterator's bits below the index (0xABC = 2748).
  EXPECT_THAT(seen, ElementsAre("a0:0:2748", "p0:1:2748", "a1:3:2748"));
  uint64_t status = 0;
  EXPECT_FALSE(merged.GetStatusId(&status));
  EXPECT_EQ(merged.GetScore(), 0.0f);
}

// Records what is pushed into it; finds every token but "missing".
class RecordingIterator : public TokenDictionaryIterator {
 public:
  bool PushSource(int, int, std::string_view text) override { return Push(text); }
  bool PushTarget(int, int, std::string_view text) override { return Push(text); }
  bool PushSeparator() override { return false; }
  bool Pop() override {
    if (!pushed_) return false;
    pushed_ = false;
    return true;
  }
  int GetNumQuerySegments() const override { return pushed_ ? 1 : 0; }
  bool GetTokenValue(TokenValue* value) const override {
    value->text = pushes.back();
    // The code is the number of pushes so far and thus never 0 after one, which tells a filled
    // value from an untouched one.
    value->token_code = pushes.size();
    return true;
  }
  float GetScore() const override { return 0; }
  // Pushing "missing" still returns true; the miss shows as an iterator that is done at once, so
  // the code under test must check Done too.
  bool Done() const override { return !pushed_ || pushes.back() == "missing"; }
  void Next() override {}
  void Reset() override {
    pushed_ = false;
    ++resets;
  }

  std::vector<std::string> pushes;
  int resets = 0;

 private:
  bool Push(std::string_view text) {
    pushes.emplace_back(text);
    pushed_ = true;
    return true;
  }
  bool pushed_ = false;
};

TEST(TokenCodingUtilsTest, EncodesInEitherOrder) {
  std::vector<TokenValue> values(3);
  values[0].text = "a";
  values[1].text = "b";
  values[2].text = "c";
  // Old content shows that the function replaces the string instead of appending to it.
  std::string key = "stale";
  token_coding_utils::EncodeReversedTokenValuesToKeyString(values, false, &key);
  EXPECT_EQ(key, "cba");
  token_coding_utils::EncodeReversedTokenValuesToKeyString(values, true, &key);
  EXPECT_EQ(key, "abc");
}

TEST(TokenCodingUtilsTest, LookupsReverseAsToldAndStopAtTheFirstMiss) {
  RecordingIterator it;
  TokenValue value;
  // The overload below takes no reversal argument, so pushing "ab" as "ba" rests on this
  // process-wide flag.
  ASSERT_TRUE(uses_reverse_token_dict.load());
  EXPECT_TRUE(token_dict_utils::GetTokenValue(&it, "ab", kAny, true, &value));
  EXPECT_EQ(it.pushes.back(), "ba");

  ScopedLogCapture log;
  const std::vector<std::string> tokens = {"x", "missing", "z"};
  // The odd language stands beside the missing token, so the log line also proves that languages
  // are matched to tokens by index.
  const std::vector<int> languages = {kAny, 4, kAny};
  std::vector<TokenValue> values;
  it.pushes.clear();
  EXPECT_FALSE(token_coding_utils::GetReversedTokenValuesFromSourceTokens(&it, false, tokens,
                                                                          languages, &values));
  // The walk starts from the last token and ends at the miss, so "x" is not pushed.
  EXPECT_THAT(it.pushes, ElementsAre("z", "missing"));
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].text, "z");
  // The list already has its full size of 3, and the slot of the missed token keeps code 0; had it
  // been read, the recorder would have given 2.
  EXPECT_EQ(values[1].token_code, 0u);
  EXPECT_THAT(log.messages(),
              ElementsAre("Failed to look up token: missing, language: 4, is_source: 1"));
  EXPECT_EQ(it.resets, 2);  // before the walk, and after the miss

  // Fewer languages than tokens is refused before any lookup.
  it.pushes.clear();
  EXPECT_FALSE(token_coding_utils::GetReversedTokenValuesFromSourceTokens(
      &it, false, tokens, std::span<const int>(languages).first(2), &values));
  // An empty record shows that the lengths are compared before the walk starts.
  EXPECT_TRUE(it.pushes.empty());

  // Each character of a target alone, never reversed, last first.
  EXPECT_TRUE(token_coding_utils::GetReversedTokenValuesFromTargetString(&it, "abc", &values));
  EXPECT_THAT(it.pushes, ElementsAre("c", "b", "a"));
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].text, "c");
}

TEST(TokenCodingUtilsTest, MissedLookupLeavesTheTrieAtItsRoot) {
  // The trie stores "ba" with code 1 and "b" with code 2.
  const std::unique_ptr<TokenDictionary> trie = ReversedTrie({"ab", "b"}, 1, kAny);
  TokenDictionaryIterator* it = trie->GetIterator();
  TokenValue value;
  ScopedLogCapture log;
  // The false after the token turns reversal off, so "zb" is looked up as written and is not in
  // the trie.
  EXPECT_FALSE(token_dict_utils::GetTokenValue(it, "zb", false, kAny, true, &value));
  // Succeeds just if the miss left the iterator at the root, as "b" must be matched from there.
  EXPECT_TRUE(token_dict_utils::GetTokenValue(it, "b", false, kAny, true, &value));
  EXPECT_EQ(value.token_code & token_id::kCodeMask, 2u);
  // "ab" is found under its stored form "ba", code 1, with category 1 added at bit 29.
  EXPECT_EQ(token_dict_utils::GetTokenIdOrDie(it, "ab"), (uint64_t{1} << 29) | 1);
  // A token that is not found gives 0 here and the process goes on, whatever the name suggests.
  EXPECT_EQ(token_dict_utils::GetTokenIdOrDie(it, "none"), 0u);
  it->Destroy();
}

TEST(TokenCodingUtilsTest, BreadthFirstLookupAddsOneInputPerCharacter) {
  const std::unique_ptr<DirectTokenDictionary> hanzi = Hanzi(1, kChinese);
  TokenDictionaryBFSIterator* it = hanzi->GetBFSIterator();
  ASSERT_NE(it, nullptr);
  std::vector<TokenValue> values;
  ASSERT_TRUE(token_coding_utils::GetReversedTokenValuesFromTargetString(it, "中国", &values));
  ASSERT_EQ(values.size(), 2u);
  // The characters come last first, so 国 fills the first slot.
  EXPECT_EQ(values[0].token_code & token_id::kCodeMask, 0x56FDu);
  ScopedLogCapture log;
  // "x" lies outside the enrolled range, so the lookup misses and there is no value to store
  // through the null pointer.
  EXPECT_FALSE(token_dict_utils::GetTokenValue(it, "x", false, kChinese, true, nullptr));
  EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("Failed to look up token: x")));
  it->Destroy();
}

TEST_F(TokenDictionaryManagerTest, CategoryOfEnrolledData) {
  EnrollChinese();
  ASSERT_TRUE(data_.EnrollData("words", DataInfo(proto::WORD_ID_TABLE_DATA,
                                                 engine::testing::ChunkOf("x"))));
  EXPECT_EQ(token_category::GetTokenCategory("syllables", &data_), 1);
  // Data of another kind and an id that was not enrolled both give -2, the number an unloaded
  // manager reports.
  EXPECT_EQ(token_category::GetTokenCategory("words", &data_), -2);
  EXPECT_EQ(token_category::GetTokenCategory("missing", &data_), -2);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
