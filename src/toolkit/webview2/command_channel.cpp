// The page-to-host command channel. The bridge and every service script are added to each
// document with AddScriptToExecuteOnDocumentCreated; calls come through WebMessageReceived,
// and answers go back with PostWebMessageAsJson to the document that is there then.
//
// WebView2 has no script world of the shell's own: the bridge and the service scripts run
// among the page's own scripts, which can call the bridge and change it. So nothing the page
// sends is trusted to say who sent it: a call is judged by the event's Source, the address of
// the sending document as the browser process knows it, and only calls of the top document
// arrive here at all (a frame's postMessage goes to frame events, which the backend does not
// ask for; the bridge in a frame refuses at once).
#include "toolkit/webview2/command_channel.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <thread>

#include "os/wide_win32.h"
#include "toolkit/webview2/co_string.h"
#include "toolkit/webview2/native_window.h"
#include "toolkit/webview2/webview2_backend.h"

namespace qv::toolkit::webview2 {
namespace {

// `__QV__.invoke` posts {qv, id, command, args (as JSON text), byUser} and returns a promise
// that the answer with the same id settles. An argument without a JSON form (a BigInt, a
// cycle, a function) is refused here, rather than reaching the host as something else. byUser
// is the page's transient user activation, and {qv, input} tells of each press of a mouse
// button or a key in the top document: the host sees no input of the browser's window. Both
// are the page's word (this world is the page's), good against a page that clicks fifty links
// from one handler, not against one that forges its messages.
constexpr char kBridgeScript[] = R"js((() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview || globalThis.__QV__) return;
  const stringify = JSON.stringify;
  const inFrame = window.top !== window;
  const pending = new Map();
  let next = 0;
  if (!inFrame) {
    const inert = new Set(["Alt", "AltGraph", "CapsLock", "Control", "Escape", "Fn", "FnLock",
                           "Hyper", "Meta", "NumLock", "OS", "ScrollLock", "Shift", "Super"]);
    const tell = (event) => { if (event.isTrusted) webview.postMessage({ qv: 1, input: true }); };
    window.addEventListener("mousedown", tell, true);
    window.addEventListener("keydown", (event) => {
      if (!event.repeat && !inert.has(event.key)) tell(event);
    }, true);
  }
  webview.addEventListener("message", (event) => {
    const answer = event.data;
    if (!answer || typeof answer !== "object" || answer.qv !== 1) return;
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok) call.resolve(answer.value);
    else call.reject(new Error(String(answer.error)));
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    command = String(command);
    if (inFrame) {
      reject(new Error("command refused: frames cannot call commands"));
      return;
    }
    let json;
    try { json = args === undefined ? "null" : stringify(args); } catch (_) {}
    if (typeof json !== "string") {
      reject(new TypeError("the argument of " + command + " cannot be sent as JSON"));
      return;
    }
    const id = ++next;
    pending.set(id, { resolve, reject });
    const activation = navigator.userActivation;
    const byUser = activation ? activation.isActive === true : false;
    webview.postMessage({ qv: 1, id, command, args: json, byUser });
  });
  Object.defineProperty(globalThis, "__QV__", { value: Object.freeze({ invoke }) });
})();)js";

/// Sends the answer to call `id` to the view of `channel`, if it is still there. Loop thread.
void post_answer(const CommandChannel& channel, double id, const CommandReply& reply) {
  if (channel.view == nullptr) return;
  nlohmann::json answer = {{"qv", 1}, {"id", id}, {"ok", reply.ok}};
  if (!reply.ok) {
    answer["error"] = reply.json_or_message;
  } else {
    nlohmann::json value = nlohmann::json::parse(reply.json_or_message, nullptr, false);
    if (value.is_discarded()) {
      answer["ok"] = false;
      answer["error"] = "the command's answer is not JSON";
    } else {
      answer["value"] = std::move(value);
    }
  }
  // Replacement characters for what is not UTF-8, rather than an exception.
  const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  channel.view->PostWebMessageAsJson(os::wide(text).c_str());
}

/// The backend's end of one call.
class WebMessageReply final : public CommandResponder::Target {
 public:
  WebMessageReply(WebView2Backend& backend, std::shared_ptr<CommandChannel> channel, double id)
      : backend_(backend),
        channel_(std::move(channel)),
        id_(id),
        loop_(std::this_thread::get_id()) {}
  WebMessageReply(const WebMessageReply&) = delete;
  WebMessageReply& operator=(const WebMessageReply&) = delete;

  ~WebMessageReply() override {
    if (sent_) return;
    const CommandReply unanswered = CommandReply::error("the command gave no answer");
    if (std::this_thread::get_id() == loop_) {
      post_answer(*channel_, id_, unanswered);
      return;
    }
    // The last copy was dropped on another thread: answer on the loop's thread. If the loop
    // never runs again the process is ending and the page with it.
    backend_.call_later(LoopSlot::AfterCallbacks, [channel = channel_, id = id_, unanswered] {
      post_answer(*channel, id, unanswered);
      return false;
    });
  }

  bool send(const CommandReply& reply) override {
    if (std::this_thread::get_id() != loop_ || sent_) return false;
    sent_ = true;
    post_answer(*channel_, id_, reply);
    return true;
  }

 private:
  WebView2Backend& backend_;
  std::shared_ptr<CommandChannel> channel_;
  double id_;
  std::thread::id loop_;
  bool sent_ = false;
};

}  // namespace

std::vector<std::string> command_scripts(const std::vector<std::string>& scripts) {
  std::vector<std::string> all{kBridgeScript};
  all.insert(all.end(), scripts.begin(), scripts.end());
  return all;
}

HRESULT WebViewWindow::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (!attached_) return S_OK;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&raw))) return S_OK;
  const nlohmann::json message =
      nlohmann::json::parse(os::narrow(take_string(raw)), nullptr, false);
  // Looked at member by member: nlohmann's value() throws on a member of another type.
  const auto member = [&](const char* name) {
    const auto found = message.find(name);
    return found == message.end() ? nlohmann::json() : *found;
  };
  if (!message.is_object() || member("qv") != 1) return S_OK;
  if (member("input") == true) {
    EventLoop::CallbackScope scope(backend_.loop());
    host_.user_activated();
    return S_OK;
  }
  // Not the bridge's (the page's own postMessage): no id to answer, nothing to do.
  if (!message.contains("id") || !message["id"].is_number()) return S_OK;
  const double id = message["id"].get<double>();
  auto refuse = [&](const std::string& why) {
    post_answer(*channel_, id, CommandReply::error(why));
    return S_OK;
  };
  if (!message.contains("command") || !message["command"].is_string() ||
      !message.contains("args") || !message["args"].is_string())
    return refuse("malformed command");
  const std::string command = message["command"].get<std::string>();
  const std::string args_json = message["args"].get<std::string>();
  if (!nlohmann::json::accept(args_json))
    return refuse("the argument of " + command + " cannot be sent as JSON");

  // The sender as the browser process knows it; nothing the page wrote.
  if (FAILED(args->get_Source(&raw))) return refuse("command refused: the page has no address");
  const auto page = url::Url::parse(os::narrow(take_string(raw)));
  if (!page) return refuse("command refused: the page has no address");

  EventLoop::CallbackScope scope(backend_.loop());
  const CommandCall call{.command = command,
                         .args_json = args_json,
                         .page = *page,
                         .by_user = member("byUser") == true};
  if (auto refused = host_.command_refusal(call)) return refuse(*refused);
  // The handler may keep the responder and answer after it returned; a handler that keeps
  // none and sent nothing has the call rejected when its copy goes.
  CommandResponder responder(std::make_shared<WebMessageReply>(backend_, channel_, id));
  host_.run_command(call, std::move(responder));
  return S_OK;
}

}  // namespace qv::toolkit::webview2
