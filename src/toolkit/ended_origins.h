// The origins whose servers have ended (Application::end_origin): whatever answers at such an
// address now is not the server the application knew, so no window may show its pages again
// and its pages get nothing. Plain data; the core keeps one, on the event-loop thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "os/result.h"
#include "url/url.h"

namespace qv::toolkit {

class EndedOrigins {
 public:
  /// Adds the origin of `origin` ("scheme://host[:port]", or any address of it), as
  /// command_origin writes it. Fails, changing nothing, for text that is no address or names
  /// no host.
  os::Status end(std::string_view origin);
  /// Takes the origin of `origin` off the list; nothing when it is not on it. Fails as end().
  os::Status reopen(std::string_view origin);

  /// Whether `page` belongs to an ended origin.
  bool holds(const url::Url& page) const;
  /// The same for an address as text (as an engine reports it); null, or text that does not
  /// parse, names no origin and is not held.
  bool holds(const char* page_uri) const;

  /// The ended origins, oldest first.
  const std::vector<std::string>& origins() const { return origins_; }

 private:
  std::vector<std::string> origins_;
};

}  // namespace qv::toolkit
