/*
 * Checks the list of ended origins: addresses go in with end(), come out with reopen(), and
 * holds() tells whether a page belongs to one of them. Addresses are reduced to scheme, host and
 * port before they are compared, so path, query and letter case of the scheme play no part.
 */
#include <gtest/gtest.h>

#include "toolkit/ended_origins.h"

namespace qv::toolkit {
namespace {

TEST(EndedOrigins, HoldEveryPageOfTheOriginAndNoOther) {
  EndedOrigins ended;
  ASSERT_TRUE(ended.end("http://127.0.0.1:9001").ok());
  ASSERT_TRUE(ended.end("http://127.0.0.1:80/any/path?q").ok());  // any address of the origin
  ASSERT_TRUE(ended.end("http://127.0.0.1:9001/").ok());          // once only
  // Origins keep the order in which they were first ended, and port 80 is dropped as the default
  // for http.
  EXPECT_EQ(ended.origins(),
            (std::vector<std::string>{"http://127.0.0.1:9001", "http://127.0.0.1"}));
  struct Case {
    const char* page;
    bool held;
  } cases[] = {
      {"http://127.0.0.1:9001/", true},
      {"http://127.0.0.1:9001/app/#/tasks?id=3", true},
      {"HTTP://127.0.0.1:9001/", true},    // as the parser writes it
      {"http://127.0.0.1/", true},         // the default port, named or not
      {"http://127.0.0.1:9002/", false},   // another port
      {"https://127.0.0.1:9001/", false},  // another scheme
      {"http://localhost:9001/", false},   // another host, whoever answers there
      {"about:blank", false},
      {"loomery://localhost/index.html", false},
  };
  for (const auto& c : cases) {
    // A parsed address and its plain text must get the same answer.
    EXPECT_EQ(ended.holds(*url::Url::parse(c.page)), c.held) << c.page;
    EXPECT_EQ(ended.holds(c.page), c.held) << c.page;
  }
  // Null and text that does not parse count as not held.
  EXPECT_FALSE(ended.holds(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(ended.holds("not an address"));

  ASSERT_TRUE(ended.reopen("http://127.0.0.1:9001").ok());
  ASSERT_TRUE(ended.reopen("http://127.0.0.1:9009").ok());  // not on the list: nothing
  // Reopening takes out that one origin; the other stays held.
  EXPECT_FALSE(ended.holds("http://127.0.0.1:9001/"));
  EXPECT_TRUE(ended.holds("http://127.0.0.1/"));
}

TEST(EndedOrigins, RefuseTextThatNamesNoServer) {
  EndedOrigins ended;
  // Each lacks something an origin needs: a scheme, or a host after it.
  for (const char* text : {"", "127.0.0.1:9001", "about:blank", "file:///etc/passwd", "http://"}) {
    EXPECT_FALSE(ended.end(text).ok()) << text;
    EXPECT_FALSE(ended.reopen(text).ok()) << text;
  }
  // A refused address leaves the list untouched.
  EXPECT_TRUE(ended.origins().empty());
  EXPECT_EQ(ended.end("about:blank").error().message,
            "not the address of a server: \"about:blank\"");
}

}  // namespace
}  // namespace qv::toolkit
