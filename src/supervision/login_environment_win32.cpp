// Windows gives every program the user's environment: there is nothing to ask.
#include "supervision/login_environment.h"

namespace qv::supervision {

LoginPlan plan_login_environment() { return {.outcome = {.result = LoginResult::NotNeeded}}; }

LoginEnvironment ask_login_shell(const LoginShellAsk&) {
  return {.outcome = {.result = LoginResult::NotNeeded}};
}

Environment agents_server_overlay(const LoginEnvironment&) { return {}; }

}  // namespace qv::supervision
