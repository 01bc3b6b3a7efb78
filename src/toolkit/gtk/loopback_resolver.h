// Loopback is never proxied: the agents server at 127.0.0.1 is reached directly whatever proxy
// the environment or the desktop names, and every other address keeps the user's own choice.
//
// WebKit asks GIO's default proxy resolver from its network process, and which resolver that
// is (libproxy's, GNOME's, the portal's) and what it answers (the proxy variables, GNOME's
// settings, a PAC file) is the user's. The resolver of loopback_resolver_module.cpp, a GIO
// module built into a folder of its own beside the program, makes itself that default: it
// answers "direct" for loopback and hands every other lookup to the resolver GIO would have
// chosen without it. The shell names the folder in GIO_EXTRA_MODULES for itself and for the
// engine's processes, which inherit its environment; the programs it starts get the user's
// own values back (os/own_variables_posix.h).
#pragma once

namespace qv::toolkit::gtk {

/// The module's folder, beside the program's file, and the module in it.
inline constexpr const char* kLoopbackResolverFolder = "gio-modules";
inline constexpr const char* kLoopbackResolverFile = "libqv-loopback-resolver.so";
/// The resolver's name among GIO's proxy resolvers (what GIO_USE_PROXY_RESOLVER names).
inline constexpr const char* kLoopbackResolverName = "qv-loopback-direct";
/// Where the shell keeps a resolver the user named in GIO_USE_PROXY_RESOLVER, which names
/// this one instead: the one this one hands the other lookups to.
inline constexpr const char* kUsersResolverVariable = "QV_GIO_USE_PROXY_RESOLVER";

/// Names the module's folder for this process and the web engine's (when the folder holds the
/// module; without it, proxies are resolved as before). Main thread, before any other thread
/// exists and before WebKit starts a process (setenv is not thread-safe).
void keep_loopback_direct();

}  // namespace qv::toolkit::gtk
