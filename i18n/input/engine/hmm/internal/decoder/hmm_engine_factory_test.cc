// The factory's user-dictionary operations over a dictionary the test teaches and stores
// under one setting version, migrated to the next.
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_factory.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/testing/log_capture.h"
#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "i18n/input/engine/lib/string_utils.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace z18a_vuvir::engine::hmm {
namespace factory_test {
namespace {

namespace writer = ::lexora::tools::input_model_writer;

constexpr char kEngine[] = "zh-en";
constexpr char kUser[] = "default_user";
constexpr int kChinese = 16;

// Takes the length from GetSize(), so zero bytes inside the chunk are copied too; a C-string copy
// would end at the first one and leave a truncated dictionary file.
std::string Bytes(const MemoryChunk& chunk) {
  return std::string(reinterpret_cast<const char*>(chunk.GetConstBasePointer()), chunk.GetSize());
}

// SetUp leaves one taught dictionary and one engine version behind, and each test then moves the
// engine's version or tokens and watches what the factory answers. The helpers return void because
// gtest's ASSERT macros need that; a failed ASSERT leaves just the helper.
class HmmEngineFactoryTest : public ::testing::Test {
 protected:
  // Syllable tokens, readable under version 3.1 (a new user dictionary's own); a user
  // dictionary of that version holding two words, stored in a file and enrolled as "user".
  void SetUp() override {
    std::vector<writer::SourceToken> sources;
    const char* names[] = {"zhong", "guo"};
    for (uint32_t i = 0; i < 2; ++i) {
      // Spellings are stored reversed and ids start at 1: "zhong" goes in as "gnohz" with id 1,
      // "guo" as "oug" with id 2.
      sources.push_back({string_utils::ReverseUTF8String(names[i]), i + 1});
    }
    const auto syllables = writer::BuildTrieTokenDictionary(sources, 1, kChinese, true);
    ASSERT_NE(syllables, nullptr);
    ASSERT_TRUE(data().EnrollData(
        "syllables", DataInfo(proto::TOKEN_DICTIONARY_DATA,
                              engine::testing::ChunkOf(writer::NameHeadedDictionaryImage(*syllables)))));
    // Tokens are enrolled under the versioned engine id and have to be there before the inserts
    // below, since an accessor whose version reads no tokens can insert no word.
    EnrollTokensForVersion("3.1");
    SetVersion(SettingManagerInterface::GetVersionedEngineID(kEngine, "3.1"), "3.1");
    // The plain engine id carries the current version. The tests change this setting alone, so the
    // versioned id enrolled above keeps describing 3.1.
    SetVersion(kEngine, "3.1");

    // Built directly rather than through the factory, so that its setting version can be given
    // outright.
    MutableDictionaryAccessor taught(kEngine, kUser, &data(), &settings(), "3.1");
    ASSERT_TRUE(taught.InsertOrUpdate({"zhong", "guo"}, "中国", 4, true));
    ASSERT_TRUE(taught.InsertOrUpdate({"zhong"}, "中", 2, true));
    MemoryChunk bytes;
    MemoryChunkStoragePersister persister(&bytes);
    ASSERT_TRUE(taught.Persist(&persister));
    const std::string path = std::filesystem::path(::testing::TempDir()) / "user_3_1.bin";
    ASSERT_TRUE(lexora::file::SetContents(path, Bytes(bytes)).ok());
    // Enrolled by path, so this dictionary is read from the file, while the syllables are enrolled
    // as a chunk in memory.
    ASSERT_TRUE(data().EnrollData("user", DataInfo(proto::USER_DICTIONARY_DATA, path)));
  }

  // These are the factory's own managers, so what a test enrols here is what the factory's engines
  // and accessors find.
  DataManager& data() { return *factory_.GetDataManager(); }
  SettingManager& settings() { return *factory_.GetSettingManager(); }

  // Makes the syllables readable for one version only; the dictionary is named by its data id,
  // which SetUp has enrolled.
  void EnrollTokensForVersion(const std::string& version) {
    proto::TokenDictionaryDataSetting dictionaries;
    dictionaries.add_token_dictionary_id("syllables");
    ASSERT_TRUE(settings().EnrollSetting(
        SettingManagerInterface::GetVersionedEngineID(kEngine, version), kUser,
        proto::TOKEN_DICTIONARY_DATA_SETTING, dictionaries.SerializeAsString()));
  }
  // Enrolling again under the same engine id replaces the version: the tests go from "3.1" to
  // "3.2" this way.
  void SetVersion(const std::string& engine_id, const std::string& version) {
    proto::VersionSetting setting;
    setting.set_version(version);
    ASSERT_TRUE(settings().EnrollSetting(engine_id, kUser, proto::VERSION_SETTING,
                                         setting.SerializeAsString()));
  }

  // Accessors made in a test body are locals and are gone before the fixture destroys the factory
  // they point into.
  HmmEngineFactory factory_;
};

TEST_F(HmmEngineFactoryTest, MigrationIsDueOnlyBetweenTwoKnownVersions) {
  EXPECT_FALSE(factory_.ShouldMigrateUserDictionary(kEngine, kUser, "user"));  // both 3.1
  SetVersion(kEngine, "3.2");
  EXPECT_TRUE(factory_.ShouldMigrateUserDictionary(kEngine, kUser, "user"));
  EXPECT_FALSE(factory_.ShouldMigrateUserDictionary(kEngine, kUser, "syllables"));  // no version
  // The dictionary still says 3.1, but with the engine's version withdrawn there is nothing to
  // compare it with, so no migration is due.
  ASSERT_TRUE(settings().WithdrawSetting(kEngine, kUser, proto::VERSION_SETTING));
  EXPECT_FALSE(factory_.ShouldMigrateUserDictionary(kEngine, kUser, "user"));
}

TEST_F(HmmEngineFactoryTest, MigrationWritesAllTheWordsOrNothing) {
  SetVersion(kEngine, "3.2");
  // Version 3.2 reads no tokens yet, so no word can be inserted: nothing is written.
  {
    ::lexora::testing::ScopedLogCapture log;
    // A chunk of its own, so the size check sees only what the refused migration wrote.
    MemoryChunk bytes;
    MemoryChunkStoragePersister sink(&bytes);
    EXPECT_FALSE(factory_.MigrateUserDictionary(kEngine, kUser, "user", &sink));
    EXPECT_EQ(bytes.GetSize(), 0u);
    EXPECT_THAT(log.messages(), ::testing::Contains(::testing::HasSubstr("nothing is written")));
  }

  // The only change between the refused and the successful migration, which shows that the missing
  // tokens caused the refusal.
  EnrollTokensForVersion("3.2");
  MemoryChunk bytes;
  MemoryChunkStoragePersister sink(&bytes);
  ASSERT_TRUE(factory_.MigrateUserDictionary(kEngine, kUser, "user", &sink));
  ASSERT_GT(bytes.GetSize(), 0u);
  // The new dictionary holds both words.
  ASSERT_TRUE(data().EnrollData("migrated", DataInfo(proto::USER_DICTIONARY_DATA, bytes)));
  // The plain engine id now stands at 3.2, so the migrated bytes are read back under the new
  // version.
  const auto migrated = factory_.CreateDictionaryAccessor(kEngine, kUser, "migrated");
  std::vector<MutableDictionaryEntry> entries;
  ASSERT_TRUE(migrated->Export(MutableDictionaryAccessorInterface::kOnlyUnexpanded, &entries));
  std::vector<std::string> values;
  for (const MutableDictionaryEntry& entry : entries) values.push_back(entry.value);
  // Compared without order, because the export's order is not part of what the migration promises.
  EXPECT_THAT(values, ::testing::UnorderedElementsAre("中国", "中"));
}

}  // namespace
}  // namespace factory_test
}  // namespace z18a_vuvir::engine::hmm
