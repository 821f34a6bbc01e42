// How long `open_copilot_window` takes to answer while 16 model downloads are
// stalled on a server that never answers. The downloads go through the
// command table to the shipped download address; libcurl reaches it through
// a proxy on 127.0.0.1 that accepts every connection and never sends a byte,
// so nothing leaves the machine. The fake back end answers the window build
// itself (with its "cannot build" error): the figure is the time the command
// waits for a worker and runs, not the time GTK takes to map a window.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "framework/log.h"
#include "framework/testing/fake_app.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Accepts connections and holds them open without reading or answering.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 64);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::lock_guard lock(mu_);
        held_.push_back(c);
      }
    });
  }
  // Closing the connections and the port lets the stalled downloads fail at once.
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    for (int c : held_) ::close(c);
  }
  int port() const { return port_; }
  std::size_t connections() {
    std::lock_guard lock(mu_);
    return held_.size();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<int> held_;
};

struct Answers {
  std::mutex mu;
  int count = 0;
};

void call(const std::shared_ptr<qv::fw::testing::FakeApp>& app,
          const std::shared_ptr<qv::app::AppState>& state, const char* cmd, qv::Json args,
          qv::fw::Resolver::Sink sink) {
  qv::fw::Invoke invoke{cmd, std::move(args), "main", app, qv::fw::Resolver(std::move(sink))};
  qv::app::dispatch_command(invoke, state);
}

}  // namespace

int main() {
  qv::log::init(std::string("error"), qv::log::ColorStyle::Never);
  SilentServer server;
  std::string proxy = "http://127.0.0.1:" + std::to_string(server.port());
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
    ::setenv(name, proxy.c_str(), 1);
  for (const char* name : {"no_proxy", "NO_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);

  constexpr int kDownloads = 16;
  constexpr int kRounds = 50;
  auto app = std::make_shared<qv::fw::testing::FakeApp>();
  auto state = std::make_shared<qv::app::AppState>();

  auto downloads = std::make_shared<Answers>();
  for (int i = 0; i < kDownloads; ++i)
    call(app, state, "asr_download_model", {{"language", "en"}}, [downloads](bool, std::string) {
      std::lock_guard lock(downloads->mu);
      ++downloads->count;
    });
  // The first download holds a connection to the silent server; the others
  // wait for it to finish. All of them hold a worker.
  auto deadline = Clock::now() + 20s;
  while (server.connections() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(downloads->mu);
    if (server.connections() == 0 || downloads->count != 0) {
      std::fprintf(stderr, "the downloads did not stall (connections %zu, answered %d)\n",
                   server.connections(), downloads->count);
      return 1;
    }
  }

  std::vector<double> ms;
  for (int i = 0; i < kRounds; ++i) {
    auto answered = std::make_shared<std::promise<void>>();
    auto fut = answered->get_future();
    auto t0 = Clock::now();
    call(app, state, "open_copilot_window", qv::Json::object(),
         [answered](bool, std::string) { answered->set_value(); });
    if (fut.wait_for(120s) != std::future_status::ready) {
      std::fprintf(stderr, "open_copilot_window did not answer within 120 s\n");
      std::_Exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf(
      "open_copilot_window answer with %d stalled downloads (%d calls): median %.3f ms, "
      "max %.3f ms; workers %zu\n",
      kDownloads, kRounds, ms[ms.size() / 2], ms.back(), app->tasks().workers());
  std::fflush(stdout);
  // The stalled downloads end with the server; the process does not wait for
  // their clean-up.
  std::_Exit(0);
}
