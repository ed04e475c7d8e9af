// libFuzzer target: an HTTP answer as the fetcher reads it. A server on 127.0.0.1 sends the
// input as the whole answer (status line, headers, body) and closes; the fetch must end in
// exactly one completion with a body or an error, never both, within its time-out.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "absl/time/time.h"
#include "platform/dispatch.h"
#include "platform/http/http_fetcher.h"

namespace {

struct Server {
  int fd = -1;
  int port = 0;
};

const Server& GetServer() {
  static const Server* server = [] {
    auto* s = new Server;
    s->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (s->fd < 0 || ::bind(s->fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(s->fd, 4) != 0 ||
        ::getsockname(s->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    s->port = ntohs(address.sin_port);
    return s;
  }();
  return *server;
}

// Accepts one connection, reads the request head, sends `answer` and closes.
void AnswerOnce(int listener, std::string answer) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  size_t sent = 0;
  while (sent < answer.size()) {
    const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto service = lexora::platform::http::NewCurlFetcherService();
  static const auto queue = lexora::platform::DispatchQueue::CreateSerial("fuzz.http");
  const Server& server = GetServer();
  std::thread answering(AnswerOnce, server.fd,
                        std::string(reinterpret_cast<const char*>(data), size));
  lexora::platform::http::HttpRequest request("http://127.0.0.1:" + std::to_string(server.port) +
                                              "/model.zip");
  // A request with a header of its own follows no redirect (which would call a second time
  // on a server that answers once, and wait out the time-out); Accept-Encoding is no such
  // header, as the fetcher hands it to libcurl to decode compressed bodies.
  request.SetHeader("Accept-Encoding", "gzip");
  request.SetHeader("X-Lexora-Fuzz", "1");
  auto fetcher = service->FetcherWithRequest(request);
  lexora::platform::http::SessionConfiguration configuration;
  configuration.timeout = absl::Seconds(2);
  configuration.min_bytes_per_second = 0;
  fetcher->set_configuration(configuration);
  fetcher->set_callback_queue(queue);
  fetcher->set_max_body_bytes(1 << 20);
  std::promise<bool> done;
  int calls = 0;
  fetcher->BeginFetch([&](std::optional<std::string> body, lexora::platform::ErrorPtr error) {
    if (++calls == 1) done.set_value(body.has_value() != (error != nullptr));
  });
  auto outcome = done.get_future();
  if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) std::abort();
  answering.join();
  if (!outcome.get()) std::abort();
  // A second completion would come on the same queue: let it run before the next input.
  std::promise<void> drained;
  queue->Async([&] { drained.set_value(); });
  drained.get_future().wait();
  if (calls != 1) std::abort();
  return 0;
}
