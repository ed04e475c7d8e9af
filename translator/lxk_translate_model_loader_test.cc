/*
 * Runs the translate model loader from profile to installed package, with no network and no real
 * user data. The fixture's constructor replaces process-wide settings (data root, temporary
 * directory, defaults, fetcher, hosts, bundle) before it makes a context and a loader, and its
 * destructor puts them back. A typical test writes a profile whose hash matches a package it
 * built, queues that package as a response, and calls Load(), which turns the loader's completion
 * notification into a returned error. The loader keeps the profile info it has read, so a test
 * that changes the profile after a load must take a new loader first.
 */
#include "translator/lxk_translate_model_loader.h"

#include <memory>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "base/testing/zip_writer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model_download/lxk_model_manager.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/http/fake_http_fetcher.h"
#include "platform/notification_center.h"
#include "platform/testing/system_log_capture.h"
#include "platform/zip/zip_extractor.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/state/merged_dict_state.h"

namespace lexora {
namespace {

using platform::http::FakeHttpFetcherService;
using platform::http::FakeResponse;

// The r3 and de_en in both paths come from the profiles below, whose de_en entry has an RV of 3. A
// test with another RV would need other URLs.
constexpr char kEdgeUrl[] = "https://edge.test/edgedl/translate/offline/v5/high/r3/de_en.zip";
constexpr char kOriginUrl[] = "https://origin.test/translate/offline/v5/high/r3/de_en.zip";

// Writes the archive and returns its bytes.
std::string MakeZip(const std::string& path, const std::vector<lexora::testing::ZipEntry>& entries) {
  lexora::testing::WriteZip(path, entries);
  platform::ErrorPtr error;
  // A failed read gives an empty string here, so it would show up later as a package that does not
  // install.
  return platform::files::ReadFile(path, &error).value_or("");
}

// A dictionary file whose tables pass the install's check: "haus" and "house".
std::string TinyDictionary() {
  namespace md = translating::native_app::mergeddict;
  lexora::dict_writer::DictFileBuilder builder("de", "en");
  builder.AddEncoding(lexora::dict_writer::OneByteEncoding({}));
  // Both languages get a word because the install checks this one file twice, from de to en and
  // from en to de.
  builder.AddWords(md::kSegSharedWordsLangA, 2, {"haus"});
  builder.AddWords(md::kSegSharedWordsLangB, 2, {"house"});
  builder.AddEnd();
  return builder.Finish();
}

// Shared setup for the tests that load a package. The constructor leaves a profile that matches
// package_ but queues no response, so each test decides what the server answers.
class TranslateModelLoaderTest : public ::testing::Test {
 protected:
  TranslateModelLoaderTest() {
    // The directories, defaults and fetchers are replaced before the context and the loader exist,
    // since both may use them as soon as they are made.
    platform::files::SetDataRootForTesting(data_.path());
    platform::files::SetTemporaryDirectoryForTesting(scratch_.path());
    platform::UserDefaults::SetStandardForTesting(defaults_);
    LXKModelDownloader::setDefaultFetcherServiceForTesting(fetchers_);
    // The edge host is given without a trailing slash and the origin with one. The expected URLs
    // have a single slash after either host, so the joining must cope with both forms.
    LXKTranslateModelInfoRetriever::setDownloadHosts(
        LXKDownloadHosts{"https://edge.test", "https://origin.test/"});
    // Loaders and downloaders are shared through static tables. Clearing them keeps a loader from
    // an earlier test, with its old context and kept profile, from being handed out here.
    LXKTranslateModelLoader::clearTranslateModelLoaderInstances();
    LXKModelDownloader::clearModelDownloaderInstances();
    // The backoff is shared by the loaders and is reset on its own: a failure in an earlier test
    // would otherwise delay the first attempt of this one.
    LXKTranslateModelLoader::exponentialBackoff().reset();
    package_ = MakeZip(scratch_.Path("package.zip"),
                       {{"dict.de_en_25/merged_dict_de_en_25_both.bin", TinyDictionary()},
                        {"dict.de_en_25/translation_model.pb", "model"}});
    // The hash and size are taken from the bytes the fake server will return, so the download
    // passes verification. Other tests leave SZ out and still load, so only the hash is required.
    WriteProfile(R"({"PKG_HIGH": {"de_en": {"RV": 3, "HASH": ")" + platform::Sha256Hex(package_) +
                 R"(", "SZ": )" + std::to_string(package_.size()) + "}}}");
    context_ = LXKContext::init();
    // A new context queues the move of legacy packages on the loader queue: it runs now,
    // not in the middle of a test writing a legacy directory.
    LXKTranslateModelLoader::modelLoaderDispatchQueue()->Sync([] {});
    model_ = LXKTranslateRemoteModel::translateRemoteModelWithLanguage("de");
    Observe();
  }
  ~TranslateModelLoaderTest() override {
    // Work still on the loader queue ends first, while the test directories and the fetcher are in
    // place. Run later, it would meet the restored settings.
    LXKTranslateModelLoader::modelLoaderDispatchQueue()->Sync([] {});
    LXKTranslateModelLoader::clearTranslateModelLoaderInstances();
    LXKModelDownloader::clearModelDownloaderInstances();
    LXKModelDownloader::setDefaultFetcherServiceForTesting(nullptr);
    LXKTranslateModelInfoRetriever::setDownloadHosts(std::nullopt);
    platform::UserDefaults::SetStandardForTesting(nullptr);
    platform::Bundle::SetMainForTesting(std::nullopt);
    platform::files::SetDataRootForTesting(std::nullopt);
    platform::files::SetTemporaryDirectoryForTesting(std::nullopt);
  }

  // A loader for the model, whose completions go to outcomes_.
  void Observe() {
    // The loader comes from the shared table, so a new one is made only when the table was cleared
    // before.
    loader_ = LXKTranslateModelLoader::translateModelLoaderForTranslateModel(model_, context_);
    // The observer hears this loader object alone. It has to be renewed whenever loader_ changes,
    // or Load() would wait for a notification that never reaches outcomes_.
    observation_ = platform::ScopedObservation(
        &platform::NotificationCenter::Default(),
        platform::NotificationCenter::Default().AddObserver(
            kLXKTranslateModelLoadingDidCompleteNotification, loader_.get(),
            [this](const platform::Notification& n) {
              {
                // The notification can arrive off the main thread, while Load() reads outcomes_ on
                // the main one.
                std::lock_guard<std::mutex> lock(mu_);
                // A notification without an error entry is recorded as null, which the tests read
                // as success.
                outcomes_.push_back(
                    n.Get<LXKError>(kLXKTranslateModelLoadingErrorKey).value_or(nullptr));
              }
              // The empty task wakes the main queue so that RunMainQueueUntil tests its condition
              // again. It is posted after the outcome is stored and the lock released, so the
              // condition then sees the new entry.
              platform::DispatchQueue::Main()->Async([] {});
            }));
  }

  // A new loader, which no longer keeps what the last one knew of the installed package.
  void ForgetLoader() {
    // Only the loaders are dropped. The installed files stay on disk, which lets a test check how
    // a fresh loader treats a package that is already there.
    LXKTranslateModelLoader::clearTranslateModelLoaderInstances();
    Observe();
  }

  // Writes the profile and sets a new main bundle over the same resource directory. A loader that
  // has already loaded does not pick up the change; one that has not loaded yet reads it at its
  // first load.
  void WriteProfile(const std::string& json) {
    resources_.WriteFile("LexoraTranslate_resource.bundle/profiles_r29.json", json);
    platform::Bundle::SetMainForTesting(
        platform::Bundle("com.example.translate", {{"CFBundleVersion", "1"}}, 1, resources_.path()));
  }

  // Starts a load and waits for its notification; returns its error.
  LXKError Load() {
    // The count is taken before the load starts, so an earlier outcome cannot end the wait. In a
    // test's second Load(), before is 1 and the wait ends when the size reaches 2.
    size_t before;
    {
      std::lock_guard<std::mutex> lock(mu_);
      before = outcomes_.size();
    }
    loader_->loadWithConditions(std::make_shared<LXKModelDownloadConditions>());
    EXPECT_TRUE(platform::RunMainQueueUntil([&] {
      std::lock_guard<std::mutex> lock(mu_);
      return outcomes_.size() > before;
    }));
    // The downloader's own completion follows the loader's notification on the same thread.
    loader_->downloader()->downloaderSerialOperationQueue().WaitUntilAllOperationsAreFinished();
    // Whatever the completion put on the loader queue is finished too, so the caller can check
    // files and state at once.
    LXKTranslateModelLoader::modelLoaderDispatchQueue()->Sync([] {});
    std::lock_guard<std::mutex> lock(mu_);
    return outcomes_.back();
  }

  // The expected install path: the model name de_en joined with the default context's name. The
  // tests also look for the same last component under the temporary directory, where it must be
  // gone after an install.
  std::string ModelDirectory() const {
    return data_.Path("Application Support/com.corvane.lexora.nl.translate/de_en___LEXORA_DEFAULT");
  }

  lexora::testing::TempDir data_;
  lexora::testing::TempDir scratch_;
  lexora::testing::TempDir resources_;
  // Held in memory, so nothing a load stores in the defaults carries over to the next test.
  std::shared_ptr<platform::UserDefaults> defaults_ = platform::UserDefaults::InMemory();
  std::shared_ptr<FakeHttpFetcherService> fetchers_ = std::make_shared<FakeHttpFetcherService>();
  std::string package_;
  std::shared_ptr<LXKContext> context_;
  std::shared_ptr<LXKTranslateRemoteModel> model_;
  std::shared_ptr<LXKTranslateModelLoader> loader_;
  platform::ScopedObservation observation_;
  std::mutex mu_;
  // One entry for each completed load, in order of completion; null is a success. Guarded by mu_.
  std::vector<LXKError> outcomes_;
};

TEST_F(TranslateModelLoaderTest, DownloadsVerifiesUnzipsAndInstalls) {
  ASSERT_NE(loader_, nullptr);
  // The path of the dictionary is known before anything is downloaded.
  EXPECT_EQ(loader_->modelDictionaryURL(), ModelDirectory() + "/dict.de_en_25");
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, package_));
  platform::testing::ScopedSystemLogCapture log;
  EXPECT_EQ(Load(), nullptr);
  platform::ErrorPtr error;
  EXPECT_EQ(platform::files::ReadFile(ModelDirectory() + "/dict.de_en_25/translation_model.pb",
                                      &error),
            "model");
  EXPECT_TRUE(loader_->isModelDownloaded());
  // The one de_en package makes German available, and English counts as available too. French has
  // no package and must not.
  EXPECT_TRUE(LXKTranslateModelLoader::isLanguageModelAvailableForLanguage("de", context_));
  EXPECT_TRUE(LXKTranslateModelLoader::isLanguageModelAvailableForLanguage("en", context_));
  EXPECT_FALSE(LXKTranslateModelLoader::isLanguageModelAvailableForLanguage("fr", context_));
  EXPECT_EQ(loader_->downloader()->downloadedModelHash(), platform::Sha256Hex(package_));
  // Neither the downloaded archive nor the directory it was unpacked in may outlive the install.
  EXPECT_FALSE(platform::files::IsReachable(loader_->downloader()->temporaryModelFilePath()));
  EXPECT_FALSE(platform::files::IsReachable(scratch_.Path("de_en___LEXORA_DEFAULT")));
  EXPECT_THAT(log.lines(), ::testing::Contains("I-LXK022003 Downloaded translate model moved to URL: " +
                                               ModelDirectory()));
  auto requests = fetchers_->requests();
  // A single request shows that the origin is left alone when the edge answers.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, kEdgeUrl);
  EXPECT_TRUE(requests[0].Header("User-Agent").has_value());

  // Installed and current: no second download.
  EXPECT_EQ(Load(), nullptr);
  EXPECT_EQ(fetchers_->requests().size(), 1u);
}

// The install checks the dictionary's tables for both directions and records them; a record
// the package brings with it is not what is installed.
TEST_F(TranslateModelLoaderTest, InstallRecordsTheTablesItCheckedAndNotThePackages) {
  namespace md = translating::native_app::mergeddict;
  const std::string package =
      MakeZip(scratch_.Path("checked.zip"),
              {{"dict.de_en_25/merged_dict_de_en_25_both.bin", TinyDictionary()},
               {std::string("dict.de_en_25/") + md::kCheckedTablesFileName, "de en forged\n"}});
  WriteProfile(R"({"PKG_HIGH": {"de_en": {"RV": 3, "HASH": ")" + platform::Sha256Hex(package) +
               R"("}}})");
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, package));
  EXPECT_EQ(Load(), nullptr);
  platform::ErrorPtr error;
  const std::string record =
      platform::files::ReadFile(
          ModelDirectory() + "/dict.de_en_25/" + md::kCheckedTablesFileName, &error)
          .value_or("");
  // MatchesRegex must match the whole string, so the forged line could not survive beside the real
  // ones. The two lines are the two directions, both naming the same file.
  EXPECT_THAT(record, ::testing::MatchesRegex("de en merged_dict_de_en_25_both.bin:[0-9]+:[0-9a-f]+\n"
                                              "en de merged_dict_de_en_25_both.bin:[0-9]+:[0-9a-f]+\n"));
}

// A package whose dictionary fails the install's check (a package built from damaged files,
// or a table whose hash vouches for them) is not installed: the download fails with the
// check's cause, and the package installed before stays as it was.
TEST_F(TranslateModelLoaderTest, APackageWhoseTablesFailTheirCheckIsNotInstalled) {
  // A good package goes in first, so that each failed install below has something it could wrongly
  // replace.
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, package_));
  ASSERT_EQ(Load(), nullptr);
  std::string truncated = TinyDictionary();
  truncated.resize(truncated.size() / 2);
  // Three kinds of damage: a real file cut in half, text that is no dictionary, and an empty file.
  for (const std::string& file : {truncated, std::string("dictionary"), std::string()}) {
    // The size tells the cases apart in a failure message: 10 for the word "dictionary", 0 for the
    // empty file.
    SCOPED_TRACE(file.size());
    const std::string package =
        MakeZip(scratch_.Path("damaged.zip"),
                {{"dict.de_en_25/merged_dict_de_en_25_both.bin", file},
                 {"dict.de_en_25/translation_model.pb", "new model"}});
    // The hash is that of the damaged package, so the download itself verifies and the failure can
    // only come from the check of the tables.
    WriteProfile(R"({"PKG_HIGH": {"de_en": {"RV": 3, "HASH": ")" + platform::Sha256Hex(package) +
                 R"("}}})");
    fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, package));
    // The loader has kept the profile of the previous load; without a new one it would not look
    // for this package.
    ForgetLoader();
    const LXKError error = Load();
    ASSERT_NE(error, nullptr);
    EXPECT_THAT(error->localized_description,
                ::testing::HasSubstr("The translate model package is damaged: the tables from de "
                                     "to en fail their check: merged_dict_de_en_25_both.bin"));
    platform::ErrorPtr read_error;
    // The damaged package carries "new model" under this name, so reading "model" proves the old
    // directory was not touched.
    EXPECT_EQ(platform::files::ReadFile(ModelDirectory() + "/dict.de_en_25/translation_model.pb",
                                        &read_error),
              "model");
    // The earlier package still counts as downloaded, although the profile now names another hash.
    EXPECT_TRUE(loader_->isModelDownloaded());
  }
}

// Two steps in one load: the edge answers 404, so the origin is asked, and the package it returns
// has a matching hash but no dict.de_en_25 directory.
TEST_F(TranslateModelLoaderTest, FallsBackToTheOriginAndAPackageWithoutItsDictionaryFails) {
  const std::string bad = MakeZip(scratch_.Path("bad.zip"), {{"other/file.bin", "x"}});
  WriteProfile(R"({"PKG_HIGH": {"de_en": {"RV": 3, "HASH": ")" + platform::Sha256Hex(bad) +
               R"("}}})");
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(404, "missing"));
  fetchers_->AddResponse(kOriginUrl, FakeResponse(200, bad));
  LXKError error = Load();
  ASSERT_NE(error, nullptr);
  EXPECT_THAT(error->localized_description, ::testing::HasSubstr("dict.de_en_25"));
  EXPECT_FALSE(loader_->isModelDownloaded());
  // With nothing installed before, a failed install must not leave even an empty model directory.
  EXPECT_FALSE(platform::files::IsReachable(ModelDirectory()));
  // One request to each host: a package that downloads but does not install is not fetched again
  // within the same load.
  EXPECT_EQ(fetchers_->requests().size(), 2u);
}

TEST_F(TranslateModelLoaderTest, FailuresGrowTheSharedBackoffAndSuccessResetsIt) {
  // A status of 0 with the transport error is a fetch that got no HTTP answer at all, unlike the
  // 404 above.
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(0, "", platform::http::kNetworkErrorTransport));
  LXKError error = Load();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->localized_description, "Failed to download the model from the server.");
  // One failure takes the shared backoff from 0 to 1.
  EXPECT_EQ(LXKTranslateModelLoader::exponentialBackoff().currentBackoff(), 1);
  // Keep the next attempt immediate.
  platform::SetRandomSourceForTesting([] { return 0u; });
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, package_));
  EXPECT_EQ(Load(), nullptr);
  // The usual random source is put back before the last check, so later tests do not run with a
  // constant one.
  platform::SetRandomSourceForTesting(nullptr);
  EXPECT_EQ(LXKTranslateModelLoader::exponentialBackoff().currentBackoff(), 0);
}

TEST_F(TranslateModelLoaderTest, DeleteClearsTheHashAndDirectoryAndAllowsARedownload) {
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, package_));
  ASSERT_EQ(Load(), nullptr);
  bool deleted = false;
  // Starts as an error, so that null afterwards proves the completion was called with null and not
  // merely that nothing happened.
  LXKError delete_error = lxk_unknownMLErrorWithDescription("not called");
  // The completion runs on the main thread, the same one that polls deleted below, so the captured
  // variables need no lock.
  loader_->deleteDownloadedModelWithCompletion([&](LXKError e) {
    EXPECT_TRUE(platform::IsMainThread());
    delete_error = e;
    deleted = true;
  });
  EXPECT_TRUE(platform::RunMainQueueUntil([&] { return deleted; }));
  EXPECT_EQ(delete_error, nullptr);
  EXPECT_FALSE(platform::files::IsReachable(ModelDirectory()));
  // The recorded hash goes together with the files. The load that follows must not take the
  // package for installed and current.
  EXPECT_EQ(loader_->downloader()->downloadedModelHash(), "");
  EXPECT_FALSE(loader_->isModelDownloaded());

  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, package_));
  EXPECT_EQ(Load(), nullptr);
  // The second request proves that the load after the delete really downloaded again.
  EXPECT_EQ(fetchers_->requests().size(), 2u);
  EXPECT_TRUE(loader_->isModelDownloaded());
}

// Queues load, delete, load on one loader without waiting, and holds the fetches so that the state
// between the steps can be examined. The expected order is install, delete, install.
TEST_F(TranslateModelLoaderTest, LoadsAndDeletesOfOneModelRunOneAfterAnother) {
  std::vector<uint64_t> tickets;
  std::mutex tickets_mu;
  // A second observer on the same loader collects the tickets; the fixture's own observer still
  // records the errors.
  platform::ScopedObservation ticket_observation(
      &platform::NotificationCenter::Default(),
      platform::NotificationCenter::Default().AddObserver(
          kLXKTranslateModelLoadingDidCompleteNotification, loader_.get(),
          [&](const platform::Notification& n) {
            std::lock_guard<std::mutex> lock(tickets_mu);
            // A notification without a ticket is stored as 0 and would fail the comparison with
            // first and second at the end.
            tickets.push_back(n.Get<uint64_t>(kLXKTranslateModelLoadingTicketKey).value_or(0));
          }));
  auto load_count = [&] {
    std::lock_guard<std::mutex> lock(tickets_mu);
    return tickets.size();
  };
  // Fetches must be held before the first load starts, or it could finish before the delete is
  // queued.
  fetchers_->set_hold_fetches(true);
  // Two responses, one for each load: the delete between them removes the package, so the second
  // load has to fetch again.
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, package_));
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, package_));
  auto conditions = std::make_shared<LXKModelDownloadConditions>();
  // The returned ticket identifies this load in its completion notification, which is how two
  // loads of one loader are told apart.
  const uint64_t first = loader_->loadWithConditions(conditions);
  bool deleted = false;
  loader_->deleteDownloadedModelWithCompletion([&](LXKError e) {
    EXPECT_EQ(e, nullptr);
    // The first load had ended, package installed, before the delete began.
    EXPECT_EQ(load_count(), 1u);
    deleted = true;
  });
  const uint64_t second = loader_->loadWithConditions(conditions);
  // Tickets grow in the order of the calls, even though neither load has ended yet.
  EXPECT_LT(first, second);

  // While the first fetch is held, neither the delete nor the second load has begun.
  EXPECT_TRUE(platform::RunMainQueueUntil([&] { return fetchers_->held_count() == 1; }));
  // Draining the loader queue gives a delete or a second load that wrongly did not wait the chance
  // to run before the checks.
  LXKTranslateModelLoader::modelLoaderDispatchQueue()->Sync([] {});
  EXPECT_FALSE(deleted);
  EXPECT_EQ(fetchers_->requests().size(), 1u);
  fetchers_->ReleaseHeld();
  // Waits for the delete to end and for the second fetch to be held. The next check then falls
  // exactly between the two, when no package is installed.
  EXPECT_TRUE(platform::RunMainQueueUntil([&] { return deleted && fetchers_->held_count() == 1; }));
  EXPECT_FALSE(loader_->isModelDownloaded());
  fetchers_->ReleaseHeld();
  EXPECT_TRUE(platform::RunMainQueueUntil([&] { return load_count() == 2; }));
  loader_->downloader()->downloaderSerialOperationQueue().WaitUntilAllOperationsAreFinished();
  LXKTranslateModelLoader::modelLoaderDispatchQueue()->Sync([] {});
  {
    std::lock_guard<std::mutex> lock(tickets_mu);
    // The notifications come in the order of the calls, one for each load.
    EXPECT_THAT(tickets, ::testing::ElementsAre(first, second));
  }
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_THAT(outcomes_, ::testing::ElementsAre(nullptr, nullptr));
  EXPECT_TRUE(loader_->isModelDownloaded());
  EXPECT_EQ(fetchers_->requests().size(), 2u);
  EXPECT_FALSE(platform::files::IsReachable(scratch_.Path("de_en___LEXORA_DEFAULT")));
  EXPECT_FALSE(platform::files::IsReachable(loader_->downloader()->temporaryModelFilePath()));
}

TEST_F(TranslateModelLoaderTest, APackageThatUnpacksFarBeyondItsSizeIsRefused) {
  // The entry is 24 MiB of one repeated byte, which compresses to a tiny part of that, so the
  // unpacked size is far over the bound for an archive this small.
  const std::string bomb = MakeZip(
      scratch_.Path("bomb.zip"),
      {{"dict.de_en_25/merged_dict_de_en_25_both.bin", std::string(24 << 20, '\0')}});
  WriteProfile(R"({"PKG_HIGH": {"de_en": {"RV": 3, "HASH": ")" + platform::Sha256Hex(bomb) +
               R"("}}})");
  // The archives the test wrote itself are removed, so that anything found in the temporary
  // directory at the end was left by the loader.
  platform::files::RemoveItem(scratch_.Path("bomb.zip"));
  platform::files::RemoveItem(scratch_.Path("package.zip"));
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, bomb));
  LXKError error = Load();
  ASSERT_NE(error, nullptr);
  // The error is from the zip extractor, so the load stopped while unpacking and never reached the
  // check of the tables.
  EXPECT_EQ(error->domain, platform::zip::kZipErrorDomain);
  EXPECT_EQ(error->code, platform::zip::kZipTooLarge);
  EXPECT_FALSE(loader_->isModelDownloaded());
  EXPECT_FALSE(platform::files::IsReachable(ModelDirectory()));
  // Neither the package nor what it began to unpack stays behind.
  auto left = platform::files::ListDirectory(scratch_.path(), nullptr);
  ASSERT_TRUE(left.has_value());
  EXPECT_THAT(*left, ::testing::IsEmpty());
}

// The bound is a multiple of the package size, with a minimum for small packages and a cap from
// the free space.
TEST(TranslateModelLoaderBoundTest, UnpackingIsBoundedByTheSizeAndTheFreeSpace) {
  // 1000 bytes times the ratio falls below the minimum, so the minimum applies. The 0 for free
  // space sets no cap; otherwise this result would be 0.
  EXPECT_EQ(LXKTranslateModelLoader::maxUnpackedBytes(1000, 0), kLXKMinUnpackBound);
  // For 1 MiB the ratio decides: kLXKMaxUnpackRatio MiB.
  EXPECT_EQ(LXKTranslateModelLoader::maxUnpackedBytes(1 << 20, 0), kLXKMaxUnpackRatio << 20);
  // The same 1 MiB package with 50 MiB free may unpack to 10 MiB, a fifth of the free space,
  // because that is less than the ratio allows.
  EXPECT_EQ(LXKTranslateModelLoader::maxUnpackedBytes(1 << 20, 50 << 20), 10u << 20);
}

TEST_F(TranslateModelLoaderTest, ANewProfileHashReplacesTheInstalledPackage) {
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, package_));
  ASSERT_EQ(Load(), nullptr);

  // A newer application bundle names a newer package.
  const std::string newer =
      MakeZip(scratch_.Path("newer.zip"),
              {{"dict.de_en_25/merged_dict_de_en_25_both.bin", TinyDictionary()},
               {"dict.de_en_25/newer_model.pb", "newer model"}});
  // The RV stays 3 and only the hash differs, so a changed hash alone is enough to replace an
  // installed package.
  WriteProfile(R"({"PKG_HIGH": {"de_en": {"RV": 3, "HASH": ")" + platform::Sha256Hex(newer) +
               R"("}}})");
  ForgetLoader();
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, newer));
  EXPECT_EQ(Load(), nullptr);
  platform::ErrorPtr error;
  EXPECT_EQ(platform::files::ReadFile(ModelDirectory() + "/dict.de_en_25/newer_model.pb", &error),
            "newer model");
  // The old file is gone, so the directory was replaced as a whole and the new package was not
  // unpacked over it.
  EXPECT_FALSE(
      platform::files::IsReachable(ModelDirectory() + "/dict.de_en_25/translation_model.pb"));
  EXPECT_EQ(loader_->downloader()->downloadedModelHash(), platform::Sha256Hex(newer));
  EXPECT_EQ(fetchers_->requests().size(), 2u);
}

// Each table gets one step further than the ones before: unreadable JSON, no de_en entry, no
// usable revision, then a revision without a hash.
TEST_F(TranslateModelLoaderTest, ProfileErrorsInOrder) {
  struct Case {
    const char* table;
    const char* message;
  };
  // In the fourth case RV is the string "3": a revision that is not a JSON number is reported like
  // a missing one.
  const Case cases[] = {
      {"not json", "Model profile was not found from JSON or JSON could not be parsed for model de_en."},
      {R"({"PKG_HIGH": {"fr_en": {}}})",
       "Model profile was not found from JSON or JSON could not be parsed for model de_en."},
      {R"({"PKG_HIGH": {"de_en": {"HASH": "ab"}}})",
       "Model revision was not found from JSON for model de_en."},
      {R"({"PKG_HIGH": {"de_en": {"RV": "3", "HASH": "ab"}}})",
       "Model revision was not found from JSON for model de_en."},
      {R"({"PKG_HIGH": {"de_en": {"RV": 3}}})", "Model hash was not found from JSON for model de_en."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    LXKTranslateModelLoader::clearTranslateModelLoaderInstances();  // forget the kept info
    loader_ = LXKTranslateModelLoader::translateModelLoaderForTranslateModel(model_, context_);
    // The same observer as in Observe(), attached to the loader of this case.
    observation_ = platform::ScopedObservation(
        &platform::NotificationCenter::Default(),
        platform::NotificationCenter::Default().AddObserver(
            kLXKTranslateModelLoadingDidCompleteNotification, loader_.get(),
            [this](const platform::Notification& n) {
              {
                std::lock_guard<std::mutex> lock(mu_);
                outcomes_.push_back(
                    n.Get<LXKError>(kLXKTranslateModelLoadingErrorKey).value_or(nullptr));
              }
              platform::DispatchQueue::Main()->Async([] {});
            }));
    // The profile is written after the loader was made and still decides the outcome, so it is
    // read at the load and not at creation.
    WriteProfile(c.table);
    LXKError error = Load();
    ASSERT_NE(error, nullptr);
    // The cases share one code; only the message tells them apart.
    EXPECT_EQ(error->code, 13);
    EXPECT_EQ(error->localized_description, c.message);
  }
  // A profile error ends the load before any fetch.
  EXPECT_TRUE(fetchers_->requests().empty());
}

// Moves a package from the legacy directory to the current one. Its old name, de_en_x, becomes the
// name used for this context.
TEST_F(TranslateModelLoaderTest, MigratesLegacyPackages) {
  const std::string legacy = data_.Path("Application Support/com.corvane.emberlyml.nl.translate");
  data_.WriteFile("Application Support/com.corvane.emberlyml.nl.translate/de_en_x/dict.de_en_25/a.bin", "a");
  data_.WriteFile("Application Support/com.corvane.emberlyml.nl.translate/de_en_x/dict.de_en_25/b.bin", "b");
  platform::testing::ScopedSystemLogCapture log;
  LXKTranslateModelLoader::migrateLegacyDataForContext(context_);
  // The move is only queued by the call above, so the test waits for the loader queue before it
  // looks at the files.
  LXKTranslateModelLoader::modelLoaderDispatchQueue()->Sync([] {});
  platform::ErrorPtr error;
  EXPECT_EQ(platform::files::ReadFile(ModelDirectory() + "/dict.de_en_25/a.bin", &error), "a");
  EXPECT_EQ(platform::files::ReadFile(ModelDirectory() + "/dict.de_en_25/b.bin", &error), "b");
  // Once its package has moved, the legacy root is removed as well.
  EXPECT_FALSE(platform::files::IsReachable(legacy));
  int migrated = 0;
  // Adds 1 for each line that starts with the code: rfind with position 0 can match only at the
  // start. Two files moved but one line is expected, since the log counts packages.
  for (const auto& line : log.lines()) migrated += line.rfind("I-LXK022010 ", 0) == 0;
  EXPECT_EQ(migrated, 1);
}

TEST(TranslateRemoteModelTest, NamesAndLoaders) {
  auto german = LXKTranslateRemoteModel::translateRemoteModelWithLanguage("de");
  EXPECT_EQ(german->name(), "translate:de_en");
  EXPECT_EQ(german->identifier(), "translate:de_en");
  EXPECT_EQ(german->protocol(), &LXKTranslateModelManagerInterop);
  EXPECT_EQ(german->description(), "LXKTranslateRemoteModel Language: de");
  // The old code iw is accepted and reported as he, but the model name keeps iw, since packages
  // are named by it. The two codes in a name are in alphabetical order, hence de_en but en_iw.
  auto hebrew = LXKTranslateRemoteModel::translateRemoteModelWithLanguage("iw");
  EXPECT_EQ(hebrew->language(), "he");
  EXPECT_EQ(hebrew->name(), "translate:en_iw");
  EXPECT_TRUE(german->isEqual(*LXKTranslateRemoteModel::translateRemoteModelWithLanguage("de")));
  // A plain remote model with the same name and protocol is not equal: the type counts too.
  EXPECT_FALSE(german->isEqual(LXKRemoteModel("translate:de_en", &LXKTranslateModelManagerInterop)));

  // An unknown language still gives a model object, one without a language, and the loader lookup
  // then answers null.
  auto unsupported = LXKTranslateRemoteModel::translateRemoteModelWithLanguage("xx");
  EXPECT_EQ(unsupported->language(), std::nullopt);
  auto context = LXKContext::init();
  EXPECT_EQ(LXKTranslateModelLoader::translateModelLoaderForTranslateModel(unsupported, context),
            nullptr);
  // English has no package of its own, being one half of each pair, so it has no loader either.
  EXPECT_EQ(LXKTranslateModelLoader::translateModelLoaderForTranslateModel(
                LXKTranslateRemoteModel::translateRemoteModelWithLanguage("en"), context),
            nullptr);
  EXPECT_EQ(LXKTranslateRemoteModel::translateModelNameFromRemoteModelName("translate:de_en"),
            "de_en");
  // The name of the zip model has a third part and is refused, so it cannot be mistaken for the
  // translate model itself.
  EXPECT_EQ(LXKTranslateRemoteModel::translateModelNameFromRemoteModelName("translate:de_en:_zip"),
            std::nullopt);
  EXPECT_EQ(LXKTranslateRemoteModel::translateModelNameFromRemoteModelName("custom:x"),
            std::nullopt);
  EXPECT_EQ(LXKTranslateModelLoader::zipFileModelForLanguage("de")->name(), "translate:de_en:_zip");
  // The key uses iw for he, as the package names do, followed by the context's name, so each
  // context has its own loader for a language.
  EXPECT_EQ(LXKTranslateModelLoader::keyForLanguage("he", context), "iw|__LEXORA_DEFAULT");
}

}  // namespace
}  // namespace lexora
