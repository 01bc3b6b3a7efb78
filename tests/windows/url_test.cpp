// The URL parser in the Windows build: the links the shell reads are ASCII and always parse;
// a domain that needs the UTS #46 mapping depends on the system's ICU, which Wine lacks.
#include <gtest/gtest.h>

#include <windows.h>

#include "url/url.h"

namespace qv::url {
namespace {

TEST(WindowsUrl, AsciiAddressesParse) {
  const struct {
    const char* input;
    const char* href;
  } cases[] = {
      {"http://127.0.0.1:4321", "http://127.0.0.1:4321/"},
      {"http://127.0.0.1:4321/ui?x=1#f", "http://127.0.0.1:4321/ui?x=1#f"},
      {"https://NodeJS.org/en/download", "https://nodejs.org/en/download"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"loomery://localhost/index.html", "loomery://localhost/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto parsed = Url::parse(c.input);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->href(), c.href);
  }
  EXPECT_FALSE(Url::parse("http://127.0.0.1:70000/"));
  EXPECT_FALSE(Url::parse("http://exa mple.com/"));
}

TEST(WindowsUrl, NonAsciiDomainsFailWithoutTheSystemsIcu) {
  if (HMODULE icu = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    FreeLibrary(icu);
    GTEST_SKIP() << "this system has icu.dll";
  }
  for (const char* input : {"http://b\xc3\xbc" "cher.example/", "https://\xe6\x97\xa5\xe6\x9c\xac.jp/",
                            "http://B\xc3\x9c" "CHER.example/"}) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(Url::parse(input));
  }
  // An ASCII domain needs no mapping, its "xn--" labels included.
  const auto ace = Url::parse("http://XN--bcher-kva.example/");
  ASSERT_TRUE(ace);
  EXPECT_EQ(ace->href(), "http://xn--bcher-kva.example/");
  // A non-ASCII path or query is no domain: percent-encoded as ever.
  const auto parsed = Url::parse("http://127.0.0.1:9/caf\xc3\xa9");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->href(), "http://127.0.0.1:9/caf%C3%A9");
}

}  // namespace
}  // namespace qv::url
