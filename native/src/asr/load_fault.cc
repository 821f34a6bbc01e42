#include "asr/load_fault.h"

#include <cerrno>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "asr/shown_text.h"

namespace qv::asr {

namespace {

bool take_prefix(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

bool all_digits(std::string_view text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A message of the runtime's own raising: "<source file>:<line> <function>
// <message>", where the source file ends in `file` and the function names
// `function`. Node and value names only ever appear quoted in the runtime's
// texts, so the part before `message` holds no quote; the part after it is
// figures and the system's wording, and ends the text.
bool runtime_raised(std::string_view text, std::string_view file, std::string_view function,
                    std::string_view message) {
  const std::size_t at = text.find(message);
  if (at == std::string_view::npos) return false;
  const std::string_view where = text.substr(0, at);
  const std::string_view rest = text.substr(at + message.size());
  if (where.find_first_of("\"'\n") != std::string_view::npos ||
      rest.find_first_of("\"'\n") != std::string_view::npos) {
    return false;
  }
  const std::size_t space = where.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view location = where.substr(0, space);
  const std::size_t colon = location.rfind(':');
  if (colon == std::string_view::npos || !all_digits(location.substr(colon + 1))) return false;
  const std::string_view source = location.substr(0, colon);
  if (source != file &&
      (source.size() <= file.size() ||
       source.substr(source.size() - file.size() - 1) != fmt::format("/{}", file))) {
    return false;
  }
  return where.substr(space).find(function) != std::string_view::npos;
}

}  // namespace

bool runtime_names_a_system_fault(std::string_view what, std::string_view model) {
  std::string_view text = what;
  // The runtime ends its own messages with a line break.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // The load of a model file wraps the reason as "Load model from <path>
  // failed:<reason>"; the path is the one the library was given.
  const std::string load_prefix = fmt::format("Load model from {} failed:", model);
  const bool loading = take_prefix(text, load_prefix);
  take_prefix(text, "Exception during initialization: ");
  // The file could not be opened or read: "system error number <errno>".
  if (loading && take_prefix(text, "system error number ")) return all_digits(text);
  // An allocation failed, in the runtime's own code or in its arena.
  if (text == "std::bad_alloc" || text == "bad allocation") return true;
  if (runtime_raised(text, "bfc_arena.cc",
                     "BFCArena::", "Failed to allocate memory for requested buffer of size ")) {
    return true;
  }
  // A thread of the runtime's pools could not be started.
  return runtime_raised(text, "env.cc", "PosixThread", "pthread_create failed, error code: ");
}

bool errno_names_a_system_fault(int err) {
  switch (err) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EIO:
    case EAGAIN:
    case EACCES:
      return true;
    default:
      return false;
  }
}

LoadFailure judge_load_failure(const std::exception_ptr& thrown, std::string_view model,
                               std::string_view unexplained) {
  // The runtime's messages end in a line break; a shown reason does not.
  auto shown = [](std::string_view what) {
    if (!what.empty() && what.back() == '\n') what.remove_suffix(1);
    return shown_text(what);
  };
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc& e) {
    return {fmt::format("out of memory ({})", shown(e.what())), true};
  } catch (const std::system_error& e) {
    // An errno is the system's; a code of another category (a stream's, a
    // future's, a library's own) is not.
    const std::error_category& category = e.code().category();
    const bool errno_code =
        category == std::generic_category() || category == std::system_category();
    return {shown(e.what()), errno_code && e.code().value() != 0};
  } catch (const std::exception& e) {
    // The library reports the runtime's refusals (weights it cannot take, an
    // operator it does not know) and the runtime's own faults by throwing
    // through its C interface.
    return {shown(e.what()), runtime_names_a_system_fault(e.what(), model)};
  } catch (...) {
    return {std::string(unexplained), false};
  }
}

}  // namespace qv::asr
