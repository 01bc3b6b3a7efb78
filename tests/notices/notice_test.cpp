// The Notice text and its address. Its delivery to a window is the shell's
// (tests/shell/app_windows_test.cpp).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "notices/notice.h"
#include "text/utf8.h"
#include "url/percent_encoding.h"

namespace qv::notices {
namespace {

const url::Url kBase = *url::Url::parse("loomery://localhost/index.html");

TEST(NoticeJson, TextsEscapedAsTheLoadingPageReadsThem) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\"quoted\" \\ back", R"("\"quoted\" \\ back")"},
      {"\t\n\r", R"("\t\n\r")"},
      {std::string("\0\x08\x0c\x1b\x1f", 5), R"("\u0000\b\f\u001b\u001f")"},
      {"/ \x7f é ✓ 😀", "\"/ \x7f é ✓ 😀\""},
      {"bad \xff byte", "\"bad \ufffd byte\""},
      {"cut \xE2\x82, overlong \xF0\x80\x80", "\"cut \ufffd, overlong \ufffd\ufffd\ufffd\""},
      {"</script> \u2028 \u2029", "\"</script> \u2028 \u2029\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(notice_json({c.text, ""}), R"({"title":)" + c.quoted + R"(,"body":""})") << c.quoted;
}

// What the page does with its address: percent-decodes the fragment and parses it as JSON.
TEST(NoticeAddress, ThePageReadsBackEveryTextAsItWasSent) {
  const Notice notice{"\"Quoted\" \\ back/slash </script>", "line\u2028para\u2029end é 😀 % + & # ?",
                      NoticeLink{"<a>", "https://x/?a=1&b=%20#f"}, "log \xff \xE2\x82 end", true};
  const std::string href = notice_address(kBase, notice).href();
  const std::string prefix = "loomery://localhost/index.html#error=";
  ASSERT_EQ(href.substr(0, prefix.size()), prefix);
  const auto read = nlohmann::json::parse(url::detail::percent_decode(href.substr(prefix.size())));
  EXPECT_EQ(read["title"], notice.title);
  EXPECT_EQ(read["body"], notice.body);
  EXPECT_EQ(read["link"]["label"], notice.link->label);
  EXPECT_EQ(read["link"]["url"], notice.link->url);
  EXPECT_EQ(read["log"], "log \ufffd \ufffd end");
  EXPECT_EQ(read["logFile"], true);
}

TEST(NoticeJson, FixedKeysInFixedOrder) {
  const struct {
    Notice notice;
    std::string json;
  } cases[] = {
      {{"T", "B"}, R"({"title":"T","body":"B"})"},
      {{"T", "B", NoticeLink{"", ""}}, R"({"title":"T","body":"B","link":{"label":"","url":""}})"},
      {{"T", "B", std::nullopt, "\n"}, R"({"title":"T","body":"B","log":"\n"})"},
      {{"T", "B", NoticeLink{"L", "https://x/"}, "log"},
       R"({"title":"T","body":"B","link":{"label":"L","url":"https://x/"},"log":"log"})"},
      {{"T", "B", std::nullopt, "", true}, R"({"title":"T","body":"B","logFile":true})"},
      {{"T", "B", std::nullopt, "log", true},
       R"({"title":"T","body":"B","log":"log","logFile":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(notice_json(c.notice), c.json);
}

// The card of a Node.js too old names its path: a Windows path keeps its backslashes on its way
// to the page, and the link, the log and Open log come with it, as on every card.
TEST(NoticeAddress, TheTooOldCardCarriesItsPathAsWritten) {
  const Notice notice{"Node.js is too old",
                      "The Loomery needs Node.js 20 or newer. The Node.js found at "
                      "C:\\Program Files\\nodejs\\node.exe is v18.19.0.",
                      NoticeLink{"Download Node.js", "https://nodejs.org/en/download"},
                      "SyntaxError: Unexpected token '?'", true};
  EXPECT_EQ(notice_json(notice),
            R"({"title":"Node.js is too old","body":"The Loomery needs Node.js 20 or newer. )"
            R"(The Node.js found at C:\\Program Files\\nodejs\\node.exe is v18.19.0.",)"
            R"("link":{"label":"Download Node.js","url":"https://nodejs.org/en/download"},)"
            R"("log":"SyntaxError: Unexpected token '?'","logFile":true})");
}

TEST(NoticeAddress, TheWorkedExample) {
  const Notice notice{"Loomery could not start", "Line 1\né/x"};
  EXPECT_EQ(notice_json(notice),
            "{\"title\":\"Loomery could not start\",\"body\":\"Line 1\\né/x\"}");
  EXPECT_EQ(notice_address(kBase, notice).href(),
            "loomery://localhost/index.html#error=%7B%22title%22%3A%22Loomery%20could%20not%20start"
            "%22%2C%22body%22%3A%22Line%201%5Cn%C3%A9%2Fx%22%7D");
  // A fragment the base had is replaced, not added to; the base itself is left alone.
  const url::Url with_fragment = *url::Url::parse("loomery://localhost/index.html#error=old");
  EXPECT_EQ(
      notice_address(with_fragment, {"T", "B"}).href(),
      "loomery://localhost/index.html#error=%7B%22title%22%3A%22T%22%2C%22body%22%3A%22B%22%7D");
  EXPECT_EQ(with_fragment.href(), "loomery://localhost/index.html#error=old");
}

TEST(BoundedLog, KeepsTheEndBehindTheMark) {
  const std::string fits(kMaxLogBytes, 'a');
  EXPECT_EQ(bounded_log(fits), fits);

  const std::string over = "HEAD" + std::string(kMaxLogBytes, 'b') + "END";
  const std::string cut = bounded_log(over);
  EXPECT_EQ(cut.size(), kMaxLogBytes);
  EXPECT_EQ(cut.substr(0, 3), "\u2026");
  EXPECT_EQ(cut.substr(cut.size() - 3), "END");

  std::string accents;
  for (int i = 0; i < 9000; ++i) accents += "é";  // 18,000 bytes; the cut falls inside one
  const std::string cut_accents = bounded_log(accents);
  EXPECT_LE(cut_accents.size(), kMaxLogBytes);
  EXPECT_TRUE(text::is_valid_utf8(cut_accents));
  EXPECT_EQ(cut_accents, "\u2026" + accents.substr(accents.size() - (kMaxLogBytes - 4)));

  // Bytes that are not UTF-8 grow to three each on the page: the bound is on what it gets.
  const std::string invalid = std::string(kMaxLogBytes - 10, '\xff') + "END";
  const std::string cut_invalid = bounded_log(invalid);
  EXPECT_LE(cut_invalid.size(), kMaxLogBytes);
  EXPECT_TRUE(text::is_valid_utf8(cut_invalid));
  EXPECT_EQ(cut_invalid.substr(0, 3), "\u2026");
  EXPECT_EQ(cut_invalid.substr(cut_invalid.size() - 6), "\uFFFDEND");
}

}  // namespace
}  // namespace qv::notices
