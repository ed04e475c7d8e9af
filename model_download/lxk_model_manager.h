// The public model manager of a context: routes every model operation to the manager
// registered in the context's component container for the remote model's protocol.
// One manager per context name, for the life of the process. Thread-safe: the registry is
// locked; the managers behind the routing handle their own threading.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_MODEL_MANAGER_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_MODEL_MANAGER_H_

#include <functional>
#include <memory>

#include "model_download/lxk_context.h"
#include "model_download/lxk_error.h"
#include "model_download/lxk_remote_model.h"
#include "platform/component_container.h"
#include "platform/progress.h"

namespace lexora {

// What every model-kind manager implements.
class LXKModelManagerInteropBase : public platform::ComponentBase {
 public:
  virtual bool isModelDownloaded(const std::shared_ptr<LXKRemoteModel>& remote_model) = 0;
  virtual std::shared_ptr<platform::Progress> downloadModel(
      const std::shared_ptr<LXKRemoteModel>& remote_model,
      const std::shared_ptr<LXKModelDownloadConditions>& conditions) = 0;
  virtual void deleteDownloadedModel(const std::shared_ptr<LXKRemoteModel>& remote_model,
                                     std::function<void(LXKError)> completion) = 0;
};

inline constexpr platform::Protocol LXKModelManagerInterop{"LXKModelManagerInterop"};
// The managers of translate language models and of custom models.
inline constexpr platform::Protocol LXKTranslateModelManagerInterop{
    "LXKTranslateModelManagerInterop"};
inline constexpr platform::Protocol LXKCustomModelManagerInterop{"LXKCustomModelManagerInterop"};

inline constexpr char kLXKContextInvalidException[] = "LXKContextInvalid";

class LXKModelManager {
 public:
  // The manager of LXKContext::defaultContext().
  static std::shared_ptr<LXKModelManager> modelManager();
  // Throws LXKException "LXKContextInvalid" for a null context.
  static std::shared_ptr<LXKModelManager> modelManagerForContext(
      const std::shared_ptr<LXKContext>& context);
  static void clearModelManagerInstances();

  explicit LXKModelManager(const std::shared_ptr<LXKContext>& context) : context_(context) {}

  std::shared_ptr<LXKContext> context() const { return context_.lock(); }

  // Without a manager for the model (no model, no context, nothing registered for its
  // protocol): false.
  bool isModelDownloaded(const std::shared_ptr<LXKRemoteModel>& remote_model);
  // Without a manager: no progress, and a warning in the log.
  std::shared_ptr<platform::Progress> downloadModel(
      const std::shared_ptr<LXKRemoteModel>& remote_model,
      const std::shared_ptr<LXKModelDownloadConditions>& conditions);
  // Without a manager: the completion gets an invalid-argument error on the main thread.
  void deleteDownloadedModel(const std::shared_ptr<LXKRemoteModel>& remote_model,
                             std::function<void(LXKError)> completion);

 private:
  std::shared_ptr<LXKModelManagerInteropBase> ManagerFor(
      const std::shared_ptr<LXKRemoteModel>& remote_model) const;

  std::weak_ptr<LXKContext> context_;
};

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_MODEL_MANAGER_H_
