// A minimal static-file HTTP server on 127.0.0.1 for the demo: it stands in for the
// download hosts so the app's downloader can be exercised without leaving the machine.
//
//   edge_server ROOT_DIR
//
// Prints the port it listens on (chosen by the kernel) on one line, then answers GET
// requests for regular files under ROOT_DIR until it is killed. Paths with ".." or
// anything outside the root are answered with 404.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/command_line.h"

namespace {

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void Answer(int fd, const std::string& root) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
  }
  std::istringstream line(request.substr(0, request.find("\r\n")));
  std::string method, target;
  line >> method >> target;
  const size_t query = target.find('?');
  if (query != std::string::npos) target.resize(query);
  std::string body;
  bool found = false;
  if ((method == "GET" || method == "HEAD") && !target.empty() && target[0] == '/' &&
      target.find("..") == std::string::npos) {
    const std::string path = root + target;
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream contents;
      contents << in.rdbuf();
      body = contents.str();
      found = true;
    }
  }
  std::fprintf(stderr, "edge server: %s %s -> %d\n", method.c_str(), target.c_str(),
               found ? 200 : 404);
  if (!found) body = "not found\n";
  std::string head = std::string("HTTP/1.1 ") + (found ? "200 OK" : "404 Not Found") +
                     "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  SendAll(fd, method == "HEAD" ? head : head + body);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] = "usage: edge_server ROOT_DIR\n";
  lexora::CommandLine line("edge_server", kUsage, {});
  if (auto exit_status = line.ParseOrExitStatus(argc, argv)) return *exit_status;
  if (line.positionals().size() != 1) return line.UsageError("one root directory");
  const std::string root = line.positionals()[0];
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) {
    std::perror("socket");
    return 1;
  }
  const int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 16) != 0) {
    std::perror("bind/listen");
    return 1;
  }
  socklen_t length = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    Answer(fd, root);
    close(fd);
  }
}
