// The generation model's breadth-first iterators over scripted dictionary iterators: which
// entries a vertex gives, how they merge and in what order.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"
#include "i18n/input/engine/hmm/internal/storage/generation_model.h"
#include "i18n/input/engine/hmm/internal/storage/lattice_range.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/hmm/internal/storage/testing/static_dictionary_testing.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::testing::ElementsAre;
using EntryData = GenerationModelInterface::EntryData;
using Item = proto::DictionaryDataSetting::Item;
using lib::lattice::EdgeStub;

// Drives the model's breadth-first iterators over small dictionaries and checks which records a
// vertex gives, in what order, and with which scores and paths. In the first group of tests Add
// puts rows in a global table, Use enrolls the settings and refreshes the model, and
// ScriptedDictionary replays the rows of the vertex asked for while noting its calls in a global
// log. The last two tests write static dictionaries to a temporary directory and check the records
// against direct lookups. Data must be enrolled before Use, whose refresh loads it, and an
// iterator prepared for a vertex before its records are read.
constexpr char kEngine[] = "engine";
constexpr char kUser[] = "user";
constexpr auto kSystem = proto::DictionaryDataSetting::SYSTEM_DICTIONARY;
constexpr auto kUserDict = proto::DictionaryDataSetting::USER_DICTIONARY;
constexpr auto kOptional = proto::DictionaryDataSetting::OPTIONAL_DICTIONARY;

// One entry a dictionary's BFS iterator reports at `vertex`, on the path `status` that
// runs from `start`.
struct Row {
  // The tests write rows as positional lists, so moving or inserting a field here silently changes
  // what their numbers mean.
  int vertex;
  // Range and weight are looked up by status and the first row with that status answers, so rows
  // sharing a status must agree on vertex, start and weight. The W and X rows of status 1 in the
  // first test do: both run from 1 to 3 with weight -1.
  uint32_t status;
  int start;
  std::string value;
  // Levels index the quantizer's table and Level() negates what it finds there, so among the
  // levels used here the smaller one is the better score: value level 2 beats value level 3.
  int key_level = 0;
  int value_level = 0;
  float weight = 0.0f;
  // Matters when the token iterator has an entry limit and so picks the next dictionary by rank;
  // without a limit the order of dictionaries decides and this is not compared.
  float ranking = 0.0f;
  bool exact = true;
  uint8_t flags = 0;
  uint64_t entry_id = 0;  // 0: the row's index + 1
};

// The category is handed out as an unsigned mask, so the default of -1 turns into all bits set and
// input of any category reaches the dictionary.
struct Fixture {
  std::vector<Row> rows;
  int category = -1;
  bool full_words = true;
};

// What the dictionaries' iterators were asked, by data id.
struct Calls {
  std::vector<std::string> events;
  std::map<std::string, DictionaryInterface::BFSIteratorOptions> options;
};

// The map lives behind a pointer that is not deleted, so no destructor runs at program exit; the
// test fixture empties it between tests instead.
std::map<std::string, Fixture>& Fixtures() {
  static auto* fixtures = new std::map<std::string, Fixture>;
  return *fixtures;
}
// Shared by the iterators and the pruners, so that the order of calls across several dictionaries
// can be checked as one list.
Calls& Log() {
  static auto* calls = new Calls;
  return *calls;
}

// Stands in for a real dictionary in the model's loading and lookup. Depth-first iterators, keys
// and value fingerprints are refused, which leaves the breadth-first iterators and GetValue as the
// ways to reach its rows and makes the model compare words by their text.
class ScriptedDictionary : public DictionaryInterface {
 public:
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string&) override {
    // The loaded bytes are nothing but the data id, which finds the rows. They are copied, so a
    // later change to the global table does not reach a loaded dictionary, and an id that is not
    // in the table throws.
    id_ = engine::testing::ChunkBytes(chunk);
    fixture_ = Fixtures().at(id_);
    return chunk.GetSize();
  }
  bool Persist(StoragePersisterInterface*) const override { return false; }
  size_t GetSerializedSizeInBytes() const override { return 0; }
  uint32_t Size() const override { return static_cast<uint32_t>(fixture_.rows.size()); }
  uint32_t GetSupportedTokenCategory() const override {
    return static_cast<uint32_t>(fixture_.category);
  }
  bool ValuesAreFullWords() const override { return fixture_.full_words; }
  Iterator* GetKeyIterator(LookupType) const override { return nullptr; }
  Iterator* GetValueIterator(LookupType) const override { return nullptr; }
  BFSIterator* GetBFSKeyIterator(const BFSIteratorOptions& options) const override {
    // Keyed by data id, so a newer iterator of the same dictionary overwrites the options recorded
    // for the older one.
    Log().options[id_] = options;
    return new It(*this);
  }
  BFSIterator* GetBFSValueIterator(const BFSIteratorOptions& options) const override {
    // Word iterators run the same script and are recorded the same way, so a test can compare the
    // two modes over identical rows.
    return GetBFSKeyIterator(options);
  }
  bool GetKey(uint64_t, std::string*) const override { return false; }
  // Entry id: row index + 1.
  bool GetValue(uint64_t id, std::string* value) const override {
    // Ids start at 1, so 0 is rejected before the subtraction in the next step could wrap round;
    // with 3 rows the valid ids are 1 to 3.
    if (id < 1 || id > fixture_.rows.size()) return false;
    *value = fixture_.rows[id - 1].value;
    return true;
  }
  bool GetKeyValuePayload(uint64_t, MemoryChunk*) const override { return false; }
  bool GetValuePayload(uint64_t, MemoryChunk*) const override { return false; }
  bool GetValueFingerprint(uint64_t, uint16_t*) const override { return false; }
  Editor* Edit() const override { return nullptr; }

 private:
  class It : public BFSIterator {
   public:
    explicit It(const ScriptedDictionary& d) : d_(d) {}
    void Add(const BFSIteratorInput& input) override { Note("Add " + std::to_string(input.to)); }
    void PrepareEntries(int vertex) override {
      Note("Prepare " + std::to_string(vertex));
      // Keeps row indexes, not rows, and starts over at the first match, so a vertex can be
      // prepared repeatedly. The rows keep the order of the fixture: nothing is sorted by ranking
      // here, so a test with a limit lists its rows best first.
      matches_.clear();
      position_ = 0;
      for (size_t i = 0; i < rows().size(); ++i) {
        if (rows()[i].vertex == vertex) matches_.push_back(i);
      }
    }
    void ResetFrom(int vertex) override { Note("ResetFrom " + std::to_string(vertex)); }
    // The assignment binds tighter than the comma, so the status is stored first and the function
    // then returns true. The range, weight and value getters use the same form.
    bool GetStatusId(uint32_t* status) const override { return *status = row().status, true; }
    bool GetReversedLatticeEdgePath(uint32_t status, std::vector<EdgeStub>* path) const override {
      // Answers for any status, even one without a row, and puts the status into the edge itself.
      // A test can thus see that the status was unpacked from the path id correctly: status 5
      // comes back as the edge {5, 7}.
      path->push_back(EdgeStub{static_cast<int32_t>(status), 7});
      return true;
    }
    bool GetPathRange(uint32_t status, lib::lattice::Range* range) const override {
      for (const Row& r : rows()) {
        if (r.status == status) return *range = {r.start, r.vertex}, true;
      }
      return false;
    }
    bool GetPathWeight(uint32_t status, float* weight) const override {
      for (const Row& r : rows()) {
        if (r.status == status) return *weight = r.weight, true;
      }
      return false;
    }
    bool GetKey(std::string*) const override { return false; }
    bool GetValue(std::string* value) const override { return *value = row().value, true; }
    // A single byte holding the key level; a level of 2 is the chunk "\x02".
    bool GetKeyValuePayload(MemoryChunk* payload) const override {
      *payload = engine::testing::ChunkOf(std::string(1, static_cast<char>(row().key_level)));
      return true;
    }
    bool GetValuePayload(MemoryChunk* payload) const override {
      // The value level sits in byte 0 and the flags in byte 4, the rest staying zero. The 0x08
      // set on X in the first test travels this way into the flags of its merged record.
      std::string bytes(8, '\0');
      bytes[0] = static_cast<char>(row().value_level);
      bytes[4] = static_cast<char>(row().flags);
      *payload = engine::testing::ChunkOf(bytes);
      return true;
    }
    bool GetEntryId(uint64_t* id) const override {
      *id = row().entry_id != 0 ? row().entry_id : matches_[position_] + 1;
      return true;
    }
    // Refusing here sends the model to the value text, which is what makes the test with hundreds
    // of words fill the value cache.
    bool GetValueFingerprint(uint16_t*) const override { return false; }
    float GetRankingScore() const override { return row().ranking; }
    bool IsKeyExactMatch() const override { return row().exact; }
    void Next() override { ++position_; }
    bool Done() const override { return position_ >= matches_.size(); }
    void SetPruner(BFSPrunerInterface* pruner) override {
      // The pruner is not kept or asked, just noted; a null one would leave a different event, so
      // the expected list also proves that no dictionary had its pruner taken away.
      Note(pruner != nullptr ? "SetPruner" : "SetPruner null");
    }

   private:
    const std::vector<Row>& rows() const { return d_.fixture_.rows; }
    const Row& row() const { return rows()[matches_[position_]]; }
    void Note(const std::string& event) const { Log().events.push_back(d_.id_ + ": " + event); }

    const ScriptedDictionary& d_;
    std::vector<size_t> matches_;
    size_t position_ = 0;
  };

  std::string id_;
  Fixture fixture_;
};

// Add names this type in its data info, so the string here and the one there have to stay equal
// for the model to create the dictionary.
LX_REGISTER_DATA_MODEL(ScriptedDictionary, "ScriptedBFSDictionary")

float Level(int level) { return -Quantizer().table()[level]; }

// The type picks the rule by which entries update a record, while the source gives the bit in the
// source mask. They are independent: a user dictionary made with the default source would report
// 2, so a test that expects 8 or 4 passes the source itself.
Item MakeItem(const std::string& id, proto::DictionaryDataSetting::DictionaryType type,
              proto::DataSourceType source = proto::SYSTEM_DICTIONARY) {
  Item item;
  item.set_data_id(id);
  item.set_dictionary_type(type);
  item.set_data_source(source);
  return item;
}

// The label is a filler, since the scripted iterators read nothing but the target vertex of an
// edge.
BFSIteratorInput Edge(uint32_t from, int32_t to) {
  BFSIteratorInput input;
  input.from = from;
  input.to = to;
  input.label = "x";
  return input;
}

// A path id: the status above the iterator's position.
uint64_t Path(uint32_t status, int position) { return uint64_t{status} << 8 | position; }
std::string At(const std::string& word, uint32_t status, int position) {
  return word + "@" + std::to_string(Path(status, position));
}

struct Result {
  std::string word;
  EntryData entry;
};

class GenerationModelBFSTest : public ::testing::Test {
 protected:
  using BFSIterator = GenerationModelInterface::BFSIterator;

  GenerationModelBFSTest()
      : model_(&data_, &settings_, kEngine, kUser, proto::DECODING_DICTIONARY_DATA_SETTING) {}
  ~GenerationModelBFSTest() override {
    // Runs before the members are destroyed. The model may still hold dictionaries then, but they
    // own copies of their rows and do not need the table.
    Fixtures().clear();
    Log() = Calls();
  }

  // Has to come before Use. A failed assertion in this helper or in Use leaves just the helper,
  // and the test body carries on.
  void Add(const std::string& id, Fixture fixture) {
    Fixtures()[id] = std::move(fixture);
    DataInfo info(proto::SPECIFIED_TYPE_NAME, engine::testing::ChunkOf(id));
    info.type_name = "ScriptedBFSDictionary";
    ASSERT_TRUE(data_.EnrollData(id, info));
  }
  // Enrolls both settings before the refresh so that the model picks them up together. Leaving out
  // the second argument enrolls an empty generation-model setting, not none at all.
  void Use(const std::vector<Item>& items, const proto::GenerationModelSetting& generation = {}) {
    proto::DictionaryDataSetting setting;
    for (const Item& item : items) *setting.add_item() = item;
    ASSERT_TRUE(settings_.EnrollSetting(kEngine, kUser, proto::DECODING_DICTIONARY_DATA_SETTING,
                                        setting.SerializeAsString()));
    ASSERT_TRUE(settings_.EnrollSetting(kEngine, kUser, proto::GENERATION_MODEL_SETTING,
                                        generation.SerializeAsString()));
    model_.RefreshData();
  }
  // The scheme is taken by reference for a reason: callers fill it inside the WriteDictionaries
  // call that makes the third argument. A copy could be taken before that call ran and would then
  // be empty, whereas the reference is first read in the body, when all arguments are done.
  void UseScheme(const ::lexora::testing::TempDir& root, const proto::DataScheme& scheme,
                 const std::vector<Item>& items) {
    ASSERT_TRUE(data_.RegisterDataRoot(root.path()));
    ASSERT_TRUE(data_.EnrollDataScheme(scheme.SerializeAsString()));
    Use(items);
  }
  // The caller owns the result and puts it into a scoped_destroyable_ptr. A limit of 0 means no
  // limit and leaves the entries in dictionary order; a positive one turns on ranking order.
  BFSIterator* Tokens(int limit) {
    GenerationModelInterface::BFSIteratorOptions options;
    options.generation_limit = limit;
    return model_.GetBFSTokenIterator(options);
  }
  // Leaves the iterator at its end, so a second call gives nothing until the vertex is prepared
  // again after a change of input or another vertex is prepared.
  static std::vector<Result> Read(BFSIterator& it) {
    std::vector<Result> results;
    for (; !it.Done(); it.Next()) {
      Result result;
      EXPECT_TRUE(it.GetWord(&result.word));
      EXPECT_TRUE(it.GetEntryData(&result.entry));
      results.push_back(result);
    }
    return results;
  }
  static std::vector<std::string> Words(const std::vector<Result>& results) {
    std::vector<std::string> words;
    for (const Result& r : results) {
      // The path id is part of the text, so one comparison covers the order of the records, the
      // merging and the path that won.
      words.push_back(r.word + "@" + std::to_string(r.entry.path_id));
    }
    return words;
  }

  // The model points to both managers without owning them. Members are destroyed in reverse order,
  // so declaring the managers first keeps them alive until the model is gone.
  DataManager data_;
  SettingManager settings_;
  GenerationModel model_;
};

TEST_F(GenerationModelBFSTest, WithoutALimitEveryEntryMergesInDictionaryOrder) {
  // b ranks higher, but without a limit the token iterator is not sorted.
  Add("a", {{{3, 1, 1, "W", 2, 3, -1.0f, -9},
             {3, 1, 1, "X", 2, 4, -1.0f, -9},
             {3, 2, 0, "W", 1, 3, -2.0f, -9},
             {2, 4, 0, "V", 1, 1}}});
  Add("b", {{{3, 5, 1, "W", 1, 2, -0.5f, 0}}});
  // Flag bit 3 marks X a full word.
  Add("c", {{{3, 6, 1, "W", 1, 1}, {3, 6, 1, "X", 1, 1, 0.0f, 0, true, 0x08}},
            -1,
            /*full_words=*/false});
  Use({MakeItem("a", kSystem), MakeItem("b", kSystem), MakeItem("c", kSystem)});
  scoped_destroyable_ptr<BFSIterator> it(Tokens(0));
  it->PrepareEntries(3);
  const auto results = Read(*it);
  // Same word, same start: one record; another start or a partial dictionary: records of
  // their own. c's X joins a's and brings the better path.
  EXPECT_THAT(Words(results),
              ElementsAre(At("W", 5, 1), At("X", 6, 2), At("W", 2, 0), At("W", 6, 2)));
  const EntryData& merged = results[0].entry;
  EXPECT_FALSE(merged.single_source);
  // The entry under b is its row 0, hence id 1, and b is dictionary 1: 1 * 256 + 1 = 257. Value
  // level 2 in b beats level 3 in a, which moves the record's entry id to b.
  EXPECT_EQ(merged.entry_id, uint64_t{1} << 8 | 1);  // b's value scores higher
  EXPECT_EQ(merged.system_score, Level(2));
  // b's key score plus path weight beats a's.
  EXPECT_EQ(merged.key_score, Level(1));
  EXPECT_EQ(merged.path_weight, -0.5f);
  EXPECT_EQ(merged.source_mask, 2u);
  EXPECT_TRUE(merged.setting_mark);
  // Interpolation takes a pointer and may write to the entry, so it runs on a copy. The equality
  // shows that the record was interpolated after its last merge, with the first interpolator.
  EntryData copy = merged;
  EXPECT_EQ(model_.GetInterpolator(0).InterpolateWordScore(&copy), merged.interpolated_score);
  EXPECT_FALSE(results[1].entry.single_source);
  EXPECT_EQ(results[1].entry.flags, 0x08u);
  EXPECT_TRUE(results[2].entry.single_source);
  EXPECT_TRUE(results[3].entry.single_source);
  EXPECT_FALSE(results[3].entry.full_word);
  // Read has run the iterator to its end, so this also shows that a null output is accepted there.
  EXPECT_TRUE(it->GetWord(nullptr));
}

TEST_F(GenerationModelBFSTest, ALimitTakesTheHighestRankedIteratorFirst) {
  // Partial words in a, full words in b; at the tie of -1 b wins.
  Add("a", {{{3, 1, 0, "A1", 1, 1, 0, -1}, {3, 2, 0, "A2", 1, 1, 0, -4},
             {3, 3, 0, "A3", 1, 1, 0, -7}},
            -1,
            false});
  Add("b", {{{3, 4, 0, "B1", 1, 1, 0, -1}, {3, 5, 0, "B1", 1, 1, 0, -3},
             {3, 6, 0, "B2", 1, 1, 0, -6}}});
  // By rank the order is B1 (-1, winning the tie), A1 (-1), B1 (-3), A2 (-4), and B2 (-6) is not
  // reached. The second B1 has the same key level and weight as the first, and an equal path does
  // not replace the one held, so status 4 stays.
  Use({MakeItem("a", kSystem), MakeItem("b", kSystem)});
  scoped_destroyable_ptr<BFSIterator> it(Tokens(3));
  it->PrepareEntries(3);
  // B1, A1, B1 again (merged, no new record), A2; then the limit holds.
  EXPECT_THAT(Words(Read(*it)), ElementsAre(At("B1", 4, 1), At("A1", 1, 0), At("A2", 2, 0)));
  // The word iterator is never sorted: a's entries first, up to the limit.
  GenerationModelInterface::BFSIteratorOptions options;
  options.generation_limit = 3;
  scoped_destroyable_ptr<BFSIterator> words(model_.GetBFSWordIterator(options));
  words->PrepareEntries(3);
  EXPECT_THAT(Words(Read(*words)), ElementsAre(At("A1", 1, 0), At("A2", 2, 0), At("A3", 3, 0)));
}

TEST_F(GenerationModelBFSTest, DictionaryOptionsFollowTheSettings) {
  Add("s", {});
  Add("u", {});
  proto::GenerationModelSetting generation;
  auto* setting = generation.add_dictionary_setting();
  setting->set_data_id("s");
  setting->set_field_3(4);
  setting->set_field_5(true);
  setting->set_field_7(9);
  setting = generation.add_dictionary_setting();
  setting->set_data_id("u");
  setting->set_field_6(false);
  Use({MakeItem("s", kSystem), MakeItem("u", kUserDict)}, generation);
  GenerationModelInterface::BFSIteratorOptions options;
  options.prefix_min_input_units = 2;
  options.generation_limit = 5;
  scoped_destroyable_ptr<BFSIterator> sorted(model_.GetBFSTokenIterator(options));
  // A reference into the log, which the unsorted iterator at the end of this test overwrites in
  // place. The checks on the sorted options must therefore come before that iterator is made.
  const auto& s = Log().options.at("s");
  // The larger of the caller's value and the setting's floor wins: max(2, 4) = 4 here, and max(2,
  // 1) = 2 for u.
  EXPECT_EQ(s.prefix_min_input_units, 4);
  EXPECT_EQ(s.restart_guard, 1);
  EXPECT_EQ(s.multi_edge_entry_limit, 9);
  EXPECT_EQ(s.generation_limit, 5);
  // The payload score of a sorted system dictionary: both levels; no value payload, 0.
  ASSERT_TRUE(s.score_callback);
  using engine::testing::ChunkOf;
  // Just the first byte of the value payload is a level; the 1 behind it must not change the sum.
  // In the next check the missing key payload counts as level 0.
  EXPECT_FLOAT_EQ(s.score_callback(ChunkOf("\x02"), ChunkOf("\x03\x01")), Level(2) + Level(3));
  EXPECT_FLOAT_EQ(s.score_callback(MemoryChunk(), ChunkOf("\x03")), Level(0) + Level(3));
  EXPECT_EQ(s.score_callback(ChunkOf("\x02"), MemoryChunk()), 0.0f);
  const auto& u = Log().options.at("u");
  EXPECT_EQ(u.prefix_min_input_units, 2);  // above the setting's default floor of 1
  EXPECT_FALSE(u.score_callback);
  scoped_destroyable_ptr<BFSIterator> unsorted(Tokens(0));
  EXPECT_FALSE(Log().options.at("s").score_callback);
}

TEST_F(GenerationModelBFSTest, PathsAndScoresFollowTheUpdateRules) {
  Add("s", {{
               {3, 1, 0, "W", 5, 2, -3.0f},
               // Lower value score: keeps the id, but takes the path (k + weight higher).
               {3, 2, 0, "W", 1, 4, -1.0f},
               // Not exact: never replaces an exact path.
               {3, 3, 0, "W", 0, 3, 0.0f, 0, false},
           }});
  Add("u", {{{3, 7, 0, "W", 2, 0, -9.0f}, {3, 8, 0, "U", 3, 0, -2.0f, 0, false}}});
  Add("o", {{{3, 9, 0, "U", 6, 0, -5.0f}}});
  Use({MakeItem("s", kSystem), MakeItem("u", kUserDict, proto::USER_DICTIONARY),
       MakeItem("o", kOptional, proto::CONTACT_DICTIONARY)});
  scoped_destroyable_ptr<BFSIterator> it(Tokens(0));
  it->PrepareEntries(3);
  const auto results = Read(*it);
  ASSERT_EQ(results.size(), 2u);
  const EntryData& w = results[0].entry;
  // The entry id and the path are chosen separately. Row 0 has the best value level of the three
  // (2 against 4 and 3) and keeps the id, while row 1 supplies the path.
  EXPECT_EQ(w.entry_id, uint64_t{1} << 8 | 0);
  EXPECT_EQ(w.system_score, Level(2));
  EXPECT_EQ(w.path_id, Path(2, 0));
  EXPECT_EQ(w.path_weight, -1.0f);
  EXPECT_EQ(w.key_score, Level(1));
  EXPECT_TRUE(w.exact_match);
  // The user entry came after the system ones: its path is not taken.
  EXPECT_FLOAT_EQ(w.user_score, Level(2) - Level(1));
  EXPECT_EQ(w.user_dictionary_index, 1);
  EXPECT_EQ(w.source_mask, 2u | 8u);
  EXPECT_FALSE(w.single_source);

  // Without a system entry: the first path, then an exact one.
  const EntryData& u = results[1].entry;
  EXPECT_EQ(results[1].word, "U");
  // Exactness outranks the score: o's path has key level 6 and weight -5, worse on both counts
  // than level 3 and -2 in u, yet it is exact and u's is not. The entry id stays with u, so the
  // two ids of one record may name different dictionaries.
  EXPECT_EQ(u.path_id, Path(9, 2));
  EXPECT_EQ(u.path_weight, -5.0f);
  EXPECT_TRUE(u.exact_match);
  EXPECT_EQ(u.entry_id, uint64_t{2} << 8 | 1);
  EXPECT_EQ(u.system_score, EntryData::kInvalidScore);
  EXPECT_EQ(u.optional_key_score, Level(6));
  EXPECT_EQ(u.source_mask, 8u | 4u);
}

// Counts its living instances, so a test can tell whether the iterator released the pruners it was
// given. It prunes nothing and therefore has no effect on the records.
class CountingPruner : public BFSPrunerInterface {
 public:
  explicit CountingPruner(int* alive) : alive_(alive) { ++*alive_; }
  ~CountingPruner() override { --*alive_; }
  bool CanPrune(int, int, float) override { return false; }
  void ResetFrom(int vertex) override {
    Log().events.push_back("pruner " + std::to_string(vertex));
  }

 private:
  int* alive_;
};

// Pruners for the first `count` calls, none after.
class Factory : public BFSPrunerFactoryInterface {
 public:
  Factory(int count, int* alive) : count_(count), alive_(alive) {}
  BFSPrunerInterface* CreatePruner() const override {
    // The count drops on each call of a const method, hence the mutable member. Calls past the
    // count return null, which leaves the dictionary with the pruner it has.
    return count_-- > 0 ? new CountingPruner(alive_) : nullptr;
  }

 private:
  mutable int count_;
  int* alive_;
};

TEST_F(GenerationModelBFSTest, InputResetsAndPrunersReachTheDictionaries) {
  Add("one", {{{3, 1, 0, "P"}}, 1});
  Add("two", {{{3, 2, 1, "Q"}}, 2});
  Use({MakeItem("one", kSystem), MakeItem("two", kSystem)});
  int alive = 0;
  {
    scoped_destroyable_ptr<BFSIterator> it(Tokens(0));
    Factory both(2, &alive);
    it->SetPrunerFactory(&both);
    Factory first(1, &alive);
    it->SetPrunerFactory(&first);  // replaces one's pruner, keeps two's
    // Three pruners were made and the first of them went away when its replacement arrived, so two
    // remain.
    EXPECT_EQ(alive, 2);
    // Category 2 reaches the dictionary "two" and not "one", which takes category 1; the -1
    // further down reaches both. The event list at the end shows the difference.
    it->Add(2, Edge(0, 3));
    it->PrepareEntries(3);
    EXPECT_EQ(Read(*it).size(), 2u);
    // Prepared again without new input: the same records, the dictionaries not asked.
    it->PrepareEntries(3);
    EXPECT_FALSE(it->Done());
    it->Add(-1, Edge(3, 4));  // past the prepared vertex: the records stay
    EXPECT_FALSE(it->Done());
    it->ResetFrom(4);
    EXPECT_FALSE(it->Done());
    // Resetting from the prepared vertex drops the records, while resetting from 4 touched nothing
    // that vertex 3 depends on. An added edge follows the same rule: one that ends at 3 drops
    // them, one that ends at 4 does not.
    it->ResetFrom(3);
    EXPECT_TRUE(it->Done());
    it->PrepareEntries(3);
    EXPECT_FALSE(it->Done());
    it->Add(1, Edge(2, 3));
    EXPECT_TRUE(it->Done());

    std::vector<EdgeStub> edges;
    ASSERT_TRUE(it->GetReversedLatticeEdgePath(Path(5, 1), &edges));
    EXPECT_THAT(edges, ElementsAre(EdgeStub{5, 7}));
    // Starts at 1 so that the 0 expected afterwards proves that the weight was written.
    float weight = 1;
    EXPECT_TRUE(it->GetPathWeight(Path(2, 1), &weight));
    EXPECT_EQ(weight, 0.0f);
    // The low byte of the path id is 2, but there are just dictionaries 0 and 1, so the call has
    // to fail without asking any of them.
    EXPECT_FALSE(it->GetPathWeight(Path(2, 2), &weight));
    EXPECT_FALSE(it->GetReversedLatticeEdgePath(Path(1, 2), &edges));
  }
  // The iterator owned the pruners; leaving the block destroyed it and them.
  EXPECT_EQ(alive, 0);
  EXPECT_THAT(Log().events,
              ElementsAre("one: SetPruner", "two: SetPruner", "one: SetPruner", "two: Add 3",
                          "one: Prepare 3", "two: Prepare 3", "one: Add 4", "two: Add 4",
                          "one: ResetFrom 4", "two: ResetFrom 4", "pruner 4", "pruner 4",
                          "one: ResetFrom 3", "two: ResetFrom 3", "pruner 3", "pruner 3",
                          "one: Prepare 3", "two: Prepare 3", "one: Add 3"));
}

TEST_F(GenerationModelBFSTest, ManyWordsAtAVertexReadBackAcrossPreparations) {
  // Without value fingerprints every word goes through the value cache: hundreds at one
  // vertex grow it, and the next preparation starts it afresh.
  Fixture fixture;
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back("w" + std::to_string(i));
    // The cache doubles when more than half its slots would be live: 300 texts grow it at the 1st,
    // 33rd, 65th, 129th and 257th insertion, up to 1024 slots. Each doubling has to carry the
    // earlier texts along.
    fixture.rows.push_back({3, 1, 0, many.back(), 1, 1});
  }
  // The second "w7" is a row of its own with id 303, not the id 8 of the first. These three words
  // reuse the text slots that held w0, w1 and w2, so a stale index entry would show up as a wrong
  // word.
  const std::vector<std::string> few = {"a", "b", "w7"};
  for (const std::string& word : few) fixture.rows.push_back({2, 2, 0, word, 1, 1});
  Add("a", fixture);
  Use({MakeItem("a", kSystem)});
  scoped_destroyable_ptr<BFSIterator> it(Tokens(0));
  const auto words_at = [&](int vertex) {
    it->PrepareEntries(vertex);
    std::vector<std::string> words;
    for (; !it->Done(); it->Next()) {
      std::string word;
      std::string again;
      EXPECT_TRUE(it->GetWord(&word));
      // Reading a word twice must give the same text, whether the first read came from the cache
      // or from the dictionary.
      EXPECT_TRUE(it->GetWord(&again));
      EXPECT_EQ(again, word);
      words.push_back(word);
    }
    return words;
  };
  EXPECT_EQ(words_at(3), many);
  EXPECT_EQ(words_at(2), few);
  EXPECT_EQ(words_at(3), many);
}

TEST_F(GenerationModelBFSTest, WithoutDictionariesAlwaysDone) {
  Use({});
  // A limit selects ranking order, so this covers the sorted mode with no iterator to choose from.
  scoped_destroyable_ptr<BFSIterator> it(Tokens(3));
  it->Add(-1, Edge(0, 1));
  it->PrepareEntries(1);
  EXPECT_TRUE(it->Done());
  std::string word;
  EXPECT_FALSE(it->GetWord(&word));
  float weight = 0;
  EXPECT_FALSE(it->GetPathWeight(0, &weight));
}

// An entry id that cannot be shifted past the dictionary index would alias another word:
// the entry is dropped with a line. Dictionaries past the index range never reach the
// merger.
TEST_F(GenerationModelBFSTest, EntriesAndDictionariesPastTheIdFieldsAreLeftOut) {
  Row huge{1, 5, 0, "B"};
  // Making room for the dictionary index shifts an id left by 8, and bit 56 would fall out of the
  // 64 bits, leaving just the index.
  huge.entry_id = uint64_t{1} << 56;
  Add("a", {{{1, 4, 0, "A"}, huge}});
  // All 258 items name the same data, but each item counts as a dictionary of its own. The first
  // 256 take part, so A merges from many sources and B is dropped once in each of them.
  Use(std::vector<Item>(GenerationModel::kMaxDictionaries + 2, MakeItem("a", kSystem)));
  scoped_destroyable_ptr<BFSIterator> it(Tokens(0));
  it->Add(-1, Edge(0, 1));
  ::lexora::testing::ScopedLogCapture log;
  // The capture begins right before this call, so lines logged while the settings were loaded are
  // not in the count of 256.
  it->PrepareEntries(1);
  const std::vector<Result> results = Read(*it);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].word, "A");
  EXPECT_FALSE(results[0].entry.single_source);
  EXPECT_EQ(log.messages().size(), GenerationModel::kMaxDictionaries);
  EXPECT_THAT(log.messages()[0], ::testing::HasSubstr("BFS entry dropped"));
  EXPECT_EQ(std::count(Log().events.begin(), Log().events.end(), "a: Prepare 1"),
            GenerationModel::kMaxDictionaries);
}

// ---------------------------------------------------------------------------------------
// Written static dictionaries over a lattice of two readings per span.

struct Written {
  std::string key;
  std::string value;
  int key_level;
  int value_level;
};

MemoryChunk LevelChunk(int level) {
  return engine::testing::ChunkOf(std::string(1, static_cast<char>(level)));
}

std::string StaticImage(const std::vector<Written>& rows, bool fingerprints) {
  std::vector<DictionaryBuilderInterface::Entry> entries;
  for (const Written& row : rows) {
    entries.emplace_back(row.key, row.value, LevelChunk(row.key_level),
                         LevelChunk(row.value_level));
  }
  DictionaryBuilderInterface::Options options = testing::MarisaOptions();
  // Chooses whether the written dictionary can compare values by fingerprint; the model has to
  // merge words alike in both cases.
  options.build_fingerprints = fingerprints ? 1 : 0;
  const std::unique_ptr<DictionaryInterface> dictionary =
      dictionary_builder_utils::BuildDictionary("SingleTrieStaticDictionary", options,
                                                &entries);
  // A failed build gives an empty image and no null access; the tests check the number of loaded
  // dictionaries afterwards.
  return dictionary ? testing::Image(*dictionary) : std::string();
}

// The dictionaries "d0", "d1" ... written into `root` and named by the scheme; their items
// as system dictionaries.
std::vector<Item> WriteDictionaries(const ::lexora::testing::TempDir& root,
                                    const std::vector<std::vector<Written>>& dictionaries,
                                    proto::DataScheme* scheme, bool fingerprints = false) {
  scheme->set_data_directory(root.path());
  std::vector<Item> items;
  for (size_t i = 0; i < dictionaries.size(); ++i) {
    // One name serves as data id, file name and relative path, so "d0" in the scheme leads to the
    // file "d0" under the root.
    const std::string name = "d" + std::to_string(i);
    root.WriteFile(name, StaticImage(dictionaries[i], fingerprints));
    proto::DataInfo* entry = scheme->add_data_info();
    entry->set_data_id(name);
    entry->set_data_type(proto::SPECIFIED_TYPE_NAME);
    entry->set_type_name("SingleTrieStaticDictionary");
    entry->set_location_type(proto::RELATIVE_PATH_LOCATION);
    entry->set_data_path(name);
    items.push_back(MakeItem(name, kSystem));
  }
  return items;
}

TEST_F(GenerationModelBFSTest, WrittenDictionariesGiveTheBruteForceBest) {
  const std::vector<std::vector<Written>> dictionaries = {
      {{"ac", "X", 2, 3}, {"ad", "X", 1, 3}, {"bd", "Y", 1, 5}, {"c", "Z", 4, 2}},
      {{"ac", "X", 6, 1}, {"d", "Z", 1, 6}}};
  const ::lexora::testing::TempDir root;
  proto::DataScheme scheme;
  UseScheme(root, scheme, WriteDictionaries(root, dictionaries, &scheme));
  ASSERT_EQ(model_.GetDictionaryNumber(), 2);

  // Two readings per span: 0 -a|b-> 1 -c|d-> 2; edge ids 0 to 3.
  struct Edge {
    int from;
    std::string label;
    float weight;
  };
  const std::vector<Edge> edges = {{0, "a", -1}, {0, "b", -2}, {1, "c", -1}, {1, "d", -3}};
  scoped_destroyable_ptr<BFSIterator> it(Tokens(0));
  for (size_t i = 0; i < edges.size(); ++i) {
    BFSIteratorInput input;
    input.from = edges[i].from;
    input.to = edges[i].from + 1;
    input.label = edges[i].label;
    input.weight = edges[i].weight;
    // The edge id is the index into the local list, so the edges of a returned path can be looked
    // up there directly.
    input.edge_id = static_cast<int32_t>(i);
    input.input_units = 1;
    input.can_start = input.can_continue = true;
    input.extensible = 1;
    it->Add(-1, input);
  }
  it->PrepareEntries(2);

  // Brute force: every path to vertex 2 looked up whole in every dictionary; per word and
  // start the best value score and the path of the best key score plus path weight.
  struct Best {
    float system_score = EntryData::kInvalidScore;
    float path_score = -1e9f;
    float weight = 0;
    std::vector<uint32_t> edges;  // reversed
    bool two_sources = false;
    int dictionary = -1;
  };
  std::map<std::pair<std::string, int>, Best> best;
  // All ways to reach vertex 2, as edge indexes: "ac", "ad", "bc", "bd" from vertex 0 and "c", "d"
  // from vertex 1. The last two count as different starts and so as separate records.
  std::vector<std::vector<uint32_t>> paths = {{0, 2}, {0, 3}, {1, 2}, {1, 3}, {2}, {3}};
  for (int d = 0; d < 2; ++d) {
    // Holds the data model for this round of the loop; the plain dictionary pointer taken from it
    // must not be used beyond that.
    DataModelHandle handle(data_.RefAndGetDataModel("d" + std::to_string(d)));
    const auto* dictionary = dynamic_cast<const DictionaryInterface*>(handle->get());
    ASSERT_NE(dictionary, nullptr);
    for (const auto& path : paths) {
      std::string key;
      float weight = 0;
      for (const uint32_t e : path) key += edges[e].label, weight += edges[e].weight;
      scoped_destroyable_ptr<DictionaryInterface::Iterator> keys(
          dictionary->GetKeyIterator(EXACT_MATCH));
      if (!keys->Push(key)) continue;
      for (; !keys->Done(); keys->Next()) {
        std::string word;
        MemoryChunk key_value, value;
        ASSERT_TRUE(keys->GetValue(&word));
        ASSERT_TRUE(keys->GetKeyValuePayload(&key_value));
        ASSERT_TRUE(keys->GetValuePayload(&value));
        Best& b = best[{word, edges[path[0]].from}];
        // The dictionaries are visited one after the other, so remembering the last one that gave
        // the word is enough to notice a second source. X and Z come from both, Y from the first
        // alone.
        if (b.dictionary >= 0 && b.dictionary != d) b.two_sources = true;
        b.dictionary = d;
        b.system_score = std::max(b.system_score, Level(value.GetConstBasePointer()[0]));
        const float path_score = Level(key_value.GetConstBasePointer()[0]) + weight;
        // The value score and the path are maximized independently, as in the model. For X the
        // best value level is 1, from the second dictionary, while the path "ac" with key level 2
        // and weight -1 - 1 = -2 comes from the first.
        if (path_score > b.path_score) {
          b.path_score = path_score;
          b.weight = weight;
          b.edges.assign(path.rbegin(), path.rend());
        }
      }
    }
  }

  const auto results = Read(*it);
  std::vector<std::string> words;
  for (const Result& result : results) {
    words.push_back(result.word);
    const EntryData& e = result.entry;
    std::vector<lib::lattice::EdgeStub> stubs;
    ASSERT_TRUE(it->GetReversedLatticeEdgePath(e.path_id, &stubs));
    std::vector<uint32_t> path;
    for (const auto& stub : stubs) path.push_back(stub.edge_index);
    float weight = 0;
    ASSERT_TRUE(it->GetPathWeight(e.path_id, &weight));
    bool found = false;
    for (const auto& [key, b] : best) {
      // Both edge lists run backwards, so the last element is the first edge of the path and its
      // origin is the start vertex. Word and start together identify the record; the emptiness
      // check protects the call to back().
      if (key.first != result.word || b.edges.empty() ||
          edges[b.edges.back()].from != edges[path.back()].from) {
        continue;
      }
      found = true;
      EXPECT_EQ(path, b.edges) << result.word;
      EXPECT_FLOAT_EQ(weight, b.weight) << result.word;
      EXPECT_FLOAT_EQ(e.path_weight, b.weight) << result.word;
      EXPECT_FLOAT_EQ(e.system_score, b.system_score) << result.word;
      EXPECT_EQ(e.single_source, !b.two_sources) << result.word;
    }
    EXPECT_TRUE(found) << result.word;
  }
  // The loop above shows that no record is unexpected; the equal count adds that none is missing.
  EXPECT_EQ(results.size(), best.size());
  // The first dictionary's entries best path first, then what only the second adds.
  EXPECT_THAT(words, ElementsAre("Z", "X", "Y"));
}

// A word is read back by a second id of its value when the dictionary's iterator gives
// one: whichever dictionary's entry a record ends with, the word is the one its entry id
// names. Keys of several values, words that only the second dictionary gives, a key whose
// only value is itself and a word whose better value moves its record to the second. With
// value fingerprints a preparation fetches no word; without them it fetches every one.
class WordsReadBackTest : public GenerationModelBFSTest,
                          public ::testing::WithParamInterface<bool> {};

TEST_P(WordsReadBackTest, AreTheirEntriesValues) {
  const std::vector<std::vector<Written>> dictionaries = {
      {{"ab", "P", 1, 4}, {"ab", "Q", 2, 2}, {"ab", "ab", 1, 3}, {"b", "R", 1, 1}},
      {{"ab", "Q", 1, 1}, {"ab", "S", 3, 2}, {"b", "T", 1, 2}, {"b", "b", 2, 2},
       {"a", "a", 1, 1}}};
  const ::lexora::testing::TempDir root;
  proto::DataScheme scheme;
  UseScheme(root, scheme, WriteDictionaries(root, dictionaries, &scheme, GetParam()));
  ASSERT_EQ(model_.GetDictionaryNumber(), 2);
  // At most 7 records arise at a vertex, below the limit of 10, so the sorted and the unsorted
  // iterator have to give the same set.
  for (const int limit : {0, 10}) {
    scoped_destroyable_ptr<BFSIterator> it(Tokens(limit));
    // 0 -a-> 1 -b-> 2 and 0 -ab-> 2.
    const std::vector<std::tuple<uint32_t, int32_t, std::string>> edges = {
        {0, 1, "a"}, {1, 2, "b"}, {0, 2, "ab"}};
    for (size_t i = 0; i < edges.size(); ++i) {
      BFSIteratorInput input;
      std::tie(input.from, input.to, input.label) = edges[i];
      input.edge_id = static_cast<int32_t>(i);
      input.input_units = 1;
      input.can_start = input.can_continue = true;
      input.extensible = 1;
      it->Add(-1, input);
    }
    std::vector<std::string> words;
    for (const int vertex : {1, 2}) {
      it->PrepareEntries(vertex);
      for (const Result& result : Read(*it)) {
        std::string by_entry;
        EXPECT_TRUE(model_.GetWord(result.entry.entry_id, &by_entry)) << result.word;
        EXPECT_EQ(result.word, by_entry);
        // Vertex, word and dictionary index in one string: "2Q1" is Q at vertex 2 from dictionary
        // 1, whose value level 1 beats the 2 in dictionary 0.
        words.push_back(std::to_string(vertex) + result.word +
                        std::to_string(model_.GetPrimarySourceIndex(result.entry.entry_id)));
      }
    }
    // The two modes give the records in different orders, and just the set is compared. Upper case
    // sorts before lower case, which puts "2T1" ahead of "2ab0".
    std::sort(words.begin(), words.end());
    EXPECT_THAT(words, ElementsAre("1a1", "2P0", "2Q1", "2R0", "2S1", "2T1", "2ab0", "2b1"))
        << limit;
  }
}

// Runs the test once without and once with value fingerprints.
INSTANTIATE_TEST_SUITE_P(Fingerprints, WordsReadBackTest, ::testing::Bool());

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
