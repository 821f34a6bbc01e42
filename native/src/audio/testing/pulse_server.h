// Helpers for tests and benchmarks that use the PulseAudio server named by
// the environment (see scripts/pulse-test-server.sh).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "framework/result.h"

namespace qv::audio::testing {

// Runs a shell command; its standard output, or an error with its exit status.
Result<std::string> run(const std::string& command);

// Succeeds when `pactl info` reaches a server.
Status require_server();

Result<std::string> default_sink();
Result<std::string> default_source();
Status set_default_sink(const std::string& name);
Status set_default_source(const std::string& name);

// A null sink loaded for the life of the object (`args` e.g. "format=u8 rate=8000").
class NullSink {
 public:
  NullSink(std::string name, const std::string& args);
  ~NullSink();
  NullSink(const NullSink&) = delete;
  NullSink& operator=(const NullSink&) = delete;
  const Status& status() const { return status_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  Status status_;
  std::optional<int> module_;
};

// Restores the default sink and source on destruction.
class DefaultsGuard {
 public:
  DefaultsGuard();
  ~DefaultsGuard();

 private:
  std::optional<std::string> sink_, source_;
};

// Plays interleaved float samples into `sink` with pacat on a background
// thread; the destructor waits for the end of the playback.
class Player {
 public:
  Player(std::string sink, std::span<const float> samples, std::uint32_t rate,
         std::uint16_t channels);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  // Waits for the end; the result of pacat.
  Status wait();

 private:
  std::filesystem::path file_;
  std::thread thread_;
  Status result_;
  bool joined_ = false;
};

// A private server in its own runtime directory: no devices at all, or the
// modules that `modules` names ("module-null-sink sink_name=x", one per
// entry), which the test may then stop, resume or kill.
class BareServer {
 public:
  explicit BareServer(const std::vector<std::string>& modules = {});
  ~BareServer();
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;
  const Status& status() const { return status_; }
  // The PULSE_SERVER value that reaches it.
  std::string address() const { return "unix:" + (dir_ / "pulse" / "native").string(); }
  void stop();
  // Sends `signal` to the server (SIGSTOP, SIGCONT, SIGKILL).
  void signal(int signal);
  // Runs `pactl args` against this server.
  Result<std::string> pactl(const std::string& args) const;

 private:
  pid_t pid() const;

  std::filesystem::path dir_;
  Status status_;
  bool running_ = false;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qv::audio::testing
