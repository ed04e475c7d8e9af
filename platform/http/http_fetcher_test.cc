/*
 * Drives the real fetcher against servers on the loopback interface, and the fake one against
 * scripted answers, through the same HttpFetcher interface. A test scripts its replies, asks a
 * service for a fetcher, sets options on it and passes it to Fetch(), which turns the asynchronous
 * completion into a returned Outcome. Replies are used up in the order they were added, so the
 * fetches of a test must come in the same order as its Add() calls. What went over the wire is
 * checked afterwards through the requests the server recorded.
 */
#include "platform/http/http_fetcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/http/fake_http_fetcher.h"
#include "platform/http/testing/local_http_server.h"

namespace lexora::platform::http {
namespace {

using testing::LocalHttpServer;
using testing::Reply;

// What one completion delivered. `done` is a field of its own because a successful fetch to a file
// leaves both `data` and `error` empty, so neither of them can tell whether the completion has
// run.
struct Outcome {
  bool done = false;
  std::optional<std::string> data;
  ErrorPtr error;
};

// Begins the fetch and pumps the main queue until its completion has run.
Outcome Fetch(HttpFetcher& fetcher) {
  Outcome outcome;
  fetcher.BeginFetch([&](std::optional<std::string> data, ErrorPtr error) {
    EXPECT_TRUE(IsMainThread());
    outcome.done = true;
    outcome.data = std::move(data);
    outcome.error = std::move(error);
  });
  // The completion is expected on this same thread, so a plain blocking wait here would keep it
  // from ever running. It is also why `done` needs no lock.
  EXPECT_TRUE(RunMainQueueUntil([&] { return outcome.done; }));
  EXPECT_FALSE(fetcher.IsFetching());
  return outcome;
}

TEST(CurlFetcherTest, DownloadsToADestinationFileWithProgress) {
  LocalHttpServer server;
  const std::string body(200000, 'z');
  server.Add({200, body});
  lexora::testing::TempDir dir;
  auto service = NewCurlFetcherService();
  HttpRequest request(server.Url("/translate/de_en.zip"));
  request.SetHeader("User-Agent", "lexora-test/1");
  auto fetcher = service->FetcherWithRequest(request);
  // With a destination file the body goes to disk, and the completion is expected to carry no data
  // at all.
  fetcher->set_destination_file(dir.Path("model"));
  int64_t last_written = 0, last_expected = 0;
  fetcher->set_progress_handler([&](int64_t, int64_t written, int64_t expected) {
    last_written = written;
    last_expected = expected;
  });
  Outcome outcome = Fetch(*fetcher);
  EXPECT_EQ(outcome.error, nullptr);
  EXPECT_EQ(outcome.data, std::nullopt);
  ErrorPtr error;
  EXPECT_EQ(files::ReadFile(dir.Path("model"), &error), body);
  // Lets progress calls that are still queued behind the completion run before the last reported
  // values are compared.
  RunMainQueueUntilIdle();
  EXPECT_EQ(last_written, 200000);
  EXPECT_EQ(last_expected, 200000);
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].path, "/translate/de_en.zip");
  // The server stores header names in lower case, hence the different spelling from SetHeader()
  // above. A missing header would read as an empty string here and fail the comparison.
  EXPECT_EQ(received[0].headers["user-agent"], "lexora-test/1");
}

TEST(CurlFetcherTest, PostsABodyAndDecodesAGzipAnswer) {
  LocalHttpServer server;
  server.Add({200, *GzipCompress("{\"state\":\"UPDATE\"}"), {{"Content-Encoding", "gzip"}}});
  auto service = NewCurlFetcherService();
  HttpRequest request(server.Url("/v1/fetch?key=k"), "POST");
  request.SetHeader("Content-Type", "application/json");
  request.SetHeader("Accept-Encoding", "gzip");
  request.body = "{\"a\":1}";
  auto fetcher = service->FetcherWithRequest(request);
  fetcher->set_callback_queue(DispatchQueue::Main());
  Outcome outcome = Fetch(*fetcher);
  EXPECT_EQ(outcome.error, nullptr);
  // The caller gets the decoded text, not the gzip bytes that the server sent.
  EXPECT_EQ(outcome.data, "{\"state\":\"UPDATE\"}");
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].body, "{\"a\":1}");
  EXPECT_EQ(received[0].headers["content-type"], "application/json");
  EXPECT_EQ(received[0].headers["accept-encoding"], "gzip");
}

TEST(CurlFetcherTest, FailuresAreStatusOrNetworkErrors) {
  LocalHttpServer server;
  server.Add({404, "missing"});
  server.Add({500, "broken"});
  // With close_early the server announces 100 bytes more than it sends: "partial" has 7 bytes, so
  // the length reads 107 and the connection ends 100 bytes short. The status is 200, so only the
  // broken transfer can make this fetch fail.
  server.Add({200, "partial", {}, /*close_early=*/true});
  lexora::testing::TempDir dir;
  auto service = NewCurlFetcherService();
  for (int expected_status : {404, 500}) {
    SCOPED_TRACE(expected_status);
    auto fetcher = service->FetcherWithRequest(HttpRequest(server.Url("/x")));
    fetcher->set_destination_file(dir.Path("out"));
    Outcome outcome = Fetch(*fetcher);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_TRUE(IsHttpStatusError(outcome.error));
    EXPECT_EQ(outcome.error->code, expected_status);
    // The body of a failed answer is handed over inside the error, while the destination file must
    // not appear.
    EXPECT_EQ(outcome.error->Get<std::string>(kHttpErrorDataKey),
              expected_status == 404 ? "missing" : "broken");
    EXPECT_FALSE(files::IsReachable(dir.Path("out")));
  }
  {
    auto fetcher = service->FetcherWithRequest(HttpRequest(server.Url("/x")));
    fetcher->set_destination_file(dir.Path("out"));
    Outcome outcome = Fetch(*fetcher);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.error->domain, kHttpNetworkErrorDomain);
    EXPECT_FALSE(files::IsReachable(dir.Path("out")));
    // The bytes that arrived before the connection broke must not stay behind under the
    // ".download" name either.
    EXPECT_FALSE(files::IsReachable(dir.Path("out.download")));
  }
  std::string closed_url;
  {
    // The inner scope destroys this server, so it has stopped listening by the time the fetch
    // starts. The URL is kept outside because it has to outlive the server.
    LocalHttpServer gone;
    closed_url = gone.Url("/x");
  }
  auto fetcher = service->FetcherWithRequest(HttpRequest(closed_url));
  Outcome outcome = Fetch(*fetcher);
  ASSERT_NE(outcome.error, nullptr);
  EXPECT_EQ(outcome.error->domain, kHttpNetworkErrorDomain);
}

TEST(CurlFetcherTest, OutsideBodiesAreBounded) {
  LocalHttpServer server;
  // 4 << 20 is 4194304 bytes, or 4 MiB. The error is compared with only the first
  // kMaxErrorBodyBytes of them.
  const std::string huge(4 << 20, 'e');
  server.Add({500, huge});
  // Two bodies one byte over the limit of 3000, one for each pass of the loop below, then one
  // exactly at the limit.
  server.Add({200, std::string(3001, 'b')});
  server.Add({200, std::string(3001, 'b')});
  server.Add({200, std::string(3000, 'b')});
  lexora::testing::TempDir dir;
  auto service = NewCurlFetcherService();

  // Of an error body only a prefix for the log is kept.
  auto failing = service->FetcherWithRequest(HttpRequest(server.Url("/error")));
  failing->set_destination_file(dir.Path("out"));
  Outcome outcome = Fetch(*failing);
  ASSERT_NE(outcome.error, nullptr);
  EXPECT_TRUE(IsHttpStatusError(outcome.error));
  EXPECT_EQ(outcome.error->code, 500);
  EXPECT_EQ(outcome.error->Get<std::string>(kHttpErrorDataKey),
            huge.substr(0, kMaxErrorBodyBytes));

  // A body past the expected size fails, to a file or to memory, and leaves no file.
  for (bool to_file : {true, false}) {
    SCOPED_TRACE(to_file);
    auto fetcher = service->FetcherWithRequest(HttpRequest(server.Url("/package.zip")));
    if (to_file) fetcher->set_destination_file(dir.Path("out"));
    fetcher->set_max_body_bytes(3000);
    outcome = Fetch(*fetcher);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.error->domain, kHttpNetworkErrorDomain);
    EXPECT_EQ(outcome.error->code, kNetworkErrorTooLarge);
    // Too large is not a passing condition, so the error must not invite another attempt.
    EXPECT_FALSE(IsRetryableError(outcome.error));
    EXPECT_FALSE(files::IsReachable(dir.Path("out")));
    EXPECT_FALSE(files::IsReachable(dir.Path("out.download")));
  }
  // Exactly the expected size passes.
  auto exact = service->FetcherWithRequest(HttpRequest(server.Url("/package.zip")));
  exact->set_destination_file(dir.Path("out"));
  exact->set_max_body_bytes(3000);
  EXPECT_EQ(Fetch(*exact).error, nullptr);
  ErrorPtr error;
  EXPECT_EQ(files::ReadFile(dir.Path("out"), &error)->size(), 3000u);
}

TEST(CurlFetcherTest, ADripFeedingServerFailsTheThroughputFloor) {
  LocalHttpServer server;
  Reply drip{200, std::string(200, 'd')};
  drip.drip_interval_ms = 100;  // 10 bytes a second
  server.Add(drip);
  lexora::testing::TempDir dir;
  auto service = NewCurlFetcherService();
  auto fetcher = service->FetcherWithRequest(HttpRequest(server.Url("/slow.zip")));
  SessionConfiguration configuration;
  // The floor is about a hundred times the server's 10 bytes a second, so jitter in the sleeps
  // cannot lift the transfer above it.
  configuration.min_bytes_per_second = 1024;
  configuration.throughput_window = absl::Seconds(1);
  fetcher->set_configuration(configuration);
  fetcher->set_destination_file(dir.Path("out"));
  Outcome outcome = Fetch(*fetcher);
  ASSERT_NE(outcome.error, nullptr);
  EXPECT_EQ(outcome.error->domain, kHttpNetworkErrorDomain);
  EXPECT_EQ(outcome.error->code, kNetworkErrorTimedOut);
  // Timed out, where the whole body would have come in 20 seconds.
  EXPECT_FALSE(files::IsReachable(dir.Path("out")));
  EXPECT_FALSE(files::IsReachable(dir.Path("out.download")));
}

TEST(CurlFetcherTest, RequestsWithCustomHeadersFollowNoRedirect) {
  LocalHttpServer target;
  target.Add({200, "moved body"});
  // Stays unused when the test passes. It is scripted so that a redirect followed by mistake would
  // get an ordinary answer and show up as a success and as a second request.
  target.Add({200, "moved body"});
  LocalHttpServer server;
  server.Add({302, "", {{"Location", target.Url("/moved")}}});
  server.Add({302, "", {{"Location", target.Url("/moved")}}});
  auto service = NewCurlFetcherService();

  // A plain download follows the redirect.
  auto plain = service->FetcherWithRequest(HttpRequest(server.Url("/package.zip")));
  Outcome followed = Fetch(*plain);
  EXPECT_EQ(followed.error, nullptr);
  EXPECT_EQ(followed.data, "moved body");

  // A request carrying a key must not hand it to the host the redirect names.
  HttpRequest keyed(server.Url("/config"));
  keyed.SetHeader("x-corv-api-key", "secret-key-value");
  auto fetcher = service->FetcherWithRequest(keyed);
  Outcome refused = Fetch(*fetcher);
  ASSERT_NE(refused.error, nullptr);
  EXPECT_TRUE(IsHttpStatusError(refused.error));
  // The redirect answer itself becomes the result, reported as a status error with code 302.
  EXPECT_EQ(refused.error->code, 302);
  // The single request is the one from the plain download, so the keyed fetch never reached the
  // target.
  ASSERT_EQ(target.received().size(), 1u);
  EXPECT_EQ(target.received()[0].headers.count("x-corv-api-key"), 0u);
}

TEST(CurlFetcherTest, RetriesTransientFailuresWhenEnabled) {
  LocalHttpServer server;
  server.Add({503, "busy"});
  server.Add({200, "ok"});
  auto service = NewCurlFetcherService();
  auto fetcher = service->FetcherWithRequest(HttpRequest(server.Url("/r")));
  fetcher->set_retry_enabled(true);
  // A tiny minimum keeps the pause before the second attempt from slowing the test down.
  fetcher->set_min_retry_interval(absl::Milliseconds(1));
  fetcher->set_max_retry_interval(absl::Seconds(1));
  Outcome outcome = Fetch(*fetcher);
  EXPECT_EQ(outcome.error, nullptr);
  EXPECT_EQ(outcome.data, "ok");
  // Two requests show that the 503 was really retried. The caller sees only the final answer,
  // without an error.
  EXPECT_EQ(server.received().size(), 2u);
}

TEST(FakeFetcherTest, ScriptedAnswersRecordedRequestsAndHeldFetches) {
  auto service = std::make_shared<FakeHttpFetcherService>();
  service->AddResponse("https://edge/a", {200, "first"});
  service->AddResponse("https://edge/a", {503, "busy"});
  // Status 0 together with a network error code scripts a fetch that gets no HTTP answer, which
  // must surface in the network error domain.
  service->AddResponse("https://edge/b", {0, "", kNetworkErrorTransport});
  lexora::testing::TempDir dir;

  auto first = service->FetcherWithRequest(HttpRequest("https://edge/a"));
  first->set_destination_file(dir.Path("file"));
  Outcome outcome = Fetch(*first);
  EXPECT_EQ(outcome.error, nullptr);
  ErrorPtr error;
  EXPECT_EQ(files::ReadFile(dir.Path("file"), &error), "first");

  // The fetcher is a temporary that lives until the end of the statement, which is long enough for
  // Fetch() to wait for its completion.
  outcome = Fetch(*service->FetcherWithRequest(HttpRequest("https://edge/a")));
  EXPECT_EQ(outcome.error->code, 503);
  outcome = Fetch(*service->FetcherWithRequest(HttpRequest("https://edge/a")));
  EXPECT_EQ(outcome.error->code, 404);  // nothing left scripted
  outcome = Fetch(*service->FetcherWithRequest(HttpRequest("https://edge/b")));
  EXPECT_EQ(outcome.error->domain, kHttpNetworkErrorDomain);
  // Four fetches have begun so far; the one that found nothing scripted is recorded too.
  EXPECT_EQ(service->requests().size(), 4u);

  // From here on a fetch stays pending until ReleaseHeld(), which makes it possible to stop one
  // halfway.
  service->set_hold_fetches(true);
  auto held = service->FetcherWithRequest(HttpRequest("https://edge/a"));
  bool called = false;
  held->BeginFetch([&](std::optional<std::string>, ErrorPtr) { called = true; });
  EXPECT_TRUE(held->IsFetching());
  EXPECT_EQ(service->held_count(), 1u);
  service->StopAllFetchers();
  EXPECT_FALSE(held->IsFetching());
  // Releasing after the stop and then draining the queue gives a late completion its chance to run
  // before `called` is checked.
  service->ReleaseHeld();
  RunMainQueueUntilIdle();
  EXPECT_FALSE(called);  // a stopped fetch never completes
}

}  // namespace
}  // namespace lexora::platform::http
