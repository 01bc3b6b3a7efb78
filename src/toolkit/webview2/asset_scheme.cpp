// The asset origin ("loomery://localhost", the same text as on Linux): a scheme registered
// with the environment (loader.cpp), every request of which is filtered to the program
// (AddWebResourceRequestedFilter, webview.cpp) and answered here from the embedded page
// table, with the MIME type and, for HTML documents, the content security policy with a
// fresh nonce per response. Nothing of it reaches the network: an address the table has not
// is answered 404.
#include <shlwapi.h>

#include "os/wide_win32.h"
#include "toolkit/asset_origin.h"
#include "toolkit/webview2/co_string.h"
#include "toolkit/webview2/webview2_backend.h"
#include "url/url.h"

namespace qv::toolkit::webview2 {
namespace {

const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200:
      return L"OK";
    case 404:
      return L"Not Found";
    default:
      return L"Internal Server Error";
  }
}

}  // namespace

HRESULT WebView2Backend::serve_asset(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!environment_) return S_OK;
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&raw)))
    return S_OK;
  const std::string uri = os::narrow(take_string(raw));
  const AppConfig& config = this->config();
  const auto parsed = url::Url::parse(uri);

  AssetResponse answer;
  if (!parsed || parsed->protocol() != config.asset_scheme + ":" ||
      parsed->hostname() != config.asset_host) {
    answer = AssetResponse{404, "text/plain", "Not found", std::nullopt};
  } else {
    answer =
        toolkit::serve_asset(config.assets, config.content_security_policy, parsed->pathname());
  }

  std::string headers = "Content-Type: " + answer.mime;
  if (answer.content_security_policy)
    headers += "\r\nContent-Security-Policy: " + *answer.content_security_policy;
  const ComPtr<IStream> body = ComPtr<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
  if (!body) return E_OUTOFMEMORY;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const HRESULT made = environment_->CreateWebResourceResponse(
      body.get(), answer.status, reason_phrase(answer.status), os::wide(headers).c_str(),
      response.put());
  if (FAILED(made)) return made;
  return args->put_Response(response.get());
}

}  // namespace qv::toolkit::webview2
