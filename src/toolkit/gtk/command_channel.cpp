// The page-to-host command channel. The bridge and every service script run in a script world
// of their own, injected into the top frame only; only that world has the message handler (and
// the handler that hears of the user's presses, from a script of that world in every frame).
// The page's own scripts (and every frame inside the page) share the document with it but
// none of its globals, so they can neither call the handler nor change what the bridge sends.
// The bridge names the sender by reading its own document's address at the moment of the
// call; the view's current address is no witness, since during a load that the host started
// it already names the next page while the old one still runs.
#include "toolkit/gtk/command_channel.h"

#include <memory>
#include <thread>

#include "toolkit/gtk/native_window.h"

namespace qv::toolkit::gtk {
namespace {

/// The script world of the bridge and the service scripts.
constexpr char kScriptWorld[] = "qv-shell";
constexpr char kMessageHandler[] = "qv";
constexpr char kInputHandler[] = "qv-input";

using ReplyPtr =
    std::unique_ptr<WebKitScriptMessageReply,
                    GReleaser<WebKitScriptMessageReply, webkit_script_message_reply_unref>>;
using UserScriptPtr =
    std::unique_ptr<WebKitUserScript, GReleaser<WebKitUserScript, webkit_user_script_unref>>;

// `__QV__.invoke` posts {command, args (as JSON text), page, byUser} and returns the host's
// answer as a promise. An argument without a JSON form (a BigInt, a cycle, a function) is
// refused here, rather than reaching the host as something else. byUser is the engine's word
// on the page's user activation (a click or key press moments before), which the page cannot
// change in this world.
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
    const activation = navigator.userActivation;
    const byUser = activation ? activation.isActive === true : false;
    return handler.postMessage({ command, args: json, page: String(location.href), byUser });
  };
  Object.defineProperty(globalThis, "__QV__", { value: Object.freeze({ invoke }) });
})();)js";

// In every frame, in the bridge's world: each press of a mouse button or a key that the user
// (or an assistive technology, whose press arrives as a mouse press) made in the page tells the
// host of a new user activation. It listens first, on the window in the capture phase, where
// no script of the page can come before it or stop the event; a key held down tells once, and
// keys alone that only modify others (or Escape) tell nothing, as they activate nothing.
constexpr char kInputScript[] = R"js((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers["qv-input"];
  if (!handler) return;
  const inert = new Set(["Alt", "AltGraph", "CapsLock", "Control", "Escape", "Fn", "FnLock",
                         "Hyper", "Meta", "NumLock", "OS", "ScrollLock", "Shift", "Super"]);
  const tell = (event) => { if (event.isTrusted) handler.postMessage(null); };
  window.addEventListener("mousedown", tell, true);
  window.addEventListener("keydown", (event) => {
    if (!event.repeat && !inert.has(event.key)) tell(event);
  }, true);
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
    if (!reply_) return;
    if (std::this_thread::get_id() == loop_) {
      finish(CommandReply::error("the command gave no answer"));
      return;
    }
    // The last copy was dropped on another thread: answer on the loop's thread. If the loop
    // never runs again the process is ending and the page with it.
    struct Leftover {
      ReplyPtr reply;
      GRef<JSCContext> context;
    };
    auto leftover = std::make_unique<Leftover>(Leftover{std::move(reply_), std::move(context_)});
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          const std::unique_ptr<Leftover> left(static_cast<Leftover*>(data));
          send_reply(left->reply.get(), left->context.get(),
                     CommandReply::error("the command gave no answer"));
          return G_SOURCE_REMOVE;
        },
        leftover.release(), nullptr);
  }

  bool send(const CommandReply& answer) override {
    if (std::this_thread::get_id() != loop_ || !reply_) return false;
    finish(answer);
    return true;
  }

 private:
  void finish(const CommandReply& answer) {
    send_reply(reply_.get(), context_.get(), answer);
    reply_.reset();
  }

  ReplyPtr reply_;
  GRef<JSCContext> context_;
  std::thread::id loop_;
};

}  // namespace

GRef<WebKitUserContentManager> make_content_manager(const std::vector<std::string>& scripts) {
  GRef<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  auto add = [&](const char* source) {
    const UserScriptPtr script(webkit_user_script_new_for_world(
        source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kScriptWorld, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager.get(), script.get());
  };
  add(kBridgeScript);
  for (const auto& source : scripts) add(source.c_str());
  const UserScriptPtr input(webkit_user_script_new_for_world(
      kInputScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kScriptWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager.get(), input.get());
  // Registered in the bridge's world only: the page's own world, and every frame that has
  // no bridge, find no handler of this name.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager.get(), kMessageHandler, kScriptWorld);
  webkit_user_content_manager_register_script_message_handler_in_world(manager.get(), kInputHandler,
                                                                       kScriptWorld);
  return manager;
}

void GtkNativeWindow::on_user_input(WebKitUserContentManager*, WebKitJavascriptResult*,
                                    gpointer self) {
  // The message carries nothing: that it came is all there is to know.
  static_cast<GtkNativeWindow*>(self)->host_.user_activated();
}

gboolean GtkNativeWindow::on_command(WebKitUserContentManager*, JSCValue* message,
                                     WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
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

  GRef<JSCValue> by_user(jsc_value_object_get_property(message, "byUser"));
  const CommandCall call{.command = *command,
                         .args_json = *args,
                         .page = *page,
                         .by_user = by_user && jsc_value_is_boolean(by_user.get()) &&
                                    jsc_value_to_boolean(by_user.get())};
  if (auto refused = w->host_.command_refusal(call)) return refuse(*refused);
  // The handler may keep the responder and answer after it returned; a handler that keeps
  // none and sent nothing has the call rejected when its copy goes.
  CommandResponder responder(std::make_shared<ScriptReply>(reply, jsc_value_get_context(message),
                                                           std::this_thread::get_id()));
  w->host_.run_command(call, std::move(responder));
  return TRUE;
}

}  // namespace qv::toolkit::gtk
