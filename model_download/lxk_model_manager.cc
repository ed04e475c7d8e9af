/*
 * Keeps one model manager per context name in a process-wide map behind a mutex, and forwards
 * download, delete and is-downloaded requests. Each request first goes through ManagerFor, which
 * asks the context's container for the component registered under the model's protocol. When that
 * finds nothing, each operation answers in its own way: false, a null progress with a warning, or
 * an error for the completion.
 */
#include "model_download/lxk_model_manager.h"

#include <map>
#include <mutex>
#include <string>

#include "model_download/lxk_log.h"
#include "model_download/lxk_utilities.h"

namespace lexora {
namespace {

constexpr char kNoManagerText[] = "No model manager is registered for the remote model: %@";

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<LXKModelManager>> managers;
};

Registry& GetRegistry() {
  // Never deleted, so the mutex and the map stay usable while other statics are destroyed at exit.
  static Registry* registry = new Registry();
  return *registry;
}

}  // namespace

std::shared_ptr<LXKModelManager> LXKModelManager::modelManager() {
  return modelManagerForContext(LXKContext::defaultContext());
}

std::shared_ptr<LXKModelManager> LXKModelManager::modelManagerForContext(
    const std::shared_ptr<LXKContext>& context) {
  if (context == nullptr) {
    throw LXKException(kLXKContextInvalidException, "Context must not be nil.");
  }
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mu);
  // operator[] adds a null entry for a new name and the next line fills it. Both happen under the
  // lock, so two threads asking for the same name get the same manager.
  auto& manager = registry.managers[context->name()];
  if (manager == nullptr) manager = std::make_shared<LXKModelManager>(context);
  return manager;
}

void LXKModelManager::clearModelManagerInstances() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mu);
  // Managers still held by callers live on; the next lookup of a name builds a new one.
  registry.managers.clear();
}

std::shared_ptr<LXKModelManagerInteropBase> LXKModelManager::ManagerFor(
    const std::shared_ptr<LXKRemoteModel>& remote_model) const {
  if (remote_model == nullptr) return nullptr;
  // The context is held weakly, so this pointer keeps it alive during the container lookup.
  auto context = context_.lock();
  if (context == nullptr) return nullptr;
  return context->container()->InstanceFor<LXKModelManagerInteropBase>(
      remote_model->protocol());
}

bool LXKModelManager::isModelDownloaded(const std::shared_ptr<LXKRemoteModel>& remote_model) {
  auto manager = ManagerFor(remote_model);
  return manager != nullptr && manager->isModelDownloaded(remote_model);
}

std::shared_ptr<platform::Progress> LXKModelManager::downloadModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model,
    const std::shared_ptr<LXKModelDownloadConditions>& conditions) {
  auto manager = ManagerFor(remote_model);
  if (manager == nullptr) {
    LXKLog(LXKLogLevelWarning, 4003, kNoManagerText, remote_model);
    return nullptr;
  }
  return manager->downloadModel(remote_model, conditions);
}

void LXKModelManager::deleteDownloadedModel(const std::shared_ptr<LXKRemoteModel>& remote_model,
                                            std::function<void(LXKError)> completion) {
  auto manager = ManagerFor(remote_model);
  if (manager == nullptr) {
    // Without a completion nobody would receive the error, so it isn't built.
    if (!completion) return;
    LXKError error = lxk_invalidArgumentMLErrorWithDescription(
        LXKStringWithFormat(kNoManagerText, remote_model));
    LXKSafeDispatchOnMain([completion = std::move(completion), error] { completion(error); });
    return;
  }
  manager->deleteDownloadedModel(remote_model, std::move(completion));
}

}  // namespace lexora
