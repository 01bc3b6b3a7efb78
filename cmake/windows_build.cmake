# What the Windows build needs before its folders (the list is the top-level one): a JSON
# library for the cross compiler, and Microsoft's WebView2 SDK for the webview backend, the
# tests' stand-in runtime and the loader beside the program (cmake/webview2_sdk.cmake).

include(${CMAKE_CURRENT_LIST_DIR}/webview2_sdk.cmake)

# Debian's nlohmann-json is header-only and fits any compiler; the cross compiler is given its
# folder alone, never the build machine's /usr/include.
find_path(QV_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          REQUIRED)
set(QV_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${QV_HOST_HEADERS})
file(CREATE_LINK ${QV_NLOHMANN_JSON_INCLUDE}/nlohmann ${QV_HOST_HEADERS}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${QV_HOST_HEADERS})
