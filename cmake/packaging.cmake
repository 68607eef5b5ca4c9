# The Debian package: cpack -G DEB in the build folder makes
# imgflt_VERSION_ARCH.deb of what `cmake --install` installs, under /usr.
#
# Configure with -DCMAKE_INSTALL_PREFIX=/usr, so that GNUInstallDirs picks
# Debian's multiarch library folder (lib/TRIPLET; the module then lies in
# /usr/lib/TRIPLET/imgflt), and -DIMG_EMBED_LIBPNG=OFF (Debian forbids
# embedded copies of libraries); tests/shell/test_deb.sh builds it so, with
# dpkg-buildflags' flags.
#
# What Debian asks of a package beyond the install rules is added here: the
# copyright file and a changelog in the documentation folder, and, at
# packaging time, what its helpers would do to the staged files
# (debian/finish-tree.cmake).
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
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/finish-tree.cmake)
set(CPACK_IMG_COMPRESSED_FILES ${IMG_DEBIAN_DOC_DIR}/changelog)
set(CPACK_IMG_ELF_FILES ${IMG_MODULE_INSTALL_DIR}/imgflt.so ${IMG_MODULE_INSTALL_DIR}/libhostkernel.so)
if(TARGET imgtool)
  list(APPEND CPACK_IMG_COMPRESSED_FILES ${CMAKE_INSTALL_MANDIR}/man1/imgtool.1)
  list(APPEND CPACK_IMG_ELF_FILES ${CMAKE_INSTALL_BINDIR}/imgtool)
endif()
if(TARGET qgemimg)
  list(APPEND CPACK_IMG_ELF_FILES ${IMG_QT_PLUGIN_INSTALL_DIR}/imageformats/libqgemimg.so)
endif()
set(CPACK_IMG_OBJCOPY ${CMAKE_OBJCOPY})
# Everything but libgemimg, whose shared library belongs in packages of its
# own: the components installed are those without a name.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")

include(CPack)
