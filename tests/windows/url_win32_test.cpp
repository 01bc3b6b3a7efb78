// The URL parser in the Windows build without the system's ICU (as under Wine): a domain that
// needs the UTS #46 mapping fails, what needs none parses. The shared URL suite (tests/url)
// runs beside it, its cases of non-ASCII domains skipped on such a system.
#include <gtest/gtest.h>

#include <windows.h>

#include "url/url.h"

namespace qv::url {
namespace {

TEST(WindowsUrl, NonAsciiDomainsFailWithoutTheSystemsIcu) {
  if (HMODULE icu = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    FreeLibrary(icu);
    GTEST_SKIP() << "this system has icu.dll";
  }
  for (const char* input : {"http://b\xc3\xbc"
                            "cher.example/",
                            "https://\xe6\x97\xa5\xe6\x9c\xac.jp/",
                            "http://B\xc3\x9c"
                            "CHER.example/"}) {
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
