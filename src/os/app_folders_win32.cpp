#include "os/app_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "os/wide_win32.h"

namespace qv::os {

std::optional<std::filesystem::path> app_state_folder(std::string_view identifier,
                                                      Roaming roaming) {
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos)
    return std::nullopt;
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(
      roaming == Roaming::Yes ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData, 0, nullptr,
      &folder);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(result) && folder != nullptr && folder[0] != L'\0')
    path = std::filesystem::path(folder) / wide(identifier);
  CoTaskMemFree(folder);
  return path;
}

}  // namespace qv::os
