// What GIO's default proxy resolver answers in this process's environment, as WebKit's network
// process would ask it.
//
//   loopback_resolver_probe [--keep-loopback-direct] URI...
//
// With --keep-loopback-direct, the environment is first made what the shell makes it
// (keep_loopback_direct(), which finds the module's folder beside this program). Prints the
// default resolver's type name, then one line per URI: "URI sync=P,P async=P,P", the proxies
// of a lookup and of an asynchronous one, or "error: message" in place of a list.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "toolkit/gtk/gobject_ptr.h"
#include "toolkit/gtk/loopback_resolver.h"

namespace {

using qv::toolkit::gtk::GMainLoopPtr;

std::string answer(gchar** proxies, GError* error) {
  if (proxies == nullptr) {
    std::string text = std::string("error: ") + (error ? error->message : "none");
    g_clear_error(&error);
    return text;
  }
  std::string text;
  for (gchar** proxy = proxies; *proxy; ++proxy)
    text += (text.empty() ? "" : ",") + std::string(*proxy);
  g_strfreev(proxies);
  return text;
}

struct Pending {
  GMainLoop* loop;
  std::string text;
};

void answered(GObject* resolver, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(resolver), result, &error);
  pending->text = answer(proxies, error);
  g_main_loop_quit(pending->loop);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--keep-loopback-direct") == 0) {
    qv::toolkit::gtk::keep_loopback_direct();
    first = 2;
  }
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  std::printf("%s\n", G_OBJECT_TYPE_NAME(resolver));
  GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  for (int i = first; i < argc; ++i) {
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(resolver, argv[i], nullptr, &error);
    const std::string sync = answer(proxies, error);
    Pending pending{loop.get(), {}};
    g_proxy_resolver_lookup_async(resolver, argv[i], nullptr, answered, &pending);
    g_main_loop_run(loop.get());
    std::printf("%s sync=%s async=%s\n", argv[i], sync.c_str(), pending.text.c_str());
  }
  return 0;
}
