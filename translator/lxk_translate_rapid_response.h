// The rapid-response files of one language side of a translator: three small rule files
// (neural output fixes, sentences sent to the phrase-based decoder, whole-sentence
// answers) that correct a shipped package. Their bytes arrive as base64 text in the
// remote configuration, with defaults from the bundle resource
// "generated_rapid_response_client_defaults"; this class writes them into the language's
// dictionary directory and names those that exist in the DictSpec of a dictionary load.
// The bytes are opaque here; the engine parses them and copes with bad ones.
//
// Thread safety: refreshes and DictSpec updates run on a translator's queue under the
// translator class lock, so no two overlap; the remote configuration guards its own state.
#ifndef LEXORA_TRANSLATOR_LXK_TRANSLATE_RAPID_RESPONSE_H_
#define LEXORA_TRANSLATOR_LXK_TRANSLATE_RAPID_RESPONSE_H_

#include <memory>
#include <optional>
#include <string>

#include "model_download/lxk_context.h"
#include "model_download/lxk_remote_config.h"
#include "nlohmann/json.hpp"
#include "translating/offline/service/service.pb.h"
#include "translator/lxk_translate_language.h"

namespace lexora {

// Kinds of rule file, in refresh order.
enum LXKTranslateRapidResponseKind : int {
  LXKTranslateRapidResponseKindNMT = 0,
  LXKTranslateRapidResponseKindPBMT = 1,
  LXKTranslateRapidResponseKindSTT = 2,
};

class LXKTranslateRapidResponse {
 public:
  // initWithLanguage:toEnglish:context: the side's files live in the language's
  // dictionary directory in the context.
  static std::shared_ptr<LXKTranslateRapidResponse> initWithLanguage(
      const LXKTranslateLanguage& language, bool to_english,
      const std::shared_ptr<LXKContext>& context);
  // `model_dictionary_url` is the language's dictionary directory in its context;
  // `remote_config` defaults to the shared instance.
  LXKTranslateRapidResponse(const LXKTranslateLanguage& language, bool to_english,
                            std::string model_dictionary_url,
                            std::shared_ptr<LXKRemoteConfig> remote_config = nullptr);

  const std::string& modelDictionaryURL() const { return model_dictionary_url_; }
  // "<internal code>_en" toward English, "en_<internal code>" from English.
  const std::string& languagePair() const { return language_pair_; }

  // Starts a background refresh of the configuration, then brings the three files to the
  // values active now (a file that already holds its value is not written), stopping at
  // the first kind that fails. True when all three were refreshed.
  bool updateRapidResponseFiles();
  // Sets the rule-file path of each kind whose file exists.
  void updateDictSpec(translating::offline::service::DictSpec* dict_spec) const;

  // Registers the three texts as this pair's configuration defaults.
  void setConfigDefaultBase64ValuesWithNmt(const std::string& nmt, const std::string& pbmt,
                                           const std::string& stt);
  static void setRapidResponseFetchingEnabled(bool enabled);
  // When fetching is on: merges the defaults resource into the configuration defaults
  // and starts a fetch-and-activate run (returns at once).
  void fetchRapidResponse();
  // The parsed defaults resource; std::nullopt when it is missing, unreadable or not
  // JSON.
  static std::optional<nlohmann::json> rapidResponseDefaults();

  bool updateRapidResponseFileForKind(LXKTranslateRapidResponseKind kind);
  std::string pathURLForKind(LXKTranslateRapidResponseKind kind) const;
  std::string fileNameForKind(LXKTranslateRapidResponseKind kind) const;
  std::string remoteConfigKeyForKind(LXKTranslateRapidResponseKind kind) const;

 private:
  const std::shared_ptr<LXKRemoteConfig>& RemoteConfig() const { return remote_config_; }

  std::string model_dictionary_url_;
  std::string language_pair_;
  std::shared_ptr<LXKRemoteConfig> remote_config_;
};

}  // namespace lexora

#endif  // LEXORA_TRANSLATOR_LXK_TRANSLATE_RAPID_RESPONSE_H_
