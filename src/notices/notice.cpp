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
  if (notice.log_file) json += ",\"logFile\":true";
  json += "}";
  return json;
}

Notice bounded_notice(Notice notice) {
  notice.log = bounded_log(notice.log);
  return notice;
}

url::Url notice_address(const url::Url& base, const Notice& notice) {
  url::Url address = base;
  address.set_hash("error=" + percent_encode_unreserved(notice_json(bounded_notice(notice))));
  return address;
}

void NoticeBoard::record(std::string_view label, ShownNotice shown) {
  shown_.insert_or_assign(std::string(label), std::move(shown));
}

const ShownNotice* NoticeBoard::last(std::string_view label) const {
  const auto found = shown_.find(label);
  return found == shown_.end() ? nullptr : &found->second;
}

void NoticeBoard::forget(std::string_view label) {
  if (const auto found = shown_.find(label); found != shown_.end()) shown_.erase(found);
}

}  // namespace qv::notices
