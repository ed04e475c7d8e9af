/*
 * Drives a model download as a chain of asynchronous steps. downloadRemoteModelWithConditions
 * queues an operation, the retriever's answer reaches downloadModelIfNeededWithConditions, and a
 * new fetch then passes through beginModelDownloadWithURL, fetchDidComplete and
 * validateModelAtPath to callDelegate. Outcomes meet in completeDownloadWithError, which ends the
 * progress. Two strings in user defaults, the pending and the downloaded hash, carry state between
 * requests and runs, while mu_ guards the current fetcher, progress, delegate and retry interval.
 * saveRemoteModelInfo is what marks a model as installed, so it belongs after a successful
 * installation.
 */
#include "model_download/lxk_model_downloader.h"

#include <cerrno>
#include <cstdlib>
#include <future>
#include <map>

#include "model_download/lxk_file_manager.h"
#include "model_download/lxk_format.h"
#include "model_download/lxk_log.h"
#include "model_download/lxk_utilities.h"
#include "platform/bundle.h"
#include "platform/files.h"
#include "platform/notification_center.h"

namespace lexora {
namespace {

// Last parts of the user-defaults keys. Renaming one makes hashes stored by an earlier run
// unreadable, so an installed model would be fetched again.
constexpr char kPendingHashEntry[] = "pending_hash";
constexpr char kDownloadedHashEntry[] = "downloaded_hash";
constexpr char kDispatchQueueLabel[] = "com.corvane.lexora.modeldownloading";
constexpr char kHashCallbackQueueLabel[] = "com.corvane.lexora.modeldownloading.hashcallback";
constexpr char kServerErrorText[] = "Failed to download the model from the server.";
constexpr char kDiskSpaceErrorText[] =
    "Failed to download model because there wasn't enough disk space available on the device.";
constexpr char kRemoveItemLogText[] = "Failed to remove item at URL: %@, error: %@";
constexpr char kSelfNilLogText[] = "Failed to download model because self was nil: %@";
constexpr char kSelfIsNilLogText[] = "Failed to download model because self is nil.";

// Process-wide state shared by the downloaders. downloaders_mu guards the map of instances;
// invalid_mu guards both the rejected model keys and the test fetcher service.
struct Registries {
  std::mutex downloaders_mu;
  std::map<std::string, std::shared_ptr<LXKModelDownloader>> downloaders;
  std::mutex invalid_mu;
  std::set<std::string> invalid_models;
  std::shared_ptr<platform::http::HttpFetcherService> test_fetcher_service;
};

// The object is deliberately left allocated, so code that still runs during process exit can use
// the mutexes and maps. The language makes the first call's initialization thread-safe.
Registries& GetRegistries() {
  static Registries* registries = new Registries();
  return *registries;
}

// Two hashes are equal when they are equal strings or both empty or absent.
bool HashesEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return LXKAreStringsEqualOrBothEmpty(a, b);
}

// A service set for testing wins. Otherwise each call makes a new libcurl service, after the lock
// has been released.
std::shared_ptr<platform::http::HttpFetcherService> DefaultFetcherService() {
  Registries& registries = GetRegistries();
  {
    std::lock_guard<std::mutex> lock(registries.invalid_mu);
    if (registries.test_fetcher_service != nullptr) return registries.test_fetcher_service;
  }
  return platform::http::NewCurlFetcherService();
}

// A positive whole number from the environment, or none.
std::optional<int64_t> PositiveSetting(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  // The whole text must be a number: "2048" gives 2048, while "30s" stops at the "s" and is
  // refused. Zero and negative values are refused too, and a value too large for long long sets
  // errno, which is why errno is cleared before the call.
  if (errno != 0 || *end != '\0' || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

// The two settings are independent: with only the byte rate set to 2048, the floor is 2048 bytes
// per second over the default 30 seconds.
LXKDownloadThroughputFloor LXKDownloadThroughputFloor::FromSettings() {
  LXKDownloadThroughputFloor floor;
  if (auto bytes = PositiveSetting(kLXKDownloadMinBytesPerSecondSetting)) {
    floor.min_bytes_per_second = *bytes;
  }
  if (auto seconds = PositiveSetting(kLXKDownloadThroughputWindowSetting)) {
    floor.throughput_window = absl::Seconds(*seconds);
  }
  return floor;
}

// The map is searched and filled under one lock, so concurrent first requests for a key get the
// same instance. When the key is already known, the given retriever is dropped and the existing
// downloader keeps its own.
std::shared_ptr<LXKModelDownloader> LXKModelDownloader::downloaderForRemoteModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model,
    const std::shared_ptr<LXKContext>& context,
    std::shared_ptr<LXKModelInfoRetrieverInterop> model_info_retriever) {
  Registries& registries = GetRegistries();
  const std::string key = LXKStringWithFormat("%@|%@", context->name(), remote_model->identifier());
  std::lock_guard<std::mutex> lock(registries.downloaders_mu);
  auto& downloader = registries.downloaders[key];
  if (downloader == nullptr) {
    // Building a downloader locks invalid_mu through DefaultFetcherService while downloaders_mu is
    // held, so the two locks are nested in that order here.
    downloader = initWithRemoteModelContextModelInfoRetriever(remote_model, context,
                                                              std::move(model_info_retriever));
  }
  return downloader;
}

std::shared_ptr<LXKModelDownloader> LXKModelDownloader::initWithRemoteModelContextModelInfoRetriever(
    const std::shared_ptr<LXKRemoteModel>& remote_model,
    const std::shared_ptr<LXKContext>& context,
    std::shared_ptr<LXKModelInfoRetrieverInterop> model_info_retriever) {
  return initWithRemoteModelContextModelInfoRetrieverHasherPreferencesManagerFetcherServiceUserDefaults(
      remote_model, context, std::move(model_info_retriever), std::make_shared<LXKModelHasher>(),
      LXKModelPreferencesManager::sharedManager(), DefaultFetcherService(),
      platform::UserDefaults::Standard());
}

void LXKModelDownloader::setDefaultFetcherServiceForTesting(
    std::shared_ptr<platform::http::HttpFetcherService> service) {
  Registries& registries = GetRegistries();
  std::lock_guard<std::mutex> lock(registries.invalid_mu);
  registries.test_fetcher_service = std::move(service);
}

// Every collaborator is passed in, which lets a caller replace the hasher, the fetcher service or
// the user defaults. remote_model and context must not be null, because the storage keys and the
// temporary path are built from them.
std::shared_ptr<LXKModelDownloader> LXKModelDownloader::
    initWithRemoteModelContextModelInfoRetrieverHasherPreferencesManagerFetcherServiceUserDefaults(
        const std::shared_ptr<LXKRemoteModel>& remote_model,
        const std::shared_ptr<LXKContext>& context,
        std::shared_ptr<LXKModelInfoRetrieverInterop> model_info_retriever,
        std::shared_ptr<LXKModelHasher> hasher,
        std::shared_ptr<LXKModelPreferencesManager> preferences_manager,
        std::shared_ptr<platform::http::HttpFetcherService> fetcher_service,
        std::shared_ptr<platform::UserDefaults> user_defaults) {
  // The constructor is private, which rules out make_shared. Ownership by a shared_ptr is
  // required, since later steps call weak_from_this and shared_from_this.
  std::shared_ptr<LXKModelDownloader> downloader(new LXKModelDownloader());
  downloader->remote_model_ = remote_model;
  downloader->context_ = context;
  downloader->model_info_retriever_ = std::move(model_info_retriever);
  downloader->hasher_ = std::move(hasher);
  downloader->preferences_manager_ = std::move(preferences_manager);
  downloader->fetcher_service_ = std::move(fetcher_service);
  downloader->user_defaults_ = std::move(user_defaults);
  downloader->dispatch_queue_ = platform::DispatchQueue::CreateSerial(kDispatchQueueLabel);
  // Hash results need a queue of their own: validateModelAtPath blocks the dispatch queue while it
  // waits for them, so a result delivered there could not run.
  downloader->hasher_callback_queue_ =
      platform::DispatchQueue::CreateSerial(kHashCallbackQueueLabel);
  // The operation queue is built on the dispatch queue, which therefore has to exist first. Queued
  // bookkeeping and the retriever and fetch callbacks share that queue.
  downloader->operation_queue_ = std::make_unique<platform::OperationQueue>(
      kDispatchQueueLabel, downloader->dispatch_queue_);
  downloader->progress_ = platform::Progress::Discrete(1, /*cancellable=*/false);
  return downloader;
}

LXKModelDownloader::~LXKModelDownloader() {
  // Once this object is gone its fetch cannot be completed, so the pending hash is removed;
  // otherwise a later downloader would find a record of a fetch that no longer runs. The
  // downloaded hash stays, as the installed model is still valid.
  if (user_defaults_ != nullptr) user_defaults_->RemoveObject(modelDownloadKeyStringWithName(kPendingHashEntry));
  if (fetcher_service_ != nullptr) fetcher_service_->StopAllFetchers();
}

// The instances are swapped into a local map that outlives the lock. Destructors, which stop
// fetchers and write user defaults, thus run after downloaders_mu is released. An instance held
// elsewhere lives on but is no longer found by downloaderForRemoteModel.
void LXKModelDownloader::clearModelDownloaderInstances() {
  std::map<std::string, std::shared_ptr<LXKModelDownloader>> released;
  {
    Registries& registries = GetRegistries();
    std::lock_guard<std::mutex> lock(registries.downloaders_mu);
    released.swap(registries.downloaders);
  }
}

void LXKModelDownloader::clearInvalidRemoteModels() {
  Registries& registries = GetRegistries();
  std::lock_guard<std::mutex> lock(registries.invalid_mu);
  registries.invalid_models.clear();
}

std::set<std::string> LXKModelDownloader::invalidRemoteModels() {
  Registries& registries = GetRegistries();
  std::lock_guard<std::mutex> lock(registries.invalid_mu);
  return registries.invalid_models;
}

platform::http::HttpRequest LXKModelDownloader::URLRequestWithURL(
    const std::string& url, const std::optional<std::map<std::string, std::string>>& headers) {
  platform::http::HttpRequest request(url);
  if (headers.has_value()) {
    for (const auto& [name, value] : *headers) request.SetHeader(name, value);
  }
  return request;
}

// For bundle "app", context "main" and model "m1", the name "pending_hash" gives
// "com.corvane.emberly.ml.cloud.app.main.m1.pending_hash". The context and model parts keep
// downloaders from sharing state.
std::string LXKModelDownloader::modelDownloadKeyStringWithName(const std::string& name) const {
  return LXKStringWithFormat("com.corvane.emberly.ml.cloud.%@.%@.%@.%@",
                             platform::Bundle::Main().identifier(), context_->name(),
                             remote_model_->identifier(), name);
}

std::optional<std::string> LXKModelDownloader::downloadedModelHash() const {
  return user_defaults_->StringForKey(modelDownloadKeyStringWithName(kDownloadedHashEntry));
}

std::optional<std::string> LXKModelDownloader::pendingModelHash() const {
  return user_defaults_->StringForKey(modelDownloadKeyStringWithName(kPendingHashEntry));
}

void LXKModelDownloader::saveDownloadedModelHash(const std::optional<std::string>& hash) {
  user_defaults_->SetString(modelDownloadKeyStringWithName(kDownloadedHashEntry), hash);
}

// Callers pass no value to clear the record, as cancelPendingDownload does.
void LXKModelDownloader::savePendingModelHash(const std::optional<std::string>& hash) {
  user_defaults_->SetString(modelDownloadKeyStringWithName(kPendingHashEntry), hash);
}

bool LXKModelDownloader::isRemoteModelDownloaded() const {
  auto hash = downloadedModelHash();
  // An empty stored string counts as no download, in line with HashesEqual, which treats empty and
  // absent alike.
  return hash.has_value() && !hash->empty();
}

std::shared_ptr<platform::Progress> LXKModelDownloader::progress() const {
  std::lock_guard<std::mutex> lock(mu_);
  return progress_;
}

void LXKModelDownloader::setProgress(std::shared_ptr<platform::Progress> progress) {
  std::lock_guard<std::mutex> lock(mu_);
  // A null argument is replaced by a fresh one-unit progress, because
  // downloadRemoteModelWithConditions and completeDownloadWithError dereference progress_ without
  // a check.
  progress_ = progress != nullptr ? std::move(progress)
                                  : platform::Progress::Discrete(1, /*cancellable=*/false);
}

// The delegate is held weakly, so the caller must keep it alive until the download ends. If it is
// gone by then, callDelegate completes the download without it.
void LXKModelDownloader::setDelegate(const std::shared_ptr<LXKModelDownloading>& delegate) {
  std::lock_guard<std::mutex> lock(mu_);
  delegate_ = delegate;
}

// No value leaves retries unconfigured on the fetcher. The setting is read when a fetch begins, so
// a change does not affect one already running.
void LXKModelDownloader::setMaxRetryInterval(std::optional<double> seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  max_retry_interval_ = seconds;
}

// The path depends on the context and model but not on the hash. Successive versions of a model
// therefore use the same file, which is why a file found here must be checked against the wanted
// hash before use.
std::string LXKModelDownloader::temporaryModelFilePath() const {
  return platform::files::ProcessTemporaryPath(
      LXKStringWithFormat("qmbl_model__%@__%@", context_->name(), remote_model_->identifier()));
}

// For context "main", model "m1" and hash "abc" the key is "main|m1|abc". Since the hash is part
// of it, rejecting one version does not block the next.
std::string LXKModelDownloader::invalidModelKey(const std::string& sha256) const {
  return LXKStringWithFormat("%@|%@|%@", context_->name(), remote_model_->identifier(), sha256);
}

// Returns at once; the work runs later on the queues. Both the operation and the retriever's
// callback hold the downloader weakly and lock it again, so a request in flight does not keep it
// alive.
std::shared_ptr<platform::Progress> LXKModelDownloader::downloadRemoteModelWithConditions(
    const std::shared_ptr<LXKModelDownloadConditions>& conditions) {
  std::weak_ptr<LXKModelDownloader> weak_self = weak_from_this();
  operation_queue_->AddOperationWithBlock([weak_self, conditions] {
    auto self = weak_self.lock();
    if (self == nullptr) {
      LXKLog(LXKLogLevelError, 4016, "Failed to schedule model download because self was nil: %@",
             "download request");
      return;
    }
    self->model_info_retriever_->retrieveModelInfoForRemoteModel(
        self->remote_model_, self->dispatch_queue_,
        [weak_self, conditions](std::shared_ptr<LXKRemoteModelInfo> info, LXKError error) {
          auto self = weak_self.lock();
          if (self == nullptr) {
            LXKLog(LXKLogLevelError, 4002, kSelfNilLogText, "model info");
            return;
          }
          if (error != nullptr || info == nullptr) {
            // An answer with neither info nor error is turned into an error. Passing a null error
            // on would report the request as a success.
            if (error == nullptr) error = lxk_internalMLErrorWithDescription("No model info.");
            self->completeWithError(error);
            return;
          }
          self->downloadModelIfNeededWithConditions(conditions, info);
        });
  });
  std::lock_guard<std::mutex> lock(mu_);
  // A progress that has finished cannot stand for a new request, so it is replaced. An unfinished
  // one is returned again, so overlapping requests watch the same object.
  if (lxk_isCompleted(*progress_)) progress_ = platform::Progress::Discrete(1, false);
  return progress_;
}

// Runs on the dispatch queue and takes the first case that applies. For example, with "aaa"
// installed, "bbb" wanted and nothing pending, cases 1 to 4 do not match, and if 5 to 7 raise no
// objection a fetch of "bbb" begins.
void LXKModelDownloader::downloadModelIfNeededWithConditions(
    const std::shared_ptr<LXKModelDownloadConditions>& conditions,
    const std::shared_ptr<LXKRemoteModelInfo>& info) {
  // Without a SHA-256 a fetch under way could never be told apart from none, and the
  // download would never complete.
  if (info->sha256Hash().empty()) {
    completeWithError(lxk_invalidArgumentMLErrorWithDescription(
        "The model info has no SHA-256 hash."));
    return;
  }
  const std::string temp_path = temporaryModelFilePath();
  std::optional<std::string> pending = pendingModelHash();
  const bool has_pending = pending.has_value() && !pending->empty();
  // 1. An earlier fetch (perhaps of an earlier run) left its file: verify it before handing
  // it on, since it may be partial, stale or tampered with.
  if (has_pending && platform::files::IsReachable(temp_path)) {
    if (HashesEqual(pending, info->sha256Hash())) {
      // The file is not fetched again when its hash proves right; when it proves wrong,
      // validateModelAtPath removes it and reports the mismatch.
      validateModelAtPath(temp_path, info);
      return;
    }
    // A file of an older version: drop it and fetch afresh.
    cancelPendingDownload();
    // The fetcher was stopped first, so it is not left writing to the path being removed. The
    // local copy of the pending hash is reset to match the cleared record.
    platform::files::RemoveItem(temp_path);
    pending.reset();
  }
  // 2. A pending hash that no fetcher of this process serves is stale.
  if (has_pending) {
    bool has_fetcher;
    {
      std::lock_guard<std::mutex> lock(mu_);
      has_fetcher = current_download_fetcher_ != nullptr;
    }
    // current_download_fetcher_ lives in memory while the hash is stored, so a hash without a
    // fetcher comes from an earlier run. Left in place, it would make case 3 wait for a fetch that
    // does not exist.
    if (!has_fetcher) cancelPendingDownload();
  }
  // 3. A fetch of this very model is under way.
  pending = pendingModelHash();
  // The stored value was read again because cases 1 and 2 may have cleared it. Returning without a
  // report is enough: the running fetch will complete the progress this request shares.
  if (pending.has_value() && !pending->empty() && HashesEqual(pending, info->sha256Hash())) {
    return;
  }
  // 4. Already installed. A file still in the temporary directory is handed on again
  // only when it is the verified package.
  if (HashesEqual(downloadedModelHash(), info->sha256Hash())) {
    // Stays empty when no verified file is left. A delegate must therefore accept a missing path
    // together with a null error, meaning that the model is already recorded as downloaded.
    std::optional<std::string> path;
    if (platform::files::IsReachable(temp_path)) {
      if (hashFileSynchronously(temp_path) == info->sha256Hash()) {
        path = temp_path;
      } else {
        platform::files::RemoveItem(temp_path);
      }
    }
    callDelegate(path, info, nullptr);
    return;
  }
  // 5. Incompatible with this app version.
  if (isModelInfoIncompatibleWithCurrentApp(*info)) {
    LXKError error;
    lxk_saveDownloadErrorWithCode(LXKDownloadErrorCodeIncompatibleModel,
                                  "The requested model is incompatible with the current app.",
                                  &error);
    completeWithError(error);
    return;
  }
  // 6. Rejected before in this process.
  {
    Registries& registries = GetRegistries();
    std::lock_guard<std::mutex> lock(registries.invalid_mu);
    // Keys are added by invalidateDownloadedModelHash and last until clearInvalidRemoteModels or
    // the end of the process, so a restarted app may try the same hash again.
    if (registries.invalid_models.count(invalidModelKey(info->sha256Hash())) != 0) {
      completeWithError(
          lxk_invalidArgumentMLErrorWithDescription("The requested model is invalid."));
      return;
    }
  }
  // 7. Not enough room.
  if (!isDiskSpaceAvailableToDownloadModelWithSize(info->size().value_or(0))) {
    completeWithError(
        lxk_mlErrorWithCodeDescription(LXKMLErrorCodeResourceExhausted, kDiskSpaceErrorText));
    return;
  }
  // 8. A newer version supersedes the one being fetched.
  if (pending.has_value() && !pending->empty()) cancelPendingDownload();
  // A pending hash still present in case 8 differs from the wanted one, as equal hashes returned
  // in case 3. Cancelling comes first because the new fetch overwrites both the stored hash and
  // the current fetcher, after which the old fetcher could no longer be stopped.
  beginModelDownloadWithURL(info->downloadURL(), info, conditions);
}

// Sets up one fetch and starts it. The URL is either the primary or the fallback one; the info is
// the same for both, so the same hash and size limit apply.
void LXKModelDownloader::beginModelDownloadWithURL(
    const std::string& url, const std::shared_ptr<LXKRemoteModelInfo>& info,
    const std::shared_ptr<LXKModelDownloadConditions>& conditions) {
  const bool is_fallback =
      info->fallbackDownloadURL().has_value() && url == *info->fallbackDownloadURL();
  platform::http::SessionConfiguration configuration;
  const bool background = conditions != nullptr && conditions->allowsBackgroundDownloading();
  if (background) {
    // The fallback gets its own background session identifier, so that it is not tied to the
    // session of the primary fetch that has just failed.
    configuration = platform::http::SessionConfiguration::Background(
        modelDownloadKeyStringWithName(is_fallback ? "session_config_fallback" : "session_config"));
    configuration.sends_launch_events = false;
  }
  // Null conditions mean a foreground fetch with cellular access allowed.
  configuration.allows_cellular_access = conditions == nullptr || conditions->allowsCellularAccess();
  configuration.timeout = absl::Seconds(30);
  const LXKDownloadThroughputFloor floor = LXKDownloadThroughputFloor::FromSettings();
  configuration.min_bytes_per_second = floor.min_bytes_per_second;
  configuration.throughput_window = floor.throughput_window;

  auto fetcher = fetcher_service_->FetcherWithRequest(URLRequestWithURL(url, info->requestHeaders()));
  fetcher->set_configuration(configuration);
  fetcher->set_use_background_session(background);
  fetcher->set_callback_queue(dispatch_queue_);
  fetcher->set_destination_file(temporaryModelFilePath());
  // A body past the announced size cannot be the package: stop it before it fills the disk.
  if (info->size().value_or(0) > 0) fetcher->set_max_body_bytes(*info->size());
  std::shared_ptr<platform::Progress> progress;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // An interval of zero or less means 60 seconds: -1 gives 60, while 5 stays 5.
    if (max_retry_interval_.has_value()) {
      fetcher->set_retry_enabled(true);
      fetcher->set_max_retry_interval(
          absl::Seconds(*max_retry_interval_ > 0 ? *max_retry_interval_ : 60));
    }
    current_download_fetcher_ = fetcher;
    progress = progress_;
  }
  // The handler captures the progress and not the downloader, so it does not extend the
  // downloader's life. It keeps updating the progress that was current when the fetch began, even
  // if setProgress installs another later.
  fetcher->set_progress_handler([progress](int64_t, int64_t written, int64_t expected) {
    progress->set_total_unit_count(expected);
    progress->set_completed_unit_count(written);
  });
  // Stored before the fetch starts, so that a failure can clear it afterwards and not leave it
  // behind. If the process ends midway, the next run finds this hash and can check the file
  // against it.
  savePendingModelHash(info->sha256Hash());
  std::weak_ptr<LXKModelDownloader> weak_self = weak_from_this();
  // The callback's first argument is ignored because the destination file was set above. The URL
  // is captured so that the completion can tell a primary fetch from a fallback one.
  fetcher->BeginFetch([weak_self, url, info, conditions](std::optional<std::string>,
                                                          LXKError error) {
    auto self = weak_self.lock();
    if (self == nullptr) {
      LXKLog(LXKLogLevelError, 4019, kSelfIsNilLogText);
      return;
    }
    self->fetchDidComplete(url, info, conditions, error);
  });
}

// Runs on the dispatch queue, the fetcher's callback queue. It ends in one of three ways: a new
// fetch from the fallback URL, a reported error, or validation of the file.
void LXKModelDownloader::fetchDidComplete(
    const std::string& url, const std::shared_ptr<LXKRemoteModelInfo>& info,
    const std::shared_ptr<LXKModelDownloadConditions>& conditions, LXKError error) {
  if (error != nullptr) {
    // Has to come before the retry below, which stores the pending hash and the fetcher anew;
    // cancelling later would stop the retry itself.
    cancelPendingDownload();
    LXKLog(LXKLogLevelError, 4011, "Failed to download model with error: %@", error);
    const bool is_fallback =
        info->fallbackDownloadURL().has_value() && url == *info->fallbackDownloadURL();
    const bool is_status = platform::http::IsHttpStatusError(error);
    // A 404 from the primary URL leads to the fallback, while a refused connection ends the
    // download. A failed fallback matches its own URL and is not retried, so the chain stops after
    // one extra attempt. The same holds when both URLs are equal.
    if (!is_fallback && info->fallbackDownloadURL().has_value() && is_status) {
      LXKLog(LXKLogLevelInfo, 4013, "Retrying download with fallback URL.");
      beginModelDownloadWithURL(*info->fallbackDownloadURL(), info, conditions);
      return;
    }
    // The fetch's own error (a refused connection, a status) goes along as the cause.
    auto failure = std::make_shared<platform::Error>(
        *(is_status ? lxk_mlErrorWithHttpStatusCode(error->code, kServerErrorText)
                    : lxk_unknownMLErrorWithDescription(kServerErrorText)));
    // The error was copied before this assignment, so the object returned by the helper stays
    // unchanged. A cause that is already set is kept.
    if (failure->underlying == nullptr) failure->underlying = error;
    completeWithError(failure);
    return;
  }
  const std::string path = temporaryModelFilePath();
  // A fetch may report no error and still leave no file; that is treated as a server failure,
  // since there is nothing to hash.
  if (!platform::files::IsReachable(path)) {
    cancelPendingDownload();
    completeWithError(lxk_unknownMLErrorWithDescription(kServerErrorText));
    return;
  }
  // A negative size means it could not be read. This only logs, because the space check lets such
  // a size pass and the hash decides about the file.
  const int64_t size = LXKFileManager::fileSizeAtURL(path);
  if (size < 0) {
    LXKLog(LXKLogLevelWarning, 4015, "Failed to get the file size for model at URL: %@", path);
  }
  // Checked again because the info may have lacked a size and free space may have changed during
  // the fetch. The file is deleted on failure to give its space back.
  if (!isDiskSpaceAvailableToDownloadModelWithSize(size)) {
    cancelPendingDownload();
    LXKError remove_error;
    if (!LXKFileManager::removeItemIfExistsAtURL(path, &remove_error)) {
      LXKLog(LXKLogLevelWarning, 4004, kRemoveItemLogText, path, remove_error);
    }
    completeWithError(
        lxk_mlErrorWithCodeDescription(LXKMLErrorCodeResourceExhausted, kDiskSpaceErrorText));
    return;
  }
  validateModelAtPath(path, info);
}

// Hashes the file, then hands it to the delegate or deletes it. It blocks the calling queue, so it
// must not be called from the hasher's callback queue, where the awaited result could not be
// delivered.
void LXKModelDownloader::validateModelAtPath(const std::string& path,
                                             const std::shared_ptr<LXKRemoteModelInfo>& info) {
  // The dispatch queue stays busy until the hash is known, so later queued work waits.
  auto hashing_done = std::make_shared<std::promise<void>>();
  std::future<void> hashed = hashing_done->get_future();
  std::weak_ptr<LXKModelDownloader> weak_self = weak_from_this();
  hasher_->runWithFilePath(
      path, hasher_callback_queue_,
      [weak_self, path, info, hashing_done](std::optional<std::string> hash, LXKError error) {
        // Comes first so that the waiting queue is released on every path, including when the
        // downloader is gone. What follows, the delegate call included, runs on the hasher's
        // callback queue.
        hashing_done->set_value();
        auto self = weak_self.lock();
        if (self == nullptr) {
          LXKLog(LXKLogLevelError, 4009, kSelfNilLogText, "validation");
          return;
        }
        if (error != nullptr) {
          self->cancelPendingDownload();
          self->completeWithError(error);
          return;
        }
        if (hash.has_value() && *hash == info->sha256Hash()) {
          // The pending hash is left stored on success; saveRemoteModelInfo clears it when the
          // model is recorded as downloaded.
          self->callDelegate(path, info, nullptr);
          return;
        }
        // The record is cleared and the file removed before the error is reported, so a request
        // made in response does not meet the rejected file again.
        self->cancelPendingDownload();
        LXKError mismatch;
        lxk_saveDownloadErrorWithCode(LXKDownloadErrorCodeHashMismatch,
                                      "The SHA-256 of the downloaded model is invalid.",
                                      &mismatch);
        LXKError remove_error;
        if (!LXKFileManager::removeItemIfExistsAtURL(path, &remove_error)) {
          // Failing to delete the file is only logged; the caller still receives the hash
          // mismatch, which is the real cause.
          LXKLog(LXKLogLevelWarning, 4004, kRemoveItemLogText, path, remove_error);
        }
        self->completeWithError(mismatch);
      });
  // The shared promise is also held by the callback, so it remains valid whichever side finishes
  // first.
  hashed.wait();
}

// Waits for the hasher, so the hasher's callback queue must not call it. A failed hash gives no
// value, which cannot equal the expected hash, so the caller discards the file.
std::optional<std::string> LXKModelDownloader::hashFileSynchronously(const std::string& path) {
  auto result = std::make_shared<std::promise<std::optional<std::string>>>();
  std::future<std::optional<std::string>> hashed = result->get_future();
  hasher_->runWithFilePath(path, hasher_callback_queue_,
                           [result](std::optional<std::string> hash, LXKError error) {
                             result->set_value(error == nullptr ? hash : std::nullopt);
                           });
  return hashed.get();
}

// A verdict holds for one pair of model hash and app version. If "abc" was recorded under app
// version 1.2, it is refused there but tried again under 1.3, and another hash is not affected.
bool LXKModelDownloader::isModelInfoIncompatibleWithCurrentApp(
    const LXKRemoteModelInfo& info) const {
  auto hash = preferences_manager_->modelHashForIncompatibleModelInfo(info, context_);
  auto version = preferences_manager_->appVersionForIncompatibleModelInfo(info, context_);
  const std::string app_version = LXKModelDownloadUtilities::appVersion();
  // Without a complete record there is no verdict, and the model counts as compatible.
  if (!hash.has_value() || !version.has_value()) return false;
  if (HashesEqual(hash, info.sha256Hash()) && HashesEqual(version, app_version)) {
    LXKLog(LXKLogLevelError, 4007,
           "The new model hash (%@) is incompatible with the current app version (%@).", hash,
           app_version);
    return true;
  }
  return false;
}

// Asks for five times the model's size: a model of 100 bytes is refused with 499 bytes free and
// accepted with 500. An unknown size or unknown free space passes, so a failed query does not
// block downloads.
bool LXKModelDownloader::isDiskSpaceAvailableToDownloadModelWithSize(int64_t size) const {
  LXKError ignored;
  const int64_t free = LXKFileManager::freeSpaceSizeForDirectoryAtPath(
                           platform::files::TemporaryDirectory(), &ignored)
                           .value_or(0);
  if (size >= 1 && free >= 1 && free < 5 * size) {
    LXKLog(LXKLogLevelError, 4012, "The model can't be downloaded due to low disk space available.");
    return false;
  }
  return true;
}

// Forgets the pending hash and stops the fetcher, but leaves the temporary file to the caller.
// Calling it again is harmless, since the swap has already emptied current_download_fetcher_.
void LXKModelDownloader::cancelPendingDownload() {
  savePendingModelHash(std::nullopt);
  std::shared_ptr<platform::http::HttpFetcher> fetcher;
  {
    std::lock_guard<std::mutex> lock(mu_);
    fetcher.swap(current_download_fetcher_);
  }
  // Called outside the lock, so a fetcher that reacts by calling back into this object cannot
  // deadlock on mu_.
  if (fetcher != nullptr) fetcher->StopFetching();
}

// The final result is the error the delegate passes to the completion, not the one given here: a
// verified file that cannot be installed still ends as a failure.
void LXKModelDownloader::callDelegate(std::optional<std::string> path,
                                      std::shared_ptr<LXKRemoteModelInfo> info, LXKError error) {
  std::shared_ptr<LXKModelDownloading> delegate;
  {
    std::lock_guard<std::mutex> lock(mu_);
    delegate = delegate_.lock();
  }
  // With no delegate nothing is installed, and the given error, or its absence, decides the
  // outcome directly.
  if (delegate == nullptr) {
    completeDownloadWithError(error);
    return;
  }
  std::weak_ptr<LXKModelDownloader> weak_self = weak_from_this();
  // mu_ is not held here, so the delegate may call progress() or the setters, which lock it.
  delegate->modelDownloader(*this, std::move(path), std::move(info), error,
                            [weak_self](LXKError final_error) {
                              auto self = weak_self.lock();
                              if (self == nullptr) {
                                LXKLog(LXKLogLevelError, 4009,
                                       "Failed to download model because downloader was "
                                       "deallocated: %@",
                                       final_error);
                                return;
                              }
                              self->completeDownloadWithError(final_error);
                            });
}

// The end point of a request. The progress is completed on failure as well, so observers must tell
// the outcome from the notification and not from the progress.
void LXKModelDownloader::completeDownloadWithError(LXKError error) {
  // A delegate that could not install the file leaves no pending fetch behind, so a later
  // request starts afresh instead of waiting for a fetch that has ended.
  if (error != nullptr) cancelPendingDownload();
  std::shared_ptr<platform::Progress> progress = this->progress();
  lxk_complete(*progress);
  platform::UserInfo user_info{{LXKModelDownloadUserInfoKeyRemoteModel, remote_model_}};
  if (error != nullptr) user_info[LXKModelDownloadUserInfoKeyError] = error;
  // Posted after the progress is complete, so an observer that asks for another download at once
  // gets a new progress instead of the finished one.
  platform::NotificationCenter::Default().Post(
      error == nullptr ? LXKModelDownloadDidSucceedNotification
                       : LXKModelDownloadDidFailNotification,
      shared_from_this(), std::move(user_info));
}

// Records a model as downloaded. The write is queued, so isRemoteModelDownloaded may still return
// the old answer just after this call.
void LXKModelDownloader::saveRemoteModelInfo(const std::shared_ptr<LXKRemoteModelInfo>& info) {
  std::weak_ptr<LXKModelDownloader> weak_self = weak_from_this();
  operation_queue_->AddOperationWithBlock([weak_self, info] {
    auto self = weak_self.lock();
    if (self == nullptr) {
      LXKLog(LXKLogLevelError, 4017, "Failed to save remote model info because self is nil.");
      return;
    }
    // Info without a hash is ignored and both stored hashes stay as they were; an empty downloaded
    // hash would read as no download at all.
    if (info == nullptr || info->sha256Hash().empty()) {
      LXKLog(LXKLogLevelWarning, 4000,
             "Failed to save nil model SHA256 hash string to user defaults.");
      return;
    }
    self->savePendingModelHash(std::nullopt);
    self->saveDownloadedModelHash(info->sha256Hash());
  });
}

// For a model that was downloaded but turned out unusable. Besides forgetting the hash, it blocks
// that hash for this process, so the next request does not fetch the same file again.
void LXKModelDownloader::invalidateDownloadedModelHash() {
  std::weak_ptr<LXKModelDownloader> weak_self = weak_from_this();
  operation_queue_->AddOperationWithBlock([weak_self] {
    auto self = weak_self.lock();
    if (self == nullptr) {
      LXKLog(LXKLogLevelError, 4018, "Failed to clear downloaded model hash because self is nil.");
      return;
    }
    // Read before it is cleared, because the key of the rejected model is built from it. With no
    // hash stored there is nothing to reject.
    auto hash = self->downloadedModelHash();
    if (!hash.has_value()) return;
    {
      Registries& registries = GetRegistries();
      std::lock_guard<std::mutex> lock(registries.invalid_mu);
      registries.invalid_models.insert(self->invalidModelKey(*hash));
    }
    self->saveDownloadedModelHash(std::nullopt);
  });
}

// Forgets the model without rejecting it, unlike invalidateDownloadedModelHash, so the same
// version may be downloaded again.
void LXKModelDownloader::removeDownloadedModelHash() {
  std::weak_ptr<LXKModelDownloader> weak_self = weak_from_this();
  operation_queue_->AddOperationWithBlock([weak_self] {
    auto self = weak_self.lock();
    if (self == nullptr) {
      LXKLog(LXKLogLevelError, 4020, "Failed to remove downloaded model hash because self is nil.");
      return;
    }
    if (self->pendingModelHash().has_value()) {
      bool fetching;
      {
        std::lock_guard<std::mutex> lock(self->mu_);
        fetching = self->current_download_fetcher_ != nullptr &&
                   self->current_download_fetcher_->IsFetching();
      }
      // Only a live fetch has a request waiting for its result, so only then is a cancellation
      // reported. That completes the progress and posts the failure notification.
      if (fetching) {
        self->completeWithError(lxk_mlErrorWithCodeDescription(
            LXKMLErrorCodeCancelled, "Failed to download model because the request was canceled."));
      }
      // Also covers a pending hash whose fetch has already ended, which would otherwise remain
      // stored.
      self->cancelPendingDownload();
    }
    self->saveDownloadedModelHash(std::nullopt);
  });
}

// Stores the verdict that isModelInfoIncompatibleWithCurrentApp reads on later requests. The
// validation error is only logged; this method neither calls the delegate nor completes the
// progress.
void LXKModelDownloader::saveIncompatibleRemoteModelInfo(
    const std::shared_ptr<LXKRemoteModelInfo>& info, const LXKError& validation_error) {
  std::weak_ptr<LXKModelDownloader> weak_self = weak_from_this();
  operation_queue_->AddOperationWithBlock([weak_self, info, validation_error] {
    auto self = weak_self.lock();
    if (self == nullptr) {
      LXKLog(LXKLogLevelError, 4014,
             "Failed to save incompatible remote model info because self is nil.");
      return;
    }
    self->cancelPendingDownload();
    // Null info skips the record, but the pending download has been cancelled all the same.
    if (info != nullptr) self->preferences_manager_->saveIncompatibleModelInfo(*info, self->context_);
    LXKLog(LXKLogLevelError, 4001, "Saving incompatible model info: %@, error: %@", info,
           validation_error);
  });
}

}  // namespace lexora
