// A thread-safe record of the calls that the simulated platform and the
// fake host receive, in the order they arrived.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace kivra::sim {

struct Call {
  std::string text;    // the operation's name, then its arguments: "ApplyColor 3 13 5 2"
  bool query = false;  // only reads state (ForegroundIsRoblox, PanelHidden ...)

  // The first word of text.
  std::string name() const { return text.substr(0, text.find(' ')); }
};

class CallLog {
 public:
  void add(std::string text, bool query) {
    std::lock_guard lock(mu_);
    calls_.push_back({std::move(text), query});
  }
  // The calls since the last take.
  std::vector<Call> take() {
    std::lock_guard lock(mu_);
    std::vector<Call> out;
    out.swap(calls_);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Call> calls_;
};

}  // namespace kivra::sim
