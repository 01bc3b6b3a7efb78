// The loopback resolver in real GIO and glib-networking, for each way a user names a proxy: a
// probe process per choice (GIO picks its default resolver once in a process), run once in the
// user's environment as it is and once as the shell makes it (keep_loopback_direct). As it is,
// every choice here sends loopback to the proxy; as the shell makes it, loopback is direct,
// and every other address gets what the user's choice gives it, in lookups and asynchronous
// ones alike.
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kProxy = "http://127.0.0.1:3128/";
constexpr const char* kGnomeProxy = "http://127.0.0.1:3128";

// What names this computer, in the forms a request's address or GIO's own "none://" take.
const char* const kLoopback[] = {
    "http://127.0.0.1:4780/",     "http://127.1.2.3/",     "http://[::1]:8080/ui",
    "https://localhost/",         "http://LocalHost.:80/", "http://agents.localhost/",
    "http://[::ffff:127.0.0.1]/", "none://127.0.0.1:4780",
};

struct Choice {
  const char* name;
  /// The user's environment, on top of a private home.
  std::vector<std::pair<std::string, std::string>> environment;
  /// GNOME's proxy settings, as the keyfile backend of GSettings reads them; empty for none.
  std::string settings;
  /// Other addresses, with what the user's choice answers for them.
  std::vector<std::pair<std::string, std::string>> others;
};

std::string gnome_settings(const std::string& ignored) {
  return "[system/proxy]\nmode='manual'\nignore-hosts=" + ignored +
         "\n\n[system/proxy/http]\nhost='127.0.0.1'\nport=3128\n";
}

const std::vector<std::pair<std::string, std::string>> kGnomeDesktop = {
    {"XDG_CURRENT_DESKTOP", "GNOME"}, {"GSETTINGS_BACKEND", "keyfile"}};

std::vector<Choice> choices() {
  return {
      {"the proxy variables (libproxy)",
       {{"http_proxy", kProxy}, {"HTTP_PROXY", kProxy}, {"https_proxy", "http://127.0.0.1:3129/"}},
       "",
       {{"http://outside.example/picture.png", kProxy},
        {"https://outside.example/", "http://127.0.0.1:3129/"},
        {"http://128.0.0.1/", kProxy},
        {"http://localhost.example/", kProxy},
        {"http://[::2]/", kProxy}}},
      {"GNOME's settings, manual, no ignored hosts",
       kGnomeDesktop,
       gnome_settings("@as []"),
       {{"http://outside.example/picture.png", kGnomeProxy},
        {"https://outside.example/", kGnomeProxy},
        {"http://notlocalhost/", kGnomeProxy}}},
      {"GNOME's settings with hosts of the user's own to reach directly",
       kGnomeDesktop,
       gnome_settings("['outside.example', '10.0.0.0/8']"),
       {{"http://outside.example/picture.png", "direct://"},
        {"http://10.1.2.3/", "direct://"},
        {"http://elsewhere.example/", kGnomeProxy}}},
      {"a resolver the user named (GIO_USE_PROXY_RESOLVER)",
       {{"GIO_USE_PROXY_RESOLVER", "libproxy"}, {"http_proxy", kProxy}},
       "",
       {{"http://outside.example/picture.png", kProxy}}},
  };
}

struct Answer {
  std::string sync, async;
};

struct Probed {
  std::string resolver;
  std::map<std::string, Answer> answers;
  std::string output;
};

/// What the probe `program` answers with the user's `choice`, in the private `home`, started in
/// the folder `start_in` (this process's when empty).
Probed probe(const Choice& choice, const fs::path& home, bool keep_loopback_direct,
             const fs::path& program = QV_LOOPBACK_PROBE, const fs::path& start_in = {}) {
  fs::create_directories(home / "config/glib-2.0/settings");
  if (!choice.settings.empty())
    std::ofstream(home / "config/glib-2.0/settings/keyfile") << choice.settings;
  // Nothing of this process's own environment: only what the case names.
  std::vector<std::string> entries = {"HOME=" + home.string(),
                                      "XDG_CONFIG_HOME=" + (home / "config").string(),
                                      "XDG_CACHE_HOME=" + (home / "cache").string(),
                                      "PATH=/usr/bin:/bin", "GSETTINGS_BACKEND=memory"};
  for (const auto& [name, value] : choice.environment) {
    std::erase_if(entries, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    entries.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {program.string()};
  if (keep_loopback_direct) args.push_back("--keep-loopback-direct");
  for (const char* uri : kLoopback) args.push_back(uri);
  for (const auto& [uri, expected] : choice.others) args.push_back(uri);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  gchar *out = nullptr, *err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  Probed probed;
  if (!g_spawn_sync(start_in.empty() ? nullptr : start_in.c_str(), argv.data(), envp.data(),
                    G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, &error)) {
    ADD_FAILURE() << "the probe did not start: " << error->message;
    g_error_free(error);
    return probed;
  }
  probed.output = std::string(out) + err;
  g_free(out);
  g_free(err);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << probed.output;
  std::istringstream lines(probed.output);
  std::getline(lines, probed.resolver);
  for (std::string line; std::getline(lines, line);) {
    const auto sync = line.find(" sync="), async = line.find(" async=");
    if (sync == std::string::npos || async == std::string::npos) continue;
    probed.answers[line.substr(0, sync)] = {line.substr(sync + 6, async - sync - 6),
                                            line.substr(async + 7)};
  }
  return probed;
}

TEST(LoopbackResolver, KeepsLoopbackDirectAndEveryOtherAddressAsTheUsersChoiceAnswersIt) {
  for (const Choice& choice : choices()) {
    SCOPED_TRACE(choice.name);
    qv::testing::TempFolder folder;

    Probed before = probe(choice, folder.path() / "as-it-is", false);
    EXPECT_NE(before.resolver, "QvLoopbackResolver") << before.output;
    for (const char* uri : kLoopback)  // the fault: each of these choices proxies loopback
      EXPECT_NE(before.answers[uri].sync, "direct://") << uri << "\n" << before.output;
    for (const auto& [uri, expected] : choice.others)
      EXPECT_EQ(before.answers[uri].sync, expected) << uri << "\n" << before.output;

    Probed after = probe(choice, folder.path() / "as-the-shell-makes-it", true);
    EXPECT_EQ(after.resolver, "QvLoopbackResolver") << after.output;
    for (const char* uri : kLoopback) {
      EXPECT_EQ(after.answers[uri].sync, "direct://") << uri << "\n" << after.output;
      EXPECT_EQ(after.answers[uri].async, "direct://") << uri << "\n" << after.output;
    }
    for (const auto& [uri, expected] : choice.others) {
      EXPECT_EQ(after.answers[uri].sync, expected) << uri << "\n" << after.output;
      EXPECT_EQ(after.answers[uri].async, expected) << uri << "\n" << after.output;
    }
  }
}

// GIO splits its list of module folders at colons: a program in a folder whose name holds one
// names no folder, so that the parts of the name never become folders GIO loads modules from
// (here "colon/gio-modules", relative to where the program started, holds one).
TEST(LoopbackResolver, AProgramFolderWithAColonIsNotNamed) {
  qv::testing::TempFolder folder;
  const fs::path modules = fs::path(QV_LOOPBACK_PROBE).parent_path() / "gio-modules";
  const fs::path odd = folder.path() / "with:colon";
  fs::create_directories(odd);
  fs::create_directories(folder.path() / "colon");
  fs::copy_file(QV_LOOPBACK_PROBE, odd / "loopback_resolver_probe");
  fs::create_directory_symlink(fs::canonical(modules), odd / "gio-modules");
  fs::create_directory_symlink(fs::canonical(modules), folder.path() / "colon" / "gio-modules");
  const Choice choice = choices().front();
  Probed probed =
      probe(choice, folder.path() / "home", true, odd / "loopback_resolver_probe", folder.path());
  EXPECT_EQ(probed.resolver, "GLibproxyResolver") << probed.output;
  EXPECT_EQ(probed.answers[kLoopback[0]].sync, kProxy) << probed.output;
}

}  // namespace
