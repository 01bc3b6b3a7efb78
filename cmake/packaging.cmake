# The Debian package: `cpack -G DEB` in the build folder (or `cmake --build . --target package`).
# Dependencies come from dpkg-shlibdeps over the installed program, never by hand. Node.js is
# only suggested: Debian 12's is 18 while the agents need 20 or newer, which the shell explains
# when it starts.
set(QV_PACKAGE_MAINTAINER "Quorvane Loomery maintainers <loomery@quorvane.com>" CACHE STRING
    "Maintainer field of the Debian package")

# What Debian wants of every package's documentation folder: the copyright notice and, for a
# package without a Debian revision, the changelog compressed without a time stamp.
set(qv_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/copyright DESTINATION ${qv_doc_dir})
# The manual page too is compressed that way.
foreach(doc changelog quorvane-loomery.1)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/${doc}.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/resources/linux/${doc} > ${PROJECT_BINARY_DIR}/${doc}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/linux/${doc}
    VERBATIM)
endforeach()
add_custom_target(qv_compressed_docs ALL
                  DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_BINARY_DIR}/quorvane-loomery.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${qv_doc_dir})
install(FILES ${PROJECT_BINARY_DIR}/quorvane-loomery.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT ${QV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local workbench for agents, desktop shell")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "The desktop face of the Loomery, a local workbench for agents. It starts\n"
    "the Loomery's agents server with Node.js and shows its interface in a\n"
    "window of its own. When something keeps the Loomery from running, the\n"
    "window says what and why.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nodejs (>= 20)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
