// The shell's answer to a second launch: bring the window that shows something forward.
#pragma once

#include <string_view>

#include "toolkit/application.h"

namespace qv::shell {

/// Un-minimises, shows and presents "main", else "loading", with the launch's activation
/// token (empty when it had none). Each request's failure is ignored and does not stop the
/// next; with neither window nothing happens. The launch's arguments and folder change
/// nothing. Event-loop thread.
void bring_forward(toolkit::Application& app, std::string_view activation_token);

}  // namespace qv::shell
