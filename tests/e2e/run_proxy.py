#!/usr/bin/python3
"""The agents server's pages never go through a proxy; the outside addresses they load do.

    /usr/bin/python3 tests/e2e/run_proxy.py --binary build/quorvane-loomery

The private display and session bus of session.py. For each way a user names a proxy
(the proxy variables, a resolver named with them, GNOME's settings), a recording proxy on
127.0.0.1 (recording_proxy.py) is the one named, with no address excepted, and the shell runs
a fake agents server whose page loads a picture from http://outside.example/. The server must
get the request for its page and the proxy none for a loopback address, while the picture is
asked of the proxy (through an HTTP proxy the client resolves no name, so the outside name
needs no DNS). The agents server gets the GIO variables as the user had them.
"""
import json
import os
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import session  # noqa: E402  (the private session; it makes tests/support importable)
from checks import CheckFailed, read_text, wait_for  # noqa: E402
from private_session import stop  # noqa: E402
from run_e2e import AGENTS  # noqa: E402

PICTURE = "GET http://outside.example/picture.png"
PROXY_VARIABLES = [name for lower in ("http_proxy", "https_proxy", "all_proxy", "ftp_proxy", "no_proxy")
                   for name in (lower, lower.upper())]
# What else decides the proxy: taken from no run's environment but the case's own.
DESKTOP_VARIABLES = ["XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GSETTINGS_BACKEND", "GIO_EXTRA_MODULES",
                     "GIO_USE_PROXY_RESOLVER", "QV_GIO_USE_PROXY_RESOLVER"]
GIO_VARIABLES = ["GIO_EXTRA_MODULES", "GIO_USE_PROXY_RESOLVER", "QV_GIO_USE_PROXY_RESOLVER"]


def gnome_settings(port):
    """GNOME's proxy settings as the keyfile backend of GSettings reads them: manual, the
    recording proxy for http, no ignored host (GNOME's default ignores loopback)."""
    return (f"[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
            f"[system/proxy/http]\nhost='127.0.0.1'\nport={port}\n")


def cases(port, users_modules):
    """(name, the user's variables, GNOME's settings or None, the GIO variables the agents
    server must get) for a proxy on `port`; `users_modules` is a module folder of the user's."""
    proxy = f"http://127.0.0.1:{port}/"
    named = {name: proxy for name in PROXY_VARIABLES if not name.lower().startswith("no_")}
    nothing = dict.fromkeys(GIO_VARIABLES)
    return [
        ("the proxy variables",
         dict(named, GIO_EXTRA_MODULES=users_modules), None,
         dict(nothing, GIO_EXTRA_MODULES=users_modules)),
        ("the proxy variables and a resolver named in GIO_USE_PROXY_RESOLVER",
         dict(named, GIO_USE_PROXY_RESOLVER="libproxy"), None,
         dict(nothing, GIO_USE_PROXY_RESOLVER="libproxy")),
        ("GNOME's proxy settings",
         {"XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "keyfile"}, gnome_settings(port),
         nothing),
    ]


def start_proxy(log, timeout):
    proxy = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "recording_proxy.py"), log],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = [None]

    def reads():
        line[0] = proxy.stdout.readline().strip()  # the first line comes once it listens
    reader = threading.Thread(target=reads, daemon=True)
    reader.start()
    reader.join(timeout)
    if not (line[0] or "").isdigit():
        stop(proxy)
        raise RuntimeError(f"the recording proxy named no port: {line[0]!r}")
    return proxy, int(line[0])


def network_processes_of(pid):
    """WebKit's network processes that `pid` started (the name cut to 15 bytes)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = read_text(f"/proc/{entry}/stat").rsplit(")", 1)
            if len(fields) == 2 and fields[1].split()[1:2] == [str(pid)] \
                    and read_text(f"/proc/{entry}/comm").strip() == "WebKitNetworkPr":
                found.append(int(entry))
    return found


def run_case(args, checks, index, who="the shell"):
    """Runs case `index` of cases() with the program args.binary, in a folder of its own in
    args.workdir; `who` names the program in the checks' names."""
    timeout = args.timeout
    folder = os.path.join(args.workdir, f"case-{index}")
    os.makedirs(os.path.join(folder, "config", "glib-2.0", "settings"), exist_ok=True)
    users_modules = os.path.join(folder, "users-gio-modules")
    os.makedirs(users_modules, exist_ok=True)
    proxy_log = os.path.join(folder, "proxy.log")
    proxy, port = start_proxy(proxy_log, timeout)
    name, variables, settings, expected = cases(port, users_modules)[index]
    app = None
    try:
        if settings:
            with open(os.path.join(folder, "config", "glib-2.0", "settings", "keyfile"), "w") as f:
                f.write(settings)
        env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES + DESKTOP_VARIABLES}
        env.update(variables, QV_AGENTS_SCRIPT=os.path.join(AGENTS, "outside.js"), QV_E2E_DIR=folder,
                   XDG_CONFIG_HOME=os.path.join(folder, "config"))
        err_path = os.path.join(folder, "stderr.txt")
        with open(err_path, "w") as err:
            app = subprocess.Popen([args.binary], env=env, stdout=subprocess.DEVNULL, stderr=err,
                                   start_new_session=True)
        requests = os.path.join(folder, "outside.requests")

        def page_comes_straight():
            wait_for("the agents server's request for its page",
                     lambda: ("GET /" in read_text(requests).splitlines(),
                              f"the server saw {read_text(requests)!r}, the proxy {read_text(proxy_log)!r}"),
                     timeout, watch=app)
        checks.run(f"{who}, with {name}: the agents server gets the request for its page",
                   page_comes_straight)

        def picture_through_proxy():
            wait_for("the outside picture asked of the proxy",
                     lambda: (PICTURE in read_text(proxy_log).splitlines(), f"the proxy saw {read_text(proxy_log)!r}"),
                     timeout, watch=app)
            others = [line for line in read_text(proxy_log).splitlines() if line != PICTURE]
            if others:
                raise CheckFailed(f"the proxy also saw {others}")
        checks.run(f"{who}, with {name}: the page's outside picture goes through the proxy, and nothing "
                   "else does", picture_through_proxy)

        def engine_has_the_module():
            module = os.path.join(os.path.dirname(os.path.realpath(args.binary)), "gio-modules",
                                  "libqv-loopback-resolver.so")
            engines = network_processes_of(app.pid)
            if not any(module in read_text(f"/proc/{n}/maps") for n in engines):
                raise CheckFailed(f"no network process of the program ({engines}) has {module} loaded")
        checks.run(f"{who}, with {name}: WebKit's network process has the resolver beside the program loaded",
                   engine_has_the_module)

        def users_variables():
            path = os.path.join(folder, "outside.env")
            seen = wait_for("the agents server's variables", lambda: (bool(t := read_text(path)), t), timeout,
                            watch=app)
            if json.loads(seen) != expected:
                raise CheckFailed(f"the agents server got {seen}, expected {json.dumps(expected)}")
        checks.run(f"{who}, with {name}: the agents server gets the GIO variables as the user had them",
                   users_variables)
    finally:
        stop(app, group=True)
        stop(proxy)


def all_cases(args, checks, started):
    for index in range(len(cases(0, ""))):
        try:
            run_case(args, checks, index)
        except Exception as failure:  # a case that could not be set up is a failure, never a crash
            checks.record(f"case {index} runs", False, f"{type(failure).__name__}: {failure}")


SCRIPT = session.Script(doc=__doc__, path=os.path.abspath(__file__), checks=all_cases, folder="qv-proxy-",
                        ran_to_the_end="the proxy checks ran to the end", window_manager=False,
                        accessibility=False, logs=(("case-*/stderr.txt", 3000),))

if __name__ == "__main__":
    sys.exit(session.main(SCRIPT))
