# What `cmake --install` puts where on Linux (the Debian package is made of it too, see
# cmake/packaging.cmake).

# Installed layout: the program in a folder of its own, where it looks for the agents script
# and its watchdog (beside its real file, found through /proc/self/exe), and a relative link
# on the PATH.
set(QV_INSTALL_PROGRAM_DIR "lib/quorvane-loomery" CACHE STRING
    "Folder, below the prefix, of the program and its agents script")
# The agents server is not part of this repository; a build that has it names it here and it
# is installed beside the program. Without it the installed shell explains what is missing.
set(QV_INSTALL_AGENTS_SCRIPT "" CACHE FILEPATH "quorvane-agents.js to install beside the program")
install(TARGETS quorvane-loomery qv-watchdog RUNTIME DESTINATION ${QV_INSTALL_PROGRAM_DIR})
# The proxy resolver WebKit's network process loads (src/toolkit/gtk/loopback_resolver.h), in
# the folder beside the program where the program looks for it.
install(TARGETS qv-loopback-resolver LIBRARY DESTINATION ${QV_INSTALL_PROGRAM_DIR}/gio-modules
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(QV_INSTALL_AGENTS_SCRIPT)
  install(FILES ${QV_INSTALL_AGENTS_SCRIPT} DESTINATION ${QV_INSTALL_PROGRAM_DIR}
          RENAME quorvane-agents.js)
endif()
file(RELATIVE_PATH qv_bin_to_program /${CMAKE_INSTALL_BINDIR} /${QV_INSTALL_PROGRAM_DIR})
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quorvane-loomery\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  message(STATUS \"Installing: \${link}\")
  file(CREATE_LINK \"${qv_bin_to_program}/quorvane-loomery\" \"\${link}\" SYMBOLIC)
")

# Desktop integration: the launcher entry, the AppStream description, and the icon in the
# sizes of icons/ (the @2x one is 128 at scale 2).
install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/com.quorvane.loomery.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/com.quorvane.loomery.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16x16 24x24 32x32 48x48 64x64 128x128 256x256)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME com.quorvane.loomery.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128@2/apps
        RENAME com.quorvane.loomery.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME com.quorvane.loomery.svg)
