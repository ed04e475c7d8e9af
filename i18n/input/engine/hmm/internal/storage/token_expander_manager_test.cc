/*
 * Tests the manager against a real DataManager and SettingManager, from enrolled data to combined
 * expansions. The fixture enrolls expanders, names them in a setting and refreshes the manager;
 * its Expand then collects what the combined iterator yields. The tests cover chaining, reloading
 * after data is enrolled again, merging of duplicate values, and data ids or settings that cannot
 * be used.
 */
#include "i18n/input/engine/hmm/internal/storage/token_expander_manager.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/hmm/internal/storage/testing/registered_test_model.h"
#include "i18n/input/engine/hmm/internal/storage/testing/token_expander_fixtures.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::lexora::testing::ScopedLogCapture;
using ::lexora::testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::Pair;

constexpr char kEngine[] = "ko-en";
constexpr char kUser[] = "default_user";
// Bit 29 set puts a token code in category 1, so kCategory1 | 12 is not matched by an expander for
// category 0.
constexpr uint64_t kCategory1 = uint64_t{1} << 29;

std::string DataIds(const std::vector<std::string>& ids) {
  proto::DataIdList list;
  for (const std::string& id : ids) list.add_data_id(id);
  return list.SerializeAsString();
}

TokenValue TokenOf(uint64_t code) {
  TokenValue v;
  v.token_code = code;
  return v;
}

class TokenExpanderManagerTest : public ::testing::Test {
 protected:
  TokenExpanderManagerTest() : manager_(&data_, &settings_, kEngine, kUser) {
    EXPECT_TRUE(data_.RegisterDataRoot(root_.path()));
  }

  // The direct-mapping fixture as a file under the root, the in-memory one as the symbol
  // linked into the test.
  std::string FixtureScheme() {
    // Both parts are made anew on each call, so a second enrollment offers the same content as new
    // records.
    root_.WriteFile("direct.bin",
                    testing::NameHeadedExpanderImage(testing::FixtureDirectMappingExpander()));
    proto::DataScheme scheme;
    scheme.set_data_directory(root_.path());
    proto::DataInfo* direct = scheme.add_data_info();
    direct->set_data_id("direct");
    direct->set_data_type(proto::TOKEN_EXPANDER_DICTIONARY_DATA);
    direct->set_location_type(proto::RELATIVE_PATH_LOCATION);
    direct->set_data_path("direct.bin");
    proto::DataInfo* in_memory = scheme.add_data_info();
    in_memory->set_data_id("in_memory");
    in_memory->set_data_type(proto::TOKEN_EXPANDER_DICTIONARY_DATA);
    in_memory->set_location_type(proto::SYMBOL_NAME_LOCATION);
    in_memory->set_data_path("lexora_test_expander");
    return scheme.SerializeAsString();
  }

  // A failed ASSERT only leaves this helper, not the test that called it; the test would go on
  // without the data.
  void EnrollChunk(const std::string& id, const TokenExpanderInterface& expander) {
    ASSERT_TRUE(data_.EnrollData(
        id, DataInfo(proto::TOKEN_EXPANDER_DICTIONARY_DATA,
                     engine::testing::ChunkOf(testing::NameHeadedExpanderImage(expander)))));
  }

  // Enrolling the setting does not touch the manager by itself; the refresh makes it load the
  // listed expanders.
  void UseExpanders(const std::vector<std::string>& ids) {
    ASSERT_TRUE(settings_.EnrollSetting(kEngine, kUser, proto::TOKEN_EXPANDER_DATA_SETTING,
                                        DataIds(ids)));
    manager_.RefreshData();
  }

  // Reset of the combined iterator is expected to succeed even when no expander applies. The pairs
  // come in the key order of the manager's result map, not by score, and ElementsAre relies on
  // that.
  std::vector<std::pair<uint64_t, float>> Expand(
      uint64_t code, std::vector<proto::TokenExpansionType> types = {proto::INITIAL}) {
    TokenExpanderInterface::Iterator* it = manager_.GetIterator(types);
    EXPECT_TRUE(it->Reset(TokenOf(code)));
    std::vector<std::pair<uint64_t, float>> out;
    for (; !it->Done(); it->Next()) {
      TokenValue value;
      float score = 0;
      EXPECT_TRUE(it->Get(&value, &score));
      out.emplace_back(value.token_code, score);
    }
    it->Destroy();
    return out;
  }

  // The order matters: manager_ keeps pointers to data_ and settings_, so it is declared after
  // them and destroyed first.
  TempDir root_;
  DataManager data_;
  SettingManager settings_;
  TokenExpanderManager manager_;
};

TEST_F(TokenExpanderManagerTest, CombinesTheSchemesExpanders) {
  ASSERT_TRUE(data_.EnrollDataScheme(FixtureScheme()));
  // Two lookups of an id must share one model instead of loading it twice.
  for (const char* id : {"direct", "in_memory"}) {
    DataModelHandle first(data_.RefAndGetDataModel(id));
    DataModelHandle second(data_.RefAndGetDataModel(id));
    ASSERT_TRUE(first) << id;
    EXPECT_EQ(first.get(), second.get()) << id;
  }
  UseExpanders({"direct", "in_memory"});
  EXPECT_TRUE(manager_.IsExpanderSupported(proto::INITIAL));
  EXPECT_FALSE(manager_.IsExpanderSupported(proto::FUZZY));

  // 10 -> 100 -> {300 (-1), 301 (-2)}.
  EXPECT_THAT(Expand(10), ElementsAre(Pair(300, -1.0f), Pair(301, -2.0f)));
  // 20 -> {200 (-20), 201 (0)} -> {300 (-21.5), 301 (-0.5)}.
  EXPECT_THAT(Expand(20), ElementsAre(Pair(300, FloatEq(-21.5f)), Pair(301, -0.5f)));
  // 11 -> 101 (-4), which the in-memory expander drops; so is 12, kept by the first.
  EXPECT_THAT(Expand(11), ElementsAre());
  EXPECT_THAT(Expand(12), ElementsAre());
  // Category 1 passes the in-memory expander (category 0) unchanged.
  EXPECT_THAT(Expand(kCategory1 | 12), ElementsAre(Pair(kCategory1 | 12, 0.0f)));
  // Types without expanders leave the token alone; a type twice runs its expanders twice.
  EXPECT_THAT(Expand(10, {proto::FUZZY}), ElementsAre(Pair(10, 0.0f)));
  // The first round ends with 300 and 301, and the second round has no expansions for them.
  EXPECT_THAT(Expand(10, {proto::INITIAL, proto::INITIAL}), ElementsAre());

  // Re-enrolling the scheme makes both records obsolete; the manager takes the new ones.
  DataModelHandle old_direct(data_.RefAndGetDataModel("direct"));
  // The setting stays as it is, so only the obsolete tag can make the manager reload.
  ASSERT_TRUE(data_.EnrollDataScheme(FixtureScheme()));
  EXPECT_EQ(old_direct->tag(), 1);
  DataModelHandle new_direct(data_.RefAndGetDataModel("direct"));
  // One reference belongs to the data manager and one to this handle; the manager under test still
  // holds the old record. Its refresh adds the third.
  EXPECT_EQ(new_direct->ref_count(), 2);
  manager_.RefreshData();
  EXPECT_EQ(new_direct->ref_count(), 3);
  EXPECT_THAT(Expand(10), ElementsAre(Pair(300, -1.0f), Pair(301, -2.0f)));
}

// From 7 the first expander gives 8 at 0 and 9 at -3. The second maps both to 50, with totals of
// -2 and -5, and the higher one stays.
TEST_F(TokenExpanderManagerTest, AValueReachedTwiceKeepsItsBestScore) {
  EnrollChunk("split", InMemoryTokenExpander(proto::FUZZY, 26, -1, false, {{7, {8, 9}, {0, -3}}}));
  EnrollChunk("join", InMemoryTokenExpander(proto::FUZZY, 26, -1, false,
                                            {{8, {50}, {-2}}, {9, {50}, {-2}}}));
  UseExpanders({"split", "join"});
  EXPECT_THAT(Expand(7, {proto::FUZZY}), ElementsAre(Pair(50, -2.0f)));
}

TEST_F(TokenExpanderManagerTest, UnusableDataIdsAreLoggedAndSkipped) {
  // This one loads as an expander but reports no usable type, so it fails at a later check than
  // the ids that yield no expander.
  EnrollChunk("untyped", InMemoryTokenExpander(proto::UNDEFINED, 26, -1, false, {}));
  EnrollChunk("fuzzy", InMemoryTokenExpander(proto::FUZZY, 26, -1, false, {{7, {8}, {-1}}}));
  std::string payload = engine::testing::U32(1) + "x";
  payload.resize(8, '\0');
  // A model that does exist but is not a token expander, to reach the failed cast instead of the
  // null holder.
  DataInfo info(proto::SPECIFIED_TYPE_NAME, engine::testing::ChunkOf(payload));
  info.type_name = testing::kTestModelKey;
  ASSERT_TRUE(data_.EnrollData("payload", info));
  ScopedLogCapture log;
  // The usable id comes last, which shows that the loop goes on after each refused one.
  UseExpanders({"untyped", "missing", "payload", "fuzzy"});
  EXPECT_THAT(log.messages(), Contains("The type of token expander untypedis invalid."));
  EXPECT_THAT(log.messages(), Contains("Could not find token expander interface with id missing"));
  EXPECT_THAT(log.messages(), Contains("Could not find token expander interface with id payload"));
  EXPECT_FALSE(manager_.IsExpanderSupported(proto::UNDEFINED));
  EXPECT_TRUE(manager_.IsExpanderSupported(proto::FUZZY));
  EXPECT_THAT(Expand(7, {proto::FUZZY}), ElementsAre(Pair(8, -1.0f)));

  // A lone 0xff is a varint cut short, so it cannot parse as a protobuf message.
  ASSERT_TRUE(settings_.EnrollSetting(kEngine, kUser, proto::TOKEN_EXPANDER_DATA_SETTING, "\xff"));
  ScopedLogCapture parse_log;
  manager_.RefreshData();
  EXPECT_THAT(parse_log.messages(), Contains("Parse token expansion setting failed."));
  // The expanders were dropped before the parse failed, so the fuzzy one from the earlier setting
  // is gone too.
  EXPECT_FALSE(manager_.IsExpanderSupported(proto::FUZZY));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
