// The stand-in's COM objects (environment, controller, webview, settings, event arguments, web
// resource request and response) and the commands a test gives it. See standin.h.
#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "standin.h"
#include "toolkit/webview2/webview2_sdk.h"

using nlohmann::json;

namespace qv::standin {
namespace {

// --- Small helpers ----------------------------------------------------------------------------

/// A counted reference to a COM object.
template <class T>
class Ref {
 public:
  Ref() = default;
  // With add set, the Ref takes a reference of its own; with add false it adopts the one the
  // caller already holds. A Com object is born with a count of 1, so Ref<X>(new X(), false) leaves
  // it at 1, while add left true would leave it at 2 and the object would outlive its last Ref.
  explicit Ref(T* object, bool add = true) : object_(object) {
    if (object_ != nullptr && add) object_->AddRef();
  }
  // Delegates to the pointer constructor with add at its default, so a copy counts as one more
  // reference. Lambdas that capture a Ref by value keep their object alive this way until the
  // lambda itself is destroyed.
  Ref(const Ref& other) : Ref(other.object_) {}
  // The parameter is taken by value, so the new object is already counted when the swap happens.
  // The old object leaves with the parameter and is released on return, which also makes assigning
  // a Ref to itself work.
  Ref& operator=(Ref other) {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ != nullptr) object_->Release();
  }
  // The pointer is lent without a count. A method that passes it out through a COM out-parameter
  // must call AddRef itself, as get_Settings and get_CoreWebView2 do, because the receiver will
  // call Release.
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

/// A string handed out through LPWSTR*: the caller frees it with CoTaskMemFree.
HRESULT hand_out(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  // The terminator is part of the copy: "GET" takes 4 characters of 2 bytes, so 8 bytes. c_str()
  // supplies that last zero to the memcpy below.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// Folds one character at a time, so the length does not change. Header names and the http scheme
// test are compared through it; the filter patterns in matches() are not.
std::wstring lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

/// WebView2's filter patterns: `*` stands for any run of characters.
bool matches(const std::wstring& pattern, const std::wstring& text) {
  // A greedy match with a single point of return: star is the place of the last `*` in the
  // pattern, mark the place in the text where its run ends for now. Everything but `*` is literal
  // and case counts. With "a*c" and "abcc", the star first covers nothing, then "b", then "bc",
  // and the final "c" matches the end.
  std::size_t p = 0, t = 0, star = std::wstring::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::wstring::npos) {
      // A mismatch after a star lets that star swallow one more character and tries the rest of
      // the pattern again from there. Going back to the latest star is enough, since an earlier
      // one could gain nothing that the later one cannot cover.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

// One count for the events of all views and controllers, starting at 1, so a token of 0 is not one
// that was handed out. It is a plain static without a lock, which suits handlers added on the UI
// thread.
INT64 next_token() {
  static INT64 token = 0;
  return ++token;
}

/// The IUnknown of every stand-in object: one interface chain (each later version derives from
/// the one before, so one pointer serves them all), QueryInterface answering exactly `Also`.
template <class Top, class... Also>
class Com : public Top {
 public:
  // On success the caller owns the reference added here. On an unknown interface the out pointer
  // is set to null as well, so a caller that tests the pointer and not the result sees the failure
  // too.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // The fold compares the id with each interface in Also. Top's base interfaces are not found by
    // themselves: a class whose Top derives from an older version has to list that version in Also
    // too, or a query for it gets E_NOINTERFACE.
    if (iid == IID_IUnknown || ((iid == __uuidof(Also)) || ...)) {
      *out = static_cast<Top*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    // Interlocked because references cross threads: the detached thread that WebView::load starts
    // for a GET holds a Ref to the view and lets go of it there.
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result is kept in a local because the object, refs_ included, may be gone after the
    // delete below; the return may then read only this copy.
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  // After every slot of the interfaces: it moves none of them.
  virtual ~Com() = default;

 private:
  // The creator's own reference. It is either adopted by a Ref with add false or passed straight
  // to the program, as CreateWebResourceResponse and GetDeferral do.
  LONG refs_ = 1;
};

/// A method of the runtime's interfaces that the stand-in does not offer, with its parameter
/// types as the SDK declares them.
#define QV_UNUSED(name, parameters) \
  HRESULT STDMETHODCALLTYPE name parameters override { return E_NOTIMPL; }

/// The handlers of one event, called in the order they were added.
template <class Handler>
class Handlers {
 public:
  // The list holds a reference to the handler, so the program may drop its own right after adding
  // it. A handler added twice gets two entries and is called twice. The token is optional and is
  // written only when the caller gave room for it.
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr) return E_POINTER;
    const INT64 value = next_token();
    list_.emplace_back(value, Ref<Handler>(handler));
    if (token != nullptr) token->value = value;
    return S_OK;
  }
  // Runs the handlers synchronously, one after the other on the caller's thread, with the same
  // args object. The raiser can therefore read what they decided, such as cancelled() or
  // handled(), as soon as this returns. What Invoke returns is ignored.
  template <class Sender, class Args>
  void raise(Sender* sender, Args* args) {
    auto copy = list_;  // a handler may add another
    for (auto& entry : copy) entry.second->Invoke(sender, args);
  }
  std::size_t size() const { return list_.size(); }

 private:
  std::vector<std::pair<INT64, Ref<Handler>>> list_;
};

// --- Runtime state ----------------------------------------------------------------------------

class Environment;
class WebView;
// Declared ahead because Environment's member functions, written inside the class, call these two
// before their definitions further down.
int whole_number(const wchar_t* name);
void record_release();

// The state of the whole process, shared by the exports, the COM objects and the control commands.
// ensure_window fills in window and thread first; post() needs the window, and on_ui_thread()
// compares with the thread. The rest has no lock and relies on work from other threads coming back
// through post().
struct Runtime {
  HWND window = nullptr;
  DWORD thread = 0;
  // Replaced as a whole by each call of CreateCoreWebView2EnvironmentWithOptions; record_release
  // later adds "released_with" to it. The state command returns it as it stands.
  json environment = json::object();
  Ref<Environment> environment_object;  // the one made, kept for the record like the views
  // Entries are added and not removed, closed views included. That is why find_view may return a
  // plain pointer and why a test can still read the record of a view the program has closed.
  std::vector<Ref<WebView>> views;      // every view made, kept for the record
  // Counts the controller requests whose task found the parent window alive, the ones made to fail
  // included. QV_STANDIN_FAIL_CONTROLLERS is compared with this count.
  int controller_requests = 0;
  int next_view = 1;
  UINT64 next_navigation = 1;
  // Raised by WebView::wrong_thread and by CreateCoreWebView2Controller. The refusal in
  // ensure_window, when a second thread asks for an environment, is not counted here.
  int wrong_thread_calls = 0;
};

Runtime& runtime() {
  static Runtime* state = new Runtime();  // never destroyed: the DLL stays loaded
  return *state;
}

// Before ensure_window has run, thread is 0, which is no running program thread's id, so the
// answer is false then.
bool on_ui_thread() { return GetCurrentThreadId() == runtime().thread; }

// The message post() uses, with a heap-allocated std::function in lparam. It shares the window
// with kControlMessage, so the two numbers have to differ. WM_APP begins the range Windows leaves
// to programs for their own messages.
constexpr UINT kRunMessage = WM_APP + 0x50;

// The place where both kinds of outside work reach the UI thread: tasks from post() and commands
// from the control channel. It runs only while the program's own message loop does, so a program
// that stops pumping delays both.
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunMessage) {
    // Takes over the function that post() allocated; it is freed when this block ends, after the
    // task has run.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  if (message == kControlMessage) {
    // The command is borrowed. run_on_ui_thread allocated it, reads the reply after this returns
    // and deletes it, so it must not be freed here.
    auto* command = reinterpret_cast<Command*>(lparam);
    // The json accessors used in control() throw on a missing key or a wrong type, for example
    // {"cmd": "navigate_page"} without "uri". Caught here, that becomes an error reply and does
    // not pass through the window procedure into the system's message dispatch.
    try {
      command->reply = control(command->request);
    } catch (const std::exception& error) {
      command->reply = {{"error", error.what()}};
    }
    return 1;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The first call decides which thread is the UI thread. Later calls change nothing and only answer
// whether they come from that same thread. A failed window creation leaves window null, so a later
// call tries again.
bool ensure_window() {
  Runtime& state = runtime();
  if (state.window != nullptr) return state.thread == GetCurrentThreadId();
  WNDCLASSW type{};
  type.lpfnWndProc = window_proc;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"QvWebView2StandIn";
  RegisterClassW(&type);
  // A child of HWND_MESSAGE is a message-only window: it is not shown and gets no broadcasts, but
  // it receives posted and sent messages on the thread that created it, which is all that is
  // needed here.
  state.window = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 type.hInstance, nullptr);
  if (state.window == nullptr) return false;
  state.thread = GetCurrentThreadId();
  // Comes last because the control threads are given this window to send commands to; window and
  // thread must be set before the first command can be handled.
  start_control(state.window);
  return true;
}

/// The body of a response, read from its stream from the start (at most 1 MB).
std::string read_stream(IStream* stream) {
  std::string body;
  if (stream == nullptr) return body;
  LARGE_INTEGER start{};
  // The program may have written the stream and left its position at the end, so without this seek
  // the body would read as empty.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  char buffer[4096];
  ULONG got = 0;
  // IStream::Read can report the end with S_FALSE, which SUCCEEDED accepts, so the count of bytes
  // read is what ends the loop there.
  while (body.size() < (1u << 20) && SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) &&
         got > 0) {
    body.append(buffer, got);
  }
  // Rewound again so that whoever reads the same stream next, the program or another record(),
  // finds the whole body.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  return body;
}

// --- Event arguments --------------------------------------------------------------------------

class Deferral : public Com<ICoreWebView2Deferral, ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
  // Works once. The callback is taken out and the member cleared before it runs, so a second
  // Complete, even one made from inside the callback, is answered with ERROR_INVALID_STATE. What
  // the callback captured is released when the local goes out of scope.
  HRESULT STDMETHODCALLTYPE Complete() override {
    if (!done_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    auto done = std::move(done_);
    // A moved-from std::function is in an unspecified state, so it has to be emptied explicitly
    // for the test at the top to be reliable.
    done_ = nullptr;
    done();
    return S_OK;
  }

 private:
  std::function<void()> done_;
};

// One object serves the whole round of handlers for a navigation, so a later handler sees and can
// undo what an earlier one put in Cancel. WebView::start reads cancelled() once the round is over.
class NavigationStartingArgs : public Com<ICoreWebView2NavigationStartingEventArgs,
                                          ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, bool user, bool redirected, UINT64 id)
      : uri_(std::move(uri)), user_(user), redirected_(redirected), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = redirected_;
    return S_OK;
  }
  QV_UNUSED(get_RequestHeaders, (ICoreWebView2HttpRequestHeaders**))
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel_ = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    if (value == nullptr) return E_POINTER;
    *value = id_;
    return S_OK;
  }
  bool cancelled() const { return cancel_; }

 private:
  std::wstring uri_;
  bool user_, redirected_;
  UINT64 id_;
  bool cancel_ = false;
};

// Read-only result of a navigation. The id is the one its NavigationStarting carried, which lets
// the program pair the two when navigations overlap.
class NavigationCompletedArgs : public Com<ICoreWebView2NavigationCompletedEventArgs,
                                           ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
      : success_(success), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    if (value == nullptr) return E_POINTER;
    *value = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    if (value == nullptr) return E_POINTER;
    *value = id_;
    return S_OK;
  }

 private:
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  UINT64 id_;
};

class ResponseHeaders
    : public Com<ICoreWebView2HttpResponseHeaders, ICoreWebView2HttpResponseHeaders> {
 public:
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    // Appended without looking for an earlier header of the same name, so repeated names stay
    // separate entries in the order given.
    list.emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    if (name == nullptr || contains == nullptr) return E_POINTER;
    *contains = find(name) != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    if (name == nullptr) return E_POINTER;
    const std::wstring* found = find(name);
    if (found == nullptr) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return hand_out(*found, value);
  }
  QV_UNUSED(GetHeaders, (LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**))
  QV_UNUSED(GetIterator, (ICoreWebView2HttpHeadersCollectionIterator**))

  const std::wstring* find(const std::wstring& name) const {
    // Names are compared without regard to case, and the first match wins: with "X-A: 1" and "x-a:
    // 2" in the list, any spelling of the name finds "1". The pointer goes into the list and holds
    // only until the list changes.
    for (const auto& [key, value] : list)
      if (lower(key) == lower(name)) return &value;
    return nullptr;
  }
  std::vector<std::pair<std::wstring, std::wstring>> list;
};

class Response : public Com<ICoreWebView2WebResourceResponse, ICoreWebView2WebResourceResponse> {
 public:
  // Takes its own reference to the content stream, which may be null for a response without a
  // body. The header text is split once, here, and afterwards only the list is used.
  Response(IStream* content, int status, std::wstring reason, const std::wstring& headers)
      : content_(content), status_(status), reason_(std::move(reason)) {
    headers_ = Ref<ResponseHeaders>(new ResponseHeaders(), false);
    // "Name: value" lines separated by CR LF, as the runtime takes them.
    std::size_t start = 0;
    // For "Content-Type: text/html\r\nX: 1" the first line ends at 23 and the next starts at 25.
    // No further CR LF is found there, so the end becomes 29, the size; start then moves to 31 and
    // the loop stops.
    while (start < headers.size()) {
      std::size_t end = headers.find(L"\r\n", start);
      if (end == std::wstring::npos) end = headers.size();
      const std::wstring line = headers.substr(start, end - start);
      const std::size_t colon = line.find(L':');
      if (colon != std::wstring::npos) {
        std::wstring value = line.substr(colon + 1);
        while (!value.empty() && value.front() == L' ') value.erase(value.begin());
        headers_->list.emplace_back(line.substr(0, colon), value);
      } else if (!line.empty()) {
        headers_->list.emplace_back(line, L"");  // kept as given, for the record
      }
      start = end + 2;
    }
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (content == nullptr) return E_POINTER;
    *content = content_.get();
    // Content may be null, so the caller's reference is added only when there is a stream; a null
    // content is still S_OK.
    if (*content != nullptr) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = Ref<IStream>(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
    if (headers == nullptr) return E_POINTER;
    *headers = headers_.get();
    headers_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    if (status == nullptr) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    return hand_out(reason_, reason);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    // A std::wstring cannot be assigned from a null pointer, so a missing reason is stored as the
    // empty text.
    reason_ = reason != nullptr ? reason : L"";
    return S_OK;
  }

  // The answer in the form a test reads. Headers become an array of [name, value] pairs and not an
  // object, which keeps their order and repeated names. The body is read from the stream at the
  // time of the call.
  json record() const {
    json headers = json::array();
    for (const auto& [name, value] : headers_->list)
      headers.push_back({utf8(name.c_str()), utf8(value.c_str())});
    return {{"status", status_},
            {"reason", utf8(reason_.c_str())},
            {"headers", headers},
            {"body", read_stream(content_.get())}};
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::wstring reason_;
  Ref<ResponseHeaders> headers_;
};

// What a handler can learn about the request: its address, and the method, which is GET
// throughout. Reading headers or content answers E_NOTIMPL, so a handler that needs those fails
// here.
class Request : public Com<ICoreWebView2WebResourceRequest, ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  QV_UNUSED(put_Uri, (LPCWSTR))
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return hand_out(L"GET", method); }
  QV_UNUSED(put_Method, (LPCWSTR))
  QV_UNUSED(get_Content, (IStream**))
  QV_UNUSED(put_Content, (IStream*))
  QV_UNUSED(get_Headers, (ICoreWebView2HttpRequestHeaders**))

 private:
  std::wstring uri_;
};

class ResourceArgs : public Com<ICoreWebView2WebResourceRequestedEventArgs,
                                ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // The request is created with its count of 1 and adopted, so it lives as long as these
  // arguments, or longer if a handler keeps a reference from get_Request.
  ResourceArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(new Request(std::move(uri)), false), context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (request == nullptr) return E_POINTER;
    *request = request_.get();
    request_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    if (response == nullptr) return E_POINTER;
    *response = response_.get();
    if (*response != nullptr) (*response)->AddRef();
    // Without a response the out pointer is null and the result E_FAIL, so a handler can tell
    // whether an earlier one has answered already.
    return response_ ? S_OK : E_FAIL;
  }
  // Holds a reference to the response, so the program may release its own at once. A later call
  // replaces the earlier response, and null takes it away again.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Only our own responses (from CreateWebResourceResponse) can be recorded.
    response_ = Ref<Response>(static_cast<Response*>(response));
    return S_OK;
  }
  // Lets a handler answer after it has returned. deferred_ tells when_answered to wait; the
  // Deferral holds a reference to these arguments, so they survive until it is completed or
  // released. The caller owns the returned object.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (deferral == nullptr) return E_POINTER;
    deferred_ = true;
    Ref<ResourceArgs> self(this);
    *deferral = new Deferral([self] {
      // Set before looking for a callback, since Complete may be called while the handler is still
      // running. There is no on_done_ yet in that case, and when_answered then sees completed_ and
      // runs its callback at once.
      self->completed_ = true;
      // The callback from WebView::request holds a Ref to these same arguments, so the two keep
      // each other alive while it is stored. Moving it out and clearing the member ends that
      // circle, and the arguments can be freed afterwards.
      auto done = std::move(self->on_done_);
      self->on_done_ = nullptr;
      if (done) done();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (context == nullptr) return E_POINTER;
    *context = context_;
    return S_OK;
  }

  /// Runs `done` now, or when the handler's deferral completes.
  void when_answered(std::function<void()> done) {
    // Meant to be called once, after the handlers have been raised: only then is it known whether
    // one of them took a deferral.
    if (!deferred_ || completed_) {
      done();
    } else {
      on_done_ = std::move(done);
    }
  }
  Response* response() const { return response_.get(); }

 private:
  Ref<Request> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  Ref<Response> response_;
  bool deferred_ = false, completed_ = false;
  std::function<void()> on_done_;
};

// Carries the message as JSON text, the form the page's side sends. get_WebMessageAsJson passes
// the text on unparsed; only the string form is decoded.
class MessageArgs : public Com<ICoreWebView2WebMessageReceivedEventArgs,
                               ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::string message)
      : source_(std::move(source)), json_(std::move(message)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    return hand_out(source_, source);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* message) override {
    return hand_out(wide(json_), message);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override {
    // Parsed without exceptions: malformed text gives a discarded value, which is no string and
    // takes the same way out as an object or a number. The text "\"hi\"", quotes included, comes
    // out as hi; {"a":1} gives E_INVALIDARG and a null pointer.
    const json parsed = json::parse(json_, nullptr, false);
    if (!parsed.is_string()) {
      if (message != nullptr) *message = nullptr;
      return E_INVALIDARG;
    }
    return hand_out(wide(parsed.get<std::string>()), message);
  }

 private:
  std::wstring source_;
  std::string json_;
};

// Tells the handlers which window the page wants, and collects their decision. raise_new_window
// reads handled() after the round; a later handler can overwrite what an earlier one set.
class NewWindowArgs : public Com<ICoreWebView2NewWindowRequestedEventArgs,
                                 ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  QV_UNUSED(put_NewWindow, (ICoreWebView2*))
  QV_UNUSED(get_NewWindow, (ICoreWebView2**))
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    if (handled == nullptr) return E_POINTER;
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    if (user == nullptr) return E_POINTER;
    *user = user_;
    return S_OK;
  }
  QV_UNUSED(GetDeferral, (ICoreWebView2Deferral**))
  QV_UNUSED(get_WindowFeatures, (ICoreWebView2WindowFeatures**))
  bool handled() const { return handled_; }

 private:
  std::wstring uri_;
  bool user_;
  bool handled_ = false;
};

class ProcessFailedArgs
    : public Com<ICoreWebView2ProcessFailedEventArgs, ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Three interface versions in one chain, all three listed for QueryInterface: a program may ask
// for the second to reach Handled or the third to reach SavesInProfile. The decision is read by
// raise_permission after the handlers have run.
class PermissionArgs
    : public Com<
          ICoreWebView2PermissionRequestedEventArgs3, ICoreWebView2PermissionRequestedEventArgs,
          ICoreWebView2PermissionRequestedEventArgs2, ICoreWebView2PermissionRequestedEventArgs3> {
 public:
  PermissionArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user)
      : uri_(std::move(uri)), kind_(kind), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    if (user == nullptr) return E_POINTER;
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    if (state == nullptr) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    state_ = state;
    return S_OK;
  }
  QV_UNUSED(GetDeferral, (ICoreWebView2Deferral**))
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    if (handled == nullptr) return E_POINTER;
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* saves) override {
    if (saves == nullptr) return E_POINTER;
    *saves = saves_in_profile_.value_or(TRUE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL saves) override {
    // Stored even when it equals the default, so a test can tell a handler that asked for saving
    // from one that did not say.
    saves_in_profile_ = saves;
    return S_OK;
  }
  COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }
  /// What the handler gave put_SavesInProfile, if it called it.
  std::optional<BOOL> saves_in_profile() const { return saves_in_profile_; }

 private:
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  bool user_;
  // DEFAULT means that no handler has decided. raise_permission reports it as such and does not
  // save it.
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  BOOL handled_ = FALSE;
  std::optional<BOOL> saves_in_profile_;  // unset reads TRUE, the runtime's default
};

/// "scheme://host[:port]" of an address, as the runtime keeps a saved permission under it.
std::wstring permission_origin(const std::wstring& uri) {
  const std::size_t scheme = uri.find(L"://");
  if (scheme == std::wstring::npos) return uri;
  return uri.substr(0, uri.find_first_of(L"/?#", scheme + 3));
}

class KeyArgs : public Com<ICoreWebView2AcceleratorKeyPressedEventArgs,
                           ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  KeyArgs(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key, INT lparam)
      : kind_(kind), key_(key), lparam_(lparam) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
    if (key == nullptr) return E_POINTER;
    *key = key_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) override {
    if (lparam == nullptr) return E_POINTER;
    *lparam = lparam_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override {
    if (status == nullptr) return E_POINTER;
    // Unpacks the lparam of a Win32 key message. It is made unsigned first so that the shifts
    // bring in zeros when bit 31 is set. An lparam of 1 is one press and no flags; 0xC0000001 adds
    // WasKeyDown and IsKeyReleased, as for a key going up.
    const auto bits = static_cast<UINT32>(lparam_);
    status->RepeatCount = bits & 0xffff;
    status->ScanCode = (bits >> 16) & 0xff;
    status->IsExtendedKey = (bits >> 24) & 1;
    status->IsMenuKeyDown = (bits >> 29) & 1;
    status->WasKeyDown = (bits >> 30) & 1;
    status->IsKeyReleased = (bits >> 31) & 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    if (handled == nullptr) return E_POINTER;
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled != FALSE;
    return S_OK;
  }
  bool handled() const { return handled_; }

 private:
  COREWEBVIEW2_KEY_EVENT_KIND kind_;
  UINT key_;
  INT lparam_;
  bool handled_ = false;
};

// --- Settings ---------------------------------------------------------------------------------

class Settings : public Com<ICoreWebView2Settings6, ICoreWebView2Settings, ICoreWebView2Settings2,
                            ICoreWebView2Settings3, ICoreWebView2Settings4, ICoreWebView2Settings5,
                            ICoreWebView2Settings6> {
 public:
  // Holds what the program has set and nothing else: a setting it did not touch has no key here,
  // which a test can tell apart from one set to false.
  json values = json::object();

// Defines a setter that files the value under the property's own name: put_IsScriptEnabled(TRUE)
// sets values["IsScriptEnabled"] to true. The getters beside them answer E_NOTIMPL.
#define QV_SETTING(name)                                      \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override { \
    values[#name] = value != FALSE;                           \
    return S_OK;                                              \
  }
  QV_UNUSED(get_IsScriptEnabled, (BOOL*))
  QV_SETTING(IsScriptEnabled)
  QV_UNUSED(get_IsWebMessageEnabled, (BOOL*))
  QV_SETTING(IsWebMessageEnabled)
  QV_UNUSED(get_AreDefaultScriptDialogsEnabled, (BOOL*))
  QV_SETTING(AreDefaultScriptDialogsEnabled)
  QV_UNUSED(get_IsStatusBarEnabled, (BOOL*))
  QV_SETTING(IsStatusBarEnabled)
  QV_UNUSED(get_AreDevToolsEnabled, (BOOL*))
  QV_SETTING(AreDevToolsEnabled)
  QV_UNUSED(get_AreDefaultContextMenusEnabled, (BOOL*))
  QV_SETTING(AreDefaultContextMenusEnabled)
  QV_UNUSED(get_AreHostObjectsAllowed, (BOOL*))
  QV_SETTING(AreHostObjectsAllowed)
  QV_UNUSED(get_IsZoomControlEnabled, (BOOL*))
  QV_SETTING(IsZoomControlEnabled)
  QV_UNUSED(get_IsBuiltInErrorPageEnabled, (BOOL*))
  QV_SETTING(IsBuiltInErrorPageEnabled)
  QV_UNUSED(get_UserAgent, (LPWSTR*))
  QV_UNUSED(put_UserAgent, (LPCWSTR))
  QV_UNUSED(get_AreBrowserAcceleratorKeysEnabled, (BOOL*))
  QV_SETTING(AreBrowserAcceleratorKeysEnabled)
  QV_UNUSED(get_IsPasswordAutosaveEnabled, (BOOL*))
  QV_UNUSED(put_IsPasswordAutosaveEnabled, (BOOL))
  QV_UNUSED(get_IsGeneralAutofillEnabled, (BOOL*))
  QV_UNUSED(put_IsGeneralAutofillEnabled, (BOOL))
  QV_UNUSED(get_IsPinchZoomEnabled, (BOOL*))
  QV_SETTING(IsPinchZoomEnabled)
  QV_UNUSED(get_IsSwipeNavigationEnabled, (BOOL*))
  QV_SETTING(IsSwipeNavigationEnabled)
#undef QV_SETTING
};

// --- The webview ------------------------------------------------------------------------------

class Controller;

// Notes what the program calls in record_ and raises events towards it. A navigation runs through
// start(), load(), then commit() and complete(); load() gets its answer from the program's
// resource handlers, from a GET or from nowhere. Everything that touches record_ or raises an
// event belongs on the UI thread, so other threads come back through post().
class WebView : public Com<ICoreWebView2_11, ICoreWebView2, ICoreWebView2_2, ICoreWebView2_3,
                           ICoreWebView2_4, ICoreWebView2_5, ICoreWebView2_6, ICoreWebView2_7,
                           ICoreWebView2_8, ICoreWebView2_9, ICoreWebView2_10, ICoreWebView2_11> {
 public:
  WebView(int id, HWND parent, Environment* environment);

  // ICoreWebView2
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (settings == nullptr) return E_POINTER;
    *settings = settings_.get();
    settings_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return hand_out(source_, uri); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // Checked before anything is recorded, as record_ and the history have no lock. A refused call
    // leaves no trace in "navigate_calls".
    if (!on_ui_thread()) return wrong_thread();
    if (uri == nullptr) return E_INVALIDARG;
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // What the program had in place when it sent the view somewhere.
    record_["navigate_calls"].push_back({{"uri", utf8(uri)},
                                         {"scripts", record_["scripts"].size()},
                                         {"scripts_completed", record_["scripts_completed"]}});
    // Like the runtime: accepted at once, NavigationStarting raised later.
    Ref<WebView> self(this);
    // Copied now, because the caller's string need not outlive the call and the task runs later
    // from the message loop.
    std::wstring address = uri;
    post([self, address] { self->start(address, "program", false, false); });
    return S_OK;
  }
  QV_UNUSED(NavigateToString, (LPCWSTR))
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return starting_.add(h, t);
  }
  QV_UNUSED(remove_NavigationStarting, (EventRegistrationToken))
  QV_UNUSED(add_ContentLoading, (ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_ContentLoading, (EventRegistrationToken))
  QV_UNUSED(add_SourceChanged, (ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_SourceChanged, (EventRegistrationToken))
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* h,
                                               EventRegistrationToken* t) override {
    return history_changed_.add(h, t);
  }
  QV_UNUSED(remove_HistoryChanged, (EventRegistrationToken))
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return completed_.add(h, t);
  }
  QV_UNUSED(remove_NavigationCompleted, (EventRegistrationToken))
  QV_UNUSED(add_FrameNavigationStarting,
            (ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_FrameNavigationStarting, (EventRegistrationToken))
  QV_UNUSED(add_FrameNavigationCompleted,
            (ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_FrameNavigationCompleted, (EventRegistrationToken))
  QV_UNUSED(add_ScriptDialogOpening,
            (ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_ScriptDialogOpening, (EventRegistrationToken))
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return permission_.add(h, t);
  }
  QV_UNUSED(remove_PermissionRequested, (EventRegistrationToken))
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return process_failed_.add(h, t);
  }
  QV_UNUSED(remove_ProcessFailed, (EventRegistrationToken))
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!on_ui_thread()) return wrong_thread();
    if (script == nullptr) return E_INVALIDARG;
    // Recorded at once, while "scripts_completed" grows only when the completion handler is about
    // to be called. A Navigate between the two is therefore visible in "navigate_calls" as 1
    // script and 0 completed.
    record_["scripts"].push_back(utf8(script));
    // The id is the script's place in the list, counted from 1: the second script added gets "2".
    const std::wstring id = std::to_wstring(record_["scripts"].size());
    // Without a handler nothing is posted, and "scripts_completed" does not count the script
    // either.
    if (handler != nullptr) {
      // Later, as the runtime does: the script is in place for the documents from then on.
      Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> later(handler);
      Ref<WebView> self(this);
      post([self, later, id] {
        self->record_["scripts_completed"] = self->record_["scripts_completed"].get<int>() + 1;
        later->Invoke(S_OK, id.c_str());
      });
    }
    return S_OK;
  }
  QV_UNUSED(RemoveScriptToExecuteOnDocumentCreated, (LPCWSTR))
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (!on_ui_thread()) return wrong_thread();
    if (script == nullptr) return E_INVALIDARG;
    // The text is noted and no script is run. The handler still gets a later, successful answer,
    // "null", which is the JSON for a script without a value.
    record_["executed"].push_back(utf8(script));
    if (handler != nullptr) {
      Ref<ICoreWebView2ExecuteScriptCompletedHandler> later(handler);
      post([later] { later->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  QV_UNUSED(CapturePreview, (COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                             ICoreWebView2CapturePreviewCompletedHandler*))
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    record_["reloads"] = record_["reloads"].get<int>() + 1;
    Ref<WebView> self(this);
    // The address shown when Reload was called; a navigation that commits before the task runs
    // does not change what gets reloaded.
    const std::wstring address = source_;
    post([self, address] { self->start(address, "reload", false, false); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    if (!on_ui_thread()) return wrong_thread();
    if (message == nullptr) return E_INVALIDARG;
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Goes no further than this list. raise_message compares its length before and after an event
    // to find what the program posted in reply.
    record_["posted"].push_back(utf8(message));
    return S_OK;
  }
  QV_UNUSED(PostWebMessageAsString, (LPCWSTR))
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return message_.add(h, t);
  }
  QV_UNUSED(remove_WebMessageReceived, (EventRegistrationToken))
  QV_UNUSED(CallDevToolsProtocolMethod,
            (LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*))
  QV_UNUSED(get_BrowserProcessId, (UINT32*))
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = position_ > 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override {
    // Written as position + 1 and not as size - 1, which would wrap around while the history is
    // empty: 0 + 1 < 0 is simply false.
    if (value == nullptr) return E_POINTER;
    *value = position_ + 1 < history_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoBack() override { return go(-1); }
  HRESULT STDMETHODCALLTYPE GoForward() override { return go(+1); }
  QV_UNUSED(GetDevToolsProtocolEventReceiver,
            (LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**))
  HRESULT STDMETHODCALLTYPE Stop() override {
    // Counted for the test; a navigation already on its way goes on and completes as usual.
    record_["stops"] = record_["stops"].get<int>() + 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_window_.add(h, t);
  }
  QV_UNUSED(remove_NewWindowRequested, (EventRegistrationToken))
  QV_UNUSED(add_DocumentTitleChanged,
            (ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_DocumentTitleChanged, (EventRegistrationToken))
  QV_UNUSED(get_DocumentTitle, (LPWSTR*))
  QV_UNUSED(AddHostObjectToScript, (LPCWSTR, VARIANT*))
  QV_UNUSED(RemoveHostObjectFromScript, (LPCWSTR))
  QV_UNUSED(OpenDevToolsWindow, ())
  QV_UNUSED(add_ContainsFullScreenElementChanged,
            (ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_ContainsFullScreenElementChanged, (EventRegistrationToken))
  QV_UNUSED(get_ContainsFullScreenElement, (BOOL*))
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    return resource_.add(h, t);
  }
  QV_UNUSED(remove_WebResourceRequested, (EventRegistrationToken))
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (uri == nullptr) return E_INVALIDARG;
    // request() tries the filters in the order they were added and stops at the first that fits,
    // so adding the same one twice does not raise the event twice.
    filters_.emplace_back(uri, context);
    record_["filters"].push_back({{"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
    return S_OK;
  }
  QV_UNUSED(RemoveWebResourceRequestedFilter,
            (const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT))
  QV_UNUSED(add_WindowCloseRequested,
            (ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_WindowCloseRequested, (EventRegistrationToken))
  // ICoreWebView2_2
  QV_UNUSED(add_WebResourceResponseReceived,
            (ICoreWebView2WebResourceResponseReceivedEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_WebResourceResponseReceived, (EventRegistrationToken))
  QV_UNUSED(NavigateWithWebResourceRequest, (ICoreWebView2WebResourceRequest*))
  QV_UNUSED(add_DOMContentLoaded,
            (ICoreWebView2DOMContentLoadedEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_DOMContentLoaded, (EventRegistrationToken))
  QV_UNUSED(get_CookieManager, (ICoreWebView2CookieManager**))
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override;
  // ICoreWebView2_3
  QV_UNUSED(TrySuspend, (ICoreWebView2TrySuspendCompletedHandler*))
  QV_UNUSED(Resume, ())
  QV_UNUSED(get_IsSuspended, (BOOL*))
  QV_UNUSED(SetVirtualHostNameToFolderMapping,
            (LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND))
  QV_UNUSED(ClearVirtualHostNameToFolderMapping, (LPCWSTR))
  // ICoreWebView2_4
  QV_UNUSED(add_FrameCreated, (ICoreWebView2FrameCreatedEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_FrameCreated, (EventRegistrationToken))
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* t) override {
    // The handlers are kept and counted for the state command; nothing here raises this event.
    return download_.add(h, t);
  }
  QV_UNUSED(remove_DownloadStarting, (EventRegistrationToken))
  // ICoreWebView2_5 … _10
  QV_UNUSED(add_ClientCertificateRequested,
            (ICoreWebView2ClientCertificateRequestedEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_ClientCertificateRequested, (EventRegistrationToken))
  QV_UNUSED(OpenTaskManagerWindow, ())
  QV_UNUSED(PrintToPdf,
            (LPCWSTR, ICoreWebView2PrintSettings*, ICoreWebView2PrintToPdfCompletedHandler*))
  QV_UNUSED(add_IsMutedChanged, (ICoreWebView2IsMutedChangedEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_IsMutedChanged, (EventRegistrationToken))
  QV_UNUSED(get_IsMuted, (BOOL*))
  QV_UNUSED(put_IsMuted, (BOOL))
  QV_UNUSED(add_IsDocumentPlayingAudioChanged,
            (ICoreWebView2IsDocumentPlayingAudioChangedEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_IsDocumentPlayingAudioChanged, (EventRegistrationToken))
  QV_UNUSED(get_IsDocumentPlayingAudio, (BOOL*))
  QV_UNUSED(add_IsDefaultDownloadDialogOpenChanged,
            (ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_IsDefaultDownloadDialogOpenChanged, (EventRegistrationToken))
  QV_UNUSED(get_IsDefaultDownloadDialogOpen, (BOOL*))
  QV_UNUSED(OpenDefaultDownloadDialog, ())
  QV_UNUSED(CloseDefaultDownloadDialog, ())
  QV_UNUSED(get_DefaultDownloadDialogCornerAlignment,
            (COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT*))
  QV_UNUSED(put_DefaultDownloadDialogCornerAlignment,
            (COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT))
  QV_UNUSED(get_DefaultDownloadDialogMargin, (POINT*))
  QV_UNUSED(put_DefaultDownloadDialogMargin, (POINT))
  QV_UNUSED(add_BasicAuthenticationRequested,
            (ICoreWebView2BasicAuthenticationRequestedEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_BasicAuthenticationRequested, (EventRegistrationToken))
  // ICoreWebView2_11
  QV_UNUSED(CallDevToolsProtocolMethodForSession,
            (LPCWSTR, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*))
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(
      ICoreWebView2ContextMenuRequestedEventHandler* h, EventRegistrationToken* t) override {
    return context_menu_.add(h, t);
  }
  QV_UNUSED(remove_ContextMenuRequested, (EventRegistrationToken))

  // --- The stand-in's side -------------------------------------------------------------------

  int id() const { return id_; }
  HWND parent() const { return parent_; }
  json& record() { return record_; }
  void close() {
    // Only marks the view. The object, its record and its handlers stay, so the state command
    // still reports it; Navigate, Reload, PostWebMessageAsJson and the controller's setters for
    // visibility, bounds and zoom refuse from now on. Closing again changes nothing.
    closed_ = true;
    record_["closed"] = true;
  }
  bool closed() const { return closed_; }
  // A plain pointer without a count: the controller holds a Ref to the view, and a Ref back would
  // keep both alive for good. The controller's destructor sets it to null, so users must test it
  // first.
  void set_controller(Controller* controller) { controller_ = controller; }
  Controller* controller() const { return controller_; }

  /// A navigation: NavigationStarting (a handler may cancel), then the page's load.
  /// Answers whether it was cancelled.
  bool start(const std::wstring& uri, const char* by, bool user, bool redirected,
             int history_step = 0) {
    // Taken before the event is raised, so NavigationStarting, the record and NavigationCompleted
    // share one number. The count belongs to the process, so ids differ between views too.
    const UINT64 id = runtime().next_navigation++;
    Ref<NavigationStartingArgs> args(new NavigationStartingArgs(uri, user, redirected, id), false);
    starting_.raise(static_cast<ICoreWebView2*>(this), args.get());
    // Recorded after the handlers have run, since the entry includes their decision.
    record_["navigations"].push_back({{"uri", utf8(uri.c_str())},
                                      {"id", id},
                                      {"by", by},
                                      {"user", user},
                                      {"redirected", redirected},
                                      {"cancelled", args->cancelled()}});
    // A cancelled navigation still completes, without success and with OPERATION_CANCELED. The
    // history, the position and the source stay as they were, because the load has not begun.
    if (args->cancelled()) {
      complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
      return true;
    }
    // A new address drops whatever lay ahead. With history A, B, C and position 0 after two steps
    // back, going to D cuts the list to A, appends D and sets the position to 1.
    if (history_step == 0) {
      if (!history_.empty()) history_.resize(position_ + 1);
      history_.push_back(uri);
      position_ = history_.size() - 1;
    } else {
      // Back and forward keep the entries and move only the position: in A, B, C at 2, a step of
      // -1 gives 1 and C can still be reached. The sum is made in a signed type because the step
      // may be negative. go() has checked the range.
      position_ = static_cast<std::size_t>(static_cast<long long>(position_) + history_step);
    }
    load(uri, id);
    return false;
  }

  /// A request of the page's: through the program's WebResourceRequested handlers when a
  /// filter takes it. `done(answered)` runs when the response is known.
  bool request(const std::wstring& address, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
               std::function<void(const json&)> done) {
    // A fragment stays in the page: no request carries it.
    const std::wstring uri = address.substr(0, address.find(L'#'));
    bool filtered = false;
    for (const auto& [pattern, wanted] : filters_) {
      if ((wanted == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || wanted == context) &&
          matches(pattern, uri)) {
        filtered = true;
        break;
      }
    }
    // No filter takes the address, so no event is raised and done will not be called. load() takes
    // this as its cue to fetch or commit the page itself.
    if (!filtered) return false;
    Ref<ResourceArgs> args(new ResourceArgs(uri, context), false);
    // The handlers finish before when_answered is called below, so a response put directly in the
    // handler is recorded and passed to done before this function returns. With an open deferral
    // that happens later, at Complete.
    resource_.raise(static_cast<ICoreWebView2*>(this), args.get());
    Ref<WebView> self(this);
    args->when_answered([self, args, uri, context, done] {
      json entry = {{"uri", utf8(uri.c_str())}, {"context", static_cast<int>(context)}};
      if (args->response() != nullptr) {
        // Adds status, reason, headers and body to the entry. Reading the response only now means
        // changes the program made to it up to the answer are in the record.
        entry.update(args->response()->record());
      } else {
        entry["status"] = nullptr;  // unanswered: the runtime would try the network
      }
      self->record_["responses"].push_back(entry);
      done(entry);
    });
    return true;
  }

  json raise_message(const std::wstring& source, const std::string& message) {
    // Marks the end of the list before the event, so the reply contains just what the handlers
    // posted while it ran. With 3 messages before and 5 after, entries 3 and 4 are returned; what
    // the program posts later appears in the view's record only.
    const std::size_t before = record_["posted"].size();
    Ref<MessageArgs> args(new MessageArgs(source, message), false);
    message_.raise(static_cast<ICoreWebView2*>(this), args.get());
    json during = json::array();
    for (std::size_t i = before; i < record_["posted"].size(); ++i)
      during.push_back(record_["posted"][i]);
    return {{"posted_during", during}};
  }

  json raise_new_window(const std::wstring& uri, bool user) {
    Ref<NewWindowArgs> args(new NewWindowArgs(uri, user), false);
    new_window_.raise(static_cast<ICoreWebView2*>(this), args.get());
    // Unhandled, the runtime would open a window of its own for the page.
    if (!args->handled()) record_["popups"].push_back(utf8(uri.c_str()));
    return {{"handled", args->handled()}};
  }

  void raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    Ref<ProcessFailedArgs> args(new ProcessFailedArgs(kind), false);
    process_failed_.raise(static_cast<ICoreWebView2*>(this), args.get());
  }

  // As a runtime does, an answer saved in the profile answers the origin's later requests of
  // that kind without the event. The stand-in's profile is the view's.
  json raise_permission(const std::wstring& uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user) {
    // The decision is kept per origin and kind, so two pages of one site share it, while another
    // kind of permission from the same site asks anew.
    const auto key = std::make_pair(permission_origin(uri), kind);
    if (const auto saved = saved_permissions_.find(key); saved != saved_permissions_.end())
      return {{"state", static_cast<int>(saved->second)}, {"raised", false}};
    Ref<PermissionArgs> args(new PermissionArgs(uri, kind, user), false);
    permission_.raise(static_cast<ICoreWebView2*>(this), args.get());
    const auto saves = args->saves_in_profile();
    // Saving is the default, so a handler that sets a state and says nothing about the profile is
    // asked once: the next request for that origin and kind is answered above with "raised" false.
    // An undecided request is not saved and raises the event again.
    if (saves.value_or(TRUE) && args->state() != COREWEBVIEW2_PERMISSION_STATE_DEFAULT)
      saved_permissions_[key] = args->state();
    return {{"state", static_cast<int>(args->state())},
            {"raised", true},
            {"saves_in_profile", saves ? json(*saves != FALSE) : json(nullptr)}};
  }

  json handler_counts() const {
    return {{"NavigationStarting", starting_.size()},
            {"NavigationCompleted", completed_.size()},
            {"HistoryChanged", history_changed_.size()},
            {"WebResourceRequested", resource_.size()},
            {"WebMessageReceived", message_.size()},
            {"NewWindowRequested", new_window_.size()},
            {"ProcessFailed", process_failed_.size()},
            {"PermissionRequested", permission_.size()},
            {"DownloadStarting", download_.size()},
            {"ContextMenuRequested", context_menu_.size()}};
  }

  const std::wstring& source() const { return source_; }
  const json& settings() const { return settings_->values; }

 private:
  // The common refusal of methods called off the UI thread: counted, so a test can assert that it
  // did not happen even when the program ignores the result.
  static HRESULT wrong_thread() {
    ++runtime().wrong_thread_calls;
    return RPC_E_WRONG_THREAD;
  }

  HRESULT go(int step) {
    const long long target = static_cast<long long>(position_) + step;
    // A step beyond either end does nothing and still succeeds. With an empty history both
    // directions end here.
    if (target < 0 || target >= static_cast<long long>(history_.size())) return S_OK;
    Ref<WebView> self(this);
    const std::wstring address = history_[static_cast<std::size_t>(target)];
    // The step goes along so that start() moves the position and does not append the address as a
    // new entry.
    post([self, address, step] { self->start(address, "history", false, false, step); });
    return S_OK;
  }

  void load(const std::wstring& uri, UINT64 id) {
    Ref<WebView> self(this);
    // The program's own handlers come first, whatever the scheme, which is how a page under a
    // custom scheme gets its content. The callback holds a Ref to the view, as a deferral may
    // answer long after this returns.
    const bool asked = request(
        uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, [self, uri, id](const json& entry) {
          // An unanswered request has a null status and counts as failed, as does 400 or above;
          // 200 or 304 is a success.
          const bool ok = entry["status"].is_number() && entry["status"].get<int>() < 400;
          // Commit precedes complete on every route through load(), so a NavigationCompleted
          // handler that reads get_Source finds the new address.
          self->commit(uri);
          self->complete(id, ok,
                         ok ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                            : COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
        });
    // The callback above finishes this navigation, now or later; going on would complete it a
    // second time.
    if (asked) return;
    // Lowered for the scheme test only; the address is fetched and committed in the spelling it
    // came in.
    const std::wstring low = lower(uri);
    if (low.rfind(L"http://", 0) == 0 || low.rfind(L"https://", 0) == 0) {
      // A real GET, off the UI thread, so the server sees the request as from a browser.
      const std::string address = utf8(uri.c_str());
      // Only http_get runs on this thread, since it may block for seconds in connecting or
      // reading. Everything that touches the record or the handlers is in the posted task. The
      // captured Ref keeps the view alive until then.
      std::thread([self, uri, id, address] {
        Fetch fetch = http_get(address);
        post([self, uri, id, fetch] {
          self->record_["http"].push_back({{"uri", utf8(uri.c_str())},
                                           {"status", fetch.status},
                                           {"status_line", fetch.status_line},
                                           {"bytes", fetch.body_bytes},
                                           {"error", fetch.error}});
          // A status of 0 means that no HTTP answer was read, as for https, which http_get does
          // not fetch. Any answer from the server counts as a loaded page, 404 included, whereas a
          // response from the program's handlers must be below 400.
          const bool ok = fetch.status != 0;
          if (ok) self->commit(uri);
          self->complete(id, ok,
                         ok ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                            : COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
        });
      }).detach();
      return;
    }
    // Anything else (about:blank, data:) loads as it is.
    commit(uri);
    complete(id, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
  }

  void commit(const std::wstring& uri) {
    source_ = uri;
    record_["source"] = utf8(uri.c_str());
    // The event has no arguments of its own, so handlers get null and ask the view instead.
    // source_ is already updated when they do.
    history_changed_.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
  }

  void complete(UINT64 id, bool ok, COREWEBVIEW2_WEB_ERROR_STATUS status) {
    // Entered before the event is raised, so a handler that makes the test look at the state finds
    // this navigation complete.
    record_["completed"].push_back(
        {{"id", id}, {"success", ok}, {"status", static_cast<int>(status)}});
    Ref<NavigationCompletedArgs> args(new NavigationCompletedArgs(ok, status, id), false);
    completed_.raise(static_cast<ICoreWebView2*>(this), args.get());
  }

  int id_;
  HWND parent_;
  Environment* environment_;          // kept by the runtime: a view holds none of the program's
  Controller* controller_ = nullptr;  // the controller owns this view
  Ref<Settings> settings_;
  json record_;
  bool closed_ = false;
  std::wstring source_ = L"about:blank";
  std::vector<std::wstring> history_;
  // Index of the current page in history_. While the history is empty it is 0 and points at
  // nothing, so it must not be used as an index then.
  std::size_t position_ = 0;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> starting_;
  Handlers<ICoreWebView2HistoryChangedEventHandler> history_changed_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_;
  std::map<std::pair<std::wstring, COREWEBVIEW2_PERMISSION_KIND>, COREWEBVIEW2_PERMISSION_STATE>
      saved_permissions_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_;
  Handlers<ICoreWebView2DownloadStartingEventHandler> download_;
  Handlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menu_;
};

// --- The controller ---------------------------------------------------------------------------

class Controller
    : public Com<ICoreWebView2Controller2, ICoreWebView2Controller, ICoreWebView2Controller2> {
 public:
  // view_ takes a counted reference beside the one in Runtime::views, and the view gets the plain
  // pointer back.
  explicit Controller(WebView* view) : view_(view) { view_->set_controller(this); }
  // The view outlives a controller the program let go of: it must not reach it any more.
  ~Controller() override { view_->set_controller(nullptr); }

  // The view's record is also the store for visibility and zoom: the getters read the same value
  // the state command reports.
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    if (visible == nullptr) return E_POINTER;
    *visible = record()["visible"].get<bool>();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    if (view_->closed()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    record()["visible"] = visible != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    if (bounds == nullptr) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    if (view_->closed()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    bounds_ = bounds;
    record()["bounds"] = {bounds.left, bounds.top, bounds.right, bounds.bottom};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
    if (zoom == nullptr) return E_POINTER;
    *zoom = record()["zoom"].get<double>();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
    if (view_->closed()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // factors.
    if (!(zoom > 0)) return E_INVALIDARG;
    // An unchanged factor raises no event. A new view stands at 1.0, so setting 1.0 is silent and
    // setting 1.25 raises one. This also stops a handler that sets the same factor again from
    // going round for ever.
    if (record()["zoom"].get<double>() == zoom) return S_OK;
    record()["zoom"] = zoom;
    Ref<Controller> self(this);
    // Raised from the message loop, after put_ZoomFactor has returned. Handlers get no arguments
    // and read the factor with get_ZoomFactor, so after two quick changes both events show the
    // second value.
    post([self] {
      self->zoom_changed_.raise(static_cast<ICoreWebView2Controller*>(self.get()),
                                static_cast<IUnknown*>(nullptr));
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* h,
                                                  EventRegistrationToken* t) override {
    return zoom_changed_.add(h, t);
  }
  QV_UNUSED(remove_ZoomFactorChanged, (EventRegistrationToken))
  QV_UNUSED(SetBoundsAndZoomFactor, (RECT, double))
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    record()["focus"].push_back(static_cast<int>(reason));
    return S_OK;
  }
  QV_UNUSED(add_MoveFocusRequested,
            (ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_MoveFocusRequested, (EventRegistrationToken))
  QV_UNUSED(add_GotFocus, (ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_GotFocus, (EventRegistrationToken))
  QV_UNUSED(add_LostFocus, (ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_LostFocus, (EventRegistrationToken))
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler* h, EventRegistrationToken* t) override {
    return keys_.add(h, t);
  }
  QV_UNUSED(remove_AcceleratorKeyPressed, (EventRegistrationToken))
  QV_UNUSED(get_ParentWindow, (HWND*))
  QV_UNUSED(put_ParentWindow, (HWND))
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    record()["parent_moves"] = record()["parent_moves"].get<int>() + 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Closes the view and leaves the controller itself usable until its last reference goes;
    // get_CoreWebView2 still hands out the closed view.
    view_->close();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (view == nullptr) return E_POINTER;
    *view = view_.get();
    view_->AddRef();
    return S_OK;
  }
  QV_UNUSED(get_DefaultBackgroundColor, (COREWEBVIEW2_COLOR*))
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
    // The runtime takes only opaque or fully transparent colours.
    if (colour.A != 0 && colour.A != 255) return E_INVALIDARG;
    // Kept in the order alpha, red, green, blue: opaque white is [255, 255, 255, 255], opaque red
    // [255, 255, 0, 0].
    record()["background"] = {colour.A, colour.R, colour.G, colour.B};
    return S_OK;
  }

  // Synchronous, so the reply can say whether a handler took the key. The control command sets the
  // modifier keys around this call.
  json raise_key(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key, INT lparam) {
    Ref<KeyArgs> args(new KeyArgs(kind, key, lparam), false);
    keys_.raise(static_cast<ICoreWebView2Controller*>(this), args.get());
    return {{"handled", args->handled()}};
  }
  std::size_t key_handlers() const { return keys_.size(); }

 private:
  json& record() { return view_->record(); }

  Ref<WebView> view_;
  RECT bounds_{};
  Handlers<ICoreWebView2ZoomFactorChangedEventHandler> zoom_changed_;
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> keys_;
};

// --- The environment --------------------------------------------------------------------------

class Environment : public Com<ICoreWebView2Environment, ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!on_ui_thread()) {
      ++runtime().wrong_thread_calls;
      return RPC_E_WRONG_THREAD;
    }
    if (handler == nullptr) return E_POINTER;
    // A bad parent is refused at once. The task tests it again, because the program may destroy
    // the window between this call and the next turn of its message loop.
    if (!IsWindow(parent)) return E_INVALIDARG;
    // The two Refs hold the handler and the environment until the task has run; the program may
    // release both as soon as this returns. S_OK below only means that the request was accepted,
    // the outcome comes through the handler.
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> later(handler);
    Ref<Environment> self(this);
    post([self, later, parent] {
      if (!IsWindow(parent)) {  // destroyed before its view was made
        later->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
        return;
      }
      Runtime& state = runtime();
      // QV_STANDIN_FAIL_CONTROLLERS=N: the first N controllers fail, as a runtime that cannot
      // make a view answers.
      if (state.controller_requests++ < whole_number(L"QV_STANDIN_FAIL_CONTROLLERS")) {
        later->Invoke(E_FAIL, nullptr);
        return;
      }
      Ref<WebView> view(new WebView(state.next_view++, parent, self.get()), false);
      state.views.push_back(view);
      // This local reference ends with the task. A handler that wants to keep the controller must
      // add its own, or the controller is destroyed here while the view stays in Runtime::views.
      Ref<Controller> controller(new Controller(view.get()), false);
      later->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    if (response == nullptr) return E_POINTER;
    *response = new Response(content, status, reason != nullptr ? reason : L"",
                             headers != nullptr ? headers : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return hand_out(L"120.0.2210.55 (stand-in)", version);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    // May have deleted this object, in which case left is 0. The test below therefore looks at
    // left first: handed_out and released are read only while the object still exists.
    const ULONG left = Com::Release();
    // The runtime keeps one reference (Runtime::environment_object): the program has let go
    // of the environment when that one is all that is left.
    if (left == 1 && handed_out && !released) {
      // Set first, so the record is written once even if the program takes the environment again
      // through get_Environment and lets go a second time.
      released = true;
      record_release();
    }
    return left;
  }

  // Set just before the completion handler is called. By then the count is 2, the task's and the
  // runtime's; the program adds its own, the task's goes, and when the program's last one is
  // released the count is 1 and the release is recorded.
  bool handed_out = false;
  bool released = false;
  QV_UNUSED(add_NewBrowserVersionAvailable,
            (ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*))
  QV_UNUSED(remove_NewBrowserVersionAvailable, (EventRegistrationToken))
};

WebView::WebView(int id, HWND parent, Environment* environment)
    : id_(id), parent_(parent), environment_(environment), settings_(new Settings(), false) {
  // Every key the methods use is created here with its type: counters are read back with
  // get<int>() before they are raised, which throws on null, and lists are appended to. A new
  // counter or list needs its entry here. "bounds" and "background" stay null until the program
  // sets them.
  record_ = {{"id", id},
             {"parent", reinterpret_cast<std::uintptr_t>(parent)},
             {"source", "about:blank"},
             {"closed", false},
             {"visible", true},
             {"zoom", 1.0},
             {"bounds", nullptr},
             {"background", nullptr},
             {"navigations", json::array()},
             {"completed", json::array()},
             {"responses", json::array()},
             {"http", json::array()},
             {"posted", json::array()},
             {"scripts", json::array()},
             {"scripts_completed", 0},
             {"navigate_calls", json::array()},
             {"executed", json::array()},
             {"filters", json::array()},
             {"popups", json::array()},
             {"focus", json::array()},
             {"reloads", 0},
             {"stops", 0},
             {"parent_moves", 0}};
}

HRESULT STDMETHODCALLTYPE WebView::get_Environment(ICoreWebView2Environment** environment) {
  if (environment == nullptr) return E_POINTER;
  *environment = environment_;
  // The plain pointer is valid because Runtime::environment_object holds a reference; the caller
  // gets one of its own and delays the environment's release by it.
  environment_->AddRef();
  return S_OK;
}

/// What the program asked of the environment, read from its options object.
json read_options(ICoreWebView2EnvironmentOptions* options) {
  json out = json::object();
  // Without an options object the result is an empty object that has no "schemes" key, unlike
  // options that register no scheme, which give an empty list.
  if (options == nullptr) return out;
  LPWSTR text = nullptr;
  if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text)) && text != nullptr) {
    out["additional_arguments"] = utf8(text);
    // Strings from these getters belong to the caller, by COM's rule, and are freed as soon as
    // they are converted. The same goes for the names, origins and lists below.
    CoTaskMemFree(text);
  }
  // Cleared because it still holds the pointer just freed; a getter that succeeds without writing
  // would otherwise lead to a second use of it.
  text = nullptr;
  if (SUCCEEDED(options->get_Language(&text)) && text != nullptr) {
    out["language"] = utf8(text);
    CoTaskMemFree(text);
  }
  ICoreWebView2EnvironmentOptions4* fourth = nullptr;
  out["schemes"] = json::array();
  // Custom schemes are on a later interface than the base options. An options object that does not
  // know it simply leaves "schemes" empty.
  if (SUCCEEDED(options->QueryInterface(__uuidof(ICoreWebView2EnvironmentOptions4),
                                        reinterpret_cast<void**>(&fourth))) &&
      fourth != nullptr) {
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    // Ownership comes in two layers: the array is freed with CoTaskMemFree, and each entry in it
    // carries a reference that must be released once it has been read.
    if (SUCCEEDED(fourth->GetCustomSchemeRegistrations(&count, &list)) && list != nullptr) {
      for (UINT32 i = 0; i < count; ++i) {
        json scheme = json::object();
        ICoreWebView2CustomSchemeRegistration* entry = list[i];
        if (entry == nullptr) continue;
        LPWSTR name = nullptr;
        if (SUCCEEDED(entry->get_SchemeName(&name)) && name != nullptr) {
          scheme["name"] = utf8(name);
          CoTaskMemFree(name);
        }
        BOOL flag = FALSE;
        if (SUCCEEDED(entry->get_TreatAsSecure(&flag))) scheme["treat_as_secure"] = flag != FALSE;
        flag = FALSE;
        if (SUCCEEDED(entry->get_HasAuthorityComponent(&flag)))
          scheme["has_authority"] = flag != FALSE;
        UINT32 origins = 0;
        LPWSTR* allowed = nullptr;
        scheme["allowed_origins"] = json::array();
        if (SUCCEEDED(entry->GetAllowedOrigins(&origins, &allowed)) && allowed != nullptr) {
          for (UINT32 j = 0; j < origins; ++j) {
            if (allowed[j] != nullptr) scheme["allowed_origins"].push_back(utf8(allowed[j]));
            // Outside the null test on purpose: CoTaskMemFree does nothing with a null pointer.
            CoTaskMemFree(allowed[j]);
          }
          CoTaskMemFree(allowed);
        }
        entry->Release();
        out["schemes"].push_back(scheme);
      }
      CoTaskMemFree(list);
    }
    fourth->Release();
  }
  return out;
}

WebView* find_view(const json& command) {
  // Views are kept in the order they were made, so the search from the back finds the newest. If
  // they are all closed there is none, and control() answers with an error.
  if (!command.contains("view")) {
    // The latest view that is still open.
    auto& views = runtime().views;
    for (auto it = views.rbegin(); it != views.rend(); ++it)
      if (!(*it)->closed()) return it->get();
    return nullptr;
  }
  // An id given outright finds closed views too, so a test can still raise an event on one. An id
  // that is no number throws, which window_proc turns into an error reply.
  const int id = command.at("view").get<int>();
  for (auto& view : runtime().views)
    if (view->id() == id) return view.get();
  return nullptr;
}

std::wstring window_title(HWND window) {
  wchar_t title[512] = {};
  // A window already destroyed yields an empty title, and a long one is cut at 511 characters to
  // leave room for the terminator.
  if (IsWindow(window)) GetWindowTextW(window, title, 512);
  return title;
}

/// The whole number an environment variable holds (0 when it holds none).
int whole_number(const wchar_t* name) {
  wchar_t value[16] = {};
  if (GetEnvironmentVariableW(name, value, 16) == 0) return 0;
  // _wtoi reads the leading digits and stops: "2" and "2x" give 2, text without a number gives 0.
  // The variable is read anew at each call.
  return _wtoi(value);
}

/// The program let go of the environment: which views it had closed by then, for the test, in
/// the file QV_STANDIN_RELEASED names (the process may end at once after).
void record_release() {
  json views = json::array();
  for (auto& view : runtime().views)
    views.push_back({{"id", view->id()}, {"closed", view->closed()}});
  // Kept in the state as well as in the file, so a test that is still connected can ask for it.
  // The file is written only when the variable is set, and replaces an earlier one.
  runtime().environment["released_with"] = views;
  wchar_t path[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"QV_STANDIN_RELEASED", path, MAX_PATH) == 0) return;
  const std::string text = json{{"views", views}}.dump() + "\n";
  HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

bool runtime_missing() {
  wchar_t value[8] = {};
  // Only a value that begins with 1 makes the runtime missing; unset, empty or 0 leaves it
  // present.
  return GetEnvironmentVariableW(L"QV_STANDIN_NO_RUNTIME", value, 8) > 0 && value[0] == L'1';
}

}  // namespace

// Runs a task later on the UI thread and may be called from other threads. Tasks run in the order
// they were posted, but a control command is a sent message and may overtake them, so a state read
// right after a command need not show its posted effects yet.
void post(std::function<void()> task) {
  auto* held = new std::function<void()>(std::move(task));
  // After a successful post the task belongs to window_proc. If posting fails nobody will take it,
  // so it is freed here without having run.
  if (!PostMessageW(runtime().window, kRunMessage, 0, reinterpret_cast<LPARAM>(held))) delete held;
}

json control(const json& command) {
  // A missing or mistyped value throws throughout this function; window_proc catches it and
  // answers with the message.
  const std::string name = command.at("cmd").get<std::string>();
  Runtime& state = runtime();
  if (name == "state") {
    json views = json::array();
    for (auto& view : state.views) {
      // A copy, so the keys added below belong to the reply and do not enter the view's own
      // record.
      json entry = view->record();
      entry["settings"] = view->settings();
      entry["parent_title"] = utf8(window_title(view->parent()).c_str());
      entry["parent_alive"] = IsWindow(view->parent()) != FALSE;
      entry["handlers"] = view->handler_counts();
      // This event is registered on the controller and not on the view, and the controller may be
      // gone already, which counts as 0.
      entry["handlers"]["AcceleratorKeyPressed"] =
          view->controller() != nullptr ? view->controller()->key_handlers() : 0;
      views.push_back(entry);
    }
    return {{"environment", state.environment},
            {"views", views},
            {"wrong_thread_calls", state.wrong_thread_calls},
            {"controller_requests", state.controller_requests},
            {"pid", GetCurrentProcessId()}};
  }
  // Every other command acts on a view ("view": its id; without it, the latest open one).
  // Errors a test can expect are answered without an exception (slow under Wine).
  WebView* view = find_view(command);
  if (view == nullptr) return {{"error", "no such view, or no open view"}};
  if (name == "navigate_page") {
    // A navigation the page starts (a link, a script, a redirect of the server).
    const bool cancelled =
        view->start(wide(command.at("uri").get<std::string>()), "page",
                    command.value("user", false), command.value("redirected", false));
    // Sent once the NavigationStarting handlers have run. The load of an http page may still be
    // under way; a test waits for its entry in "completed".
    return {{"cancelled", cancelled}};
  }
  if (name == "message") {
    return view->raise_message(wide(command.at("source").get<std::string>()),
                               command.at("json").get<std::string>());
  }
  if (name == "new_window") {
    return view->raise_new_window(wide(command.at("uri").get<std::string>()),
                                  command.value("user", true));
  }
  if (name == "process_failed") {
    const auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(command.at("kind").get<int>());
    // Each view that is still open hears of the failure before it is closed, so its handler can
    // still use the view it is told about. Views closed earlier are passed over.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      // The browser process serves every view: each hears of it, and each is gone.
      for (auto& view : state.views) {
        if (view->closed()) continue;
        view->raise_process_failed(kind);
        view->close();
      }
    } else {
      view->raise_process_failed(kind);
    }
    return json::object();
  }
  if (name == "permission") {
    return view->raise_permission(
        wide(command.at("uri").get<std::string>()),
        static_cast<COREWEBVIEW2_PERMISSION_KIND>(command.at("kind").get<int>()),
        command.value("user", true));
  }
  if (name == "key") {
    if (view->controller() == nullptr) return {{"error", "the view has no controller"}};
    // The modifiers as GetKeyState reports them on this thread during the event.
    BYTE saved[256] = {}, keys[256] = {};
    // The thread's real key state is saved, changed for the event and put back afterwards;
    // otherwise the simulated modifiers would still seem held for input the program handles later.
    GetKeyboardState(saved);
    std::memcpy(keys, saved, sizeof keys);
    // GetKeyState reports a key as down by its high bit, hence 0x80. The general and the left-hand
    // codes are set together, because a program may ask for either VK_CONTROL or VK_LCONTROL.
    const auto hold = [&](int key, bool down) { keys[key] = down ? 0x80 : 0; };
    hold(VK_CONTROL, command.value("ctrl", false));
    hold(VK_LCONTROL, command.value("ctrl", false));
    hold(VK_SHIFT, command.value("shift", false));
    hold(VK_LSHIFT, command.value("shift", false));
    hold(VK_MENU, command.value("alt", false));
    hold(VK_LMENU, command.value("alt", false));
    SetKeyboardState(keys);
    json answer = view->controller()->raise_key(
        static_cast<COREWEBVIEW2_KEY_EVENT_KIND>(command.value("kind", 0)),
        command.at("vk").get<UINT>(), command.value("lparam", 1));
    SetKeyboardState(saved);
    return answer;
  }
  if (name == "request") {
    // A request of the page for one of its resources.
    auto answer = std::make_shared<json>(json{{"deferred", true}});
    // The callback shares ownership of answer because a deferred response can arrive after this
    // command has been replied to. The reply is then {"deferred": true}, and the real answer is
    // found in the view's "responses". An immediate answer has replaced that value before
    // request() returns.
    const bool filtered =
        view->request(wide(command.at("uri").get<std::string>()),
                      static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(command.value(
                          "context", static_cast<int>(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH))),
                      [answer](const json& entry) { *answer = entry; });
    if (!filtered) return {{"filtered", false}};
    return *answer;
  }
  return {{"error", "unknown command '" + name + "'"}};
}

}  // namespace qv::standin

using namespace qv::standin;

// --- The loader's exports ---------------------------------------------------------------------

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  // Tested before the window is made, so a program that finds no runtime starts no control channel
  // through this call.
  if (runtime_missing()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (!ensure_window()) return RPC_E_WRONG_THREAD;  // one UI thread per process, as here
  Runtime& state = runtime();
  json record = read_options(options);
  record["browser_folder"] = browser_folder != nullptr ? json(utf8(browser_folder)) : json();
  record["user_data_folder"] = user_data_folder != nullptr ? json(utf8(user_data_folder)) : json();
  record["thread"] = GetCurrentThreadId();
  // The runtime takes browser arguments from this variable too, beside the options' own.
  wchar_t arguments[4096];
  // The call returns 0 for an unset variable and the size needed when the buffer is too small. The
  // text is used only when it fitted; null is recorded otherwise.
  const DWORD length = GetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", arguments,
                                               sizeof arguments / sizeof arguments[0]);
  record["arguments_variable"] = length > 0 && length < sizeof arguments / sizeof arguments[0]
                                     ? json(utf8(arguments))
                                     : json();
  state.environment = record;
  // Holds the program's handler until the task runs; the program may release it once this function
  // returns.
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> later(handler);
  post([later] {
    // The local reference, the runtime's and the program's are counted apart. The runtime's must
    // be in place before the handler is called: Environment::Release takes a count of 1 as a sign
    // that the program has let go.
    Ref<Environment> environment(new Environment(), false);
    runtime().environment_object = environment;
    environment->handed_out = true;
    later->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  // The version pointer is set to null before the runtime is looked for, so a program that checks
  // only the string sees that there is none. The same switch as above decides, so both exports
  // agree.
  if (version == nullptr) return E_POINTER;
  *version = nullptr;
  if (runtime_missing()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return hand_out(L"120.0.2210.55 (stand-in)", version);
}
