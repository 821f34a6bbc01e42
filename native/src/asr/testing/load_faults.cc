#include "asr/testing/load_faults.h"

#include <mutex>
#include <utility>

#include "asr/load_seam.h"

namespace qv::asr {

namespace {

std::mutex& faults_mu() {
  static std::mutex mu;
  return mu;
}

testing::LoadFaults& faults_slot() {
  static testing::LoadFaults faults;
  return faults;
}

// A copy, so that a hook runs without the lock and may set other faults.
testing::LoadFaults current() {
  std::lock_guard lock(faults_mu());
  return faults_slot();
}

}  // namespace

void testing::set_load_faults(LoadFaults faults) {
  std::lock_guard lock(faults_mu());
  faults_slot() = std::move(faults);
}

int seam::open_error(const std::filesystem::path& file) {
  auto hook = current().open_error;
  return hook ? hook(file) : 0;
}

int seam::read_error(const std::filesystem::path& file) {
  auto hook = current().read_error;
  return hook ? hook(file) : 0;
}

void seam::during_load(const std::filesystem::path& target) {
  if (auto hook = current().during_load) hook(target);
}

}  // namespace qv::asr
