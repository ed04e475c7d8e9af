// The plug-in "Translate": the web layer's way to the translator layer. Its methods:
//   translate             {"source": tag, "target": tag, "text": "..."} -> {"text": "..."}
//   downloadModelIfNeeded {"source": tag, "target": tag, "allowsCellularAccess": bool,
//                          "allowsBackgroundDownloading": bool} -> {}
//   deleteDownloadedModel {"language": tag} -> {}
//   downloadedModels      {} -> {"languages": [tag, ...]}
// Errors keep the translator's domain, code and message. The two public download
// notifications go to the web layer as events of the same names, with
// {"model": <model name>, "language": tag?, "error": {...}?}.
//
// Thread safety: calls arrive on the main thread; the translator answers there too.
#ifndef LEXORA_APP_TRANSLATE_PLUGIN_H_
#define LEXORA_APP_TRANSLATE_PLUGIN_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/web_host.h"
#include "model_download/lxk_error.h"
#include "platform/notification_center.h"
#include "translator/lxk_translator.h"

namespace lexora::app {

inline constexpr char kTranslatePluginName[] = "Translate";

// The tag the translator supports for a tag as a person types it: case does not matter, and
// a region or script subtag is dropped ("DE", "de-DE", "en_US" give "de" and "en"; "zh-TW"
// and "zh-Hant" give "zh", the one Chinese the translator has). The typed tag itself when
// no supported language fits, so that the translator refuses it.
std::string ReduceLanguageTag(std::string_view typed);

// A message as shown to a user: paths under the data home are written relative to it.
std::string UserFacingText(std::string_view text);

// Translates `text` from `source` to `target` through the default context's translator.
// The completion runs once, on the main thread, with the translation or an error.
void TranslateWithTags(const std::optional<std::string>& source,
                       const std::optional<std::string>& target,
                       const std::optional<std::string>& text,
                       std::function<void(std::optional<std::string>, LXKError)> completion);

// Downloads the pair's model if needed; the completion runs once, on the main thread. The
// translator is returned so that the caller can hold it until the download has answered.
std::shared_ptr<LXKTranslator> DownloadWithTags(const std::optional<std::string>& source,
                                                const std::optional<std::string>& target,
                                                bool allows_cellular_access,
                                                bool allows_background_downloading,
                                                std::function<void(LXKError)> completion);

// Deletes the language's downloaded model; the completion runs once, on the main thread.
void DeleteLanguage(const std::optional<std::string>& language,
                    std::function<void(LXKError)> completion);

// The languages whose models are on the device.
std::vector<std::string> DownloadedLanguages();

class WebHostTranslatePlugin : public WebHostPlugin {
 public:
  void handleCall(const std::shared_ptr<WebHostCall>& call) override;
  void load(const std::shared_ptr<WebHostBridge>& bridge) override;
  // Idle once no model loader has a load or delete under way.
  void whenIdle(std::function<void()> done) override;

 private:
  std::vector<platform::ScopedObservation> observations_;
  // Translators of requested downloads, by translator key: a download is answered only
  // while its translator lives.
  std::map<std::string, std::shared_ptr<LXKTranslator>> translators_;
};

}  // namespace lexora::app

#endif  // LEXORA_APP_TRANSLATE_PLUGIN_H_
