// Outside links without a display: the rules as tables, and the desktop's default handler as
// GIO finds it, replaced by a recorder installed in a private XDG data and config folder.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "config/identity.h"
#include "links/desktop_address.h"
#include "links/open_external.h"
#include "links/url_opener.h"
#include "links/window_links.h"
#include "os/own_variables_posix.h"
#include "support/fake_application.h"
#include "support/fake_service_context.h"
#include "support/temp_folder.h"

namespace qv::links {
namespace {

namespace fs = std::filesystem;

url::Url parse(const std::string& text) { return *url::Url::parse(text); }

// --- The rules ------------------------------------------------------------------------------

TEST(OpenScope, MailTelAndWebAddressesOnly) {
  for (const char* inside : {"mailto:a@example.com", "tel:+15550100", "http://example.com/",
                             "https://example.com/a?b#c", "mailto:"})
    EXPECT_TRUE(in_open_scope(inside)) << inside;
  for (const char* outside : {"file:///etc/passwd", "ftp://example.com/", "javascript:alert(1)",
                              "loomery://localhost/index.html", "https:/x", "http:example.com",
                              "mailt:x", " https://example.com/", ""})
    EXPECT_FALSE(in_open_scope(outside)) << outside;
}

// Mail addresses that would have a mail program attach a local file, as a page may write them.
const char* const kAttaching[] = {
    "mailto:a@example.com?attach=/etc/passwd",
    "mailto:a@example.com?Attach=/etc/passwd",
    "mailto:a@example.com?ATTACHMENT=%2Fetc%2Fpasswd",
    "mailto:a@example.com?%61ttach=/etc/passwd",
    "mailto:a@example.com?%2561ttach=/etc/passwd",
    "mailto:a@example.com?attachment=/etc/passwd",
    "mailto:a@example.com?subject=hi&attach=/etc/passwd&body=x",
    "mailto:a@example.com?subject=hi;attach=/etc/passwd",
    "mailto:a@example.com?subject=hi&attach",
    "MAILTO:?attach=/etc/passwd",
};

TEST(DesktopAddress, MailAddressesThatAttachAFileAreRefused) {
  for (const char* refused : kAttaching)
    EXPECT_FALSE(may_hand_to_desktop(parse(refused))) << refused;
  for (const char* allowed : {
           "mailto:a@example.com",
           "mailto:a@example.com?subject=Hello&body=See%20you",
           "mailto:a@example.com?body=please%20attach%20the%20file",
           "mailto:a@example.com?body=attach",
           "mailto:a@example.com?subject=attachment%3Dx",
           "mailto:attach@example.com",
           "mailto:a@example.com?attachments=x&xattach=y&attach_=z",
           "mailto:a@example.com#attach=x",
           "https://example.com/?attach=/etc/passwd",
           "tel:+15550100?attach=x",
       })
    EXPECT_TRUE(may_hand_to_desktop(parse(allowed))) << allowed;
}

TEST(MainWindowFilter, WebEmbeddedAndInPageSchemesOnly) {
  const auto filter = main_window_filter(std::string(config::kAssetScheme));
  struct Case {
    const char* url;
    bool top_frame;
    bool by_application;
    bool allowed;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"http://127.0.0.1:4780/", true, false, true},
           {"https://example.com/", true, false, true},
           {"loomery://localhost/index.html#error=x", true, true, true},    // a Notice
           {"loomery://localhost/index.html#error=x", true, false, false},  // a page's forgery
           {"loomery://localhost/index.html", false, false, false},
           {"about:blank", true, false, true},
           {"about:srcdoc", true, false, true},
           {"data:text/html,<p>x", true, false, true},
           {"blob:http://127.0.0.1:4780/0b4d", true, false, true},
           {"file:///etc/passwd", true, false, false},
           {"file:///etc/passwd", true, true, false},
           {"mailto:a@example.com", true, false, false},
           {"tel:1", true, false, false},
           {"ftp://example.com/", true, false, false},
           {"loomery-other://localhost/", true, false, false},
           {"file:///etc/passwd", false, false, true},  // a frame the toolkit knows to be one
       })
    EXPECT_EQ(filter({parse(c.url), c.top_frame, c.by_application}), c.allowed)
        << c.url << " " << c.top_frame << " " << c.by_application;
}

TEST(CurrentLink, GrantsTheOpenRequestToTheLinksOriginInPlaceOfTheLastOne) {
  testing::FakeApplication app;
  for (const char* link : {"http://127.0.0.1:4780/ui?x#y", "http://127.0.0.1:4781/"})
    ASSERT_TRUE(set_current_link(app, config::kOpenCommand, parse(link)).ok());
  EXPECT_EQ(app.grants[std::string(config::kOpenCommand)],
            std::vector<std::string>{"http://127.0.0.1:4781"});
}

// --- The desktop's default handler ----------------------------------------------------------

/// The types a log file may be taken for (by its name, or by its bytes where no type database
/// is at hand).
const char* const kFileTypes[] = {"text/plain", "text/x-log", "application/octet-stream"};

/// A private desktop: a recorder is the default handler for http, https, mailto, tel, ftp,
/// a program scheme and text files; each run writes its arguments to a file of its own.
class RecorderDesktop : public ::testing::Environment {
 public:
  static fs::path& root() {
    static fs::path path;
    return path;
  }
  static fs::path records() { return root() / "records"; }
  /// Two variables as each run saw them, in a file of its own (the same name as its record).
  static fs::path environments() { return root() / "environments"; }

  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    root() = folder_.path();
    fs::create_directories(root() / "data/applications");
    fs::create_directories(root() / "config");
    fs::create_directories(root() / "system");
    fs::create_directories(records());
    fs::create_directories(environments());
    const fs::path recorder = root() / "record";
    std::ofstream(recorder)
        << "#!/bin/sh\n"
           "echo \"${QV_LINKS_USERS-unset}|${QV_LINKS_NEW-unset}\" > '"
        << environments().string()
        << "/'$$\n"
           "out='"
        << records().string()
        << "/'$$\n"
           "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; }"
           " > \"$out.part\" && mv \"$out.part\" \"$out\"\n";
    fs::permissions(recorder, fs::perms::owner_all);
    const char* schemes[] = {"http", "https", "mailto", "tel", "ftp", "loomery-test"};
    std::ofstream entry(root() / "data/applications/qv-recorder.desktop");
    entry << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
          << " %u\nMimeType=";
    for (const char* scheme : schemes) entry << "x-scheme-handler/" << scheme << ";";
    for (const char* type : kFileTypes) entry << type << ";";
    entry << "\n";
    entry.close();
    std::ofstream defaults(root() / "config/mimeapps.list");
    defaults << "[Default Applications]\n";
    for (const char* scheme : schemes)
      defaults << "x-scheme-handler/" << scheme << "=qv-recorder.desktop\n";
    for (const char* type : kFileTypes) defaults << type << "=qv-recorder.desktop\n";
    defaults.close();
    // Before anything in the process asks GLib for these folders: it reads them once.
    g_setenv("XDG_DATA_HOME", (root() / "data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), TRUE);
    g_setenv("XDG_DATA_DIRS", (root() / "system").c_str(), TRUE);
    g_setenv("XDG_CONFIG_DIRS", (root() / "system").c_str(), TRUE);
    g_setenv("GIO_USE_VFS", "local", TRUE);
    g_unsetenv("XDG_CURRENT_DESKTOP");
  }

 private:
  qv::testing::TempFolder folder_;
};

const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new RecorderDesktop);

/// The argument vectors of the recorder's runs so far.
std::vector<std::vector<std::string>> recorded() {
  std::vector<std::vector<std::string>> runs;
  for (const auto& file : fs::directory_iterator(RecorderDesktop::records())) {
    if (file.path().extension() == ".part") continue;
    std::ifstream in(file.path(), std::ios::binary);
    std::string count;
    std::getline(in, count);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    if (std::to_string(args.size()) != count) args.insert(args.begin(), "count " + count);
    runs.push_back(args);
  }
  return runs;
}

/// Waits (at most 20 s) until a run of the recorder has `arg` among its arguments.
bool recorded_run_with(const std::string& arg) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& run : recorded())
      for (const auto& a : run)
        if (a == arg) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class DefaultHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& folder : {RecorderDesktop::records(), RecorderDesktop::environments()})
      for (const auto& file : fs::directory_iterator(folder)) fs::remove(file.path());
  }
  /// Every run so far had exactly one argument; these are they, in no particular order.
  static std::vector<std::string> single_arguments() {
    std::vector<std::string> all;
    for (const auto& run : recorded()) {
      EXPECT_EQ(run.size(), 1u) << ::testing::PrintToString(run);
      if (!run.empty()) all.push_back(run[0]);
    }
    std::sort(all.begin(), all.end());
    return all;
  }
};

// Quotes, spaces, ';', '<', '>' and '&' reach the handler as they are, in one argument.
const char* const kAwkward[] = {
    "mailto:\"John Doe\" <john@example.com>;x@example.com?subject=a%20b&body=c",
    "https://example.com/a%20b?q=%22x%22;y=%27z%27&$(id)`w`|x#f%20g'h",
};

TEST_F(DefaultHandler, OpenFileHandsOverTheFilesAddress) {
  // A name that would mean something else in an address unless escaped, or to a command
  // interpreter.
  const fs::path file = RecorderDesktop::root() / "a log #1?.log";
  std::ofstream(file) << "2026-01-01T00:00:00.000Z stdout hello\n";
  ASSERT_TRUE(open_file(file).ok());
  // GIO gives a program that takes addresses (%u) a local file as its path, in one argument.
  EXPECT_TRUE(recorded_run_with(file.string()));
  EXPECT_EQ(single_arguments(), std::vector<std::string>{file.string()});

  EXPECT_FALSE(open_file("relative.log").ok());  // not a file's address: refused, nothing run
}

TEST_F(DefaultHandler, OpenExternalHandsTheAddressOverAsOneUnchangedArgument) {
  for (const char* text : kAwkward) {
    const url::Url address = parse(text);
    ASSERT_EQ(address.href(), text);  // already in serialised form
    open_external(address);
    EXPECT_TRUE(recorded_run_with(text)) << text;
  }
  EXPECT_EQ(single_arguments(), (std::vector<std::string>{kAwkward[1], kAwkward[0]}));
}

// What the shell set for itself alone (for the web engine's processes) is not the handler's:
// it gets the user's own environment.
TEST_F(DefaultHandler, TheHandlerGetsWhatTheShellSetForItselfAsTheUserHadIt) {
  g_setenv("QV_LINKS_USERS", "the user's", TRUE);
  g_unsetenv("QV_LINKS_NEW");
  os::set_own_variable("QV_LINKS_USERS", "the shell's");
  os::set_own_variable("QV_LINKS_NEW", "the shell's");
  const fs::path file = RecorderDesktop::root() / "agents-server.log";
  std::ofstream(file) << "a line\n";
  open_external(parse("https://example.com/environment"));
  ASSERT_TRUE(open_file(file).ok());
  ASSERT_TRUE(recorded_run_with("https://example.com/environment"));
  ASSERT_TRUE(recorded_run_with(file.string()));
  std::vector<std::string> seen;
  for (const auto& run : fs::directory_iterator(RecorderDesktop::environments())) {
    std::string line;
    std::getline(std::ifstream(run.path()), line);
    seen.push_back(line);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"the user's|unset", "the user's|unset"}));
}

// The new-window handler that both windows get: http, https and mailto open outside; other
// schemes, and mail addresses that attach a file, open nothing (the toolkit refuses the window
// in every case).
TEST_F(DefaultHandler, NewWindowRequestsOpenWebAndMailAddressesOnly) {
  const auto handler = new_window_handler();
  for (const char* ignored : {"tel:+15550100", "ftp://example.com/f", "loomery-test://x/y",
                              "file:///etc/hostname", "javascript:alert(1)", "about:blank"})
    handler(parse(ignored));
  for (const char* attaching : kAttaching) handler(parse(attaching));
  const std::vector<std::string> opened = {"http://example.com/h", "https://example.com/s",
                                           "mailto:a@example.com"};
  for (const auto& address : opened) handler(parse(address));
  // The ignored ones came first: had any started the recorder, it would show by now.
  for (const auto& address : opened) ASSERT_TRUE(recorded_run_with(address)) << address;
  EXPECT_EQ(single_arguments(), opened);
}

// The open request, as the URL opener answers it with the desktop's default handler.
class OpenRequest : public DefaultHandler {
 protected:
  struct Answer : toolkit::CommandResponder::Target {
    std::optional<toolkit::CommandReply> reply;
    bool send(const toolkit::CommandReply& r) override {
      if (reply) return false;
      reply = r;
      return true;
    }
  };

  /// The answer to an open request with `args_json`, sent from window "w" while the page had
  /// the user's activation (`by_user`).
  toolkit::CommandReply request(const std::string& args_json, bool by_user = true) {
    auto answer = std::make_shared<Answer>();
    const url::Url page = parse("loomery://localhost/index.html");
    context.commands.at(std::string(config::kOpenCommand))(
        app,
        toolkit::CommandCall{.command = config::kOpenCommand,
                             .args_json = args_json,
                             .page = page,
                             .window = "w",
                             .by_user = by_user},
        toolkit::CommandResponder(answer));
    EXPECT_TRUE(answer->reply) << "no answer at once to " << args_json;
    return answer->reply.value_or(toolkit::CommandReply::error("none"));
  }

  void SetUp() override {
    DefaultHandler::SetUp();
    ASSERT_TRUE(opener->init(context).ok());
    ASSERT_EQ(context.scripts, std::vector<std::string>{interceptor_script(config::kOpenCommand)});
  }
  std::unique_ptr<toolkit::Service> opener = make_url_opener(std::string(config::kOpenCommand));
  testing::FakeServiceContext context;
  std::shared_ptr<testing::FakeApplication> app = std::make_shared<testing::FakeApplication>();
};

TEST_F(OpenRequest, OpensAddressesInScopeAsOneUnchangedArgument) {
  const std::vector<std::string> addresses = {kAwkward[0], kAwkward[1], "tel:+15550100"};
  for (const auto& address : addresses) {
    const auto reply = request(nlohmann::json(address).dump());
    EXPECT_TRUE(reply.ok) << address << ": " << reply.json_or_message;
    EXPECT_EQ(reply.json_or_message, "null");
    EXPECT_TRUE(recorded_run_with(address)) << address;
  }
  auto sorted = addresses;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(single_arguments(), sorted);
}

TEST_F(OpenRequest, RefusesWhatIsNotOneAddressInScope) {
  struct Case {
    std::string args, message;
  };
  for (const Case& c : std::vector<Case>{
           {R"("ftp://example.com/f")", "not allowed to open ftp://example.com/f"},
           {R"("loomery-test://x/y")", "not allowed to open loomery-test://x/y"},
           {R"("file:///etc/hostname")", "not allowed to open file:///etc/hostname"},
           {"\"javascript:alert(1)\"", "not allowed to open javascript:alert(1)"},
           {R"("no address")", "not an address"},
           {R"(["https://example.com/"])", "the open request takes one address"},
           {R"({"url":"https://example.com/"})", "the open request takes one address"},
           {"null", "the open request takes one address"},
       }) {
    const auto reply = request(c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_EQ(reply.json_or_message, c.message) << c.args;
  }
  for (const char* attaching : kAttaching) {
    const std::string href = parse(attaching).href();
    const auto reply = request(nlohmann::json(attaching).dump());
    EXPECT_FALSE(reply.ok) << attaching;
    EXPECT_EQ(reply.json_or_message, "not allowed to open " + href);
  }
  // Refused before anything started: a permitted request afterwards is the only run.
  ASSERT_TRUE(request(R"("https://example.com/after")").ok);
  ASSERT_TRUE(recorded_run_with("https://example.com/after"));
  EXPECT_EQ(single_arguments(), std::vector<std::string>{"https://example.com/after"});
}

// Whether a request may use the click or key press that led to it is the application's to
// say (the toolkit keeps one rule for new windows and this request); a request it does not let
// through opens nothing. A request that names an address spends the click whatever becomes of
// the address; one that names none asks nothing.
TEST_F(OpenRequest, OpensOnlyWhatTheApplicationLetsThroughAsTheUsers) {
  app->user_activation_unspent = false;
  const std::string dropped = "dropped: one click or key press opens one address";
  EXPECT_EQ(request(R"("https://example.com/second")").json_or_message, dropped);
  app->user_activation_unspent = true;
  EXPECT_EQ(request(R"("https://example.com/untold")", false).json_or_message, dropped);
  EXPECT_EQ(app->calls,
            (std::vector<std::string>{"spend user activation w", "spend user activation w"}));
  app->calls.clear();
  EXPECT_FALSE(request(R"("ftp://example.com/f")").ok);
  EXPECT_FALSE(request("null").ok);
  EXPECT_FALSE(request(R"("no address")").ok);
  EXPECT_EQ(app->calls, std::vector<std::string>{"spend user activation w"});
  // Refused before anything started: a permitted request afterwards is the only run.
  ASSERT_TRUE(request(R"("https://example.com/after")").ok);
  ASSERT_TRUE(recorded_run_with("https://example.com/after"));
  EXPECT_EQ(single_arguments(), std::vector<std::string>{"https://example.com/after"});
}

}  // namespace
}  // namespace qv::links
