# The Debian package: cpack -G DEB in the build folder makes
# imgflt_VERSION_ARCH.deb of what `cmake --install` installs, under /usr.
#
# What Debian asks of a package beyond the install rules is added here: the
# copyright file and a changelog in the documentation folder, and (at
# packaging time, as dh_compress would) the changelog and the manual page
# compressed with gzip -9n.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME imgflt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "imgflt developers <imgflt@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GEM IMG image filter module and its converter, imgtool")
set(CPACK_PACKAGE_DESCRIPTION
    "imgflt.so is an image-format filter that a host imaging application loads\n\
to read and write GEM IMG bit images of 1, 4 and 8 planes. The package\n\
also holds imgtool, a converter between GEM IMG and PNG or netpbm files\n\
that loads the module as such a host does, the host kernel stand-in the\n\
module is bound to, the header for host authors with a CMake package and\n\
a pkg-config file, and a guide to writing a host.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies, as dpkg-shlibdeps finds them from the
# programs' and libraries' needs. libhostkernel.so is the package's own,
# in the module's private folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/host/kernel)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# The copyright file and the changelog that Debian asks for, installed by
# `cmake --install` as well (they are as true of any installed tree).
set(IMG_DEBIAN_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/imgflt)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
        DESTINATION ${IMG_DEBIAN_DOC_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/compress-docs.cmake)
set(CPACK_IMG_COMPRESSED_FILES ${IMG_DEBIAN_DOC_DIR}/changelog)
if(TARGET imgtool)
  list(APPEND CPACK_IMG_COMPRESSED_FILES ${CMAKE_INSTALL_MANDIR}/man1/imgtool.1)
endif()

include(CPack)
