// How a failed load of model files by the speech library is judged: a fault
// of the system (memory, threads, descriptors or the disk gave out), which
// says nothing about the files, or a refusal of the files themselves.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace qv::asr {

struct LoadFailure {
  std::string reason;  // as error texts and log lines show it (see shown_text)
  bool system = false;
};

// What the library's create call threw, with `model` the path of the file
// it was asked to load, as it was given. An exception that is not a
// std::exception gives `unexplained` as the reason.
LoadFailure judge_load_failure(const std::exception_ptr& thrown, std::string_view model,
                               std::string_view unexplained);

// Whether the runtime's text of a failed load is one the runtime writes when
// the system fails it. Its markers are looked for only where the runtime
// puts them, never in the parts of the text that quote the model (node and
// value names) or name the path.
bool runtime_names_a_system_fault(std::string_view what, std::string_view model);

// An errno the library's create call left behind when it failed without a
// reason, of the kind only the system sets.
bool errno_names_a_system_fault(int err);

}  // namespace qv::asr
