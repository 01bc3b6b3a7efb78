// One click or key press hands at most one address to the desktop, however many the page asks
// for (window.open in a loop, a click handler that clicks fifty links): the rule every backend
// shares for what leaves a window for the desktop's programs. The backend reports each
// activation it sees in the window's page, and tells of each request whether the engine counts
// it as the user's (WebKit's user gesture, WebView2's IsUserInitiated, the page's transient
// activation); the engine's word alone would let one click through fifty times.
#pragma once

#include <string_view>

namespace qv::toolkit {

class UserActivation {
 public:
  enum class Verdict {
    Allowed,       ///< hand the address over; the activation is spent
    NotByTheUser,  ///< the engine does not count the request as the user's
    Spent,         ///< no activation since the last address was handed over (or ever)
  };

  /// The user pressed a mouse button or a key in the page (or an assistive technology pressed
  /// an element for them): a new activation, whatever became of the last one.
  void begin() { unspent_ = true; }

  /// A request to hand one address to the desktop. Only the first request of an activation is
  /// weighed at all, whatever becomes of its address: a page cannot try a second one after a
  /// refused first.
  Verdict request(bool by_user) {
    if (!by_user) return Verdict::NotByTheUser;
    if (!unspent_) return Verdict::Spent;
    unspent_ = false;
    return Verdict::Allowed;
  }

 private:
  bool unspent_ = false;
};

/// Why a request was dropped, for the debug log.
constexpr std::string_view describe(UserActivation::Verdict verdict) {
  switch (verdict) {
    case UserActivation::Verdict::Allowed:
      return "allowed";
    case UserActivation::Verdict::NotByTheUser:
      return "no click or key press of the user's led to it";
    case UserActivation::Verdict::Spent:
      return "the click or key press that led to it has handed an address over already";
  }
  return "";
}

}  // namespace qv::toolkit
