// Downloads and locates custom models for one context: each downloaded file is installed
// in a versioned directory below "com.corvane.lexora.custommodel" (version 0 active,
// version 1 waiting for the next process start), with its labels and manifest when the
// model info carries labels.
//
// The manager of LXKCustomModelManagerInterop in every context's component container, and
// the delegate of the downloader of each of its models.
// Thread safety: all file work of all managers runs one block at a time on the shared
// file-I/O queue; downloader bookkeeping and completions that follow file work run on the
// main thread. Queued blocks hold the manager weakly.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_CUSTOM_MODEL_MANAGER_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_CUSTOM_MODEL_MANAGER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model_download/lxk_context.h"
#include "model_download/lxk_custom_model.h"
#include "model_download/lxk_error.h"
#include "model_download/lxk_model_downloader.h"
#include "model_download/lxk_model_manager.h"
#include "model_download/lxk_model_manifest.h"
#include "platform/component_container.h"
#include "platform/operation_queue.h"

namespace lexora {

// The component that tells where hosted custom models live; its instance must also be an
// LXKModelInfoRetrieverInterop.
inline constexpr platform::Protocol LXKModelInfoRetrieverInteropProtocol{
    "LXKModelInfoRetrieverInterop"};

inline constexpr char kLXKCustomModelRootDirectoryName[] = "com.corvane.lexora.custommodel";
inline constexpr char kLXKCustomModelFileName[] = "model.tflite";
inline constexpr char kLXKCustomModelLabelsFileName[] = "labels.txt";
inline constexpr char kLXKCustomModelManifestFileName[] = "manifest.json";
inline constexpr char kLXKMissingModelInfoRetrieverException[] = "LXKMissingModelInfoRetriever";

class LXKCustomModelManager : public LXKModelManagerInteropBase,
                              public LXKModelDownloading,
                              public std::enable_shared_from_this<LXKCustomModelManager> {
 public:
  // The first manager of the process schedules the clean-up of the model directories.
  static std::shared_ptr<LXKCustomModelManager> initWithContext(
      const std::shared_ptr<LXKContext>& context);

  // The shared file-I/O queue: one operation at a time.
  static platform::OperationQueue& fileIOQueue();
  static void addBlockToFileIOQueue(std::function<void()> block);
  // What the first manager schedules: each version-1 directory replaces its version 0.
  // Runs on the calling thread.
  static void cleanUpModelDirectories();

  // LXKModelManagerInteropBase
  bool isModelDownloaded(const std::shared_ptr<LXKRemoteModel>& remote_model) override;
  std::shared_ptr<platform::Progress> downloadModel(
      const std::shared_ptr<LXKRemoteModel>& remote_model,
      const std::shared_ptr<LXKModelDownloadConditions>& conditions) override;
  void deleteDownloadedModel(const std::shared_ptr<LXKRemoteModel>& remote_model,
                             std::function<void(LXKError)> completion) override;

  // Calls the block on the file-I/O queue with (model file path, manifest, error): the
  // downloaded remote model first, then the local one.
  void loadLocalModelOrRemoteModelUsingBlock(
      const std::shared_ptr<LXKLocalModel>& local_model,
      const std::shared_ptr<LXKRemoteModel>& remote_model,
      std::function<void(std::optional<std::string>, std::shared_ptr<LXKModelManifest>,
                         LXKError)>
          block);
  // Removes version 0 and refuses its file until the process ends.
  void invalidateDownloadedRemoteModel(const std::shared_ptr<LXKRemoteModel>& remote_model);
  // Version 0's file when it exists; otherwise none, and a stale downloaded hash is removed.
  std::optional<std::string> modelPathForRemoteModel(
      const std::shared_ptr<LXKRemoteModel>& remote_model);
  std::optional<std::string> manifestPathForRemoteModel(
      const std::shared_ptr<LXKRemoteModel>& remote_model);

  static std::string customRootDirectoryURL();
  static std::string remoteModelsDirectoryURLForContextWithName(const std::string& name);
  std::string directoryURLForRemoteModel(const std::shared_ptr<LXKRemoteModel>& remote_model) const;
  std::string directoryURLForRemoteModelVersion(const std::shared_ptr<LXKRemoteModel>& remote_model,
                                                uint64_t version) const;
  std::string modelFileURLForRemoteModel(const std::shared_ptr<LXKRemoteModel>& remote_model,
                                         uint64_t version) const;
  std::string manifestFileURLForRemoteModel(const std::shared_ptr<LXKRemoteModel>& remote_model,
                                            uint64_t version) const;
  std::string labelsFileURLForRemoteModel(const std::shared_ptr<LXKRemoteModel>& remote_model,
                                          uint64_t version) const;
  static bool createRemoteModelsRootDirectoryWithError(LXKError* error);
  bool removeDirectoryForRemoteModel(const std::shared_ptr<LXKRemoteModel>& remote_model,
                                     uint64_t version, LXKError* error) const;
  static std::shared_ptr<LXKModelManifest> modelManifestFromPath(const std::string& path,
                                                                 LXKError* error);

  // The downloader of the model, with this manager as its delegate; none once the
  // context is gone. Throws LXKException when the context has no model info retriever.
  std::shared_ptr<LXKModelDownloader> downloaderForRemoteModel(
      const std::shared_ptr<LXKRemoteModel>& remote_model);

  // LXKModelDownloading
  void modelDownloader(LXKModelDownloader& downloader, std::optional<std::string> model_path,
                       std::shared_ptr<LXKRemoteModelInfo> model_info, LXKError error,
                       std::function<void(LXKError)> completion) override;

  std::shared_ptr<LXKContext> context() const { return context_.lock(); }

 private:
  LXKCustomModelManager() = default;
  // The file work of a completed download; the error of the first failing step.
  LXKError installDownloadedModel(const std::shared_ptr<LXKRemoteModel>& remote_model,
                                  const std::string& model_path,
                                  const LXKRemoteModelInfo& model_info);

  std::weak_ptr<LXKContext> context_;
  std::string context_name_;
};

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_CUSTOM_MODEL_MANAGER_H_
