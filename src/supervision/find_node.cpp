/*
 * Turns PATH text, the profile folder and fnm's folders into an ordered list of folders, then
 * probes them on disk for a runnable Node.js file. Control runs from find_node through
 * find_node_on_path, which read the environment, into find_runtime, which lists nvm's versions,
 * calls search_directories and makes the results absolute. The joined list travels with the
 * runtime as its search path, and later_runtimes splits that same text to find alternatives after
 * the one already found. The helpers up to join_search_path work on text alone, and the
 * conventions are constants, so no mutable state is shared between calls.
 */
#include "supervision/find_node.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "os/environment.h"
#include "process/process.h"
#include "text/utf8.h"

namespace qv::supervision {
namespace {

// Compares exact text, and the first occurrence keeps its place, so order is priority. "/a" and
// "/a/" count as two entries here.
void add_unique(std::vector<std::string>& list, std::string entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
}

// The pieces are views into `text`, so the string behind it must outlive them. Empty pieces are
// kept: "a::b" gives "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// Compares as unsigned numbers element by element; a proper prefix is the smaller.
bool greater_key(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  // The ranges are passed in reverse because "b is less than a" is the same as "a is greater than
  // b": {20} beats {18, 9}, and {20, 1} beats {20}.
  return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

}  // namespace

const SearchConvention& linux_convention() {
  static const SearchConvention convention{
      .list_separator = ':',
      .path_separators = "/",
      .profile_entries = {"/.npm-global/bin", "/.local/bin"},
      .fixed_entries = {"/usr/local/bin", "/usr/bin"},
      .runtime_name = "node",
      .version_managers = true,
  };
  return convention;
}

const SearchConvention& windows_convention() {
  // version_managers keeps its default of false, so search_directories skips the Volta, fnm, asdf
  // and mise folders under this convention.
  static const SearchConvention convention{
      .list_separator = ';',
      .path_separators = "\\/",
      .profile_entries = {"\\AppData\\Roaming\\npm", "\\.local\\bin"},
      .fixed_entries = {"C:\\Program Files\\nodejs"},
      .runtime_name = "node.exe",
  };
  return convention;
}

const SearchConvention& host_convention() {
  return os::host_is_windows() ? windows_convention() : linux_convention();
}

// "v20.11.1" gives {20, 11, 1}. A name without a usable number, such as "system", gives an empty
// key.
std::vector<std::uint64_t> version_key(std::string_view name) {
  while (!name.empty() && name.front() == 'v') name.remove_prefix(1);
  std::vector<std::uint64_t> key;
  for (std::string_view piece : split(name, '.')) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) continue;
    std::uint64_t value = 0;
    bool good = true;
    for (char c : piece) {
      if (c < '0' || c > '9') {
        good = false;
        break;
      }
      const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, since unsigned overflow would wrap silently to a small number.
      // With value 1844674407370955161, a digit of 5 lands exactly on UINT64_MAX and passes, while
      // a digit of 6 is refused.
      if (value > (UINT64_MAX - digit) / 10) {
        good = false;
        break;
      }
      value = value * 10 + digit;
    }
    // A dropped piece leaves no zero behind, so later numbers move up: "v1.x.3" gives {1, 3}, and
    // "v18.0.0-rc1" gives {18, 0}.
    if (good) key.push_back(value);
  }
  return key;
}

std::optional<std::size_t> choose_nvm_version(const std::vector<std::string>& names) {
  std::optional<std::size_t> chosen;
  std::vector<std::uint64_t> best;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto key = version_key(names[i]);
    // The test on `chosen` lets the first entry in even when its key is empty, because an empty
    // key is greater than nothing. Numeric keys put "v10.0.0" above "v9.0.0", which text order
    // would reverse.
    if (!chosen || greater_key(key, best)) {
      chosen = i;
      best = std::move(key);
    }
  }
  return chosen;
}

std::string join_path(const SearchConvention& convention, std::string_view base,
                      std::string_view rest) {
  std::string joined(base);
  // An existing trailing separator may be any of the convention's, but the one inserted is the
  // first: on Windows "C:/x/" is left alone, while "C:/x" gains a backslash. `rest` is appended
  // unexamined, so it should not begin with a separator.
  if (!joined.empty() && convention.path_separators.find(joined.back()) == std::string_view::npos)
    joined += convention.path_separators.front();
  joined += rest;
  return joined;
}

std::string nvm_versions_directory(const SearchConvention& convention, std::string_view profile) {
  return join_path(convention, profile, ".nvm/versions/node");
}

std::vector<std::string> search_directories(
    const SearchConvention& convention, std::optional<std::string_view> path_value,
    std::optional<std::string_view> profile,
    const std::optional<std::vector<std::string>>& nvm_entries, const FnmFolders& fnm) {
  std::vector<std::string> list;
  // Empty PATH pieces, which POSIX shells read as the working folder, are skipped.
  if (path_value)
    for (std::string_view piece : split(*path_value, convention.list_separator))
      if (!piece.empty()) add_unique(list, std::string(piece));
  if (profile) {
    for (const auto& entry : convention.profile_entries)
      add_unique(list, std::string(*profile) + entry);
    // choose_nvm_version returns an index into these names. For profile "/home/u" and the name
    // "v20.11.1" the entry becomes "/home/u/.nvm/versions/node/v20.11.1/bin".
    if (nvm_entries) {
      if (auto chosen = choose_nvm_version(*nvm_entries)) {
        const std::string versions = nvm_versions_directory(convention, *profile);
        add_unique(
            list,
            join_path(convention, join_path(convention, versions, (*nvm_entries)[*chosen]), "bin"));
      }
    }
  }
  if (convention.version_managers) {
    // A Node.js the user chose with a version manager wins over an older one of the system.
    if (profile) add_unique(list, join_path(convention, *profile, ".volta/bin"));
    constexpr std::string_view kFnmDefault = "aliases/default/bin";
    if (fnm.fnm_dir) {
      add_unique(list, join_path(convention, *fnm.fnm_dir, kFnmDefault));
    } else {
      if (fnm.data_home)
        add_unique(
            list, join_path(convention, join_path(convention, *fnm.data_home, "fnm"), kFnmDefault));
      else if (profile)
        add_unique(list, join_path(convention, join_path(convention, *profile, ".local/share/fnm"),
                                   kFnmDefault));
      if (profile)
        add_unique(list,
                   join_path(convention, join_path(convention, *profile, ".fnm"), kFnmDefault));
    }
    if (profile) {
      add_unique(list, join_path(convention, *profile, ".asdf/shims"));
      add_unique(list, join_path(convention, *profile, ".local/share/mise/shims"));
    }
  }
  // A fixed folder that PATH already named stays at its earlier position; these entries fill in
  // just what is missing.
  for (const auto& entry : convention.fixed_entries) add_unique(list, entry);
  return list;
}

std::string join_search_path(const SearchConvention& convention,
                             const std::vector<std::string>& directories) {
  std::string text;
  for (std::size_t i = 0; i < directories.size(); ++i) {
    if (i > 0) text += convention.list_separator;
    text += directories[i];
  }
  return text;
}

std::optional<NodeRuntime> find_runtime(const SearchConvention& convention,
                                        std::optional<std::string_view> path_value,
                                        std::optional<std::string_view> profile,
                                        const FnmFolders& fnm) {
  std::optional<std::vector<std::string>> nvm_entries;
  if (profile) {
    // The error_code form keeps a missing nvm folder from throwing. `nvm_entries` then stays
    // empty, and the search goes on without nvm.
    std::error_code error;
    std::filesystem::directory_iterator listing(
        process::native_path(nvm_versions_directory(convention, *profile)), error);
    if (!error) {
      nvm_entries.emplace();
      // An entry that cannot be read ends the listing there; what was read still counts.
      while (listing != std::filesystem::directory_iterator()) {
        nvm_entries->push_back(
            text::to_utf8_lossy(process::native_text(listing->path().filename())));
        if (listing.increment(error); error) break;
      }
    }
  }
  // The agents server runs in the profile folder, not in this one: a relative folder is taken
  // from this process's working folder now, so that the file checked, the file run and the
  // child's PATH all name the same place. A relative folder with no working folder to take it
  // from names nothing that could be checked, and is left out.
  std::vector<std::string> directories;
  for (const std::string& directory :
       search_directories(convention, path_value, profile, nvm_entries, fnm)) {
    std::error_code error;
    const std::filesystem::path full = process::full_path(process::native_path(directory), error);
    // Duplicates are checked again because different spellings can meet once absolute: with
    // working folder "/w", both "bin" and "/w/bin" become "/w/bin".
    if (!error) add_unique(directories, process::native_text(full));
  }
  NodeRuntime runtime{.search_path = join_search_path(convention, directories)};
  // Candidates come from splitting the joined text, not from `directories`, so the winner's path
  // is built from a piece of the very search path returned with it. later_runtimes depends on that
  // to locate it again.
  for (std::string_view piece : split(runtime.search_path, convention.list_separator)) {
    std::filesystem::path candidate =
        process::native_path(join_path(convention, piece, convention.runtime_name));
    if (process::is_runnable_file(candidate)) {
      runtime.path = std::move(candidate);
      return runtime;
    }
  }
  return std::nullopt;
}

std::vector<NodeRuntime> later_runtimes(const SearchConvention& convention,
                                        const NodeRuntime& found) {
  const std::vector<std::string_view> pieces = split(found.search_path, convention.list_separator);
  // Must build the path exactly as find_runtime does, because the search below recognises the
  // found runtime by comparing native path text.
  auto runtime_in = [&](std::string_view piece) {
    return process::native_path(join_path(convention, piece, convention.runtime_name));
  };
  std::size_t first = 0;
  while (first < pieces.size() && runtime_in(pieces[first]).native() != found.path.native())
    ++first;
  std::vector<NodeRuntime> later;
  // When no piece matched, `first` equals the size, so the loop does not run and the result is
  // empty.
  for (std::size_t i = first + 1; i < pieces.size(); ++i) {
    std::filesystem::path candidate = runtime_in(pieces[i]);
    // "/a" and "/a/" name the same file: asking it again would only repeat its answer.
    if (candidate.native() == found.path.native() || !process::is_runnable_file(candidate))
      continue;
    // With search path "/a:/b:/c" and the runtime found in "/a", the piece "/c" yields "/c:/a:/b".
    // Pieces are skipped by index, so the others keep their relative order, including those before
    // the found one.
    std::string search_path(pieces[i]);
    for (std::size_t j = 0; j < pieces.size(); ++j) {
      if (j == i) continue;
      search_path += convention.list_separator;
      search_path += pieces[j];
    }
    later.push_back({.path = std::move(candidate), .search_path = std::move(search_path)});
  }
  return later;
}

std::optional<NodeRuntime> find_node() {
  // Kept in a local because find_node_on_path receives a view of this text, which must last for
  // the whole call.
  const std::optional<std::string> path_value = os::environment_text("PATH");
  return find_node_on_path(path_value);
}

std::optional<NodeRuntime> find_node_on_path(std::optional<std::string_view> path_value) {
  const std::optional<std::string> profile = os::environment_text_lossy(os::profile_variable());
  FnmFolders fnm;
  if (!os::host_is_windows()) {
    fnm.fnm_dir = os::environment_text("FNM_DIR");
    // An empty value has to count as unset: join_path would otherwise produce the relative
    // "aliases/default/bin", and search_directories would pass over the default fnm folders.
    if (fnm.fnm_dir && fnm.fnm_dir->empty()) fnm.fnm_dir.reset();
    fnm.data_home = os::environment_text("XDG_DATA_HOME");
    if (fnm.data_home && fnm.data_home->front() != '/') fnm.data_home.reset();  // the XDG rule
  }
  return find_runtime(host_convention(), path_value, profile, fnm);
}

}  // namespace qv::supervision
