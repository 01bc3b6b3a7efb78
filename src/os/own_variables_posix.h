// Variables this process sets for itself and for the helper processes of the libraries it uses
// (the web engine's, which inherit its environment), while the programs it starts itself (the
// agents server, the desktop's handlers) get them as the user had them.
//
// POSIX only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::os {

/// A variable as the user had it: its value, or nullopt when it was not set.
struct UsersVariable {
  std::string name;
  std::optional<std::string> value;
};

/// Sets `name` to `value` in this process's environment and remembers what the user had (the
/// first time a name is set). Main thread, before any other thread exists (setenv is not
/// thread-safe).
void set_own_variable(const std::string& name, const std::string& value);

/// Every variable set_own_variable() changed, as the user had it. Any thread, once the threads
/// that read it were started after the variables were set.
const std::vector<UsersVariable>& users_variables();

}  // namespace qv::os
