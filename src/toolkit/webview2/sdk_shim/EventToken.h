// WebView2.h includes "EventToken.h"; mingw-w64 ships that header as eventtoken.h, which a
// case-sensitive file system does not find by the other name. This folder is searched before
// mingw-w64's own (webview2/CMakeLists.txt), and this file hands on to the next header of the
// name (the same file again where the file system ignores case: the guard ends that).
#pragma once

#include_next <eventtoken.h>
