/*
 * Runs HTTP exchanges through a libcurl that is loaded at run time. BeginFetch starts a detached
 * thread for an attempt; there RunAttempt blocks in Perform, then either schedules another attempt
 * or posts the completion to the callback queue. During the transfer libcurl calls OnWrite and
 * OnProgress, which share a Transfer record with Perform and tell it why they stopped. The atomic
 * stopped_ flag is checked at each of these stages, while mu_ guards the completion and the retry
 * delay. The service keeps weak references to its fetchers so that it can stop them together.
 */
#include "platform/http/http_fetcher.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/strings.h"

namespace lexora::platform::http {

// A replaced header keeps its position and the spelling of its first name: setting "accept" after
// "Accept" changes the value under "Accept".
void HttpRequest::SetHeader(std::string_view name, std::string_view value) {
  for (auto& [key, existing] : headers) {
    if (absl::EqualsIgnoreCase(AsAbsl(key), AsAbsl(name))) {
      existing = std::string(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::string(value));
}

// An absent header gives nullopt, which differs from a header present with an empty value.
std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (absl::EqualsIgnoreCase(AsAbsl(key), AsAbsl(name))) return value;
  }
  return std::nullopt;
}

bool IsHttpStatusError(const ErrorPtr& error) {
  return error != nullptr && error->domain == kHttpStatusErrorDomain;
}

bool IsRetryableError(const ErrorPtr& error) {
  if (error == nullptr) return false;
  if (error->domain == kHttpNetworkErrorDomain) {
    // A local file failure or an oversized body would most likely recur, so neither is retried;
    // transport failures and time-outs are.
    return error->code != kNetworkErrorFile && error->code != kNetworkErrorTooLarge;
  }
  if (error->domain != kHttpStatusErrorDomain) return false;
  switch (error->code) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

namespace {

// libcurl is opened on the first request, not by the loader at every start: with the two
// dozen libraries it brings (TLS, Kerberos, LDAP, ...) it was a third of the start-up of a
// command that fetches nothing.
struct CurlLibrary {
  // decltype takes the signatures from curl.h without calling the functions, so the program needs
  // no link-time reference to libcurl.
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  bool loaded = false;
};

// The library's name at run time: its interface has been version 4 since 2006.
constexpr char kCurlLibrary[] = "libcurl.so.4";

// Opened and initialised once; `loaded` is false (and the cause logged) when it cannot be.
const CurlLibrary& Curl() {
  // The static initialiser runs once even when several attempt threads arrive together; the others
  // wait for it. The result is not deleted, so detached threads can still use it during exit. A
  // failed load is remembered too: later fetches end with a transport error without another try.
  static const CurlLibrary* const curl = [] {
    auto* library = new CurlLibrary();
    // RTLD_NOW makes unresolved symbols fail here, where it is logged, rather than at a later
    // call. RTLD_LOCAL keeps libcurl's symbols out of the lookup of libraries loaded later.
    void* handle = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      LX_LOG(ERROR) << "Could not open " << kCurlLibrary << ": " << dlerror();
      return library;
    }
    bool complete = true;
    // Looks up one symbol and stores it with the field's own pointer type. It carries on after a
    // failure so that the log names all the absent symbols.
    const auto bind = [&](auto* function, const char* name) {
      *function = reinterpret_cast<std::remove_pointer_t<decltype(function)>>(dlsym(handle, name));
      if (*function == nullptr) {
        LX_LOG(ERROR) << kCurlLibrary << " has no " << name;
        complete = false;
      }
    };
    bind(&library->global_init, "curl_global_init");
    bind(&library->easy_init, "curl_easy_init");
    bind(&library->easy_setopt, "curl_easy_setopt");
    bind(&library->easy_perform, "curl_easy_perform");
    bind(&library->easy_getinfo, "curl_easy_getinfo");
    bind(&library->easy_cleanup, "curl_easy_cleanup");
    bind(&library->easy_strerror, "curl_easy_strerror");
    bind(&library->slist_append, "curl_slist_append");
    bind(&library->slist_free_all, "curl_slist_free_all");
    // The order of the test matters: global_init may be null unless every symbol was found.
    library->loaded = complete && library->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return library;
  }();
  return *curl;
}

// Success carries data, or neither member when the body went to a destination file; failure
// carries an error.
struct AttemptResult {
  std::optional<std::string> data;
  ErrorPtr error;
};

class CurlFetcher : public HttpFetcher, public std::enable_shared_from_this<CurlFetcher> {
 public:
  using HttpFetcher::HttpFetcher;

  void BeginFetch(Completion completion) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      completion_ = std::move(completion);
      // A new fetch starts again from the shortest delay, whatever an earlier one had reached.
      retry_delay_ = min_retry_interval_;
    }
    stopped_ = false;
    fetching_ = true;
    StartAttempt();
  }

  bool IsFetching() const override { return fetching_.load(); }

  void StopFetching() override {
    // Does not wait for the attempt thread. A running transfer sees the flag in its next callback
    // and aborts, and blocks already queued check it before they act.
    stopped_ = true;
    fetching_ = false;
    std::lock_guard<std::mutex> lock(mu_);
    completion_ = nullptr;
  }

 private:
  void StartAttempt() {
    // The thread holds a reference, so the fetcher lives until the attempt ends even if the caller
    // drops it. This requires a fetcher owned by a shared_ptr.
    std::thread([self = shared_from_this()] { self->RunAttempt(); }).detach();
  }

  std::shared_ptr<DispatchQueue> Queue() const {
    return callback_queue_ != nullptr ? callback_queue_ : DispatchQueue::Main();
  }

  void RunAttempt() {
    AttemptResult result = Perform();
    if (stopped_) return;
    if (result.error != nullptr && retry_enabled_ && IsRetryableError(result.error)) {
      absl::Duration delay;
      {
        std::lock_guard<std::mutex> lock(mu_);
        delay = retry_delay_;
        retry_delay_ *= 2;
      }
      // With the default 1 s and 60 s the waits are 1, 2, 4, 8, 16 and 32 s; the next would be 64
      // s, so the seventh failed attempt delivers its error.
      if (delay <= max_retry_interval_) {
        Queue()->After(delay, [self = shared_from_this()] {
          // The fetch may be stopped during the wait. The new attempt gets its own thread, so the
          // transfer does not block the callback queue.
          if (!self->stopped_) self->StartAttempt();
        });
        return;
      }
    }
    Queue()->Async([self = shared_from_this(), result = std::move(result)]() mutable {
      Completion completion;
      {
        std::lock_guard<std::mutex> lock(self->mu_);
        if (self->stopped_) return;
        completion = std::move(self->completion_);
        self->completion_ = nullptr;
      }
      // Cleared before the completion, which therefore sees IsFetching() false; it stays true
      // while a retry waits. The completion runs without mu_, so it can begin or stop a fetch on
      // this same object.
      self->fetching_ = false;
      if (completion) completion(std::move(result.data), std::move(result.error));
    });
  }

  // State of one attempt. It lives on Perform's stack, which is enough because the callbacks run
  // inside the blocking easy_perform call, and a retry starts with fresh counts and an empty body.
  struct Transfer {
    CurlFetcher* fetcher = nullptr;
    CURL* curl = nullptr;
    std::string body;
    FILE* file = nullptr;
    std::string temp_path;
    bool file_failed = false;
    bool too_large = false;
    // The kept prefix of an error body is full; the rest is not read.
    bool error_body_full = false;
    int64_t body_bytes = 0;
    // The byte count at the last progress report, from which the next delta is taken.
    int64_t reported = 0;
  };

  // Receives body bytes, already decoded if compressed. Returning fewer bytes than were offered
  // makes libcurl abort with a write error, so each deliberate stop other than StopFetching first
  // sets the flag that tells Perform the reason.
  static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->fetcher->stopped_) return 0;
    const size_t n = size * count;
    long status = 0;
    Curl().easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300) {
      // With 4000 bytes kept and 200 arriving, room is 96: those 96 are kept and the transfer
      // stops. The body never exceeds the limit, so the subtraction cannot wrap.
      const size_t room = kMaxErrorBodyBytes - transfer->body.size();
      transfer->body.append(data, std::min(n, room));
      if (n < room) return n;
      transfer->error_body_full = true;
      return 0;
    }
    const int64_t max_body = transfer->fetcher->max_body_bytes_;
    // Counted before storing, so the block that crosses the limit is not kept: with a limit of
    // 1000, 600 bytes and then 500 stop at 1100.
    transfer->body_bytes += static_cast<int64_t>(n);
    if (max_body > 0 && transfer->body_bytes > max_body) {
      transfer->too_large = true;
      return 0;
    }
    if (transfer->fetcher->destination_file_.empty()) {
      transfer->body.append(data, n);
      return n;
    }
    if (transfer->file == nullptr) {
      // Opened at the first successful body bytes, so an error answer creates no file. Being in
      // the destination's directory lets the final rename replace it in one step, and "wb" empties
      // a leftover from an earlier attempt.
      transfer->temp_path = transfer->fetcher->destination_file_ + ".download";
      transfer->file = std::fopen(transfer->temp_path.c_str(), "wb");
      if (transfer->file == nullptr) {
        transfer->file_failed = true;
        return 0;
      }
    }
    if (std::fwrite(data, 1, n, transfer->file) != n) {
      transfer->file_failed = true;
      return 0;
    }
    return n;
  }

  // libcurl calls this regularly even when no data arrives, so a stop is noticed during a stall; a
  // non-zero return aborts the transfer.
  static int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t,
                        curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    CurlFetcher* fetcher = transfer->fetcher;
    if (fetcher->stopped_) return 1;
    if (fetcher->progress_handler_ && now > transfer->reported) {
      const int64_t delta = now - transfer->reported;
      transfer->reported = now;
      // libcurl gives a total of 0 when the size is unknown. After a report at 100, now = 250 of
      // 1000 reports (150, 250, 1000).
      const int64_t expected = total > 0 ? total : -1;
      fetcher->Queue()->Async([self = fetcher->shared_from_this(), delta, now, expected] {
        if (!self->stopped_ && self->progress_handler_) {
          self->progress_handler_(delta, now, expected);
        }
      });
    }
    return 0;
  }

  AttemptResult Perform() {
    const CurlLibrary& library = Curl();
    AttemptResult result;
    CURL* curl = library.loaded ? library.easy_init() : nullptr;
    if (curl == nullptr) {
      result.error = Error::Make(kHttpNetworkErrorDomain, kNetworkErrorTransport,
                                 "Could not start an HTTP request.");
      return result;
    }
    Transfer transfer;
    transfer.fetcher = this;
    transfer.curl = curl;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request_.headers) {
      if (absl::EqualsIgnoreCase(AsAbsl(name), "Accept-Encoding")) {
        // libcurl then also decodes the response body, as the request allows.
        library.easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, value.c_str());
        continue;
      }
      // The list copies the string, so the temporary may go. It stays null when the request has no
      // header besides Accept-Encoding, and the redirect setting below relies on that.
      headers = library.slist_append(headers, absl::StrCat(name, ": ", value).c_str());
    }
    library.easy_setopt(curl, CURLOPT_URL, request_.url.c_str());
    // Keeps libcurl from opening the other schemes it supports, such as file: or ftp:.
    library.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A secure request never falls back to plain http through a redirect. Custom headers
    // may carry credentials (API keys, tokens), which libcurl would send on to whatever
    // host a redirect names: such requests follow no redirects, and a 3xx answer arrives
    // as an HTTP-status error.
    const bool secure = absl::StartsWithIgnoreCase(AsAbsl(request_.url), "https:");
    library.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    library.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, headers == nullptr ? 1L : 0L);
    library.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Without this, libcurl may use signals for name-lookup time-outs, which does not suit a
    // process with many threads.
    library.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    library.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Whole seconds, at least 1: 2.9 s becomes 2 and 0.5 s becomes 1. A zero would select
    // libcurl's long default for connecting and turn the low-speed check off.
    const long timeout_seconds =
        std::max<long>(1, static_cast<long>(absl::ToInt64Seconds(configuration_.timeout)));
    library.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout_seconds);
    // With a floor, the transfer fails when it stays below that speed for the window. Without one,
    // under 1 byte per second for the time-out acts as an idle limit. No total time is set, so a
    // long but steady download can finish.
    const bool floor = configuration_.min_bytes_per_second > 0;
    library.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT,
                     floor ? static_cast<long>(configuration_.min_bytes_per_second) : 1L);
    library.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     floor ? std::max<long>(1, static_cast<long>(absl::ToInt64Seconds(
                                                   configuration_.throughput_window)))
                           : timeout_seconds);
    if (request_.method == "GET") {
      library.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request_.method == "HEAD") {
      // Tells libcurl not to wait for a body, which a HEAD answer lacks even if it states a
      // length.
      library.easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
      library.easy_setopt(curl, CURLOPT_POST, 1L);
      // The explicit size lets the body contain zero bytes. libcurl does not copy the data given
      // below, so request_.body must stay unchanged until easy_perform returns.
      library.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request_.body.size()));
      library.easy_setopt(curl, CURLOPT_POSTFIELDS, request_.body.data());
      if (request_.method != "POST") {
        // Other methods, such as PUT, are sent as a POST with the verb replaced.
        library.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
      }
    }
    library.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlFetcher::OnWrite);
    library.easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    library.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CurlFetcher::OnProgress);
    library.easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Progress callbacks are off by default; without this line OnProgress would not run.
    library.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = library.easy_perform(curl);
    long status = 0;
    // Must be read before easy_cleanup, which ends the handle. The header list also has to outlive
    // the transfer, as libcurl does not copy it.
    library.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    library.slist_free_all(headers);
    library.easy_cleanup(curl);
    bool file_ok = true;
    // fclose writes out buffered data, so a full disk may show up only here.
    if (transfer.file != nullptr) file_ok = std::fclose(transfer.file) == 0;

    auto discard_temp = [&] {
      if (!transfer.temp_path.empty()) std::remove(transfer.temp_path.c_str());
    };
    // A full error-body prefix stopped the transfer on purpose: the answer is its status.
    const bool status_answer = status >= 300 && (code == CURLE_OK || transfer.error_body_full);
    if (!status_answer && (code != CURLE_OK || !file_ok)) {
      discard_temp();
      // The flags come before the libcurl code because both kinds of stop appear there as the same
      // write error.
      if (transfer.too_large) {
        result.error = Error::Make(kHttpNetworkErrorDomain, kNetworkErrorTooLarge,
                                   absl::StrCat("The response is larger than the expected ",
                                                max_body_bytes_, " bytes."));
      } else if (transfer.file_failed || !file_ok) {
        result.error = Error::Make(kHttpNetworkErrorDomain, kNetworkErrorFile,
                                   "Could not write the downloaded file.");
      } else {
        result.error = Error::Make(kHttpNetworkErrorDomain,
                                   code == CURLE_OPERATION_TIMEDOUT ? kNetworkErrorTimedOut
                                                                    : kNetworkErrorTransport,
                                   absl::StrCat("The request failed: ",
                                                library.easy_strerror(code)));
      }
      return result;
    }
    if (status >= 300) {
      discard_temp();
      result.error = Error::Make(kHttpStatusErrorDomain, status,
                                 absl::StrCat("Request failed with HTTP status ", status),
                                 nullptr, {{kHttpErrorDataKey, std::move(transfer.body)}});
      return result;
    }
    if (destination_file_.empty()) {
      result.data = std::move(transfer.body);
      return result;
    }
    if (transfer.temp_path.empty()) {
      // An empty body still makes an (empty) destination file.
      transfer.temp_path = destination_file_ + ".download";
      FILE* file = std::fopen(transfer.temp_path.c_str(), "wb");
      if (file == nullptr || std::fclose(file) != 0) {
        result.error = Error::Make(kHttpNetworkErrorDomain, kNetworkErrorFile,
                                   "Could not write the downloaded file.");
        return result;
      }
    }
    // The rename puts the complete file in place at once, so a reader sees the old content or the
    // new, not a partial download.
    if (std::rename(transfer.temp_path.c_str(), destination_file_.c_str()) != 0) {
      discard_temp();
      result.error = Error::Make(kHttpNetworkErrorDomain, kNetworkErrorFile,
                                 "Could not write the downloaded file.");
    }
    return result;
  }

  std::atomic<bool> stopped_{false};
  std::atomic<bool> fetching_{false};
  std::mutex mu_;
  Completion completion_;
  absl::Duration retry_delay_;
};

class CurlFetcherService : public HttpFetcherService {
 public:
  std::shared_ptr<HttpFetcher> FetcherWithRequest(HttpRequest request) override {
    auto fetcher = std::make_shared<CurlFetcher>(std::move(request));
    std::lock_guard<std::mutex> lock(mu_);
    // Dropping expired entries on each request keeps the list from growing with every fetcher ever
    // made.
    std::erase_if(fetchers_, [](const std::weak_ptr<HttpFetcher>& f) { return f.expired(); });
    fetchers_.push_back(fetcher);
    return fetcher;
  }

  void StopAllFetchers() override {
    std::vector<std::shared_ptr<HttpFetcher>> live;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& weak : fetchers_) {
        if (auto fetcher = weak.lock()) live.push_back(fetcher);
      }
    }
    // Stopped after mu_ is released: destroying a completion can run its captured objects'
    // destructors, and one that asked this service for a fetcher would otherwise deadlock.
    for (auto& fetcher : live) fetcher->StopFetching();
  }

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<HttpFetcher>> fetchers_;
};

}  // namespace

// Creating the service does not load libcurl; the first attempt does.
std::shared_ptr<HttpFetcherService> NewCurlFetcherService() {
  return std::make_shared<CurlFetcherService>();
}

}  // namespace lexora::platform::http
