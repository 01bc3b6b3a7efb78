// libFuzzer entry point for the URL parser: any bytes, parsed alone and against a few bases.
// What parses must serialise to an href that parses back to the same href, and must stay so
// after the hash and protocol setters. Any difference aborts, and so does any sanitizer report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

using qv::url::Url;

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s\n  first:  [%.*s]\n  second: [%.*s]\n", what, static_cast<int>(a.size()),
               a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

// The href must parse back to itself, and every getter must be usable.
void check_stable(const Url& url, const char* after) {
  const auto again = Url::parse(url.href());
  if (!again) fail(after, url.href(), "(does not parse)");
  if (again->href() != url.href()) fail(after, url.href(), again->href());
  const std::string parts = url.protocol() + url.username() + url.password() + url.host() +
                            url.hostname() + url.port() + url.pathname() + url.search() +
                            url.hash() + url.origin();
  if (parts.empty()) fail("all getters empty", url.href(), "");
}

void exercise(const Url& parsed, std::string_view data) {
  check_stable(parsed, "href does not parse back to itself");

  Url with_hash = parsed;
  with_hash.set_hash(data.substr(0, data.size() / 2));
  check_stable(with_hash, "href after set_hash does not parse back to itself");

  Url with_protocol = parsed;
  with_protocol.set_protocol(data.substr(data.size() / 2));
  check_stable(with_protocol, "href after set_protocol does not parse back to itself");
}

const Url* base_for(std::size_t i) {
  static const std::optional<Url> bases[] = {
      Url::parse("http://user:pass@example.org:8080/a/b/c?q=1#frag"),
      Url::parse("file:///C:/dir/file.txt"),
      Url::parse("file://server/share/x"),
      Url::parse("loomery://localhost/index.html?x"),
      Url::parse("mailto:someone@example.com"),
      Url::parse("sc:/a/b"),
  };
  constexpr std::size_t kCount = sizeof(bases) / sizeof(bases[0]);
  const auto& base = bases[i % kCount];
  if (!base) std::abort();  // the bases themselves must parse
  return &*base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  if (const auto url = Url::parse(data)) exercise(*url, data);
  if (const auto url = Url::parse(data, base_for(size))) exercise(*url, data);
  return 0;
}
