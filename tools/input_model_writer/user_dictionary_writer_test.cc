/*
 * Writes the same four pairs as both user dictionary classes, enrols the files through a
 * DataManager and reads each pair back with its count, flags, day and key type. A second test
 * covers the inputs for which UserDictionaryImage must return an empty string. Keys are given
 * directly as byte strings, so no token dictionary is involved.
 */
#include "tools/input_model_writer/user_dictionary_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/testing/temp_dir.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/user_dictionary.h"

namespace lexora::tools::input_model_writer {
namespace {

namespace hmm = ::z18a_vuvir::engine::hmm;
namespace proto = ::z18a_vuvir::engine::hmm::proto;

struct Kind {
  const char* class_name;
  proto::DataType data_type;
};
const Kind kKinds[] = {
    {"SingleTrieUserDictionary", proto::SINGLE_TRIE_USER_DICTIONARY_DATA},
    {"DoubleTrieUserDictionary", proto::USER_DICTIONARY_DATA},
};

// The order of the pairs is part of the test: the second and fourth share key and value, so the
// fourth has to arrive as an update. The list is never deleted, which keeps the reference valid
// for the whole run.
const std::vector<UserPair>& Pairs() {
  static const auto* pairs = new std::vector<UserPair>{
      {"\x51\x52", "zhongguo", 7, true, true, false, 0, 20000},
      {"\x51", "zhong", 3, false, true, true, 1, 19950},
      // An expanded key holds count 1 whatever it is given.
      {"\x51\x53", "zhongren", 40, false, false, false, 2, 19000},
      // A later, higher count of the same pair updates it and its day.
      {"\x51", "zhong", 5, true, true, true, 1, 20010},
  };
  return *pairs;
}

TEST(UserDictionaryWriterTest, WrittenDictionariesEnrolAndHoldEveryPair) {
  const ::lexora::testing::TempDir root;
  proto::DataScheme scheme;
  scheme.set_data_directory(root.path());
  for (const Kind& kind : kKinds) {
    const std::string image = UserDictionaryImage(kind.class_name, Pairs(), 3);
    ASSERT_FALSE(image.empty()) << kind.class_name;
    root.WriteFile(std::string(kind.class_name) + ".bin", image);
    proto::DataInfo* entry = scheme.add_data_info();
    entry->set_data_id(kind.class_name);
    entry->set_data_type(kind.data_type);
    entry->set_location_type(proto::RELATIVE_PATH_LOCATION);
    entry->set_data_path(std::string(kind.class_name) + ".bin");
  }
  hmm::DataManager manager;
  ASSERT_TRUE(manager.RegisterDataRoot(root.path()));
  ASSERT_TRUE(manager.EnrollDataScheme(scheme.SerializeAsString()));

  // (count, modified, unexpanded, target_key, day, key_type)
  using Data = std::tuple<int, bool, bool, bool, uint16_t, int>;
  // What the four pairs come to. For "zhong" the count goes from 3 to 5, the day from 19950 to
  // 20010 and modified from false to true; "zhongren" was given 40 but holds 1.
  const struct {
    const char* key;
    const char* value;
    Data data;
  } kExpected[] = {
      {"\x51\x52", "zhongguo", {7, true, true, false, 20000, 0}},
      {"\x51", "zhong", {5, true, true, true, 20010, 1}},
      {"\x51\x53", "zhongren", {1, false, false, false, 19000, 2}},
  };
  for (const Kind& kind : kKinds) {
    hmm::DataModelHandle handle(manager.RefAndGetDataModel(kind.class_name));
    ASSERT_TRUE(handle) << kind.class_name;
    const auto* dictionary = dynamic_cast<const hmm::UserDictionary*>(handle->get());
    ASSERT_NE(dictionary, nullptr) << kind.class_name;
    // Confirms that the enrolled file was loaded as the class it was written for, since the cast
    // above accepts either one.
    EXPECT_EQ(dictionary->GetClassName(), kind.class_name);
    EXPECT_TRUE(dictionary->persist_status().ok());
    // Four inserts leave three entries, because the repeated pair is not stored twice.
    EXPECT_EQ(dictionary->Size(), 3u) << kind.class_name;
    // Expanded keys stay out of the dictionary's count.
    EXPECT_EQ(dictionary->GetDictionaryCount(), 7u + 5u) << kind.class_name;
    for (const auto& e : kExpected) {
      Data data;
      // The names are references to the tuple's elements, so the call below fills `data` through
      // its output arguments and the whole tuple can be compared at once. Their order must match
      // that of Data.
      auto& [count, modified, unexpanded, target_key, day, key_type] = data;
      ASSERT_TRUE(dictionary->GetUserDictionaryData(e.key, e.value, &count, &modified, &unexpanded,
                                                    &target_key, &day, &key_type))
          << kind.class_name << " " << e.value;
      EXPECT_EQ(data, e.data) << kind.class_name << " " << e.value;
    }
  }
}

// The three cases are a name that is not registered, a registered class that is not a user
// dictionary, and a pair refused for its count of 0.
TEST(UserDictionaryWriterTest, UnknownClassOrRefusedPairWritesNothing) {
  EXPECT_EQ(UserDictionaryImage("NoSuchDictionary", Pairs(), 3), "");
  EXPECT_EQ(UserDictionaryImage("SingleTrieStaticDictionary", Pairs(), 3), "");
  EXPECT_EQ(UserDictionaryImage("DoubleTrieUserDictionary", {{"\x51", "zhong", 0}}, 3), "");
}

}  // namespace
}  // namespace lexora::tools::input_model_writer
