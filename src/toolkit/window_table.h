// The windows by label, with deferred destruction: a window taken off the table goes to a
// graveyard and is freed only by reap(), which its owner calls from the event loop itself,
// once no callback of the window can be on the stack any more. Event-loop thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::toolkit {

template <typename Window>
class WindowTable {
 public:
  Window* find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  bool empty() const { return windows_.empty(); }

  /// Adds `window` under `label`; false (and `window` is dropped) when the label is taken.
  bool insert(std::string label, std::unique_ptr<Window> window) {
    return windows_.emplace(std::move(label), std::move(window)).second;
  }

  /// Takes `window`, labelled `label`, off the table into the graveyard; the label is free at
  /// once. False when `window` is not on the table (forgotten already).
  bool retire(std::string_view label, const Window* window) {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.get() != window) return false;
    graveyard_.push_back(std::move(it->second));
    windows_.erase(it);
    return true;
  }

  /// True once after each retire until reap(): the owner asks for one reap then.
  bool take_reap_request() { return !graveyard_.empty() && !std::exchange(reap_asked_, true); }

  /// Frees the retired windows. Only from the event loop itself.
  void reap() {
    reap_asked_ = false;
    std::vector<std::unique_ptr<Window>> dead;
    dead.swap(graveyard_);
    dead.clear();
  }

  std::vector<std::string> labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
  }

 private:
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  /// Windows destroyed but not yet freed: their callbacks may still be on the stack.
  std::vector<std::unique_ptr<Window>> graveyard_;
  bool reap_asked_ = false;
};

}  // namespace qv::toolkit
