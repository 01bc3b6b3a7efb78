#include "shell/second_instance.h"

#include "shell/windows.h"

namespace qv::shell {

void bring_forward(toolkit::Application& app, std::string_view activation_token) {
  for (std::string_view label : {kMainLabel, kLoadingLabel}) {
    if (!app.has_window(label)) continue;
    (void)app.unminimize(label);
    (void)app.show(label);
    (void)app.present(label, activation_token);
    return;
  }
}

}  // namespace qv::shell
