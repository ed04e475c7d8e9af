// The manager of translate language models in a context: the model manager routes
// translate remote models here. A download runs through the translator for the language
// paired with English, whose loaders fetch and install the package; the outcome is posted
// as the public download notifications.
//
// One manager per context, made and kept by the context's component container.
// Thread safety: any thread; completions and notifications run on the main thread.
#ifndef LEXORA_TRANSLATOR_LXK_TRANSLATE_MODEL_MANAGER_H_
#define LEXORA_TRANSLATOR_LXK_TRANSLATE_MODEL_MANAGER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "model_download/lxk_context.h"
#include "model_download/lxk_error.h"
#include "model_download/lxk_model_manager.h"
#include "model_download/lxk_remote_model.h"
#include "platform/progress.h"
#include "translator/lxk_translate_remote_model.h"

namespace lexora {

class LXKTranslateModelManager : public LXKModelManagerInteropBase,
                                 public std::enable_shared_from_this<LXKTranslateModelManager> {
 public:
  static std::shared_ptr<LXKTranslateModelManager> initWithContext(
      const std::shared_ptr<LXKContext>& context);

  bool isModelDownloaded(const std::shared_ptr<LXKRemoteModel>& remote_model) override;
  // A progress of one unit, completed when the translator's download has answered.
  std::shared_ptr<platform::Progress> downloadModel(
      const std::shared_ptr<LXKRemoteModel>& remote_model,
      const std::shared_ptr<LXKModelDownloadConditions>& conditions) override;
  void deleteDownloadedModel(const std::shared_ptr<LXKRemoteModel>& remote_model,
                             std::function<void(LXKError)> completion) override;
  // The success notification without an error, else the failure notification; the
  // manager is the object.
  void postDownloadCompletionNotification(const std::shared_ptr<LXKRemoteModel>& remote_model,
                                          const LXKError& error);

  std::shared_ptr<LXKContext> context() const { return context_.lock(); }

 private:
  LXKTranslateModelManager() = default;
  std::weak_ptr<LXKContext> context_;
};

// A remote model whose initial download conditions may change; read and written under
// its own lock.
class LXKMutableRemoteModel : public LXKRemoteModel {
 public:
  using LXKRemoteModel::LXKRemoteModel;
  std::shared_ptr<LXKModelDownloadConditions> initialConditions() const {
    std::lock_guard<std::mutex> lock(mu_);
    return initial_conditions_;
  }
  void setInitialConditions(std::shared_ptr<LXKModelDownloadConditions> conditions) {
    std::lock_guard<std::mutex> lock(mu_);
    initial_conditions_ = std::move(conditions);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<LXKModelDownloadConditions> initial_conditions_;
};

// The installed translate models of the model manager's context, English always among
// them, in tag order.
std::vector<std::shared_ptr<LXKTranslateRemoteModel>> downloadedTranslateModels(
    const LXKModelManager& model_manager);

}  // namespace lexora

#endif  // LEXORA_TRANSLATOR_LXK_TRANSLATE_MODEL_MANAGER_H_
