// The entry of every translation: one translator per language pair and context. It makes
// sure the pair's packages are on disk (through the translate model loaders), loads them
// into the engine's dictionary manager on first use and answers each text with its
// translation or an error.
//
// Translators are cached per context and options, weakly: a translator lives while a
// caller (or a queued translation) holds it.
// Thread safety: public operations may be called on any thread; loading, translating and
// the pending download callbacks run on the translator's serial queue; dictionary loads
// of all translators take one process-wide lock; every answer runs on the main thread.
#ifndef LEXORA_TRANSLATOR_LXK_TRANSLATOR_H_
#define LEXORA_TRANSLATOR_LXK_TRANSLATOR_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "model_download/lxk_context.h"
#include "model_download/lxk_error.h"
#include "model_download/lxk_remote_model.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "translating/offline/service/service.pb.h"
#include "translator/lxk_translate_model_loader.h"
#include "translator/lxk_translate_rapid_response.h"

namespace lexora {

inline constexpr char kLXKInvalidOptionsException[] = "LXKInvalidOptions";
inline constexpr char kLXKTranslatorDictionaryVersion[] = "25";
// The longest text one translation takes, in bytes, for every pair. Every route answers a
// text of this length within seconds; longer texts are refused before any route sees
// them, so that neither the call nor the pair's later calls queued behind it wait on one
// huge text, and a caller may read no more of a longer text than this and a byte.
inline constexpr size_t kLXKMaxTextBytes = 65536;

class LXKTranslatorOptions {
 public:
  // Both tags are normalised; an unsupported tag becomes none.
  LXKTranslatorOptions(const std::optional<std::string>& source_language,
                       const std::optional<std::string>& target_language);

  const std::optional<std::string>& sourceLanguage() const { return source_language_; }
  const std::optional<std::string>& targetLanguage() const { return target_language_; }
  // "sourceLanguage: %@, targetLanguage: %@"; part of the translator cache key.
  std::string description() const;

 private:
  std::optional<std::string> source_language_;
  std::optional<std::string> target_language_;
};

// What a translator needs of the engine's dictionary manager. Results are DictErr values.
class LXKTranslatorDictionaryManager {
 public:
  virtual ~LXKTranslatorDictionaryManager() = default;
  virtual int32_t LoadDictionary(const translating::offline::service::DictSpec& spec) = 0;
  virtual int32_t LoadDictionaryBridged(const translating::offline::service::DictSpec& first,
                                        const translating::offline::service::DictSpec& second) = 0;
  virtual translating::offline::service::TranslateResponse DoTranslate(
      const translating::offline::service::TranslateRequest& request) = 0;
  // The cause of the last call that failed (a non-zero DictErr, a result of 2 or more):
  // its code and what the engine found (file, segment, check). OK when none is known.
  virtual absl::Status lastFailure() const { return absl::OkStatus(); }
};

// Domain of the underlying error that carries the engine's cause under a front-end error;
// its code is the cause's canonical status code.
inline constexpr char kLXKEngineErrorDomain[] = "lexora.engine";
using LXKTranslatorDictionaryManagerFactory =
    std::function<std::unique_ptr<LXKTranslatorDictionaryManager>()>;

// One download request: answered with the first error of any expected loader, or with
// none once every expected loader has reported.
class LXKPendingModelLoadCallback {
 public:
  LXKPendingModelLoadCallback(uint64_t expected_model_loaders_count,
                              std::function<void(LXKError)> completion)
      : expected_model_loaders_count_(expected_model_loaders_count),
        completion_(std::move(completion)) {}

  // The load of `model_loader` that this request waits for has the given ticket: an
  // earlier load of that loader (one queued before it) does not count.
  void expectLoad(const LXKTranslateModelLoader* model_loader, uint64_t ticket) {
    expected_tickets_[model_loader] = ticket;
  }
  // Returns whether the completion counts for this request. A ticket of 0 (unknown)
  // always counts.
  bool loadDidCompleteForModelLoader(const LXKTranslateModelLoader* model_loader,
                                     uint64_t ticket = 0) {
    auto it = expected_tickets_.find(model_loader);
    if (ticket != 0 && it != expected_tickets_.end() && ticket < it->second) return false;
    completed_model_loaders_.insert(model_loader);
    return true;
  }
  bool haveAllModelLoadersCompleted() const {
    return completed_model_loaders_.size() == expected_model_loaders_count_;
  }
  const std::function<void(LXKError)>& completion() const { return completion_; }

 private:
  uint64_t expected_model_loaders_count_;
  std::function<void(LXKError)> completion_;
  std::set<const LXKTranslateModelLoader*> completed_model_loaders_;
  std::map<const LXKTranslateModelLoader*, uint64_t> expected_tickets_;
};

class LXKTranslator : public std::enable_shared_from_this<LXKTranslator> {
 public:
  using TranslationCompletion = std::function<void(std::optional<std::string>, LXKError)>;

  // The translator of the default context.
  static std::shared_ptr<LXKTranslator> translatorWithOptions(
      const std::shared_ptr<LXKTranslatorOptions>& options);
  // The cached translator of (context, options), else a new one. Throws LXKException
  // "LXKInvalidOptions" for null options.
  static std::shared_ptr<LXKTranslator> translatorForContext(
      const std::shared_ptr<LXKContext>& context,
      const std::shared_ptr<LXKTranslatorOptions>& options);
  static std::string keyForContext(const std::shared_ptr<LXKContext>& context,
                                   const LXKTranslatorOptions& options);
  static std::string translateRootDirectoryURL();

  // Where translators made from now on get their dictionary manager (an empty function
  // restores the engine's).
  static void setDictionaryManagerFactory(LXKTranslatorDictionaryManagerFactory factory);
  // Replaces the start of a loader's load for translators made from now on (an empty
  // function restores loadWithConditions).
  static void setModelLoadStarterForTesting(
      std::function<void(LXKTranslateModelLoader&,
                         const std::shared_ptr<LXKModelDownloadConditions>&)>
          starter);

  ~LXKTranslator();

  // The completion runs once on the main thread (at once when called there and the
  // answer needs no dictionary).
  void translateText(const std::optional<std::string>& text, TranslationCompletion completion);
  void downloadModelIfNeededWithConditionsCompletion(
      const std::shared_ptr<LXKModelDownloadConditions>& conditions,
      std::function<void(LXKError)> completion);
  void downloadModelIfNeededWithCompletion(std::function<void(LXKError)> completion);

  const std::shared_ptr<LXKTranslatorOptions>& options() const { return options_; }
  const std::vector<std::shared_ptr<LXKTranslateModelLoader>>& modelLoaders() const {
    return model_loaders_;
  }
  const std::vector<std::string>& dictionaryPaths() const { return dictionary_paths_; }

  // Internal steps, on the translator's queue.
  std::vector<std::shared_ptr<LXKTranslateRapidResponse>> rapidResponses() const;
  bool loadDictionaryWithError(LXKError* error, int32_t* dictionary_error_code);
  std::optional<std::string> translationForText(const std::optional<std::string>& text,
                                                LXKError* error,
                                                int32_t* translate_result_status_code);
  void receiveModelLoadingDidCompleteNotification(const platform::Notification& notification);

  static std::vector<std::shared_ptr<LXKTranslateModelLoader>> modelLoadersFromOptions(
      const LXKTranslatorOptions& options, const std::shared_ptr<LXKContext>& context);
  static std::vector<std::string> dictionaryPathsFromModelLoaders(
      const std::vector<std::shared_ptr<LXKTranslateModelLoader>>& model_loaders);

 private:
  LXKTranslator() = default;
  static std::shared_ptr<LXKTranslator> initWithContextOptions(
      const std::shared_ptr<LXKContext>& context,
      const std::shared_ptr<LXKTranslatorOptions>& options);
  bool SameLanguages() const;

  std::unique_ptr<LXKTranslatorDictionaryManager> dictionary_manager_;
  bool is_dictionary_loaded_ = false;
  std::weak_ptr<LXKContext> context_;
  std::shared_ptr<LXKTranslatorOptions> options_;
  std::shared_ptr<platform::DispatchQueue> translator_serial_queue_;
  std::vector<std::string> dictionary_paths_;
  std::vector<std::shared_ptr<LXKTranslateModelLoader>> model_loaders_;
  std::vector<std::shared_ptr<LXKPendingModelLoadCallback>> pending_model_load_callbacks_;
  // The last load of each loader that ended, by ticket, with its error (serial queue).
  std::map<const LXKTranslateModelLoader*, std::pair<uint64_t, LXKError>> completed_loads_;
  std::vector<platform::ScopedObservation> observations_;
  std::function<void(LXKTranslateModelLoader&, const std::shared_ptr<LXKModelDownloadConditions>&)>
      load_starter_;
};

}  // namespace lexora

#endif  // LEXORA_TRANSLATOR_LXK_TRANSLATOR_H_
