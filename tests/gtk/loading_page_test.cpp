// The loading page in the real engine: served by the asset origin under its policy, reading
// Notices from its own address. A page script injected through the toolkit reports what the
// page shows over the command channel, so the channel is tested on the way.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "gtk_fixture.h"

namespace qv::toolkit {
namespace {

using nlohmann::json;

// Keeps ASCII letters, digits and the four marks tested below, and turns each remaining byte into
// a percent sign and two hex digits. A brace is byte 0x7B: the high half is 7 and the low half 11,
// giving %7B. A UTF-8 character of several bytes becomes several such groups.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be invalid for isalnum and would index kHex
  // below zero.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Encoding the whole JSON keeps quotes, hashes and percent signs inside the Notice from being read
// as part of the address. A Notice with title T ends up as %7B%22title%22%3A%22T%22%7D.
std::string notice_address(const json& notice) {
  return "loomery://localhost/index.html#error=" + percent_encode(notice.dump());
}

// The tests share one application and one window label, so a window must be destroyed before the
// next is opened. Reports also arrive in one shared queue, and each open or go takes the next one
// from it.
class LoadingPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app_ = testing::shared_app(); }
  static void TearDownTestSuite() { app_.reset(); }

  // Tests with several pages also call this between them, so it has to tolerate a window that is
  // already gone. Clearing the queue stops a leftover report from passing for the next page's
  // first.
  void TearDown() override {
    if (app_ && app_->has_window("page")) (void)app_->destroy("page");
    testing::reports().clear();
  }

  // Opens the page at `address` and returns its first report.
  json open(const std::string& address) {
    WindowSettings settings{
        .label = "page", .url = address, .title = "page", .inner_size = {520, 420}};
    // An EXPECT, since the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(app_->create_window(settings).ok());
    return testing::next_report();
  }

  // Points the open page at `address` (a fragment change) and returns its next report.
  json go(const std::string& address) {
    // Moving within the same document keeps what an earlier Notice put there, which the
    // replacement test relies on. The address must parse, as the result is dereferenced unchecked.
    EXPECT_TRUE(app_->navigate("page", *url::Url::parse(address)).ok());
    return testing::next_report();
  }

  static void expect_fallback(const json& r, const std::string& what) {
    EXPECT_TRUE(r["failed"].get<bool>()) << what;
    EXPECT_EQ(r["title"], "Loomery stopped") << what;
    EXPECT_EQ(r["body"], "") << what;
    EXPECT_TRUE(r["link"].is_null()) << what;
    EXPECT_TRUE(r["log_hidden"].get<bool>()) << what;
  }

  static std::shared_ptr<AppCore> app_;
};

std::shared_ptr<AppCore> LoadingPage::app_;

TEST_F(LoadingPage, WaitsUntilTheAddressCarriesANotice) {
  // Near misses of the marker: no fragment, an empty one, one without the equals sign, and one
  // where another letter stands between the hash and the word.
  for (const char* address :
       {"loomery://localhost/index.html", "loomery://localhost/index.html#",
        "loomery://localhost/index.html#errors", "loomery://localhost/index.html#xerror=%7B%7D"}) {
    const json r = open(address);
    EXPECT_FALSE(r["failed"].get<bool>()) << address;
    EXPECT_EQ(r["status"], "Starting the Loomery on this computer\u2026") << address;
    EXPECT_EQ(r["card_display"], "none") << address;
    EXPECT_EQ(r["spin_display"], "block") << address;
    // The style element applied (its nonce passed the policy) and the ring turns.
    EXPECT_EQ(r["spin_animation"], "s") << address;
    EXPECT_EQ(r["spin_head"], "rgb(23, 149, 207)") << address;
    EXPECT_EQ(r["background"], "rgb(247, 247, 245)") << address;
    TearDown();
  }
}

TEST_F(LoadingPage, UnreadableNoticesShowTheFallback) {
  const std::string page = "loomery://localhost/index.html";
  struct Case {
    const char* what;
    std::string address;
  } cases[] = {
      {"nothing after error=", page + "#error="},
      {"malformed percent-encoding", page + "#error=%E0%A4%A"},
      {"not JSON", page + "#error=%7Btitle"},
      {"a number", page + "#error=42"},
      {"an array", page + "#error=%5B%22x%22%5D"},
      {"a string", page + "#error=%22Loomery%22"},
      {"null", page + "#error=null"},
      {"members of the wrong types",
       notice_address({{"title", 7}, {"body", false}, {"link", "x"}, {"log", 1}})},
  };
  // The inputs fail at different stages: decoding, JSON parsing, or being valid JSON that is not
  // an object. In the last case the object is fine but each member has the wrong type and counts
  // as absent, so the title falls back and the rest stays empty.
  for (const auto& c : cases) {
    const json r = open(c.address);
    expect_fallback(r, c.what);
    EXPECT_EQ(r["status"], "The Loomery is not running.") << c.what;
    EXPECT_EQ(r["spin_display"], "none") << c.what;
    EXPECT_EQ(r["card_display"], "block") << c.what;
    TearDown();
  }
}

TEST_F(LoadingPage, ShowsEveryMemberAsPlainText) {
  const json r = open(notice_address({
      {"title", "<b>Loomery</b> & co"},
      {"body", "first line\nsecond <i>line</i> & more"},
      {"link", {{"label", "Download <Node.js>"}, {"url", "https://nodejs.org/en/download"}}},
      {"log", "Error: boom\n    at <anonymous>\n&amp;"},
      {"extra", "ignored"},
  }));
  EXPECT_TRUE(r["failed"].get<bool>());
  EXPECT_EQ(r["title"], "<b>Loomery</b> & co");
  // The link sits inside the body element, so its label follows the body text after one space.
  EXPECT_EQ(r["body"], "first line\nsecond <i>line</i> & more Download <Node.js>");
  // Serialized HTML escapes angle brackets only in text, so finding them escaped shows that no i
  // element was created.
  EXPECT_NE(r["body_html"].get<std::string>().find("second &lt;i&gt;line&lt;/i&gt; &amp; more"),
            std::string::npos);
  ASSERT_TRUE(r["link"].is_object());
  EXPECT_EQ(r["link"]["href"], "https://nodejs.org/en/download");
  EXPECT_EQ(r["link"]["target"], "_blank");
  EXPECT_EQ(r["link"]["rel"], "noreferrer");
  EXPECT_EQ(r["link"]["text"], "Download <Node.js>");
  EXPECT_EQ(r["log"], "Error: boom\n    at <anonymous>\n&amp;");
  EXPECT_FALSE(r["log_hidden"].get<bool>());
  EXPECT_EQ(r["log_display"], "block");
  // A command that no permission names is refused, and the page hears why.
  EXPECT_NE(r["refused"].get<std::string>().find("not allowed"), std::string::npos) << r["refused"];
}

TEST_F(LoadingPage, ALinkWithAnEmptyBodyFollowsASingleSpace) {
  const json r = open(
      notice_address({{"title", "Node.js was not found"},
                      {"body", ""},
                      {"link", {{"label", "Download Node.js"}, {"url", "https://nodejs.org/"}}}}));
  EXPECT_EQ(r["body"], " Download Node.js");
  // The space and the link account for both nodes.
  EXPECT_EQ(r["body_nodes"], 2);
  EXPECT_TRUE(r["log_hidden"].get<bool>());
}

TEST_F(LoadingPage, ALaterNoticeReplacesTheEarlierOneCompletely) {
  json r = open(notice_address({{"title", "First"},
                                {"body", "one"},
                                {"link", {{"label", "L"}, {"url", "https://example.com/"}}},
                                {"log", "first log"}}));
  ASSERT_TRUE(r["link"].is_object());
  ASSERT_FALSE(r["log_hidden"].get<bool>());

  // This Notice omits link and log, so anything left over from the first would show.
  r = go(notice_address({{"title", "Second"}, {"body", "two"}}));
  EXPECT_EQ(r["title"], "Second");
  EXPECT_EQ(r["body"], "two");
  EXPECT_TRUE(r["link"].is_null());
  EXPECT_TRUE(r["log_hidden"].get<bool>());
  EXPECT_EQ(r["log_display"], "none");

  // A fragment without a Notice leaves the error view as it is.
  r = go("loomery://localhost/index.html#elsewhere");
  EXPECT_TRUE(r["failed"].get<bool>());
  EXPECT_EQ(r["title"], "Second");
}

TEST_F(LoadingPage, FindsTheNoticeAfterAnEarlierHash) {
  const json r = open("loomery://localhost/index.html#a#error=" +
                      percent_encode(json{{"title", "T"}, {"body", "B"}}.dump()));
  EXPECT_EQ(r["title"], "T");
  EXPECT_EQ(r["body"], "B");
}

TEST_F(LoadingPage, FollowsTheDesktopsColourSchemeAndMotionPreference) {
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, "gtk-enable-animations", FALSE,
               nullptr);
  const json r = open(notice_address({{"title", "T"}, {"body", "B"}}));
  // These settings belong to the whole process, so they are put back as soon as the report is in,
  // before anything is checked.
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, "gtk-enable-animations", TRUE,
               nullptr);
  EXPECT_EQ(r["background"], "rgb(15, 18, 22)");
  EXPECT_EQ(r["spin_head"], "rgb(23, 149, 207)");
  TearDown();

  // Uses the waiting page, because the error view hides the ring.
  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
  const json still = open("loomery://localhost/index.html");
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
  EXPECT_EQ(still["spin_animation"], "none");
}

}  // namespace
}  // namespace qv::toolkit
