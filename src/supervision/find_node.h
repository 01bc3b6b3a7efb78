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
  char list_separator;                       ///< splits PATH and joins the search path text
  std::string_view path_separators;          ///< the first is the one inserted by joining
  std::vector<std::string> profile_entries;  ///< appended to the profile folder's text as is
  std::vector<std::string> fixed_entries;    ///< always searched last
  std::string runtime_name;
  /// The version managers' folders come after nvm's (see search_directories).
  bool version_managers = false;
};

/// Where fnm may keep its versions, as this process's environment names them: FNM_DIR's
/// value, and XDG_DATA_HOME's when it is absolute; each nothing when unset or empty.
struct FnmFolders {
  std::optional<std::string> fnm_dir;
  std::optional<std::string> data_home;
};

/// Linux: ':' lists, HOME + "/.npm-global/bin" and "/.local/bin", then after nvm's folder the
/// version managers' (Volta, fnm's default alias, asdf's and mise's shims), /usr/local/bin,
/// /usr/bin, "node".
const SearchConvention& linux_convention();
/// Windows: ';' lists, USERPROFILE + "\AppData\Roaming\npm" and "\.local\bin",
/// "C:\Program Files\nodejs", "node.exe".
const SearchConvention& windows_convention();

/// The host's rules: windows_convention() on Windows, linux_convention() elsewhere.
const SearchConvention& host_convention();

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
/// With the convention's version managers, after nvm's folder: `<profile>/.volta/bin`; fnm's
/// default alias `<fnm folder>/aliases/default/bin`, where the fnm folder is FNM_DIR's when
/// set, otherwise `<data home>/fnm` (data home: XDG_DATA_HOME, or `<profile>/.local/share`)
/// followed by the older `<profile>/.fnm` (fnm takes the first of those two that exists);
/// `<profile>/.asdf/shims`; `<profile>/.local/share/mise/shims`. Those under the profile are
/// left out without one.
std::vector<std::string> search_directories(
    const SearchConvention& convention, std::optional<std::string_view> path_value,
    std::optional<std::string_view> profile,
    const std::optional<std::vector<std::string>>& nvm_entries, const FnmFolders& fnm = {});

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
                                        std::optional<std::string_view> profile,
                                        const FnmFolders& fnm = {});

/// The runtimes that the pieces of `found`'s search path after its own hold, in order, checked
/// as find_runtime checks them; nothing when `found.path` is no piece's runtime file. Each comes
/// as if it had been found first: its search path text is `found`'s with its piece moved to the
/// front, so that what the agents server starts through PATH finds that runtime too. Only after
/// a start has failed (a normal start never pays for it): one metadata query per later piece.
std::vector<NodeRuntime> later_runtimes(const SearchConvention& convention,
                                        const NodeRuntime& found);

/// The host's rules against this process's PATH and HOME (USERPROFILE on Windows), and on Linux
/// FNM_DIR and XDG_DATA_HOME. PATH, FNM_DIR and XDG_DATA_HOME count only when they are valid
/// Unicode (UTF-8 on Linux, UTF-16 on Windows); the profile folder is made valid by replacing
/// bad parts with U+FFFD. Any thread.
std::optional<NodeRuntime> find_node();

/// find_node() with `path_value` searched in place of this process's PATH (the login shell's
/// merged search path, login_environment.h's node_search_path()); nothing: no PATH. Any thread.
std::optional<NodeRuntime> find_node_on_path(std::optional<std::string_view> path_value);

}  // namespace qv::supervision
