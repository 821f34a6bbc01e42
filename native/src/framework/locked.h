#pragma once

#include <mutex>

namespace qv {

// A value with the one plain lock that protects it.
template <class T>
struct Locked {
  std::mutex mu;
  T value{};
};

}  // namespace qv
