// Helpers for tests and benchmarks that use the sound server named by the
// environment: PulseAudio (scripts/pulse-test-server.sh) or PipeWire through
// pipewire-pulse (scripts/pipewire-test-server.sh), as QV_SOUND_SERVER says.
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

// Which server the tests run on: QV_SOUND_SERVER=pipewire, or PulseAudio.
enum class ServerKind { PulseAudio, PipeWire };
ServerKind server_kind();
const char* server_name(ServerKind kind);

// What the server reports of a sink or source: the sample format as pactl
// writes it ("s16le", "float32le"), rate, channels and the channel map
// ("front-left,front-right"). PipeWire's null sinks, for one, keep their own
// format and rate whatever was asked, and name eight channels aux0..aux7.
struct DeviceSpec {
  std::string format;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::string channel_map;
};
Result<DeviceSpec> sink_spec(const std::string& name);
Result<DeviceSpec> source_spec(const std::string& name);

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
// thread; the destructor waits for the end of the playback. With as many
// channels as the sink has, they take the sink's own channel map, so each
// reaches its own channel of the sink unmixed on either server.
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

// A private server of the kind server_kind() names, in its own runtime
// directory: no devices at all, or the modules that `modules` names
// ("module-null-sink sink_name=x", one per entry), which the test may then
// stop, resume or kill. "module-always-sink" asks for the server's placeholder
// sink; a PipeWire stack (its session manager) makes one by itself.
class BareServer {
 public:
  explicit BareServer(const std::vector<std::string>& modules = {},
                      ServerKind kind = server_kind());
  ~BareServer();
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;
  const Status& status() const { return status_; }
  // The PULSE_SERVER value that reaches it.
  std::string address() const { return "unix:" + (dir_ / "pulse" / "native").string(); }
  void stop();
  // Sends `signal` to the server (SIGSTOP, SIGCONT, SIGKILL): to every
  // process of a PipeWire stack.
  void signal(int signal);
  // Runs `pactl args` against this server.
  Result<std::string> pactl(const std::string& args) const;
  // The server's processes (pulseaudio; or pipewire, wireplumber, pipewire-pulse).
  const std::vector<pid_t>& pids() const { return pids_; }

 private:
  Status start_pulseaudio(const std::vector<std::string>& modules);
  Status start_pipewire(const std::vector<std::string>& modules);

  std::filesystem::path dir_;
  Status status_;
  bool running_ = false;
  std::vector<pid_t> pids_;  // signalled, then stopped
  pid_t bus_ = 0;            // the PipeWire stack's own session bus, stopped last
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
