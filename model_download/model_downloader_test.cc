/*
 * Drives LXKModelDownloader from a download request to the notification that reports its outcome.
 * In the fixture a fake retriever supplies the model info, a fake fetcher service the bytes and an
 * in-memory store the saved hashes, while a recording delegate plays the installer. Results arrive
 * asynchronously, so the tests pump the main queue until a notification is counted. A pending hash
 * and a temporary file carry state from one download to the next, which is why several tests plant
 * or clear them between requests. One test repeats the run against a local HTTP server, and the
 * last three cover the throughput settings, the downloader registry and the hasher.
 */
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model_download/lxk_model_downloader.h"
#include "model_download/lxk_model_manager.h"
#include "model_download/lxk_utilities.h"
#include "platform/bundle.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/http/fake_http_fetcher.h"
#include "platform/http/testing/local_http_server.h"
#include "platform/notification_center.h"

namespace lexora {
namespace {

using platform::http::FakeHttpFetcherService;
using platform::http::FakeResponse;

constexpr char kEdgeUrl[] = "https://edge.test/edgedl/translate/offline/v5/high/r3/de_en.zip";
constexpr char kOriginUrl[] = "https://origin.test/translate/offline/v5/high/r3/de_en.zip";
// The text is 30 bytes long; the announced sizes of 30 and the disk-space figures below (5 x 30 =
// 150) depend on that.
const std::string kBody = "zip bytes of the de_en package";

// Answers the info given by the test, on the callback queue.
class FakeRetriever : public LXKModelInfoRetrieverInterop {
 public:
  void retrieveModelInfoForRemoteModel(
      const std::shared_ptr<LXKRemoteModel>&,
      const std::shared_ptr<platform::DispatchQueue>& callback_queue,
      std::function<void(std::shared_ptr<LXKRemoteModelInfo>, LXKError)> completion) override {
    // Copied before queueing, so the block does not touch this object, and a test that replaces
    // info_ afterwards affects later requests only.
    auto info = info_;
    auto error = error_;
    callback_queue->Async([completion, info, error] { completion(info, error); });
  }
  std::shared_ptr<LXKRemoteModelInfo> info_;
  LXKError error_;
};

// The arguments of one delegate call, kept so that a test can check them after the download has
// ended.
struct DelegateCall {
  std::optional<std::string> path;
  std::optional<std::string> contents;  // of the file at `path` when called
  std::shared_ptr<LXKRemoteModelInfo> info;
  LXKError error;
};

// Records each call and answers the completion with `answer` (the delegate's install
// result).
class RecordingDelegate : public LXKModelDownloading {
 public:
  void modelDownloader(LXKModelDownloader&, std::optional<std::string> path,
                       std::shared_ptr<LXKRemoteModelInfo> info, LXKError error,
                       std::function<void(LXKError)> completion) override {
    DelegateCall call{path, std::nullopt, info, error};
    // Read before the completion runs, because the file may be removed or replaced once the
    // delegate has answered.
    if (path.has_value()) {
      platform::ErrorPtr read_error;
      call.contents = platform::files::ReadFile(*path, &read_error);
    }
    {
      // The lock covers the push alone; the completion runs without it, so code it triggers may
      // call Calls().
      std::lock_guard<std::mutex> lock(mu);
      calls.push_back(call);
    }
    // An error from the downloader is passed back unchanged; `answer` takes effect only when the
    // download itself succeeded.
    completion(error != nullptr ? error : answer);
  }
  // Returns a copy, so a test can inspect it while further calls are being recorded.
  std::vector<DelegateCall> Calls() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
  std::mutex mu;
  std::vector<DelegateCall> calls;
  LXKError answer;
};

// Sets up one downloader for one model with fakes around it. The retriever, delegate and fetcher
// service are created by their member initializers, so they exist when the constructor body calls
// Make().
class ModelDownloaderTest : public ::testing::Test {
 protected:
  ModelDownloaderTest() {
    // Comes before the downloader is made, so that its model file lands in this test's own
    // directory.
    platform::files::SetTemporaryDirectoryForTesting(temp_.path());
    context_ = LXKContext::init();
    model_ = std::make_shared<LXKRemoteModel>("translate:de_en:_zip", &kZipProtocol);
    retriever_->info_ = MakeInfo(platform::Sha256Hex(kBody), 30);
    downloader_ = Make(platform::UserDefaults::InMemory());
    observation_ = platform::ScopedObservation(
        &platform::NotificationCenter::Default(),
        platform::NotificationCenter::Default().AddObserver(
            "", downloader_.get(), [this](const platform::Notification& n) {
              {
                // notifications_ is guarded by mu_, since the observer and the waiting test may
                // run on different threads.
                std::lock_guard<std::mutex> lock(mu_);
                notifications_.push_back(n);
              }
              // Wakes the main queue, which the test pumps while it waits.
              platform::DispatchQueue::Main()->Async([] {});
            }));
  }
  // Both overrides are process-wide and would otherwise carry over into the next test.
  ~ModelDownloaderTest() override {
    platform::files::SetTemporaryDirectoryForTesting(std::nullopt);
    platform::files::SetFreeSpaceForTesting(nullptr);
  }

  // Also stores `defaults` in defaults_, so that tests read the same store the downloader and its
  // preferences manager write to.
  std::shared_ptr<LXKModelDownloader> Make(std::shared_ptr<platform::UserDefaults> defaults) {
    defaults_ = defaults;
    auto downloader = LXKModelDownloader::
        initWithRemoteModelContextModelInfoRetrieverHasherPreferencesManagerFetcherServiceUserDefaults(
            model_, context_, retriever_, std::make_shared<LXKModelHasher>(),
            LXKModelPreferencesManager::initWithUserDefaults(defaults), fetchers_, defaults);
    downloader->setDelegate(delegate_);
    return downloader;
  }

  // Edge URL first, origin URL as fallback. `size` is what the server announces, not the real body
  // length, so tests can make the two disagree.
  static std::shared_ptr<LXKRemoteModelInfo> MakeInfo(const std::string& sha256,
                                                      std::optional<int64_t> size) {
    auto info = std::make_shared<LXKRemoteModelInfo>("translate:de_en:_zip", kEdgeUrl, sha256);
    info->setFallbackDownloadURL(kOriginUrl);
    info->setSize(size);
    info->setRequestHeaders(std::map<std::string, std::string>{{"User-Agent", "lexora/1"}});
    return info;
  }

  // Requests a download and waits for its notification.
  platform::Notification Download() {
    // Counted before the request, so that a notification arriving at once is still seen as new.
    const size_t before = NotificationCount();
    downloader_->downloadRemoteModelWithConditions(
        std::make_shared<LXKModelDownloadConditions>());
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros need a function that returns
    // void.
    EXPECT_TRUE(platform::RunMainQueueUntil([&] { return NotificationCount() > before; }));
    std::lock_guard<std::mutex> lock(mu_);
    return notifications_.back();
  }
  size_t NotificationCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return notifications_.size();
  }
  // A notification without an error entry gives null, which the tests read as success.
  static LXKError ErrorOf(const platform::Notification& n) {
    return n.Get<LXKError>(LXKModelDownloadUserInfoKeyError).value_or(nullptr);
  }
  // Spells out the full preference key instead of asking the downloader for it, so a change of the
  // stored key format makes the tests fail. Key("pending_hash") ends in
  // ".translate:de_en:_zip.pending_hash".
  std::string Key(const std::string& entry) {
    return "com.corvane.emberly.ml.cloud." + platform::Bundle::Main().identifier() +
           ".__LEXORA_DEFAULT.translate:de_en:_zip." + entry;
  }

  // Static, so the model's protocol pointer refers to one object for the whole run; protocols are
  // compared by address.
  static constexpr platform::Protocol kZipProtocol{"LXKTranslateZipFileModel"};
  lexora::testing::TempDir temp_;
  std::shared_ptr<LXKContext> context_;
  std::shared_ptr<LXKRemoteModel> model_;
  std::shared_ptr<FakeRetriever> retriever_ = std::make_shared<FakeRetriever>();
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<FakeHttpFetcherService> fetchers_ = std::make_shared<FakeHttpFetcherService>();
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<LXKModelDownloader> downloader_;
  platform::ScopedObservation observation_;
  std::mutex mu_;
  std::vector<platform::Notification> notifications_;
};

TEST_F(ModelDownloaderTest, FetchesVerifiesAndDeliversTheFile) {
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, kBody));
  platform::Notification n = Download();
  EXPECT_EQ(n.name, LXKModelDownloadDidSucceedNotification);
  EXPECT_EQ(n.Get<std::shared_ptr<LXKRemoteModel>>(LXKModelDownloadUserInfoKeyRemoteModel),
            model_);
  auto calls = delegate_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The expected file name ends in the process id, so two processes do not share a temporary model
  // file.
  EXPECT_EQ(calls[0].path, temp_.Path("qmbl_model____LEXORA_DEFAULT__translate:de_en:_zip." +
                                      std::to_string(getpid())));
  EXPECT_EQ(calls[0].contents, kBody);
  EXPECT_EQ(calls[0].error, nullptr);
  auto requests = fetchers_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("User-Agent"), "lexora/1");
  // Delivery alone does not make the model installed: the hash stays pending until the installer
  // reports back through saveRemoteModelInfo().
  EXPECT_EQ(defaults_->StringForKey(Key("pending_hash")), platform::Sha256Hex(kBody));
  EXPECT_TRUE(lxk_isCompleted(*downloader_->progress()));

  // The installer saves the info: pending becomes downloaded.
  downloader_->saveRemoteModelInfo(retriever_->info_);
  // Saving is finished on the downloader's operation queue, so the test waits for it before
  // reading the store.
  downloader_->downloaderSerialOperationQueue().WaitUntilAllOperationsAreFinished();
  EXPECT_EQ(defaults_->StringForKey(Key("pending_hash")), std::nullopt);
  EXPECT_EQ(downloader_->downloadedModelHash(), platform::Sha256Hex(kBody));
  EXPECT_TRUE(downloader_->isRemoteModelDownloaded());
}

TEST_F(ModelDownloaderTest, EdgeStatusFailureFallsBackToTheOriginOnce) {
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(404, "missing"));
  fetchers_->AddResponse(kOriginUrl, FakeResponse(200, kBody));
  EXPECT_EQ(Download().name, LXKModelDownloadDidSucceedNotification);
  ASSERT_EQ(fetchers_->requests().size(), 2u);
  // The second request went to the fallback URL, so the 404 from the edge did not end the
  // download.
  EXPECT_EQ(fetchers_->requests()[1].url, kOriginUrl);

  // 404 on both: the error of the status, after exactly one retry.
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(404, "missing"));
  fetchers_->AddResponse(kOriginUrl, FakeResponse(404, "missing"));
  downloader_->saveRemoteModelInfo(nullptr);  // keeps nothing installed
  // A hash unlike that of the first download, so the file and pending hash left from it cannot
  // satisfy this request.
  auto other = MakeInfo(std::string(64, 'b'), 30);
  retriever_->info_ = other;
  platform::Notification n = Download();
  EXPECT_EQ(n.name, LXKModelDownloadDidFailNotification);
  LXKError error = ErrorOf(n);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, LXKErrorDomain);
  EXPECT_EQ(error->code, 5);
  EXPECT_EQ(error->localized_description, "Failed to download the model from the server.");
  EXPECT_EQ(error->Get<int64_t>(LXKErrorUserInfoKeyHttpStatusCode), 404);
  // Two requests from the first download and two from this one: edge, then origin, and no third
  // attempt.
  EXPECT_EQ(fetchers_->requests().size(), 4u);
  EXPECT_EQ(defaults_->StringForKey(Key("pending_hash")), std::nullopt);
}

// The fallback is for HTTP status failures with a different second URL. A transport error ends the
// download after one request, and so does a 503 when both URLs are the same.
TEST_F(ModelDownloaderTest, NetworkErrorsAndSameUrlsDoNotRetry) {
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(0, "", platform::http::kNetworkErrorTransport));
  LXKError error = ErrorOf(Download());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 2);
  EXPECT_EQ(fetchers_->requests().size(), 1u);

  auto same = MakeInfo(platform::Sha256Hex(kBody), 30);
  // With the fallback equal to the first URL, a retry would only repeat the failed request.
  same->setFallbackDownloadURL(kEdgeUrl);
  retriever_->info_ = same;
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(503, "busy"));
  error = ErrorOf(Download());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 14);
  EXPECT_EQ(fetchers_->requests().size(), 2u);
}

TEST_F(ModelDownloaderTest, WrongHashFailsAndRemovesTheFile) {
  // Upper-case hex of the right digest is still wrong.
  std::string upper = platform::Sha256Hex(kBody);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // The size still fits and the body is the right one, so the letter case of the hash is the sole
  // cause of failure.
  retriever_->info_ = MakeInfo(upper, 30);
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, kBody));
  LXKError error = ErrorOf(Download());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, LXKDownloadErrorDomain);
  EXPECT_EQ(error->code, 1);
  EXPECT_EQ(error->localized_description, "The SHA-256 of the downloaded model is invalid.");
  // File and pending hash are both gone after a failed check, so the next request does not meet
  // the rejected file again.
  EXPECT_FALSE(platform::files::IsReachable(downloader_->temporaryModelFilePath()));
  EXPECT_EQ(defaults_->StringForKey(Key("pending_hash")), std::nullopt);
}

// A body of zero bytes is a valid file if the announced hash is that of empty input; no size is
// announced, so the size plays no part.
TEST_F(ModelDownloaderTest, EmptyFileValidatesAgainstTheEmptyDigest) {
  retriever_->info_ = MakeInfo(platform::Sha256Hex(""), std::nullopt);
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, ""));
  EXPECT_EQ(Download().name, LXKModelDownloadDidSucceedNotification);
}

TEST_F(ModelDownloaderTest, DiskSpaceRule) {
  // The rule holds for the announced size before the fetch and for the 30 bytes on disk
  // after it.
  struct Case {
    std::optional<int64_t> size;
    int64_t free;
    bool passes;
  };
  // Free space must be at least five times the size: 100 needs 500, so 499 is refused. A free
  // space of 0 does not refuse, and an announced size of 0, -1 or none skips the first check. In
  // the last case the 30 bytes on disk need exactly the 150 available.
  const Case cases[] = {
      {100, 499, false}, {100, 500, true}, {100, 0, true}, {0, 1000, true},
      {-1, 1000, true},  {std::nullopt, 150, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    platform::files::SetFreeSpaceForTesting(
        [free = c.free](std::string_view, platform::ErrorPtr*) { return free; });
    retriever_->info_ = MakeInfo(platform::Sha256Hex(kBody), c.size);
    // Queued for passing cases only, so that no unused response is left over for the next case.
    if (c.passes) fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, kBody));
    const size_t requests_before = fetchers_->requests().size();
    LXKError error = ErrorOf(Download());
    if (c.passes) {
      EXPECT_EQ(error, nullptr);
      EXPECT_EQ(fetchers_->requests().size(), requests_before + 1);
      // The verified file was handed on and left for the installer; start over.
      platform::files::RemoveItem(downloader_->temporaryModelFilePath());
      // Without this the next passing case would meet a pending hash equal to its own and might
      // not fetch.
      downloader_->savePendingModelHash(std::nullopt);
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->code, 8);
      EXPECT_EQ(error->localized_description,
                "Failed to download model because there wasn't enough disk space available "
                "on the device.");
      EXPECT_EQ(fetchers_->requests().size(), requests_before);  // refused before fetching
    }
  }
}

// Nothing is announced, so the check before the fetch cannot refuse. The 30 fetched bytes then
// need 150 and 149 are free, so the download fails after its one request and the file is removed.
TEST_F(ModelDownloaderTest, TheFetchedFileMustFitToo) {
  platform::files::SetFreeSpaceForTesting(
      [](std::string_view, platform::ErrorPtr*) { return int64_t{149}; });
  retriever_->info_ = MakeInfo(platform::Sha256Hex(kBody), std::nullopt);
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, kBody));
  LXKError error = ErrorOf(Download());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 8);
  EXPECT_EQ(fetchers_->requests().size(), 1u);
  EXPECT_FALSE(platform::files::IsReachable(downloader_->temporaryModelFilePath()));
}

TEST_F(ModelDownloaderTest, APendingFileFromAnEarlierRunIsVerifiedFirst) {
  // A partial file and a pending hash left behind: the file fails its check.
  platform::files::WriteFileAtomically(downloader_->temporaryModelFilePath(), "partial");
  // The same hash as in the retriever's info, so the request concerns the very version the
  // leftover file claims to be.
  downloader_->savePendingModelHash(platform::Sha256Hex(kBody));
  LXKError error = ErrorOf(Download());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 1);
  // No response was queued either: the failed check ends this request with an error instead of
  // moving on to a fetch.
  EXPECT_TRUE(fetchers_->requests().empty());
  EXPECT_TRUE(delegate_->Calls().back().error != nullptr);

  // A complete file is delivered without fetching.
  platform::files::WriteFileAtomically(downloader_->temporaryModelFilePath(), kBody);
  // Set again together with the file, since a failed check drops both, as
  // WrongHashFailsAndRemovesTheFile shows.
  downloader_->savePendingModelHash(platform::Sha256Hex(kBody));
  EXPECT_EQ(ErrorOf(Download()), nullptr);
  EXPECT_TRUE(fetchers_->requests().empty());
  EXPECT_EQ(delegate_->Calls().back().contents, kBody);
}

TEST_F(ModelDownloaderTest, AStalePendingHashIsClearedAndAnInstalledModelIsNotFetched) {
  downloader_->savePendingModelHash(platform::Sha256Hex(kBody));  // no file, no fetcher
  // With a pending hash but no file there is nothing to verify, so the request must come down to a
  // normal fetch.
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, kBody));
  EXPECT_EQ(ErrorOf(Download()), nullptr);
  EXPECT_EQ(fetchers_->requests().size(), 1u);

  downloader_->saveRemoteModelInfo(retriever_->info_);
  // With the file gone, the success below can come only from the saved hash of the installed
  // model.
  platform::files::RemoveItem(downloader_->temporaryModelFilePath());
  EXPECT_EQ(ErrorOf(Download()), nullptr);
  EXPECT_EQ(fetchers_->requests().size(), 1u);
  // The delegate is still called for an installed model, but without a path, as there is no new
  // file to install.
  EXPECT_EQ(delegate_->Calls().back().path, std::nullopt);
}

TEST_F(ModelDownloaderTest, SameHashInFlightStartsNothingAndDeletionCancels) {
  // Held fetches start but do not report, which keeps the download in flight while the test acts
  // on it.
  fetchers_->set_hold_fetches(true);
  auto conditions = std::make_shared<LXKModelDownloadConditions>();
  auto progress = downloader_->downloadRemoteModelWithConditions(conditions);
  EXPECT_TRUE(platform::RunMainQueueUntil([&] { return fetchers_->held_count() == 1; }));
  // The second request for the same hash returns the same progress object, so both callers watch
  // one download.
  EXPECT_EQ(downloader_->downloadRemoteModelWithConditions(conditions), progress);
  downloader_->downloaderSerialOperationQueue().WaitUntilAllOperationsAreFinished();
  // Waiting for the operations may leave blocks on the queue beneath them; the empty Sync passes
  // after those queued before it, so a second fetch would have shown up by now.
  downloader_->downloaderSerialOperationQueue().underlying_queue()->Sync([] {});
  EXPECT_EQ(fetchers_->requests().size(), 1u);

  // Deleting while fetching completes the download as cancelled.
  downloader_->removeDownloadedModelHash();
  EXPECT_TRUE(platform::RunMainQueueUntil([&] { return NotificationCount() == 1; }));
  LXKError error = ErrorOf(notifications_.back());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 1);
  EXPECT_EQ(error->localized_description,
            "Failed to download model because the request was canceled.");
  fetchers_->ReleaseHeld();  // the stopped fetch never reports
  // Lets work caused by the release finish first, so that the count of 1 also rules out a late
  // second notification.
  downloader_->downloaderSerialOperationQueue().WaitUntilAllOperationsAreFinished();
  EXPECT_EQ(NotificationCount(), 1u);
}

// A request for another hash replaces the running fetch: the old fetcher is stopped, and one
// notification reports the newer version.
TEST_F(ModelDownloaderTest, ANewerVersionSupersedesTheOneBeingFetched) {
  fetchers_->set_hold_fetches(true);
  auto conditions = std::make_shared<LXKModelDownloadConditions>();
  downloader_->downloadRemoteModelWithConditions(conditions);
  EXPECT_TRUE(platform::RunMainQueueUntil([&] { return fetchers_->held_count() == 1; }));
  const std::string newer_body = "newer package";
  // The URL stays the same and the hash changes, so it is the hash that marks this as a different
  // version.
  retriever_->info_ = MakeInfo(platform::Sha256Hex(newer_body), 30);
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, newer_body));
  downloader_->downloadRemoteModelWithConditions(conditions);
  EXPECT_TRUE(platform::RunMainQueueUntil([&] { return fetchers_->held_count() == 2; }));
  // Checked while both fetches are held, so the first one was stopped by the new request and not
  // by finishing.
  EXPECT_FALSE(fetchers_->fetchers()[0]->IsFetching());
  fetchers_->set_hold_fetches(false);
  fetchers_->ReleaseHeld();
  EXPECT_TRUE(platform::RunMainQueueUntil([&] { return NotificationCount() == 1; }));
  EXPECT_EQ(delegate_->Calls().back().contents, newer_body);
}

TEST_F(ModelDownloaderTest, InvalidIncompatibleAndHashlessInfosAreRefused) {
  // No SHA-256: refused instead of waiting forever.
  retriever_->info_ = MakeInfo("", 30);
  // The answer must be an error notification; a request that just ended silently would fail inside
  // Download() instead.
  LXKError error = ErrorOf(Download());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 3);

  // Invalidated: refused for the rest of the process.
  retriever_->info_ = MakeInfo(platform::Sha256Hex(kBody), 30);
  // Invalidation works on the saved downloaded hash, so one has to be saved first; it equals the
  // hash of the info requested next.
  downloader_->saveDownloadedModelHash(platform::Sha256Hex(kBody));
  downloader_->invalidateDownloadedModelHash();
  downloader_->downloaderSerialOperationQueue().WaitUntilAllOperationsAreFinished();
  EXPECT_FALSE(downloader_->isRemoteModelDownloaded());
  error = ErrorOf(Download());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->localized_description, "The requested model is invalid.");
  // The list of invalid models is shared by the whole process. Left in place, it would refuse the
  // next request here for the wrong reason and affect later tests too.
  LXKModelDownloader::clearInvalidRemoteModels();

  // Incompatible with this app version.
  downloader_->saveIncompatibleRemoteModelInfo(retriever_->info_, nullptr);
  downloader_->downloaderSerialOperationQueue().WaitUntilAllOperationsAreFinished();
  error = ErrorOf(Download());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, LXKDownloadErrorDomain);
  EXPECT_EQ(error->code, 2);
  // Covers the three refusals together: none of them got as far as a request.
  EXPECT_TRUE(fetchers_->requests().empty());
}

TEST_F(ModelDownloaderTest, ADelegateThatFailsToInstallLeavesNoPendingFetch) {
  // The download and its check succeed; the failure comes from the installing side, through the
  // delegate's completion.
  delegate_->answer = lxk_internalMLErrorWithDescription("install failed");
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, kBody));
  EXPECT_NE(ErrorOf(Download()), nullptr);
  // An install error clears the pending hash just as a failed check does, so the model does not
  // look as if it were still being fetched.
  EXPECT_EQ(defaults_->StringForKey(Key("pending_hash")), std::nullopt);
  // The next request fetches again instead of waiting for a fetch that ended.
  delegate_->answer = nullptr;
  // The verified file may still be there; removing it makes sure the second success comes from a
  // new fetch.
  platform::files::RemoveItem(downloader_->temporaryModelFilePath());
  fetchers_->AddResponse(kEdgeUrl, FakeResponse(200, kBody));
  EXPECT_EQ(ErrorOf(Download()), nullptr);
  EXPECT_EQ(fetchers_->requests().size(), 2u);
}

TEST_F(ModelDownloaderTest, RealFetchesAgainstALocalServer) {
  platform::http::testing::LocalHttpServer server;
  // The replies are used up in request order: 404 for the edge, the full body for the origin, then
  // 5 of the 30 bytes before the connection closes.
  server.Add({404, "not here"});
  server.Add({200, kBody});
  server.Add({200, kBody.substr(0, 5), {}, /*close_early=*/true});
  auto info = MakeInfo(platform::Sha256Hex(kBody), static_cast<int64_t>(kBody.size()));
  auto edge = server.Url("/edgedl/translate/offline/v5/high/r3/de_en.zip");
  auto origin = server.Url("/translate/offline/v5/high/r3/de_en.zip");
  // MakeInfo() uses fixed test hosts, so hash, size and headers are copied into an info with the
  // local server's URLs.
  auto real = std::make_shared<LXKRemoteModelInfo>(info->name(), edge, info->sha256Hash());
  real->setFallbackDownloadURL(origin);
  real->setSize(info->size());
  real->setRequestHeaders(info->requestHeaders());
  retriever_->info_ = real;
  // Drops the fixture's fake service, so that nothing below can count its requests by mistake; the
  // new downloader gets a curl-based one.
  fetchers_ = nullptr;
  downloader_ = LXKModelDownloader::
      initWithRemoteModelContextModelInfoRetrieverHasherPreferencesManagerFetcherServiceUserDefaults(
          model_, context_, retriever_, std::make_shared<LXKModelHasher>(),
          LXKModelPreferencesManager::initWithUserDefaults(defaults_),
          platform::http::NewCurlFetcherService(), defaults_);
  downloader_->setDelegate(delegate_);
  // The fixture's observer was registered for the old downloader, and Download() would wait in
  // vain without one for the new object.
  observation_ = platform::ScopedObservation(
      &platform::NotificationCenter::Default(),
      platform::NotificationCenter::Default().AddObserver(
          "", downloader_.get(), [this](const platform::Notification& n) {
            {
              std::lock_guard<std::mutex> lock(mu_);
              notifications_.push_back(n);
            }
            platform::DispatchQueue::Main()->Async([] {});
          }));

  EXPECT_EQ(ErrorOf(Download()), nullptr);
  EXPECT_EQ(delegate_->Calls().back().contents, kBody);
  auto received = server.received();
  // One request per URL, the edge path first: the 404 led to the origin here as it did with the
  // fake.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].path, "/edgedl/translate/offline/v5/high/r3/de_en.zip");
  EXPECT_EQ(received[1].path, "/translate/offline/v5/high/r3/de_en.zip");
  EXPECT_EQ(received[1].headers["user-agent"], "lexora/1");

  // A body cut short is a failed fetch, not a file to verify, and no fallback is tried.
  platform::files::RemoveItem(downloader_->temporaryModelFilePath());
  // Together with removing the file this puts the downloader back to its start, so the next
  // request must use the network.
  downloader_->savePendingModelHash(std::nullopt);
  LXKError error = ErrorOf(Download());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 2);
  EXPECT_EQ(error->localized_description, "Failed to download the model from the server.");
  // One more request than before, although the fallback URL differs: a broken transfer is no
  // status failure.
  EXPECT_EQ(server.received().size(), 3u);
  EXPECT_FALSE(platform::files::IsReachable(downloader_->temporaryModelFilePath()));

  // A body past the announced size is stopped: a failed fetch, not a file to hash.
  server.Add({200, kBody + std::string(1 << 20, 'x')});
  // The body is 30 + 1048576 bytes against an announced 30. It ends with the download error, not
  // the hash error, so the transfer was given up before any check.
  error = ErrorOf(Download());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->localized_description, "Failed to download the model from the server.");
  EXPECT_EQ(server.received().size(), 4u);
  EXPECT_FALSE(platform::files::IsReachable(downloader_->temporaryModelFilePath()));
  EXPECT_FALSE(platform::files::IsReachable(downloader_->temporaryModelFilePath() + ".download"));

  // A drip-feeding server falls below the throughput floor (a setting) and fails.
  ::setenv(kLXKDownloadThroughputWindowSetting, "1", 1);
  // The whole body is 30 bytes, so no one-second window can hold the default floor of 1024 bytes
  // per second; the 300 ms pauses stretch the transfer past the window.
  platform::http::testing::Reply drip{200, kBody};
  drip.drip_interval_ms = 300;
  server.Add(drip);
  error = ErrorOf(Download());
  ::unsetenv(kLXKDownloadThroughputWindowSetting);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->localized_description, "Failed to download the model from the server.");
  EXPECT_EQ(server.received().size(), 5u);
  EXPECT_FALSE(platform::files::IsReachable(downloader_->temporaryModelFilePath()));
}

// FromSettings() reads the environment anew on every call, which is why three calls in one test
// give three results.
TEST(DownloadThroughputFloorTest, SettingsWithSoundDefaults) {
  const LXKDownloadThroughputFloor defaults = LXKDownloadThroughputFloor::FromSettings();
  EXPECT_EQ(defaults.min_bytes_per_second, 1024);
  EXPECT_EQ(defaults.throughput_window, absl::Seconds(30));
  ::setenv(kLXKDownloadMinBytesPerSecondSetting, "4096", 1);
  ::setenv(kLXKDownloadThroughputWindowSetting, "junk", 1);
  const LXKDownloadThroughputFloor set = LXKDownloadThroughputFloor::FromSettings();
  // Each setting falls back by itself: the malformed window does not disturb the valid rate of
  // 4096.
  EXPECT_EQ(set.min_bytes_per_second, 4096);
  EXPECT_EQ(set.throughput_window, absl::Seconds(30));  // malformed: the default
  ::setenv(kLXKDownloadMinBytesPerSecondSetting, "-5", 1);
  ::setenv(kLXKDownloadThroughputWindowSetting, "90", 1);
  const LXKDownloadThroughputFloor other = LXKDownloadThroughputFloor::FromSettings();
  // A negative rate counts as malformed and gives the default of 1024, while the window of 90
  // seconds is taken.
  EXPECT_EQ(other.min_bytes_per_second, 1024);
  EXPECT_EQ(other.throughput_window, absl::Seconds(90));
  ::unsetenv(kLXKDownloadMinBytesPerSecondSetting);
  ::unsetenv(kLXKDownloadThroughputWindowSetting);
}

// Asking twice with the same context and model returns the first downloader; the retriever passed
// the second time does not lead to a new one.
TEST(ModelDownloaderRegistryTest, OneDownloaderPerContextAndIdentifier) {
  auto context = LXKContext::init();
  auto model = std::make_shared<LXKRemoteModel>("translate:fr_en:_zip", nullptr);
  auto first = LXKModelDownloader::downloaderForRemoteModel(model, context,
                                                            std::make_shared<FakeRetriever>());
  auto second = LXKModelDownloader::downloaderForRemoteModel(model, context,
                                                             std::make_shared<FakeRetriever>());
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->modelDownloadKeyStringWithName("downloaded_hash"),
            "com.corvane.emberly.ml.cloud." + platform::Bundle::Main().identifier() +
                ".__LEXORA_DEFAULT.translate:fr_en:_zip.downloaded_hash");
  // The registry is static and would otherwise keep this downloader for tests that run later in
  // the process.
  LXKModelDownloader::clearModelDownloaderInstances();
}

TEST(ModelHasherTest, HashesFilesAndReportsFailures) {
  lexora::testing::TempDir dir;
  auto queue = platform::DispatchQueue::Main();
  LXKModelHasher hasher;
  std::optional<std::string> hash;
  LXKError error;
  bool done = false;
  // Captures the locals by reference, so the test waits for `done` before it goes on; `done` is
  // reset ahead of each run.
  auto completion = [&](std::optional<std::string> h, LXKError e) {
    hash = h;
    error = e;
    done = true;
  };
  hasher.runWithFilePath(dir.WriteFile("abc", "abc"), queue, completion);
  EXPECT_TRUE(platform::RunMainQueueUntil([&] { return done; }));
  // The published SHA-256 test value for the three bytes "abc", so the hasher is checked against
  // the standard and not against this project's own hash helper.
  EXPECT_EQ(hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  done = false;
  hasher.runWithFilePath(dir.Path("missing"), queue, completion);
  EXPECT_TRUE(platform::RunMainQueueUntil([&] { return done; }));
  // The earlier hash was overwritten: a file that cannot be read gives an absent hash along with
  // the error, not the hash of empty input.
  EXPECT_EQ(hash, std::nullopt);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 2);

  done = false;
  // The fake answers its fixed hash without reading the path, which the missing file proves.
  auto fake = LXKModelHasher::fakeModelHasherWithSHA256Hash("feed", nullptr);
  fake->runWithFilePath(dir.Path("missing"), queue, completion);
  EXPECT_TRUE(platform::RunMainQueueUntil([&] { return done; }));
  EXPECT_EQ(hash, "feed");
}

}  // namespace
}  // namespace lexora
