// HTTP fetching for the front end: a request (method, headers, body), a session
// configuration, and fetchers made by a fetcher service.
//
// A fetcher runs one exchange on threads of its own and calls its completion exactly once
// on its callback queue (the main queue unless set) — unless it is stopped first, in which
// case the completion is never called. A response status of 300 or more is an error of
// kHttpStatusErrorDomain whose code is the status (the body under kHttpErrorDataKey);
// transport failures (refused connection, time-out, a server that closes early) are
// errors of kHttpNetworkErrorDomain. With a destination file, a successful body is written
// to that file (replacing it) and the completion gets no data; a failed fetch leaves the
// destination untouched. Fetchers and services are thread-safe.
//
// Outside answers are bounded: of an error body only the first kMaxErrorBodyBytes are
// kept (the transfer stops there); a body longer than max_body_bytes stops the transfer
// with kNetworkErrorTooLarge; a transfer slower than the configuration's throughput floor
// over its window ends with kNetworkErrorTimedOut.
#ifndef LEXORA_PLATFORM_HTTP_HTTP_FETCHER_H_
#define LEXORA_PLATFORM_HTTP_HTTP_FETCHER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "platform/dispatch.h"
#include "platform/error.h"

namespace lexora::platform::http {

inline constexpr char kHttpStatusErrorDomain[] = "lexora.http.status";
inline constexpr char kHttpNetworkErrorDomain[] = "lexora.http.network";
// User-information key of the response body of a status error (a std::string).
inline constexpr char kHttpErrorDataKey[] = "data";

// Network error codes.
inline constexpr int64_t kNetworkErrorTransport = 1;
inline constexpr int64_t kNetworkErrorTimedOut = 2;
inline constexpr int64_t kNetworkErrorFile = 3;
inline constexpr int64_t kNetworkErrorTooLarge = 4;

// The prefix of an error body that is kept: enough for a log line.
inline constexpr size_t kMaxErrorBodyBytes = 4096;

struct HttpRequest {
  HttpRequest() = default;
  explicit HttpRequest(std::string url_in, std::string method_in = "GET")
      : url(std::move(url_in)), method(std::move(method_in)) {}

  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Replaces a header of the same name (compared without case) or adds it.
  void SetHeader(std::string_view name, std::string_view value);
  std::optional<std::string> Header(std::string_view name) const;
};

struct SessionConfiguration {
  bool background = false;
  std::string identifier;  // background sessions only
  bool allows_cellular_access = true;
  bool sends_launch_events = false;
  absl::Duration timeout = absl::Seconds(30);  // idle time allowed for the request
  // The throughput floor: a transfer whose speed stays below min_bytes_per_second for a
  // whole throughput_window fails as timed out. The default passes any real slow link
  // (1 KiB/s is far below a poor mobile connection) but not a stalled or drip-feeding
  // server. 0 leaves only the idle time-out.
  int64_t min_bytes_per_second = 1024;
  absl::Duration throughput_window = absl::Seconds(30);

  static SessionConfiguration Default() { return {}; }
  static SessionConfiguration Background(std::string identifier) {
    SessionConfiguration configuration;
    configuration.background = true;
    configuration.identifier = std::move(identifier);
    return configuration;
  }
};

bool IsHttpStatusError(const ErrorPtr& error);

class HttpFetcher {
 public:
  // data: the body when no destination file is set and the fetch succeeded.
  using Completion = std::function<void(std::optional<std::string> data, ErrorPtr error)>;
  // (bytes just written, bytes written so far, bytes expected or -1)
  using ProgressHandler = std::function<void(int64_t, int64_t, int64_t)>;

  explicit HttpFetcher(HttpRequest request) : request_(std::move(request)) {}
  virtual ~HttpFetcher() = default;

  const HttpRequest& request() const { return request_; }

  // Settings; change them before BeginFetch().
  void set_configuration(SessionConfiguration configuration) {
    configuration_ = std::move(configuration);
  }
  const SessionConfiguration& configuration() const { return configuration_; }
  void set_use_background_session(bool use) { use_background_session_ = use; }
  bool use_background_session() const { return use_background_session_; }
  void set_callback_queue(std::shared_ptr<DispatchQueue> queue) {
    callback_queue_ = std::move(queue);
  }
  const std::shared_ptr<DispatchQueue>& callback_queue() const { return callback_queue_; }
  void set_destination_file(std::string path) { destination_file_ = std::move(path); }
  const std::string& destination_file() const { return destination_file_; }
  // Retries transient failures (transport errors, 408, 429, 500, 502, 503, 504) with
  // doubling delays from min_retry_interval while the next delay stays within
  // max_retry_interval.
  void set_retry_enabled(bool enabled) { retry_enabled_ = enabled; }
  bool retry_enabled() const { return retry_enabled_; }
  void set_max_retry_interval(absl::Duration interval) { max_retry_interval_ = interval; }
  absl::Duration max_retry_interval() const { return max_retry_interval_; }
  void set_min_retry_interval(absl::Duration interval) { min_retry_interval_ = interval; }
  void set_progress_handler(ProgressHandler handler) { progress_handler_ = std::move(handler); }
  // The longest successful body accepted (0: no bound). A longer one stops the transfer
  // as soon as it passes the bound and fails with kNetworkErrorTooLarge, leaving no file.
  void set_max_body_bytes(int64_t bytes) { max_body_bytes_ = bytes; }
  int64_t max_body_bytes() const { return max_body_bytes_; }

  virtual void BeginFetch(Completion completion) = 0;
  virtual bool IsFetching() const = 0;
  // Stops the exchange; the completion will not be called.
  virtual void StopFetching() = 0;

 protected:
  HttpRequest request_;
  SessionConfiguration configuration_;
  bool use_background_session_ = false;
  std::shared_ptr<DispatchQueue> callback_queue_;
  std::string destination_file_;
  bool retry_enabled_ = false;
  absl::Duration max_retry_interval_ = absl::Seconds(60);
  absl::Duration min_retry_interval_ = absl::Seconds(1);
  ProgressHandler progress_handler_;
  int64_t max_body_bytes_ = 0;
};

class HttpFetcherService {
 public:
  virtual ~HttpFetcherService() = default;
  virtual std::shared_ptr<HttpFetcher> FetcherWithRequest(HttpRequest request) = 0;
  // Stops every fetcher this service made that is still fetching.
  virtual void StopAllFetchers() = 0;
};

// The service over libcurl.
std::shared_ptr<HttpFetcherService> NewCurlFetcherService();

// Whether a failed attempt is worth retrying.
bool IsRetryableError(const ErrorPtr& error);

}  // namespace lexora::platform::http

#endif  // LEXORA_PLATFORM_HTTP_HTTP_FETCHER_H_
