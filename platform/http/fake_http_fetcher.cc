/*
 * Answers fetches from scripted responses without a network. The service makes a fetcher; its
 * BeginFetch takes a response from the service and either completes at once or parks a closure in
 * the service's held list, which ReleaseHeld later runs. Both ways lead to Complete, which turns
 * the response into data or an error and posts the completion to the callback queue. The service's
 * mutex guards scripts, recorded requests, fetchers and held closures; the fetcher's own mutex
 * guards its completion.
 */
#include "platform/http/fake_http_fetcher.h"

#include <atomic>

#include "absl/strings/str_cat.h"
#include "platform/files.h"

namespace lexora::platform::http {

class FakeHttpFetcher : public HttpFetcher, public std::enable_shared_from_this<FakeHttpFetcher> {
 public:
  FakeHttpFetcher(HttpRequest request, std::weak_ptr<FakeHttpFetcherService> service)
      : HttpFetcher(std::move(request)), service_(std::move(service)) {}

  void BeginFetch(Completion completion) override {
    auto service = service_.lock();
    if (service == nullptr) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      completion_ = std::move(completion);
    }
    stopped_ = false;
    fetching_ = true;
    // The response is taken before the hold check, so responses go out in the order fetches begin,
    // whatever happens while they are held.
    FakeResponse response = service->TakeResponse(request_);
    // The closure owns a reference to the fetcher, so a held fetch outlives the caller's pointer.
    auto run = [self = shared_from_this(), response = std::move(response)] {
      self->Complete(response);
    };
    bool held = false;
    {
      std::lock_guard<std::mutex> lock(service->mu_);
      if (service->hold_) {
        service->held_.push_back(std::move(run));
        held = true;
      }
    }
    if (held) {
      // Wakes a test that pumps the main queue while it waits for held fetches.
      DispatchQueue::Main()->Async([] {});
      return;
    }
    run();
  }

  bool IsFetching() const override { return fetching_.load(); }

  // A closure already held stays in the service's list and in held_count(); when released, it
  // finds stopped_ set and does nothing.
  void StopFetching() override {
    stopped_ = true;
    fetching_ = false;
    std::lock_guard<std::mutex> lock(mu_);
    completion_ = nullptr;
  }

 private:
  void Complete(const FakeResponse& response) {
    if (stopped_) return;
    std::optional<std::string> data;
    ErrorPtr error;
    // The order matters: a scripted network error hides the status, and a status error is reported
    // even when its body exceeds the limit. With a limit of 10, a 200 answer of 11 bytes fails and
    // one of 10 passes.
    if (response.network_error.has_value()) {
      error = Error::Make(kHttpNetworkErrorDomain, *response.network_error,
                          "The request failed: scripted network error");
    } else if (response.status >= 300) {
      error = Error::Make(kHttpStatusErrorDomain, response.status,
                          absl::StrCat("Request failed with HTTP status ", response.status),
                          nullptr, {{kHttpErrorDataKey, response.body}});
    } else if (max_body_bytes_ > 0 &&
               static_cast<int64_t>(response.body.size()) > max_body_bytes_) {
      error = Error::Make(kHttpNetworkErrorDomain, kNetworkErrorTooLarge,
                          "The response is larger than expected.");
    } else if (!destination_file_.empty()) {
      error = files::WriteFileAtomically(destination_file_, response.body, 0600);
    } else {
      data = response.body;
    }
    auto queue = callback_queue_ != nullptr ? callback_queue_ : DispatchQueue::Main();
    const int64_t size = static_cast<int64_t>(response.body.size());
    queue->Async([self = shared_from_this(), data = std::move(data), error, size]() mutable {
      Completion completion;
      {
        std::lock_guard<std::mutex> lock(self->mu_);
        // Checked again because StopFetching may run between the post and this block.
        if (self->stopped_) return;
        completion = std::move(self->completion_);
        self->completion_ = nullptr;
      }
      if (error == nullptr && self->progress_handler_) {
        // Success reports the whole body as one step before the completion: 5 bytes give (5, 5,
        // 5).
        self->progress_handler_(size, size, size);
      }
      self->fetching_ = false;
      // Called without mu_, so the completion may itself stop or restart this fetcher without a
      // deadlock.
      if (completion) completion(std::move(data), std::move(error));
    });
  }

  // Weak because the service holds strong references to its fetchers; a strong one here would form
  // a cycle.
  std::weak_ptr<FakeHttpFetcherService> service_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> fetching_{false};
  std::mutex mu_;
  Completion completion_;
};

void FakeHttpFetcherService::AddResponse(const std::string& url, FakeResponse response) {
  std::lock_guard<std::mutex> lock(mu_);
  responses_[url].push_back(std::move(response));
}

// Clearing the flag does not run fetches already held; they still need ReleaseHeld().
void FakeHttpFetcherService::set_hold_fetches(bool hold) {
  std::lock_guard<std::mutex> lock(mu_);
  hold_ = hold;
}

void FakeHttpFetcherService::ReleaseHeld() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Swapping empties the list under the lock, so a second call cannot run the same closures
    // again. hold_ is unchanged, so fetches begun later are still held while it is set.
    held.swap(held_);
  }
  for (auto& run : held) run();
}

size_t FakeHttpFetcherService::held_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return held_.size();
}

std::vector<HttpRequest> FakeHttpFetcherService::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<std::shared_ptr<HttpFetcher>> FakeHttpFetcherService::fetchers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fetchers_;
}

std::shared_ptr<HttpFetcher> FakeHttpFetcherService::FetcherWithRequest(HttpRequest request) {
  // The service must itself be owned by a shared_ptr: otherwise weak_from_this() is empty and
  // BeginFetch returns without an answer.
  auto fetcher = std::make_shared<FakeHttpFetcher>(std::move(request), weak_from_this());
  std::lock_guard<std::mutex> lock(mu_);
  fetchers_.push_back(fetcher);
  return fetcher;
}

void FakeHttpFetcherService::StopAllFetchers() {
  for (auto& fetcher : fetchers()) fetcher->StopFetching();
}

FakeResponse FakeHttpFetcherService::TakeResponse(const HttpRequest& request) {
  std::lock_guard<std::mutex> lock(mu_);
  // Recorded before the lookup, so requests with no script show up too.
  requests_.push_back(request);
  auto it = responses_.find(request.url);
  if (it == responses_.end() || it->second.empty()) return FakeResponse{404, "Not Found"};
  FakeResponse response = std::move(it->second.front());
  it->second.pop_front();
  return response;
}

}  // namespace lexora::platform::http
