// The audio input facility over PulseAudio: the server's default source is the
// default input device, its sample specification the device's default input
// configuration, and an input stream is a record stream on that source whose
// data callback runs on the connection's event thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace qv::platform::pulse {

class Connection;

// Sample formats as the input facility names them.
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64, ALaw, ULaw };

// "I16", "F32", "U8", ...
std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::I16;
};

// Receives one buffer of interleaved samples in the stream's format.
using DataCallback = std::function<void(const void* data, std::size_t bytes)>;
// Receives the facility's text when the stream fails.
using ErrorCallback = std::function<void(const std::string& text)>;

class InputStream {
 public:
  virtual ~InputStream() = default;  // stops the stream; no callback runs afterwards
  virtual Status play() = 0;
};

class InputDevice {
 public:
  InputDevice(std::shared_ptr<Connection> connection, std::string source)
      : connection_(std::move(connection)), source_(std::move(source)) {}

  Result<std::string> name() const;
  Result<InputConfig> default_input_config() const;
  // A paused record stream with `config`'s rate and channels delivering
  // `config.format` samples (in the machine's byte order). `play` starts it.
  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                          DataCallback on_data,
                                                          ErrorCallback on_error) const;

 private:
  std::shared_ptr<Connection> connection_;
  std::string source_;
};

// The default input device; empty when the server is unreachable or has no
// default source.
std::unique_ptr<InputDevice> default_input_device();

}  // namespace qv::platform::pulse
