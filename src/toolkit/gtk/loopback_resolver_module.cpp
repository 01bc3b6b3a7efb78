// A GIO module, loaded by GIO in every process whose GIO_EXTRA_MODULES names its folder: the
// shell's own and WebKit's network process (loopback_resolver.h says why). It registers a
// proxy resolver above every other, so that GIO makes it the default; the resolver answers
// "direct" for loopback addresses and hands every other lookup, as it is, to the resolver GIO
// would otherwise have chosen: the proxy variables, GNOME's settings and PAC files keep working.
// It lives in processes that are not the shell's, so it needs nothing but GIO and the C++
// runtime, and keeps no state but its resolver's.
#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/gtk/gobject_ptr.h"
#include "toolkit/gtk/loopback_resolver.h"

namespace {

using qv::toolkit::gtk::GRef;

// Above every resolver GIO and glib-networking bring (the portal's 90, GNOME's 80, libproxy's
// 10, GIO's dummy -100), so that GIO chooses this one.
constexpr gint kPriority = 1000;

using GUriPtr = std::unique_ptr<GUri, qv::toolkit::gtk::GReleaser<GUri, g_uri_unref>>;

bool ends_with_ignoring_case(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         g_ascii_strncasecmp(text.data() + text.size() - end.size(), end.data(), end.size()) == 0;
}

/// localhost and the names below it (which name this computer, RFC 6761), 127.0.0.0/8, ::1,
/// and 127.0.0.0/8 as IPv4-mapped IPv6 addresses (the same sockets).
bool is_loopback_host(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (ends_with_ignoring_case(host, "localhost") &&
      (host.size() == 9 || host[host.size() - 10] == '.'))
    return true;
  const std::string literal(host);
  GRef<GInetAddress> address(g_inet_address_new_from_string(literal.c_str()));
  if (!address) return false;
  if (g_inet_address_get_is_loopback(address.get())) return true;
  if (g_inet_address_get_family(address.get()) != G_SOCKET_FAMILY_IPV6) return false;
  const guint8* bytes = g_inet_address_to_bytes(address.get());
  static constexpr guint8 kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::equal(kMapped, kMapped + 12, bytes) && bytes[12] == 127;
}

/// GIO asks for "scheme://host:port" (a URI of the request, or "none://host:port"); one that
/// does not parse is the user's resolver's to answer.
bool names_loopback(const char* uri) {
  GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
  return host != nullptr && is_loopback_host(host);
}

gchar** direct() {
  gchar** proxies = g_new0(gchar*, 2);
  proxies[0] = g_strdup("direct://");
  return proxies;
}

/// The resolver GIO would choose without this one: the one the user named, when it is there
/// and works here, or else the first of the others, by priority, that works here (GIO's dummy
/// resolver, which answers "direct" for everything, always does).
GRef<GProxyResolver> users_resolver(GType own) {
  GIOExtensionPoint* point = g_io_extension_point_lookup(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
  auto works = [own](GIOExtension* extension) {
    const GType type = extension ? g_io_extension_get_type(extension) : G_TYPE_INVALID;
    if (type == G_TYPE_INVALID || type == own) return GRef<GProxyResolver>();
    GRef<GProxyResolver> resolver(G_PROXY_RESOLVER(g_object_new(type, nullptr)));
    return g_proxy_resolver_is_supported(resolver.get()) ? resolver : GRef<GProxyResolver>();
  };
  if (const char* named = g_getenv(qv::toolkit::gtk::kUsersResolverVariable)) {
    if (auto resolver = works(g_io_extension_point_get_extension_by_name(point, named)))
      return resolver;
  }
  for (GList* item = g_io_extension_point_get_extensions(point); item; item = item->next) {
    if (auto resolver = works(static_cast<GIOExtension*>(item->data))) return resolver;
  }
  return {};
}

struct State {
  GRef<GProxyResolver> users;
};

}  // namespace

struct QvLoopbackResolver {
  GObject parent_instance;
  State* state;
};

struct QvLoopbackResolverClass {
  GObjectClass parent_class;
};

static void qv_loopback_resolver_iface_init(GProxyResolverInterface* iface);

G_DEFINE_DYNAMIC_TYPE_EXTENDED(QvLoopbackResolver, qv_loopback_resolver, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(G_TYPE_PROXY_RESOLVER,
                                                             qv_loopback_resolver_iface_init))

static void qv_loopback_resolver_init(QvLoopbackResolver* self) {
  self->state = new State{.users = users_resolver(qv_loopback_resolver_get_type())};
}

static void qv_loopback_resolver_finalize(GObject* object) {
  delete reinterpret_cast<QvLoopbackResolver*>(object)->state;
  G_OBJECT_CLASS(qv_loopback_resolver_parent_class)->finalize(object);
}

static void qv_loopback_resolver_class_init(QvLoopbackResolverClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qv_loopback_resolver_finalize;
}

static void qv_loopback_resolver_class_finalize(QvLoopbackResolverClass*) {}

static GProxyResolver* users_of(GProxyResolver* resolver) {
  return reinterpret_cast<QvLoopbackResolver*>(resolver)->state->users.get();
}

static gboolean is_supported(GProxyResolver* resolver) { return users_of(resolver) != nullptr; }

static gchar** lookup(GProxyResolver* resolver, const gchar* uri, GCancellable* cancellable,
                      GError** error) {
  if (names_loopback(uri)) return direct();
  return g_proxy_resolver_lookup(users_of(resolver), uri, cancellable, error);
}

// The user's resolver answered a lookup of `task`'s.
static void users_answered(GObject* users, GAsyncResult* result, gpointer data) {
  GRef<GTask> task(G_TASK(data));
  GError* error = nullptr;
  if (gchar** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(users), result, &error))
    g_task_return_pointer(task.get(), proxies, reinterpret_cast<GDestroyNotify>(g_strfreev));
  else
    g_task_return_error(task.get(), error);
}

static void lookup_async(GProxyResolver* resolver, const gchar* uri, GCancellable* cancellable,
                         GAsyncReadyCallback callback, gpointer data) {
  GRef<GTask> task(g_task_new(resolver, cancellable, callback, data));
  g_task_set_source_tag(task.get(), reinterpret_cast<gpointer>(lookup_async));
  if (names_loopback(uri)) {
    g_task_return_pointer(task.get(), direct(), reinterpret_cast<GDestroyNotify>(g_strfreev));
    return;
  }
  // A reference of the task's goes with the lookup, to users_answered.
  g_proxy_resolver_lookup_async(users_of(resolver), uri, cancellable, users_answered,
                                g_object_ref(task.get()));
}

static gchar** lookup_finish(GProxyResolver*, GAsyncResult* result, GError** error) {
  return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

static void qv_loopback_resolver_iface_init(GProxyResolverInterface* iface) {
  iface->is_supported = is_supported;
  iface->lookup = lookup;
  iface->lookup_async = lookup_async;
  iface->lookup_finish = lookup_finish;
}

extern "C" {

G_MODULE_EXPORT void g_io_module_load(GIOModule* module) {
  qv_loopback_resolver_register_type(G_TYPE_MODULE(module));
  g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME,
                                 qv_loopback_resolver_get_type(),
                                 qv::toolkit::gtk::kLoopbackResolverName, kPriority);
}

G_MODULE_EXPORT void g_io_module_unload(GIOModule*) {}

// What gio-querymodules writes into a folder's cache, so that GIO may load it only when a proxy
// resolver is asked for.
G_MODULE_EXPORT char** g_io_module_query() {
  static const char* const kPoints[] = {G_PROXY_RESOLVER_EXTENSION_POINT_NAME, nullptr};
  return g_strdupv(const_cast<char**>(kPoints));
}

}  // extern "C"
