#include "os/own_variables_posix.h"

#include <algorithm>
#include <cstdlib>

namespace qv::os {
namespace {

std::vector<UsersVariable>& remembered() {
  static std::vector<UsersVariable> variables;
  return variables;
}

}  // namespace

void set_own_variable(const std::string& name, const std::string& value) {
  std::vector<UsersVariable>& variables = remembered();
  if (std::none_of(variables.begin(), variables.end(),
                   [&](const UsersVariable& known) { return known.name == name; })) {
    const char* users = std::getenv(name.c_str());
    variables.push_back({name, users ? std::optional<std::string>(users) : std::nullopt});
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

const std::vector<UsersVariable>& users_variables() { return remembered(); }

}  // namespace qv::os
