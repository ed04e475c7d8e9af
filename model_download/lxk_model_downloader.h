// The generic engine that brings one remote model onto the device: it asks a retriever
// where the model lives, decides from user-defaults bookkeeping whether a download is
// needed, fetches the file into the temporary directory (retrying once on the fallback URL
// after an HTTP-status failure), checks free space and SHA-256, hands the verified file to
// its delegate and finally completes its progress and posts a public notification.
//
// One downloader per context and model identifier for the life of the process.
// Thread safety: bookkeeping runs as operations of the downloader's serial operation
// queue; info, fetch and validation callbacks run on its dispatch queue; the hasher
// reports on its own queue. Blocks hold the downloader weakly.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_MODEL_DOWNLOADER_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_MODEL_DOWNLOADER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "absl/time/time.h"
#include "model_download/lxk_context.h"
#include "model_download/lxk_error.h"
#include "model_download/lxk_model_hasher.h"
#include "model_download/lxk_model_preferences_manager.h"
#include "model_download/lxk_remote_model.h"
#include "platform/dispatch.h"
#include "platform/http/http_fetcher.h"
#include "platform/operation_queue.h"
#include "platform/progress.h"
#include "platform/user_defaults.h"

namespace lexora {

inline constexpr char LXKModelDownloadDidSucceedNotification[] =
    "com.corvane.lexora.notif.model-download-did-succeed";
inline constexpr char LXKModelDownloadDidFailNotification[] =
    "com.corvane.lexora.notif.model-download-did-fail";
// User information: the remote model (std::shared_ptr<LXKRemoteModel>) and the error.
inline constexpr char LXKModelDownloadUserInfoKeyRemoteModel[] =
    "LXKModelDownloadUserInfoKeyRemoteModel";
inline constexpr char LXKModelDownloadUserInfoKeyError[] = "LXKModelDownloadUserInfoKeyError";

class LXKModelDownloader;

// The throughput floor of every model download: a fetch slower than min_bytes_per_second
// over a whole throughput_window ends with the download error. Settings, read when a fetch
// starts from the environment variables below; a missing or malformed value keeps the
// default, which any real slow link passes.
inline constexpr char kLXKDownloadMinBytesPerSecondSetting[] =
    "LEXORA_DOWNLOAD_MIN_BYTES_PER_SECOND";
inline constexpr char kLXKDownloadThroughputWindowSetting[] =
    "LEXORA_DOWNLOAD_THROUGHPUT_WINDOW_SECONDS";
struct LXKDownloadThroughputFloor {
  int64_t min_bytes_per_second = 1024;
  absl::Duration throughput_window = absl::Seconds(30);

  static LXKDownloadThroughputFloor FromSettings();
};

// Receives the downloaded file. Must eventually call `completion` with the final error
// (none on success); that completes the download.
class LXKModelDownloading {
 public:
  virtual ~LXKModelDownloading() = default;
  virtual void modelDownloader(LXKModelDownloader& downloader,
                               std::optional<std::string> model_path,
                               std::shared_ptr<LXKRemoteModelInfo> model_info, LXKError error,
                               std::function<void(LXKError)> completion) = 0;
};

// Produces the model info; the completion runs on the given queue.
class LXKModelInfoRetrieverInterop {
 public:
  virtual ~LXKModelInfoRetrieverInterop() = default;
  virtual void retrieveModelInfoForRemoteModel(
      const std::shared_ptr<LXKRemoteModel>& remote_model,
      const std::shared_ptr<platform::DispatchQueue>& callback_queue,
      std::function<void(std::shared_ptr<LXKRemoteModelInfo>, LXKError)> completion) = 0;
};

class LXKModelDownloader : public std::enable_shared_from_this<LXKModelDownloader> {
 public:
  // The registry's downloader for (context name, model identifier), made on first request.
  static std::shared_ptr<LXKModelDownloader> downloaderForRemoteModel(
      const std::shared_ptr<LXKRemoteModel>& remote_model,
      const std::shared_ptr<LXKContext>& context,
      std::shared_ptr<LXKModelInfoRetrieverInterop> model_info_retriever);
  // A downloader with the standard collaborators.
  static std::shared_ptr<LXKModelDownloader> initWithRemoteModelContextModelInfoRetriever(
      const std::shared_ptr<LXKRemoteModel>& remote_model,
      const std::shared_ptr<LXKContext>& context,
      std::shared_ptr<LXKModelInfoRetrieverInterop> model_info_retriever);
  static std::shared_ptr<LXKModelDownloader>
  initWithRemoteModelContextModelInfoRetrieverHasherPreferencesManagerFetcherServiceUserDefaults(
      const std::shared_ptr<LXKRemoteModel>& remote_model,
      const std::shared_ptr<LXKContext>& context,
      std::shared_ptr<LXKModelInfoRetrieverInterop> model_info_retriever,
      std::shared_ptr<LXKModelHasher> hasher,
      std::shared_ptr<LXKModelPreferencesManager> preferences_manager,
      std::shared_ptr<platform::http::HttpFetcherService> fetcher_service,
      std::shared_ptr<platform::UserDefaults> user_defaults);

  // The fetcher service of downloaders made from now on with the standard collaborators
  // (nullptr goes back to the libcurl service).
  static void setDefaultFetcherServiceForTesting(
      std::shared_ptr<platform::http::HttpFetcherService> service);

  static void clearModelDownloaderInstances();
  static void clearInvalidRemoteModels();
  static std::set<std::string> invalidRemoteModels();

  static platform::http::HttpRequest URLRequestWithURL(
      const std::string& url, const std::optional<std::map<std::string, std::string>>& headers);

  ~LXKModelDownloader();

  // Queues a download request; returns the progress of the download.
  std::shared_ptr<platform::Progress> downloadRemoteModelWithConditions(
      const std::shared_ptr<LXKModelDownloadConditions>& conditions);
  void saveRemoteModelInfo(const std::shared_ptr<LXKRemoteModelInfo>& model_info);
  void invalidateDownloadedModelHash();
  void removeDownloadedModelHash();
  void saveIncompatibleRemoteModelInfo(const std::shared_ptr<LXKRemoteModelInfo>& model_info,
                                       const LXKError& validation_error);

  // "com.corvane.emberly.ml.cloud.<bundle id>.<context name>.<model identifier>.<name>".
  std::string modelDownloadKeyStringWithName(const std::string& name) const;
  std::optional<std::string> downloadedModelHash() const;
  std::optional<std::string> pendingModelHash() const;
  void saveDownloadedModelHash(const std::optional<std::string>& hash);
  void savePendingModelHash(const std::optional<std::string>& hash);
  bool isRemoteModelDownloaded() const;

  const std::shared_ptr<LXKRemoteModel>& remoteModel() const { return remote_model_; }
  const std::shared_ptr<LXKContext>& context() const { return context_; }
  platform::OperationQueue& downloaderSerialOperationQueue() { return *operation_queue_; }
  std::shared_ptr<platform::Progress> progress() const;
  void setProgress(std::shared_ptr<platform::Progress> progress);
  void setDelegate(const std::shared_ptr<LXKModelDownloading>& delegate);
  void setMaxRetryInterval(std::optional<double> seconds);
  void setIsExplicitDownload(bool explicit_download) { is_explicit_download_ = explicit_download; }
  // The file the fetcher writes.
  std::string temporaryModelFilePath() const;

 private:
  LXKModelDownloader() = default;

  void downloadModelIfNeededWithConditions(
      const std::shared_ptr<LXKModelDownloadConditions>& conditions,
      const std::shared_ptr<LXKRemoteModelInfo>& model_info);
  void beginModelDownloadWithURL(const std::string& url,
                                 const std::shared_ptr<LXKRemoteModelInfo>& model_info,
                                 const std::shared_ptr<LXKModelDownloadConditions>& conditions);
  void fetchDidComplete(const std::string& url, const std::shared_ptr<LXKRemoteModelInfo>& info,
                        const std::shared_ptr<LXKModelDownloadConditions>& conditions,
                        LXKError error);
  void validateModelAtPath(const std::string& path,
                           const std::shared_ptr<LXKRemoteModelInfo>& model_info);
  std::optional<std::string> hashFileSynchronously(const std::string& path);
  bool isModelInfoIncompatibleWithCurrentApp(const LXKRemoteModelInfo& model_info) const;
  bool isDiskSpaceAvailableToDownloadModelWithSize(int64_t size) const;
  void cancelPendingDownload();
  // Hands the outcome to the delegate (or, without one, completes the download).
  void callDelegate(std::optional<std::string> path, std::shared_ptr<LXKRemoteModelInfo> info,
                    LXKError error);
  void completeWithError(LXKError error) { callDelegate(std::nullopt, nullptr, std::move(error)); }
  void completeDownloadWithError(LXKError error);
  std::string invalidModelKey(const std::string& sha256) const;

  bool is_explicit_download_ = false;
  std::shared_ptr<LXKRemoteModel> remote_model_;
  std::shared_ptr<LXKContext> context_;
  std::shared_ptr<LXKModelInfoRetrieverInterop> model_info_retriever_;
  std::shared_ptr<LXKModelHasher> hasher_;
  std::shared_ptr<LXKModelPreferencesManager> preferences_manager_;
  std::shared_ptr<platform::UserDefaults> user_defaults_;
  std::shared_ptr<platform::http::HttpFetcherService> fetcher_service_;
  std::shared_ptr<platform::DispatchQueue> dispatch_queue_;
  std::shared_ptr<platform::DispatchQueue> hasher_callback_queue_;
  std::unique_ptr<platform::OperationQueue> operation_queue_;

  mutable std::mutex mu_;
  std::shared_ptr<platform::Progress> progress_;
  std::weak_ptr<LXKModelDownloading> delegate_;
  std::optional<double> max_retry_interval_;
  std::shared_ptr<platform::http::HttpFetcher> current_download_fetcher_;
};

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_MODEL_DOWNLOADER_H_
