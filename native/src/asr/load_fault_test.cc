#include "asr/load_fault.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <ios>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "asr/shown_text.h"

namespace qv::asr {
namespace {

// Two paths are needed so that a wrapper naming one file can be judged against the other, as the
// case "another file's fault" does.
const std::string kModel = "/home/u/.local/share/com.quorvel.desktop/asr-models/en/model.int8.onnx";
const std::string kVoice = "/home/u/.local/share/com.quorvel.desktop/asr-models/silero_vad.onnx";
// Its location part is a path ending in env.cc with a line of digits, and the function part holds
// PosixThread. The text after the message has no quote or line break, so runtime_raised accepts
// it.
const std::string kThreadFault =
    "/shared/onnxruntime/core/platform/posix/env.cc:181 "
    "onnxruntime::{anonymous}::PosixThread::PosixThread(const char*, int, unsigned int (*)(int, "
    "Eigen::ThreadPoolInterface*), Eigen::ThreadPoolInterface*, const "
    "onnxruntime::ThreadOptions&) pthread_create failed, error code: 11 error msg: Resource "
    "temporarily unavailable";
// Same shape as kThreadFault: the source ends in bfc_arena.cc and the function part contains
// BFCArena::.
const std::string kArenaFault =
    "/onnxruntime_src/onnxruntime/core/framework/bfc_arena.cc:360 void* "
    "onnxruntime::BFCArena::AllocateRawInternal(size_t, bool, onnxruntime::Stream*) Failed to "
    "allocate memory for requested buffer of size 4194304";

// The judge strips this prefix only when `model` matches, byte for byte, the path it is given.
std::string load_failed(const std::string& model, const std::string& reason) {
  return "Load model from " + model + " failed:" + reason;
}

// The runtime's refusal of a model whose first node has an unknown operator.
std::string unknown_operator(const std::string& node) {
  // The node name sits inside double quotes, so any fault text placed in it has a quote before it,
  // and runtime_raised turns it down.
  return load_failed(kModel, "This is an invalid model. In Node, (\"" + node +
                                 "\", NoSuchOperator, \"\", -1) : (\"audio_signal\": "
                                 "tensor(float),) -> (\"features\",) , Error No Op registered for "
                                 "NoSuchOperator with domain_version of 13");
}

// A std::runtime_error reaches the judge's std::exception branch, where the runtime's text is
// parsed.
std::exception_ptr runtime(const std::string& what) {
  return std::make_exception_ptr(std::runtime_error(what));
}

// Each text the runtime writes when the system fails a load, the library's
// own exceptions of the system, and refusals that quote the system's words
// in names the model or the path chose.
TEST(LoadFailure, FaultsOfTheSystemAreToldFromRefusals) {
  // The path holds the runtime's words, but the whole prefix is built from the full path. After it
  // is stripped, only "Protobuf parsing failed." is left, which is not a fault.
  const std::string odd_folder = "/data/failed:system error number 5/en/model.int8.onnx";
  struct Case {
    const char* name;
    std::exception_ptr thrown;
    std::string model;
    bool system;
    std::string reason;
  } cases[] = {
      // The runtime's own open or read of the file it was given.
      {"EIO", runtime(load_failed(kModel, "system error number 5")), kModel, true,
       load_failed(kModel, "system error number 5")},
      {"ENOMEM", runtime(load_failed(kModel, "system error number 12")), kModel, true,
       load_failed(kModel, "system error number 12")},
      {"EMFILE", runtime(load_failed(kModel, "system error number 24")), kModel, true,
       load_failed(kModel, "system error number 24")},
      {"ENOSPC", runtime(load_failed(kModel, "system error number 28")), kModel, true,
       load_failed(kModel, "system error number 28")},
      {"EMFILE on the voice model", runtime(load_failed(kVoice, "system error number 24")), kVoice,
       true, load_failed(kVoice, "system error number 24")},
      {"out of memory while loading", runtime(load_failed(kModel, "std::bad_alloc")), kModel, true,
       load_failed(kModel, "std::bad_alloc")},
      {"no thread for the runtime's pool", runtime(kThreadFault + "\n"), kModel, true,
       kThreadFault},
      {"the runtime's arena out of memory",
       runtime("Exception during initialization: " + kArenaFault + "\n"), kModel, true,
       "Exception during initialization: " + kArenaFault},
      // The library's own exceptions.
      {"std::bad_alloc", std::make_exception_ptr(std::bad_alloc()), kModel, true,
       "out of memory (std::bad_alloc)"},
      {"an errno, generic",
       std::make_exception_ptr(
           std::system_error(EAGAIN, std::generic_category(), "pthread_create")),
       kModel, true, "pthread_create: Resource temporarily unavailable"},
      {"an errno, system",
       std::make_exception_ptr(std::system_error(ENOMEM, std::system_category(), "mmap")), kModel,
       true, "mmap: Cannot allocate memory"},
      {"a code of the stream category",
       std::make_exception_ptr(
           std::system_error(std::make_error_code(std::io_errc::stream), "read")),
       kModel, false, std::system_error(std::make_error_code(std::io_errc::stream), "read").what()},
      {"a code of the future category",
       std::make_exception_ptr(std::system_error(std::make_error_code(std::future_errc::no_state))),
       kModel, false, std::system_error(std::make_error_code(std::future_errc::no_state)).what()},
      // Refusals, whatever their names say.
      {"a node named after a fault", runtime(unknown_operator("Too many open files")), kModel,
       false, unknown_operator("Too many open files")},
      {"a node named after the runtime's text",
       runtime(unknown_operator("x failed:system error number 24")), kModel, false,
       unknown_operator("x failed:system error number 24")},
      {"a node named after a thread fault", runtime(unknown_operator(kThreadFault)), kModel, false,
       unknown_operator(kThreadFault)},
      {"a node named after an allocation", runtime(unknown_operator("std::bad_alloc")), kModel,
       false, unknown_operator("std::bad_alloc")},
      {"a folder named after a fault", runtime(load_failed(odd_folder, "Protobuf parsing failed.")),
       odd_folder, false, load_failed(odd_folder, "Protobuf parsing failed.")},
      {"another file's fault", runtime(load_failed(kVoice, "system error number 24")), kModel,
       false, load_failed(kVoice, "system error number 24")},
      {"a fault of the system without its number",
       runtime(load_failed(kModel, "system error number ")), kModel, false,
       load_failed(kModel, "system error number ")},
      {"an error text with a fault's words", runtime("Too many open files"), kModel, false,
       "Too many open files"},
      // Names are shown as text.
      {"a node name with controls", runtime(unknown_operator("a\nb\x1b[2J")), kModel, false,
       unknown_operator("a\\nb\\x1b[2J")},
      {"not an exception of the standard library", std::make_exception_ptr(42), kModel, false,
       "OfflineRecognizer::create returned None"},
  };
  for (const auto& c : cases) {
    // Names the failing case in each assertion message, since the table is checked in one loop.
    SCOPED_TRACE(c.name);
    // The same `unexplained` text is passed for every case, so the reason expected for the non-std
    // exception 42 is exactly this string.
    LoadFailure f =
        judge_load_failure(c.thrown, c.model, "OfflineRecognizer::create returned None");
    // ENOSPC counts as a system fault here: any digits after "system error number " qualify. An
    // empty number does not, because all_digits refuses empty text.
    EXPECT_EQ(f.system, c.system);
    // For the stream and future categories the expected reason is taken from what() itself, so
    // these cases do not depend on the library's wording.
    EXPECT_EQ(f.reason, c.reason);
  }
}

// Model names and the runtime's texts as log lines and errors show them.
TEST(ShownText, EscapesControlsWithinItsBound) {
  // Each invalid byte turns into one of these, so "a\xFF\xC0" becomes "a" followed by two of them.
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  std::string thirty_newlines;
  // Thirty two-byte escapes make 60 bytes. With a bound of 60, a hundred newlines show as these
  // followed by the ellipsis, which is not counted in the bound.
  for (int i = 0; i < 30; ++i) thirty_newlines += "\\n";
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"features", kWhole, "features"},
      {"a\nb\r\tc\\d", kWhole, "a\\nb\\r\\tc\\\\d"},
      {std::string("\x1b[2J\0\x01\x7f", 7), kWhole, "\\x1b[2J\\x00\\x01\\x7f"},
      {"\xC2\x9B"
       "31m\xC2\x85",
       kWhole, "\\u{9b}31m\\u{85}"},                           // C1 controls
      {"caf\xC3\xA9\xC2\xA0", kWhole, "caf\xC3\xA9\xC2\xA0"},  // not controls
      {"a\xFF\xC0", kWhole, "a" + r + r},
      {std::string(100, '\n'), 60, thirty_newlines + "…"},  // 60 bytes of escapes
      {"ab\x01", 5, "ab…"},                                 // an escape is not cut
      {"a\xC3\xA9", 2, "a…"},                               // nor a character
      {std::string(60, 'x'), 60, std::string(60, 'x')},
      {std::string(61, 'x'), 60, std::string(60, 'x') + "…"},
  };
  // With a bound of 5, "ab" plus the four-byte "\x01" escape would be 6 bytes, so the escape is
  // dropped whole. Likewise "é" (2 bytes) after "a" would exceed a bound of 2.
  for (const auto& c : cases) {
    // Prints the input when a case fails, because the table entries carry no name.
    EXPECT_EQ(shown_text(c.text, c.max), c.want) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace qv::asr
