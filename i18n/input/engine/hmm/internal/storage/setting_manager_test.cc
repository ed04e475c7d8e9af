/*
 * Exercises the setting manager, the setting client and two setting helpers together, using real
 * serialised schemes. The manager tests check which ids a scheme lands under, what bytes are
 * stored, and how tags and reference counts behave when settings are replaced, withdrawn or
 * outlive the manager. The client tests drive the manager and read the delegate's reports in
 * order, with a marker entry closing each refresh that changed something. Tests that take a holder
 * directly must release it themselves, often through HeldText.
 */
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/setting_client.h"
#include "i18n/input/engine/hmm/internal/storage/setting_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Despite its value this is an ordinary user: the manager's fallback user is "default_user", a
// different string, so lookups for this one can show the fallback at work.
constexpr char kUser[] = "default_user_id";

// A scheme with a decoder setting and a language-model data setting, as the engine of a
// Korean language pair ships it.
proto::SettingScheme KoreanScheme(const std::string& version, bool is_default) {
  proto::SettingScheme scheme;
  scheme.set_engine_id("ko-en");
  scheme.mutable_decoder_setting()->set_beam_width(100);
  scheme.mutable_language_model_data_setting()->add_data_id("ko_language_model");
  // Calling the mutable accessor is enough to make the field present. It serialises to no bytes,
  // which lets a test tell a stored empty setting from an absent one.
  scheme.mutable_twiddler_data_setting();  // present and empty
  // With an empty version and no default flag the scheme has no version setting at all; an empty
  // version with the flag gives one that is present but has no version.
  if (!version.empty() || is_default) {
    scheme.mutable_version_setting()->set_version(version);
    scheme.mutable_version_setting()->set_is_default(is_default);
  }
  return scheme;
}

std::string HeldText(SettingHolder* holder) {
  std::string text = holder == nullptr ? "<none>" : *holder->get();
  if (holder != nullptr) holder->DecRef();
  return text;
}

TEST(SettingManagerTest, VersionedEngineIds) {
  EXPECT_EQ(SettingManagerInterface::GetVersionedEngineID("ko-en", ""), "ko-en");
  EXPECT_EQ(SettingManagerInterface::GetVersionedEngineID("ko-en", "2.1"), "ko-en#2.1");
}

TEST(SettingManagerTest, SchemeTargetsFollowTheVersionSetting) {
  struct Case {
    std::string version;
    bool is_default;
    std::set<std::string> targets;
  };
  // The four rows cover both flags with and without a version. Only a default scheme with a real
  // version reaches two ids; an empty version falls back to the plain id whatever the flag says.
  const Case cases[] = {
      {"2", false, {"ko-en#2"}},
      {"2", true, {"ko-en", "ko-en#2"}},
      {"", true, {"ko-en"}},
      {"", false, {"ko-en"}},  // no version setting at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + (c.is_default ? " default" : ""));
    // A fresh manager for each row keeps ids enrolled by an earlier row out of the exact
    // comparison below.
    SettingManager manager;
    ASSERT_TRUE(manager.EnrollSettingScheme("ko-en", kUser,
                                            KoreanScheme(c.version, c.is_default)
                                                .SerializeAsString()));
    EXPECT_EQ(manager.GetEnrolledEngineIds(), c.targets);
    for (const std::string& target : c.targets) {
      EXPECT_TRUE(manager.IsSettingEnrolled(target, kUser, proto::DECODER_SETTING));
      // The scheme never sets this type, so it must not be stored under any target.
      EXPECT_FALSE(manager.IsSettingEnrolled(target, kUser, proto::GESTURE_DECODER_SETTING));
    }
  }
}

TEST(SettingManagerTest, SchemeSplitStoresSubMessageBytes) {
  SettingManager manager;
  const proto::SettingScheme scheme = KoreanScheme("", false);
  ASSERT_TRUE(manager.EnrollSettingScheme("ko-en", kUser, scheme.SerializeAsString()));
  // The three lookups show the three outcomes: a filled sub-message gives its own bytes, a present
  // but empty one gives empty text, and a type missing from the scheme gives no holder.
  EXPECT_EQ(HeldText(manager.RefAndGetSetting("ko-en", kUser, proto::DECODER_SETTING)),
            scheme.decoder_setting().SerializeAsString());
  EXPECT_EQ(HeldText(manager.RefAndGetSetting("ko-en", kUser, proto::TWIDDLER_DATA_SETTING)),
            "");
  EXPECT_EQ(HeldText(manager.RefAndGetSetting("ko-en", kUser, proto::BLACKLIST_DATA_SETTING)),
            "<none>");
}

TEST(SettingManagerTest, ReenrolledSchemeWithdrawsMissingTypesAndTagsOldHolders) {
  SettingManager manager;
  ASSERT_TRUE(
      manager.EnrollSettingScheme("ko-en", kUser, KoreanScheme("", false).SerializeAsString()));
  // This reference stands for a client's. It is kept across the second enrolment so that the
  // replaced holder can still be inspected.
  SettingHolder* old_decoder = manager.RefAndGetSetting("ko-en", kUser, proto::DECODER_SETTING);
  ASSERT_NE(old_decoder, nullptr);
  // A copy, so that the later comparison does not read the holder's text against itself.
  const std::string old_bytes = *old_decoder->get();

  // Only the decoder field differs from the first scheme, so its withdrawal can come from nothing
  // but its absence.
  proto::SettingScheme without_decoder = KoreanScheme("", false);
  without_decoder.clear_decoder_setting();
  ASSERT_TRUE(
      manager.EnrollSettingScheme("ko-en", kUser, without_decoder.SerializeAsString()));
  EXPECT_FALSE(manager.IsSettingEnrolled("ko-en", kUser, proto::DECODER_SETTING));
  // The client's reference keeps the old bytes readable; it is now the only one.
  EXPECT_EQ(old_decoder->tag(), 1);
  EXPECT_EQ(*old_decoder->get(), old_bytes);
  EXPECT_EQ(old_decoder->ref_count(), 1);
  // The manager gave up its reference on withdrawal, so this release is the last one and DecRef
  // returns true.
  EXPECT_TRUE(old_decoder->DecRef());
}

TEST(SettingManagerTest, UnparsableSchemeIsRefusedAndKeepsEarlierSettings) {
  SettingManager manager;
  ASSERT_TRUE(
      manager.EnrollSettingScheme("ko-en", kUser, KoreanScheme("", false).SerializeAsString()));
  // Capturing starts after the valid enrolment, so the single expected line belongs to the refused
  // scheme.
  lexora::testing::ScopedLogCapture log;
  // The explicit length passes exactly these two bytes to the parser.
  EXPECT_FALSE(manager.EnrollSettingScheme("ko-en", kUser, std::string("\x52\xff", 2)));
  EXPECT_TRUE(manager.IsSettingEnrolled("ko-en", kUser, proto::DECODER_SETTING));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].severity, lexora::LogSeverity::kError);
  EXPECT_THAT(log.lines()[0].message, ::testing::StartsWith("Parsing from setting scheme failed."));
}

TEST(SettingManagerTest, SingleSettingsAndTheDefaultUser) {
  SettingManager manager;
  // Type 0 is refused by all three operations, and the empty id list shows that the refused
  // enrolment left no entry behind.
  EXPECT_FALSE(manager.EnrollSetting("ko-en", "default_user", 0, "x"));
  EXPECT_FALSE(manager.IsSettingEnrolled("ko-en", "default_user", 0));
  EXPECT_FALSE(manager.WithdrawSetting("ko-en", "default_user", 0));
  EXPECT_THAT(manager.GetEnrolledEngineIds(), IsEmpty());
  // Withdrawing a valid type that was never stored still returns true: the result tells whether
  // the type was acceptable, not whether something was removed.
  EXPECT_TRUE(manager.WithdrawSetting("ko-en", "default_user", proto::DECODER_SETTING));

  ASSERT_TRUE(manager.EnrollSetting("ko-en", "default_user", proto::DECODER_SETTING, "shared"));
  // Any user without a setting of its own reads the default user's.
  EXPECT_EQ(HeldText(manager.RefAndGetSetting("ko-en", kUser, proto::DECODER_SETTING)),
            "shared");
  // The read above succeeded through the fallback, but enrolment is asked of the exact key, which
  // has nothing yet.
  EXPECT_FALSE(manager.IsSettingEnrolled("ko-en", kUser, proto::DECODER_SETTING));
  ASSERT_TRUE(manager.EnrollSetting("ko-en", kUser, proto::DECODER_SETTING, "own"));
  EXPECT_EQ(HeldText(manager.RefAndGetSetting("ko-en", kUser, proto::DECODER_SETTING)), "own");
  // The user's own setting hides the shared one for that user only; the default user's entry is
  // untouched.
  EXPECT_EQ(HeldText(manager.RefAndGetSetting("ko-en", "default_user",
                                              proto::DECODER_SETTING)),
            "shared");

  // An empty version leaves the id as "ko-en", so this finds the setting stored without a version.
  EXPECT_TRUE(manager.IsSettingVersionEnrolled("ko-en", kUser, "", proto::DECODER_SETTING));
  // Stored under the ready-made id and read back through the version call, which joins "ko-en" and
  // "3" into the same key.
  ASSERT_TRUE(manager.EnrollSetting("ko-en#3", kUser, proto::DECODER_SETTING, "v3"));
  EXPECT_EQ(HeldText(manager.RefAndGetSettingVersion("ko-en", kUser, "3",
                                                     proto::DECODER_SETTING)),
            "v3");
  EXPECT_TRUE(manager.WithdrawSettingVersion("ko-en", kUser, "3", proto::DECODER_SETTING));
  EXPECT_FALSE(manager.IsSettingVersionEnrolled("ko-en", kUser, "3", proto::DECODER_SETTING));
}

TEST(SettingManagerTest, EnrolledEngineIdsAreSorted) {
  SettingManager manager;
  proto::SettingScheme chinese = KoreanScheme("", false);
  // Changed for consistency only: the manager files the scheme under the engine id passed as an
  // argument.
  chinese.set_engine_id("zh-en");
  // The id that sorts last is enrolled first, so insertion order would not pass the check below.
  ASSERT_TRUE(manager.EnrollSettingScheme("zh-en", kUser, chinese.SerializeAsString()));
  ASSERT_TRUE(
      manager.EnrollSettingScheme("ko-en", kUser, KoreanScheme("", false).SerializeAsString()));
  EXPECT_THAT(manager.GetEnrolledEngineIds(), ElementsAre("ko-en", "zh-en"));
}

TEST(SettingManagerTest, HolderOutlivesTheManager) {
  SettingHolder* held = nullptr;
  {
    SettingManager manager;
    ASSERT_TRUE(manager.EnrollSetting("ko-en", kUser, proto::DECODER_SETTING, "kept"));
    // Two references exist now, the manager's and this one. The manager's destructor drops its own
    // when the block ends, leaving this one to keep the text alive.
    held = manager.RefAndGetSetting("ko-en", kUser, proto::DECODER_SETTING);
  }
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(*held->get(), "kept");
  EXPECT_EQ(held->tag(), 0);  // destruction does not tag
  EXPECT_TRUE(held->DecRef());
}

// Races lookups and releases against re-enrolment. Equal bytes still get a new holder each time,
// so the 200 rounds replace the decoder holder under both "ko-en" and "ko-en#2.1" while readers
// may still hold the old one.
TEST(SettingManagerTest, ReadersReleaseHoldersWhileSchemesAreReenrolled) {
  SettingManager manager;
  const std::string bytes = KoreanScheme("2.1", true).SerializeAsString();
  ASSERT_TRUE(manager.EnrollSettingScheme("ko-en", kUser, bytes));
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        // The versioned id is one of two targets of a default scheme with version "2.1", so each
        // round replaces what is read here.
        SettingHolder* held = manager.RefAndGetSetting("ko-en#2.1", kUser, proto::DECODER_SETTING);
        // A scheme is applied under one lock: readers never fall between two holders.
        ASSERT_NE(held, nullptr);
        // The scheme sets a beam width of 100, so the decoder bytes cannot be empty; reading them
        // also touches a holder that may already have been replaced.
        EXPECT_FALSE(held->get()->empty());
        held->DecRef();
      }
    });
  }
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(manager.EnrollSettingScheme("ko-en", kUser, bytes));
  // The flag must be set before joining, since the readers loop until they see it.
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_TRUE(manager.IsSettingEnrolled("ko-en", kUser, proto::DECODER_SETTING));
}

// Records change reports in the order the client makes them.
class RecordingDelegate : public SettingDelegate {
 public:
  void OnSettingChanged(proto::SettingType type, const std::string& setting) override {
    reports.emplace_back(static_cast<int>(type), setting);
  }
  // Adds -1 as an end marker, so a list comparison also checks that this call comes once and after
  // the changes.
  void AfterSettingsChanged() override { reports.emplace_back(-1, ""); }

  // Leaves the list empty, so the next check sees only reports made since this one.
  std::vector<std::pair<int, std::string>> TakeReports() { return std::exchange(reports, {}); }

  std::vector<std::pair<int, std::string>> reports;
};

// The order matters: a client walks its types in this order, and the expected reports follow it.
constexpr proto::SettingType kSubscribed[] = {proto::DECODER_SETTING,
                                              proto::LANGUAGE_MODEL_DATA_SETTING};

// Runs the same life cycle for the plain id and the versioned one against a single manager. The
// first pass withdraws only the settings under "ko-en", so those under "ko-en#2.1" are still there
// for the second.
TEST(SettingClientTest, VersionedSchemeReachesSubscribersAndWithdrawalReportsOnce) {
  SettingManager manager;
  const proto::SettingScheme scheme = KoreanScheme("2.1", true);
  ASSERT_TRUE(manager.EnrollSettingScheme("ko-en", kUser, scheme.SerializeAsString()));
  const std::string decoder = scheme.decoder_setting().SerializeAsString();
  const std::string language_model = scheme.language_model_data_setting().SerializeAsString();

  for (const std::string version : {"", "2.1"}) {
    SCOPED_TRACE(version);
    RecordingDelegate delegate;
    SettingClient client(&manager, "ko-en", kUser, version, kSubscribed, 2, &delegate);
    EXPECT_EQ(client.GetSetting(proto::DECODER_SETTING), nullptr);  // nothing fetched yet
    EXPECT_TRUE(client.RefreshSetting());
    EXPECT_THAT(delegate.TakeReports(),
                ElementsAre(Pair(proto::DECODER_SETTING, decoder),
                            Pair(proto::LANGUAGE_MODEL_DATA_SETTING, language_model),
                            Pair(-1, "")));
    ASSERT_NE(client.GetSetting(proto::DECODER_SETTING), nullptr);
    EXPECT_EQ(*client.GetSetting(proto::DECODER_SETTING), decoder);
    EXPECT_EQ(client.GetSetting(proto::TWIDDLER_DATA_SETTING), nullptr);  // not subscribed

    // Nothing changed: nothing is fetched again and nothing reported.
    EXPECT_FALSE(client.RefreshSetting());
    EXPECT_THAT(delegate.TakeReports(), IsEmpty());
    // The same id forces a refresh, but equal texts are not reported.
    EXPECT_FALSE(client.ResetUserId(kUser));

    const std::string target = SettingManagerInterface::GetVersionedEngineID("ko-en", version);
    ASSERT_TRUE(manager.WithdrawSetting(target, kUser, proto::DECODER_SETTING));
    ASSERT_TRUE(manager.WithdrawSetting(target, kUser, proto::LANGUAGE_MODEL_DATA_SETTING));
    // The withdrawn holders were tagged, so an unforced refresh fetches both types, finds neither,
    // and reports each as empty text.
    EXPECT_TRUE(client.RefreshSetting());
    EXPECT_THAT(delegate.TakeReports(),
                ElementsAre(Pair(proto::DECODER_SETTING, ""),
                            Pair(proto::LANGUAGE_MODEL_DATA_SETTING, ""), Pair(-1, "")));
    // Both entries now hold nothing and are fetched again, but nothing compared with nothing is no
    // change.
    EXPECT_FALSE(client.RefreshSetting());
    EXPECT_THAT(delegate.TakeReports(), IsEmpty());
  }
}

TEST(SettingClientTest, ReenrolledSchemeReportsOnlyChangedTexts) {
  SettingManager manager;
  proto::SettingScheme scheme = KoreanScheme("", false);
  ASSERT_TRUE(manager.EnrollSettingScheme("ko-en", kUser, scheme.SerializeAsString()));
  RecordingDelegate delegate;
  SettingClient client(&manager, "ko-en", kUser, kSubscribed, 2, &delegate);
  ASSERT_TRUE(client.RefreshSetting());
  delegate.TakeReports();

  // Every holder is replaced and tagged; only the language-model text differs.
  scheme.mutable_language_model_data_setting()->add_data_id("ko_second_model");
  ASSERT_TRUE(manager.EnrollSettingScheme("ko-en", kUser, scheme.SerializeAsString()));
  // The client still has the old holder, tagged although the decoder's new bytes are the same.
  EXPECT_EQ(client.FindSettingPtr(proto::DECODER_SETTING)->tag(), 1);
  EXPECT_TRUE(client.RefreshSetting());
  EXPECT_THAT(delegate.TakeReports(),
              ElementsAre(Pair(proto::LANGUAGE_MODEL_DATA_SETTING,
                               scheme.language_model_data_setting().SerializeAsString()),
                          Pair(-1, "")));
  // The equal text was not reported, yet the client did take the new, untagged holder; otherwise
  // it would fetch this type again on every refresh.
  EXPECT_EQ(client.FindSettingPtr(proto::DECODER_SETTING)->tag(), 0);
}

TEST(SettingClientTest, AbsentTypesReportNothing) {
  SettingManager manager;
  RecordingDelegate delegate;
  SettingClient client(&manager, "zh-en", kUser, kSubscribed, 2, &delegate);
  // Both types are looked up and missing, so their texts stay empty and not even the end marker is
  // reported.
  EXPECT_FALSE(client.RefreshSetting());
  EXPECT_THAT(delegate.TakeReports(), IsEmpty());
  // A new user id is a forced refresh under that id (which falls back to the default user).
  ASSERT_TRUE(manager.EnrollSetting("zh-en", "default_user", proto::DECODER_SETTING, "d"));
  EXPECT_TRUE(client.ResetUserId("another_user"));
  EXPECT_EQ(client.user_id(), "another_user");
  // Only the decoder setting exists under the default user; the language-model type is still
  // absent and goes unreported.
  EXPECT_THAT(delegate.TakeReports(), ElementsAre(Pair(proto::DECODER_SETTING, "d"), Pair(-1, "")));
}

TEST(SettingUtilsTest, ParseDataIds) {
  // The old entry shows that the list is replaced rather than extended, even when the input is
  // empty.
  std::vector<std::string> ids = {"stale"};
  EXPECT_TRUE(setting_utils::ParseDataIds("", &ids));
  EXPECT_THAT(ids, IsEmpty());

  proto::DataIdList list;
  list.add_data_id("a");
  list.add_data_id("b");
  EXPECT_TRUE(setting_utils::ParseDataIds(list.SerializeAsString(), &ids));
  EXPECT_THAT(ids, ElementsAre("a", "b"));

  // A length-delimited field that runs past the end is not a message.
  EXPECT_FALSE(setting_utils::ParseDataIds(std::string("\x0a\x05" "ab", 4), &ids));
  EXPECT_THAT(ids, IsEmpty());
}

TEST(SettingUtilsTest, InsertDictionaryDataSettingItem) {
  proto::DictionaryDataSetting setting;
  EXPECT_TRUE(setting_utils::InsertDictionaryDataSettingItem(
      proto::DictionaryDataSetting::SYSTEM_DICTIONARY, "ko_dictionary", &setting));
  // The same type and data id are already listed, so the call returns false and adds nothing.
  EXPECT_FALSE(setting_utils::InsertDictionaryDataSettingItem(
      proto::DictionaryDataSetting::SYSTEM_DICTIONARY, "ko_dictionary", &setting));
  // The same data id under another dictionary type is a separate item, so the size is 2 and the
  // new item comes last.
  EXPECT_TRUE(setting_utils::InsertDictionaryDataSettingItem(
      proto::DictionaryDataSetting::USER_DICTIONARY, "ko_dictionary", &setting));
  ASSERT_EQ(setting.item_size(), 2);
  EXPECT_TRUE(setting.item(1).has_dictionary_type());
  EXPECT_EQ(setting.item(1).dictionary_type(), proto::DictionaryDataSetting::USER_DICTIONARY);
  EXPECT_EQ(setting.item(1).data_id(), "ko_dictionary");
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
