// For the real-program tests, loaded with LD_PRELOAD: opens of one path fail
// with the errno in QV_FAIL_OPEN_ERRNO (EMFILE when unset), as a fault of the
// system would that comes and passes. Every other open goes through.
//
// The path is QV_FAIL_OPEN_PATH exactly, or any path that ends with
// QV_FAIL_OPEN_SUFFIX. Which of its opens fail:
// - with QV_FAIL_OPEN_FLAG, those made while that file exists;
// - with QV_FAIL_OPEN_NTH=N, the N-th open of the path in the process's life
//   (counted from 1) and, with QV_FAIL_OPEN_TIMES=K, the K-1 after it too;
// - with both, those that meet both; with neither, none.
// open, open64, openat, openat64, fopen and fopen64 count alike: the C++
// streams open files through fopen, which does not go through open here.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long env_number(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atol(text) : 0;
}

bool names_the_path(const char* path) {
  if (path == nullptr) return false;
  if (const char* target = std::getenv("QV_FAIL_OPEN_PATH"); target != nullptr) {
    return std::strcmp(path, target) == 0;
  }
  const char* suffix = std::getenv("QV_FAIL_OPEN_SUFFIX");
  if (suffix == nullptr || *suffix == '\0') return false;
  const std::size_t n = std::strlen(path), m = std::strlen(suffix);
  return n >= m && std::strcmp(path + n - m, suffix) == 0;
}

bool should_fail(const char* path) {
  if (!names_the_path(path)) return false;
  static std::atomic<long> opens{0};
  const long nth = opens.fetch_add(1) + 1;
  const char* flag = std::getenv("QV_FAIL_OPEN_FLAG");
  const long first = env_number("QV_FAIL_OPEN_NTH");
  if (flag == nullptr && first <= 0) return false;
  if (flag != nullptr && ::access(flag, F_OK) != 0) return false;
  if (first > 0) {
    const long times = env_number("QV_FAIL_OPEN_TIMES");
    return nth >= first && nth < first + (times > 0 ? times : 1);
  }
  return true;
}

int injected_errno() {
  const long err = env_number("QV_FAIL_OPEN_ERRNO");
  return err > 0 ? static_cast<int>(err) : EMFILE;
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
using FopenFn = FILE* (*)(const char*, const char*);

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

FILE* fopen(const char* path, const char* mode) {
  if (should_fail(path)) {
    errno = injected_errno();
    return nullptr;
  }
  static const FopenFn real = next<FopenFn>("fopen");
  return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  if (should_fail(path)) {
    errno = injected_errno();
    return nullptr;
  }
  static const FopenFn real = next<FopenFn>("fopen64");
  return real(path, mode);
}

}  // extern "C"
