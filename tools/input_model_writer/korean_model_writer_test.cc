/*
 * Checks the Korean dictionary writers from both ends. One test writes both dictionaries to a
 * temporary directory, describes them in a data scheme, loads them through a DataManager and
 * queries the results; the other asks for dictionaries that must come back null.
 */
#include "tools/input_model_writer/korean_model_writer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"

namespace lexora::tools::input_model_writer {
namespace {


constexpr int kCategory = 3;
constexpr int kKorean = 9;

TEST(KoreanModelWriterTest, WrittenDictionariesLoadThroughTheDataManagerByName) {
  const auto sm = BuildKoreanSMTokenDictionary(kCategory, kKorean, 1);
  // Built reversed, so the stored keys are ㄴㅏㅎ, ㄱㅜㄱ and "cba".
  const auto words = BuildKoreanTokenDictionary({{"한", 1}, {"국", 2}, {"abc", 3}}, kCategory,
                                                kKorean, true);
  ASSERT_TRUE(sm != nullptr && words != nullptr);
  const ::lexora::testing::TempDir root;
  root.WriteFile("sm.bin", NameHeadedDictionaryImage(*sm));
  root.WriteFile("words.bin", NameHeadedDictionaryImage(*words));
  hmm::proto::DataScheme scheme;
  scheme.set_data_directory(root.path());
  for (const char* name : {"sm", "words"}) {
    hmm::proto::DataInfo* entry = scheme.add_data_info();
    entry->set_data_id(name);
    // Both entries have the same general data type, so the scheme does not say which class to
    // load; the name at the head of each file does.
    entry->set_data_type(hmm::proto::TOKEN_DICTIONARY_DATA);
    entry->set_location_type(hmm::proto::RELATIVE_PATH_LOCATION);
    entry->set_data_path(std::string(name) + ".bin");
  }
  hmm::DataManager manager;
  ASSERT_TRUE(manager.RegisterDataRoot(root.path()));
  ASSERT_TRUE(manager.EnrollDataScheme(scheme.SerializeAsString()));

  hmm::DataModelHandle sm_model(manager.RefAndGetDataModel("sm"));
  ASSERT_TRUE(sm_model);
  // The cast succeeds only if the loader created this very class or one derived from it.
  const auto* loaded_sm = dynamic_cast<const hmm::KoreanSMTokenDictionary*>(sm_model->get());
  ASSERT_NE(loaded_sm, nullptr);
  EXPECT_EQ(loaded_sm->GetCategory(), kCategory);
  // The rule counts of 5, 7 and 13 and the romaja mode must survive the trip through the file.
  EXPECT_EQ(loaded_sm->lead_combiner().size(), 5u);
  EXPECT_EQ(loaded_sm->vowel_combiner().size(), 7u);
  EXPECT_EQ(loaded_sm->tail_combiner().size(), 13u);
  EXPECT_EQ(loaded_sm->GetTokenDictionaryMetaData()->korean_sm_token_dictionary_meta_data()
                .input_mode(),
            hmm::proto::KoreanSMTokenDictionaryMetaData::ROMAJA);

  hmm::DataModelHandle words_model(manager.RefAndGetDataModel("words"));
  ASSERT_TRUE(words_model);
  const auto* loaded = dynamic_cast<const hmm::KoreanTokenDictionary*>(words_model->get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->reversed());
  hmm::TokenDictionaryIterator* it = loaded->GetIterator();
  ASSERT_NE(it, nullptr);
  // The syllable is pushed as typed, although its key is reversed jamo: the dictionary converts
  // Hangul itself.
  ASSERT_TRUE(it->PushSource(-1, kKorean, "한"));
  hmm::TokenValue value;
  ASSERT_TRUE(!it->Done() && it->GetTokenValue(&value));
  // The value's text reads forward behind a space, while GetToken below returns the key as stored,
  // in reverse.
  EXPECT_EQ(value.text, " ㅎㅏㄴ");
  std::string key;
  ASSERT_TRUE(loaded->GetToken(value, &key));
  EXPECT_EQ(key, "ㄴㅏㅎ");
  // Takes back the first push, so that "cba" is matched from the start and not as a continuation
  // of 한.
  EXPECT_TRUE(it->Pop());
  EXPECT_TRUE(it->PushSource(-1, kKorean, "cba"));  // a Latin source, reversed
  EXPECT_FALSE(it->Done());
  it->Destroy();
}

// The two tokens have different codes, so only their shared key can cause the refusal.
TEST(KoreanModelWriterTest, RefusesWhatMakesNoDictionary) {
  // A syllable and its own jamo are one key.
  EXPECT_EQ(BuildKoreanTokenDictionary({{"한", 1}, {"ㅎㅏㄴ", 2}}, kCategory, kKorean, false),
            nullptr);
  EXPECT_EQ(BuildKoreanSMTokenDictionary(kCategory, kKorean, 2), nullptr);
}

}  // namespace
}  // namespace lexora::tools::input_model_writer
