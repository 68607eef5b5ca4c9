# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, and what a host author builds against.
# Each rule belongs to an install component, which the Debian packages
# follow one to one (packaging.cmake; `cmake --install build --component C`
# installs one alone):
#
#   imgflt      bin/imgtool
#               lib/imgflt/imgflt.so, lib/imgflt/libhostkernel.so   the module
#                   is a plug-in in a folder of its own; the kernel stand-in
#                   lies beside it, where the module's run path ($ORIGIN)
#                   finds it
#               share/man/man1/imgtool.1, share/bash-completion/completions/imgtool
#               share/doc/imgflt/README.md, LICENSE
#   imgflt_dev  include/imgflt/img.h
#               lib/cmake/imgflt/   find_package(imgflt): imgflt::header, imgflt::module
#               lib/pkgconfig/imgflt.pc
#               share/doc/imgflt/hosts.md, example/host.c, example/CMakeLists.txt
#   gemimg      lib/libgemimg.so.1 (and the file it names)
#   gemimg_dev  include/gemimg.h, lib/libgemimg.so, lib/libgemimg.a
#               lib/cmake/gemimg/   find_package(gemimg): gemimg::gemimg, gemimg::static
#               lib/pkgconfig/gemimg.pc
#               share/doc/imgflt/library.md, example/gemimg2pnm.c
#   pixbuf, qt, python   the gdk-pixbuf loader, the Qt plug-in and the Python
#               package, in their own folders (host/pixbuf, host/qt, python),
#               each with its guide, share/doc/imgflt/pixbuf.md, qt.md, python.md
#
# Every path inside the tree is relative ($ORIGIN, the config file's own
# folder), so an installed tree works wherever it is put; the pkg-config
# files too, for a tree installed with --prefix elsewhere than the prefix
# the build was configured for (img_install_pkgconfig).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(IMG_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/imgflt)
set(IMG_INCLUDE_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/imgflt)
set(IMG_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/imgflt)
set(IMG_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# One documentation folder for the project; the Debian packages give each
# package's part a folder of its own (debian/finish-tree.cmake).
set(IMG_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/imgflt)

# NAME.pc, made from cmake/NAME.pc.in, installed as part of COMPONENT. Its
# prefix is the one the build was configured for, in plain paths
# (-I/usr/include/imgflt), when it is installed there, as a distribution's
# package and `cmake --install build` install it; installed anywhere else
# (--prefix P), the file finds P from its own folder (${pcfiledir}), so
# that such a tree may be moved. Both forms are made at configure time;
# the install picks one by the prefix it installs to.
function(img_install_pkgconfig name component)
  file(RELATIVE_PATH prefix_from_pkgconfig ${CMAKE_INSTALL_PREFIX}/${IMG_PKGCONFIG_INSTALL_DIR}
       ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" prefix_from_pkgconfig "${prefix_from_pkgconfig}")
  set(IMG_PKGCONFIG_PREFIX ${CMAKE_INSTALL_PREFIX})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/configured/${name}.pc
                 @ONLY)
  set(IMG_PKGCONFIG_PREFIX "\${pcfiledir}/${prefix_from_pkgconfig}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/elsewhere/${name}.pc
                 @ONLY)
  install(CODE "
    set(pkgconfig_form elsewhere)
    if(CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
      set(pkgconfig_form configured)
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${IMG_PKGCONFIG_INSTALL_DIR}\" TYPE FILE
         FILES \"${PROJECT_BINARY_DIR}/pkgconfig/\${pkgconfig_form}/${name}.pc\")"
    COMPONENT ${component})
endfunction()

# ---- the filter module, its kernel stand-in and imgtool --------------------

# The module's folder as imgtool sees it from its own.
file(RELATIVE_PATH IMG_MODULE_FROM_TOOL
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${IMG_MODULE_INSTALL_DIR})

set_target_properties(imgflt hostkernel PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS imgflt hostkernel LIBRARY DESTINATION ${IMG_MODULE_INSTALL_DIR} COMPONENT imgflt)

if(TARGET imgtool)
  set_target_properties(imgtool PROPERTIES INSTALL_RPATH "$ORIGIN/${IMG_MODULE_FROM_TOOL}")
  # The core holds --version and the search for the module.
  target_compile_definitions(imgtool_core PRIVATE IMGTOOL_VERSION="${PROJECT_VERSION}"
                                                  IMGTOOL_MODULE_FOLDER="${IMG_MODULE_FROM_TOOL}/")
  install(TARGETS imgtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT imgflt)
  install(FILES ${PROJECT_SOURCE_DIR}/host/tool/imgtool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT imgflt)
  install(FILES ${PROJECT_SOURCE_DIR}/host/tool/imgtool.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME imgtool COMPONENT imgflt)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${IMG_DOC_INSTALL_DIR}
        COMPONENT imgflt)

# ---- what a host author builds against -------------------------------------

install(FILES ${PROJECT_SOURCE_DIR}/api/filters/img/common/include/img.h DESTINATION ${IMG_INCLUDE_INSTALL_DIR}
        COMPONENT imgflt_dev)
install(FILES ${PROJECT_SOURCE_DIR}/docs/hosts.md DESTINATION ${IMG_DOC_INSTALL_DIR} COMPONENT imgflt_dev)
install(FILES ${PROJECT_SOURCE_DIR}/docs/example/host.c ${PROJECT_SOURCE_DIR}/docs/example/CMakeLists.txt
        DESTINATION ${IMG_DOC_INSTALL_DIR}/example COMPONENT imgflt_dev)

# find_package(imgflt)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/imgfltConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/imgfltConfig.cmake
                              INSTALL_DESTINATION ${IMG_CMAKE_INSTALL_DIR}
                              PATH_VARS IMG_INCLUDE_INSTALL_DIR IMG_MODULE_INSTALL_DIR)
# The module is built for one word size; a host of another cannot load it,
# so the version check refuses such a build (the default of this helper).
# Its calling interface (img.h: fltInfo, fltLoad, fltSave and the kernel's
# calls) is the host application's and does not change between releases,
# so a host that asks for 0.2 takes every later 0.x.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/imgfltConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/imgfltConfig.cmake ${PROJECT_BINARY_DIR}/imgfltConfigVersion.cmake
        DESTINATION ${IMG_CMAKE_INSTALL_DIR} COMPONENT imgflt_dev)

# pkg-config --cflags imgflt; --variable=module imgflt
set(IMG_PKGCONFIG_LOADER_LIBS)
if(CMAKE_DL_LIBS)
  set(IMG_PKGCONFIG_LOADER_LIBS -l${CMAKE_DL_LIBS})
endif()
img_install_pkgconfig(imgflt imgflt_dev)

# ---- libgemimg ------------------------------------------------------------

set(GEMIMG_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/gemimg)
set_target_properties(gemimg_static PROPERTIES EXPORT_NAME static)
target_include_directories(gemimg INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(gemimg_static INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The run-time library (libgemimg.so.1) apart from what a program is built
# with (the libgemimg.so link, the archive, the header, the CMake package).
install(TARGETS gemimg gemimg_static EXPORT gemimgTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT gemimg NAMELINK_COMPONENT gemimg_dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT gemimg_dev)
install(FILES ${PROJECT_SOURCE_DIR}/api/filters/img/common/include/gemimg.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT gemimg_dev)
install(EXPORT gemimgTargets NAMESPACE gemimg:: DESTINATION ${GEMIMG_CMAKE_INSTALL_DIR} COMPONENT gemimg_dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/gemimgConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/gemimgConfig.cmake
                              INSTALL_DESTINATION ${GEMIMG_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/gemimgConfigVersion.cmake VERSION ${GEMIMG_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/gemimgConfig.cmake ${PROJECT_BINARY_DIR}/gemimgConfigVersion.cmake
        DESTINATION ${GEMIMG_CMAKE_INSTALL_DIR} COMPONENT gemimg_dev)
img_install_pkgconfig(gemimg gemimg_dev)
install(FILES ${PROJECT_SOURCE_DIR}/docs/library.md DESTINATION ${IMG_DOC_INSTALL_DIR} COMPONENT gemimg_dev)
install(FILES ${PROJECT_SOURCE_DIR}/docs/example/gemimg2pnm.c DESTINATION ${IMG_DOC_INSTALL_DIR}/example
        COMPONENT gemimg_dev)

# ---- the plug-ins' guides, each with its plug-in --------------------------

foreach(plugin_guide pixbufloader_gemimg:pixbuf:pixbuf.md qgemimg:qt:qt.md gemimg_python:python:python.md)
  string(REPLACE ":" ";" plugin_guide ${plugin_guide})
  list(GET plugin_guide 0 target)
  list(GET plugin_guide 1 component)
  list(GET plugin_guide 2 guide)
  if(TARGET ${target})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/${guide} DESTINATION ${IMG_DOC_INSTALL_DIR} COMPONENT ${component})
  endif()
endforeach()
