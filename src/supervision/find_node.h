// Finding the Node.js runtime: an ordered, duplicate-free list of folders where it may live,
// and the first runtime file in them.
//
// The rules are pure functions over texts, parameterised by a SearchConvention, so that both
// platforms' rules are tested anywhere; find_node() applies the host's convention to the real
// environment and disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::supervision {

/// The runtime found, and the folder list joined into the text that becomes the agents
/// server's PATH.
struct NodeRuntime {
  std::filesystem::path path;
  std::string search_path;
};

/// One platform's search rules.
struct SearchConvention {
  char list_separator;                      ///< splits PATH and joins the search path text
  std::string_view path_separators;         ///< the first is the one inserted by joining
  std::vector<std::string> profile_entries;  ///< appended to the profile folder's text as is
  std::vector<std::string> fixed_entries;    ///< always searched last
  std::string runtime_name;
};

/// Linux: ':' lists, HOME + "/.npm-global/bin" and "/.local/bin", /usr/local/bin, /usr/bin,
/// "node".
const SearchConvention& linux_convention();
/// Windows: ';' lists, USERPROFILE + "\AppData\Roaming\npm" and "\.local\bin",
/// "C:\Program Files\nodejs", "node.exe".
const SearchConvention& windows_convention();

/// The numbers of an nvm folder name: leading "v"s removed, split at ".", each piece a
/// decimal u64 (optional leading "+"); pieces that are empty, not digits or too large are
/// dropped.
std::vector<std::uint64_t> version_key(std::string_view name);

/// The entry with the greatest version key (the earlier on ties; an empty key loses to any
/// other). Nothing for an empty list.
std::optional<std::size_t> choose_nvm_version(const std::vector<std::string>& names);

/// `base` and `rest` with one separator between them, unless `base` is empty or already ends
/// in a separator.
std::string join_path(const SearchConvention& convention, std::string_view base,
                      std::string_view rest);

/// The search folder list. `path_value` is PATH's value when it is set and valid Unicode;
/// `profile` is the profile folder's text when its variable is set; `nvm_entries` are the
/// names in the nvm versions folder, in listing order, or nothing when it cannot be listed.
std::vector<std::string> search_directories(
    const SearchConvention& convention, std::optional<std::string_view> path_value,
    std::optional<std::string_view> profile,
    const std::optional<std::vector<std::string>>& nvm_entries);

/// The nvm versions folder for a profile folder: profile joined with ".nvm/versions/node".
std::string nvm_versions_directory(const SearchConvention& convention, std::string_view profile);

/// Joins the list with the convention's list separator.
std::string join_search_path(const SearchConvention& convention,
                             const std::vector<std::string>& directories);

/// `convention` against the disk: builds the list (listing the nvm versions folder under
/// `profile`), makes each relative folder absolute against this process's working folder at
/// the time of the call (process::full_path: nothing else resolved; duplicates that
/// result are dropped, and so is a relative folder when the working folder cannot be read),
/// then returns the first piece of the search path text whose joined runtime file is a regular
/// file (links followed) that this user may execute, as joined. The runtime's path and every
/// piece of the search path are therefore absolute. Nothing found is a normal answer.
std::optional<NodeRuntime> find_runtime(const SearchConvention& convention,
                                        std::optional<std::string_view> path_value,
                                        std::optional<std::string_view> profile);

/// The host's rules against this process's PATH and HOME (USERPROFILE on Windows). PATH counts
/// only when it is valid Unicode (UTF-8 on Linux, UTF-16 on Windows); the profile folder is
/// made valid by replacing bad parts with U+FFFD. Any thread.
std::optional<NodeRuntime> find_node();

}  // namespace qv::supervision
