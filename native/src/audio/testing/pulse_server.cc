#include "audio/testing/pulse_server.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace qv::audio::testing {

Result<std::string> run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return Error("cannot run: " + command);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  const int status = ::pclose(pipe);
  if (status != 0) {
    return Error(command + " exited with " + std::to_string(WEXITSTATUS(status)) + ": " + out);
  }
  return out;
}

namespace {
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}
}  // namespace

Status require_server() {
  auto info = run("pactl info");
  if (!info) {
    return Error(
        "no PulseAudio server reachable; start one with "
        "eval \"$(scripts/pulse-test-server.sh start)\" (" +
        info.error().text() + ")");
  }
  return {};
}

Result<std::string> default_sink() {
  auto out = run("pactl get-default-sink");
  if (!out) return out;
  return trimmed(*out);
}

Result<std::string> default_source() {
  auto out = run("pactl get-default-source");
  if (!out) return out;
  return trimmed(*out);
}

Status set_default_sink(const std::string& name) {
  QV_TRY(run("pactl set-default-sink '" + name + "'"));
  return {};
}

Status set_default_source(const std::string& name) {
  QV_TRY(run("pactl set-default-source '" + name + "'"));
  return {};
}

NullSink::NullSink(std::string name, const std::string& args) : name_(std::move(name)) {
  auto out = run("pactl load-module module-null-sink sink_name=" + name_ + " " + args);
  if (!out) {
    status_ = out.take_error();
    return;
  }
  module_ = std::stoi(*out);
}

NullSink::~NullSink() {
  if (module_) (void)run("pactl unload-module " + std::to_string(*module_));
}

DefaultsGuard::DefaultsGuard() {
  if (auto s = default_sink()) sink_ = *s;
  if (auto s = default_source()) source_ = *s;
}

DefaultsGuard::~DefaultsGuard() {
  if (sink_) (void)set_default_sink(*sink_);
  if (source_) (void)set_default_source(*source_);
}

Player::Player(std::string sink, std::span<const float> samples, std::uint32_t rate,
               std::uint16_t channels) {
  char tmpl[] = "/tmp/qv-play-XXXXXX";
  const int fd = ::mkstemp(tmpl);
  if (fd >= 0) ::close(fd);
  file_ = tmpl;
  {
    std::ofstream out(file_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  const std::string command =
      "pacat --playback --raw --format=float32le --rate=" + std::to_string(rate) +
      " --channels=" + std::to_string(channels) + " -d '" + sink + "' '" + file_.string() + "'";
  thread_ = std::thread([this, command] {
    auto r = run(command);
    if (!r) result_ = r.take_error();
  });
}

Status Player::wait() {
  if (!joined_ && thread_.joinable()) thread_.join();
  joined_ = true;
  return result_;
}

Player::~Player() {
  (void)wait();
  std::error_code ec;
  std::filesystem::remove(file_, ec);
}

BareServer::BareServer(const std::vector<std::string>& modules) {
  char tmpl[] = "/tmp/qv-pulse-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    status_ = Error("mkdtemp failed");
    return;
  }
  dir_ = tmpl;
  std::string extra;
  for (const auto& m : modules) extra += " '--load=" + m + "'";
  auto out = run("env -u PULSE_SERVER -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR='" +
                 dir_.string() + "' HOME='" + dir_.string() +
                 "' pulseaudio -D -n --exit-idle-time=-1 --disallow-exit "
                 "--load=module-native-protocol-unix" +
                 extra);
  if (!out) {
    status_ = out.take_error();
    return;
  }
  running_ = true;
  for (int i = 0; i < 50; ++i) {
    if (run("PULSE_SERVER='" + address() + "' pactl info")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  status_ = Error("the bare server does not answer");
}

pid_t BareServer::pid() const {
  std::ifstream pidfile(dir_ / "pulse" / "pid");
  pid_t pid = 0;
  if (pidfile >> pid && pid > 0) return pid;
  return 0;
}

void BareServer::signal(int signal) {
  const pid_t p = pid();
  if (!running_ || p <= 0) return;
  ::kill(p, signal);
  if (signal == SIGKILL) {
    running_ = false;  // never signal that pid again: it may be reused
    for (int i = 0; i < 50 && ::kill(p, 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

Result<std::string> BareServer::pactl(const std::string& args) const {
  return run("PULSE_SERVER='" + address() + "' pactl " + args);
}

void BareServer::stop() {
  if (!running_) return;
  running_ = false;
  if (pid_t pid = this->pid(); pid > 0) {
    ::kill(pid, SIGCONT);  // a stopped server cannot act on SIGTERM
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 50 && ::kill(pid, 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

BareServer::~BareServer() {
  stop();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace qv::audio::testing
