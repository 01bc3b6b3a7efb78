// qv_link_recorder.exe: what the test prefix starts for an outside link (scripts/wine-prefix.sh
// points the https, http, mailto and tel handlers here), in place of a browser or mail program.
// It appends each of its arguments, as UTF-8, one per line, to the file named by
// QV_LINK_RECORD, or to qv_link_recorder.txt beside itself. One write per start, so starts
// that overlap never interleave their lines. Exit status 0 when recorded, 1 otherwise.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring record_file() {
  wchar_t named[32768];
  const DWORD length = GetEnvironmentVariableW(L"QV_LINK_RECORD", named, 32768);
  if (length > 0 && length < 32768) return std::wstring(named, length);
  wchar_t self[32768];
  const DWORD self_length = GetModuleFileNameW(nullptr, self, 32768);
  if (self_length == 0 || self_length >= 32768) return {};
  std::wstring path(self, self_length);
  const auto slash = path.find_last_of(L"\\/");
  return path.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + L"qv_link_recorder.txt";
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return 1;
  std::string lines;
  for (int i = 1; i < count; ++i) lines += utf8(arguments[i]) + "\n";
  LocalFree(arguments);

  const std::wstring path = record_file();
  if (path.empty()) return 1;
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr) &&
      written == lines.size();
  CloseHandle(file);
  return ok ? 0 : 1;
}
