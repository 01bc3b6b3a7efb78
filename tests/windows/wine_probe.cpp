// qv_wine_probe.exe: what the tests of the Wine prefix and of the installer ask of Windows
// itself. Prints one line to its standard output (the caller sends it to a file, never to a
// pipe of the build machine: see scripts/wine-prefix.sh).
//   version            "<major>.<minor>.<build>", as the kernel reports it (RtlGetVersion)
//   dpi                "<GetDpiForSystem> <GetDeviceCaps LOGPIXELSX>", per-monitor DPI aware
//                      as the program is
//   open <target>      ShellExecuteExW "open" (a link, a shortcut), then waits for what it
//                      started; "started" or "nothing started"
//   run <program> [arguments...]
//                      starts the program in a job object and waits until it and every
//                      process it started have ended (an uninstaller that hands over to a
//                      copy of itself and returns at once), Wine's desktop process aside;
//                      its exit status is this one's
// Exit status 2 for a usage error or a failed call (with a line on standard error).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process/process.h"

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

int fail(const char* call) {
  std::fprintf(stderr, "qv_wine_probe: %s failed (error %lu)\n", call, GetLastError());
  return 2;
}

int version() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto get = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get == nullptr || get(&info) != 0) return fail("RtlGetVersion");
  std::printf("%lu.%lu.%lu\n", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
  return 0;
}

int dpi() {
  // Wine 8 knows per-monitor awareness in its first form only.
  if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  if (GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()) !=
      DPI_AWARENESS_PER_MONITOR_AWARE)
    return fail("SetProcessDpiAwarenessContext");
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return fail("GetDC");
  const int pixels = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  std::printf("%u %d\n", GetDpiForSystem(), pixels);
  return 0;
}

int open(const wchar_t* target) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
    return fail("CoInitializeEx");
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return fail("ShellExecuteExW");
  if (info.hProcess == nullptr) {
    std::printf("nothing started\n");
    return 0;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hProcess);
  std::printf("started\n");
  return 0;
}

// Wine's desktop process (explorer.exe /desktop) starts with the first window of a prefix as
// a child of the program that made it, stays while any program uses the desktop (this one
// does), and is no part of what was run.
bool is_wines_desktop(DWORD id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return false;
  wchar_t name[MAX_PATH * 4];
  DWORD length = MAX_PATH * 4;
  const bool named = QueryFullProcessImageNameW(process, 0, name, &length);
  CloseHandle(process);
  if (!named) return false;
  const std::wstring path(name, length);
  const std::wstring desktop = L"\\system32\\explorer.exe";
  return path.size() >= desktop.size() &&
         CompareStringOrdinal(path.data() + path.size() - desktop.size(),
                              static_cast<int>(desktop.size()), desktop.data(),
                              static_cast<int>(desktop.size()), TRUE) == CSTR_EQUAL;
}

// Whether a process of the job other than Wine's desktop still runs.
bool others_in_job(HANDLE job, bool& running) {
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
  } ids{};
  ids.list.NumberOfAssignedProcesses = 256;
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr) &&
      GetLastError() != ERROR_MORE_DATA)
    return false;
  running = ids.list.NumberOfProcessIdsInList < ids.list.NumberOfAssignedProcesses;
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList && !running; ++i)
    running = !is_wines_desktop(static_cast<DWORD>(ids.list.ProcessIdList[i]));
  return true;
}

int run(int count, wchar_t** arguments) {
  std::vector<std::string> rest;
  for (int i = 1; i < count; ++i) rest.push_back(utf8(arguments[i]));
  const std::string line = qv::process::windows_command_line(utf8(arguments[0]), rest);
  std::wstring wide(static_cast<std::size_t>(
                        MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                            nullptr, 0)),
                    L'\0');
  MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(),
                      static_cast<int>(wide.size()));

  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return fail("CreateJobObjectW");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &process))
    return fail("CreateProcessW");
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    TerminateProcess(process.hProcess, 1);
    return fail("AssignProcessToJobObject");
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  // The processes it started are in the job too, unless they broke away from it.
  for (;;) {
    bool running = false;
    if (!others_in_job(job, running)) return fail("QueryInformationJobObject");
    if (!running) break;
    Sleep(50);
  }
  CloseHandle(job);
  std::printf("exit %lu\n", status);
  return static_cast<int>(status);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr || count < 2) {
    std::fprintf(stderr, "usage: qv_wine_probe version | dpi | open <target> | run <program> ...\n");
    return 2;
  }
  const std::wstring command = arguments[1];
  if (command == L"version" && count == 2) return version();
  if (command == L"dpi" && count == 2) return dpi();
  if (command == L"open" && count == 3) return open(arguments[2]);
  if (command == L"run" && count >= 3) return run(count - 2, arguments + 2);
  std::fprintf(stderr, "qv_wine_probe: unknown command or wrong number of arguments\n");
  return 2;
}
