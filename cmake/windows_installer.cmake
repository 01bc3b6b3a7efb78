# The per-user installer of the Windows build, made by NSIS (makensis) from
# resources/windows/installer.nsi. Like `cmake --install` on Linux, it carries the program,
# the WebView2 loader beside it (the SDK's, or QV_WEBVIEW2_LOADER) and the agents script when
# the build names one (QV_INSTALL_AGENTS_SCRIPT); it checks for the WebView2 runtime.

# QV_PROGRAM_LOADER is decided with the program (src/main).
set(QV_INSTALL_AGENTS_SCRIPT "" CACHE FILEPATH "quorvane-agents.js to install beside the program")
find_program(QV_MAKENSIS makensis NO_CMAKE_FIND_ROOT_PATH)

# qv_add_installer(<target> <program target> <installer file> LOADER <dll> [AGENTS <js>]
#                  [ALL])
# A target that writes <installer file>, installing the program of <program target> as
# quorvane-loomery.exe with <dll> beside it as WebView2Loader.dll. ALL: made by every build,
# not only on request.
function(qv_add_installer name program output)
  cmake_parse_arguments(ARG "ALL" "LOADER;AGENTS" "" ${ARGN})
  if(NOT QV_MAKENSIS)
    message(FATAL_ERROR "makensis (Debian's nsis) is needed for the installer target ${name}")
  endif()
  if(NOT ARG_LOADER)
    message(FATAL_ERROR "qv_add_installer(${name}): the LOADER is missing")
  endif()
  set(script ${PROJECT_SOURCE_DIR}/resources/windows/installer.nsi)
  set(icon ${PROJECT_SOURCE_DIR}/icons/icon.ico)
  set(defines -DQV_VERSION=${PROJECT_VERSION} -DQV_PROGRAM=$<TARGET_FILE:${program}>
              -DQV_ICON=${icon} -DQV_OUTFILE=${output})
  set(depends ${program} ${script} ${icon})
  foreach(optional LOADER AGENTS)
    if(ARG_${optional})
      list(APPEND defines -DQV_${optional}=${ARG_${optional}})
      list(APPEND depends ${ARG_${optional}})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${output}
                     COMMAND ${QV_MAKENSIS} -V2 -WX -NOCD ${defines} ${script}
                     DEPENDS ${depends} VERBATIM
                     COMMENT "Making the installer ${output}")
  if(ARG_ALL)
    add_custom_target(${name} ALL DEPENDS ${output})
  else()
    add_custom_target(${name} DEPENDS ${output})
  endif()
endfunction()

# The program's own installer: `cmake --build <dir> --target installer` writes
# quorvane-loomery-<version>-setup.exe into the build folder. Decided once every folder is
# read, wherever the program's target is made.
function(qv_add_program_installer)
  if(TARGET quorvane-loomery)
    qv_add_installer(installer quorvane-loomery
                     ${CMAKE_BINARY_DIR}/quorvane-loomery-${PROJECT_VERSION}-setup.exe
                     LOADER "${QV_PROGRAM_LOADER}" AGENTS "${QV_INSTALL_AGENTS_SCRIPT}")
  else()
    add_custom_target(installer
      COMMAND ${CMAKE_COMMAND} -E echo "installer: this build has no quorvane-loomery program"
      COMMAND ${CMAKE_COMMAND} -E false)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qv_add_program_installer)
