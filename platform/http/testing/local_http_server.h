// A small HTTP/1.1 server on 127.0.0.1 for tests: one connection at a time, each answered
// with the next scripted reply (the standing reply, or 404, when none is left); it records
// every request.
#ifndef LEXORA_PLATFORM_HTTP_TESTING_LOCAL_HTTP_SERVER_H_
#define LEXORA_PLATFORM_HTTP_TESTING_LOCAL_HTTP_SERVER_H_

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lexora::platform::http::testing {

struct Reply {
  Reply(int status_in, std::string body_in,
        std::vector<std::pair<std::string, std::string>> headers_in = {},
        bool close_early_in = false)
      : status(status_in),
        body(std::move(body_in)),
        headers(std::move(headers_in)),
        close_early(close_early_in) {}

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool close_early = false;  // announces more bytes than it sends
  // When set, the body goes out one byte per interval (a drip-feeding server) until it
  // is sent, the client goes away or the server is destroyed.
  int drip_interval_ms = 0;
};

struct Received {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

class LocalHttpServer {
 public:
  LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;
  ~LocalHttpServer();

  void Add(Reply reply);
  // The reply to every request once the scripted ones are used up.
  void SetStandingReply(Reply reply);
  // "http://127.0.0.1:<port><path>".
  std::string Url(std::string_view path) const;
  std::vector<Received> received() const;

 private:
  void Serve();
  void Handle(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::deque<Reply> replies_;
  std::optional<Reply> standing_;
  std::atomic<bool> stopping_{false};
  std::vector<Received> received_;
};

}  // namespace lexora::platform::http::testing

#endif  // LEXORA_PLATFORM_HTTP_TESTING_LOCAL_HTTP_SERVER_H_
