// The stand-in's control channel and its plain HTTP client. See standin.h.
//
// Control channel: when QV_STANDIN_CONTROL names a file, the stand-in listens on 127.0.0.1 at a
// port of the system's choosing and writes `{"port": N, "pid": P}` to that file (whole, through
// a rename). A test connects and sends one JSON object per line; each is answered with one JSON
// object per line, in order. The command runs on the program's UI thread (a message sent to
// the stand-in's window there), so the events it raises arrive where the runtime would raise
// them. A command the UI thread does not take within 10 s is answered with an error; a line
// that is not a JSON object, or a command that fails, gets {"error": "..."}.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>
#include <type_traits>

#include "standin.h"

using nlohmann::json;

namespace qv::standin {

std::string utf8(const wchar_t* text) {
  if (text == nullptr || *text == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

namespace {

// Winsock, loaded when first needed: the program loads this DLL with its search limited to the
// program's folder, which holds for the DLL's imports too, and ws2_32.dll is not among what the
// program itself has loaded. The loader it stands in for imports nothing of the kind either.
struct Winsock {
  decltype(&::WSAStartup) WSAStartup = nullptr;
  decltype(&::WSAGetLastError) WSAGetLastError = nullptr;
  decltype(&::socket) socket = nullptr;
  decltype(&::bind) bind = nullptr;
  decltype(&::listen) listen = nullptr;
  decltype(&::getsockname) getsockname = nullptr;
  decltype(&::accept) accept = nullptr;
  decltype(&::connect) connect = nullptr;
  decltype(&::recv) recv = nullptr;
  decltype(&::send) send = nullptr;
  decltype(&::setsockopt) setsockopt = nullptr;
  decltype(&::closesocket) closesocket = nullptr;
};

const Winsock* winsock() {
  static const Winsock* loaded = []() -> const Winsock* {
    HMODULE module = LoadLibraryExW(L"ws2_32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    auto* api = new Winsock();
    bool all = true;
    const auto get = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
          reinterpret_cast<void*>(GetProcAddress(module, name)));
      all = all && slot != nullptr;
    };
    get(api->WSAStartup, "WSAStartup");
    get(api->WSAGetLastError, "WSAGetLastError");
    get(api->socket, "socket");
    get(api->bind, "bind");
    get(api->listen, "listen");
    get(api->getsockname, "getsockname");
    get(api->accept, "accept");
    get(api->connect, "connect");
    get(api->recv, "recv");
    get(api->send, "send");
    get(api->setsockopt, "setsockopt");
    get(api->closesocket, "closesocket");
    WSADATA data;
    if (!all || api->WSAStartup(MAKEWORD(2, 2), &data) != 0) return nullptr;
    return api;
  }();
  return loaded;
}

bool winsock_ready() { return winsock() != nullptr; }

// Network byte order (big-endian) on this little-endian machine.
u_short net16(u_short value) { return static_cast<u_short>((value >> 8) | (value << 8)); }
u_long loopback() { return 0x0100007f; }  // 127.0.0.1 as it lies in memory

void set_timeouts(SOCKET socket, DWORD milliseconds) {
  winsock()->setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO,
                        reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
  winsock()->setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO,
                        reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
}

bool send_all(SOCKET socket, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const int n =
        winsock()->send(socket, data.data() + sent, static_cast<int>(data.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

json run_on_ui_thread(HWND window, const std::string& line) {
  json request = json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
      !request["cmd"].is_string()) {
    return {{"error", "a command is one JSON object with a string \"cmd\", on one line"}};
  }
  // On the heap: a command not taken in time may still run later, and then finds it alive.
  auto* command = new Command{std::move(request), json()};
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, kControlMessage, 0, reinterpret_cast<LPARAM>(command),
                           SMTO_NORMAL, 10000, &result)) {
    return {{"error", "the program's thread did not take the command within 10 s"}};
  }
  json reply = std::move(command->reply);
  delete command;
  return reply;
}

void serve(HWND window, SOCKET client) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const int n = winsock()->recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    if (pending.size() > (1u << 20)) break;  // no line is that long
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      const json reply = run_on_ui_thread(window, line);
      if (!send_all(client, reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n")) {
        winsock()->closesocket(client);
        return;
      }
    }
  }
  winsock()->closesocket(client);
}

void write_port_file(const std::wstring& path, int port) {
  const std::wstring temporary = path + L".part";
  const std::string text = json{{"port", port}, {"pid", GetCurrentProcessId()}}.dump() + "\n";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

void start_control(HWND window) {
  static bool started = false;
  if (started) return;
  started = true;
  wchar_t path[MAX_PATH * 2] = {};
  const DWORD length = GetEnvironmentVariableW(L"QV_STANDIN_CONTROL", path, MAX_PATH * 2);
  if (length == 0 || length >= MAX_PATH * 2 || !winsock_ready()) return;
  SOCKET listener = winsock()->socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = loopback();
  address.sin_port = 0;
  int size = sizeof address;
  if (winsock()->bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      winsock()->listen(listener, 4) != 0 ||
      winsock()->getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    winsock()->closesocket(listener);
    return;
  }
  write_port_file(path, net16(address.sin_port));
  std::thread([window, listener] {
    for (;;) {
      SOCKET client = winsock()->accept(listener, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::thread(serve, window, client).detach();
    }
  }).detach();
}

Fetch http_get(const std::string& uri) {
  Fetch fetch;
  // http://<host>[:<port>]<path>, the host only this machine's own.
  std::string rest;
  if (uri.rfind("http://", 0) == 0) {
    rest = uri.substr(7);
  } else {
    fetch.error = "not fetched: only plain http to this machine is fetched";
    return fetch;
  }
  const std::size_t slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  if (path[0] != '/') path = "/" + path;
  if (const std::size_t hash = path.find('#'); hash != std::string::npos) path.resize(hash);
  std::string host = authority;
  int port = 80;
  if (const std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = std::atoi(authority.c_str() + colon + 1);
  }
  if (host != "127.0.0.1" && host != "localhost") {
    fetch.error = "not fetched: " + host + " is not this machine";
    return fetch;
  }
  if (port <= 0 || port > 65535 || !winsock_ready()) {
    fetch.error = "bad port";
    return fetch;
  }
  SOCKET socket_ = winsock()->socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) {
    fetch.error = "socket failed";
    return fetch;
  }
  set_timeouts(socket_, 10000);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = loopback();
  address.sin_port = net16(static_cast<u_short>(port));
  if (winsock()->connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fetch.error = "cannot connect (" + std::to_string(winsock()->WSAGetLastError()) + ")";
    winsock()->closesocket(socket_);
    return fetch;
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + authority +
                              "\r\nAccept: text/html,*/*\r\nUser-Agent: qv-webview2-standin\r\n"
                              "Connection: close\r\n\r\n";
  if (!send_all(socket_, request)) {
    fetch.error = "send failed";
    winsock()->closesocket(socket_);
    return fetch;
  }
  std::string answer;
  char buffer[8192];
  for (;;) {
    const int n = winsock()->recv(socket_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer.size() > (4u << 20)) break;
  }
  winsock()->closesocket(socket_);
  const std::size_t line_end = answer.find("\r\n");
  if (answer.rfind("HTTP/", 0) != 0 || line_end == std::string::npos) {
    fetch.error = answer.empty() ? "no answer" : "not an HTTP answer";
    return fetch;
  }
  fetch.status_line = answer.substr(0, line_end);
  const std::size_t space = fetch.status_line.find(' ');
  if (space != std::string::npos) fetch.status = std::atoi(fetch.status_line.c_str() + space + 1);
  if (fetch.status == 0) fetch.error = "no status in '" + fetch.status_line + "'";
  const std::size_t head_end = answer.find("\r\n\r\n");
  if (head_end != std::string::npos) fetch.body_bytes = answer.size() - head_end - 4;
  return fetch;
}

}  // namespace qv::standin
