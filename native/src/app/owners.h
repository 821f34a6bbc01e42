// The pages that use one shared running thing: the audio capture, or the
// recognition pipeline. Both windows' pages may start it; a start that finds
// it running uses it as it is. It is stopped for a page that ends only when no
// other living page uses it.
#pragma once

#include <set>
#include <string>

namespace qv::app {

class Owners {
 public:
  // A start from window `label`'s page made it afresh: that page alone uses it.
  void made(const std::string& label);
  // A start from window `label`'s page found it running: that page uses it too.
  void reused(const std::string& label);
  // Window `label` was destroyed: its page no longer uses it, which stops
  // nothing, even when no other page uses it.
  void forget(const std::string& label);
  // It was stopped, or nothing runs any more: no page uses it.
  void clear();
  enum class AfterEnd {
    NotUsed,    // the page did not use it: nothing changes
    OthersUse,  // other pages still use it: it goes on
    NoneUses,   // the page was the last to use it: the caller stops it
  };
  // Window `label`'s page ended.
  [[nodiscard]] AfterEnd page_ended(const std::string& label);

  // The windows whose pages use it, in label order.
  const std::set<std::string>& labels() const { return labels_; }

 private:
  std::set<std::string> labels_;
};

// The windows in a log line: "'copilot'", "'copilot', 'main'".
std::string quoted_labels(const std::set<std::string>& labels);

}  // namespace qv::app
