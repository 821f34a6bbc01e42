// For the real-program tests, loaded with LD_PRELOAD: opening the file named
// by QV_FAIL_OPEN_PATH fails with the errno in QV_FAIL_OPEN_ERRNO (EMFILE
// when unset) for as long as the file QV_FAIL_OPEN_FLAG exists, as a fault of
// the system would that comes and passes. Every other open goes through.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool should_fail(const char* path) {
  const char* target = std::getenv("QV_FAIL_OPEN_PATH");
  const char* flag = std::getenv("QV_FAIL_OPEN_FLAG");
  if (target == nullptr || flag == nullptr || std::strcmp(path, target) != 0) return false;
  return ::access(flag, F_OK) == 0;
}

int injected_errno() {
  const char* text = std::getenv("QV_FAIL_OPEN_ERRNO");
  const int err = text != nullptr ? std::atoi(text) : 0;
  return err > 0 ? err : EMFILE;
}

mode_t mode_of(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

template <class Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  if (should_fail(path)) {
    errno = injected_errno();
    return -1;
  }
  static const OpenFn real = next<OpenFn>("open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  if (should_fail(path)) {
    errno = injected_errno();
    return -1;
  }
  static const OpenFn real = next<OpenFn>("open64");
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  if (should_fail(path)) {
    errno = injected_errno();
    return -1;
  }
  static const OpenAtFn real = next<OpenAtFn>("openat");
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  if (should_fail(path)) {
    errno = injected_errno();
    return -1;
  }
  static const OpenAtFn real = next<OpenAtFn>("openat64");
  return real(dir, path, flags, mode);
}

}  // extern "C"
