// A small string-to-string configuration that the configuration service can change
// without an app update, with defaults registered by its user (the rapid-response
// updater).
//
// A fetch-and-activate run reads the cache "remote_config.json" (beside
// "installation.json"); a cache at most 12 hours old is used as it is. Otherwise the run
// obtains the installation identity, fetches the current values from the service, makes
// them active and writes them back to the cache. A cache stamped in the future (the clock
// was set back) counts as stale, so that a clock change cannot freeze the values.
//
// Thread safety: the instance lock guards the run mark and both configurations;
// configValueForKey() may be called from any thread. Cache reads and writes run on a
// global background queue and report on the main thread; at most one run is under way.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_REMOTE_CONFIG_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_REMOTE_CONFIG_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "model_download/lxk_emberly_installation.h"
#include "model_download/lxk_error.h"
#include "model_download/lxk_remote_config_logger.h"
#include "nlohmann/json.hpp"
#include "platform/http/http_fetcher.h"

namespace lexora {

inline constexpr char LXKRemoteConfigLoadCacheSucceededNotification[] =
    "com.corvane.lexora.notif.remote-config-load-cache-did-succeed";
inline constexpr char LXKRemoteConfigLoadCacheFailedNotification[] =
    "com.corvane.lexora.notif.remote-config-load-cache-did-fail";
inline constexpr char LXKRemoteConfigFetchAndActivateSucceededNotification[] =
    "com.corvane.lexora.notif.remote-config-fetch-activate-did-succeed";
inline constexpr char LXKRemoteConfigFetchAndActivateFailedNotification[] =
    "com.corvane.lexora.notif.remote-config-fetch-activate-did-fail";
// User-information keys of the failure notifications (an LXKError each).
inline constexpr char LXKRemoteConfigUserInfoKeyLoadCacheError[] = "LXKRemoteConfigLoadCacheError";
inline constexpr char LXKRemoteConfigUserInfoKeyError[] = "LXKRemoteConfigFetchAndActivateError";

// A cache at most this old is used without a fetch.
inline constexpr absl::Duration kLXKRemoteConfigCacheLifetime = absl::Seconds(43200);

using LXKConfigDictionary = std::map<std::string, std::string>;

// Fetched configuration content: the service's entries as received (each value the text
// of a JSON string literal) and the time of the fetch. Immutable.
class LXKConfigContent {
 public:
  LXKConfigContent(nlohmann::json content, absl::Time fetch_timestamp);

  // The cache record; nullptr and an error when it is not a JSON object with a "content"
  // object and a "fetch_timestamp" string.
  static std::shared_ptr<const LXKConfigContent> initWithJSONData(
      std::string_view data,
      const std::shared_ptr<LXKRemoteConfigLogEventContext>& log_event_context,
      LXKError* error);
  // The cache record, pretty-printed.
  std::string JSONData() const;

  const nlohmann::json& content() const { return content_; }
  absl::Time fetchTimestamp() const { return fetch_timestamp_; }

 private:
  nlohmann::json content_;  // an object
  absl::Time fetch_timestamp_;
};

using LXKConfigContentPtr = std::shared_ptr<const LXKConfigContent>;
using LXKConfigContentCompletion = std::function<void(LXKConfigContentPtr, LXKError)>;

// The HTTP client of the configuration service.
class LXKConfigFetchHTTPClient {
 public:
  // A client with a new fetcher service and a new usage-log client.
  static std::shared_ptr<LXKConfigFetchHTTPClient> configFetchHTTPClient();
  LXKConfigFetchHTTPClient(std::shared_ptr<platform::http::HttpFetcherService> fetcher_service,
                           std::shared_ptr<LXKRemoteConfigLogger> remote_config_logger);

  // Sends the configuration request for the installation and reports the content or an
  // error on the fetcher's callback queue.
  void fetchWithInstallationInfo(
      const LXKEmberlyInstallationInfo& info,
      std::shared_ptr<LXKRemoteConfigLogEventContext> log_event_context,
      LXKConfigContentCompletion completion_handler);

  // The steps, open for tests.
  static std::string remoteConfigServerURL();
  // POST with the gzip-compressed JSON body.
  static platform::http::HttpRequest requestWithInstallationInfo(
      const LXKEmberlyInstallationInfo& info);
  std::shared_ptr<platform::http::HttpFetcher> fetcherWithRequest(
      platform::http::HttpRequest request);
  // The response body; the current time is the fetch time.
  static LXKConfigContentPtr loadWithData(
      std::string_view data,
      const std::shared_ptr<LXKRemoteConfigLogEventContext>& log_event_context,
      LXKError* error);

  const std::shared_ptr<platform::http::HttpFetcherService>& fetcherService() const {
    return fetcher_service_;
  }
  const std::shared_ptr<LXKRemoteConfigLogger>& remoteConfigLogger() const {
    return remote_config_logger_;
  }
  double maxRetryInterval() const { return max_retry_interval_; }
  void setMaxRetryInterval(double seconds) { max_retry_interval_ = seconds; }

 private:
  const std::shared_ptr<platform::http::HttpFetcherService> fetcher_service_;
  const std::shared_ptr<LXKRemoteConfigLogger> remote_config_logger_;
  double max_retry_interval_ = kDefaultMaxRetryInterval;
};

class LXKRemoteConfig : public std::enable_shared_from_this<LXKRemoteConfig> {
 public:
  // The shared instance, made on first use.
  static std::shared_ptr<LXKRemoteConfig> remoteConfig();
  // Drops the shared instance (the next remoteConfig() makes a new one).
  static void deleteRemoteConfig();
  // initWithInstallationIdClient:configFetchClient:remoteConfigLogger:.
  static std::shared_ptr<LXKRemoteConfig> initWithInstallationIdClient(
      std::shared_ptr<LXKEmberlyInstallationsRestClient> installation_id_client,
      std::shared_ptr<LXKConfigFetchHTTPClient> config_fetch_client,
      std::shared_ptr<LXKRemoteConfigLogger> remote_config_logger);

  LXKRemoteConfig(const LXKRemoteConfig&) = delete;
  LXKRemoteConfig& operator=(const LXKRemoteConfig&) = delete;

  // Adds (and overwrites) defaults.
  void setDefaults(const LXKConfigDictionary& defaults);
  void clearDefaults();
  // The active value, else the default, else "".
  std::string configValueForKey(const std::string& key) const;
  // Starts a run unless one is under way and returns at once; notifications tell the
  // outcome.
  void fetchAndActivate();

  bool isFetchInProgress() const;
  LXKConfigDictionary activeConfig() const;
  LXKConfigDictionary defaultConfig() const;
  const std::shared_ptr<LXKEmberlyInstallationsRestClient>& installationIdClient() const {
    return installation_id_client_;
  }
  const std::shared_ptr<LXKConfigFetchHTTPClient>& configFetchClient() const {
    return config_fetch_client_;
  }
  const std::shared_ptr<LXKRemoteConfigLogger>& remoteConfigLogger() const {
    return remote_config_logger_;
  }

  // A received value as a plain string: "" stays "", anything else must be the text of
  // a JSON string literal. std::nullopt (and an error) otherwise.
  static std::optional<std::string> unquote(const nlohmann::json& value, LXKError* error);
  // Every entry unquoted; std::nullopt (and the first entry's error) when one fails.
  static std::optional<LXKConfigDictionary> convertConfig(const nlohmann::json& config,
                                                          LXKError* error);

  // The cache steps; both report on the main thread.
  static void configFromDiskWithCompletionHandler(
      std::shared_ptr<LXKRemoteConfigLogEventContext> log_event_context,
      LXKConfigContentCompletion completion_handler);
  static void saveConfig(LXKConfigContentPtr config,
                         std::shared_ptr<LXKRemoteConfigLogEventContext> log_event_context,
                         std::function<void(LXKError)> completion_handler);
  // The path of "remote_config.json".
  static std::string pathForConfigCache();

 private:
  LXKRemoteConfig(std::shared_ptr<LXKEmberlyInstallationsRestClient> installation_id_client,
                  std::shared_ptr<LXKConfigFetchHTTPClient> config_fetch_client,
                  std::shared_ptr<LXKRemoteConfigLogger> remote_config_logger);

  void DidReadCache(LXKConfigContentPtr content, LXKError error);
  void FetchFromService();
  void DidFetch(LXKConfigContentPtr content, LXKError error);
  void EndRun(LXKError error);
  void Post(const char* name, const char* error_key, const LXKError& error);

  const std::shared_ptr<LXKEmberlyInstallationsRestClient> installation_id_client_;
  const std::shared_ptr<LXKConfigFetchHTTPClient> config_fetch_client_;
  const std::shared_ptr<LXKRemoteConfigLogger> remote_config_logger_;

  mutable std::mutex mu_;
  bool is_fetch_in_progress_ = false;
  LXKConfigDictionary active_config_;
  LXKConfigDictionary default_config_;
  std::shared_ptr<LXKRemoteConfigLogEventContext> log_event_context_;
};

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_REMOTE_CONFIG_H_
