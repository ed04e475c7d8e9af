/*
 * Exercises the generation model's merged lookups: which dictionaries it takes from its settings,
 * how equal words collapse into one record, and which ids and scores that record keeps. Fake rows
 * sit in a global table, and the enrolled data is just the id under which a loading dictionary
 * finds them. A test adds its fakes, applies settings with Use, which also refreshes the model,
 * and then looks words up. Expected scores come from quantizer levels, where a smaller level means
 * a higher score. The last test swaps the fakes for written dictionaries loaded from files.
 */
#include "i18n/input/engine/hmm/internal/storage/generation_model.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_join.h"
#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/hmm/internal/storage/testing/static_dictionary_testing.h"
#include "i18n/input/engine/hmm/internal/storage/user_dictionary.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::lexora::testing::ScopedLogCapture;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using EntryData = GenerationModelInterface::EntryData;
using Item = proto::DictionaryDataSetting::Item;

// The fixture's model and the enrolment in Use share these two names, so the settings a test
// enrolls are the ones its model reads.
constexpr char kEngine[] = "engine";
constexpr char kUser[] = "user";

// ---------------------------------------------------------------------------------------
// A dictionary of a few rows, created by name through the data registry; it also stands in
// for the user dictionary where a test sets its key levels and counts directly (the
// written end-to-end test below uses the real one).

struct Row {
  // The defaults leave out key payload, value payload and fingerprint, so a row such as {"k", "A"}
  // is enough for tests that look at ids and words alone.
  Row(std::string key, std::string value, int key_level = -1, std::string value_payload = "",
      int fingerprint = -1)
      : key(std::move(key)),
        value(std::move(value)),
        key_level(key_level),
        value_payload(std::move(value_payload)),
        fingerprint(fingerprint) {}

  std::string key;
  std::string value;
  int key_level = -1;         // -1: no key payload
  std::string value_payload;  // empty: none
  int fingerprint = -1;       // -1: the iterator gives none
};

// The count is set freely and need not agree with the rows: one row may report 3000 uses. A
// category of -1 turns into 0xffffffff when it is reported as the supported token category.
struct Fixture {
  std::vector<Row> rows;
  int category = -1;
  bool full_words = true;
  uint32_t count = 0;
};

// Allocated once and not deleted, so no destructor runs at program exit. The test fixture empties
// the map after each test instead.
std::map<std::string, Fixture>& Fixtures() {
  static auto* fixtures = new std::map<std::string, Fixture>;
  return *fixtures;
}

// Fakes listed as system dictionaries implement the user interface too, so it is the item type in
// the settings, not the class, that decides how the model treats them.
class FakeDictionary : public UserDictionaryInterface {
 public:
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string&) override {
    // The chunk carries the fixture's id, not rows, so the fixture must be in the table before the
    // data loads; at() throws for an unknown id. The rows are copied, so clearing the table later
    // does not touch a loaded dictionary.
    fixture_ = Fixtures().at(engine::testing::ChunkBytes(chunk));
    return chunk.GetSize();
  }
  bool Persist(StoragePersisterInterface*) const override { return false; }
  size_t GetSerializedSizeInBytes() const override { return 0; }
  uint32_t Size() const override { return static_cast<uint32_t>(fixture_.rows.size()); }
  uint32_t GetSupportedTokenCategory() const override {
    return static_cast<uint32_t>(fixture_.category);
  }
  bool ValuesAreFullWords() const override { return fixture_.full_words; }
  Iterator* GetKeyIterator(LookupType type) const override { return new It(*this, true, type); }
  Iterator* GetValueIterator(LookupType type) const override { return new It(*this, false, type); }
  // The lookups in these tests are depth-first, so nothing needs a breadth-first iterator.
  BFSIterator* GetBFSKeyIterator(const BFSIteratorOptions&) const override { return nullptr; }
  bool GetKey(uint64_t id, std::string* key) const override {
    if (const Row* row = Find(id)) return *key = row->key, true;
    return false;
  }
  bool GetValue(uint64_t id, std::string* value) const override {
    if (const Row* row = Find(id)) return *value = row->value, true;
    return false;
  }
  // Payloads and fingerprints are refused by id. A lookup has to take them from the iterator while
  // it stands on the entry.
  bool GetKeyValuePayload(uint64_t, MemoryChunk*) const override { return false; }
  bool GetValuePayload(uint64_t, MemoryChunk*) const override { return false; }
  bool GetValueFingerprint(uint64_t, uint16_t*) const override { return false; }
  Editor* Edit() const override { return nullptr; }
  uint32_t GetDictionaryCount() const override { return fixture_.count; }
  void set_base_count(int32_t base_count) override { base_count_ = base_count; }
  int32_t base_count() const override { return base_count_; }

 private:
  // Entry id: row index + 1.
  const Row* Find(uint64_t id) const {
    // Id 0 and ids above the row count give null, which turns into a false return from GetKey and
    // GetValue. With one row, id 1 is the only one that resolves.
    return id >= 1 && id <= fixture_.rows.size() ? &fixture_.rows[id - 1] : nullptr;
  }

  // One class serves both directions: with keys_ set it compares queries with the row keys,
  // otherwise with the values. It keeps a reference to the dictionary, which must therefore
  // outlive it.
  class It : public Iterator {
   public:
    It(const FakeDictionary& d, bool keys, LookupType type) : d_(d), keys_(keys), type_(type) {}
    // Each stack level holds the whole query so far, so pushing "a" and then "b" stores "a" and
    // "ab". A refused push returns before any member changes and leaves the current entries
    // readable.
    bool Push(std::string_view segment) override {
      std::string query = query_.empty() ? "" : query_.back();
      query += segment;
      // Like a trie walk: the push holds while some text goes on with the query.
      if (Match(query, PREFIX_MATCH).empty()) return false;
      // An accepted push can still have no entries. With the key "ab" and an exact lookup, "a" is
      // accepted but matches nothing until "b" follows.
      std::vector<size_t> matches = Match(query, type_);
      query_.push_back(query);
      matches_ = std::move(matches);
      position_ = 0;
      return true;
    }
    bool Pop() override {
      if (query_.empty()) return false;
      query_.pop_back();
      // The matches of the shorter query are computed afresh and reading restarts at the first
      // one; the earlier position is not kept. Popping the last level leaves no matches.
      matches_ = query_.empty() ? std::vector<size_t>() : Match(query_.back(), type_);
      position_ = 0;
      return true;
    }
    int GetNumQuerySegments() const override { return static_cast<int>(query_.size()); }
    // An iterator over values gives no key; the && also keeps the output string untouched in that
    // case.
    bool GetKey(std::string* key) const override { return keys_ && (*key = row().key, true); }
    bool GetValue(std::string* value) const override { return *value = row().value, true; }
    bool GetKeyValuePayload(MemoryChunk* payload) const override {
      // The key payload is a single byte holding the score level. Value lookups and rows with
      // level -1 have none.
      if (!keys_ || row().key_level < 0) return false;
      *payload = engine::testing::ChunkOf(std::string(1, static_cast<char>(row().key_level)));
      return true;
    }
    bool GetValuePayload(MemoryChunk* payload) const override {
      if (row().value_payload.empty()) return false;
      *payload = engine::testing::ChunkOf(row().value_payload);
      return true;
    }
    // The added 1 mirrors Find, so an id read here resolves to the same row through GetKey and
    // GetValue.
    bool GetEntryId(uint64_t* id) const override { return *id = matches_[position_] + 1, true; }
    bool GetValueFingerprint(uint16_t* fingerprint) const override {
      if (row().fingerprint < 0) return false;
      *fingerprint = static_cast<uint16_t>(row().fingerprint);
      return true;
    }
    bool Done() const override { return position_ >= matches_.size(); }
    void Next() override { ++position_; }
    // position_ can stay as it is: with no matches Done is true whatever its value, and the next
    // accepted push sets it to 0.
    void Reset() override { query_.clear(), matches_.clear(); }

   private:
    // Valid only while Done is false, since the position is used as an index without a check.
    const Row& row() const { return d_.fixture_.rows[matches_[position_]]; }
    std::vector<size_t> Match(const std::string& query, LookupType type) const {
      std::vector<size_t> matches;
      for (size_t i = 0; i < d_.fixture_.rows.size(); ++i) {
        const std::string& text = keys_ ? d_.fixture_.rows[i].key : d_.fixture_.rows[i].value;
        // Prefix mode also accepts the text that equals the query, so exact matches are a subset
        // of the prefix matches. Rows are kept in fixture order.
        if (type == EXACT_MATCH ? text == query : text.starts_with(query)) matches.push_back(i);
      }
      return matches;
    }

    const FakeDictionary& d_;
    bool keys_;
    LookupType type_;
    std::vector<std::string> query_;
    std::vector<size_t> matches_;
    size_t position_ = 0;
  };

  Fixture fixture_;
  int32_t base_count_ = 0;
};

// AddFake writes this same name into the data info; the two must stay equal for the registry to
// find the class.
LX_REGISTER_DATA_MODEL(FakeDictionary, "FakeGenerationDictionary")

float Level(int level) { return -Quantizer().table()[level]; }
// A value payload: score level, payload info, flag byte, payload extra.
std::string ValuePayload(uint8_t level, uint32_t info = 0, uint8_t flags = 0, uint32_t extra = 0) {
  std::string bytes(8, '\0');
  // The masks keep info and extra to 24 bits so that neither spills into a neighbouring field. For
  // level 2, info 0x11 and flags 0x01 the bytes are 02 11 00 00 01 00 00 00.
  const uint64_t bits = level | uint64_t{info & 0xffffff} << 8 | uint64_t{flags} << 32 |
                        uint64_t{extra & 0xffffff} << 40;
  // Shifting writes the lowest byte first whatever the byte order of the host.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(bits >> (8 * i));
  return bytes;
}

// The type decides which score of a record the dictionary feeds: system, optional or user. The
// source shows up separately in source_mask, and some tests leave a user dictionary with the
// default system source without changing its role.
Item MakeItem(const std::string& id, proto::DictionaryDataSetting::DictionaryType type,
              proto::DataSourceType source = proto::SYSTEM_DICTIONARY) {
  Item item;
  item.set_data_id(id);
  item.set_dictionary_type(type);
  item.set_data_source(source);
  return item;
}
constexpr auto kSystem = proto::DictionaryDataSetting::SYSTEM_DICTIONARY;
constexpr auto kUserDict = proto::DictionaryDataSetting::USER_DICTIONARY;
constexpr auto kOptional = proto::DictionaryDataSetting::OPTIONAL_DICTIONARY;

// The model is built with pointers to the data and setting managers, so those are declared before
// it: they are constructed first and destroyed last.
class GenerationModelTest : public ::testing::Test {
 protected:
  GenerationModelTest()
      : model_(&data_, &settings_, kEngine, kUser, proto::DECODING_DICTIONARY_DATA_SETTING) {}
  // The table is global, so without this the rows of one test would still be there for the next.
  ~GenerationModelTest() override { Fixtures().clear(); }

  // Stores the rows before enrolling the id, because loading reads them back from the table.
  // Adding the same id again replaces its rows in the table.
  void AddFake(const std::string& id, Fixture fixture) {
    Fixtures()[id] = std::move(fixture);
    DataInfo info(proto::SPECIFIED_TYPE_NAME, engine::testing::ChunkOf(id));
    info.type_name = "FakeGenerationDictionary";
    ASSERT_TRUE(data_.EnrollData(id, info));
  }
  // Item order matters, because a loaded dictionary's index follows it and ends up in the low byte
  // of the entry ids. The generation setting is enrolled on each call, so one from an earlier call
  // does not linger. The refresh comes last, when both settings are in place.
  void Use(const std::vector<Item>& items, const std::string& generation_setting = "") {
    proto::DictionaryDataSetting setting;
    for (const Item& item : items) *setting.add_item() = item;
    ASSERT_TRUE(settings_.EnrollSetting(kEngine, kUser, proto::DECODING_DICTIONARY_DATA_SETTING,
                                        setting.SerializeAsString()));
    ASSERT_TRUE(settings_.EnrollSetting(kEngine, kUser, proto::GENERATION_MODEL_SETTING,
                                        generation_setting));
    model_.RefreshData();
  }
  // The cast is unchecked, so the id must be one that AddFake enrolled.
  FakeDictionary* Fake(const std::string& id) {
    DataModelHandle handle(data_.RefAndGetDataModel(id));
    return static_cast<FakeDictionary*>(handle->get());
  }
  // The ids come in index order, so the position in the result is the index used in entry ids.
  std::vector<std::string> DataIds() {
    std::vector<std::string> ids(model_.GetDictionaryNumber());
    for (int i = 0; i < model_.GetDictionaryNumber(); ++i) {
      EXPECT_TRUE(model_.GetDictionaryDataId(i, &ids[i]));
    }
    return ids;
  }

  struct Result {
    std::string word;
    EntryData entry;
  };
  // Reads from the current position to the end and leaves the iterator done; another push is
  // needed before it gives entries again.
  static std::vector<Result> Read(GenerationModelInterface::TokenIterator& it) {
    std::vector<Result> results;
    for (; !it.Done(); it.Next()) {
      Result result;
      EXPECT_TRUE(it.GetWord(&result.word));
      EXPECT_TRUE(it.GetEntryData(&result.entry));
      results.push_back(result);
    }
    return results;
  }
  // A refused push and an accepted push without entries both come back as an empty list, so a test
  // that must tell them apart drives the iterator itself.
  std::vector<Result> Lookup(const std::string& key, int category = -1,
                             LookupType lookup = EXACT_MATCH) {
    scoped_destroyable_ptr<GenerationModelInterface::TokenIterator> it(
        model_.GetTokenIterator(lookup));
    if (!it->PushTokenString(category, key)) return {};
    return Read(*it);
  }
  // The same walk over values instead of keys. There is no token category here, so the word goes
  // to the whole dictionary set.
  std::vector<Result> LookupWord(const std::string& word, LookupType lookup) {
    std::vector<Result> results;
    scoped_destroyable_ptr<GenerationModelInterface::WordIterator> it(
        model_.GetWordIterator(lookup));
    if (!it->PushWord(word)) return results;
    for (; !it->Done(); it->Next()) {
      Result result;
      EXPECT_TRUE(it->GetWord(&result.word));
      EXPECT_TRUE(it->GetEntryData(&result.entry));
      results.push_back(result);
    }
    return results;
  }

  DataManager data_;
  SettingManager settings_;
  GenerationModel model_;
};

// Fields left at their defaults are not written: an empty id gives a dictionary setting without a
// data id, a negative prob leaves the expected probability unset, and a zero payload info is
// skipped.
std::string GenerationSetting(const std::vector<std::pair<std::string, int>>& base_counts,
                              uint32_t user_payload_info = 0, float prob = -1) {
  proto::GenerationModelSetting setting;
  for (const auto& [id, count] : base_counts) {
    auto* dictionary = setting.add_dictionary_setting();
    if (!id.empty()) dictionary->set_data_id(id);
    dictionary->set_base_count(count);
    if (prob >= 0) dictionary->set_expected_prob_to_beat(prob);
  }
  if (user_payload_info != 0) setting.set_user_payload_info(user_payload_info);
  return setting.SerializeAsString();
}

// ---------------------------------------------------------------------------------------
// The dictionary set and its settings.

TEST_F(GenerationModelTest, DictionaryListFollowsTheSettings) {
  AddFake("a", {{{"k", "A"}}});
  AddFake("b", {{{"k", "B"}}});
  AddFake("u", {{{"k", "U"}}, -1, true, 4});
  {
    ScopedLogCapture log;
    // An unknown id is left out and the others close up; an id listed twice maps to its
    // later position.
    Use({MakeItem("a", kSystem), MakeItem("missing", kSystem), MakeItem("b", kSystem),
         MakeItem("a", kSystem)});
    EXPECT_THAT(DataIds(), ElementsAre("a", "b", "a"));
    EXPECT_EQ(model_.GetDictionaryIndex("a"), 2);
    EXPECT_EQ(model_.GetDictionaryIndex("b"), 1);
    EXPECT_EQ(model_.GetDictionaryIndex("missing"), -1);
    EXPECT_THAT(log.messages(), IsEmpty());
  }
  std::string id;
  EXPECT_FALSE(model_.GetDictionaryDataId(-1, &id));
  EXPECT_FALSE(model_.GetDictionaryDataId(3, &id));

  // Entry ids: the dictionary's id above the 8-bit index.
  std::string word;
  // The low byte of 0x1234501 is 0x01, so the index is 1; the bits above it play no part in the
  // answer.
  EXPECT_EQ(model_.GetPrimarySourceIndex(0x1234501), 1);
  EXPECT_TRUE(model_.GetWord(uint64_t{1} << 8 | 1, &word));
  EXPECT_EQ(word, "B");
  // Index 3 is past the three loaded dictionaries. The next id has a valid index 0, but "a" has a
  // single row, so its entry 9 does not exist.
  EXPECT_FALSE(model_.GetWord(uint64_t{1} << 8 | 3, &word));
  EXPECT_FALSE(model_.GetWord(uint64_t{9} << 8 | 0, &word));

  // The first of two settings for one id holds; one without an id is logged.
  {
    ScopedLogCapture log;
    Use({MakeItem("u", kUserDict, proto::USER_DICTIONARY), MakeItem("a", kSystem)},
        GenerationSetting({{"u", 5}, {"u", 9}, {"", 3}, {"a", 7}}));
    EXPECT_THAT(log.messages(), ElementsAre("Duplicated dictionary setting for data id: u",
                                            "Missing data id in dictionary setting."));
  }
  EXPECT_EQ(Fake("u")->base_count(), 5);
  EXPECT_EQ(Fake("a")->base_count(), 0);  // system dictionaries take no base count

  ScopedLogCapture log;
  // A lone 0xff byte starts a varint that has no further bytes, so neither message can be parsed.
  model_.OnSettingChanged(proto::GENERATION_MODEL_SETTING, "\xff");
  model_.OnSettingChanged(proto::DECODING_DICTIONARY_DATA_SETTING, "\xff");
  EXPECT_THAT(log.messages(), ElementsAre("Unable to parse generation model setting string.",
                                          "Unable to parse dictionary setting string."));
  // A dictionary setting that cannot be parsed empties the set rather than keeping the previous
  // one, and lookups then find nothing.
  EXPECT_EQ(model_.GetDictionaryNumber(), 0);
  EXPECT_TRUE(Lookup("k").empty());
}

// An item naming nothing enrolled drops out without a word, the later ones close up; a
// second setting for one id is still reported.
TEST_F(GenerationModelTest, ItemsNamingNothingEnrolledAreLeftOutSilently) {
  AddFake("a", {{{"k", "A"}}});
  AddFake("b", {{{"k", "B"}}});
  // Each case gives the listed items, the ids expected to remain in order, and the index at which
  // "b" must end up. For "a missing gone b" the two unknown items take no index, so "b" is 1 and
  // not 3.
  const struct {
    std::vector<std::string> items;
    std::string generation_setting;
    std::vector<std::string> ids;
    int index_of_b;
    std::vector<std::string> log;
  } kCases[] = {
      {{"missing", "a", "b"}, "", {"a", "b"}, 1, {}},
      {{"a", "missing", "gone", "b"}, "", {"a", "b"}, 1, {}},
      {{"b", "missing"}, "", {"b"}, 0, {}},
      {{"missing"}, "", {}, -1, {}},
      {{"a", "missing", "b"},
       GenerationSetting({{"b", 5}, {"b", 9}}),
       {"a", "b"},
       1,
       {"Duplicated dictionary setting for data id: b"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(absl::StrJoin(c.items, " "));
    std::vector<Item> items;
    for (const std::string& id : c.items) items.push_back(MakeItem(id, kSystem));
    ScopedLogCapture log;
    Use(items, c.generation_setting);
    EXPECT_EQ(DataIds(), c.ids);
    EXPECT_EQ(model_.GetDictionaryIndex("b"), c.index_of_b);
    EXPECT_EQ(model_.GetDictionaryIndex("missing"), -1);
    EXPECT_EQ(log.messages(), c.log);
    if (c.index_of_b >= 0) {
      std::string word;
      // The id is built from the closed-up index, so a gap left by an unknown item would make this
      // read the wrong dictionary or none.
      EXPECT_TRUE(model_.GetWord(uint64_t{1} << 8 | static_cast<uint64_t>(c.index_of_b), &word));
      EXPECT_EQ(word, "B");
    }
  }
}

TEST_F(GenerationModelTest, DictionariesPastTheIndexRangeAreLeftOut) {
  AddFake("a", {{{"k", "A"}}});
  // The index has 8 bits, so 256 dictionaries fit. Two more items are listed, and each one left
  // out logs its own message, hence two messages below.
  std::vector<Item> items(GenerationModel::kMaxDictionaries + 2, MakeItem("a", kSystem));
  ScopedLogCapture log;
  Use(items);
  EXPECT_EQ(model_.GetDictionaryNumber(), GenerationModel::kMaxDictionaries);
  EXPECT_EQ(log.messages().size(), 2u);
  EXPECT_THAT(log.messages()[0], HasSubstr("Too many dictionaries"));
}

TEST_F(GenerationModelTest, QuotaAndSharesFollowTheUserDictionaries) {
  AddFake("s", {{{"k", "S"}}});
  AddFake("u1", {{{"k", "U"}}, -1, true, 1000});
  AddFake("u2", {{{"k", "U"}}, -1, true, 3000});
  AddFake("empty", {{}, -1, true, 0});
  Use({MakeItem("s", kSystem), MakeItem("u1", kUserDict), MakeItem("empty", kUserDict),
       MakeItem("u2", kUserDict)},
      GenerationSetting({{"u2", 0}}, 0, 0.001f));
  // The quota sums the counts of the user dictionaries: 1000 + 0 + 3000. The system dictionary
  // adds nothing.
  EXPECT_EQ(model_.GetInterpolator(0).quota(), 4000u);
  // A share is a logarithm, here of count over quota: 1000 / 4000 gives log 0.25 for u1. The
  // system dictionary and the user dictionary without counts both stay at 0.
  EXPECT_EQ(model_.GetInterpolator(0).user_share(), 0.0f);
  EXPECT_NEAR(model_.GetInterpolator(1).user_share(), std::log(0.25), 1e-6);
  EXPECT_EQ(model_.GetInterpolator(2).user_share(), 0.0f);
  EXPECT_NEAR(model_.GetInterpolator(3).user_share(), std::log(0.75), 1e-6);
  // Only u2 has a dictionary setting: q N = 4.
  EXPECT_NEAR(model_.GetInterpolator(3).user_weight(), std::log(4.0 / 7.0), 1e-6);
  // Without a setting of its own u1 falls back to a probability of 0.0002, so q N is 0.0002 * 4000
  // = 0.8 and the weight is 0.8 / (0.8 + 3). N is the quota of the whole set, not the 1000 uses of
  // u1.
  EXPECT_NEAR(model_.GetInterpolator(1).user_weight(), std::log(0.8 / 3.8), 1e-6);
}

// ---------------------------------------------------------------------------------------
// Depth-first merged lookups.

TEST_F(GenerationModelTest, SameWordFromTwoDictionariesMergesOnce) {
  // No fingerprints from the iterators: the value texts give them.
  AddFake("a", {{{"k", "W", 4, ValuePayload(2, 0x11, 0x01)}, {"k", "X", 4, ValuePayload(3)}}});
  AddFake("b", {{{"k", "W", 2, ValuePayload(5, 0x22, 0x04)}}});
  AddFake("c", {{{"k", "W", 1, ValuePayload(1)}}, -1, /*full_words=*/false});
  Use({MakeItem("a", kSystem), MakeItem("b", kSystem), MakeItem("c", kSystem)});

  const auto results = Lookup("k");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].word, "W");
  EXPECT_FALSE(results[0].entry.single_source);
  // a's W has the higher value score (level 2 above 5): it keeps its id and fields.
  EXPECT_EQ(results[0].entry.entry_id, uint64_t{1} << 8 | 0);
  EXPECT_EQ(results[0].entry.system_score, Level(2));
  EXPECT_EQ(results[0].entry.payload_info, 0x11u);
  // Flags are combined over the merged entries, 0x01 | 0x04, unlike the payload info, which stays
  // that of the winning entry.
  EXPECT_EQ(results[0].entry.flags, 0x05u);
  EXPECT_EQ(results[1].word, "X");
  EXPECT_TRUE(results[1].entry.single_source);
  // Not a full word: a record of its own.
  EXPECT_EQ(results[2].word, "W");
  EXPECT_FALSE(results[2].entry.full_word);
  EXPECT_TRUE(results[2].entry.single_source);
  for (const Result& result : results) {
    // The interpolator gets a pointer to the record and may write to it, so it works on a copy and
    // the stored result stays untouched for the comparison.
    EntryData copy = result.entry;
    EXPECT_EQ(model_.GetInterpolator(0).InterpolateWordScore(&copy),
              result.entry.interpolated_score);
    EXPECT_EQ(result.entry.source_mask, 2u);
  }
}

TEST_F(GenerationModelTest, EqualFingerprintsStayApart) {
  // The three rows share fingerprint 7. The two "P" rows must merge and "Q" must not, so equal
  // fingerprints alone are not enough to merge: the texts have to agree as well.
  AddFake("a", {{{"k", "P", 1, "", 7}, {"k", "Q", 1, "", 7}, {"k", "P", 2, "", 7}}});
  Use({MakeItem("a", kSystem)});
  const auto results = Lookup("k");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].word, "P");
  EXPECT_EQ(results[1].word, "Q");
}

TEST_F(GenerationModelTest, SystemAndUserRulesInTokenMode) {
  // Equal value scores: the earlier entry stays only while its key score is higher.
  AddFake("s1", {{{"k", "W", 3, ValuePayload(4)}, {"k", "V", 9, ValuePayload(4)}}});
  AddFake("s2", {{{"k", "W", 5, ValuePayload(4, 0x33)}, {"k", "V", 1, ValuePayload(4, 0x44)}}});
  AddFake("u", {{{"k", "W", 2, ValuePayload(1)}, {"k", "N", 6, ValuePayload(1)}}, -1, true, 10});
  Use({MakeItem("u", kUserDict, proto::USER_DICTIONARY), MakeItem("s1", kSystem),
       MakeItem("s2", kSystem)},
      GenerationSetting({}, 0x77));
  const auto results = Lookup("k");
  // Records keep the order in which their words are first met: the user dictionary comes first
  // with W and N, then s1 adds V.
  ASSERT_EQ(results.size(), 3u);
  const EntryData& w = results[0].entry;
  EXPECT_EQ(results[0].word, "W");
  // The user entry came first and set the id; the system entries replace it, s1's (key
  // level 3) then s2's only when not keyed higher: level 5 scores lower, so s1 stays.
  EXPECT_EQ(w.entry_id, uint64_t{1} << 8 | 1);
  EXPECT_EQ(w.key_score, Level(3));
  EXPECT_EQ(w.system_score, Level(4));
  EXPECT_EQ(w.user_key_score, Level(2));
  // Recomputed against the system key score that arrived later.
  EXPECT_FLOAT_EQ(w.user_score, Level(2) - Level(3));
  EXPECT_EQ(w.user_dictionary_index, 0);
  EXPECT_EQ(w.payload_info, 0u);  // the system entry's
  EXPECT_EQ(w.source_mask, 8u);   // the record's first contributor
  EXPECT_FLOAT_EQ(w.interpolated_score, [&] {
    EntryData e = w;
    return model_.GetInterpolator(0).InterpolateWordScore(&e);
  }());

  const EntryData& n = results[1].entry;  // user only
  EXPECT_EQ(results[1].word, "N");
  EXPECT_EQ(n.entry_id, uint64_t{2} << 8 | 0);
  // There is no system entry for N, so no system key score is subtracted and the user key score
  // stands as it is.
  EXPECT_EQ(n.user_score, Level(6));
  // A record known to the user dictionary alone takes its payload info from the generation
  // setting, not from the dictionary's own value payload.
  EXPECT_EQ(n.payload_info, 0x77u);
  EXPECT_EQ(n.system_score, EntryData::kInvalidScore);

  const EntryData& v = results[2].entry;
  // s1's V is keyed higher (level 9 scores lower than level 1): s2's V replaces it.
  EXPECT_EQ(v.entry_id, uint64_t{2} << 8 | 2);
  EXPECT_EQ(v.payload_info, 0x44u);
  EXPECT_EQ(v.key_score, Level(1));
}

TEST_F(GenerationModelTest, UserEntryNeverReplacesTheIdAndUsesItsValueInWordMode) {
  AddFake("s", {{{"k", "W", 3, ValuePayload(4, 0x10)}}});
  AddFake("o", {{{"k", "W", 8, ValuePayload(2)}}});
  AddFake("u", {{{"k", "W", 2, ValuePayload(1)}}, -1, true, 10});
  Use({MakeItem("s", kSystem), MakeItem("o", kOptional), MakeItem("u", kUserDict)});
  const auto token = Lookup("k");
  ASSERT_EQ(token.size(), 1u);
  // The user entry has the best key and value levels of the three and the optional one beats the
  // system entry on value, yet the id stays with the system entry.
  EXPECT_EQ(token[0].entry.entry_id, uint64_t{1} << 8 | 0);
  // In token mode optional and user scores come from the key levels, relative to the system key
  // score: level 8 against 3 and level 2 against 3.
  EXPECT_FLOAT_EQ(token[0].entry.optional_score, Level(8) - Level(3));
  EXPECT_FLOAT_EQ(token[0].entry.user_score, Level(2) - Level(3));

  // In word mode there is no key to score, so the value levels 4, 2 and 1 are used directly, with
  // nothing subtracted.
  const auto prefix = LookupWord("W", PREFIX_MATCH);
  ASSERT_EQ(prefix.size(), 1u);
  EXPECT_EQ(prefix[0].entry.entry_id, uint64_t{1} << 8 | 0);
  // The text equals the query here, but a record from a prefix lookup is still not marked exact.
  EXPECT_FALSE(prefix[0].entry.exact_match);
  EXPECT_EQ(prefix[0].entry.system_score, Level(4));
  EXPECT_EQ(prefix[0].entry.optional_score, Level(2));
  EXPECT_EQ(prefix[0].entry.user_score, Level(1));
  EXPECT_EQ(prefix[0].entry.user_dictionary_index, 2);
}

TEST_F(GenerationModelTest, ExactWordLookupGivesFullWordsFirst) {
  AddFake("part", {{{"k", "W", 1, ValuePayload(6)}}, -1, /*full_words=*/false});
  // Two keys lead to the same value, so this one dictionary supplies two entries for W. The second
  // has the better level 3 and wins the id, while flag 0x02 of the first is carried over.
  AddFake("s", {{{"k", "W", 1, ValuePayload(4, 0x10, 0x02)}, {"j", "W", 1, ValuePayload(3)}}});
  AddFake("u", {{{"k", "W", 2, ValuePayload(1)}}, -1, true, 10});
  Use({MakeItem("part", kSystem), MakeItem("u", kUserDict), MakeItem("s", kSystem)},
      GenerationSetting({}, 0x5));
  const auto results = LookupWord("W", EXACT_MATCH);
  // The dictionary of partial words has index 0 and is listed first, but its record must come
  // after the merged full word.
  ASSERT_EQ(results.size(), 2u);
  const EntryData& full = results[0].entry;
  EXPECT_TRUE(full.full_word);
  EXPECT_EQ(full.entry_id, uint64_t{2} << 8 | 2);  // the better system entry
  EXPECT_EQ(full.system_score, Level(3));
  EXPECT_EQ(full.flags, 0x02u);
  EXPECT_EQ(full.user_score, Level(1));
  EXPECT_EQ(full.user_dictionary_index, 1);
  EXPECT_EQ(full.source_mask, 0u);
  EXPECT_EQ(results[1].word, "W");
  EXPECT_FALSE(results[1].entry.full_word);
  EXPECT_EQ(results[1].entry.system_score, Level(6));
  EXPECT_TRUE(LookupWord("Z", EXACT_MATCH).empty());
}

TEST_F(GenerationModelTest, PushesFollowCategoriesAndDepth) {
  AddFake("one", {{{"ab", "X", 1}, {"a", "Y", 1}}, 1});
  AddFake("two", {{{"ab", "Z", 1}}, 2});
  Use({MakeItem("one", kSystem), MakeItem("two", kSystem)});
  scoped_destroyable_ptr<GenerationModelInterface::TokenIterator> it(
      model_.GetTokenIterator(EXACT_MATCH));
  // Category 1 reaches "one" only, so "two" gets no level for this push. Its key "ab" stays out of
  // reach until the walk is reset.
  ASSERT_TRUE(it->PushTokenString(1, "a"));
  ASSERT_FALSE(it->Done());
  // No dictionary of category 3: the entries of "a" stay.
  EXPECT_FALSE(it->PushTokenString(3, "b"));
  auto results = Read(*it);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].word, "Y");
  // "two" missed the first push and stays behind; category -1 reaches "one" only.
  ASSERT_TRUE(it->PushTokenString(-1, "b"));
  results = Read(*it);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].word, "X");
  // Popping goes back to the level of "a" but does not bring its entries back, so the iterator is
  // done until the next push. That push must still continue from "a" and find "ab".
  EXPECT_TRUE(it->Pop());
  EXPECT_TRUE(it->Done());
  ASSERT_TRUE(it->PushTokenString(-1, "b"));
  EXPECT_EQ(Read(*it).size(), 1u);
  it->Reset();
  EXPECT_TRUE(it->Done());
  // After the reset both dictionaries start from an empty query again, so one push of the whole
  // key finds X and Z.
  ASSERT_TRUE(it->PushTokenString(-1, "ab"));
  EXPECT_EQ(Read(*it).size(), 2u);
  // One push was made since the reset: the first pop undoes it and the second has nothing left to
  // undo.
  EXPECT_TRUE(it->Pop());
  EXPECT_FALSE(it->Pop());
}

// ---------------------------------------------------------------------------------------
// Written static dictionaries and a user dictionary, enrolled through a data scheme.

std::string StaticImage(std::vector<DictionaryBuilderInterface::Entry> entries) {
  DictionaryBuilderInterface::Options options = testing::MarisaOptions();
  // With fingerprints stored in the image, this path differs from the fakes that give none and
  // leave the model to derive them from the value text.
  options.build_fingerprints = 1;
  const std::unique_ptr<DictionaryInterface> dictionary =
      dictionary_builder_utils::BuildDictionary("SingleTrieStaticDictionary", options, &entries);
  // A failed build gives an empty image rather than a crash here.
  return dictionary ? testing::Image(*dictionary) : std::string();
}

TEST_F(GenerationModelTest, MergesWrittenDictionariesWithAUserDictionary) {
  using engine::testing::ChunkOf;
  // Token ids are written as varints: 0x05 is 5, and 0x87 0x01 is 7 + 1 * 128 = 135.
  const std::string key = "\x05\x87\x01";  // token ids 5 and 135
  const ::lexora::testing::TempDir root;
  root.WriteFile("main.dict",
                 StaticImage({{key, "中國", ChunkOf("\x0a"), ChunkOf(ValuePayload(3))},
                              {key, "中国", ChunkOf("\x0c"), ChunkOf(ValuePayload(6))}}));
  root.WriteFile("extra.dict",
                 StaticImage({{key, "中國", ChunkOf("\x14"), ChunkOf(ValuePayload(2))},
                              {"\x05", "中", ChunkOf("\x01"), ChunkOf(ValuePayload(1))}}));
  // The user dictionary is taught 中國 100 times of 1,000 counted uses, then persisted.
  {
    SingleTrieUserDictionary user;
    proto::LoadOption option;
    option.set_token_category(0);
    ASSERT_TRUE(user.Initialize(option));
    ASSERT_TRUE(user.InsertOrUpdate(key, "中國", 100, false, true, false, 0));
    ASSERT_TRUE(user.InsertOrUpdate("\x05", "中", 900, false, true, false, 0));
    // The counted uses are the sum of both insertions, 100 + 900. This total enters the score of
    // the taught pair below.
    ASSERT_EQ(user.GetDictionaryCount(), 1000u);
    MemoryChunk chunk;
    MemoryChunkStoragePersister persister(&chunk);
    ASSERT_TRUE(user.Persist(&persister));
    root.WriteFile("user.dict", engine::testing::ChunkBytes(chunk));
  }
  proto::DataScheme scheme;
  scheme.set_data_directory(root.path());
  for (const std::string name : {"main", "extra", "user"}) {
    proto::DataInfo* entry = scheme.add_data_info();
    entry->set_data_id(name);
    // The entries name their classes and give paths relative to the data directory, so the files
    // written above must use the same "<id>.dict" names.
    entry->set_data_type(proto::SPECIFIED_TYPE_NAME);
    entry->set_type_name(name == "user" ? "SingleTrieUserDictionary"
                                        : "SingleTrieStaticDictionary");
    entry->set_location_type(proto::RELATIVE_PATH_LOCATION);
    entry->set_data_path(name + ".dict");
  }
  ASSERT_TRUE(data_.RegisterDataRoot(root.path()));
  ASSERT_TRUE(data_.EnrollDataScheme(scheme.SerializeAsString()));
  Use({MakeItem("main", kSystem), MakeItem("extra", kOptional),
       MakeItem("user", kUserDict, proto::USER_DICTIONARY)},
      GenerationSetting({{"user", 1000}}));
  {
    // The handle stays in scope while the raw pointer is used, which keeps its reference on the
    // loaded data.
    DataModelHandle handle(data_.RefAndGetDataModel("user"));
    auto* user = dynamic_cast<const UserDictionaryInterface*>(handle->get());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->GetDictionaryCount(), 1000u);
    EXPECT_EQ(user->base_count(), 1000);
  }

  scoped_destroyable_ptr<GenerationModelInterface::TokenIterator> it(
      model_.GetTokenIterator(EXACT_MATCH));
  // The key goes in as two pushes split between the tokens, so the written dictionaries have to
  // continue from the first level, and GetTokenIds has to join the segments.
  ASSERT_TRUE(it->PushTokenString(-1, "\x05"));
  ASSERT_TRUE(it->PushTokenString(-1, "\x87\x01"));
  std::vector<uint64_t> ids;
  ASSERT_TRUE(it->GetTokenIds(&ids));
  EXPECT_THAT(ids, ElementsAre(5u, 135u));
  const auto results = Read(*it);
  ASSERT_EQ(results.size(), 2u);
  // The trie gives its values in its own order.
  const int at = results[0].word == "中國" ? 0 : 1;
  EXPECT_EQ(results[at].word, "中國");
  EXPECT_EQ(results[1 - at].word, "中国");
  const EntryData& e = results[at].entry;
  EXPECT_FALSE(e.single_source);
  EXPECT_EQ(e.user_dictionary_index, 2);
  // s is the value score from main and k its key score. The optional and user scores below are key
  // scores with k taken off.
  const double s = Level(3), k = Level(10);
  // The taught pair's score: its count over the counted uses plus the base count.
  const double o = Level(20) - k, u = Level(Quantizer().Encode(std::log(2000.0 / 100))) - k;
  // The user score works out as (1000 counted + 1000 base) / 100 = 20, whose logarithm is
  // quantized to a level and back before k is subtracted. Skipping the quantizer step would miss
  // the expected value slightly.
  EXPECT_FLOAT_EQ(e.system_score, s);
  EXPECT_FLOAT_EQ(e.optional_score, o);
  EXPECT_FLOAT_EQ(e.user_score, u);
  // 0.2 / 3.2 gives a user weight of 0.0625. The remaining 0.9375 is split between the system and
  // optional scores, 0.8333 to 0.1667.
  const double p = 0.0002 * 1000 / (0.0002 * 1000 + 3);  // the only user dictionary: share 1
  // The scores are logarithms, so they are turned back into probabilities, mixed by weight, and
  // the logarithm of the sum is compared.
  EXPECT_NEAR(e.interpolated_score,
              std::log((1 - p) * (0.8333 * std::exp(s) + 0.1667 * std::exp(o)) + p * std::exp(u)),
              1e-3);
  EXPECT_EQ(e.entry_id & 0xff, 0u);  // the system entry's
  std::string word;
  // The merged record's id must still resolve after the lookup, through the system dictionary that
  // supplied it.
  ASSERT_TRUE(model_.GetWord(e.entry_id, &word));
  EXPECT_EQ(word, "中國");
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
