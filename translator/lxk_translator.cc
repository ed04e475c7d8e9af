/*
 * Translates texts and fetches models for one language pair, with live translators shared through
 * a process-wide table of weak pointers. A text passes its input checks, then the pair's packages
 * are loaded if they are not yet, and then the dictionary manager translates it. A pair without
 * English is bridged through it, which takes two packages instead of one. Downloads start their
 * loads on the caller's thread, but the bookkeeping of which load has ended runs on the same
 * serial queue as the translations, so it needs no lock. Engine failures travel as a status and
 * end up as the underlying error of what the caller gets.
 */
#include "translator/lxk_translator.h"

#include <initializer_list>
#include <map>
#include <mutex>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/error_lines.h"
#include "base/logging.h"
#include "base/strings.h"
#include "model_download/lxk_format.h"
#include "model_download/lxk_log.h"
#include "model_download/lxk_utilities.h"
#include "platform/bundle.h"
#include "platform/files.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"
#include "translator/lxk_translate_language.h"
#include "translator/lxk_translate_remote_model.h"
#include "unicode/putil.h"

namespace lexora {
namespace {

using translating::native_app::mergeddict::AppTranslateRequest;
using translating::offline::service::DictSpec;
using translating::offline::service::TranslateRequest;
using translating::offline::service::TranslateResponse;

constexpr char kTranslatorQueueLabel[] =
    "com.corvane.emberlyml.naturalLanguage.translator.translation";
constexpr char kCompletionNilFormat[] = "Completion handler was nil: %@.";
constexpr char kUnsupportedTranslate[] = "Asked to translate an unsupported language.";
constexpr char kUnsupportedDownload[] = "Asked to download an unsupported language.";
constexpr char kInternalModelError[] = "Translator internal model error.";
constexpr char kEnglish[] = "en";
constexpr char kInvalidUtf8[] = "Input text must be valid UTF-8.";
// Load results the front end reads as missing model files.
constexpr int32_t kDictErrFileMissing = 1;
constexpr int32_t kDictErrMissingModelFiles = 8;
// What a translator without an engine reports: the engine's bad-data value.
constexpr int32_t kDictErrNoEngine = 2;

// The canonical code of a failed load's DictErr.
absl::StatusCode LoadFailureCode(int32_t dict_err) {
  // Loaded asks for a code only when dict_err is not 0; a 0 would fall to the default and read as
  // kInternal.
  switch (dict_err) {
    case kDictErrFileMissing:
    case kDictErrMissingModelFiles:
      return absl::StatusCode::kNotFound;
    case kDictErrNoEngine:
      return absl::StatusCode::kDataLoss;
    default:
      return absl::StatusCode::kInternal;
  }
}

// The canonical code of a failed translation's result.
absl::StatusCode TranslateFailureCode(int result) {
  // DoTranslate asks only for results from RESULT_ERROR_CORRUPTED upwards; one without a case of
  // its own becomes kInternal.
  switch (result) {
    case translating::offline::service::RESULT_ERROR_CORRUPTED:
      return absl::StatusCode::kDataLoss;
    case translating::offline::service::RESULT_ERROR_INVALID_ARGUMENT:
      return absl::StatusCode::kInvalidArgument;
    case translating::offline::service::RESULT_ERROR_NOT_READY:
      return absl::StatusCode::kFailedPrecondition;
    case translating::offline::service::RESULT_ERROR_OFFLINE_FILE_NOT_FOUND:
      return absl::StatusCode::kNotFound;
    case translating::offline::service::RESULT_ERROR_UNSUPPORTED_DECODER_PROCESS_MODE:
      return absl::StatusCode::kUnimplemented;
    default:
      return absl::StatusCode::kInternal;
  }
}

// The engine's manager, as translators use it unless a test stands in for it. The engine
// reports a failure as a number and names its cause in an error line; this is where both
// become one status.
// What -v shows of one call: the packages, the route and the time.
class EngineDictionaryManager : public LXKTranslatorDictionaryManager {
 public:
  int32_t LoadDictionary(const DictSpec& spec) override {
    // Declared before the engine call, so that it is in place while the engine runs.
    lexora::ErrorLineCollector causes;
    const absl::Time start = absl::Now();
    // The load runs while the arguments are evaluated, so it has ended by the time Loaded reads
    // causes through its reference.
    const int32_t dict_err = Loaded(manager_.LoadDictionary(spec), causes);
    if (dict_err == 0) LogLoaded({&spec}, start);
    return dict_err;
  }
  int32_t LoadDictionaryBridged(const DictSpec& first, const DictSpec& second) override {
    lexora::ErrorLineCollector causes;
    const absl::Time start = absl::Now();
    const int32_t dict_err = Loaded(manager_.LoadDictionaryBridged(first, second), causes);
    if (dict_err == 0) LogLoaded({&first, &second}, start);
    return dict_err;
  }
  TranslateResponse DoTranslate(const TranslateRequest& request) override {
    lexora::ErrorLineCollector causes;
    const absl::Time start = absl::Now();
    TranslateResponse response = manager_.DoTranslate(request);
    // The log line gives the size of the text, not its content.
    LX_LOG(INFO) << "Translated " << request.text().size() << " bytes in "
                 << absl::ToDoubleMilliseconds(absl::Now() - start) << " ms by the route "
                 << translating::offline::service::Source_Name(response.execution_info().source())
                 << ", result " << translating::offline::service::Result_Name(response.result());
    const int result = response.result();
    // A result below this bound leaves last_failure_ untouched, so a cause from an earlier call
    // may still stand there. Read lastFailure only right after a call that failed.
    if (result >= translating::offline::service::RESULT_ERROR_CORRUPTED) {
      last_failure_ = absl::Status(
          TranslateFailureCode(result),
          causes.Joined(absl::StrCat("the engine answered with result ",
                                     translating::offline::service::Result_Name(response.result()))));
    }
    return response;
  }
  absl::Status lastFailure() const override { return last_failure_; }

 private:
  // Joins the packages into one line: a bridged load from directories ending in a and b reads
  // "de-en (a) and en-fr (b)". The pointers need to live only for the call.
  static void LogLoaded(std::initializer_list<const DictSpec*> specs, absl::Time start) {
    std::string packages;
    for (const DictSpec* spec : specs) {
      absl::StrAppend(&packages, packages.empty() ? "" : " and ", spec->source_language(), "-",
                      spec->target_language(), " (", platform::files::BaseName(spec->dictionary_dir()), ")");
    }
    LX_LOG(INFO) << "Loaded " << packages << " in "
                 << absl::ToDoubleMilliseconds(absl::Now() - start) << " ms";
  }

  // Passes dict_err through unchanged and, on failure, records the status that lastFailure later
  // hands out. Both load methods go through here, so they report in the same way.
  int32_t Loaded(int32_t dict_err, const lexora::ErrorLineCollector& causes) {
    if (dict_err != 0) {
      last_failure_ = absl::Status(
          LoadFailureCode(dict_err),
          causes.Joined(absl::StrCat("the dictionary load failed with DictErr ", dict_err)));
    }
    return dict_err;
  }

  // Each translator gets its own EngineDictionaryManager, so a loaded dictionary and its last
  // failure belong to one pair.
  translating::native_app::mergeddict::DictionaryManager manager_;
  absl::Status last_failure_;
};

// The engine's cause as the underlying error of a front-end error; none when not known.
LXKError EngineCause(const absl::Status& cause) {
  // A null result leaves the front-end error without an underlying one.
  if (cause.ok()) return nullptr;
  return platform::Error::Make(kLXKEngineErrorDomain, static_cast<int64_t>(cause.code()),
                               std::string(cause.message()));
}

// Whether the text holds anything to translate: a letter, a digit, a sign.
bool HasContent(std::string_view text) {
  // Only these six ASCII characters count as blank: " \n" has no content, while "." has, and so
  // has a multi-byte space such as U+00A0. An empty text has none.
  return text.find_first_not_of(" \t\r\n\f\v") != std::string_view::npos;
}

// mu guards the map. The weak pointers keep no translator alive; an expired entry stays until its
// key is asked for again and is then overwritten.
struct TranslatorTable {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<LXKTranslator>> translators;
};

TranslatorTable& Table() {
  // Built once, on first use, and never freed, so it can still be used while other static objects
  // are destroyed at exit.
  static TranslatorTable* const table = new TranslatorTable();
  return *table;
}

// Dictionary loads and rule-file rewrites of all translators never overlap.
std::mutex& ClassLock() {
  static std::mutex* const mu = new std::mutex();
  return *mu;
}

// mu guards both functions. A translator reads them once, when it is made, so a later change does
// not reach translators that already exist.
struct Hooks {
  std::mutex mu;
  LXKTranslatorDictionaryManagerFactory factory;
  std::function<void(LXKTranslateModelLoader&, const std::shared_ptr<LXKModelDownloadConditions>&)>
      load_starter;
};

Hooks& TheHooks() {
  static Hooks* const hooks = new Hooks();
  return *hooks;
}

// ICU's data directory is global and setting it is not thread-safe, so it is set once, before the
// first translator is made.
void SetIcuDataDirectory() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string directory =
        platform::Bundle::Main().resource_directory() + "/" + kLXKTranslateResourceBundle;
    u_setDataDirectory(directory.c_str());
  });
}

}  // namespace

// Normalising here also decides sharing: two spellings that normalise to the same tag give the
// same description, hence the same cache key and the same translator.
LXKTranslatorOptions::LXKTranslatorOptions(const std::optional<std::string>& source_language,
                                           const std::optional<std::string>& target_language)
    : source_language_(LXKTranslateNormalizeLanguageTag(source_language)),
      target_language_(LXKTranslateNormalizeLanguageTag(target_language)) {}

std::string LXKTranslatorOptions::description() const {
  return LXKStringWithFormat("sourceLanguage: %@, targetLanguage: %@", source_language_,
                             target_language_);
}

void LXKTranslator::setDictionaryManagerFactory(LXKTranslatorDictionaryManagerFactory factory) {
  std::lock_guard<std::mutex> lock(TheHooks().mu);
  TheHooks().factory = std::move(factory);
}

void LXKTranslator::setModelLoadStarterForTesting(
    std::function<void(LXKTranslateModelLoader&, const std::shared_ptr<LXKModelDownloadConditions>&)>
        starter) {
  std::lock_guard<std::mutex> lock(TheHooks().mu);
  TheHooks().load_starter = std::move(starter);
}

std::shared_ptr<LXKTranslator> LXKTranslator::translatorWithOptions(
    const std::shared_ptr<LXKTranslatorOptions>& options) {
  return translatorForContext(LXKContext::defaultContext(), options);
}

std::string LXKTranslator::keyForContext(const std::shared_ptr<LXKContext>& context,
                                         const LXKTranslatorOptions& options) {
  // For a context named "app" the key looks like "app|sourceLanguage: de, targetLanguage: fr". The
  // direction is part of it, so de to fr and fr to de are two translators.
  return LXKStringWithFormat("%@|%@", context != nullptr ? context->name() : std::string("(null)"),
                             options.description());
}

std::shared_ptr<LXKTranslator> LXKTranslator::translatorForContext(
    const std::shared_ptr<LXKContext>& context,
    const std::shared_ptr<LXKTranslatorOptions>& options) {
  SetIcuDataDirectory();
  if (options == nullptr) {
    throw LXKException(kLXKInvalidOptionsException, "Options must not be nil.");
  }
  TranslatorTable& table = Table();
  // Held from the lookup to the insertion, so two threads asking for the same key at once get the
  // same translator, not one each.
  std::lock_guard<std::mutex> lock(table.mu);
  const std::string key = keyForContext(context, *options);
  if (auto it = table.translators.find(key); it != table.translators.end()) {
    // lock() gives null when the last holder has let go; the code then makes a new translator and
    // replaces the expired entry.
    if (auto translator = it->second.lock()) return translator;
  }
  auto translator = initWithContextOptions(context, options);
  table.translators[key] = translator;
  return translator;
}

std::string LXKTranslator::translateRootDirectoryURL() {
  return LXKTranslateModelLoader::translateRootDirectoryURL();
}

std::shared_ptr<LXKTranslator> LXKTranslator::initWithContextOptions(
    const std::shared_ptr<LXKContext>& context,
    const std::shared_ptr<LXKTranslatorOptions>& options) {
  // The constructor is private, so make_shared cannot reach it. The fields are filled in
  // afterwards because the observers below need a weak pointer, which exists only once a
  // shared_ptr owns the object.
  auto translator = std::shared_ptr<LXKTranslator>(new LXKTranslator());
  translator->context_ = context;
  translator->options_ = options;
  {
    // The factory is called with this lock held, so it must not call setDictionaryManagerFactory
    // or setModelLoadStarterForTesting, which take the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(TheHooks().mu);
    translator->dictionary_manager_ = TheHooks().factory
                                          ? TheHooks().factory()
                                          : std::make_unique<EngineDictionaryManager>();
    translator->load_starter_ = TheHooks().load_starter;
  }
  translator->translator_serial_queue_ = platform::DispatchQueue::CreateSerial(kTranslatorQueueLabel);
  // Equal languages need no dictionary, so the flag starts out true and no load is tried;
  // modelLoadersFromOptions gives such a pair no loaders either.
  translator->is_dictionary_loaded_ = translator->SameLanguages();
  translator->model_loaders_ = modelLoadersFromOptions(*options, context);
  // Built from the loaders in their order, so path i belongs to loader i; loadDictionaryWithError
  // relies on that.
  translator->dictionary_paths_ = dictionaryPathsFromModelLoaders(translator->model_loaders_);
  std::weak_ptr<LXKTranslator> weak = translator;
  for (const auto& loader : translator->model_loaders_) {
    auto& center = platform::NotificationCenter::Default();
    // Each observer hears one loader only. It is registered before the translator is handed out,
    // so the end of a load started through this translator cannot be missed. The weak pointer
    // avoids a cycle in which the translator's own observations would keep it alive.
    translator->observations_.emplace_back(
        &center, center.AddObserver(kLXKTranslateModelLoadingDidCompleteNotification, loader.get(),
                                    [weak](const platform::Notification& notification) {
                                      if (auto self = weak.lock()) {
                                        self->receiveModelLoadingDidCompleteNotification(
                                            notification);
                                      }
                                    }));
  }
  return translator;
}

LXKTranslator::~LXKTranslator() = default;

bool LXKTranslator::SameLanguages() const {
  // Two missing languages also compare equal. That is why translateText and the download check
  // has_value first; otherwise an unsupported pair would pass as one that needs no work.
  return options_->sourceLanguage() == options_->targetLanguage();
}

std::vector<std::shared_ptr<LXKTranslateModelLoader>> LXKTranslator::modelLoadersFromOptions(
    const LXKTranslatorOptions& options, const std::shared_ptr<LXKContext>& context) {
  // The source comes first, then the target, and English has no loader: de to fr gives de and fr,
  // while en to fr and fr to en give just fr.
  std::vector<std::shared_ptr<LXKTranslateModelLoader>> loaders;
  if (options.sourceLanguage() == options.targetLanguage()) return loaders;
  for (const auto& language : {options.sourceLanguage(), options.targetLanguage()}) {
    if (!language.has_value() || *language == kEnglish) continue;
    auto loader = LXKTranslateModelLoader::translateModelLoaderForTranslateModel(
        LXKTranslateRemoteModel::translateRemoteModelWithLanguage(language), context);
    if (loader != nullptr) loaders.push_back(loader);
  }
  return loaders;
}

std::vector<std::string> LXKTranslator::dictionaryPathsFromModelLoaders(
    const std::vector<std::shared_ptr<LXKTranslateModelLoader>>& model_loaders) {
  std::vector<std::string> paths;
  for (const auto& loader : model_loaders) paths.push_back(loader->modelDictionaryURL());
  return paths;
}

std::vector<std::shared_ptr<LXKTranslateRapidResponse>> LXKTranslator::rapidResponses() const {
  std::vector<std::shared_ptr<LXKTranslateRapidResponse>> responses;
  // Null when the context is gone, since the translator holds it weakly.
  auto context = context_.lock();
  const auto& source = options_->sourceLanguage();
  const auto& target = options_->targetLanguage();
  if (source.has_value() && *source != kEnglish) {
    // The flag is true for the source, whose package leads into English, and false for the target,
    // whose package leads out of it. The order matches that of the dictionary paths.
    responses.push_back(LXKTranslateRapidResponse::initWithLanguage(*source, true, context));
  }
  if (target.has_value() && *target != kEnglish) {
    responses.push_back(LXKTranslateRapidResponse::initWithLanguage(*target, false, context));
  }
  return responses;
}

void LXKTranslator::translateText(const std::optional<std::string>& text,
                                  TranslationCompletion completion) {
  // Without a completion there is nobody to answer, so the call ends with a log line.
  if (!completion) {
    LXKLog(LXKLogLevelWarning, 21000, kCompletionNilFormat, "translateText");
    return;
  }
  if (!options_->sourceLanguage().has_value() || !options_->targetLanguage().has_value()) {
    LXKLogMessage(LXKLogLevelWarning, 21001, kUnsupportedTranslate);
    LXKError error = lxk_invalidArgumentMLErrorWithDescription(kUnsupportedTranslate);
    LXKSafeDispatchOnMain([completion, error] { completion(std::nullopt, error); });
    return;
  }
  if (SameLanguages()) {
    // A missing text is refused here too, never answered with neither text nor error, and
    // so is a text over the length limit, which holds for every pair.
    LXKError error;
    // A text within the limit comes back unchanged. The other two cases go to translationForText
    // just for their error, and it returns before it touches the dictionary, so this is fine on
    // the caller's thread.
    std::optional<std::string> answer = text.has_value() && text->size() <= kLXKMaxTextBytes
                                            ? text
                                            : translationForText(text, &error, nullptr);
    LXKSafeDispatchOnMain([completion, answer, error] { completion(answer, error); });
    return;
  }
  // A strong pointer, unlike the weak one of the download: the caller may drop the translator
  // right after this call and the queued text is still answered.
  auto self = shared_from_this();
  translator_serial_queue_->Async([self, text, completion] {
    LXKError error;
    int32_t status = 0;
    std::optional<std::string> translation = self->translationForText(text, &error, &status);
    LXKSafeDispatchOnMain([completion, translation, error] { completion(translation, error); });
  });
}

std::optional<std::string> LXKTranslator::translationForText(
    const std::optional<std::string>& text, LXKError* error,
    int32_t* translate_result_status_code) {
  // Changed again only for an engine result of 2 or more. A refused text, a failed load or an
  // empty answer also returns none but leaves 0 here, so judge success by the return value.
  if (translate_result_status_code != nullptr) *translate_result_status_code = 0;
  if (!text.has_value()) {
    lxk_saveInvalidArgumentMLErrorWithDescription("Input text must not be nil.", error);
    return std::nullopt;
  }
  // Bytes that are not UTF-8, or that no route can take, are the caller's fault, not the
  // model's.
  if (text->size() > kLXKMaxTextBytes) {
    // The limit counts bytes, not characters: 65536 pass and 65537 do not. Checking it first also
    // bounds the UTF-8 and NUL scans below.
    lxk_saveInvalidArgumentMLErrorWithDescription(
        absl::StrCat("Input text must be at most ", kLXKMaxTextBytes, " bytes long."), error);
    return std::nullopt;
  }
  if (!lexora::IsStructurallyValidUtf8(*text)) {
    lxk_saveInvalidArgumentMLErrorWithDescription(kInvalidUtf8, error);
    return std::nullopt;
  }
  // A NUL byte is no part of a text; named here, it does not fail later under another
  // cause.
  if (text->find('\0') != std::string::npos) {
    lxk_saveInvalidArgumentMLErrorWithDescription("Input text contains a NUL byte.", error);
    return std::nullopt;
  }
  // Loaded by the first text that gets this far. A failed load leaves the flag false, so the next
  // text tries again, for instance after a download. The flag has no lock; the serial queue keeps
  // loads and translations apart.
  if (!is_dictionary_loaded_) {
    int32_t dict_err = 0;
    is_dictionary_loaded_ = loadDictionaryWithError(error, &dict_err);
    if (!is_dictionary_loaded_) return std::nullopt;
  }
  // After a load the manager is not null, because loadDictionaryWithError reports a failure when
  // there is none.
  const TranslateResponse response =
      dictionary_manager_->DoTranslate(AppTranslateRequest(*text));
  if (response.result() >= 2) {
    // lastFailure is read right after the failed call, before another call can replace the cause.
    lxk_saveInternalMLErrorWithDescriptionUnderlyingErrorError(
        kInternalModelError, EngineCause(dictionary_manager_->lastFailure()), error);
    if (translate_result_status_code != nullptr) {
      *translate_result_status_code = static_cast<int32_t>(response.result());
    }
    return std::nullopt;
  }
  // Nothing in answer to something is a failure, however the engine labels it.
  if (HasContent(*text) && !HasContent(response.translation())) {
    // The cause is written here because the engine reported no failure for this call; lastFailure
    // could hold the cause of an older one.
    lxk_saveInternalMLErrorWithDescriptionUnderlyingErrorError(
        kInternalModelError,
        EngineCause(absl::InternalError("the engine gave an empty translation")), error);
    return std::nullopt;
  }
  // A blank text may get a blank answer: for " " an empty translation is returned as a success,
  // while for "Hallo" it was refused above.
  return response.translation();
}

// Fills one DictSpec for a pair with English on one side, or two that meet in English, then lets
// the rapid responses adjust them and loads them. Returns true only for a DictErr of 0; otherwise
// error holds a message and the cause, if known.
bool LXKTranslator::loadDictionaryWithError(LXKError* error, int32_t* dictionary_error_code) {
  const std::string source =
      LXKTranslateInternalLanguageCodeForLanguage(options_->sourceLanguage().value_or(""));
  const std::string target =
      LXKTranslateInternalLanguageCodeForLanguage(options_->targetLanguage().value_or(""));
  auto rapid_responses = rapidResponses();
  auto make_spec = [](const std::string& from, const std::string& to, const std::string& dir) {
    DictSpec spec;
    spec.set_source_language(from);
    spec.set_target_language(to);
    spec.set_dictionary_dir(dir);
    spec.set_dictionary_version(kLXKTranslatorDictionaryVersion);
    return spec;
  };
  // An index past the end gives an empty directory instead of an out-of-range read.
  auto path = [this](size_t i) {
    return i < dictionary_paths_.size() ? dictionary_paths_[i] : std::string();
  };
  // The spec is changed only when the update of the rule files reports true; otherwise the load
  // goes on with the plain spec. This has to come before the load, which takes the finished spec.
  auto refresh = [&rapid_responses](size_t i, DictSpec* spec) {
    if (i < rapid_responses.size() && rapid_responses[i]->updateRapidResponseFiles()) {
      rapid_responses[i]->updateDictSpec(spec);
    }
  };
  // Stands when the factory gave no manager: both branches then skip the load, and this value
  // makes the call fail.
  int32_t dict_err = kDictErrNoEngine;
  if (source != kEnglish && target != kEnglish) {
    // For de to fr the first spec is de-en from path 0 and the second is en-fr from path 1.
    DictSpec first = make_spec(source, kEnglish, path(0));
    DictSpec second = make_spec(kEnglish, target, path(1));
    // Held from the first rewrite to the end of the load. Pairs such as de-en and de-fr both use
    // German files, so one must not rewrite them while the other is reading.
    std::lock_guard<std::mutex> lock(ClassLock());
    refresh(0, &first);
    refresh(1, &second);
    if (dictionary_manager_ != nullptr) {
      dict_err = dictionary_manager_->LoadDictionaryBridged(first, second);
    }
  } else {
    // With English on one side there is a single loader and a single rapid response, so index 0 is
    // right for both de to en and en to de.
    DictSpec spec = make_spec(source, target, path(0));
    std::lock_guard<std::mutex> lock(ClassLock());
    refresh(0, &spec);
    if (dictionary_manager_ != nullptr) dict_err = dictionary_manager_->LoadDictionary(spec);
  }
  // Written on success too, as 0.
  if (dictionary_error_code != nullptr) *dictionary_error_code = dict_err;
  if (dict_err == 0) return true;
  const LXKError cause = EngineCause(
      dictionary_manager_ != nullptr ? dictionary_manager_->lastFailure() : absl::OkStatus());
  // Missing files are something the caller can mend by downloading again, so they get a message
  // that says so; other failures get the general one.
  if (dict_err == kDictErrFileMissing || dict_err == kDictErrMissingModelFiles) {
    lxk_saveInternalMLErrorWithDescriptionUnderlyingErrorError(
        "Translation model files not found. Make sure to call downloadModelIfNeeded and if that "
        "fails, delete the models and retry.",
        cause, error);
  } else {
    lxk_saveInternalMLErrorWithDescriptionUnderlyingErrorError(kInternalModelError, cause, error);
  }
  return false;
}

void LXKTranslator::downloadModelIfNeededWithCompletion(std::function<void(LXKError)> completion) {
  downloadModelIfNeededWithConditionsCompletion(std::make_shared<LXKModelDownloadConditions>(),
                                                std::move(completion));
}

void LXKTranslator::downloadModelIfNeededWithConditionsCompletion(
    const std::shared_ptr<LXKModelDownloadConditions>& conditions,
    std::function<void(LXKError)> completion) {
  constexpr char kOperation[] = "downloadModelIfNeededWithConditions";
  if (!completion) {
    LXKLog(LXKLogLevelWarning, 21000, kCompletionNilFormat, kOperation);
    return;
  }
  // Used for the answers that need no loader. It copies the error and the completion, so both
  // outlive this call.
  auto answer = [completion](LXKError error) {
    LXKSafeDispatchOnMain([completion, error] { completion(error); });
  };
  if (conditions == nullptr) {
    LXKLog(LXKLogLevelWarning, 21003, "Downloading conditions was nil: %@.", kOperation);
    answer(lxk_invalidArgumentMLErrorWithDescription("Downloading conditions was nil"));
    return;
  }
  if (!options_->sourceLanguage().has_value() || !options_->targetLanguage().has_value()) {
    LXKLogMessage(LXKLogLevelWarning, 21001, kUnsupportedDownload);
    answer(lxk_invalidArgumentMLErrorWithDescription(kUnsupportedDownload));
    return;
  }
  if (SameLanguages()) {
    // A null error means success: equal languages have nothing to download.
    answer(nullptr);
    return;
  }
  // The loads are queued at once, in the order of the calls, so that a delete asked for
  // after this download runs after its load; the request then waits for those loads.
  std::vector<std::pair<const LXKTranslateModelLoader*, uint64_t>> tickets;
  // With a replaced starter there are no tickets; the loads then start inside the queued block,
  // and any completion of a loader counts.
  if (!load_starter_) {
    for (const auto& loader : model_loaders_) {
      tickets.emplace_back(loader.get(), loader->loadWithConditions(conditions));
    }
  }
  // A waiting download does not keep the translator alive, so the caller must hold it until the
  // answer comes. If it is gone when the block runs, the completion gets the Deallocated error.
  std::weak_ptr<LXKTranslator> weak = weak_from_this();
  translator_serial_queue_->Async([weak, conditions, completion, answer, tickets] {
    auto self = weak.lock();
    if (self == nullptr) {
      LXKError error;
      lxk_saveDownloadErrorWithCode(LXKDownloadErrorCodeDeallocated,
                                    "Failed to download model. Translator was deallocated because "
                                    "it was not held by any strong references.",
                                    &error);
      answer(error);
      return;
    }
    auto callback =
        std::make_shared<LXKPendingModelLoadCallback>(self->model_loaders_.size(), completion);
    if (self->load_starter_) {
      self->pending_model_load_callbacks_.push_back(callback);
      for (const auto& loader : self->model_loaders_) self->load_starter_(*loader, conditions);
      return;
    }
    // A load may have ended before this block ran.
    LXKError early_error;
    for (const auto& [loader, ticket] : tickets) {
      callback->expectLoad(loader, ticket);
      auto done = self->completed_loads_.find(loader);
      // Only a load at least as new as the requested one counts. With ticket 5 awaited, a recorded
      // 4 keeps the request waiting, while 5 or 6 settles this loader.
      if (done == self->completed_loads_.end() || done->second.first < ticket) continue;
      callback->loadDidCompleteForModelLoader(loader, done->second.first);
      if (early_error == nullptr) early_error = done->second.second;
    }
    // One error answers at once, without waiting for the other loader. With no loaders the counts
    // are 0 and 0, so the answer is an immediate success.
    if (early_error != nullptr || callback->haveAllModelLoadersCompleted()) {
      LXKSafeDispatchOnMain([completion, early_error] { completion(early_error); });
      return;
    }
    // No completion slips between the check above and this line: the notification's block runs on
    // the same serial queue, so it has either recorded its load already or will find this callback
    // in the list.
    self->pending_model_load_callbacks_.push_back(callback);
  });
}

void LXKTranslator::receiveModelLoadingDidCompleteNotification(
    const platform::Notification& notification) {
  if (notification.name != kLXKTranslateModelLoadingDidCompleteNotification) return;
  if (notification.object == nullptr) {
    LXKLogMessage(LXKLogLevelWarning, 21002,
                  "Failed to receive model loading completion notification because model loader "
                  "is nil.");
    return;
  }
  // The cast holds because the observers are registered for loader objects only. The pointer
  // serves as a map key and is not dereferenced here.
  const auto* loader = static_cast<const LXKTranslateModelLoader*>(notification.object.get());
  LXKError error = notification.Get<LXKError>(kLXKTranslateModelLoadingErrorKey).value_or(nullptr);
  // A missing ticket becomes 0, which counts for every request waiting on this loader; a missing
  // error becomes null, which means success.
  const uint64_t ticket = notification.Get<uint64_t>(kLXKTranslateModelLoadingTicketKey).value_or(0);
  std::weak_ptr<LXKTranslator> weak = weak_from_this();
  // The handler only hands over to the serial queue, whichever thread posted the notification,
  // because completed_loads_ and the pending list are touched there alone.
  translator_serial_queue_->Async([weak, loader, error, ticket] {
    auto self = weak.lock();
    if (self == nullptr) return;
    // An unknown ticket is not recorded, as a later request could not tell whether that load was
    // new enough.
    if (ticket != 0) {
      auto& done = self->completed_loads_[loader];
      // A new entry starts at ticket 0, so the first real ticket is stored. After that a late
      // report of 6 does not overwrite 7.
      if (ticket >= done.first) done = {ticket, error};
    }
    auto& pending = self->pending_model_load_callbacks_;
    std::vector<std::shared_ptr<LXKPendingModelLoadCallback>> still_pending;
    for (const auto& callback : pending) {
      const bool counts = callback->loadDidCompleteForModelLoader(loader, ticket);
      // A load that does not count must not answer, not even with its error: a request waiting for
      // ticket 3 stays pending when ticket 2 fails. If all loaders are done and error is null,
      // none failed, since an earlier counted error would have answered and removed the callback.
      if (counts && (error != nullptr || callback->haveAllModelLoadersCompleted())) {
        // A copy, because the callback leaves the list here and may be freed before the main
        // thread runs the completion.
        auto completion = callback->completion();
        LXKSafeDispatchOnMain([completion, error] { completion(error); });
      } else {
        still_pending.push_back(callback);
      }
    }
    // Answered callbacks are left out of the new list, so a later notification cannot answer them
    // a second time.
    pending = std::move(still_pending);
  });
}

}  // namespace lexora
