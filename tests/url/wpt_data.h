// Access to the web-platform-tests URL data in the shared test-data folder, read at test time.
#pragma once

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "url/url.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv::url::testdata {

// --- What differs between the systems -----------------------------------------------------
#ifdef _WIN32
/// The UTS #46 mapping of non-ASCII domains comes from the system's icu.dll, which Wine lacks.
inline bool domain_mapping_available() {
  static const bool available = [] {
    HMODULE icu = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (icu) FreeLibrary(icu);
    return icu != nullptr;
  }();
  return available;
}
#else
inline bool domain_mapping_available() { return true; }
#endif
// -------------------------------------------------------------------------------------------

/// True when `input` holds anything beyond ASCII, as bytes or percent-escapes, so that its host
/// may need the domain mapping.
inline bool beyond_ascii(std::string_view input) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (static_cast<unsigned char>(input[i]) >= 0x80) return true;
    if (input[i] == '%' && i + 1 < input.size() && std::strchr("89abcdefABCDEF", input[i + 1]))
      return true;
  }
  return false;
}

/// Skips the running test when this system has no domain mapping.
#define QV_NEEDS_DOMAIN_MAPPING()                       \
  if (!::qv::url::testdata::domain_mapping_available()) \
  GTEST_SKIP() << "needs the system's domain mapping"

/// Skips the running test when `input` may need a domain mapping this system does not have.
#define QV_SKIP_WITHOUT_DOMAIN_MAPPING(input)             \
  if (!::qv::url::testdata::domain_mapping_available() && \
      ::qv::url::testdata::beyond_ascii(input))           \
  GTEST_SKIP() << "needs the system's domain mapping"

/// `json_text` with every \u escape of an unpaired surrogate turned into \uFFFD, which is what a
/// browser's conversion of a JavaScript string to a USVString does. The test data holds such
/// escapes on purpose; a strict JSON reader refuses the whole file over them.
inline std::string replace_lone_surrogates(std::string_view json_text) {
  const auto escape_at = [&](std::size_t i, unsigned& value) {
    if (i + 6 > json_text.size() || json_text[i] != '\\' || json_text[i + 1] != 'u') return false;
    value = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const char c = json_text[k];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return true;
  };
  std::string out;
  out.reserve(json_text.size());
  for (std::size_t i = 0; i < json_text.size();) {
    if (json_text[i] != '\\') {
      out.push_back(json_text[i++]);
      continue;
    }
    unsigned value = 0;
    if (!escape_at(i, value)) {  // any other escape: copied whole
      out.append(json_text.substr(i, 2));
      i += 2;
      continue;
    }
    unsigned low = 0;
    if (value >= 0xD800 && value <= 0xDBFF && escape_at(i + 6, low) && low >= 0xDC00 &&
        low <= 0xDFFF) {
      out.append(json_text.substr(i, 12));  // a well-formed pair
      i += 12;
    } else if (value >= 0xD800 && value <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(json_text.substr(i, 6));
      i += 6;
    }
  }
  return out;
}

/// The parsed JSON of `${QV_SHARED_DIR}/testdata/url/wpt-2026-07/<file>` (unpaired surrogates
/// taken as U+FFFD), or a JSON string holding the reason it could not be read (the callers turn
/// that into a failing test).
inline nlohmann::json load(const std::string& file) {
  const std::string path = std::string(QV_SHARED_DIR) + "/testdata/url/wpt-2026-07/" + file;
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open " + path;
  std::stringstream text;
  text << in.rdbuf();
  auto json = nlohmann::json::parse(replace_lone_surrogates(text.str()), nullptr,
                                    /*allow_exceptions=*/false);
  if (json.is_discarded()) return "cannot parse " + path;
  return json;
}

/// Sets `out` to the getter of `url` that a WPT expectation key names; false for keys that are
/// not URL components ("input", "base", "searchParams", ...), which the callers skip.
inline bool component(const Url& url, std::string_view key, std::string& out) {
  if (key == "href")
    out = url.href();
  else if (key == "origin")
    out = url.origin();
  else if (key == "protocol")
    out = url.protocol();
  else if (key == "username")
    out = url.username();
  else if (key == "password")
    out = url.password();
  else if (key == "host")
    out = url.host();
  else if (key == "hostname")
    out = url.hostname();
  else if (key == "port")
    out = url.port();
  else if (key == "pathname")
    out = url.pathname();
  else if (key == "search")
    out = url.search();
  else if (key == "hash")
    out = url.hash();
  else
    return false;
  return true;
}

/// A test name GoogleTest accepts, unique through `index`, readable through `input`.
inline std::string test_name(std::size_t index, std::string_view input) {
  std::string name = std::to_string(index);
  name.push_back('_');
  for (char c : input.substr(0, 48))
    name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}

/// `s` with control and non-ASCII bytes escaped, for failure messages.
inline std::string printable(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F || c == '"' || c == '\\') {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace qv::url::testdata
