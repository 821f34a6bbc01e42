// A small HTTP/1.1 server on 127.0.0.1 for the download tests. Each route
// answers with a fixed status and body, with or without Content-Length, and
// can drop the connection or stall part way through the body. Each
// connection is served on a thread of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::asr::testing {

struct Route {
  Route() = default;
  Route(int s, std::string r, std::string b, bool length = true,
        std::size_t drop = std::string::npos)
      : status(s),
        reason(std::move(r)),
        body(std::move(b)),
        content_length(length),
        drop_after(drop) {}

  int status = 200;
  std::string reason = "OK";
  std::string body;
  bool content_length = true;
  // Close the connection after this many body bytes (with the full length announced).
  std::size_t drop_after = std::string::npos;
  std::string location;  // sent as Location when not empty
  int delay_ms = 0;      // pause between the headers and the body
  // Stop sending after this many body bytes and keep the connection open,
  // silent, for `stall_ms` (or until the server stops).
  std::size_t stall_after = std::string::npos;
  int stall_ms = 60000;
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void route(const std::string& path, Route r);
  std::string base() const;  // "http://127.0.0.1:PORT"
  int requests(const std::string& path) const;
  int total_requests() const;

 private:
  void serve();
  void handle(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
  std::vector<std::thread> connections_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace qv::asr::testing
