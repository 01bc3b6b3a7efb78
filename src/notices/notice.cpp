#include "notices/notice.h"

#include <memory>

#include "text/utf8.h"

namespace qv::notices {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string json_quote(std::string_view text) {
  const std::string valid = text::is_valid_utf8(text) ? std::string(text) : text::to_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out += '"';
  for (char c : valid) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 15];
        } else {
          out += c;  // bytes of multi-byte characters pass through whole
        }
    }
  }
  out += '"';
  return out;
}

std::string percent_encode_unreserved(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kUpperHex[byte >> 4];
      out += kUpperHex[byte & 15];
    }
  }
  return out;
}

std::string bounded_log(std::string_view raw) {
  // The bound is on what reaches the page, where each invalid byte has become three.
  const std::string valid = text::is_valid_utf8(raw) ? std::string(raw) : text::to_utf8_lossy(raw);
  const std::string_view log = valid;
  if (log.size() <= kMaxLogBytes) return valid;
  std::size_t start = log.size() - (kMaxLogBytes - kCutMark.size());
  while (start < log.size() && is_continuation(log[start])) ++start;
  return std::string(kCutMark) + std::string(log.substr(start));
}

std::string notice_json(const Notice& notice) {
  std::string json = "{\"title\":" + json_quote(notice.title) + ",\"body\":" + json_quote(notice.body);
  if (notice.link)
    json += ",\"link\":{\"label\":" + json_quote(notice.link->label) +
            ",\"url\":" + json_quote(notice.link->url) + "}";
  if (!notice.log.empty()) json += ",\"log\":" + json_quote(notice.log);
  json += "}";
  return json;
}

url::Url notice_address(const url::Url& base, const Notice& notice) {
  Notice bounded = notice;
  bounded.log = bounded_log(notice.log);
  url::Url address = base;
  address.set_hash("error=" + percent_encode_unreserved(notice_json(bounded)));
  return address;
}

void show_notice_in(toolkit::Application& app, std::string_view label, const url::Url& base,
                    const Notice& notice) {
  (void)app.navigate(label, notice_address(base, notice));
  (void)app.show(label);
}

void show_notice(const toolkit::AppHandle& app, const url::Url& base, std::string title,
                 std::string body, std::optional<NoticeLink> link, std::string log) {
  const Notice notice{std::move(title), std::move(body), std::move(link), std::move(log)};
  url::Url address = notice_address(base, notice);
  std::weak_ptr<toolkit::Application> weak = app;
  (void)app->post([weak, address = std::move(address)] {
    const toolkit::AppHandle app = weak.lock();
    if (!app) return;
    for (std::string_view label : {kMainLabel, kLoadingLabel}) {
      if (!app->has_window(label)) continue;
      (void)app->navigate(label, address);
      (void)app->show(label);
      return;
    }
  });
}

}  // namespace qv::notices
