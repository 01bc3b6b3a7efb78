// A stand-in for quorvane-loomery.exe in the installer's test: a GUI-subsystem program like
// the real one, that only tells where it was started from. It appends "started <its own
// path>" and one line per argument, as UTF-8, to the file named by QV_STANDIN_RECORD and ends
// with status 0 (1 when it could not).
#include <windows.h>
#include <shellapi.h>

#include <string>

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

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  wchar_t self[32768];
  const DWORD self_length = GetModuleFileNameW(nullptr, self, 32768);
  wchar_t record[32768];
  const DWORD record_length = GetEnvironmentVariableW(L"QV_STANDIN_RECORD", record, 32768);
  if (self_length == 0 || self_length >= 32768 || record_length == 0 || record_length >= 32768)
    return 1;
  std::string lines = "started " + utf8(std::wstring(self, self_length)) + "\n";
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return 1;
  for (int i = 1; i < count; ++i) lines += utf8(arguments[i]) + "\n";
  LocalFree(arguments);

  HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool ok = WriteFile(file, lines.data(), static_cast<DWORD>(lines.size()), &written,
                            nullptr) &&
                  written == lines.size();
  CloseHandle(file);
  return ok ? 0 : 1;
}
