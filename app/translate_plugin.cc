/*
 * Carries out the web layer's translation calls and sends the outcome back. handleCall checks the
 * option types, then passes the values to the free functions, whose completions settle the call
 * with a result or an error. Language tags reach the translator just as the call gave them;
 * ReduceLanguageTag takes no part on this path. Separately, load subscribes to the download
 * notifications and forwards them to the bridge as events, while whenIdle delays the bridge's
 * finish until the model loaders are quiet.
 */
#include "app/translate_plugin.h"

#include <map>
#include <utility>

#include "absl/strings/ascii.h"
#include "model_download/lxk_model_downloader.h"
#include "model_download/lxk_model_manager.h"
#include "model_download/lxk_remote_model.h"
#include "platform/files.h"
#include "translator/lxk_translate_language.h"
#include "translator/lxk_translate_model_loader.h"
#include "translator/lxk_translate_model_manager.h"
#include "translator/lxk_translate_remote_model.h"
#include "translator/lxk_translator.h"

namespace lexora::app {
namespace {

constexpr int64_t kInvalidArgument = 3;
constexpr int64_t kUnimplemented = 12;

// {"domain", "code", "message"}, with the engine's cause under "cause" when it is known.
nlohmann::json ErrorJSON(const LXKError& error) {
  nlohmann::json json = {{"domain", error->domain},
                         {"code", error->code},
                         {"message", UserFacingText(error->localized_description)}};
  // Each underlying error nests one level deeper, so a chain of three gives cause.cause, and the
  // recursion puts every level's message through UserFacingText.
  if (error->underlying != nullptr) json["cause"] = ErrorJSON(error->underlying);
  return json;
}

void Reject(const std::shared_ptr<WebHostCall>& call, const LXKError& error) {
  call->rejectWithError(ErrorJSON(error));
}

// Reads an optional string option: absent or null is none; any other type is refused
// with an answer to the call.
bool StringOption(const std::shared_ptr<WebHostCall>& call, const std::string& key,
                  std::optional<std::string>* value) {
  const nlohmann::json& options = call->options();
  auto it = options.find(key);
  // The output is left untouched here, so the caller's optional stays empty, which differs from an
  // empty string: that counts as given.
  if (it == options.end() || it->is_null()) return true;
  if (!it->is_string()) {
    call->reject(kWebHostErrorDomain, kInvalidArgument, "Option " + key + " must be a string.");
    return false;
  }
  *value = it->get<std::string>();
  return true;
}

// The return value says whether the option was acceptable; the setting itself comes back through
// value. Types are not converted, so 1 or the string "true" is refused.
bool BoolOption(const std::shared_ptr<WebHostCall>& call, const std::string& key, bool fallback,
                bool* value) {
  const nlohmann::json& options = call->options();
  auto it = options.find(key);
  *value = fallback;
  if (it == options.end() || it->is_null()) return true;
  if (!it->is_boolean()) {
    call->reject(kWebHostErrorDomain, kInvalidArgument, "Option " + key + " must be a boolean.");
    return false;
  }
  *value = it->get<bool>();
  return true;
}

std::shared_ptr<LXKTranslator> TranslatorFor(const std::optional<std::string>& source,
                                             const std::optional<std::string>& target) {
  return LXKTranslator::translatorWithOptions(
      std::make_shared<LXKTranslatorOptions>(source, target));
}

nlohmann::json DownloadEventData(const platform::Notification& notification) {
  nlohmann::json data = nlohmann::json::object();
  auto model = notification.Get<std::shared_ptr<LXKRemoteModel>>(
      LXKModelDownloadUserInfoKeyRemoteModel);
  if (model.has_value() && *model != nullptr) {
    data["model"] = (*model)->name();
    // The language is read through the translate model type; a remote model of another type goes
    // out with its name alone.
    if (auto translate = std::dynamic_pointer_cast<LXKTranslateRemoteModel>(*model);
        translate != nullptr && translate->language().has_value()) {
      data["language"] = *translate->language();
    }
  }
  auto error = notification.Get<LXKError>(LXKModelDownloadUserInfoKeyError);
  if (error.has_value() && *error != nullptr) data["error"] = ErrorJSON(*error);
  return data;
}

}  // namespace

std::string ReduceLanguageTag(std::string_view typed) {
  const std::string lower = absl::AsciiStrToLower(absl::string_view(typed.data(), typed.size()));
  // The whole tag is tried before its first part, so a supported tag that has a subtag itself wins
  // over the shorter one.
  if (auto tag = LXKTranslateNormalizeLanguageTag(lower); tag.has_value()) return *tag;
  const std::string primary = lower.substr(0, lower.find_first_of("-_"));
  // Without a separator the primary part is the whole tag, and the lookup that just failed is not
  // repeated. For "de-DE", lower is "de-de" and primary is "de", 2 characters against 5, so "de"
  // is looked up.
  if (primary.size() < lower.size()) {
    if (auto tag = LXKTranslateNormalizeLanguageTag(primary); tag.has_value()) return *tag;
  }
  return std::string(typed);
}

std::string UserFacingText(std::string_view text) {
  // Paths are joined to the data home without its trailing slashes, however it was given.
  std::string root = platform::files::DataRoot();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // With the root directory as data home, the loop below would strip slashes from unrelated paths.
  if (root == "/") return std::string(text);
  // The closing slash keeps a sibling from matching: with /data/app as the home, /data/app2/x
  // stays whole, while "open /data/app//m/x" becomes "open m/x".
  root += '/';
  std::string shown;
  size_t from = 0;
  for (size_t at = text.find(root); at != std::string_view::npos; at = text.find(root, from)) {
    shown.append(text.substr(from, at - from));
    from = at + root.size();
    while (from < text.size() && text[from] == '/') ++from;
  }
  shown.append(text.substr(from));
  return shown;
}

void TranslateWithTags(const std::optional<std::string>& source,
                       const std::optional<std::string>& target,
                       const std::optional<std::string>& text,
                       std::function<void(std::optional<std::string>, LXKError)> completion) {
  // The queued translation holds the translator until it has answered.
  TranslatorFor(source, target)->translateText(text, std::move(completion));
}

std::shared_ptr<LXKTranslator> DownloadWithTags(const std::optional<std::string>& source,
                                                const std::optional<std::string>& target,
                                                bool allows_cellular_access,
                                                bool allows_background_downloading,
                                                std::function<void(LXKError)> completion) {
  auto translator = TranslatorFor(source, target);
  translator->downloadModelIfNeededWithConditionsCompletion(
      std::make_shared<LXKModelDownloadConditions>(allows_cellular_access,
                                                   allows_background_downloading),
      std::move(completion));
  return translator;
}

void DeleteLanguage(const std::optional<std::string>& language,
                    std::function<void(LXKError)> completion) {
  LXKModelManager::modelManager()->deleteDownloadedModel(
      LXKTranslateRemoteModel::translateRemoteModelWithLanguage(language), std::move(completion));
}

std::vector<std::string> DownloadedLanguages() {
  std::vector<std::string> languages;
  for (const auto& model : downloadedTranslateModels(*LXKModelManager::modelManager())) {
    if (model->language().has_value()) languages.push_back(*model->language());
  }
  return languages;
}

void WebHostTranslatePlugin::load(const std::shared_ptr<WebHostBridge>& bridge) {
  auto& center = platform::NotificationCenter::Default();
  for (const char* name :
       {LXKModelDownloadDidSucceedNotification, LXKModelDownloadDidFailNotification}) {
    // The bridge owns this plug-in; a strong pointer in the observer would keep the bridge alive
    // for as long as the observer is registered, and the plug-in with it.
    std::weak_ptr<WebHostBridge> weak = bridge;
    auto token = center.AddObserver(name, nullptr,
                                    [weak, event = std::string(name)](
                                        const platform::Notification& notification) {
                                      if (auto bridge = weak.lock()) {
                                        bridge->notifyListeners(event,
                                                                DownloadEventData(notification));
                                      }
                                    });
    // Each load adds two observers, so loading the same plug-in object twice would send every
    // event twice.
    observations_.emplace_back(&center, token);
  }
}

void WebHostTranslatePlugin::whenIdle(std::function<void()> done) {
  // The bridge counts one done from each plug-in before it finishes; a done that never ran would
  // keep the main loop from being quit.
  LXKTranslateModelLoader::notifyWhenAllLoadersIdle(std::move(done));
}

void WebHostTranslatePlugin::handleCall(const std::shared_ptr<WebHostCall>& call) {
  const std::string& method = call->method();
  if (method == "translate") {
    std::optional<std::string> source, target, text;
    // The checks stop at the first refused option, so a call with several bad ones gets a single
    // rejection.
    if (!StringOption(call, "source", &source) || !StringOption(call, "target", &target) ||
        !StringOption(call, "text", &text)) {
      return;
    }
    // The captured pointer keeps the call alive once handleCall has returned. The bridge counts
    // the call as pending until it is answered, so a path that never settles it would hold up the
    // finish.
    TranslateWithTags(source, target, text,
                      [call](std::optional<std::string> translation, LXKError error) {
                        if (error != nullptr) return Reject(call, error);
                        call->resolve({{"text", translation.value_or("")}});
                      });
    return;
  }
  if (method == "downloadModelIfNeeded") {
    std::optional<std::string> source, target;
    bool cellular = true, background = false;
    if (!StringOption(call, "source", &source) || !StringOption(call, "target", &target) ||
        !BoolOption(call, "allowsCellularAccess", true, &cellular) ||
        !BoolOption(call, "allowsBackgroundDownloading", false, &background)) {
      return;
    }
    // The plug-in keeps the pair's translator, so a download outlives no caller's hold.
    auto translator = DownloadWithTags(source, target, cellular, background,
                                       [call](LXKError error) {
                                         if (error != nullptr) return Reject(call, error);
                                         call->resolve();
                                       });
    // Entries are not erased here, so the map grows with the number of distinct keys, not with the
    // number of requests.
    translators_[LXKTranslator::keyForContext(LXKContext::defaultContext(),
                                              *translator->options())] = translator;
    return;
  }
  if (method == "deleteDownloadedModel") {
    std::optional<std::string> language;
    if (!StringOption(call, "language", &language)) return;
    DeleteLanguage(language, [call](LXKError error) {
      if (error != nullptr) return Reject(call, error);
      call->resolve();
    });
    return;
  }
  if (method == "downloadedModels") {
    // Answered at once, without a completion; having no models gives an empty list, not an error.
    call->resolve({{"languages", DownloadedLanguages()}});
    return;
  }
  call->reject(kWebHostErrorDomain, kUnimplemented, "Method " + method + " is not implemented.");
}

}  // namespace lexora::app
