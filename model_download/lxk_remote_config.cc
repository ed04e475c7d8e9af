/*
 * Keeps a string map current through one asynchronous chain: read the disk cache and, if that does
 * not settle the run, obtain the installation identity, fetch over HTTP, activate and save.
 * fetchAndActivate() sets the run mark and opens a log event; DidReadCache(), FetchFromService()
 * and DidFetch() hand control on, and a started run leaves through EndRun(), which posts the
 * outcome and clears the mark. Content objects keep the values in the quoted form the service
 * sends, and convertConfig() turns them into plain strings just before they become active. The
 * callbacks own a shared pointer to the instance, so it outlives its run.
 */
#include "model_download/lxk_remote_config.h"

#include <cctype>
#include <cerrno>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/strings.h"
#include "model_download/lxk_device.h"
#include "model_download/lxk_file_manager.h"
#include "model_download/lxk_format.h"
#include "model_download/lxk_json.h"
#include "model_download/lxk_log.h"
#include "model_download/lxk_remote_config_project.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/notification_center.h"

namespace lexora {
namespace {

namespace files = platform::files;
namespace http = platform::http;

constexpr char kConfigCacheFileName[] = "remote_config.json";
constexpr char kCacheKeyContent[] = "content";
constexpr char kCacheKeyFetchTimestamp[] = "fetch_timestamp";
constexpr char kNamespace[] = "emberly";
constexpr char kFetchFailed[] = "Failed to fetch configs.";
constexpr char kNotAJSONString[] = "Config value is not a JSON string.";

// Query values keep only the unreserved characters of RFC 3986 unescaped.
std::string EscapeQueryValue(std::string_view value) {
  std::string result;
  for (char c : value) {
    // Works byte by byte, so "a b/~" becomes "a%20b%2F~". The cast is needed because std::isalnum
    // is undefined for the negative values that bytes from 0x80 up have where char is signed.
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      result.push_back(c);
    } else {
      absl::StrAppendFormat(&result, "%%%02X", static_cast<unsigned char>(c));
    }
  }
  return result;
}

std::shared_ptr<platform::DispatchQueue> BackgroundQueue() {
  return platform::DispatchQueue::Global(platform::kQosUtility);
}

// The mutex guards only the pointer; the state inside the instance has its own lock.
struct SharedInstance {
  std::mutex mu;
  std::shared_ptr<LXKRemoteConfig> instance;
};

SharedInstance& Shared() {
  // Allocated once and never deleted, so no destructor runs at process exit while another thread
  // may still take the lock.
  static SharedInstance* shared = new SharedInstance;
  return *shared;
}

}  // namespace

// --- LXKConfigContent ---

LXKConfigContent::LXKConfigContent(nlohmann::json content, absl::Time fetch_timestamp)
    : content_(std::move(content)), fetch_timestamp_(fetch_timestamp) {}

// Separates two failures: text that is not a JSON object is "malformed" and carries the parse
// error, while an object without the two expected members is "invalid".
LXKConfigContentPtr LXKConfigContent::initWithJSONData(
    std::string_view data,
    const std::shared_ptr<LXKRemoteConfigLogEventContext>& log_event_context,
    LXKError* error) {
  LXKError parse_error;
  std::optional<nlohmann::json> json = LXKParseJSON(data, &parse_error);
  if (!json.has_value() || !json->is_object()) {
    if (log_event_context != nullptr) log_event_context->AddStep("cache malformed");
    lxk_saveInternalMLErrorWithDescriptionUnderlyingErrorError("Config info is malformed.",
                                                               parse_error, error);
    return nullptr;
  }
  auto content = json->find(kCacheKeyContent);
  auto timestamp = json->find(kCacheKeyFetchTimestamp);
  // The end() tests must stay ahead of the type tests, because an end iterator must not be
  // dereferenced.
  if (content == json->end() || !content->is_object() || timestamp == json->end() ||
      !timestamp->is_string()) {
    if (log_event_context != nullptr) log_event_context->AddStep("cache invalid");
    lxk_saveInternalMLErrorWithDescriptionError("Config info is invalid.", error);
    return nullptr;
  }
  platform::SaveError(error, nullptr);
  return std::make_shared<const LXKConfigContent>(
      *content, LXKTimeFromReferenceDateText(timestamp->get<std::string>()));
}

// Writes the record that initWithJSONData() reads, so the keys and the timestamp text must change
// in both together. The entries stay quoted, which lets cached and fetched content go through the
// same convertConfig().
std::string LXKConfigContent::JSONData() const {
  nlohmann::ordered_json json;
  json[kCacheKeyContent] = content_;
  json[kCacheKeyFetchTimestamp] = LXKReferenceDateText(fetch_timestamp_);
  return json.dump(2);
}

// --- LXKConfigFetchHTTPClient ---

std::shared_ptr<LXKConfigFetchHTTPClient> LXKConfigFetchHTTPClient::configFetchHTTPClient() {
  return std::make_shared<LXKConfigFetchHTTPClient>(http::NewCurlFetcherService(),
                                                    std::make_shared<LXKRemoteConfigLogger>());
}

LXKConfigFetchHTTPClient::LXKConfigFetchHTTPClient(
    std::shared_ptr<http::HttpFetcherService> fetcher_service,
    std::shared_ptr<LXKRemoteConfigLogger> remote_config_logger)
    : fetcher_service_(std::move(fetcher_service)),
      remote_config_logger_(std::move(remote_config_logger)) {}

std::string LXKConfigFetchHTTPClient::remoteConfigServerURL() {
  // Only the key is escaped, being the query value; the other parts go into the path as they are.
  return LXKStringWithFormat("%@/projects/%@/namespaces/%@/:fetch?key=%@",
                             LXKRemoteConfigProject::remoteConfigServiceURL(),
                             LXKRemoteConfigProject::projectNumber(), kNamespace,
                             EscapeQueryValue(LXKRemoteConfigProject::projectAPIKey()));
}

http::HttpRequest LXKConfigFetchHTTPClient::requestWithInstallationInfo(
    const LXKEmberlyInstallationInfo& info) {
  http::HttpRequest request(remoteConfigServerURL(), "POST");
  request.SetHeader("Content-Type", "application/json");
  request.SetHeader("X-Ios-Bundle-Identifier", platform::Bundle::Main().identifier());
  // Must agree with the compression applied to the body at the end of this method.
  request.SetHeader("Content-Encoding", "gzip");
  request.SetHeader("Accept-Encoding", "gzip");
  nlohmann::ordered_json body;
  body["app_instance_id"] = info.XQD();
  body["app_instance_id_token"] = info.authToken();
  body["app_id"] = LXKRemoteConfigProject::corvaneAppId();
  body["country_code"] = LXKDevice::deviceCountry();
  body["language_code"] = LXKDevice::deviceLocale();
  body["platform_version"] = LXKDevice::deviceSystemVersion();
  body["time_zone"] = LXKDevice::deviceTimezone();
  body["package_name"] = LXKDevice::currentAppBundleName();
  body["app_version"] = LXKDevice::currentAppVersion();
  // An empty body (zlib failed) is refused by fetchWithInstallationInfo.
  request.body = platform::GzipCompress(body.dump()).value_or("");
  return request;
}

std::shared_ptr<http::HttpFetcher> LXKConfigFetchHTTPClient::fetcherWithRequest(
    http::HttpRequest request) {
  std::shared_ptr<http::HttpFetcher> fetcher =
      fetcher_service_->FetcherWithRequest(std::move(request));
  fetcher->set_retry_enabled(true);
  // The interval is read here, so setMaxRetryInterval() affects only fetchers made after it.
  fetcher->set_max_retry_interval(absl::Seconds(max_retry_interval_));
  fetcher->set_use_background_session(true);
  return fetcher;
}

// The refusals ahead of the request call the handler on the calling thread, before this method
// returns; later results come from the fetcher's callback. Callers should therefore not hold a
// lock that the handler needs.
void LXKConfigFetchHTTPClient::fetchWithInstallationInfo(
    const LXKEmberlyInstallationInfo& info,
    std::shared_ptr<LXKRemoteConfigLogEventContext> log_event_context,
    LXKConfigContentCompletion completion_handler) {
  if (log_event_context != nullptr) log_event_context->AddStep("fetch configs");
  if (LXKError settings_error = LXKRemoteConfigSettingsError()) {
    completion_handler(nullptr, settings_error);
    return;
  }
  http::HttpRequest request = requestWithInstallationInfo(info);
  if (request.body.empty()) {
    completion_handler(nullptr, lxk_internalMLErrorWithDescription(kFetchFailed));
    return;
  }
  // The callback owns the log event and the handler and does not capture this client, since
  // loadWithData() is static. The client need not live until the response arrives.
  fetcherWithRequest(std::move(request))
      ->BeginFetch([log_event_context, completion_handler = std::move(completion_handler)](
                       std::optional<std::string> data, LXKError fetch_error) {
        if (fetch_error != nullptr) {
          completion_handler(nullptr,
                             lxk_mlErrorWithHttpStatusCode(fetch_error->code, kFetchFailed));
          return;
        }
        LXKError error;
        // A missing body is read as empty text and goes through the same checks as a real one.
        LXKConfigContentPtr content = loadWithData(data.value_or(""), log_event_context, &error);
        completion_handler(std::move(content), std::move(error));
      });
}

LXKConfigContentPtr LXKConfigFetchHTTPClient::loadWithData(
    std::string_view data,
    const std::shared_ptr<LXKRemoteConfigLogEventContext>& log_event_context,
    LXKError* error) {
  // Taken before parsing; this becomes the stamp from which DidReadCache() later counts the age of
  // the cache.
  const absl::Time fetch_time = platform::Clock::Get().Now();
  LXKError parse_error;
  std::optional<nlohmann::json> json = LXKParseJSON(data, &parse_error);
  if (!json.has_value() || !json->is_object()) {
    if (log_event_context != nullptr) log_event_context->AddStep("response malformed");
    lxk_saveInternalMLErrorWithDescriptionUnderlyingErrorError("Malformed response.",
                                                               parse_error, error);
    return nullptr;
  }
  auto entries = json->find("entries");
  auto app_name = json->find("appName");
  auto state = json->find("state");
  // The chain proves that each member exists and is a string before get<std::string>() reads it,
  // as that call throws on another type. The response must name this app's bundle identifier, and
  // the state must match exactly: "update" would be refused.
  const bool valid = entries != json->end() && entries->is_object() &&
                     app_name != json->end() && app_name->is_string() &&
                     state != json->end() && state->is_string() &&
                     app_name->get<std::string>() == platform::Bundle::Main().identifier() &&
                     state->get<std::string>() == "UPDATE";
  if (!valid) {
    if (log_event_context != nullptr) log_event_context->AddStep("response invalid");
    lxk_saveUnknownMLErrorWithDescription("Invalid response.", error);
    return nullptr;
  }
  platform::SaveError(error, nullptr);
  // The types of the single values are not checked here; convertConfig() does that before they are
  // used.
  return std::make_shared<const LXKConfigContent>(*entries, fetch_time);
}

// --- LXKRemoteConfig ---

std::shared_ptr<LXKRemoteConfig> LXKRemoteConfig::remoteConfig() {
  SharedInstance& shared = Shared();
  // Held over both the test and the creation, so that two first callers get the same instance. The
  // client factories run under this lock and so must not call remoteConfig() on the same thread.
  std::lock_guard<std::mutex> lock(shared.mu);
  if (shared.instance == nullptr) {
    shared.instance =
        initWithInstallationIdClient(LXKEmberlyInstallationsRestClient::restClient(),
                                     LXKConfigFetchHTTPClient::configFetchHTTPClient(),
                                     std::make_shared<LXKRemoteConfigLogger>());
  }
  return shared.instance;
}

void LXKRemoteConfig::deleteRemoteConfig() {
  SharedInstance& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mu);
  // Other holders, including the callbacks of a run under way, keep the old instance alive. The
  // next instance starts with empty configurations and a run mark of its own.
  shared.instance = nullptr;
}

std::shared_ptr<LXKRemoteConfig> LXKRemoteConfig::initWithInstallationIdClient(
    std::shared_ptr<LXKEmberlyInstallationsRestClient> installation_id_client,
    std::shared_ptr<LXKConfigFetchHTTPClient> config_fetch_client,
    std::shared_ptr<LXKRemoteConfigLogger> remote_config_logger) {
  // std::make_shared cannot reach the private constructor. Shared ownership is a precondition for
  // the rest of the class, because fetchAndActivate() and Post() call shared_from_this().
  return std::shared_ptr<LXKRemoteConfig>(
      new LXKRemoteConfig(std::move(installation_id_client), std::move(config_fetch_client),
                          std::move(remote_config_logger)));
}

LXKRemoteConfig::LXKRemoteConfig(
    std::shared_ptr<LXKEmberlyInstallationsRestClient> installation_id_client,
    std::shared_ptr<LXKConfigFetchHTTPClient> config_fetch_client,
    std::shared_ptr<LXKRemoteConfigLogger> remote_config_logger)
    : installation_id_client_(std::move(installation_id_client)),
      config_fetch_client_(std::move(config_fetch_client)),
      remote_config_logger_(std::move(remote_config_logger)) {}

void LXKRemoteConfig::setDefaults(const LXKConfigDictionary& defaults) {
  std::lock_guard<std::mutex> lock(mu_);
  // Merges rather than replaces: {a:1, b:2} followed by {b:3} leaves {a:1, b:3}.
  for (const auto& [key, value] : defaults) default_config_[key] = value;
}

void LXKRemoteConfig::clearDefaults() {
  std::lock_guard<std::mutex> lock(mu_);
  default_config_.clear();
}

std::string LXKRemoteConfig::configValueForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Presence decides, not content: an active value of "" hides a default of "5", and the caller
  // gets "".
  if (auto it = active_config_.find(key); it != active_config_.end()) return it->second;
  if (auto it = default_config_.find(key); it != default_config_.end()) return it->second;
  return "";
}

bool LXKRemoteConfig::isFetchInProgress() const {
  std::lock_guard<std::mutex> lock(mu_);
  return is_fetch_in_progress_;
}

// Returns a copy made under the lock, so the caller's map does not change when a run activates new
// values.
LXKConfigDictionary LXKRemoteConfig::activeConfig() const {
  std::lock_guard<std::mutex> lock(mu_);
  return active_config_;
}

LXKConfigDictionary LXKRemoteConfig::defaultConfig() const {
  std::lock_guard<std::mutex> lock(mu_);
  return default_config_;
}

// The text "on" with its quotes gives on without them; the text 5 parses, but as a number, and is
// refused; on without quotes is not JSON and is refused with the parse error. Success leaves the
// error argument untouched, and convertConfig() resets it.
std::optional<std::string> LXKRemoteConfig::unquote(const nlohmann::json& value,
                                                    LXKError* error) {
  if (!value.is_string()) {
    lxk_saveInternalMLErrorWithDescriptionError(kNotAJSONString, error);
    return std::nullopt;
  }
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty()) return std::string();
  // The value is the text of a JSON string literal, quotes included. It is parsed on its
  // own, so that no value can add members to anything around it.
  LXKError parse_error;
  std::optional<nlohmann::json> parsed = LXKParseJSON(text, &parse_error);
  if (!parsed.has_value()) {
    platform::SaveError(error, parse_error);
    return std::nullopt;
  }
  if (!parsed->is_string()) {
    lxk_saveInternalMLErrorWithDescriptionError(kNotAJSONString, error);
    return std::nullopt;
  }
  return parsed->get<std::string>();
}

std::optional<LXKConfigDictionary> LXKRemoteConfig::convertConfig(const nlohmann::json& config,
                                                                  LXKError* error) {
  if (!config.is_object()) {
    lxk_saveInternalMLErrorWithDescriptionError(kNotAJSONString, error);
    return std::nullopt;
  }
  // Filled locally so that one bad entry rejects the whole set and callers never get part of it.
  // An empty object is valid and gives an empty map.
  LXKConfigDictionary converted;
  for (const auto& [key, value] : config.items()) {
    std::optional<std::string> plain = unquote(value, error);
    if (!plain.has_value()) return std::nullopt;
    converted[key] = std::move(*plain);
  }
  platform::SaveError(error, nullptr);
  return converted;
}

std::string LXKRemoteConfig::pathForConfigCache() {
  return file::JoinPath(LXKRemoteConfigDirectoryURL(), kConfigCacheFileName);
}

void LXKRemoteConfig::configFromDiskWithCompletionHandler(
    std::shared_ptr<LXKRemoteConfigLogEventContext> log_event_context,
    LXKConfigContentCompletion completion_handler) {
  // The task holds no instance; whatever must survive until the answer has to be owned by the
  // handler, as fetchAndActivate() does with its shared pointer.
  BackgroundQueue()->Async([log_event_context = std::move(log_event_context),
                            completion_handler = std::move(completion_handler)] {
    LXKError error;
    LXKConfigContentPtr content;
    LXKError read_error;
    // The cached configuration is a few keys of text.
    constexpr uint64_t kMaxConfigCacheBytes = 1 << 20;
    // The limit is 1 << 20, that is 1,048,576 bytes.
    std::optional<std::string> data =
        files::ReadBoundedFile(pathForConfigCache(), kMaxConfigCacheBytes, &read_error);
    if (!data.has_value()) {
      // The read error must stay the underlying one: DidReadCache() looks there for ENOENT to
      // recognise a cache that does not exist yet.
      error = lxk_internalMLErrorWithDescriptionUnderlyingError("Couldn't read file.",
                                                                read_error);
    } else {
      content = LXKConfigContent::initWithJSONData(*data, log_event_context, &error);
    }
    platform::DispatchQueue::Main()->Async(
        [completion_handler, content = std::move(content), error = std::move(error)] {
          completion_handler(content, error);
        });
  });
}

void LXKRemoteConfig::saveConfig(LXKConfigContentPtr config,
                                 std::shared_ptr<LXKRemoteConfigLogEventContext> log_event_context,
                                 std::function<void(LXKError)> completion_handler) {
  BackgroundQueue()->Async([config = std::move(config),
                            log_event_context = std::move(log_event_context),
                            completion_handler = std::move(completion_handler)] {
    LXKError error;
    // The directory has to exist before the file can be written; if it cannot be made, the write
    // is skipped.
    LXKError create_error = LXKCreatePrivateRemoteConfigDirectory();
    if (create_error != nullptr) {
      error = lxk_internalMLErrorWithDescriptionUnderlyingError(
          "Error creating remote config directory on disk.", create_error);
    } else {
      const std::string path = pathForConfigCache();
      LXKError write_error = files::WriteFileAtomically(path, config->JSONData(), 0600);
      // The file must also be found at its path afterwards. If only that check fails, the reported
      // error has no underlying one.
      if (write_error != nullptr || !LXKFileManager::isFileReachableAtURL(path)) {
        error = lxk_mlErrorWithCodeDescriptionUnderlyingError(
            LXKMLErrorCodeUnknown, "Error saving remote config file on disk.", write_error);
      }
    }
    // Added before the completion is queued, and so before EndRun() closes the event and its steps
    // are copied for the log.
    if (error != nullptr && log_event_context != nullptr) {
      log_event_context->AddStep("cache not saved");
    }
    platform::DispatchQueue::Main()->Async(
        [completion_handler, error = std::move(error)] { completion_handler(error); });
  });
}

void LXKRemoteConfig::fetchAndActivate() {
  std::shared_ptr<LXKRemoteConfigLogEventContext> event;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Testing and setting the mark under one lock keeps two callers from both starting a run.
    if (is_fetch_in_progress_) return;
    is_fetch_in_progress_ = true;
    log_event_context_ = remote_config_logger_->StartEvent("fetch_and_activate");
    event = log_event_context_;
  }
  // Called after the lock is released, with a local copy of the event, so no callback can meet a
  // held lock.
  configFromDiskWithCompletionHandler(
      event, [self = shared_from_this()](LXKConfigContentPtr content, LXKError error) {
        self->DidReadCache(std::move(content), std::move(error));
      });
}

void LXKRemoteConfig::DidReadCache(LXKConfigContentPtr content, LXKError error) {
  // A readable cache becomes active before its age is looked at, so its values already serve while
  // a fetch runs and remain if that fetch fails.
  if (content != nullptr) {
    LXKError conversion_error;
    std::optional<LXKConfigDictionary> converted =
        convertConfig(content->content(), &conversion_error);
    if (converted.has_value()) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        active_config_ = std::move(*converted);
      }
      Post(LXKRemoteConfigLoadCacheSucceededNotification, nullptr, nullptr);
      // A fetch time in the future (the clock was set back) counts as fresh too.
      const absl::Duration age = platform::Clock::Get().Now() - content->fetchTimestamp();
      if (age <= kLXKRemoteConfigCacheLifetime) {
        EndRun(nullptr);
        return;
      }
    } else {
      // An unusable cache does not end the run; after the notification, control falls through to
      // the fetch.
      LXKLog(LXKLogLevelWarning, 8001, "Error parsing on-disk configs: %@", conversion_error);
      Post(LXKRemoteConfigLoadCacheFailedNotification, LXKRemoteConfigUserInfoKeyLoadCacheError,
           conversion_error);
    }
  } else {
    // Before the first fetch there is no cache: that is expected and stays out of sight.
    const bool no_cache_yet = error != nullptr && error->underlying != nullptr &&
                              error->underlying->domain == platform::kPosixErrorDomain &&
                              error->underlying->code == ENOENT;
    // Only the log level depends on the cause; the notification is posted in both cases.
    LXKLog(no_cache_yet ? LXKLogLevelDebug : LXKLogLevelWarning, 8000,
           "Error reading configs: %@", error);
    Post(LXKRemoteConfigLoadCacheFailedNotification, LXKRemoteConfigUserInfoKeyLoadCacheError,
         error);
  }
  FetchFromService();
}

void LXKRemoteConfig::FetchFromService() {
  std::shared_ptr<LXKRemoteConfigLogEventContext> event;
  {
    std::lock_guard<std::mutex> lock(mu_);
    event = log_event_context_;
  }
  installation_id_client_->getInstallationWithLogEventContext(
      event, [self = shared_from_this(), event](LXKEmberlyInstallationInfoPtr info,
                                                LXKError error) {
        // A null identity without an error also ends the run, with a general error, so that
        // EndRun() does not take it for success.
        if (error != nullptr || info == nullptr) {
          self->EndRun(error != nullptr
                           ? error
                           : lxk_internalMLErrorWithDescription(kFetchFailed));
          return;
        }
        // The identity is passed by reference and read only while the request is built, so the
        // callback need not keep it.
        self->config_fetch_client_->fetchWithInstallationInfo(
            *info, event, [self](LXKConfigContentPtr content, LXKError fetch_error) {
              self->DidFetch(std::move(content), std::move(fetch_error));
            });
      });
}

void LXKRemoteConfig::DidFetch(LXKConfigContentPtr content, LXKError error) {
  if (error != nullptr || content == nullptr) {
    EndRun(error != nullptr ? error
                            : lxk_internalMLErrorWithDescription(kFetchFailed));
    return;
  }
  LXKError conversion_error;
  // Conversion comes first, so a response with a bad value leaves both the active values and the
  // cache file as they were.
  std::optional<LXKConfigDictionary> converted =
      convertConfig(content->content(), &conversion_error);
  if (!converted.has_value()) {
    EndRun(conversion_error);
    return;
  }
  std::shared_ptr<LXKRemoteConfigLogEventContext> event;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Replaces the whole map: a key absent from the new content falls back to its default.
    active_config_ = std::move(*converted);
    event = log_event_context_;
  }
  // Saves the received content, not the converted map, because the cache needs the quoted values
  // and the fetch time. A save error makes the run end as failed although the new values are
  // already active.
  saveConfig(content, event,
             [self = shared_from_this()](LXKError save_error) { self->EndRun(save_error); });
}

void LXKRemoteConfig::EndRun(LXKError error) {
  std::shared_ptr<LXKRemoteConfigLogEventContext> event;
  {
    std::lock_guard<std::mutex> lock(mu_);
    event = log_event_context_;
  }
  // Logging and posting happen without the lock: mu_ is not recursive, so an observer calling
  // configValueForKey() on this thread would otherwise deadlock.
  remote_config_logger_->FinishEvent(event, error);
  if (error == nullptr) {
    Post(LXKRemoteConfigFetchAndActivateSucceededNotification, nullptr, nullptr);
  } else {
    Post(LXKRemoteConfigFetchAndActivateFailedNotification, LXKRemoteConfigUserInfoKeyError,
         error);
  }
  // Cleared last, so fetchAndActivate() starts nothing while the outcome is still being posted,
  // and no new run can replace the event this one is finishing.
  std::lock_guard<std::mutex> lock(mu_);
  is_fetch_in_progress_ = false;
  log_event_context_ = nullptr;
}

void LXKRemoteConfig::Post(const char* name, const char* error_key, const LXKError& error) {
  platform::UserInfo user_info;
  // A null key marks a success notification, which goes out with empty user information.
  if (error_key != nullptr) user_info[error_key] = error;
  platform::NotificationCenter::Default().Post(name, shared_from_this(), std::move(user_info));
}

}  // namespace lexora
