/*
 * Unpacks a tar, optionally bzip2-compressed, read by libarchive from a file or from memory, into
 * a destination folder. unpack_from walks the headers in order and checks each entry's count,
 * name, type, top folder and declared size. It then creates a folder or streams the file's data,
 * keeping a running total of bytes actually read. The first failure ends the walk and is returned.
 * Entries written before it stay on disk.
 */
#include "asr/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace qv::asr {

namespace fs = std::filesystem;

namespace {

struct ReaderDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;

Reader new_reader() {
  Reader in(archive_read_new());
  if (in) {
    archive_read_support_filter_bzip2(in.get());
    archive_read_support_format_tar(in.get());
  }
  return in;
}

// Prefers libarchive's own message; `fallback` is used when it has none.
Error archive_failure(struct archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return Error(text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback));
}

Error os_failure(std::string_view what, const fs::path& path, int err) {
  return Error(fmt::format("{} {}: {}", what, path.string(), std::strerror(err)));
}

// The entry's path relative to the destination, "." parts dropped; empty
// for the destination itself. Fails for absolute paths and "..".
Result<fs::path> relative_path(std::string_view name) {
  if (name.empty()) return Error("an entry without a name");
  if (name.front() == '/') return Error(fmt::format("entry {} leaves the destination", name));
  fs::path out;
  std::size_t pos = 0;
  // Running while `pos <= size` also handles the last part. Empty and "." parts are dropped, so
  // "./m//a.onnx" gives "m/a.onnx" and "." gives an empty path. Any ".." fails, even one that
  // would stay inside.
  while (pos <= name.size()) {
    std::size_t end = name.find('/', pos);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(pos, end - pos);
    if (part == "..") return Error(fmt::format("entry {} leaves the destination", name));
    if (!part.empty() && part != ".") out /= std::string(part);
    pos = end + 1;
  }
  return out;
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    // A write interrupted by a signal is retried. A zero-byte write counts as a full disk and sets
    // ENOSPC, so the caller's strerror message gives a reason.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

Status make_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Error(fmt::format("create {}: {}", path.string(), ec.message()));
  // symlink_status refuses a symbolic link at `path`, even one pointing to a folder, where
  // create_directories would accept it.
  if (!fs::is_directory(fs::symlink_status(path, ec))) {
    return Error(fmt::format("create {}: not a folder", path.string()));
  }
  return {};
}

Status write_file(struct archive* in, const fs::path& path, std::uint64_t& total,
                  const UnpackLimits& limits, std::string_view name) {
  if (Status s = make_folders(path.parent_path()); !s.ok()) return s;
  // O_NOFOLLOW fails the open when the last component is a symbolic link. O_TRUNC lets a later
  // entry with the same name replace the earlier one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return os_failure("create", path, errno);
  std::vector<char> buf(64 * 1024);
  Status result;
  for (;;) {
    const la_ssize_t n = archive_read_data(in, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      result = archive_failure(in, "read entry data");
      break;
    }
    // Counts bytes actually read, so a size header that understates the data is still caught. The
    // check comes before the write, so the chunk that crosses the cap is not written.
    total += static_cast<std::uint64_t>(n);
    if (limits.max_bytes != 0 && total > limits.max_bytes) {
      result = Error(
          fmt::format("entry {} takes the unpacked size over {} bytes", name, limits.max_bytes));
      break;
    }
    if (!write_all(fd, buf.data(), static_cast<std::size_t>(n))) {
      result = os_failure("write", path, errno);
      break;
    }
  }
  // A failing close sets the result only when nothing failed before.
  if (::close(fd) != 0 && result.ok()) result = os_failure("write", path, errno);
  return result;
}

Status unpack_from(struct archive* in, const fs::path& dest, const UnpackLimits& limits) {
  if (Status s = make_folders(dest); !s.ok()) return s;
  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings are accepted; only codes below ARCHIVE_WARN abort.
    if (r < ARCHIVE_WARN) return archive_failure(in, "read entry header");
    // Counts every header, folders and "." included; with `max_entries` 10000 the 10001st fails.
    if (++entries > limits.max_entries) {
      return Error(fmt::format("the archive holds more than {} entries", limits.max_entries));
    }
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw != nullptr ? raw : "";
    auto rel = relative_path(name);
    if (!rel.ok()) return rel.take_error();

    const auto type = archive_entry_filetype(entry);
    // A hard link entry can carry a regular-file type, so its link target is checked too.
    const bool is_link = archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK;
    if (is_link) return Error(fmt::format("entry {} is a link", name));
    if (type != AE_IFREG && type != AE_IFDIR) {
      return Error(fmt::format("entry {} is not a regular file or folder", name));
    }
    // An entry such as "./" names the destination itself.
    if (rel.value().empty()) {
      if (type == AE_IFDIR) continue;  // the destination itself
      return Error(fmt::format("entry {} has no file name", name));
    }
    // Only the first component is compared: with "m", "m/tokens.txt" passes and "x/m/a" fails.
    if (!limits.top_folder.empty() && *rel.value().begin() != limits.top_folder) {
      return Error(fmt::format("entry {} is outside {}", name, limits.top_folder));
    }
    // Refuses an entry from its header before any of its data is written; a negative declared size
    // is refused too.
    if (limits.max_bytes != 0 && archive_entry_size_is_set(entry) != 0) {
      const la_int64_t declared = archive_entry_size(entry);
      if (declared < 0 || total + static_cast<std::uint64_t>(declared) > limits.max_bytes) {
        return Error(
            fmt::format("entry {} takes the unpacked size over {} bytes", name, limits.max_bytes));
      }
    }

    const fs::path target = dest / rel.value();
    if (type == AE_IFDIR) {
      if (Status s = make_folders(target); !s.ok()) return s;
    } else if (Status s = write_file(in, target, total, limits, name); !s.ok()) {
      return s;
    }
  }
  return {};
}

}  // namespace

Status unpack_archive(const fs::path& archive, const fs::path& dest, const UnpackLimits& limits) {
  Reader in = new_reader();
  if (!in) return Error("archive_read_new failed");
  if (archive_read_open_filename(in.get(), archive.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return archive_failure(in.get(), "open archive");
  }
  return unpack_from(in.get(), dest, limits);
}

Status unpack_archive_bytes(std::string_view archive, const fs::path& dest,
                            const UnpackLimits& limits) {
  Reader in = new_reader();
  if (!in) return Error("archive_read_new failed");
  if (archive_read_open_memory(in.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
    return archive_failure(in.get(), "open archive");
  }
  return unpack_from(in.get(), dest, limits);
}

}  // namespace qv::asr
