// For the real-program tests, loaded with LD_PRELOAD: a thread asked for by
// code in the library whose file name contains QV_FAIL_THREAD_CALLER (for
// instance "libonnxruntime.so") is refused with EAGAIN, as the system refuses
// one when memory or the thread limit runs out, for as long as the file
// QV_FAIL_THREAD_FLAG exists. Every other thread starts.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool should_fail(const void* caller) {
  const char* library = std::getenv("QV_FAIL_THREAD_CALLER");
  const char* flag = std::getenv("QV_FAIL_THREAD_FLAG");
  if (library == nullptr || *library == '\0' || flag == nullptr) return false;
  if (::access(flag, F_OK) != 0) return false;
  Dl_info info{};
  if (::dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return false;
  return std::strstr(info.dli_fname, library) != nullptr;
}

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  if (should_fail(__builtin_return_address(0))) {
    // glibc leaves errno as the failed clone set it when the thread limit
    // is reached; the runtime reads it for its message.
    errno = EAGAIN;
    return EAGAIN;
  }
  static const auto real = reinterpret_cast<CreateFn>(::dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, start, arg);
}
