// libFuzzer entry point for the Notice encoder: arbitrary fields in, the Notice address out, and
// that address read back the way the loading page (dist/loading.js) reads it: the address's
// fragment with its "#", the text after the first "#error=", decodeURIComponent (a malformed
// escape or bytes that are not UTF-8 make it throw), JSON.parse, then only string members
// count. What the page would show must be the fields given (as valid UTF-8; the log bounded,
// keeping its end after "…"), and the page must never fall back to its default Notice.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "notices/notice.h"
#include "text/utf8.h"
#include "url/url.h"

namespace {

using qv::notices::Notice;
using qv::notices::NoticeLink;

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b = {}) {
  std::fprintf(stderr, "%s\n  page:     [%.*s]\n  expected: [%.*s]\n", what,
               static_cast<int>(std::min<std::size_t>(a.size(), 400)), a.data(),
               static_cast<int>(std::min<std::size_t>(b.size(), 400)), b.data());
  std::abort();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// decodeURIComponent: every %XX becomes its byte, the bytes must form UTF-8 (no surrogates);
// nothing otherwise (the page's catch).
std::optional<std::string> decode_uri_component(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (!qv::text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string as_string(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

const qv::url::Url& base_for(std::uint8_t choice) {
  static const std::optional<qv::url::Url> bases[] = {
      qv::url::Url::parse("loomery://localhost/index.html"),
      qv::url::Url::parse("loomery://localhost/index.html?x=1#error=%7B%7D"),
      qv::url::Url::parse("loomery://localhost/index.html#before#error=old"),
  };
  const auto& base = bases[choice % 3];
  if (!base) std::abort();
  return *base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider in(bytes, size);
  const std::uint8_t choice = in.ConsumeIntegral<std::uint8_t>();
  Notice notice;
  notice.title = in.ConsumeRandomLengthString(512);
  notice.body = in.ConsumeRandomLengthString(512);
  if (choice & 0x80) {
    notice.link = NoticeLink{in.ConsumeRandomLengthString(256), in.ConsumeRandomLengthString(256)};
  }
  notice.log = in.ConsumeRemainingBytesAsString();
  // Long logs, without asking the fuzzer for 16 KiB of input: the log repeated.
  if (choice & 0x40) {
    const std::string once = notice.log;
    while (!once.empty() && notice.log.size() <= 2 * qv::notices::kMaxLogBytes) notice.log += once;
  }

  const qv::url::Url address = qv::notices::notice_address(base_for(choice), notice);
  const std::string hash = address.hash();
  const std::size_t mark = hash.find("#error=");
  if (mark == std::string::npos) fail("no #error= in the fragment", hash);
  const auto decoded = decode_uri_component(std::string_view(hash).substr(mark + 7));
  if (!decoded) fail("decodeURIComponent would throw", hash);
  const nlohmann::json page = nlohmann::json::parse(*decoded, nullptr, false);
  if (!page.is_object()) fail("JSON.parse would throw or give no object", *decoded);

  const std::string title = qv::text::to_utf8_lossy(notice.title);
  const std::string body = qv::text::to_utf8_lossy(notice.body);
  if (as_string(page, "title") != title) fail("title", as_string(page, "title"), title);
  if (as_string(page, "body") != body) fail("body", as_string(page, "body"), body);
  auto link = page.find("link");
  if (notice.link.has_value() != (link != page.end() && link->is_object()))
    fail("link presence", *decoded);
  if (notice.link) {
    const std::string label = qv::text::to_utf8_lossy(notice.link->label);
    const std::string url = qv::text::to_utf8_lossy(notice.link->url);
    if (as_string(*link, "label") != label) fail("link label", as_string(*link, "label"), label);
    if (as_string(*link, "url") != url) fail("link url", as_string(*link, "url"), url);
  }

  const std::string log = qv::text::to_utf8_lossy(notice.log);
  const std::string shown = as_string(page, "log");
  if (log.size() <= qv::notices::kMaxLogBytes) {
    if (shown != log) fail("log", shown, log);
  } else {
    const std::string_view mark_text = qv::notices::kCutMark;
    if (shown.size() > qv::notices::kMaxLogBytes) fail("log longer than its bound", shown);
    if (shown.substr(0, mark_text.size()) != mark_text) fail("cut log without its mark", shown);
    const std::string_view kept = std::string_view(shown).substr(mark_text.size());
    if (log.size() < kept.size() || log.compare(log.size() - kept.size(), kept.size(), kept) != 0)
      fail("cut log is not the end of the log", shown);
    // No more than one character's worth is given up beyond what the bound forces.
    if (kept.size() + mark_text.size() + 4 <= qv::notices::kMaxLogBytes)
      fail("log cut too short", shown);
  }
  return 0;
}
