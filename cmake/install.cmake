# What `cmake --install` puts where, and what a host author builds against.
#
#   bin/imgtool
#   lib/imgflt/imgflt.so, lib/imgflt/libhostkernel.so    the module is a plug-in
#                                   in a folder of its own; the kernel stand-in
#                                   lies beside it, where the module's run path
#                                   ($ORIGIN) finds it
#   include/imgflt/img.h
#   lib/cmake/imgflt/               find_package(imgflt): imgflt::header, imgflt::module
#   lib/pkgconfig/imgflt.pc
#   include/gemimg.h, lib/libgemimg.so.1 (and .so, .a)    libgemimg
#   lib/cmake/gemimg/               find_package(gemimg): gemimg::gemimg, gemimg::static
#   lib/pkgconfig/gemimg.pc
#   share/man/man1/imgtool.1
#   share/doc/imgflt/               README.md, hosts.md, library.md, example/
#   share/bash-completion/completions/imgtool
#
# Every path inside the tree is relative ($ORIGIN, the config file's own
# folder, pkg-config's ${pcfiledir}), so an installed tree works wherever it
# is put.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(IMG_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/imgflt)
set(IMG_INCLUDE_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/imgflt)
set(IMG_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/imgflt)
set(IMG_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(IMG_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/imgflt)

# The module's folder as imgtool sees it from its own.
file(RELATIVE_PATH IMG_MODULE_FROM_TOOL
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${IMG_MODULE_INSTALL_DIR})

set_target_properties(imgflt hostkernel PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS imgflt LIBRARY DESTINATION ${IMG_MODULE_INSTALL_DIR})
install(TARGETS hostkernel LIBRARY DESTINATION ${IMG_MODULE_INSTALL_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/api/filters/img/common/img.h DESTINATION ${IMG_INCLUDE_INSTALL_DIR})

if(TARGET imgtool)
  set_target_properties(imgtool PROPERTIES INSTALL_RPATH "$ORIGIN/${IMG_MODULE_FROM_TOOL}")
  target_compile_definitions(imgtool PRIVATE IMGTOOL_VERSION="${PROJECT_VERSION}"
                                             IMGTOOL_MODULE_FOLDER="${IMG_MODULE_FROM_TOOL}/")
  install(TARGETS imgtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/host/tool/imgtool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/host/tool/imgtool.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME imgtool)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/hosts.md
              ${PROJECT_SOURCE_DIR}/docs/library.md
        DESTINATION ${IMG_DOC_INSTALL_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/example/host.c ${PROJECT_SOURCE_DIR}/docs/example/CMakeLists.txt
              ${PROJECT_SOURCE_DIR}/docs/example/gemimg2pnm.c
        DESTINATION ${IMG_DOC_INSTALL_DIR}/example)

# find_package(imgflt)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/imgfltConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/imgfltConfig.cmake
                              INSTALL_DESTINATION ${IMG_CMAKE_INSTALL_DIR}
                              PATH_VARS IMG_INCLUDE_INSTALL_DIR IMG_MODULE_INSTALL_DIR)
# The module is built for one word size; a host of another cannot load it,
# so the version check refuses such a build (the default of this helper).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/imgfltConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/imgfltConfig.cmake ${PROJECT_BINARY_DIR}/imgfltConfigVersion.cmake
        DESTINATION ${IMG_CMAKE_INSTALL_DIR})

# pkg-config --cflags imgflt; --variable=module imgflt
set(IMG_PKGCONFIG_LOADER_LIBS)
if(CMAKE_DL_LIBS)
  set(IMG_PKGCONFIG_LOADER_LIBS -l${CMAKE_DL_LIBS})
endif()
file(RELATIVE_PATH IMG_PREFIX_FROM_PKGCONFIG
     ${CMAKE_INSTALL_PREFIX}/${IMG_PKGCONFIG_INSTALL_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" IMG_PREFIX_FROM_PKGCONFIG "${IMG_PREFIX_FROM_PKGCONFIG}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/imgflt.pc.in ${PROJECT_BINARY_DIR}/imgflt.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/imgflt.pc DESTINATION ${IMG_PKGCONFIG_INSTALL_DIR})

# ---- libgemimg ------------------------------------------------------------

set(GEMIMG_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/gemimg)
set_target_properties(gemimg_static PROPERTIES EXPORT_NAME static)
target_include_directories(gemimg INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(gemimg_static INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The library's own component, which the Debian package does not hold yet:
# a shared library goes into packages of its own there.
install(TARGETS gemimg gemimg_static EXPORT gemimgTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT gemimg
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT gemimg)
install(FILES ${PROJECT_SOURCE_DIR}/api/filters/img/common/gemimg.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT gemimg)
install(EXPORT gemimgTargets NAMESPACE gemimg:: DESTINATION ${GEMIMG_CMAKE_INSTALL_DIR} COMPONENT gemimg)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/gemimgConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/gemimgConfig.cmake
                              INSTALL_DESTINATION ${GEMIMG_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/gemimgConfigVersion.cmake VERSION ${GEMIMG_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/gemimgConfig.cmake ${PROJECT_BINARY_DIR}/gemimgConfigVersion.cmake
        DESTINATION ${GEMIMG_CMAKE_INSTALL_DIR} COMPONENT gemimg)
configure_file(${PROJECT_SOURCE_DIR}/cmake/gemimg.pc.in ${PROJECT_BINARY_DIR}/gemimg.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/gemimg.pc DESTINATION ${IMG_PKGCONFIG_INSTALL_DIR} COMPONENT gemimg)
