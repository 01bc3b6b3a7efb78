// The page-to-host command channel. The bridge and every service script run in a script world
// of their own, injected into the top frame only; only that world has the message handler.
// The page's own scripts (and every frame inside the page) share the document with it but
// none of its globals, so they can neither call the handler nor change what the bridge sends.
// The bridge names the sender by reading its own document's address at the moment of the
// call; the view's current address is no witness, since during a load that the host started
// it already names the next page while the old one still runs.
#include <algorithm>
#include <memory>
#include <thread>

#include "toolkit/command_origin.h"
#include "toolkit/gtk/window.h"

namespace qv::toolkit::gtk {
namespace {

/// The script world of the bridge and the service scripts.
constexpr char kScriptWorld[] = "qv-shell";
constexpr char kMessageHandler[] = "qv";

// `__QV__.invoke` posts {command, args (as JSON text), page} and returns the host's answer as
// a promise. An argument without a JSON form (a BigInt, a cycle, a function) is refused here,
// rather than reaching the host as something else.
constexpr char kBridgeScript[] = R"js((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qv;
  if (!handler || globalThis.__QV__) return;
  const stringify = JSON.stringify;
  const invoke = async (command, args) => {
    command = String(command);
    let json;
    try { json = args === undefined ? "null" : stringify(args); } catch (_) {}
    if (typeof json !== "string")
      throw new TypeError("the argument of " + command + " cannot be sent as JSON");
    return handler.postMessage({ command, args: json, page: String(location.href) });
  };
  Object.defineProperty(globalThis, "__QV__", { value: Object.freeze({ invoke }) });
})();)js";

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  GRef<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  GUniquePtr<char> text(jsc_value_to_string(value.get()));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

/// The argument's JSON text, or nothing when it is missing or is not JSON.
std::optional<std::string> args_json(JSCValue* message) {
  const auto text = string_property(message, "args");
  if (!text) return std::nullopt;
  JSCContext* context = jsc_value_get_context(message);
  GRef<JSCValue> parsed(jsc_value_new_from_json(context, text->c_str()));
  if (!parsed) {
    // Left pending, the parse error would stay on a context that serves every later call.
    jsc_context_clear_exception(context);
    return std::nullopt;
  }
  return text;
}

void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, const CommandReply& answer) {
  if (!answer.ok) {
    webkit_script_message_reply_return_error_message(reply, answer.json_or_message.c_str());
    return;
  }
  GRef<JSCValue> value(jsc_value_new_from_json(context, answer.json_or_message.c_str()));
  if (!value) {
    // Left pending, the parse error would stay on a context that serves every later call.
    jsc_context_clear_exception(context);
    webkit_script_message_reply_return_error_message(reply, "the command's answer is not JSON");
    return;
  }
  webkit_script_message_reply_return_value(reply, value.get());
}

/// The backend's end of one call: WebKit's reply and the script context to build values in.
/// Both belong to the event-loop thread.
class ScriptReply final : public CommandResponder::Target {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context, std::thread::id loop)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GRef<JSCContext>::retain(context)),
        loop_(loop) {}

  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

  ~ScriptReply() override {
    if (reply_ == nullptr) return;
    if (std::this_thread::get_id() == loop_) {
      finish(CommandReply::error("the command gave no answer"));
      return;
    }
    // The last copy was dropped on another thread: answer on the loop's thread. If the loop
    // never runs again the process is ending and the page with it.
    struct Leftover {
      WebKitScriptMessageReply* reply;
      GRef<JSCContext> context;
    };
    auto leftover = std::make_unique<Leftover>(Leftover{reply_, std::move(context_)});
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          const std::unique_ptr<Leftover> left(static_cast<Leftover*>(data));
          send_reply(left->reply, left->context.get(),
                     CommandReply::error("the command gave no answer"));
          webkit_script_message_reply_unref(left->reply);
          return G_SOURCE_REMOVE;
        },
        leftover.release(), nullptr);
  }

  bool send(const CommandReply& answer) override {
    if (std::this_thread::get_id() != loop_ || reply_ == nullptr) return false;
    finish(answer);
    return true;
  }

 private:
  void finish(const CommandReply& answer) {
    send_reply(reply_, context_.get(), answer);
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

  WebKitScriptMessageReply* reply_;
  GRef<JSCContext> context_;
  std::thread::id loop_;
};

}  // namespace

void GtkApp::add_command(std::string name, CommandHandler handler) {
  if (commands_.find(name) != commands_.end()) {
    // Two services answering one name would have the later silently replace the earlier.
    if (!command_error_) command_error_ = Error{"the command \"" + name + "\" is added twice"};
    return;
  }
  commands_.emplace(std::move(name), std::move(handler));
}

Status GtkApp::grant_command(std::string_view command, std::vector<std::string> origins) {
  if (Status status = check_thread(); !status) return status;
  auto it = granted_.find(command);
  if (it == granted_.end()) {
    granted_.emplace(std::string(command), std::move(origins));
  } else {
    it->second = std::move(origins);
  }
  return ok_status();
}

GRef<WebKitUserContentManager> GtkApp::make_content_manager() {
  GRef<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  auto add = [&](const char* source) {
    WebKitUserScript* script = webkit_user_script_new_for_world(
        source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kScriptWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager.get(), script);
    webkit_user_script_unref(script);
  };
  add(kBridgeScript);
  for (const auto& source : page_scripts_) add(source.c_str());
  // Registered in the bridge's world only: the page's own world, and every frame that has
  // no bridge, find no handler of this name.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager.get(), kMessageHandler, kScriptWorld);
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
  const auto command = string_property(message, "command");
  const auto page_text = string_property(message, "page");
  if (!command || !page_text) return refuse("malformed command");
  const auto page = url::Url::parse(*page_text);
  if (!page) return refuse("command refused: the page has no address");
  const auto args = args_json(message);
  if (!args) return refuse("the argument of " + *command + " cannot be sent as JSON");

  const std::string origin = command_origin(*page);
  auto granted = app->granted_.find(*command);
  const bool permitted =
      command_permitted(app->config_.permissions, *command, origin) ||
      (granted != app->granted_.end() &&
       std::find(granted->second.begin(), granted->second.end(), origin) != granted->second.end());
  if (!permitted) return refuse("command " + *command + " is not allowed from " + origin);
  auto handler = app->commands_.find(*command);
  if (handler == app->commands_.end()) return refuse("unknown command " + *command);

  const CommandCall call{*command, *args, *page};
  // The handler may keep the responder and answer after it returned; a handler that keeps
  // none and sent nothing has the call rejected when its copy goes.
  CommandResponder responder(
      std::make_shared<ScriptReply>(reply, jsc_value_get_context(message), app->loop_thread_));
  // A copy of the handler: the handler may destroy windows, never the command table, but a
  // copy costs little and keeps the callee alive whatever it does.
  const CommandHandler run = handler->second;
  run(app->shared_from_this(), call, std::move(responder));
  return TRUE;
}

}  // namespace qv::toolkit::gtk
