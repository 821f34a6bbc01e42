/*
 * Runs an HTTP server on the loopback address, on a port the kernel picks, with one accept thread
 * that spawns a thread per connection. Each connection thread reads the request headers, counts a
 * hit for the path and copies the route's answer. It then writes that answer, cut short, reset or
 * stalled as the route says. `routes_`, `hits_` and `connections_` are shared under `mu_`. The
 * destructor sets `stop_`, ends the accept thread, then joins every connection thread.
 */
#include "asr/testing/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace qv::asr::testing {

HttpServer::HttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname reads back the one actually bound, so
  // base() names it.
  addr.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  ::listen(listen_fd_, 16);
  // Started last, once the socket listens and `port_` is set.
  thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  // The accept loop sees this within one 50 ms poll, and a stalling handler within 10 ms. Joining
  // the accept thread before taking `connections_` means no thread is added after the swap.
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mu_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

void HttpServer::route(const std::string& path, Route r) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(r);
}

std::string HttpServer::base() const { return fmt::format("http://127.0.0.1:{}", port_); }

// Counts every request for the path, including ones answered 404.
int HttpServer::requests(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

int HttpServer::total_requests() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (auto& [p, c] : hits_) n += c;
  return n;
}

void HttpServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms time-out bounds how late the loop notices `stop_`.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    connections_.emplace_back([this, fd] {
      handle(fd);
      ::close(fd);
    });
  }
}

namespace {
// Loops over partial sends until all `n` bytes are out. MSG_NOSIGNAL makes a closed peer an error
// return instead of SIGPIPE.
bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}
}  // namespace

void HttpServer::handle(int fd) {
  std::string request;
  char buf[4096];
  // Reads only up to the blank line ending the headers; a request body is ignored. Two seconds of
  // silence or a closed peer abandons the connection.
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return;
    ssize_t r = ::recv(fd, buf, sizeof(buf), 0);
    if (r <= 0) return;
    request.append(buf, static_cast<std::size_t>(r));
  }
  const std::size_t sp1 = request.find(' ');
  const std::size_t sp2 = request.find(' ', sp1 + 1);
  // The text between the first two spaces, e.g. "GET /m.tar HTTP/1.1" gives "/m.tar"; a query
  // string stays part of the path.
  const std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);

  Route r;
  {
    std::lock_guard lock(mu_);
    ++hits_[path];
    auto it = routes_.find(path);
    if (it == routes_.end()) {
      r.status = 404;
      r.reason = "Not Found";
      r.body = "not found";
    } else {
      // A copy, so the answer is written without holding `mu_`.
      r = it->second;
    }
  }
  std::string head = fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\n", r.status, r.reason);
  // Without Content-Length the client can only find the body's end at the close.
  if (r.content_length) head += fmt::format("Content-Length: {}\r\n", r.body.size());
  if (!r.location.empty()) head += fmt::format("Location: {}\r\n", r.location);
  head += "\r\n";
  if (!send_all(fd, head.data(), head.size())) return;
  if (r.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
  // Example: a 1000-byte body with `drop_after` 400 sends 400 bytes and then resets.
  const std::size_t n = std::min({r.body.size(), r.drop_after, r.stall_after});
  constexpr std::size_t kPiece = 262144;
  for (std::size_t off = 0; off < n; off += kPiece) {
    if (!send_all(fd, r.body.data() + off, std::min(kPiece, n - off))) return;
  }
  // Also true when `stall_after` equals the body size: the whole body goes out, then the
  // connection stays open and silent.
  if (n == r.stall_after) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.stall_ms);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return;
  }
  // Reached when `drop_after` cut the body short. A zero linger makes the close after handle()
  // reset the connection instead of ending it normally.
  if (n < r.body.size()) {
    // Drop the connection abruptly, as a failing network would.
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    return;
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read to the end before the socket goes away.
  for (;;) {
    // Waits until the client closes or is silent for 2 s.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0 || ::recv(fd, buf, sizeof(buf), 0) <= 0) break;
  }
}

}  // namespace qv::asr::testing
