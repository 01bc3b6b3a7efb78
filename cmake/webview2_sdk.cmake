# Microsoft's WebView2 SDK for the Windows build: the NuGet package Microsoft.Web.WebView2 of
# the version pinned here, checked against the pinned SHA-512 of its .nupkg (as
# cmake/node-win.cmake pins Node.js for Windows) and unpacked into the build folder once: the
# headers the backend and the tests' stand-in runtime compile against, and the x64
# WebView2Loader.dll that every build puts beside the program and the installer installs.
#
# The package comes from
#  - QV_WEBVIEW2_SDK, for a machine without dotnet: the .nupkg, or a folder that holds it as
#    NuGet unpacks packages (the package's own folder, or a packages folder with
#    microsoft.web.webview2/<version>/ in it);
#  - otherwise `dotnet restore` of cmake/webview2-sdk.csproj into the build folder, through
#    the NuGet client as the machine has it set up.
# Neither: the configuration fails with one line that says so.
#
# Gives QV_WEBVIEW2_SDK_INCLUDE (WebView2.h's folder), QV_WEBVIEW2_SDK_LOADER (the x64 loader)
# and QV_WEBVIEW2_TARGET_VERSION (the runtime version the SDK targets: its
# CORE_WEBVIEW_TARGET_PRODUCT_VERSION, which the program asks the loader for).

# The newest release the served versions hold; mingw-w64 compiles its WebView2.h.
set(QV_WEBVIEW2_SDK_VERSION 1.0.4314.35)
# sha512sum of microsoft.web.webview2.<version>.nupkg (NuGet's .nupkg.sha512 beside a restored
# package holds the same digest in base64).
set(QV_WEBVIEW2_SDK_SHA512
    70e6a256a3f7066407327c46a59cc034cdb6b545e0c9cae2b322478c818dcc868cb26f225e3ecac7e71e620f916d8c09b734f4d3da9f7054e872f54b63e7a433)
set(QV_WEBVIEW2_SDK "" CACHE PATH
    "Microsoft.Web.WebView2 ${QV_WEBVIEW2_SDK_VERSION}: its .nupkg, or a folder holding it (no dotnet needed)")

function(qv_webview2_sdk_missing why)
  # One line (CMake keeps a message that starts with a space as it is).
  message(FATAL_ERROR " The WebView2 SDK (NuGet package Microsoft.Web.WebView2 "
          "${QV_WEBVIEW2_SDK_VERSION}) is missing: ${why}; install the .NET SDK (dotnet) for "
          "the build to restore it, or give the package with "
          "-DQV_WEBVIEW2_SDK=<its .nupkg, or a folder holding it>")
endfunction()

# The .nupkg that `source` names (a file, or a folder holding it), into `out`, or a failure.
function(qv_webview2_sdk_find_package source out)
  set(name microsoft.web.webview2.${QV_WEBVIEW2_SDK_VERSION}.nupkg)
  if(NOT IS_DIRECTORY "${source}")
    if(NOT EXISTS "${source}")
      qv_webview2_sdk_missing("QV_WEBVIEW2_SDK names nothing: ${source}")
    endif()
    set(${out} "${source}" PARENT_SCOPE)
    return()
  endif()
  foreach(candidate "${source}/${name}"
                    "${source}/microsoft.web.webview2/${QV_WEBVIEW2_SDK_VERSION}/${name}")
    if(EXISTS "${candidate}")
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  qv_webview2_sdk_missing("the folder ${source} holds no ${name} to check")
endfunction()

# Restores the package into `packages` with dotnet; its .nupkg into `out`, or a failure.
function(qv_webview2_sdk_restore packages out)
  find_program(QV_DOTNET dotnet NO_CMAKE_FIND_ROOT_PATH)
  if(NOT QV_DOTNET)
    qv_webview2_sdk_missing("QV_WEBVIEW2_SDK is not set and no dotnet was found")
  endif()
  set(project_dir ${CMAKE_BINARY_DIR}/webview2-sdk/restore)
  # Restored where it is copied: dotnet writes its obj/ beside the project, never into the
  # sources.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/webview2-sdk.csproj
                 ${project_dir}/webview2-sdk.csproj @ONLY)
  set(log ${project_dir}/restore.log)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${QV_WEBVIEW2_SDK_VERSION} with dotnet")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            ${QV_DOTNET} restore ${project_dir}/webview2-sdk.csproj --packages ${packages}
    WORKING_DIRECTORY ${project_dir}
    RESULT_VARIABLE status OUTPUT_FILE ${log} ERROR_FILE ${log})
  if(NOT status EQUAL 0)
    file(STRINGS ${log} errors REGEX "error")
    set(first "status ${status}")
    if(errors)
      list(GET errors 0 first)
      string(STRIP "${first}" first)
    endif()
    qv_webview2_sdk_missing("`dotnet restore` failed (${first}; all it said is in ${log})")
  endif()
  set(${out} ${packages}/microsoft.web.webview2/${QV_WEBVIEW2_SDK_VERSION}/microsoft.web.webview2.${QV_WEBVIEW2_SDK_VERSION}.nupkg
      PARENT_SCOPE)
endfunction()

# Checks the package and unpacks what the build uses, unless this build folder has done so.
function(qv_webview2_sdk_unpack)
  set(unpacked ${CMAKE_BINARY_DIR}/webview2-sdk/${QV_WEBVIEW2_SDK_VERSION})
  set(stamp ${unpacked}/checked-sha512)
  set(files build/native/include/WebView2.h build/native/include/WebView2EnvironmentOptions.h
            build/native/x64/WebView2Loader.dll LICENSE.txt)
  set(have TRUE)
  foreach(file IN LISTS files ITEMS checked-sha512)
    if(NOT EXISTS ${unpacked}/${file})
      set(have FALSE)
    endif()
  endforeach()
  if(have)
    file(READ ${stamp} checked)
    if(checked STREQUAL QV_WEBVIEW2_SDK_SHA512)
      return()
    endif()
  endif()

  if(QV_WEBVIEW2_SDK)
    qv_webview2_sdk_find_package("${QV_WEBVIEW2_SDK}" package)
  else()
    qv_webview2_sdk_restore(${CMAKE_BINARY_DIR}/webview2-sdk/packages package)
  endif()
  if(NOT EXISTS "${package}")
    qv_webview2_sdk_missing("the restore left no ${package}")
  endif()
  file(SHA512 "${package}" digest)
  if(NOT digest STREQUAL QV_WEBVIEW2_SDK_SHA512)
    qv_webview2_sdk_missing("${package} is not the pinned package (its SHA-512 is ${digest})")
  endif()
  file(REMOVE_RECURSE ${unpacked})
  file(ARCHIVE_EXTRACT INPUT "${package}" DESTINATION ${unpacked} PATTERNS ${files})
  foreach(file IN LISTS files)
    if(NOT EXISTS ${unpacked}/${file})
      qv_webview2_sdk_missing("${package} has no ${file}")
    endif()
  endforeach()
  file(WRITE ${stamp} ${QV_WEBVIEW2_SDK_SHA512})
endfunction()

qv_webview2_sdk_unpack()
set(QV_WEBVIEW2_SDK_INCLUDE
    ${CMAKE_BINARY_DIR}/webview2-sdk/${QV_WEBVIEW2_SDK_VERSION}/build/native/include)
set(QV_WEBVIEW2_SDK_LOADER
    ${CMAKE_BINARY_DIR}/webview2-sdk/${QV_WEBVIEW2_SDK_VERSION}/build/native/x64/WebView2Loader.dll)
file(STRINGS ${QV_WEBVIEW2_SDK_INCLUDE}/WebView2EnvironmentOptions.h target_line
     REGEX "^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
if(NOT target_line MATCHES "L\"([0-9.]+)\"")
  qv_webview2_sdk_missing("its WebView2EnvironmentOptions.h names no CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
endif()
set(QV_WEBVIEW2_TARGET_VERSION ${CMAKE_MATCH_1})
unset(target_line)
