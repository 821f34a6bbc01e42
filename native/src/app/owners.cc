/*
 * Tracks, as a set of window labels, which pages use one shared running thing. A fresh start
 * resets the set to its maker, a reuse adds a label, and a page's end removes its label and tells
 * the caller whether to stop the thing.
 */
#include "app/owners.h"

namespace qv::app {

void Owners::made(const std::string& label) {
  labels_.clear();
  labels_.insert(label);
}

void Owners::reused(const std::string& label) { labels_.insert(label); }

void Owners::forget(const std::string& label) { labels_.erase(label); }

void Owners::clear() { labels_.clear(); }

Owners::AfterEnd Owners::page_ended(const std::string& label) {
  // Removing a label that is absent changes nothing and reports NotUsed, even when the set is
  // already empty, so a repeated end never asks for a second stop.
  if (labels_.erase(label) == 0) return AfterEnd::NotUsed;
  return labels_.empty() ? AfterEnd::NoneUses : AfterEnd::OthersUse;
}

// Labels come out in the set's sorted order, joined by ", ", and an empty set gives an empty
// string.
std::string quoted_labels(const std::set<std::string>& labels) {
  std::string out;
  for (const auto& label : labels) {
    if (!out.empty()) out += ", ";
    out += "'" + label + "'";
  }
  return out;
}

}  // namespace qv::app
