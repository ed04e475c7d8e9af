// A scriptable fetcher service for tests: answers each fetch with the next response
// scripted for its URL (404 when none is left), records every request, and can hold
// fetches until the test releases them. Completions go to the fetcher's callback queue as
// with the real service.
#ifndef LEXORA_PLATFORM_HTTP_FAKE_HTTP_FETCHER_H_
#define LEXORA_PLATFORM_HTTP_FAKE_HTTP_FETCHER_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http_fetcher.h"

namespace lexora::platform::http {

struct FakeResponse {
  FakeResponse(int status_in = 200, std::string body_in = "",
               std::optional<int64_t> network_error_in = std::nullopt)
      : status(status_in), body(std::move(body_in)), network_error(network_error_in) {}

  int status = 200;
  std::string body;
  // When set, the fetch fails with this kHttpNetworkErrorDomain code instead.
  std::optional<int64_t> network_error;
};

class FakeHttpFetcherService : public HttpFetcherService,
                               public std::enable_shared_from_this<FakeHttpFetcherService> {
 public:
  void AddResponse(const std::string& url, FakeResponse response);

  // While set, fetches wait until ReleaseHeld().
  void set_hold_fetches(bool hold);
  // Completes the held fetches (in the order they began).
  void ReleaseHeld();
  size_t held_count() const;

  std::vector<HttpRequest> requests() const;
  // Every fetcher made, in order, to inspect its settings.
  std::vector<std::shared_ptr<HttpFetcher>> fetchers() const;

  std::shared_ptr<HttpFetcher> FetcherWithRequest(HttpRequest request) override;
  void StopAllFetchers() override;

 private:
  friend class FakeHttpFetcher;
  FakeResponse TakeResponse(const HttpRequest& request);

  mutable std::mutex mu_;
  std::map<std::string, std::deque<FakeResponse>> responses_;
  std::vector<HttpRequest> requests_;
  std::vector<std::shared_ptr<HttpFetcher>> fetchers_;
  bool hold_ = false;
  std::vector<std::function<void()>> held_;
};

}  // namespace lexora::platform::http

#endif  // LEXORA_PLATFORM_HTTP_FAKE_HTTP_FETCHER_H_
