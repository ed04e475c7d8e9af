/*
 * Answers for the translate models of one context: whether one is installed, downloading it,
 * deleting it and listing what is there. Availability and deletes go to the model loader, while a
 * download goes through a translator and ends in a posted notification and a completed progress. A
 * registrar at namespace scope offers the manager to the component container, which creates it
 * with its own context. Models of another kind, or without a language, are accepted and get a
 * negative answer or an error.
 */
#include "translator/lxk_translate_model_manager.h"

#include <algorithm>
#include <string>

#include "model_download/lxk_model_downloader.h"
#include "model_download/lxk_utilities.h"
#include "platform/component_container.h"
#include "platform/notification_center.h"
#include "translator/lxk_translate_language.h"
#include "translator/lxk_translate_model_loader.h"
#include "translator/lxk_translator.h"

namespace lexora {
namespace {

// Gives null both for a null pointer and for a remote model of another kind, so callers need only
// one check.
std::shared_ptr<LXKTranslateRemoteModel> AsTranslateModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model) {
  return std::dynamic_pointer_cast<LXKTranslateRemoteModel>(remote_model);
}

// No value means either not a translate model or a translate model of an unsupported language;
// callers treat the two alike.
std::optional<std::string> LanguageOf(const std::shared_ptr<LXKRemoteModel>& remote_model) {
  auto model = AsTranslateModel(remote_model);
  if (model == nullptr) return std::nullopt;
  return model->language();
}

}  // namespace

std::shared_ptr<LXKTranslateModelManager> LXKTranslateModelManager::initWithContext(
    const std::shared_ptr<LXKContext>& context) {
  // The constructor is private, so make_shared cannot reach it. The manager must be owned by a
  // shared_ptr, because the methods below call shared_from_this().
  auto manager = std::shared_ptr<LXKTranslateModelManager>(new LXKTranslateModelManager());
  // Kept as a weak pointer: the context's container keeps the manager, and a strong pointer back
  // would keep both alive forever.
  manager->context_ = context;
  return manager;
}

bool LXKTranslateModelManager::isModelDownloaded(
    const std::shared_ptr<LXKRemoteModel>& remote_model) {
  const std::optional<std::string> language = LanguageOf(remote_model);
  if (!language.has_value()) return false;
  return LXKTranslateModelLoader::isLanguageModelAvailableForLanguage(*language, context());
}

std::shared_ptr<platform::Progress> LXKTranslateModelManager::downloadModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model,
    const std::shared_ptr<LXKModelDownloadConditions>& conditions) {
  auto progress = std::make_shared<platform::Progress>(1, /*cancellable=*/false);
  // The language may be absent here. It is passed on as it is, and whatever error the translator
  // reports reaches the caller through the notification.
  auto options = std::make_shared<LXKTranslatorOptions>(LanguageOf(remote_model),
                                                        std::string(LXKTranslateLanguageEnglish));
  // Held until the download has answered, so the caller need not keep the translator.
  auto holder = std::make_shared<std::shared_ptr<LXKTranslator>>(
      LXKTranslator::translatorForContext(context(), options));
  // Keeps the manager alive until the download has answered, since the notification names it as
  // its object.
  auto self = shared_from_this();
  (*holder)->downloadModelIfNeededWithConditionsCompletion(
      conditions, [self, remote_model, progress, holder](LXKError error) {
        // The notification goes out before the progress completes, so whoever waits for the
        // progress finds the outcome already posted.
        self->postDownloadCompletionNotification(remote_model, error);
        progress->set_completed_unit_count(1);
        // The callback owns the holder, and the translator may own the callback while it works.
        // Emptying the holder breaks that ring and lets the translator go.
        holder->reset();
      });
  return progress;
}

void LXKTranslateModelManager::postDownloadCompletionNotification(
    const std::shared_ptr<LXKRemoteModel>& remote_model, const LXKError& error) {
  platform::UserInfo info;
  info[LXKModelDownloadUserInfoKeyRemoteModel] = remote_model;
  if (error == nullptr) {
    platform::NotificationCenter::Default().Post(LXKModelDownloadDidSucceedNotification,
                                                 shared_from_this(), std::move(info));
    return;
  }
  // The error entry is present only in the failure notification.
  info[LXKModelDownloadUserInfoKeyError] = error;
  platform::NotificationCenter::Default().Post(LXKModelDownloadDidFailNotification,
                                               shared_from_this(), std::move(info));
}

void LXKTranslateModelManager::deleteDownloadedModel(
    const std::shared_ptr<LXKRemoteModel>& remote_model,
    std::function<void(LXKError)> completion) {
  auto model = AsTranslateModel(remote_model);
  // This test must come before the loader lookup: English has no loader, so it would otherwise be
  // reported as unsupported. With no package to remove, the delete simply succeeds.
  if (model != nullptr && model->language() == std::string(LXKTranslateLanguageEnglish)) {
    LXKSafeDispatchOnMain([completion] {
      if (completion) completion(nullptr);
    });
    return;
  }
  auto loader = model != nullptr
                    ? LXKTranslateModelLoader::translateModelLoaderForTranslateModel(model, context())
                    : nullptr;
  if (loader == nullptr) {
    // A model without a language has no loader and nothing on disk to remove.
    LXKError error = lxk_invalidArgumentMLErrorWithDescription(
        "Asked to delete an unsupported language.");
    LXKSafeDispatchOnMain([completion, error] {
      if (completion) completion(error);
    });
    return;
  }
  // Wrapped because the caller may pass an empty function, which must not be called.
  loader->deleteDownloadedModelWithCompletion([completion](LXKError error) {
    if (completion) completion(error);
  });
}

std::vector<std::shared_ptr<LXKTranslateRemoteModel>> downloadedTranslateModels(
    const LXKModelManager& model_manager) {
  const std::shared_ptr<LXKContext> context = model_manager.context();
  auto all = LXKTranslateAllLanguages();
  std::vector<std::string> tags(all.begin(), all.end());
  // Sorted so that the result does not depend on the order in which the languages are listed.
  std::sort(tags.begin(), tags.end());
  std::vector<std::shared_ptr<LXKTranslateRemoteModel>> models;
  for (const std::string& tag : tags) {
    // English is added without asking the loader, so the result holds it even when no package is
    // installed.
    if (tag == LXKTranslateLanguageEnglish ||
        LXKTranslateModelLoader::isLanguageModelAvailableForLanguage(tag, context)) {
      models.push_back(LXKTranslateRemoteModel::translateRemoteModelWithLanguage(tag));
    }
  }
  return models;
}

namespace {

// Registers during static initialization, before any context exists. The manager itself is made
// later, when a container runs the creation block.
const platform::ComponentRegistrar kTranslateModelManagerRegistrar(
    "LXKTranslateModelManager", [] {
      platform::Component component;
      // The same address that a translate remote model returns as its protocol, which ties such a
      // model to this manager.
      component.protocol = &LXKTranslateModelManagerInterop;
      component.creation_block = [](platform::ComponentContainer& container,
                                    bool* is_cacheable) {
        *is_cacheable = true;
        return std::static_pointer_cast<platform::ComponentBase>(
            LXKTranslateModelManager::initWithContext(container.context_as<LXKContext>()));
      };
      return std::vector<platform::Component>{component};
    });

}  // namespace
}  // namespace lexora
