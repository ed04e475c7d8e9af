// Brings the package of one translation language onto the device and keeps it there:
// decides whether a download is needed, drives the model downloader, unzips and installs
// the package, deletes it, and moves packages out of the legacy directory.
//
// One loader per language and context, for the life of the process. All loader work runs
// on the one shared loader queue, so loads, deletes and migrations never overlap; every
// load is dispatched through the one shared exponential backoff. A load's outcome is the
// notification kLXKTranslateModelLoadingDidCompleteNotification with the loader as object.
//
// Loads and deletes of one loader's model are serialised as whole operations: each starts
// once the one before it has ended (its fetch, check, unpacking and install included), in
// the order they were asked for, so that each gets the outcome it would get alone and
// they never share the downloaded file or the unzip directory.
#ifndef LEXORA_TRANSLATOR_LXK_TRANSLATE_MODEL_LOADER_H_
#define LEXORA_TRANSLATOR_LXK_TRANSLATE_MODEL_LOADER_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "model_download/lxk_context.h"
#include "model_download/lxk_model_downloader.h"
#include "platform/dispatch.h"
#include "translator/lxk_exponential_backoff.h"
#include "translator/lxk_translate_model_info_retriever.h"
#include "translator/lxk_translate_remote_model.h"

namespace lexora {

inline constexpr char kLXKTranslateModelLoadingDidCompleteNotification[] =
    "com.lexora.nl.translate.model-loading-did-complete";
// User-information key of the error (an LXKError) of a failed load.
inline constexpr char kLXKTranslateModelLoadingErrorKey[] = "error";
// User-information key of the ticket (a uint64_t) that loadWithConditions gave the load.
inline constexpr char kLXKTranslateModelLoadingTicketKey[] = "ticket";

// Unpacking is bounded by the bytes it writes: at most this many times the package's size
// (and never less than the floor), and no more than the free-space rule of the download
// allows (a fifth of the free space).
inline constexpr uint64_t kLXKMaxUnpackRatio = 40;
inline constexpr uint64_t kLXKMinUnpackBound = 16 << 20;

inline constexpr platform::Protocol LXKTranslateModelLoaderEarlyStartup{
    "LXKTranslateModelLoaderEarlyStartup"};

class LXKTranslateModelLoader : public LXKModelDownloading,
                                public std::enable_shared_from_this<LXKTranslateModelLoader> {
 public:
  // The shared loader of the model's language in the context; none for English or a
  // model without a language.
  static std::shared_ptr<LXKTranslateModelLoader> translateModelLoaderForTranslateModel(
      const std::shared_ptr<LXKTranslateRemoteModel>& translate_model,
      const std::shared_ptr<LXKContext>& context);
  static void clearTranslateModelLoaderInstances();
  ~LXKTranslateModelLoader() override;

  static const std::shared_ptr<platform::DispatchQueue>& modelLoaderDispatchQueue();
  static LXKExponentialBackoff& exponentialBackoff();
  static std::string keyForLanguage(const std::string& language,
                                    const std::shared_ptr<LXKContext>& context);
  static std::string modelDirectoryNameForLanguage(const std::string& language,
                                                   const std::shared_ptr<LXKContext>& context);
  static std::string modelDirectoryURLForLanguage(const std::string& language,
                                                  const std::shared_ptr<LXKContext>& context);
  static std::string modelDictionaryURLForLanguage(const std::string& language,
                                                   const std::shared_ptr<LXKContext>& context);
  static bool isLanguageModelAvailableForLanguage(const std::string& language,
                                                  const std::shared_ptr<LXKContext>& context);
  static std::string translateRootDirectoryURL();
  static std::string translateLegacyRootDirectoryURL();
  static std::shared_ptr<LXKRemoteModel> zipFileModelForLanguage(const std::string& language);
  // Queues the move of legacy packages into the context's model directories.
  static void migrateLegacyDataForContext(const std::shared_ptr<LXKContext>& context);

  // Queues a load; the outcome arrives as the loader notification, which carries the
  // returned ticket (tickets grow with each load).
  uint64_t loadWithConditions(const std::shared_ptr<LXKModelDownloadConditions>& conditions);
  // Queues the removal of the package; the completion runs on the main thread.
  void deleteDownloadedModelWithCompletion(std::function<void(LXKError)> completion);
  // Calls `done` (on any thread) once no loader has an operation under way or queued: at
  // once when none has.
  static void notifyWhenAllLoadersIdle(std::function<void()> done);
  // The bound of unpacking a package of `package_size` bytes with `free_space` bytes free
  // (0: unknown).
  static uint64_t maxUnpackedBytes(uint64_t package_size, uint64_t free_space);
  // The downloader holds a hash and the model directory exists.
  bool isModelDownloaded() const;

  const std::string& language() const { return language_; }
  const std::string& modelDictionaryURL() const { return model_dictionary_url_; }
  const std::shared_ptr<LXKModelDownloader>& downloader() const { return downloader_; }

  // LXKModelDownloading
  void modelDownloader(LXKModelDownloader& downloader, std::optional<std::string> model_path,
                       std::shared_ptr<LXKRemoteModelInfo> model_info, LXKError error,
                       std::function<void(LXKError)> completion) override;

 private:
  LXKTranslateModelLoader() = default;

  // Runs `start` now when no operation is under way, else after those queued before it.
  // The operation ends with operationDidFinish().
  void enqueueOperation(std::function<void()> start);
  void operationDidFinish();
  void deleteDownloadedModelNow(std::function<void(LXKError)> completion);

  void getModelInfoIfNecessaryWithCompletion(
      std::function<void(std::shared_ptr<LXKRemoteModelInfo>, LXKError)> completion);
  void continueLoad(const std::shared_ptr<LXKModelDownloadConditions>& conditions,
                    std::shared_ptr<LXKRemoteModelInfo> info, LXKError error);
  void removeDownloadedModelHash();
  void saveModelInfo(const std::shared_ptr<LXKRemoteModelInfo>& info);
  bool moveTranslateRemoteModelAtURL(const std::string& url, LXKError* error);
  void removeDownloadedZipFileAtURL(const std::string& url);
  void markModelLoadingCompleteWithError(LXKError error,
                                         const std::function<void(LXKError)>& completion);
  void notifyModelLoadingCompletedWithError(const LXKError& error);
  std::string unzipDirectoryURL() const;

  std::string language_;
  std::string model_name_;
  std::string model_dictionary_url_;
  std::string model_directory_url_;
  std::weak_ptr<LXKContext> context_;
  std::string context_name_;
  std::shared_ptr<LXKModelDownloader> downloader_;
  std::shared_ptr<LXKTranslateModelInfoRetriever> model_info_retriever_;
  mutable std::mutex mu_;
  std::shared_ptr<LXKRemoteModelInfo> remote_model_info_;
  // Guarded by mu_.
  bool operation_running_ = false;
  std::deque<std::function<void()>> waiting_operations_;
  uint64_t last_ticket_ = 0;
  uint64_t running_ticket_ = 0;
  bool load_running_ = false;
};

}  // namespace lexora

#endif  // LEXORA_TRANSLATOR_LXK_TRANSLATE_MODEL_LOADER_H_
