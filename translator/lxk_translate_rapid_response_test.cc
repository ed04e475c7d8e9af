/*
 * Checks how configuration values become rule files and DictSpec paths, using real files under a
 * temporary root and a configuration whose HTTP clients share a fake fetcher. Most tests set
 * base64 defaults, run a refresh, then read the files back or inspect a DictSpec. A refresh starts
 * a background run, so the fixture has to wait for that run before it drops the configuration and
 * the test roots. The data root, the main bundle and the fetching switch are global state, which
 * TearDown puts back.
 */
#include "translator/lxk_translate_rapid_response.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model_download/lxk_emberly_installation.h"
#include "model_download/lxk_remote_config.h"
#include "model_download/lxk_remote_config_logger.h"
#include "nlohmann/json.hpp"
#include "translator/lxk_translate_model_loader.h"
#include "platform/bundle.h"
#include "platform/dispatch.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/http/fake_http_fetcher.h"
#include "platform/notification_center.h"

namespace lexora {
namespace {

namespace files = platform::files;
using translating::offline::service::DictSpec;

// Must match the bundle name that rapidResponseDefaults asks for, or the resource written by a
// test would not be found.
constexpr char kResourceBundle[] = "LexoraTranslate_resource.bundle";

class RapidResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files::SetDataRootForTesting(temp_.Path("data"));
    platform::Bundle::SetMainForTesting(
        platform::Bundle("com.corvane.lexora.translate", {}, 1, temp_.Path("resources")));
    auto fake = std::make_shared<platform::http::FakeHttpFetcherService>();
    auto logger = std::make_shared<LXKRemoteConfigLogger>();
    // A configuration built for each test, in place of the shared instance, keeps defaults and
    // fetch state from leaking between tests.
    config_ = LXKRemoteConfig::initWithInstallationIdClient(
        std::make_shared<LXKEmberlyInstallationsRestClient>(fake, logger),
        std::make_shared<LXKConfigFetchHTTPClient>(fake, logger), logger);
    observation_ = platform::ScopedObservation(
        &platform::NotificationCenter::Default(),
        platform::NotificationCenter::Default().AddObserver(
            "", config_.get(), [this](const platform::Notification& notification) {
              if (notification.name == LXKRemoteConfigFetchAndActivateSucceededNotification ||
                  notification.name == LXKRemoteConfigFetchAndActivateFailedNotification) {
                // The run mark is cleared right after this notification, possibly on
                // another thread: the main thread waits for that before it looks again.
                platform::DispatchQueue::Main()->Async([this] {
                  while (config_->isFetchInProgress()) std::this_thread::yield();
                });
              }
            }));
    // Spelled out by hand and passed straight to the constructor, so most tests do not depend on
    // the model loader. Tests that write files through temp_ repeat this same relative path.
    dictionary_dir_ = temp_.Path("data/models/de_en/dict.de_en_25");
  }

  void TearDown() override {
    // Let a background fetch started by a refresh end before the fixture goes.
    WaitForRun();
    observation_.Reset();
    // The switch outlives the fixture, so a test that turned it off would otherwise stop the
    // fetches of the tests after it.
    LXKTranslateRapidResponse::setRapidResponseFetchingEnabled(true);
    platform::Bundle::SetMainForTesting(std::nullopt);
    files::SetDataRootForTesting(std::nullopt);
  }

  // Waits for the run under way, if any.
  void WaitForRun() {
    // The run needs the main queue to be pumped to finish, so this waits by running it instead of
    // sleeping. With no run under way the condition holds from the start.
    ASSERT_TRUE(platform::RunMainQueueUntil([&] { return !config_->isFetchInProgress(); }));
  }

  // Places the text where the test bundle looks for the resource. Tests that skip this call run
  // without bundled defaults.
  void WriteDefaultsResource(const std::string& text) {
    temp_.WriteFile(
        std::string("resources/") + kResourceBundle + "/generated_rapid_response_client_defaults.json",
        text);
  }

  // The directory stays the same whatever the language or direction; only the file names and keys
  // change with them. All sides share config_, so defaults set through one are visible to another.
  LXKTranslateRapidResponse Side(const std::string& language = "de", bool to_english = true) {
    return LXKTranslateRapidResponse(language, to_english, dictionary_dir_, config_);
  }

  // The "<missing>" text tells an absent file apart from an empty one.
  std::string Read(const std::string& path) { return files::ReadFile(path, nullptr).value_or("<missing>"); }

  testing::TempDir temp_;
  std::shared_ptr<LXKRemoteConfig> config_;
  platform::ScopedObservation observation_;
  std::string dictionary_dir_;
};

// Goes through the factory, so the directory comes from the model loader. Both directions of "de"
// share it and differ only in the pair within the file name: "de_en" against "en_de".
TEST_F(RapidResponseTest, SidesOfAPairShareTheDictionaryDirectory) {
  const auto context = LXKContext::defaultContext();
  const std::string directory =
      LXKTranslateModelLoader::modelDictionaryURLForLanguage("de", context);
  auto source = LXKTranslateRapidResponse::initWithLanguage("de", true, context);
  auto target = LXKTranslateRapidResponse::initWithLanguage("de", false, context);
  EXPECT_EQ(source->modelDictionaryURL(), directory);
  EXPECT_EQ(target->modelDictionaryURL(), directory);
  EXPECT_EQ(source->pathURLForKind(LXKTranslateRapidResponseKindNMT),
            directory + "/nmt_rapid_response_de_en.pb.bin");
  EXPECT_EQ(target->pathURLForKind(LXKTranslateRapidResponseKindNMT),
            directory + "/nmt_rapid_response_en_de.pb.bin");
}

TEST_F(RapidResponseTest, NamesFollowThePairAndDirection) {
  LXKTranslateRapidResponse to_english = Side("de", true);
  EXPECT_EQ(to_english.languagePair(), "de_en");
  EXPECT_EQ(to_english.fileNameForKind(LXKTranslateRapidResponseKindNMT),
            "nmt_rapid_response_de_en.pb.bin");
  EXPECT_EQ(to_english.fileNameForKind(LXKTranslateRapidResponseKindPBMT),
            "fallback_to_pb_de_en.pb.bin");
  EXPECT_EQ(to_english.fileNameForKind(LXKTranslateRapidResponseKindSTT),
            "stt_rapid_response_de_en.pb.bin");
  EXPECT_EQ(to_english.pathURLForKind(LXKTranslateRapidResponseKindSTT),
            dictionary_dir_ + "/stt_rapid_response_de_en.pb.bin");
  // "he" shows that the internal code "iw" is used, and the direction puts "en" first.
  LXKTranslateRapidResponse from_english = Side("he", false);
  EXPECT_EQ(from_english.languagePair(), "en_iw");
  EXPECT_EQ(from_english.remoteConfigKeyForKind(LXKTranslateRapidResponseKindNMT),
            "nl_translate_rapid_response_nmt_en_iw");
  EXPECT_EQ(from_english.remoteConfigKeyForKind(LXKTranslateRapidResponseKindPBMT),
            "nl_translate_rapid_response_pbmt_en_iw");
  EXPECT_EQ(from_english.remoteConfigKeyForKind(LXKTranslateRapidResponseKindSTT),
            "nl_translate_rapid_response_stt_en_iw");
}

TEST_F(RapidResponseTest, FirstRefreshWritesTheDefaultsAndStartsAFetch) {
  // The PBMT bytes contain a zero and a 0xff, with the length 4 given explicitly because a plain
  // literal would end at the zero. They check that the content passes through as binary. The
  // number entry must be skipped without spoiling the others.
  WriteDefaultsResource(nlohmann::json({
      {"nl_translate_rapid_response_nmt_de_en", platform::Base64Encode("nmt bytes")},
      {"nl_translate_rapid_response_pbmt_de_en", platform::Base64Encode(std::string("pb\0\xff", 4))},
      {"nl_translate_rapid_response_stt_de_en", platform::Base64Encode("stt bytes")},
      {"nl_translate_rapid_response_nmt_en_de", platform::Base64Encode("other side")},
      {"not_a_string", 5},
  }).dump());
  LXKTranslateRapidResponse side = Side();
  // Confirms that the directory is absent beforehand, so the refresh has to create it.
  ASSERT_FALSE(files::IsDirectory(dictionary_dir_));
  EXPECT_TRUE(side.updateRapidResponseFiles());
  // The run is still marked as under way after the files are written, which shows that the refresh
  // does not wait for it.
  EXPECT_TRUE(config_->isFetchInProgress());
  EXPECT_EQ(Read(side.pathURLForKind(LXKTranslateRapidResponseKindNMT)), "nmt bytes");
  EXPECT_EQ(Read(side.pathURLForKind(LXKTranslateRapidResponseKindPBMT)), std::string("pb\0\xff", 4));
  EXPECT_EQ(Read(side.pathURLForKind(LXKTranslateRapidResponseKindSTT)), "stt bytes");
  // The resource is registered whole, so the values of the other direction become defaults too,
  // although this side writes no file for them.
  EXPECT_EQ(config_->configValueForKey("nl_translate_rapid_response_nmt_en_de"),
            platform::Base64Encode("other side"));

  DictSpec spec;
  side.updateDictSpec(&spec);
  EXPECT_EQ(spec.nmt_rapid_response_rules_path(), side.pathURLForKind(LXKTranslateRapidResponseKindNMT));
  EXPECT_EQ(spec.fallback_to_pb_rules_path(), side.pathURLForKind(LXKTranslateRapidResponseKindPBMT));
  EXPECT_EQ(spec.stt_rapid_response_rules_path(), side.pathURLForKind(LXKTranslateRapidResponseKindSTT));
  // The other direction's files are its own.
  DictSpec other;
  Side("de", false).updateDictSpec(&other);
  // The en_de value is in the configuration, but its file would appear only after a refresh of
  // that side.
  EXPECT_FALSE(other.has_nmt_rapid_response_rules_path());
}

TEST_F(RapidResponseTest, RefreshFromTheSameValuesLeavesTheFilesAloneAndRepairsADamagedOne) {
  LXKTranslateRapidResponse side = Side();
  side.setConfigDefaultBase64ValuesWithNmt(platform::Base64Encode("n"), platform::Base64Encode("pb"),
                                           platform::Base64Encode("s"));
  ASSERT_TRUE(side.updateRapidResponseFiles());
  const std::string pbmt = side.pathURLForKind(LXKTranslateRapidResponseKindPBMT);
  const std::string stt = side.pathURLForKind(LXKTranslateRapidResponseKindSTT);
  // The damage has the same length as the right content, one byte "x" for "s", so comparing sizes
  // alone would miss it.
  temp_.WriteFile("data/models/de_en/dict.de_en_25/stt_rapid_response_de_en.pb.bin", "x");
  // Old times, so that a rewrite shows even where the clock is coarse.
  const timespec old_times[2] = {{1000, 0}, {1000, 0}};
  for (const std::string& path : {pbmt, stt}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  }
  // A rewrite shows up either as a new inode, when the file is replaced, or as a modification time
  // other than 1000, when it is written in place.
  auto identity = [](const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return std::pair(st.st_ino, st.st_mtim.tv_sec);
  };
  const auto pbmt_before = identity(pbmt);
  const auto stt_before = identity(stt);

  ASSERT_TRUE(side.updateRapidResponseFiles());
  EXPECT_EQ(identity(pbmt), pbmt_before);
  EXPECT_EQ(Read(pbmt), "pb");
  // The damaged file must have been written again, while the intact PBMT file above keeps both its
  // inode and its old time.
  EXPECT_NE(identity(stt), stt_before);
  EXPECT_EQ(Read(stt), "s");
}

TEST_F(RapidResponseTest, EmptyValueRemovesTheFileAndItsPath) {
  LXKTranslateRapidResponse side = Side();
  side.setConfigDefaultBase64ValuesWithNmt(platform::Base64Encode("n"), platform::Base64Encode("p"),
                                           platform::Base64Encode("s"));
  ASSERT_TRUE(side.updateRapidResponseFiles());
  // Only the PBMT text changes to empty. The refresh has to delete that file and still go on to
  // STT, which comes after it.
  side.setConfigDefaultBase64ValuesWithNmt(platform::Base64Encode("n"), "", platform::Base64Encode("s"));
  ASSERT_TRUE(side.updateRapidResponseFiles());
  EXPECT_FALSE(files::IsReachable(side.pathURLForKind(LXKTranslateRapidResponseKindPBMT)));
  DictSpec spec;
  side.updateDictSpec(&spec);
  EXPECT_TRUE(spec.has_nmt_rapid_response_rules_path());
  // updateDictSpec goes by the files on disk, so the deleted one leaves its field unset in a new
  // DictSpec.
  EXPECT_FALSE(spec.has_fallback_to_pb_rules_path());
  EXPECT_TRUE(spec.has_stt_rapid_response_rules_path());
  // Removing a file that is already gone is no failure.
  EXPECT_TRUE(side.updateRapidResponseFileForKind(LXKTranslateRapidResponseKindPBMT));
}

TEST_F(RapidResponseTest, TextThatIsNotBase64KeepsTheEarlierFile) {
  LXKTranslateRapidResponse side = Side();
  side.setConfigDefaultBase64ValuesWithNmt(platform::Base64Encode("old"), "", "");
  ASSERT_TRUE(side.updateRapidResponseFiles());
  // The valid text stands between two bad ones: "bmV3" is four characters that decode to the three
  // bytes of "new". The last text differs from it only by a newline.
  for (const char* text : {"not base64!", "bmV3", "bmV3\n"}) {
    SCOPED_TRACE(text);
    config_->setDefaults({{side.remoteConfigKeyForKind(LXKTranslateRapidResponseKindNMT), text}});
    // Undecodable text must also return true, since keeping the earlier file is not a failure and
    // must not stop the remaining kinds.
    EXPECT_TRUE(side.updateRapidResponseFileForKind(LXKTranslateRapidResponseKindNMT));
  }
  // Only the strict base64 text "bmV3" was written.
  EXPECT_EQ(Read(side.pathURLForKind(LXKTranslateRapidResponseKindNMT)), "new");
}

TEST_F(RapidResponseTest, FailedNeuralRefreshLeavesTheOtherKindsAlone) {
  LXKTranslateRapidResponse side = Side();
  // The first refresh leaves an "old" PBMT file and no STT file, so that both an overwrite and a
  // creation would be noticed later.
  side.setConfigDefaultBase64ValuesWithNmt(platform::Base64Encode("n"), platform::Base64Encode("old"),
                                           "");
  ASSERT_TRUE(side.updateRapidResponseFiles());
  // A non-empty directory where the neural file belongs makes its write fail.
  ASSERT_EQ(files::RemoveItem(side.pathURLForKind(LXKTranslateRapidResponseKindNMT)), nullptr);
  // Writing "x" below the file's own name turns that name into a directory. The file had to be
  // removed first, as a file and a directory cannot share one path.
  temp_.WriteFile("data/models/de_en/dict.de_en_25/nmt_rapid_response_de_en.pb.bin/x", "x");
  side.setConfigDefaultBase64ValuesWithNmt(platform::Base64Encode("n2"), platform::Base64Encode("new"),
                                           platform::Base64Encode("s"));
  // NMT comes first in the refresh order, so its failure ends the loop before the new PBMT and STT
  // values are used.
  EXPECT_FALSE(side.updateRapidResponseFiles());
  EXPECT_EQ(Read(side.pathURLForKind(LXKTranslateRapidResponseKindPBMT)), "old");
  EXPECT_FALSE(files::IsReachable(side.pathURLForKind(LXKTranslateRapidResponseKindSTT)));
}

TEST_F(RapidResponseTest, DefaultsResourceProblemsAndTheFetchingSwitch) {
  // The first text does not parse at all, while the second parses but is an array. Neither may add
  // defaults.
  for (const char* text : {"not json", "[1, 2]"}) {
    SCOPED_TRACE(text);
    WriteDefaultsResource(text);
    Side().fetchRapidResponse();
    EXPECT_TRUE(config_->defaultConfig().empty());
    // A fetch starts even when the resource is unusable, so the run has to end before the next
    // round starts its own.
    WaitForRun();
  }
  // The array text is still in place here: it yields a value, but not an object.
  EXPECT_FALSE(LXKTranslateRapidResponse::rapidResponseDefaults().has_value() &&
               LXKTranslateRapidResponse::rapidResponseDefaults()->is_object());

  // "bg==" decodes to "n", so with fetching on this resource would produce an NMT file.
  WriteDefaultsResource(R"({"nl_translate_rapid_response_nmt_de_en": "bg=="})");
  LXKTranslateRapidResponse::setRapidResponseFetchingEnabled(false);
  // With the switch off no defaults are registered, so the three values are empty. The refresh
  // then only removes files that do not exist, which succeeds and creates no directory.
  EXPECT_TRUE(Side().updateRapidResponseFiles());
  EXPECT_FALSE(config_->isFetchInProgress());
  EXPECT_TRUE(config_->defaultConfig().empty());
  EXPECT_FALSE(files::IsDirectory(dictionary_dir_));
}

}  // namespace
}  // namespace lexora
