/*
 * Runs the accessor against a real registry and setting manager filled with a tiny Chinese data
 * set: four syllables, two characters with readings, and one-letter variants of the syllables. The
 * fixture enrolls that data and the settings naming it, a test may add a setting of its own, and
 * only then is the accessor made. The tests then edit, export and persist through the public
 * methods, and check both the results and what must stay unchanged, such as a stored file that
 * could not be read.
 */
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_accessor.h"

#include <cmath>
#include <cstdint>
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
#include "i18n/input/engine/hmm/internal/storage/data_info.h"
#include "i18n/input/engine/hmm/internal/storage/testing/token_expander_fixtures.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "i18n/input/engine/lib/string_utils.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = ::lexora::tools::input_model_writer;
using ::lexora::testing::ScopedLogCapture;
using ::testing::Contains;
using ::testing::HasSubstr;
using Tokens = std::vector<std::string>;

// Settings are enrolled under this engine and user pair, so each accessor in these tests must be
// made with the same two names to find them.
constexpr char kEngine[] = "zh-en";
constexpr char kUser[] = "default_user";
constexpr int kChinese = 16;
constexpr uint64_t kCategory = uint64_t{1} << 29;
// The low bits are the ids the fixture gives the syllables, in the order of its names array:
// "zhong" 1, "guo" 2, "z" 3, "g" 4. Reordering that array without these constants would point the
// expanders at the wrong syllables.
constexpr uint64_t kZhong = kCategory | 1;
constexpr uint64_t kGuo = kCategory | 2;
constexpr uint64_t kZ = kCategory | 3;
constexpr uint64_t kG = kCategory | 4;
// Bit 24 keeps characters apart from syllable ids, and no code point reaches it, the highest being
// 0x10FFFF. For U'中' (0x4E2D) the token is 0x21004E2D.
constexpr uint64_t Target(char32_t c) { return kCategory | (uint64_t{1} << 24) | c; }

// A syllable token dictionary and reading and variant expanders, all written by the test's
// writer and enrolled in the registry, as the accessor's managers find them.
class AccessorTest : public ::testing::Test {
 protected:
  // Uses EXPECT throughout because a constructor cannot contain ASSERT macros, which return from
  // the function on failure.
  AccessorTest() {
    std::vector<writer::SourceToken> sources;
    const char* names[] = {"zhong", "guo", "z", "g"};
    for (uint32_t i = 0; i < 4; ++i) {
      // Names go in reversed and ids start at 1, so "guo" is written as "oug" with id 2, matching
      // kGuo.
      sources.push_back({string_utils::ReverseUTF8String(names[i]), i + 1});
    }
    const std::unique_ptr<TokenDictionary> syllables =
        writer::BuildTrieTokenDictionary(sources, 1, kChinese, true);
    EXPECT_TRUE(data_.EnrollData(
        "syllables",
        DataInfo(proto::TOKEN_DICTIONARY_DATA,
                 engine::testing::ChunkOf(writer::NameHeadedDictionaryImage(*syllables)))));
    // Maps each character back to its syllable with score 0, which as a logarithm means a
    // probability of 1.
    EnrollExpander("readings",
                   InMemoryTokenExpander(proto::RECONVERSION, kChinese, -1, true,
                                         {{Target(U'中'), {kZhong}, {0}},
                                          {Target(U'国'), {kGuo}, {0}}}));
    // Maps each full syllable to its first letter at log(0.5), about -0.69, so "zhong" can also be
    // reached as "z" at half the probability.
    EnrollExpander("variants", InMemoryTokenExpander(proto::REVERSE_INITIAL, kChinese, -1, false,
                                                     {{kZhong, {kZ}, {std::log(0.5f)}},
                                                      {kGuo, {kG}, {std::log(0.5f)}}}));
    proto::TokenDictionaryDataSetting dictionaries;
    dictionaries.add_token_dictionary_id("syllables");
    EXPECT_TRUE(settings_.EnrollSetting(kEngine, kUser, proto::TOKEN_DICTIONARY_DATA_SETTING,
                                        dictionaries.SerializeAsString()));
    // The ids must equal the names used in EnrollExpander above; the setting refers to the data
    // only by id.
    proto::DataIdList expanders;
    expanders.add_data_id("readings");
    expanders.add_data_id("variants");
    EXPECT_TRUE(settings_.EnrollSetting(kEngine, kUser, proto::TOKEN_EXPANDER_DATA_SETTING,
                                        expanders.SerializeAsString()));
  }

  void EnrollExpander(const std::string& id, const TokenExpanderInterface& expander) {
    EXPECT_TRUE(data_.EnrollData(
        id, DataInfo(proto::TOKEN_EXPANDER_DICTIONARY_DATA,
                     engine::testing::ChunkOf(testing::NameHeadedExpanderImage(expander)))));
  }

  // Call before making the accessor, so that its constructor already finds the setting.
  void UseSetting(const proto::MutableDictionaryAccessorSetting& setting) {
    EXPECT_TRUE(settings_.EnrollSetting(kEngine, kUser, proto::MUTABLE_DICTIONARY_ACCESSOR_SETTING,
                                        setting.SerializeAsString()));
  }

  // The accessor keeps pointers to data_ and settings_. Holding it in a local of the test body is
  // enough, since the fixture outlives the body.
  std::unique_ptr<MutableDictionaryAccessor> StandAlone() {
    return std::make_unique<MutableDictionaryAccessor>(kEngine, kUser, &data_, &settings_, "");
  }

  // A new fixture is built for each test, so data and settings enrolled by one never show up in
  // another.
  DataManager data_;
  SettingManager settings_;
};

TEST(VersionedEngineIdTest, JoinsAVersionWithAHash) {
  EXPECT_EQ(SettingManagerInterface::GetVersionedEngineID("ko-en", ""), "ko-en");
  EXPECT_EQ(SettingManagerInterface::GetVersionedEngineID("ko-en", "3.1"), "ko-en#3.1");
}

TEST_F(AccessorTest, StandAloneVersionComesFromTheVersionSetting) {
  EXPECT_EQ(StandAlone()->GetSettingVersion(), "");
  proto::VersionSetting version;
  version.set_version("3.1");
  ASSERT_TRUE(settings_.EnrollSetting(kEngine, kUser, proto::VERSION_SETTING,
                                      version.SerializeAsString()));
  // A second accessor is made after the setting is enrolled; it and its dictionary must both carry
  // the version.
  const std::unique_ptr<MutableDictionaryAccessor> accessor = StandAlone();
  EXPECT_EQ(accessor->GetSettingVersion(), "3.1");
  EXPECT_EQ(accessor->dictionary()->GetVersion(), "3.1");
}

TEST_F(AccessorTest, ValuesAtTheLengthLimitAreRefusedByEveryEdit) {
  proto::MutableDictionaryAccessorSetting setting;
  setting.set_max_entry_length(10);
  UseSetting(setting);
  const std::unique_ptr<MutableDictionaryAccessor> accessor = StandAlone();
  const Tokens typed = {"zhong", "guo"};
  // One value exactly at the limit of 10 and one just below it, so an off-by-one in the check
  // fails one of the two rounds.
  for (const std::string value : {"abcdefghij", "abcdefghi"}) {
    SCOPED_TRACE(value);
    const bool allowed = value.size() < 10;
    // The order matters for the allowed value: the insert creates the pair the later edits need.
    // Its count goes 2, 3, 2 before the pair is removed.
    EXPECT_EQ(accessor->InsertOrUpdate(typed, value, 2, true), allowed);
    EXPECT_EQ(accessor->AddCount(typed, value, 1), allowed);
    EXPECT_EQ(accessor->DecreaseCount(typed, value, 1), allowed);
    EXPECT_EQ(accessor->MarkAsUnmodified(typed, value), allowed);
    EXPECT_EQ(accessor->Remove(typed, value), allowed);
    EXPECT_EQ(accessor->Remove(value), false);  // its pairs are gone or were never there
  }
  // "abc" was never inserted, so this also shows that adding does not need an existing pair, and
  // that 0 is the lowest accepted count.
  EXPECT_TRUE(accessor->AddCount(typed, "abc", 0));
  EXPECT_FALSE(accessor->AddCount(typed, "abc", -1));
}

TEST_F(AccessorTest, ExportFiltersUnexpandedPairsAndKeepsRemovedOnes) {
  proto::MutableDictionaryAccessorSetting setting;
  setting.set_store_target_key(true);
  UseSetting(setting);
  const std::unique_ptr<MutableDictionaryAccessor> accessor = StandAlone();
  ASSERT_TRUE(accessor->InsertOrUpdate({"zhong", "guo"}, "中国", 3, true));
  ASSERT_TRUE(accessor->InsertOrUpdate({"guo"}, "国", 1, true));
  // Leaves one live pair and one removed pair for the export to tell apart or keep.
  ASSERT_TRUE(accessor->Remove({"guo"}, "国"));

  std::vector<MutableDictionaryEntry> all;
  ASSERT_TRUE(accessor->Export(0, &all));
  std::vector<MutableDictionaryEntry> unexpanded;
  ASSERT_TRUE(accessor->Export(MutableDictionaryAccessor::kOnlyUnexpanded, &unexpanded));
  // Both typed pairs, the removed one included. The full export must be larger, since it also
  // holds the two target-key pairs.
  ASSERT_EQ(unexpanded.size(), 2u);
  EXPECT_GT(all.size(), unexpanded.size());
  std::vector<Tokens> typed;
  for (const MutableDictionaryEntry& entry : unexpanded) {
    EXPECT_TRUE(entry.unexpanded);
    typed.push_back(entry.source_tokens);
  }
  // The removed pair is still exported.
  EXPECT_THAT(typed, Contains(Tokens{"guo"}));
  EXPECT_THAT(typed, Contains(Tokens{"zhong", "guo"}));
  // One target-key pair per taught value: no tokens, key type 2, never unexpanded.
  std::vector<std::string> target_values;
  for (const MutableDictionaryEntry& entry : all) {
    // A pair with no tokens is a target-key pair; the others are checked above.
    if (!entry.source_tokens.empty()) continue;
    target_values.push_back(entry.value);
    EXPECT_TRUE(entry.language_ids.empty());
    EXPECT_EQ(entry.key_type, 2);
    EXPECT_FALSE(entry.unexpanded);
  }
  EXPECT_THAT(target_values, ::testing::UnorderedElementsAre("中国", "国"));
  EXPECT_FALSE(accessor->Export(0, nullptr));
}

TEST_F(AccessorTest, UnknownDictionaryClassMakesNoDictionary) {
  proto::MutableDictionaryAccessorSetting setting;
  setting.set_user_dictionary_class_name("NoSuchDictionary");
  UseSetting(setting);
  // Must exist before the accessor does, because the message is logged while the accessor is being
  // constructed.
  ScopedLogCapture log;
  const std::unique_ptr<MutableDictionaryAccessor> accessor = StandAlone();
  EXPECT_EQ(accessor->dictionary(), nullptr);
  EXPECT_FALSE(accessor->InsertOrUpdate({"zhong"}, "中", 1, true));
  EXPECT_EQ(accessor->GetDictionarySize(), 0u);
  EXPECT_THAT(log.messages(), Contains(HasSubstr("NoSuchDictionary")));
}

TEST_F(AccessorTest, UnreadableStoredDictionaryIsNeverOverwritten) {
  const std::string path = (std::filesystem::path(::testing::TempDir()) / "user_dict.bin");
  // 64 identical bytes, which do not load as a dictionary but can be compared exactly at the end.
  const std::string stored(64, '\x5a');
  ASSERT_TRUE(lexora::file::SetContents(path, stored).ok());
  ASSERT_TRUE(data_.EnrollData("user", DataInfo(proto::USER_DICTIONARY_DATA, path)));

  ScopedLogCapture log;
  MutableDictionaryAccessor accessor(kEngine, kUser, "user", &data_, &settings_);
  // A failed load still leaves a dictionary object, unlike an unknown class name, which leaves
  // none.
  ASSERT_NE(accessor.dictionary(), nullptr);
  EXPECT_FALSE(log.messages().empty());
  EXPECT_EQ(accessor.GetDictionarySize(), 0u);
  UserDictionary* const original = accessor.dictionary();
  // There is nothing readable to copy, so the switch is refused and the accessor must keep the
  // very same object.
  EXPECT_FALSE(accessor.DuplicateDictionary());
  EXPECT_EQ(accessor.dictionary(), original);

  // It still serves, empty, but never writes over what the user taught.
  EXPECT_TRUE(accessor.InsertOrUpdate({"zhong", "guo"}, "中国", 1, true));
  FileStoragePersister persister;
  ASSERT_TRUE(persister.Initialize(path + ".new"));
  EXPECT_FALSE(accessor.Persist(&persister));
  EXPECT_FALSE(accessor.persist_status().ok());
  // Closed before the files are read back, so the check sees everything the persister may have
  // written. The new file exists but is empty, and the stored one is byte for byte the same.
  persister.Close();
  EXPECT_EQ(lexora::file::GetContents(path).value(), stored);
  EXPECT_EQ(lexora::file::GetContents(path + ".new").value(), "");
}

TEST_F(AccessorTest, PersistedDictionaryLoadsBackThroughTheRegistry) {
  const std::string path = (std::filesystem::path(::testing::TempDir()) / "taught.bin");
  {
    const std::unique_ptr<MutableDictionaryAccessor> accessor = StandAlone();
    // The counts add up to 4 + 2 = 6, which is checked after loading to show that both edits were
    // saved.
    ASSERT_TRUE(accessor->InsertOrUpdate({"zhong", "guo"}, "中国", 4, true));
    ASSERT_TRUE(accessor->AddCount({"zhong", "guo"}, "中国", 2));
    MemoryChunk bytes;
    MemoryChunkStoragePersister persister(&bytes);
    ASSERT_TRUE(accessor->Persist(&persister));
    // The length is passed explicitly because the image is binary and may contain zero bytes,
    // where a plain C string would end.
    ASSERT_TRUE(lexora::file::SetContents(
                    path, std::string(reinterpret_cast<const char*>(bytes.GetConstBasePointer()),
                                      bytes.GetSize()))
                    .ok());
  }
  ASSERT_TRUE(data_.EnrollData("user", DataInfo(proto::USER_DICTIONARY_DATA, path)));
  MutableDictionaryAccessor accessor(kEngine, kUser, "user", &data_, &settings_);
  ASSERT_TRUE(accessor.persist_status().ok());
  std::vector<MutableDictionaryEntry> entries;
  // Only the typed pair passes this filter; without it, expanded pairs could be counted too.
  ASSERT_TRUE(accessor.Export(MutableDictionaryAccessor::kOnlyUnexpanded, &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source_tokens, (Tokens{"zhong", "guo"}));
  EXPECT_EQ(entries[0].value, "中国");
  EXPECT_EQ(entries[0].count, 6);
  EXPECT_TRUE(entries[0].modified);

  // A private copy keeps the pairs and is edited alone.
  ASSERT_TRUE(accessor.DuplicateDictionary());
  ASSERT_TRUE(accessor.Remove("中国"));
  // Opened on the same data id after the removal above. It still has pairs, so the removal touched
  // only the private copy.
  MutableDictionaryAccessor registry_view(kEngine, kUser, "user", &data_, &settings_);
  EXPECT_GT(registry_view.GetDictionarySize(), 0u);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
