// A URL parsed and serialised as the WHATWG URL Standard describes.
//
// Parsing never throws and never crashes, whatever the bytes: a failure is an empty optional.
// A Url is a plain value: copyable, movable, safe to share between threads for reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::url {

class Url {
 public:
  /// The basic URL parser, without state override. `input` is UTF-8 (invalid sequences are
  /// taken as U+FFFD); `base`, when given, resolves relative input.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

  /// The serialisation ("href"), fragment included.
  const std::string& href() const noexcept;

  /// The scheme without its colon, lower case: "http", "file", "mailto".
  std::string_view scheme() const noexcept;

  // The URL Standard's getters, as the JavaScript URL object returns them.
  std::string protocol() const;  ///< scheme + ":"
  std::string username() const;
  std::string password() const;
  std::string host() const;      ///< hostname, and ":" + port when there is a port
  std::string hostname() const;  ///< serialised host ("[::1]" for IPv6), empty when none
  std::string port() const;      ///< decimal, empty when none (or the scheme's default)
  std::string pathname() const;
  std::string search() const;  ///< "?" + query, or empty when the query is null or empty
  std::string hash() const;    ///< "#" + fragment, or empty when the fragment is null or empty
  std::string origin() const;  ///< "null" for opaque origins

  /// True when the URL has a host (possibly the empty host of "file:///").
  bool has_host() const noexcept;
  /// The fragment without "#"; nullopt when the URL has none.
  std::optional<std::string_view> fragment() const noexcept;

  /// The `hash` setter: "" removes the fragment; otherwise a leading "#" is dropped and the
  /// rest percent-encoded with the fragment percent-encode set.
  void set_hash(std::string_view value);

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href() == b.href(); }

  /// The `protocol` setter: `value` up to its first ":" becomes the scheme. The URL is left as
  /// it was when that is not a valid scheme, or when the change would move it between special
  /// (http, https, ws, wss, ftp, file) and non-special schemes, or make a file URL out of one
  /// with credentials or a port, or a file URL with an empty host into anything else.
  void set_protocol(std::string_view value);

 private:
  friend class Parser;

  // Components as the parser leaves them, each already percent-encoded and serialised, so the
  // getters are cheap and `href_` is their concatenation.
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised; "" is the empty host
  std::optional<std::uint16_t> port_;
  // A list path is kept serialised: each segment behind a "/", so [] is "" and [""] is "/".
  // An opaque path is kept as its text.
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;

  void serialize();
};

}  // namespace qv::url
