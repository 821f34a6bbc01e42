/*
 * Opens the sound server's default input source as a recording stream and supplies the
 * microphone's start-up deadlines, converter settings and log lines. `open` connects, looks up the
 * default source, and rejects a missing or placeholder source before it reads the format. Each
 * delivered buffer is turned into interleaved floats by the callback from `data_callback`. The
 * callback pushes it through a `QueueFeeder` into the `SampleRing` that is returned in
 * `OpenedStream`. One `MicSource` instance is shared through `mic_source()`.
 */
#include "audio/mic.h"

#include <cstring>

#include "audio/pcm.h"
#include "framework/log.h"

namespace qv::audio {

namespace pulse = platform::pulse;

namespace {

// The one error for every way of not finding a usable source; the underlying connection or lookup
// error is not kept.
constexpr const char* kNoInputDevice =
    "no default input device — check System Settings → Sound → Input";

template <class T>
std::span<const T> samples_of(const void* data, std::size_t bytes) {
  // Integer division drops any trailing bytes that do not make a whole sample, e.g. 7 bytes of S16
  // give 3 samples.
  return {static_cast<const T*>(data), bytes / sizeof(T)};
}

// The data callback for the format the server delivers: S16 or float32.
pulse::DataCallback data_callback(pa_sample_format_t delivered,
                                  std::shared_ptr<QueueFeeder> input) {
  // This branch must match the `delivered` format chosen in `open`: S16 buffers go through
  // `i16_to_f32`, so -32768 becomes slightly below -1.
  if (delivered == PA_SAMPLE_S16NE) {
    return [input](const void* data, std::size_t bytes) {
      input->push(i16_to_f32(samples_of<std::int16_t>(data, bytes)));
    };
  }
  return [input](const void* data, std::size_t bytes) {
    SampleList list(bytes / sizeof(float));
    // The guard keeps an empty list's data pointer, which may be null, out of `memcpy` when a
    // buffer is shorter than one float.
    if (!list.empty()) std::memcpy(list.data(), data, list.size() * sizeof(float));
    zero_non_finite(list);
    input->push(std::move(list));
  };
}

class MicSource final : public CaptureSource {
 public:
  StartDeadlines deadlines() const override { return kMicDeadlines; }

  Result<OpenedStream> open(const pulse::Deadline& dl,
                            const std::shared_ptr<CaptureFlags>& flags) const override {
    // A server that cannot be reached, or has no usable default source, means
    // no input device; so does the server's placeholder, which hears nothing.
    auto connection = pulse::Connection::open("quorvel-input", dl);
    // Stays empty if the connection, the defaults query or the source lookup fails, and each of
    // these cases falls through to the same error below.
    std::optional<pulse::DeviceInfo> source;
    if (connection) {
      auto defaults = connection.value()->defaults(dl);
      if (defaults && defaults->source) {
        if (auto info = connection.value()->source_info(*defaults->source, dl)) source = *info;
      }
    }
    if (!source || source->placeholder) return Error(kNoInputDevice);
    const pa_sample_spec native = source->spec;
    // An empty result means the format has no counterpart here; the line below then names it with
    // the server's own format text.
    auto format = pulse::sample_format_of(native.format);
    const std::string format_text = format ? std::string(pulse::sample_format_name(*format))
                                           : pulse::format_name(native.format);
    // Logged before the format check, so an unsupported device still shows its rate, channels and
    // format name.
    log()->info("[audio.mic] device=Some(\"{}\") rate={} channels={} fmt={}", source->name,
                native.rate, native.channels, format_text);
    if (!format) return Error("unsupported input sample format: " + format_text);
    // Signed 16-bit and float samples are taken as the device gives them; for
    // every other format the server converts to float.
    const pa_sample_format_t delivered =
        *format == pulse::SampleFormat::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;

    OpenedStream s;
    // The connection is taken only after every check has passed and moves into the stream result,
    // which also carries the ring and the stream.
    s.connection = std::move(connection.value());
    s.samples = std::make_shared<SampleRing>(kCaptureQueueCapacity);
    pulse::RecordOptions options;
    options.stream_name = "input";
    options.source = source->name;
    // Only the sample format may differ from the device's; rate and channel count are kept, so
    // conversion to 16 kHz mono happens later.
    options.spec = {delivered, native.rate, native.channels};
    options.map = source->channel_map;
    // The feeder uses the native rate and channel count to turn dropped samples into milliseconds
    // for its log line.
    auto feeder = std::make_shared<QueueFeeder>(s.samples, log(), "[audio.mic] input queue",
                                                native.rate, native.channels);
    auto stream = pulse::RecordStream::open(
        s.connection, options, data_callback(delivered, feeder),
        ending_on_failure(flags, s.samples,
                          [lg = log()](const std::string& text) {
                            lg->warn("[audio.mic] stream error: {}", text);
                          }),
        dl);
    if (!stream) return Error("building the input stream failed: " + stream.error().text());
    s.stream = std::move(stream.value());
    if (auto played = s.stream->start(dl); !played) {
      // Unlike the build failure above, which flattens the cause into text, this wraps the start
      // error as its cause.
      return Error::wrap("playing the input stream failed", played.take_error());
    }
    s.device = {native.rate, native.channels};
    return s;
  }

  SincSettings converter_settings(std::uint32_t rate) const override {
    return mic_sinc_settings(rate);
  }

  // A thread that ended without a report and one still starting fail alike.
  Error no_report(bool) const override {
    return Error("mic init timed out — check microphone permission");
  }

  void log_starting() const override {
    log()->info("[audio.mic] starting input stream on device <default>");
  }
  void log_started(const DeviceStarted& d) const override {
    log()->info("[audio.mic] started ok rate={} channels={}", d.sample_rate, d.channels);
  }
  void log_stopping() const override { log()->info("[audio.mic] stopping"); }
  // The microphone's failure lines name the step that failed, not the converter's reason.
  void log_converter_failed(const Error&) const override {
    log()->error("[audio.mic] worker error: create resampler");
  }
  void log_block_failed(const Error&) const override {
    log()->error("[audio.mic] worker error: resample");
  }
  void log_stream_ended() const override {
    log()->error("[audio.mic] worker error: the input stream failed");
  }
  void log_exited() const override { log()->info("[audio.mic] worker exited"); }

 private:
  static std::shared_ptr<spdlog::logger> log() { return log::target(kMicLogTarget); }
};

}  // namespace

// A function-local static is constructed once, on first call, with thread-safe initialisation.
const CaptureSource& mic_source() {
  static const MicSource source;
  return source;
}

}  // namespace qv::audio
