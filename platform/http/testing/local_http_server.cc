/*
 * Answers HTTP requests on a loopback port with plain blocking sockets. The constructor opens the
 * listening socket and starts a thread in Serve(), which accepts a connection, lets Handle() read
 * one request and send one reply, and closes it before accepting the next. Scripted replies and
 * recorded requests are shared between that thread and the test under `mu_`, so replies can still
 * be added while the server runs.
 */
#include "platform/http/testing/local_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/strings.h"

namespace lexora::platform::http::testing {

LocalHttpServer::LocalHttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free port, which getsockname() reads back for Url(). Several
  // servers can thus run side by side.
  address.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  ::listen(listen_fd_, 8);
  // Started in the body and not in the initialiser list, because `thread_` is declared before
  // `mu_` and the reply queue, which Serve() needs fully constructed.
  thread_ = std::thread([this] { Serve(); });
}

LocalHttpServer::~LocalHttpServer() {
  // Set first so that a dripping reply gives up. shutdown() then makes a blocked accept() fail on
  // Linux, which ends Serve() and the thread.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  thread_.join();
}

void LocalHttpServer::Add(Reply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_.push_back(std::move(reply));
}

void LocalHttpServer::SetStandingReply(Reply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  standing_ = std::move(reply);
}

std::string LocalHttpServer::Url(std::string_view path) const {
  return absl::StrCat("http://127.0.0.1:", port_, AsAbsl(path));
}

std::vector<Received> LocalHttpServer::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

void LocalHttpServer::Serve() {
  while (true) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    Handle(fd);
    ::close(fd);
  }
}

void LocalHttpServer::Handle(int fd) {
  std::string data;
  char buffer[4096];
  size_t header_end;
  // The headers may arrive in several reads. A client that leaves before the blank line is not
  // recorded and uses up no scripted reply.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) return;
    data.append(buffer, static_cast<size_t>(n));
  }
  Received request;
  std::vector<std::string> lines;
  size_t start = 0;
  // The last header line ends where the blank-line marker begins, so `start` finishes at
  // header_end + 2 and the loop stops.
  while (start < header_end) {
    size_t end = data.find("\r\n", start);
    lines.push_back(data.substr(start, end - start));
    start = end + 2;
  }
  const size_t space1 = lines[0].find(' ');
  const size_t space2 = lines[0].find(' ', space1 + 1);
  request.method = lines[0].substr(0, space1);
  // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so the path is the 6 - 3 - 1 = 2 characters
  // from index 4.
  request.path = lines[0].substr(space1 + 1, space2 - space1 - 1);
  size_t content_length = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    std::string name = absl::AsciiStrToLower(lines[i].substr(0, colon));
    std::string value = lines[i].substr(colon + 2);
    if (name == "content-length" && !absl::SimpleAtoi(value, &content_length)) {
      content_length = 0;
    }
    request.headers[name] = value;
  }
  // The reads for the headers may already have taken in some of the body, so only the remainder is
  // read below.
  request.body = data.substr(header_end + 4);
  while (request.body.size() < content_length) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    request.body.append(buffer, static_cast<size_t>(n));
  }
  Reply reply{404, "no reply scripted"};
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before anything is sent, so a client that has its answer can already find its
    // request in received().
    received_.push_back(request);
    if (!replies_.empty()) {
      reply = replies_.front();
      replies_.pop_front();
    } else if (standing_.has_value()) {
      reply = *standing_;
    }
  }
  std::string response = absl::StrCat("HTTP/1.1 ", reply.status, " Scripted\r\n");
  for (const auto& [name, value] : reply.headers) {
    absl::StrAppend(&response, name, ": ", value, "\r\n");
  }
  absl::StrAppend(&response, "Content-Length: ",
                  reply.body.size() + (reply.close_early ? 100 : 0),
                  "\r\nConnection: close\r\n\r\n");
  // A client that goes away mid-answer must not kill the test with SIGPIPE.
  auto send_all = [fd](std::string_view bytes) {
    // send() may accept only part of the bytes, so each round continues from `sent`.
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  };
  if (reply.drip_interval_ms <= 0) {
    absl::StrAppend(&response, reply.body);
    send_all(response);
    return;
  }
  if (!send_all(response)) return;
  for (char c : reply.body) {
    // Checked before every byte, so the destructor's join() need not wait for the rest of a slow
    // body.
    if (stopping_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(reply.drip_interval_ms));
    if (!send_all(std::string_view(&c, 1))) return;
  }
}

}  // namespace lexora::platform::http::testing
