# The build machine's tools for the cross build: tools/ built as a project of its own with the
# build machine's compiler (not the cross toolchain), into host-tools/ of the build folder. The
# program qv-embed is then a target of that name here, as on Linux.
include(ExternalProject)
set(QV_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
set(QV_HOST_EMBED ${QV_HOST_TOOLS_DIR}/qv-embed)
set(host_tool_args -DCMAKE_BUILD_TYPE=Release)
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(APPEND host_tool_args -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
ExternalProject_Add(qv_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools
  BINARY_DIR ${QV_HOST_TOOLS_DIR}
  CMAKE_ARGS ${host_tool_args}
  # Without the cross toolchain's settings: CMake finds the build machine's compiler itself.
  CMAKE_CACHE_ARGS -DCMAKE_TOOLCHAIN_FILE:FILEPATH=
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${QV_HOST_EMBED})
add_executable(qv-embed IMPORTED GLOBAL)
set_target_properties(qv-embed PROPERTIES IMPORTED_LOCATION ${QV_HOST_EMBED})
add_dependencies(qv-embed qv_host_tools)
