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
//   answer <yes|no> <program> [arguments...]
//                      "run", answering the program's dialogs as a user would: each message
//                      box with Yes or No, printed first ("message: <its text>"), and the
//                      program's own dialog (an installer's pages) with its default button
//                      (Install, then Close) whenever that is enabled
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

// The job's processes, as many as 256 of them (`complete` false when there are more); false
// when the job cannot be asked.
bool job_processes(HANDLE job, std::vector<DWORD>& processes, bool& complete) {
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
  } ids{};
  ids.list.NumberOfAssignedProcesses = 256;
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr) &&
      GetLastError() != ERROR_MORE_DATA)
    return false;
  processes.clear();
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i)
    processes.push_back(static_cast<DWORD>(ids.list.ProcessIdList[i]));
  complete = ids.list.NumberOfProcessIdsInList >= ids.list.NumberOfAssignedProcesses;
  return true;
}

// Whether a process of the job other than Wine's desktop still runs.
bool others_in_job(HANDLE job, bool& running) {
  std::vector<DWORD> processes;
  bool complete = false;
  if (!job_processes(job, processes, complete)) return false;
  running = !complete;
  for (std::size_t i = 0; i < processes.size() && !running; ++i)
    running = !is_wines_desktop(processes[i]);
  return true;
}

// --- Answering dialogs (answer) ---------------------------------------------------------------

struct Answering {
  HANDLE job;
  int message_box_button;  // IDYES or IDNO
  std::vector<HWND> answered;
};

// By the job's list of processes: Wine's IsProcessInJob answers no for every process.
bool in_job(HANDLE job, HWND window) {
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  std::vector<DWORD> processes;
  bool complete = false;
  if (!job_processes(job, processes, complete)) return false;
  for (const DWORD process : processes)
    if (process == id) return true;
  return false;
}

std::wstring window_text(HWND window) {
  wchar_t text[4096] = {};
  GetWindowTextW(window, text, 4096);
  return text;
}

// A message box's words: the texts of its static controls (the icon's is empty).
BOOL CALLBACK collect_text(HWND child, LPARAM data) {
  wchar_t type[64] = {};
  GetClassNameW(child, type, 64);
  if (CompareStringOrdinal(type, -1, L"Static", -1, TRUE) == CSTR_EQUAL) {
    auto& text = *reinterpret_cast<std::wstring*>(data);
    const std::wstring part = window_text(child);
    if (!part.empty()) text += (text.empty() ? L"" : L" ") + part;
  }
  return TRUE;
}

void click(HWND dialog, int id) {
  if (HWND button = GetDlgItem(dialog, id))
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

BOOL CALLBACK answer_window(HWND window, LPARAM data) {
  auto& answering = *reinterpret_cast<Answering*>(data);
  wchar_t type[64] = {};
  GetClassNameW(window, type, 64);
  if (!IsWindowVisible(window) ||
      CompareStringOrdinal(type, -1, L"#32770", -1, FALSE) != CSTR_EQUAL ||
      !in_job(answering.job, window))
    return TRUE;
  if (GetDlgItem(window, IDYES) != nullptr && GetDlgItem(window, IDNO) != nullptr) {
    for (HWND seen : answering.answered)
      if (seen == window) return TRUE;
    answering.answered.push_back(window);
    std::wstring text;
    EnumChildWindows(window, collect_text, reinterpret_cast<LPARAM>(&text));
    for (auto& c : text)
      if (c == L'\r' || c == L'\n') c = L' ';
    std::printf("message: %s\n", utf8(text).c_str());
    std::fflush(stdout);
    click(window, answering.message_box_button);
    return TRUE;
  }
  HWND next = GetDlgItem(window, IDOK);
  if (next != nullptr && IsWindowVisible(next) && IsWindowEnabled(next)) click(window, IDOK);
  return TRUE;
}

int run(int count, wchar_t** arguments, int message_box_button = 0) {
  std::vector<std::string> rest;
  for (int i = 1; i < count; ++i) rest.push_back(utf8(arguments[i]));
  const std::string line = qv::process::windows_command_line(utf8(arguments[0]), rest);
  std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(
                        CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0)),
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
  Answering answering{job, message_box_button, {}};
  while (message_box_button != 0 && WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT)
    EnumWindows(answer_window, reinterpret_cast<LPARAM>(&answering));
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
    std::fprintf(stderr,
                 "usage: qv_wine_probe version | dpi | open <target> | run <program> ... | "
                 "answer <yes|no> <program> ...\n");
    return 2;
  }
  const std::wstring command = arguments[1];
  if (command == L"version" && count == 2) return version();
  if (command == L"dpi" && count == 2) return dpi();
  if (command == L"open" && count == 3) return open(arguments[2]);
  if (command == L"run" && count >= 3) return run(count - 2, arguments + 2);
  if (command == L"answer" && count >= 4 &&
      (std::wstring(arguments[2]) == L"yes" || std::wstring(arguments[2]) == L"no"))
    return run(count - 3, arguments + 3, std::wstring(arguments[2]) == L"yes" ? IDYES : IDNO);
  std::fprintf(stderr, "qv_wine_probe: unknown command or wrong number of arguments\n");
  return 2;
}
