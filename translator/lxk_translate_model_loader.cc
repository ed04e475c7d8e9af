/*
 * Fetches, installs and deletes translation packages. A load passes the loader's own operation
 * queue, the backoff and the shared loader queue, where model info is obtained and compared with
 * what is installed. If a download is needed, the downloader calls back into modelDownloader(),
 * which unpacks the package, has it checked and swapped in, and records it. A load's outcome goes
 * through markModelLoadingCompleteWithError(), which announces it and lets the next operation
 * start. Each loader's changing state sits behind mu_, while the process-wide loader table and
 * activity count have mutexes of their own; mu_ is taken before the activity mutex when both are
 * held.
 */
#include "translator/lxk_translate_model_loader.h"

#include <algorithm>
#include <map>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/strings.h"
#include "model_download/lxk_file_manager.h"
#include "model_download/lxk_format.h"
#include "model_download/lxk_log.h"
#include "model_download/lxk_utilities.h"
#include "platform/component_container.h"
#include "platform/files.h"
#include "platform/notification_center.h"
#include "translating/native_app/dictionary/state/merged_dict_state.h"
#include "translator/lxk_translate_language.h"

namespace lexora {
namespace {

constexpr char kTranslateRootName[] = "com.corvane.lexora.nl.translate";
constexpr char kLegacyRootName[] = "com.corvane.emberlyml.nl.translate";
constexpr char kLoaderQueueLabel[] = "com.corvane.lexora.nl.translate.modelloader";
// Part of the dictionary directory's name, so it must match what packages contain. After a change,
// an installed package with the old version no longer counts as available, and a new package
// without the matching directory is refused at install.
constexpr char kDictionaryVersion[] = "25";
constexpr char kDictionaryDirectoryFormat[] = "dict.%@_%@";
constexpr char kModelDirectoryFormat[] = "%@_%@";
constexpr char kDeleteLegacyDirectoryLog[] = "Failed to delete legacy directory %@: %@";

// Holds a strong reference to every loader handed out, under the key from keyForLanguage(), until
// the table is cleared. The mutex guards the map only, not the loaders in it.
struct LoaderTable {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<LXKTranslateModelLoader>> loaders;
};

// The table is allocated once and never deleted, so it stays valid for code that still runs while
// static objects are destroyed at exit.
LoaderTable& GetLoaderTable() {
  static LoaderTable* table = new LoaderTable();
  return *table;
}

// How many loaders have an operation under way, and who waits for none to have one.
struct Activity {
  std::mutex mu;
  // Counts loaders, not operations: a loader with one operation running and three queued adds 1.
  size_t busy_loaders = 0;
  std::vector<std::function<void()>> idle_waiters;
};

Activity& GetActivity() {
  static Activity* activity = new Activity();
  return *activity;
}

// Called when operation_running_ turns from false to true, and needs exactly one matching
// LoaderBecameIdle(). The caller already holds its loader's mu_, so nothing here may take a
// loader's mutex.
void LoaderBecameBusy() {
  Activity& activity = GetActivity();
  std::lock_guard<std::mutex> lock(activity.mu);
  ++activity.busy_loaders;
}

// Returns the waiters to call once a loader went idle.
std::vector<std::function<void()>> LoaderBecameIdle() {
  Activity& activity = GetActivity();
  std::lock_guard<std::mutex> lock(activity.mu);
  // The count is unsigned, so decrementing it at zero would wrap to a huge value and no waiter
  // would ever be called again.
  if (activity.busy_loaders > 0) --activity.busy_loaders;
  if (activity.busy_loaders > 0) return {};
  // Moving the list out leaves it empty, so a waiter is called once and not again at the next idle
  // moment. With two busy loaders, the first to finish takes the count from 2 to 1 and gets
  // nothing; the second takes it to 0 and gets the waiters. They are returned rather than called
  // because the activity mutex is still held here.
  return std::move(activity.idle_waiters);
}

// A null context and a context that bears the default name give the same result, and therefore
// share loader keys and directories.
std::string ContextName(const std::shared_ptr<LXKContext>& context) {
  return context != nullptr ? context->name() : kLXKDefaultContextName;
}

// A model name of "en_es" gives "dict.en_es_25". Install, lookup and migration all build the name
// here, so they agree on where the dictionary lies.
std::string DictionaryDirectoryName(const std::string& model_name) {
  return LXKStringWithFormat(kDictionaryDirectoryFormat, model_name, kDictionaryVersion);
}

// The loader's component: eager, migrates legacy data for its context, yields no instance.
const platform::ComponentRegistrar kLoaderRegistrar("LXKTranslateModelLoader", [] {
  platform::Component component;
  component.protocol = &LXKTranslateModelLoaderEarlyStartup;
  component.timing = platform::InstantiationTiming::kAlwaysEager;
  component.creation_block = [](platform::ComponentContainer& container, bool* is_cacheable) {
    *is_cacheable = false;
    // This only queues the migration on the loader queue, so creating the component does not wait
    // for files to be moved.
    LXKTranslateModelLoader::migrateLegacyDataForContext(container.context_as<LXKContext>());
    return std::shared_ptr<platform::ComponentBase>();
  };
  return std::vector<platform::Component>{component};
});

}  // namespace

// Finds or builds the loader under the table's mutex for the whole call, so two threads asking for
// the same key cannot end up with two loaders working on the same directories.
std::shared_ptr<LXKTranslateModelLoader>
LXKTranslateModelLoader::translateModelLoaderForTranslateModel(
    const std::shared_ptr<LXKTranslateRemoteModel>& translate_model,
    const std::shared_ptr<LXKContext>& context) {
  if (translate_model == nullptr || !translate_model->language().has_value()) return nullptr;
  const std::string language = *translate_model->language();
  if (language == LXKTranslateLanguageEnglish) return nullptr;
  LoaderTable& table = GetLoaderTable();
  std::lock_guard<std::mutex> lock(table.mu);
  // For a new key, operator[] inserts a null pointer. The reference lets the code below fill that
  // slot in place.
  auto& loader = table.loaders[keyForLanguage(language, context)];
  if (loader != nullptr) return loader;

  // The constructor is private, so std::make_shared cannot be used. The shared_ptr must own the
  // loader before weak_from_this() or shared_from_this() is used, as loads and notifications do.
  loader.reset(new LXKTranslateModelLoader());
  loader->language_ = language;
  loader->model_name_ = LXKTranslateModelNameForLanguage(language);
  loader->context_ = context;
  loader->context_name_ = ContextName(context);
  loader->model_directory_url_ = modelDirectoryURLForLanguage(language, context);
  loader->model_dictionary_url_ = modelDictionaryURLForLanguage(language, context);
  auto zip_model = zipFileModelForLanguage(language);
  loader->model_info_retriever_ = std::make_shared<LXKTranslateModelInfoRetriever>(
      loader->model_name_, zip_model->name());
  loader->downloader_ = LXKModelDownloader::downloaderForRemoteModel(
      zip_model, context, loader->model_info_retriever_);
  loader->downloader_->setDelegate(loader);
  return loader;
}

// Drops only the table's references: a loader held elsewhere lives on, while the next lookup of
// its key builds a second one. Blocks still queued for a destroyed loader find their weak pointer
// empty.
void LXKTranslateModelLoader::clearTranslateModelLoaderInstances() {
  LoaderTable& table = GetLoaderTable();
  std::lock_guard<std::mutex> lock(table.mu);
  table.loaders.clear();
}

// The queue is serial and shared by all loaders, so a long file operation on it holds up the
// loads, installs, deletes and migrations of every language.
const std::shared_ptr<platform::DispatchQueue>& LXKTranslateModelLoader::modelLoaderDispatchQueue() {
  static auto* queue =
      new std::shared_ptr<platform::DispatchQueue>(platform::DispatchQueue::CreateSerial(kLoaderQueueLabel));
  return *queue;
}

// One backoff serves all loaders: a failed download of one language also affects when loads of the
// others are dispatched.
LXKExponentialBackoff& LXKTranslateModelLoader::exponentialBackoff() {
  static auto* backoff = new LXKExponentialBackoff();
  return *backoff;
}

// Built from the internal language code, so languages that map to the same code share a loader.
// Code "es" in a context named "app" gives "es|app".
std::string LXKTranslateModelLoader::keyForLanguage(const std::string& language,
                                                    const std::shared_ptr<LXKContext>& context) {
  return LXKStringWithFormat("%@|%@", LXKTranslateInternalLanguageCodeForLanguage(language),
                             ContextName(context));
}

std::string LXKTranslateModelLoader::modelDirectoryNameForLanguage(
    const std::string& language, const std::shared_ptr<LXKContext>& context) {
  return LXKStringWithFormat(kModelDirectoryFormat, LXKTranslateModelNameForLanguage(language),
                             ContextName(context));
}

std::string LXKTranslateModelLoader::modelDirectoryURLForLanguage(
    const std::string& language, const std::shared_ptr<LXKContext>& context) {
  return file::JoinPath(translateRootDirectoryURL(), modelDirectoryNameForLanguage(language, context));
}

std::string LXKTranslateModelLoader::modelDictionaryURLForLanguage(
    const std::string& language, const std::shared_ptr<LXKContext>& context) {
  return file::JoinPath(modelDirectoryURLForLanguage(language, context),
                        DictionaryDirectoryName(LXKTranslateModelNameForLanguage(language)));
}

// English needs no package and always counts as available. For other languages only the dictionary
// directory on disk is looked at, not the downloader's hash, so this needs no loader and works
// before any load.
bool LXKTranslateModelLoader::isLanguageModelAvailableForLanguage(
    const std::string& language, const std::shared_ptr<LXKContext>& context) {
  if (language == LXKTranslateLanguageEnglish) return true;
  return LXKFileManager::isFileReachableAtURL(modelDictionaryURLForLanguage(language, context));
}

std::string LXKTranslateModelLoader::translateRootDirectoryURL() {
  return file::JoinPath(LXKFileManager::applicationSupportDirectoryURL(), kTranslateRootName);
}

std::string LXKTranslateModelLoader::translateLegacyRootDirectoryURL() {
  return file::JoinPath(LXKFileManager::applicationSupportDirectoryURL(), kLegacyRootName);
}

// The suffix gives the zip package a name distinct from the translate model's own. The same name
// goes to the downloader and to the info retriever.
std::shared_ptr<LXKRemoteModel> LXKTranslateModelLoader::zipFileModelForLanguage(
    const std::string& language) {
  return std::make_shared<LXKRemoteModel>(
      LXKTranslateRemoteModel::remoteModelNameForLanguage(language) + ":_zip",
      &LXKTranslateZipFileModel);
}

// Both halves are needed: the directory can vanish while the hash remains, and a directory can
// exist without a hash, for example after migration, which moves files but stores no hash.
bool LXKTranslateModelLoader::isModelDownloaded() const {
  return downloader_->isRemoteModelDownloaded() &&
         LXKFileManager::isFileReachableAtURL(model_directory_url_);
}

std::string LXKTranslateModelLoader::unzipDirectoryURL() const {
  return platform::files::ProcessTemporaryPath(
      LXKStringWithFormat(kModelDirectoryFormat, model_name_, context_name_));
}

// With 100 MiB free, a 1 MiB package may unpack to min(40, 20) = 20 MiB. A 100 KiB package would
// get about 4 MiB from the ratio, so the 16 MiB floor applies instead.
uint64_t LXKTranslateModelLoader::maxUnpackedBytes(uint64_t package_size,
                                                   uint64_t free_space) {
  uint64_t bound = std::max(kLXKMinUnpackBound, package_size * kLXKMaxUnpackRatio);
  // The free-space cap is applied after the floor and can go below it: 50 MiB free gives 10 MiB.
  // With under 5 bytes free the division yields 0, which the last line raises to 1.
  if (free_space > 0) bound = std::min(bound, free_space / 5);
  return std::max<uint64_t>(bound, 1);
}

LXKTranslateModelLoader::~LXKTranslateModelLoader() {
  // A loader dropped in the middle of an operation (only tests drop loaders) is idle now.
  if (!operation_running_) return;
  // Balances the LoaderBecameBusy() of the unfinished operation. Without it the count would stay
  // above zero and waiters would never be called.
  for (auto& waiter : LoaderBecameIdle()) waiter();
}

void LXKTranslateModelLoader::notifyWhenAllLoadersIdle(std::function<void()> done) {
  {
    Activity& activity = GetActivity();
    std::lock_guard<std::mutex> lock(activity.mu);
    if (activity.busy_loaders > 0) {
      activity.idle_waiters.push_back(std::move(done));
      return;
    }
  }
  // Called after the lock is released, because `done` may start a load, and that takes the
  // activity mutex again. For the same reason another loader may already be busy by the time
  // `done` runs.
  done();
}

// The test and the setting of operation_running_ happen under one lock, so of two simultaneous
// callers one starts and the other queues. An operation that never reaches operationDidFinish()
// blocks all later ones of this loader.
void LXKTranslateModelLoader::enqueueOperation(std::function<void()> start) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (operation_running_) {
      waiting_operations_.push_back(std::move(start));
      return;
    }
    operation_running_ = true;
    LoaderBecameBusy();
  }
  // Must run without mu_: a load's start block locks that mutex itself, and it is not recursive.
  start();
}

// Hands the turn to the next operation, or marks the loader idle. With a delete and a load
// waiting, the first call starts the delete and the second the load.
void LXKTranslateModelLoader::operationDidFinish() {
  std::function<void()> next;
  std::vector<std::function<void()>> idle_waiters;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (waiting_operations_.empty()) {
      operation_running_ = false;
      idle_waiters = LoaderBecameIdle();
    } else {
      // operation_running_ stays true during the handover, so an operation requested at this
      // moment goes to the back of the queue and cannot overtake `next`.
      next = std::move(waiting_operations_.front());
      waiting_operations_.pop_front();
    }
  }
  if (next) {
    next();
    return;
  }
  for (auto& waiter : idle_waiters) waiter();
}

// Tickets start at 1 and are given out when the load is requested, not when it starts, so the
// caller can match the notification even if other loads finish first.
uint64_t LXKTranslateModelLoader::loadWithConditions(
    const std::shared_ptr<LXKModelDownloadConditions>& conditions) {
  uint64_t ticket;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ticket = ++last_ticket_;
  }
  std::weak_ptr<LXKTranslateModelLoader> weak_self = weak_from_this();
  enqueueOperation([weak_self, conditions, ticket] {
    if (auto self = weak_self.lock()) {
      std::lock_guard<std::mutex> lock(self->mu_);
      // Set only once this load's turn has come. Setting it at request time would put the wrong
      // ticket into the notification of a load still running.
      self->running_ticket_ = ticket;
      self->load_running_ = true;
    }
    // Ownership stays weak throughout, so a waiting or delayed load does not keep a dropped loader
    // alive.
    exponentialBackoff().dispatchBlockOnDispatchQueue(
        [weak_self, conditions] {
          auto self = weak_self.lock();
          if (self == nullptr) return;
          self->getModelInfoIfNecessaryWithCompletion(
              [weak_self, conditions](std::shared_ptr<LXKRemoteModelInfo> info, LXKError error) {
                if (auto self = weak_self.lock()) self->continueLoad(conditions, info, error);
              });
        },
        modelLoaderDispatchQueue());
  });
  return ticket;
}

// Once obtained, the info is kept for the loader's lifetime, and later loads compare against the
// same hash. A failed lookup stores nothing, so the next load asks again. The kept info is
// delivered synchronously, and the caller is already on the loader queue, which is also the
// retriever's callback queue.
void LXKTranslateModelLoader::getModelInfoIfNecessaryWithCompletion(
    std::function<void(std::shared_ptr<LXKRemoteModelInfo>, LXKError)> completion) {
  std::shared_ptr<LXKRemoteModelInfo> kept;
  {
    std::lock_guard<std::mutex> lock(mu_);
    kept = remote_model_info_;
  }
  if (kept != nullptr) {
    completion(kept, nullptr);
    return;
  }
  model_info_retriever_->retrieveModelInfoForRemoteModel(downloader_->remoteModel(),
                                                         modelLoaderDispatchQueue(),
                                                         std::move(completion));
}

// Decides between three ends: nothing to do, an error, or a download whose result arrives later in
// modelDownloader(). The first two must complete the load here, since no callback will follow.
void LXKTranslateModelLoader::continueLoad(
    const std::shared_ptr<LXKModelDownloadConditions>& conditions,
    std::shared_ptr<LXKRemoteModelInfo> info, LXKError error) {
  if (error != nullptr || info == nullptr) {
    markModelLoadingCompleteWithError(
        error != nullptr ? error : lxk_internalMLErrorWithDescription("No model info."), nullptr);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    remote_model_info_ = info;
  }
  const auto downloaded_hash = downloader_->downloadedModelHash();
  // A matching hash alone is not enough; the installed directory must be there too, or the load
  // would report success with no files to use.
  if (downloaded_hash.has_value() && *downloaded_hash == info->sha256Hash() &&
      isModelDownloaded()) {
    markModelLoadingCompleteWithError(nullptr, nullptr);
    return;
  }
  // Reached when the downloader still counts the model as downloaded but its directory is gone.
  // The stale record is cleared first and then checked again; if it persists, the load fails
  // rather than asking the downloader for something it believes it has.
  if (!isModelDownloaded() && downloader_->isRemoteModelDownloaded()) {
    removeDownloadedModelHash();
    if (downloader_->isRemoteModelDownloaded()) {
      markModelLoadingCompleteWithError(
          lxk_unknownMLErrorWithDescription("Unable to download model due to stale user defaults."),
          nullptr);
      return;
    }
  }
  // An older package installed stays, with its hash, until the new one has passed its
  // checks and takes its place in one step: a package refused at install, or a download
  // that fails, leaves it usable. The downloader fetches the package of another hash.
  downloader_->downloadRemoteModelWithConditions(conditions);
}

// Takes the downloader's result. Unpacking runs on the calling thread, while the install moves to
// the loader queue. Each end reached passes `completion` on, so the downloader also learns of
// unzip and install errors.
void LXKTranslateModelLoader::modelDownloader(LXKModelDownloader&,
                                              std::optional<std::string> model_path,
                                              std::shared_ptr<LXKRemoteModelInfo> model_info,
                                              LXKError error,
                                              std::function<void(LXKError)> completion) {
  if (error != nullptr) {
    exponentialBackoff().increase();
    LXKLog(LXKLogLevelWarning, 22000, "Failed to download translate model with error: %@", error);
    markModelLoadingCompleteWithError(error, completion);
    return;
  }
  // The backoff follows the download alone: a package that later fails to unpack or install does
  // not increase it.
  exponentialBackoff().reset();
  // No error and no path means there is nothing to install, so the load ends as a success.
  if (!model_path.has_value()) {
    markModelLoadingCompleteWithError(nullptr, completion);
    return;
  }
  const std::string unzip_directory = unzipDirectoryURL();
  // A leftover of an earlier failed install must not mix with this package.
  LXKFileManager::removeItemIfExistsAtURL(unzip_directory, nullptr);
  // The package comes from outside: what it unpacks to is bounded by the bytes written.
  LXKError ignored;
  // Negative sizes are raised to 0 before the casts below, since a cast of -1 to uint64_t would
  // give an enormous bound. An unreadable free space also becomes 0, which maxUnpackedBytes()
  // takes as unknown.
  const int64_t package_size = LXKFileManager::fileSizeAtURL(*model_path);
  const int64_t free_space =
      LXKFileManager::freeSpaceSizeForDirectoryAtPath(platform::files::TemporaryDirectory(),
                                                      &ignored)
          .value_or(0);
  LXKError unzip_error;
  LXKUnzipper::unzipFileAtURL(
      *model_path, unzip_directory, &unzip_error,
      maxUnpackedBytes(static_cast<uint64_t>(std::max<int64_t>(package_size, 0)),
                       static_cast<uint64_t>(std::max<int64_t>(free_space, 0))));
  // The zip file goes whether or not unpacking worked; from here on only the unpacked directory
  // matters.
  removeDownloadedZipFileAtURL(*model_path);
  if (unzip_error != nullptr) {
    LXKLog(LXKLogLevelError, 22001, "Failed to unzip the translate model with error: %@",
           unzip_error);
    LXKFileManager::removeItemIfExistsAtURL(unzip_directory, nullptr);
    markModelLoadingCompleteWithError(unzip_error, completion);
    return;
  }
  std::weak_ptr<LXKTranslateModelLoader> weak_self = weak_from_this();
  modelLoaderDispatchQueue()->Async([weak_self, unzip_directory, model_info, completion] {
    auto self = weak_self.lock();
    if (self == nullptr) return;
    LXKError move_error;
    // The hash is recorded only after the swap succeeded. Recording it earlier could make a later
    // load skip the download although the new package was never installed.
    if (self->moveTranslateRemoteModelAtURL(unzip_directory, &move_error)) {
      self->saveModelInfo(model_info);
    }
    self->markModelLoadingCompleteWithError(move_error, completion);
  });
}

// Checks the unpacked package and then swaps it in. Both checks run on the temporary copy, so a
// package they refuse never touches the installed one. The caller must be on the loader queue.
bool LXKTranslateModelLoader::moveTranslateRemoteModelAtURL(const std::string& url,
                                                            LXKError* error) {
  // Shared exit for every failure: it logs, deletes the unpacked copy, hands the reason to the
  // caller and returns false, so each check can simply return its result.
  const auto refuse = [&](LXKError reason) {
    LXKLog(LXKLogLevelError, 22002, "Failed to move the translate model with error: %@", reason);
    LXKFileManager::removeItemIfExistsAtURL(url, nullptr);
    platform::SaveError(error, reason);
    return false;
  };
  // A package without its dictionary directory would install "successfully" and never be
  // usable; refuse it.
  const std::string dictionary_name = DictionaryDirectoryName(model_name_);
  const std::string dictionary_url = file::JoinPath(url, dictionary_name);
  if (!platform::files::IsDirectory(dictionary_url)) {
    return refuse(lxk_internalMLErrorWithDescription(LXKStringWithFormat(
        "The translate model package has no %@ directory.", dictionary_name)));
  }
  // Checked here once, so that every load of the installed files need not check the order
  // of each word and the target of each value again.
  const absl::Status recorded = translating::native_app::mergeddict::RecordCheckedTables(
      dictionary_url, LXKTranslateInternalLanguageCodeForLanguage(language_),
      LXKTranslateLanguageEnglish, kDictionaryVersion);
  if (!recorded.ok()) {
    // A data-loss status means the package's content is bad; any other failure is reported as a
    // problem with recording the checks.
    return refuse(lxk_internalMLErrorWithDescription(LXKStringWithFormat(
        absl::IsDataLoss(recorded) ? "The translate model package is damaged: %@"
                                   : "The translate model package's checks cannot be recorded: %@",
        std::string(recorded.message()))));
  }
  // Another process on the same data home may install or delete this model at the same
  // time: the swap is one step under a lock that all of them take.
  LXKError move_error = platform::files::ReplaceDirectory(url, model_directory_url_);
  if (move_error != nullptr) return refuse(move_error);
  LXKLog(LXKLogLevelInfo, 22003, "Downloaded translate model moved to URL: %@",
         model_directory_url_);
  platform::SaveError(error, nullptr);
  return true;
}

// A failure is only logged, because a leftover zip file does not make the unpacked package
// unusable.
void LXKTranslateModelLoader::removeDownloadedZipFileAtURL(const std::string& url) {
  LXKError error;
  if (!LXKFileManager::removeItemIfExistsAtURL(url, &error)) {
    LXKLog(LXKLogLevelError, 22004,
           "Failed to remove the downloaded translate model from temporary directory with "
           "error: %@",
           error);
  }
}

// Waits for the downloader's serial queue to drain, so work the save put there is done before the
// load's outcome is announced. Called from an operation on that same queue, it would wait for
// itself.
void LXKTranslateModelLoader::saveModelInfo(const std::shared_ptr<LXKRemoteModelInfo>& info) {
  downloader_->saveRemoteModelInfo(info);
  downloader_->downloaderSerialOperationQueue().WaitUntilAllOperationsAreFinished();
}

// The wait between the two calls keeps the removal and the save in order, and lets continueLoad()
// query the downloader straight afterwards.
void LXKTranslateModelLoader::removeDownloadedModelHash() {
  downloader_->removeDownloadedModelHash();
  downloader_->downloaderSerialOperationQueue().WaitUntilAllOperationsAreFinished();
  downloader_->saveDownloadedModelHash(std::string());
}

// Takes its place in the same queue as loads, so a delete requested during a load waits for the
// install to end and then removes the result.
void LXKTranslateModelLoader::deleteDownloadedModelWithCompletion(
    std::function<void(LXKError)> completion) {
  std::weak_ptr<LXKTranslateModelLoader> weak_self = weak_from_this();
  enqueueOperation([weak_self, completion] {
    auto self = weak_self.lock();
    if (self == nullptr) {
      LXKError error = lxk_unknownMLErrorWithDescription(
          "Failed to delete the downloaded model because self is nil.");
      if (completion) LXKSafeDispatchOnMain([completion, error] { completion(error); });
      return;
    }
    self->deleteDownloadedModelNow([weak_self, completion](LXKError error) {
      if (completion) completion(error);
      // Ends the operation after the caller's completion has run. A load requested from inside
      // that completion is therefore queued behind operations already waiting and starts in its
      // turn.
      if (auto self = weak_self.lock()) self->operationDidFinish();
    });
  });
}

void LXKTranslateModelLoader::deleteDownloadedModelNow(std::function<void(LXKError)> completion) {
  std::weak_ptr<LXKTranslateModelLoader> weak_self = weak_from_this();
  modelLoaderDispatchQueue()->Async([weak_self, completion] {
    auto self = weak_self.lock();
    LXKError error;
    if (self == nullptr) {
      error = lxk_unknownMLErrorWithDescription(
          "Failed to delete the downloaded model because self is nil.");
    } else {
      self->removeDownloadedModelHash();
      // Readers (in this process or another) find the whole package or none of it.
      error = platform::files::RemoveDirectoryAtomically(self->model_directory_url_);
      // Deleting a model that is not installed counts as success, so repeated deletes give no
      // error.
      if (platform::IsNoSuchFileError(error)) error = nullptr;
    }
    if (completion) LXKSafeDispatchOnMain([completion, error] { completion(error); });
  });
}

// The single end of a load, called once for each. The notification must precede
// operationDidFinish(), because the next load overwrites running_ticket_ as soon as it starts.
void LXKTranslateModelLoader::markModelLoadingCompleteWithError(
    LXKError error, const std::function<void(LXKError)>& completion) {
  // The downloader's outcome (its public notification) goes out before the load's, which
  // answers the callers: whoever has the answer has seen the download's event too.
  if (completion) completion(error);
  notifyModelLoadingCompletedWithError(error);
  bool ends_load;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Reading and clearing the flag under one lock lets a load end its operation only once. A
    // result that arrives while no load is running is still announced but cannot end a delete that
    // holds the turn.
    ends_load = load_running_;
    load_running_ = false;
  }
  if (ends_load) operationDidFinish();
}

void LXKTranslateModelLoader::notifyModelLoadingCompletedWithError(const LXKError& error) {
  platform::UserInfo user_info;
  if (error != nullptr) user_info[kLXKTranslateModelLoadingErrorKey] = error;
  {
    std::lock_guard<std::mutex> lock(mu_);
    user_info[kLXKTranslateModelLoadingTicketKey] = running_ticket_;
  }
  // Posted without mu_ held, so an observer may call loadWithConditions() on this loader from its
  // handler. On success the error key is absent rather than null.
  platform::NotificationCenter::Default().Post(kLXKTranslateModelLoadingDidCompleteNotification,
                                               shared_from_this(), std::move(user_info));
}

// Moves file by file and can be repeated: whatever could not be moved stays in the legacy
// directory, and the next start tries again. Errors are logged and never reported to a caller.
void LXKTranslateModelLoader::migrateLegacyDataForContext(
    const std::shared_ptr<LXKContext>& context) {
  const std::string context_name = ContextName(context);
  modelLoaderDispatchQueue()->Async([context_name] {
    const std::string legacy_root = translateLegacyRootDirectoryURL();
    if (!LXKFileManager::isFileReachableAtURL(legacy_root)) return;
    LXKError error;
    auto entries = platform::files::ListDirectory(legacy_root, &error);
    if (!entries.has_value()) {
      LXKLog(LXKLogLevelError, 22005, "Failed to get contents of legacy root directory %@: %@",
             legacy_root, error);
      return;
    }
    for (const auto& entry : *entries) {
      // The name is split at underscores and needs at least three parts: "en_es_app" gives model
      // "en_es" and dictionary "dict.en_es_25". The parts after the second are ignored, since the
      // target is named after the context passed in.
      std::vector<std::string> parts = absl::StrSplit(AsAbsl(entry.name), '_');
      if (!entry.is_directory || parts.size() < 3) continue;
      const std::string model_name = parts[0] + "_" + parts[1];
      const std::string dictionary_name = DictionaryDirectoryName(model_name);
      const std::string legacy_dictionary = file::JoinPath(entry.path, dictionary_name);
      if (!LXKFileManager::isFileReachableAtURL(legacy_dictionary)) return;
      const std::string target_dictionary = file::JoinPath(
          translateRootDirectoryURL(),
          LXKStringWithFormat(kModelDirectoryFormat, model_name, context_name), dictionary_name);
      auto files = platform::files::ListDirectory(legacy_dictionary, &error);
      if (!files.has_value()) {
        LXKLog(LXKLogLevelError, 22006, "Failed to get contents of legacy dict directory %@: %@",
               legacy_dictionary, error);
        continue;
      }
      for (const auto& file : *files) {
        const std::string target = file::JoinPath(target_dictionary, file.name);
        // A file already at the target wins and the legacy copy is deleted, so migration never
        // overwrites a newer install.
        if (LXKFileManager::isFileReachableAtURL(target)) {
          if (!LXKFileManager::removeItemIfExistsAtURL(file.path, &error)) {
            LXKLog(LXKLogLevelError, 22007, "Failed to delete legacy dict file %@: %@",
                   file.path, error);
          }
        } else if (!LXKFileManager::moveItemFromURL(file.path, target, &error)) {
          LXKLog(LXKLogLevelError, 22008, "Failed to move legacy dict file %@ to %@: %@",
                 file.path, target, error);
        }
      }
      // Directories are removed from the inside out, and only when empty, so a file that failed to
      // move keeps its parents in place.
      if (!LXKFileManager::removeEmptyDirectoryAtURL(legacy_dictionary, &error)) {
        LXKLog(LXKLogLevelError, 22009, kDeleteLegacyDirectoryLog, legacy_dictionary, error);
        continue;
      }
      if (!LXKFileManager::removeEmptyDirectoryAtURL(entry.path, &error)) {
        LXKLog(LXKLogLevelError, 22009, kDeleteLegacyDirectoryLog, entry.path, error);
        continue;
      }
      LXKLog(LXKLogLevelInfo, 22010, "Migrated legacy model at %@", entry.path);
    }
    // Fails, and is logged, while any entry was skipped or left behind; the root then remains for
    // a later run.
    if (!LXKFileManager::removeEmptyDirectoryAtURL(legacy_root, &error)) {
      LXKLog(LXKLogLevelError, 22009, kDeleteLegacyDirectoryLog, legacy_root, error);
    }
  });
}

}  // namespace lexora
