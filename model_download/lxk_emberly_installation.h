// The installation identity that the configuration service requires: a random
// installation identifier registered with the installations service, and the
// short-lived authentication token that goes with it, refreshed when it has expired.
//
// The identifier and its tokens live in "installation.json" in the private directory
// "com.corvane.lexora.remoteconfig" under Application Support; the file is written with
// mode 0600 and the directory with mode 0700, and neither token is ever logged (both are
// registered with the system log as secrets as soon as they are read or received).
//
// Each request for the identity is one asynchronous operation on the client's serial
// operation queue, so no two requests register or refresh at the same time. HTTP
// completions arrive on the fetcher's callback queue (the main queue), and an operation
// reports there; an operation that needs no exchange reports from the queue's thread.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_EMBERLY_INSTALLATION_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_EMBERLY_INSTALLATION_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "model_download/lxk_error.h"
#include "model_download/lxk_remote_config_logger.h"
#include "platform/http/http_fetcher.h"
#include "platform/operation_queue.h"

namespace lexora {

inline constexpr char kLXKRemoteConfigDirectoryName[] = "com.corvane.lexora.remoteconfig";
inline constexpr double kDefaultMaxRetryInterval = 15360;

// The directory of "installation.json" and "remote_config.json".
std::string LXKRemoteConfigDirectoryURL();
// Creates that directory (and its missing parents) when it does not exist and makes it
// private to the owner (mode 0700); the file-system error on failure.
LXKError LXKCreatePrivateRemoteConfigDirectory();

class LXKEmberlyInstallationId {
 public:
  // initWithRandomEmberlyInstallationId.
  LXKEmberlyInstallationId();
  const std::string& XQD() const { return xqd_; }

  // 22 characters of the URL-safe base64 alphabet, the first one of c, d, e, f: 17
  // random bytes, the first with its high four bits set to 0111, encoded without
  // padding, less the last character.
  static std::string generateRandomEmberlyInstallationId();
  static bool isValidEmberlyInstallationId(std::string_view xqd);

 private:
  std::string xqd_;
};

class LXKEmberlyInstallationInfo {
 public:
  // initWithXQD:authToken:refreshToken:expirationTimestamp:.
  LXKEmberlyInstallationInfo(std::string xqd, std::string auth_token,
                             std::string refresh_token, absl::Time expiration_timestamp);

  // The record stored in "installation.json"; nullptr and an error when the data are
  // not a JSON object of four strings.
  static std::shared_ptr<const LXKEmberlyInstallationInfo> initWithJSONData(
      std::string_view data,
      const std::shared_ptr<LXKRemoteConfigLogEventContext>& log_event_context,
      LXKError* error);
  // The record as stored, pretty-printed.
  std::string JSONData() const;

  const std::string& XQD() const { return xqd_; }
  const std::string& authToken() const { return auth_token_; }
  const std::string& refreshToken() const { return refresh_token_; }
  absl::Time expirationTimestamp() const { return expiration_timestamp_; }

  // The identifier and the expiration; the tokens never appear in it.
  std::string description() const;

 private:
  std::string xqd_;
  std::string auth_token_;
  std::string refresh_token_;
  absl::Time expiration_timestamp_;
};

using LXKEmberlyInstallationInfoPtr = std::shared_ptr<const LXKEmberlyInstallationInfo>;
using LXKEmberlyInstallationCompletion =
    std::function<void(LXKEmberlyInstallationInfoPtr info, LXKError error)>;

// "<installations service URL>/projects/<project number>/installations".
std::string EmberlyInstallationAPIURL();

class LXKEmberlyInstallationOperation
    : public platform::Operation,
      public std::enable_shared_from_this<LXKEmberlyInstallationOperation> {
 public:
  LXKEmberlyInstallationOperation(
      std::shared_ptr<platform::http::HttpFetcherService> fetcher_service,
      double max_retry_interval, std::shared_ptr<LXKRemoteConfigLogger> remote_config_logger,
      std::shared_ptr<LXKRemoteConfigLogEventContext> log_event_context,
      LXKEmberlyInstallationCompletion completion_handler);

  bool IsAsynchronous() const override { return true; }
  void Start() override;
  // Stops the exchange in flight and reports "Installation operation cancelled.".
  void Cancel() override;

  double maxRetryInterval() const { return max_retry_interval_; }

  // The steps, open for tests.
  // The registration response: identifier, refresh token and authentication token.
  static LXKEmberlyInstallationInfoPtr loadInstallationFromData(
      std::string_view data, absl::Time requested_at,
      const std::shared_ptr<LXKRemoteConfigLogEventContext>& log_event_context,
      LXKError* error);
  // The refresh response: a new authentication token for `installation`.
  static LXKEmberlyInstallationInfoPtr loadRefreshedInstallationFromData(
      std::string_view data, const LXKEmberlyInstallationInfo& installation,
      absl::Time requested_at,
      const std::shared_ptr<LXKRemoteConfigLogEventContext>& log_event_context,
      LXKError* error);
  static bool saveInstallationInfo(
      const LXKEmberlyInstallationInfo& info,
      const std::shared_ptr<LXKRemoteConfigLogEventContext>& log_event_context,
      LXKError* error);
  static LXKEmberlyInstallationInfoPtr loadInformationFromDiskWithError(LXKError* error);
  // "3600s" -> 3600 seconds; std::nullopt for a text with no unit letter to drop.
  static std::optional<absl::Duration> timeIntervalFromString(std::string_view text);

 private:
  void registerNewInstallation();
  void refreshInstallation(const LXKEmberlyInstallationInfoPtr& installation);
  std::shared_ptr<platform::http::HttpFetcher> FetcherWithRequest(
      platform::http::HttpRequest request);
  // Reports once, then marks the operation finished.
  void FinishWith(LXKEmberlyInstallationInfoPtr info, LXKError error);

  const std::shared_ptr<platform::http::HttpFetcherService> fetcher_service_;
  const double max_retry_interval_;
  const std::shared_ptr<LXKRemoteConfigLogger> remote_config_logger_;
  const std::shared_ptr<LXKRemoteConfigLogEventContext> log_event_context_;
  std::mutex mu_;
  LXKEmberlyInstallationCompletion completion_handler_;  // cleared when reported
};

class LXKEmberlyInstallationsRestClient {
 public:
  // A client with a new fetcher service and a new usage-log client.
  static std::shared_ptr<LXKEmberlyInstallationsRestClient> restClient();
  LXKEmberlyInstallationsRestClient(
      std::shared_ptr<platform::http::HttpFetcherService> fetcher_service,
      std::shared_ptr<LXKRemoteConfigLogger> remote_config_logger);

  void getInstallationWithLogEventContext(
      std::shared_ptr<LXKRemoteConfigLogEventContext> log_event_context,
      LXKEmberlyInstallationCompletion completion_handler);

  // The path of "installation.json".
  static std::string pathForInstallationTokens();

  const std::shared_ptr<platform::http::HttpFetcherService>& fetcherService() const {
    return fetcher_service_;
  }
  const std::shared_ptr<LXKRemoteConfigLogger>& remoteConfigLogger() const {
    return remote_config_logger_;
  }
  platform::OperationQueue& requestQueue() { return request_queue_; }
  double maxRetryInterval() const { return max_retry_interval_; }
  void setMaxRetryInterval(double seconds) { max_retry_interval_ = seconds; }

 private:
  const std::shared_ptr<platform::http::HttpFetcherService> fetcher_service_;
  const std::shared_ptr<LXKRemoteConfigLogger> remote_config_logger_;
  platform::OperationQueue request_queue_;
  std::atomic<double> max_retry_interval_{kDefaultMaxRetryInterval};
};

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_EMBERLY_INSTALLATION_H_
