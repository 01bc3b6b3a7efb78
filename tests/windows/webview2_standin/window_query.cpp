// qv_window_query.exe: what the Windows end-to-end driver asks of the desktop, one JSON object
// per line on standard output (which the driver sends to a file, never to a pipe of the build
// machine). Per-monitor DPI aware, so sizes are the physical pixels the program itself sees.
//   windows           every titled top-level window: {"hwnd", "pid", "title", "visible",
//                     "client": [w, h], "rect": [l, t, r, b], "dpi", "work": [l, t, r, b],
//                     "foreground"}
//   close <hwnd>      posts WM_CLOSE to the window (as the close button does)
//   move <hwnd> <x> <y> <w> <h>
//                     moves and sizes the window (its outer rectangle, physical pixels)
//   processes         {"pid", "name"} of every process
//   kill <pid>        ends the process at once (as a crash would)
// Exit status 2 for a usage error.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  char buffer[2048] = {};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
  return buffer;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

BOOL CALLBACK each_window(HWND window, LPARAM) {
  wchar_t title[512] = {};
  GetWindowTextW(window, title, 512);
  if (title[0] == 0) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  RECT client{}, rect{};
  GetClientRect(window, &client);
  GetWindowRect(window, &rect);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  std::printf(
      "{\"hwnd\": %llu, \"pid\": %lu, \"title\": %s, \"visible\": %s, "
      "\"client\": [%ld, %ld], \"rect\": [%ld, %ld, %ld, %ld], \"dpi\": %u, "
      "\"work\": [%ld, %ld, %ld, %ld], \"foreground\": %s}\n",
      static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)), pid,
      quoted(utf8(title)).c_str(), IsWindowVisible(window) ? "true" : "false",
      client.right - client.left, client.bottom - client.top, rect.left, rect.top, rect.right,
      rect.bottom, GetDpiForWindow(window), work.left, work.top, work.right, work.bottom,
      GetForegroundWindow() == window ? "true" : "false");
  return TRUE;
}

int processes() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 2;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    std::printf("{\"pid\": %lu, \"name\": %s}\n", entry.th32ProcessID,
                quoted(utf8(entry.szExeFile)).c_str());
  CloseHandle(snapshot);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Wine 8 knows per-monitor awareness in its first form only.
  if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "windows" && argc == 2) {
    EnumWindows(each_window, 0);
    return 0;
  }
  if (command == "close" && argc == 3) {
    const auto window =
        reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::strtoull(argv[2], nullptr, 10)));
    return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  if (command == "move" && argc == 7) {
    const auto window =
        reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::strtoull(argv[2], nullptr, 10)));
    return SetWindowPos(window, nullptr, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                        std::atoi(argv[6]), SWP_NOZORDER | SWP_NOACTIVATE)
               ? 0
               : 1;
  }
  if (command == "processes" && argc == 2) return processes();
  if (command == "kill" && argc == 3) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE,
                                 static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    if (process == nullptr) return 1;
    const BOOL ended = TerminateProcess(process, 9);
    CloseHandle(process);
    return ended ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: qv_window_query windows | close <hwnd> | move <hwnd> x y w h | processes | "
               "kill <pid>\n");
  return 2;
}
