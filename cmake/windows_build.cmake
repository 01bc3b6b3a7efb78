# The Windows build, cross-compiled with cmake/mingw-w64-x86_64.cmake: the text rules, the URL
# parser, the process layer, the supervisor with node discovery and output watching, the
# Notices, the single-instance guard, the window-state store, the outside links and the
# executable's resources, with their tests under Wine. The webview backend (and with it the
# asset origin, the embedded page table and the program itself) needs the system webview's
# SDK and is not built here.

# Debian's nlohmann-json is header-only and fits any compiler; the cross compiler is given its
# folder alone, never the build machine's /usr/include.
find_path(QV_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          REQUIRED)
set(QV_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${QV_HOST_HEADERS})
file(CREATE_LINK ${QV_NLOHMANN_JSON_INCLUDE}/nlohmann ${QV_HOST_HEADERS}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${QV_HOST_HEADERS})

add_subdirectory(src/text)
add_subdirectory(src/url)
add_subdirectory(src/os)
add_subdirectory(src/process)
add_subdirectory(src/toolkit)
add_subdirectory(src/notices)
add_subdirectory(src/links)
add_subdirectory(src/window_state)
add_subdirectory(src/single_instance)
add_subdirectory(src/supervision)
add_subdirectory(src/shell)
add_subdirectory(resources/windows)

if(QV_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
