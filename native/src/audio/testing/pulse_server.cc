/*
 * Drives a sound server for tests by running pactl, pacat, pulseaudio and a PipeWire start script
 * through the shell; every command goes through run, and callers parse its text. Objects that
 * change the server hold the change for their lifetime: NullSink loads and unloads a module,
 * DefaultsGuard saves and restores the defaults, Player plays a temporary file on its own thread,
 * and ScopedEnv sets and restores one variable. BareServer starts a private server in a temporary
 * runtime directory, records its process ids, and later terminates them newest first, ending with
 * the PipeWire bus. Constructors store a Status instead of throwing, so callers must check
 * status() before using the object.
 */
#include "audio/testing/pulse_server.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qv::audio::testing {

Result<std::string> run(const std::string& command) {
  // With 2>&1, standard error is merged into the returned text, so error messages also include the
  // command's diagnostics.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return Error("cannot run: " + command);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  const int status = ::pclose(pipe);
  // pclose returns a wait status, and any nonzero value counts as failure; for a normal exit with
  // 1 the error reads "<command> exited with 1: <output>".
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
        "no sound server reachable; start one with "
        "eval \"$(scripts/pulse-test-server.sh start)\" or scripts/pipewire-test-server.sh (" +
        info.error().text() + ")");
  }
  return {};
}

ServerKind server_kind() {
  const char* kind = std::getenv("QV_SOUND_SERVER");
  // Only the exact value "pipewire" selects PipeWire; an unset variable or any other spelling,
  // such as "PipeWire", gives PulseAudio.
  return kind != nullptr && std::string(kind) == "pipewire" ? ServerKind::PipeWire
                                                            : ServerKind::PulseAudio;
}

const char* server_name(ServerKind kind) {
  return kind == ServerKind::PipeWire ? "PipeWire" : "PulseAudio";
}

namespace {

// The entry `name` of `pactl list sinks` (or sources).
Result<DeviceSpec> device_spec(const char* kind, const std::string& name) {
  // LC_ALL=C keeps field names such as "Name" and "Sample Specification" in English, so the key
  // matches below still work.
  auto out = run(std::string("LC_ALL=C pactl list ") + kind);
  if (!out) return out.take_error();
  std::istringstream in(*out);
  std::string line;
  bool found = false;
  DeviceSpec spec;
  while (std::getline(in, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    const std::string field = line.substr(start);
    auto value = [&](const char* key) -> std::optional<std::string> {
      const std::string k = std::string(key) + ": ";
      // rfind with position 0 is a prefix test, so "Name: x" matches the key but "Monitor Name: x"
      // does not.
      if (field.rfind(k, 0) != 0) return std::nullopt;
      return field.substr(k.size());
    };
    // Unindented lines are entry headers; once the wanted entry has been read, the next header
    // ends the scan so later entries cannot overwrite its fields.
    if (start == 0) {  // "Sink #3": a new entry
      if (found) break;
      continue;
    }
    // Each Name line sets found again, so only the fields that follow a matching name in the same
    // entry are read.
    if (auto n = value("Name")) found = *n == name;
    if (!found) continue;
    if (auto v = value("Sample Specification")) {
      std::istringstream words(*v);
      std::string channels, rate;
      // For "float32le 2ch 48000Hz", stoi and stoul stop at the first non-digit, which gives 2
      // channels and a rate of 48000.
      words >> spec.format >> channels >> rate;
      spec.channels = static_cast<std::uint16_t>(std::stoi(channels));
      spec.rate = static_cast<std::uint32_t>(std::stoul(rate));
    }
    if (auto v = value("Channel Map")) spec.channel_map = *v;
  }
  // A rate of 0 means no Sample Specification was read, and that is reported the same way as a
  // missing device.
  if (!found || spec.rate == 0) return Error(std::string("no ") + kind + " named " + name);
  return spec;
}

}  // namespace

Result<DeviceSpec> sink_spec(const std::string& name) { return device_spec("sinks", name); }
Result<DeviceSpec> source_spec(const std::string& name) { return device_spec("sources", name); }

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
  // load-module prints the new module's index; on failure module_ stays empty, so the destructor
  // unloads nothing.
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
  // A default that could not be read is left empty and is therefore not restored.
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
  // mkstemp turns tmpl into a unique file name and creates the file; the descriptor is closed
  // because ofstream reopens the file by its path.
  const int fd = ::mkstemp(tmpl);
  if (fd >= 0) ::close(fd);
  file_ = tmpl;
  {
    std::ofstream out(file_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  std::string map;
  // A channel map is passed only when the sink's spec is readable and its channel count matches;
  // otherwise pacat uses its default map.
  if (auto spec = sink_spec(sink); spec && spec->channels == channels) {
    map = " --channel-map=" + spec->channel_map;
  }
  const std::string command =
      "pacat --playback --raw --format=float32le --rate=" + std::to_string(rate) +
      " --channels=" + std::to_string(channels) + map + " -d '" + sink + "' '" + file_.string() +
      "'";
  // The thread writes result_, and wait() reads it only after joining, so the two never touch it
  // at the same time.
  thread_ = std::thread([this, command] {
    auto r = run(command);
    if (!r) result_ = r.take_error();
  });
}

Status Player::wait() {
  // joined_ lets later calls, including the destructor's, return the stored result without joining
  // again.
  if (!joined_ && thread_.joinable()) thread_.join();
  joined_ = true;
  return result_;
}

Player::~Player() {
  (void)wait();
  std::error_code ec;
  std::filesystem::remove(file_, ec);
}

BareServer::BareServer(const std::vector<std::string>& modules, ServerKind kind) {
  status_ = kind == ServerKind::PipeWire ? start_pipewire(modules) : start_pulseaudio(modules);
  if (!status_.ok()) return;
  // Polls `pactl info` up to 50 times, 100 ms apart, which allows about 5 s for the server to
  // answer.
  for (int i = 0; i < 50; ++i) {
    if (pactl("info")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  status_ = Error("the bare server does not answer");
}

namespace {
pid_t read_pid(std::istream& in) {
  pid_t pid = 0;
  // Returns 0 for a missing file, non-numeric text or a non-positive value, which ends the reading
  // loops.
  if (in >> pid && pid > 0) return pid;
  return 0;
}
}  // namespace

Status BareServer::start_pulseaudio(const std::vector<std::string>& modules) {
  char tmpl[] = "/tmp/qv-pulse-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return Error("mkdtemp failed");
  dir_ = tmpl;
  std::string extra;
  // Each module string is single-quoted into one --load argument, so "module-null-sink
  // sink_name=x" stays one word for the shell.
  for (const auto& m : modules) extra += " '--load=" + m + "'";
  // env -u keeps the daemon from inheriting the session's server and bus, and XDG_RUNTIME_DIR and
  // HOME send its socket and files into dir_.
  QV_TRY(run("env -u PULSE_SERVER -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR='" + dir_.string() +
             "' HOME='" + dir_.string() +
             "' pulseaudio -D -n --exit-idle-time=-1 --disallow-exit "
             "--load=module-native-protocol-unix" +
             extra));
  running_ = true;
  std::ifstream pidfile(dir_ / "pulse" / "pid");
  // Without a readable pid file, pids_ stays empty, and signal() and stop() then send nothing.
  if (pid_t pid = read_pid(pidfile)) pids_.push_back(pid);
  return {};
}

Status BareServer::start_pipewire(const std::vector<std::string>& modules) {
  auto out = run("env -u PULSE_SERVER -u DBUS_SESSION_BUS_ADDRESS " QV_SCRIPTS_DIR
                 "/pipewire-test-server.sh start --bare");
  if (!out) return out.take_error();
  const std::string key = "export XDG_RUNTIME_DIR=";
  const auto at = out->find(key);
  if (at == std::string::npos) return Error("pipewire-test-server.sh said: " + *out);
  // The value runs from the end of the key to the next newline, e.g. "export
  // XDG_RUNTIME_DIR=/tmp/x\n" gives "/tmp/x".
  dir_ = out->substr(at + key.size(), out->find('\n', at) - at - key.size());
  running_ = true;
  std::ifstream pidfile(dir_ / "pids");  // the bus first, then the stack in start order
  // The bus pid is kept out of pids_, so signal() never stops or kills it.
  bus_ = read_pid(pidfile);
  while (pid_t pid = read_pid(pidfile)) pids_.push_back(pid);
  for (const auto& m : modules) {
    if (m == "module-always-sink") continue;  // the session manager's placeholder is there
    // The first failed load returns its error; running_ is already true, so the destructor still
    // stops the stack.
    QV_TRY(pactl("load-module " + m));
  }
  return {};
}

void BareServer::signal(int signal) {
  if (!running_) return;
  for (pid_t p : pids_) ::kill(p, signal);
  if (signal == SIGKILL) {
    // Clearing pids_ also makes a later stop() terminate nothing.
    running_ = false;  // never signal those pids again: they may be reused
    pids_.clear();
  }
}

Result<std::string> BareServer::pactl(const std::string& args) const {
  // Setting PULSE_SERVER for this one command points pactl at this server instead of the one named
  // by the environment.
  return run("PULSE_SERVER='" + address() + "' pactl " + args);
}

namespace {
// True while `pid` runs: a server started as a daemon ends as a zombie that
// only the system's first process reaps, which may take it seconds.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto paren = text.rfind(')');
  // The state letter sits two characters after the last ')', which is used because the command
  // name may itself contain ')'. An unreadable stat file gives empty text and therefore false.
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

void terminate(pid_t pid) {
  ::kill(pid, SIGCONT);  // a stopped process cannot act on SIGTERM
  ::kill(pid, SIGTERM);
  // Waits up to 50 × 100 ms for the process to exit or become a zombie, then returns without
  // sending any further signal.
  for (int i = 0; i < 50 && alive(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}
}  // namespace

void BareServer::stop() {
  if (!running_) return;
  // Cleared first, so a repeated stop() or the destructor's call does nothing.
  running_ = false;
  // The last started first.
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) terminate(*it);
  pids_.clear();
}

BareServer::~BareServer() {
  stop();
  if (bus_ > 0) terminate(bus_);
  std::error_code ec;
  // The error_code overloads report failures in ec instead of throwing from the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // The old value is saved only when the variable was set, so the destructor either restores it or
  // unsets it.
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
