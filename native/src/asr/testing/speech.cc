/*
 * Makes test audio by running espeak-ng and sox through the shell in a fresh temporary folder,
 * then reads the 16-bit WAV they leave as floats. It also makes silence at 16 kHz and copies model
 * files from build-time paths into a data folder's model store.
 */
#include "asr/testing/speech.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "asr/catalog.h"

namespace qv::asr::testing {

namespace fs = std::filesystem;

namespace {

// Wraps the text in single quotes and turns each quote inside into '\'' (close, escaped quote,
// reopen); e.g. it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Reads a 16-bit PCM WAV file's samples as floats in [-1, 1].
std::vector<float> read_wav16(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out;
  // Chunks start after the 12-byte RIFF header. Each has an 8-byte id-and-length header, and an
  // odd length is followed by one pad byte.
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    std::uint32_t len = 0;
    std::memcpy(&len, bytes.data() + pos + 4, 4);
    if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
      // Clamped to the file's end, so a truncated data chunk yields the samples present; a lone
      // trailing byte is skipped.
      const std::size_t end = std::min(bytes.size(), pos + 8 + len);
      for (std::size_t i = pos + 8; i + 1 < end; i += 2) {
        std::int16_t s = 0;
        std::memcpy(&s, bytes.data() + i, 2);
        // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
        out.push_back(static_cast<float>(s) / 32768.0f);
      }
      break;
    }
    pos += 8 + len + (len & 1);
  }
  return out;
}

}  // namespace

std::vector<float> synthesize_speech(const std::string& text, double pad_before, double pad_after) {
  std::string tmpl = (fs::temp_directory_path() / "qv-speech-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, hence the writable buffer.
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  const fs::path dir = tmpl;
  const fs::path raw = dir / "raw.wav";
  const fs::path out = dir / "out16.wav";
  const std::string cmd = fmt::format(
      "espeak-ng -w {} {} >/dev/null 2>&1 && sox {} -r 16000 -c 1 -b 16 {} pad {} {} >/dev/null "
      "2>&1",
      shell_quote(raw.string()), shell_quote(text), shell_quote(raw.string()),
      shell_quote(out.string()), pad_before, pad_after);
  std::vector<float> samples;
  // A nonzero exit from either tool leaves `samples` empty. The folder is removed either way, and
  // a removal error is ignored.
  if (std::system(cmd.c_str()) == 0) samples = read_wav16(out);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return samples;
}

std::vector<float> silence(double seconds) {
  // Truncated to whole samples, e.g. 0.25 s gives 4000 zeros.
  return std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.0f);
}

void install_test_model(const fs::path& data_dir) {
  const fs::path folder = data_dir / kModelStoreDir / kEnglishModel.folder;
  fs::create_directories(folder);
  // overwrite_existing lets a test install into the same data folder more than once.
  fs::copy_file(fs::path(QV_ASR_TEST_MODEL_DIR) / "model.int8.onnx", folder / "model.int8.onnx",
                fs::copy_options::overwrite_existing);
  fs::copy_file(fs::path(QV_ASR_TEST_MODEL_DIR) / "tokens.txt", folder / "tokens.txt",
                fs::copy_options::overwrite_existing);
}

void install_silero_model(const fs::path& data_dir) {
  const fs::path store = data_dir / kModelStoreDir;
  fs::create_directories(store);
  fs::copy_file(QV_ASR_SILERO_MODEL, store / kSileroVadFile, fs::copy_options::overwrite_existing);
}

}  // namespace qv::asr::testing
