/*
 * Stores downloaded custom models on disk, finds them again for loading, and keeps the
 * downloader's saved hash in step with the files. A finished download arrives through
 * modelDownloader(), is installed on a serial file queue shared by the managers, and has its info
 * saved on the main queue only after the install succeeds. Each model has two version directories:
 * modelV0 is the one that gets read, and modelV1 holds an update that arrived while modelV0
 * existed. The first manager made in a process queues a clean-up that turns leftover modelV1
 * directories into modelV0.
 */
#include "model_download/lxk_custom_model_manager.h"

#include <mutex>
#include <vector>

#include "base/strings.h"
#include "model_download/lxk_file_manager.h"
#include "model_download/lxk_log.h"
#include "platform/dispatch.h"
#include "platform/files.h"

namespace lexora {
namespace {

constexpr char kFileIOQueueName[] = "com.corvane.lexora.custommodelmanager.fileio";
// Shared by the install paths and the clean-up's name match, so that the clean-up recognises the
// directories an install writes: version 1 gives "modelV1".
constexpr char kVersionDirectoryFormat[] = "modelV%lu";
constexpr char kMoveFailedText[] = "Failed to move custom remote model to the destined URL.";

std::mutex clean_up_mu;
// Guarded by clean_up_mu. It goes from true to false once per process, not once per context,
// because one clean-up walks the directories of all contexts.
bool clean_up_due = true;

const std::string& VersionDirectoryName(uint64_t version) {
  static const std::string* const names[2] = {
      new std::string(LXKStringWithFormat(kVersionDirectoryFormat, 0)),
      new std::string(LXKStringWithFormat(kVersionDirectoryFormat, 1))};
  // There are only two slots, so a non-zero version maps to modelV1.
  return *names[version == 0 ? 0 : 1];
}

// Every directory below `path`, at all depths.
void CollectDirectories(const std::string& path, std::vector<std::string>* out) {
  platform::ErrorPtr error;
  auto entries = platform::files::ListDirectory(path, &error);
  // A directory that can't be listed adds nothing below itself; the rest of the walk goes on.
  if (!entries.has_value()) return;
  for (const auto& entry : *entries) {
    if (!entry.is_directory) continue;
    // A parent is added before its children, so an entry's path can be out of date by the time a
    // caller has moved its parent.
    out->push_back(entry.path);
    CollectDirectories(entry.path, out);
  }
}

// The block is queued even when the caller is already on the main queue, so it does not run inside
// the calling function.
void OnMain(std::function<void()> block) { platform::DispatchQueue::Main()->Async(std::move(block)); }

}  // namespace

platform::OperationQueue& LXKCustomModelManager::fileIOQueue() {
  // One queue serves all managers and is never destroyed. Because it is serial, installs,
  // deletions, loads and the clean-up can't overlap one another, even when they come from
  // different managers.
  static platform::OperationQueue* const queue = new platform::OperationQueue(
      kFileIOQueueName, platform::DispatchQueue::CreateSerial(kFileIOQueueName));
  return *queue;
}

void LXKCustomModelManager::addBlockToFileIOQueue(std::function<void()> block) {
  fileIOQueue().AddOperationWithBlock(std::move(block));
}

std::shared_ptr<LXKCustomModelManager> LXKCustomModelManager::initWithContext(
    const std::shared_ptr<LXKContext>& context) {
  auto manager = std::shared_ptr<LXKCustomModelManager>(new LXKCustomModelManager());
  manager->context_ = context;
  // The name is copied because context_ is weak: directory paths can still be built after the
  // context has gone. A null context leaves the name at its initial value.
  if (context != nullptr) manager->context_name_ = context->name();
  bool schedule = false;
  {
    std::lock_guard<std::mutex> lock(clean_up_mu);
    schedule = clean_up_due;
    // Cleared under the same lock as the read, so that two managers made at once can't both
    // schedule the clean-up.
    clean_up_due = false;
  }
  // The clean-up is queued before this manager is returned, so it is ahead of file work queued
  // through this manager.
  if (schedule) addBlockToFileIOQueue([] { cleanUpModelDirectories(); });
  return manager;
}

// Promotes waiting updates. For example, m/modelV1 replaces m/modelV0, after which the paths that
// read version 0 find the newer model. It is meant to run on the file queue, early in the process,
// since it deletes a modelV0 that could otherwise be in use.
void LXKCustomModelManager::cleanUpModelDirectories() {
  std::vector<std::string> directories;
  CollectDirectories(customRootDirectoryURL(), &directories);
  for (const std::string& v1 : directories) {
    if (platform::files::BaseName(v1) != VersionDirectoryName(1)) continue;
    // The list was gathered before any move, so a listed directory may have been moved or removed
    // with a parent since then.
    if (!platform::files::IsDirectory(v1)) continue;
    const std::string v0 =
        file::JoinPath(platform::files::DirectoryName(v1), VersionDirectoryName(0));
    // A failed removal is logged but does not stop the move below, which reports its own error.
    if (platform::files::IsReachable(v0)) {
      if (platform::ErrorPtr error = platform::files::RemoveItem(v0)) {
        LXKLog(LXKLogLevelError, 27011,
               "Failed to remove v0 custom remote model directory %@, error: %@", v0, error);
      }
    }
    if (platform::ErrorPtr error = platform::files::MoveItem(v1, v0)) {
      LXKLog(LXKLogLevelError, 27012, "Failed to move model from URL: %@ to URL: %@, error: %@",
             v1, v0, error);
    } else {
      LXKLog(LXKLogLevelDebug, 27013, "Model was successfully moved from URL: %@ to URL: %@", v1,
             v0);
    }
  }
}

std::string LXKCustomModelManager::customRootDirectoryURL() {
  return file::JoinPath(LXKFileManager::applicationSupportDirectoryURL(),
                        kLXKCustomModelRootDirectoryName);
}

std::string LXKCustomModelManager::remoteModelsDirectoryURLForContextWithName(
    const std::string& name) {
  return file::JoinPath(customRootDirectoryURL(), name);
}

// Gives root/context name/model name, the parent of both version directories, so removing it
// deletes the installed model and any waiting update together. The model must not be null. Two
// contexts with different names keep separate copies of the same model.
std::string LXKCustomModelManager::directoryURLForRemoteModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model) const {
  return file::JoinPath(remoteModelsDirectoryURLForContextWithName(context_name_),
                        remote_model->name());
}

// Adds the version level: version 1 of model "m" in context "c" gives root/c/m/modelV1. The model,
// manifest and labels files sit directly inside it.
std::string LXKCustomModelManager::directoryURLForRemoteModelVersion(
    const std::shared_ptr<LXKRemoteModel>& remote_model, uint64_t version) const {
  return file::JoinPath(directoryURLForRemoteModel(remote_model),
                        LXKStringWithFormat(kVersionDirectoryFormat, version));
}

std::string LXKCustomModelManager::modelFileURLForRemoteModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model, uint64_t version) const {
  return file::JoinPath(directoryURLForRemoteModelVersion(remote_model, version),
                        kLXKCustomModelFileName);
}

std::string LXKCustomModelManager::manifestFileURLForRemoteModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model, uint64_t version) const {
  return file::JoinPath(directoryURLForRemoteModelVersion(remote_model, version),
                        kLXKCustomModelManifestFileName);
}

std::string LXKCustomModelManager::labelsFileURLForRemoteModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model, uint64_t version) const {
  return file::JoinPath(directoryURLForRemoteModelVersion(remote_model, version),
                        kLXKCustomModelLabelsFileName);
}

// The root must exist before it can be marked as skipped by backups. Failure of either step fails
// the call, and installDownloadedModel() then stops before moving a file.
bool LXKCustomModelManager::createRemoteModelsRootDirectoryWithError(LXKError* error) {
  const std::string root = customRootDirectoryURL();
  if (platform::ErrorPtr e = platform::files::CreateDirectory(root, /*intermediates=*/true)) {
    platform::SaveError(error, e);
    return false;
  }
  return LXKFileManager::addSkipBackupAttributeToDirectoryAtURL(root, error);
}

// Removes one version and leaves the other alone. The failure is logged here, so the install's
// clean-up calls can ignore the result and return the error that made them clean up.
bool LXKCustomModelManager::removeDirectoryForRemoteModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model, uint64_t version,
    LXKError* error) const {
  const std::string directory = directoryURLForRemoteModelVersion(remote_model, version);
  LXKError e;
  if (!LXKFileManager::removeItemIfExistsAtURL(directory, &e)) {
    LXKLog(LXKLogLevelError, 27022, "Failed to remove custom remote model directory %@, error: %@",
           directory, e);
    platform::SaveError(error, e);
    return false;
  }
  return true;
}

std::shared_ptr<LXKModelManifest> LXKCustomModelManager::modelManifestFromPath(
    const std::string& path, LXKError* error) {
  // The manifest reader takes a directory and a file name, so "/a/b/x.json" is passed as "/a/b"
  // and "x.json".
  return LXKModelManifest::initWithModelTypeModelDirectoryPathManifestFilename(
      LXKModelTypeImageLabeling, platform::files::DirectoryName(path),
      platform::files::BaseName(path), error);
}

// Returns null when the context has gone or no model is given, so callers must check the result. A
// missing model info retriever is treated as a setup error and throws instead. The manager must be
// owned by a shared_ptr, because shared_from_this() hands it to the downloader as delegate.
std::shared_ptr<LXKModelDownloader> LXKCustomModelManager::downloaderForRemoteModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model) {
  std::shared_ptr<LXKContext> context = context_.lock();
  if (context == nullptr || remote_model == nullptr) return nullptr;
  auto retriever = std::dynamic_pointer_cast<LXKModelInfoRetrieverInterop>(
      context->container()->InstanceForProtocol(&LXKModelInfoRetrieverInteropProtocol));
  // The cast makes this null both when no component is found and when the component found is of
  // another type.
  if (retriever == nullptr) {
    throw LXKException(kLXKMissingModelInfoRetrieverException,
                       "The component that supplies information on hosted custom models is "
                       "missing; it must be registered for LXKModelInfoRetrieverInterop.");
  }
  auto downloader = LXKModelDownloader::downloaderForRemoteModel(remote_model, context, retriever);
  downloader->setDelegate(shared_from_this());
  return downloader;
}

bool LXKCustomModelManager::isModelDownloaded(
    const std::shared_ptr<LXKRemoteModel>& remote_model) {
  auto downloader = downloaderForRemoteModel(remote_model);
  return downloader != nullptr && downloader->isRemoteModelDownloaded();
}

std::shared_ptr<platform::Progress> LXKCustomModelManager::downloadModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model,
    const std::shared_ptr<LXKModelDownloadConditions>& conditions) {
  auto downloader = downloaderForRemoteModel(remote_model);
  // Without a downloader no download starts, and the null progress is the caller's only sign of
  // it.
  if (downloader == nullptr) return nullptr;
  return downloader->downloadRemoteModelWithConditions(conditions);
}

// Works in two stages: the files go first on the file queue, then the saved hash is removed on the
// main queue. If the files can't be removed, the hash stays, so the record still matches what is
// on disk. The completion may be empty and runs on the main queue in each case.
void LXKCustomModelManager::deleteDownloadedModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model,
    std::function<void(LXKError)> completion) {
  // Held weakly so that queued work does not keep the manager alive. The main-queue block further
  // down holds it strongly, so it lives until the hash has been removed.
  std::weak_ptr<LXKCustomModelManager> weak_self = weak_from_this();
  addBlockToFileIOQueue([weak_self, remote_model, completion] {
    auto self = weak_self.lock();
    if (self == nullptr) {
      constexpr char kText[] =
          "Failed to delete the downloaded custom remote model because self is nil.";
      LXKLogMessage(LXKLogLevelWarning, 27004, kText);
      // The caller still learns the outcome.
      LXKError error = lxk_unknownMLErrorWithDescription(kText);
      OnMain([completion, error] {
        if (completion) completion(error);
      });
      return;
    }
    LXKError error;
    // Removes the model's whole directory, and with it both modelV0 and modelV1.
    if (!LXKFileManager::removeItemIfExistsAtURL(self->directoryURLForRemoteModel(remote_model),
                                                 &error)) {
      LXKLog(LXKLogLevelError, 27005, "Failed to delete the downloaded custom remote model (%@), error: %@",
             remote_model->description(), error);
      OnMain([completion, error] {
        if (completion) completion(error);
      });
      return;
    }
    OnMain([self, remote_model, completion] {
      if (auto downloader = self->downloaderForRemoteModel(remote_model)) {
        downloader->removeDownloadedModelHash();
      }
      if (completion) completion(nullptr);
    });
  });
}

// Tries four sources in order: remote manifest, remote model file, local manifest, local model
// file. The block is called once, directly on the file queue and not on the main queue. It
// receives a manifest, a bare model path or an error; with a manifest source the path is empty, as
// the manifest supplies it.
void LXKCustomModelManager::loadLocalModelOrRemoteModelUsingBlock(
    const std::shared_ptr<LXKLocalModel>& local_model,
    const std::shared_ptr<LXKRemoteModel>& remote_model,
    std::function<void(std::optional<std::string>, std::shared_ptr<LXKModelManifest>, LXKError)>
        block) {
  std::weak_ptr<LXKCustomModelManager> weak_self = weak_from_this();
  addBlockToFileIOQueue([weak_self, local_model, remote_model, block] {
    auto self = weak_self.lock();
    if (self == nullptr) {
      block(std::nullopt, nullptr,
            lxk_unknownMLErrorWithDescription(
                "Failed to get the custom model file path because self is nil."));
      return;
    }
    if (remote_model != nullptr) {
      // Only version 0 is looked up. An update waiting in modelV1 is not used until the clean-up
      // has renamed it.
      const std::string manifest_path = self->manifestFileURLForRemoteModel(remote_model, 0);
      if (platform::files::IsReachable(manifest_path)) {
        LXKLogMessage(LXKLogLevelDebug, 27000, "Using custom remote model with manifest.");
        LXKError error;
        auto manifest = modelManifestFromPath(manifest_path, &error);
        // The first source found settles the result: if this manifest can't be read, the block
        // gets a null manifest with the error, and the local model is not tried.
        block(std::nullopt, manifest, error);
        return;
      }
      const std::string model_path = self->modelFileURLForRemoteModel(remote_model, 0);
      if (platform::files::IsReachable(model_path)) {
        LXKLogMessage(LXKLogLevelDebug, 27001, "Using custom remote model without manifest.");
        block(model_path, nullptr, nullptr);
        return;
      }
    }
    // An empty manifest path counts as none, so such a model falls through to its plain path.
    if (local_model != nullptr && local_model->manifestPath().has_value() &&
        !local_model->manifestPath()->empty()) {
      LXKLogMessage(LXKLogLevelDebug, 27002, "Using custom local model with manifest.");
      LXKError error;
      auto manifest = modelManifestFromPath(*local_model->manifestPath(), &error);
      block(std::nullopt, manifest, error);
      return;
    }
    if (local_model != nullptr && !local_model->path().empty()) {
      LXKLogMessage(LXKLogLevelDebug, 27003, "Using custom local model without manifest.");
      block(local_model->path(), nullptr, nullptr);
      return;
    }
    // Names the remote model when both were given, since the local one is then only the fallback.
    const std::string model_text = remote_model != nullptr ? remote_model->description()
                                   : local_model != nullptr ? local_model->description()
                                                            : std::string("(null)");
    block(std::nullopt, nullptr,
          lxk_unknownMLErrorWithDescription(LXKStringWithFormat(
              "Failed to load the custom model as no valid models currently exist on the device "
              "for the given model: %@. Please make sure to download the custom remote model "
              "first or bundle a valid custom local model before running the inference.",
              model_text)));
  });
}

// Discards the installed model but leaves modelV1 in place, so a waiting update can still be
// promoted by a later clean-up. It has no completion; failures are only logged.
void LXKCustomModelManager::invalidateDownloadedRemoteModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model) {
  std::weak_ptr<LXKCustomModelManager> weak_self = weak_from_this();
  addBlockToFileIOQueue([weak_self, remote_model] {
    auto self = weak_self.lock();
    if (self == nullptr) {
      LXKLogMessage(LXKLogLevelWarning, 27021,
                    "Failed to invalidate the downloaded custom remote model because self is "
                    "nil.");
      return;
    }
    const std::string v0 = self->directoryURLForRemoteModelVersion(remote_model, 0);
    if (platform::files::IsReachable(v0)) {
      if (platform::ErrorPtr error = platform::files::RemoveItem(v0)) {
        LXKLog(LXKLogLevelError, 27024,
               "Failed to remove the invalid custom remote model directory %@, error: %@", v0,
               error);
        // Leaves the hash untouched, because the model's files may still be there.
        return;
      }
      LXKLog(LXKLogLevelDebug, 27023, "Removed the invalid custom remote model directory %@.", v0);
    }
    // Reached also when modelV0 did not exist, so the hash is invalidated even if there was
    // nothing to delete.
    OnMain([self, remote_model] {
      if (auto downloader = self->downloaderForRemoteModel(remote_model)) {
        downloader->invalidateDownloadedModelHash();
      }
    });
  });
}

// Checks the disk on the caller's thread, without waiting for the file queue. This lookup can
// change state: if the file is gone but a hash is still saved, the hash is removed, so that the
// record does not outlive the model.
std::optional<std::string> LXKCustomModelManager::modelPathForRemoteModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model) {
  const std::string path = modelFileURLForRemoteModel(remote_model, 0);
  if (platform::files::IsReachable(path)) return path;
  auto downloader = downloaderForRemoteModel(remote_model);
  if (downloader != nullptr && downloader->downloadedModelHash().has_value()) {
    downloader->removeDownloadedModelHash();
  }
  return std::nullopt;
}

std::optional<std::string> LXKCustomModelManager::manifestPathForRemoteModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model) {
  const std::string path = manifestFileURLForRemoteModel(remote_model, 0);
  if (platform::files::IsReachable(path)) return path;
  auto downloader = downloaderForRemoteModel(remote_model);
  if (downloader != nullptr && downloader->downloadedModelHash().has_value()) {
    downloader->removeDownloadedModelHash();
  }
  return std::nullopt;
}

// Handles the downloader's result. The checks on error, path and info call the completion directly
// on the calling thread; once the install is queued, the completion runs on the main queue
// instead. Unlike the completion of deleteDownloadedModel(), this one is called without a check
// and must not be empty.
void LXKCustomModelManager::modelDownloader(LXKModelDownloader& downloader,
                                            std::optional<std::string> model_path,
                                            std::shared_ptr<LXKRemoteModelInfo> model_info,
                                            LXKError error,
                                            std::function<void(LXKError)> completion) {
  if (error != nullptr) {
    LXKLog(LXKLogLevelWarning, 27006, "Failed to download custom model due to error: %@", error);
    completion(error);
    return;
  }
  // No error and no path means there is nothing to install, which is reported as success.
  if (!model_path.has_value()) {
    LXKLogMessage(LXKLogLevelError, 27007, "Custom model already downloaded.");
    completion(nullptr);
    return;
  }
  if (model_info == nullptr) {
    constexpr char kText[] = "Custom model download completed with nil model info.";
    LXKLogMessage(LXKLogLevelError, 27008, kText);
    // Nothing was installed, so the download must not read as a success.
    completion(lxk_unknownMLErrorWithDescription(kText));
    return;
  }
  LXKLog(LXKLogLevelDebug, 27009, "Model was download to %@.", *model_path);
  // The downloader arrives by reference, so a shared pointer is needed to keep it alive until the
  // queued install and the save on the main queue are done.
  std::shared_ptr<LXKModelDownloader> strong_downloader = downloader.shared_from_this();
  std::shared_ptr<LXKRemoteModel> remote_model = downloader.remoteModel();
  std::weak_ptr<LXKCustomModelManager> weak_self = weak_from_this();
  const std::string path = *model_path;
  addBlockToFileIOQueue([weak_self, strong_downloader, remote_model, path, model_info,
                         completion] {
    auto self = weak_self.lock();
    if (self == nullptr) {
      LXKLog(LXKLogLevelError, 27020,
             "Failed to move custom remote model from URL because self is nil: %@", path);
      LXKError e = lxk_unknownMLErrorWithDescription(
          "Failed to move custom remote model to the destined URL because model manager was "
          "deallocated.");
      OnMain([completion, e] { completion(e); });
      return;
    }
    LXKError install_error = self->installDownloadedModel(remote_model, path, *model_info);
    if (install_error != nullptr) {
      OnMain([completion, install_error] { completion(install_error); });
      return;
    }
    OnMain([strong_downloader, model_info, completion] {
      // Saved only after a successful install, so a failed one never records info for files that
      // are not in place, and before the completion, so the callback runs with the info already
      // handed over.
      strong_downloader->saveRemoteModelInfo(model_info);
      completion(nullptr);
    });
  });
}

// Moves the file into a version directory, then writes the labels, then the manifest. Returns null
// on success. It must run on the file queue, since it checks for, removes and creates directories
// in separate steps that other file work could disturb.
LXKError LXKCustomModelManager::installDownloadedModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model, const std::string& model_path,
    const LXKRemoteModelInfo& model_info) {
  LXKError error;
  if (!createRemoteModelsRootDirectoryWithError(&error)) {
    LXKLog(LXKLogLevelError, 27014,
           "Failed to create the custom remote model's root directory for storing the model "
           "file at URL: %@, error: %@",
           customRootDirectoryURL(), error);
    return lxk_unknownMLErrorWithDescription(kMoveFailedText);
  }
  // An existing modelV0 is never overwritten here, as loaders may be using it. The first download
  // goes to modelV0 and the second to modelV1; a third before the next clean-up deletes that
  // modelV1 and takes its place.
  uint64_t version = 0;
  if (platform::files::IsReachable(directoryURLForRemoteModelVersion(remote_model, 0))) {
    version = 1;
    const std::string v1 = directoryURLForRemoteModelVersion(remote_model, 1);
    if (!LXKFileManager::removeItemIfExistsAtURL(v1, &error)) {
      LXKLog(LXKLogLevelError, 27015,
             "Failed to remove v1 custom remote model directory %@, error: %@", v1, error);
      return lxk_unknownMLErrorWithDescription(kMoveFailedText);
    }
  }
  const std::string destination = modelFileURLForRemoteModel(remote_model, version);
  if (!LXKFileManager::moveItemFromURL(model_path, destination, &error)) {
    LXKLog(LXKLogLevelError, 27016, "Failed to move custom remote model file to %@, error: %@",
           destination, error);
    return lxk_unknownMLErrorWithDescription(kMoveFailedText);
  }
  LXKLog(LXKLogLevelInfo, 27017, "Downloaded custom remote model was moved from (%@) to (%@)",
         model_path, destination);

  const auto& info = model_info.inferenceInfo();
  const nlohmann::json* labels = nullptr;
  // The info is loosely typed JSON, so each level is checked before use. A missing, non-array or
  // empty "labels" value leaves the pointer null.
  if (info.has_value() && info->is_object()) {
    auto it = info->find("labels");
    if (it != info->end() && it->is_array() && !it->empty()) labels = &*it;
  }
  if (labels == nullptr) {
    LXKLogMessage(LXKLogLevelError, 27018, "Custom remote model inference info contains no labels");
    // Counts as success: the model file is in place without a manifest, and loading falls back to
    // the bare model path.
    return nullptr;
  }
  std::string text;
  for (size_t i = 0; i < labels->size(); ++i) {
    // The separator goes between labels only: ["cat", "dog"] becomes "cat", a newline and "dog",
    // with none at the end.
    if (i > 0) text += "\n";
    const nlohmann::json& label = (*labels)[i];
    // A label that is not a string is written as its JSON text, so the number 7 becomes "7".
    // Skipping it would shift the position of the labels after it.
    text += label.is_string() ? label.get<std::string>() : label.dump();
  }
  const std::string version_directory = directoryURLForRemoteModelVersion(remote_model, version);
  const std::string labels_path = labelsFileURLForRemoteModel(remote_model, version);
  if (platform::ErrorPtr e = platform::files::WriteFileAtomically(labels_path, text, 0644)) {
    LXKLog(LXKLogLevelError, 27019,
           "Failed to save custom remote model labels file at %@ due to error: %@", labels_path, e);
    // The model file has already been moved here. Left behind without a manifest, it would be
    // loaded as a model that has no labels.
    removeDirectoryForRemoteModel(remote_model, version, nullptr);
    return lxk_unknownMLErrorWithDescription("Failed to save custom remote model labels file.");
  }
  auto manifest = LXKModelManifest::initWithModelTypeModelDirectoryPathModelFilenameLabelsFilename(
      LXKModelTypeImageLabeling, version_directory, kLXKCustomModelFileName,
      kLXKCustomModelLabelsFileName, &error);
  // The manifest is saved last, so its presence shows that the model and labels files were written
  // before it. Loading looks for the manifest first and relies on this order.
  if (manifest == nullptr ||
      !manifest->saveManifestToFileWithName(kLXKCustomModelManifestFileName, &error)) {
    removeDirectoryForRemoteModel(remote_model, version, nullptr);
    return lxk_unknownMLErrorWithDescription("Failed to save Manifest for custom model.");
  }
  return nullptr;
}

namespace {

// Registers the manager during static initialisation. The block runs only when a container asks
// for the component, and it marks the result as cacheable so that the container can reuse one
// manager.
const platform::ComponentRegistrar kCustomModelManagerRegistrar("LXKCustomModelManager", [] {
  platform::Component component;
  component.protocol = &LXKCustomModelManagerInterop;
  component.creation_block = [](platform::ComponentContainer& container, bool* is_cacheable) {
    *is_cacheable = true;
    return std::static_pointer_cast<platform::ComponentBase>(
        LXKCustomModelManager::initWithContext(container.context_as<LXKContext>()));
  };
  return std::vector<platform::Component>{component};
});

}  // namespace
}  // namespace lexora
