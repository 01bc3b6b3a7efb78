// The page-to-host command channel: a page calls `window.__QV__.invoke(command, args)`, the
// host checks the command's permission for the calling page and answers the promise.
#include "toolkit/command_origin.h"
#include "toolkit/gtk/window.h"

namespace qv::toolkit::gtk {
namespace {

std::optional<url::Url> parse_uri(const char* uri) {
  if (uri == nullptr) return std::nullopt;
  return url::Url::parse(uri);
}

// The bridge every page gets before its own scripts: a frozen `__QV__.invoke` that posts to
// the host and returns the host's answer as a promise.
constexpr char kBridgeScript[] = R"js((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qv;
  if (!handler || window.__QV__) return;
  const invoke = (command, args) =>
    handler.postMessage({ command: String(command), args: args === undefined ? null : args });
  Object.defineProperty(window, "__QV__", { value: Object.freeze({ invoke }) });
})();)js";

constexpr char kMessageHandler[] = "qv";

}  // namespace

void GtkApp::add_command(std::string name, CommandHandler handler) {
  commands_[std::move(name)] = std::move(handler);
}

GRef<WebKitUserContentManager> GtkApp::make_content_manager() {
  GRef<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  auto add = [&](const char* source) {
    WebKitUserScript* script = webkit_user_script_new(
        source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager.get(), script);
    webkit_user_script_unref(script);
  };
  add(kBridgeScript);
  for (const auto& source : page_scripts_) add(source.c_str());
  // Each view has a manager of its own, so that a command is always traced to the view, and
  // so to the page, that sent it.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager.get(),
                                                                         kMessageHandler, nullptr);
  return manager;
}

gboolean GtkApp::on_command(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GtkApp* app = w->app;
  auto refuse = [reply](const std::string& why) {
    webkit_script_message_reply_return_error_message(reply, why.c_str());
    return TRUE;
  };

  if (!jsc_value_is_object(message)) return refuse("malformed command");
  GRef<JSCValue> command_value(jsc_value_object_get_property(message, "command"));
  GRef<JSCValue> args_value(jsc_value_object_get_property(message, "args"));
  if (!command_value || !jsc_value_is_string(command_value.get()))
    return refuse("malformed command");
  GUniquePtr<char> command(jsc_value_to_string(command_value.get()));
  GUniquePtr<char> args(args_value ? jsc_value_to_json(args_value.get(), 0) : nullptr);

  const auto page = parse_uri(webkit_web_view_get_uri(w->view));
  if (!page) return refuse("command refused: the page has no address");
  const std::string origin = command_origin(*page);
  if (!command_permitted(app->config_.permissions, command.get(), origin))
    return refuse(std::string("command ") + command.get() + " is not allowed from " + origin);
  auto handler = app->commands_.find(std::string_view(command.get()));
  if (handler == app->commands_.end())
    return refuse(std::string("unknown command ") + command.get());

  const CommandCall call{command.get(), args ? std::string_view(args.get()) : "null", *page};
  const CommandReply answer = handler->second(app->shared_from_this(), call);
  if (!answer.ok) return refuse(answer.json_or_message);
  GRef<JSCValue> result(
      jsc_value_new_from_json(jsc_value_get_context(message), answer.json_or_message.c_str()));
  if (!result) return refuse("the command's answer is not JSON");
  webkit_script_message_reply_return_value(reply, result.get());
  return TRUE;
}

}  // namespace qv::toolkit::gtk
