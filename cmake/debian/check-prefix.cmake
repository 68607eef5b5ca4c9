# SPDX-License-Identifier: MIT
# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE). A Debian package
# installs under /usr, and its files' places (the multiarch library folder,
# gdk-pixbuf's and Qt's plug-in folders, the Python package's) are chosen
# when the build is configured, by its prefix: a build configured for any
# other prefix cannot be packed, and says how to make one that can.
# (The message is indented, so that CMake prints it as one line.)
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_IMG_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR " Debian packages install under /usr, and this build is configured for "
                      "${CPACK_IMG_INSTALL_PREFIX}: make them with cmake -S ${CPACK_IMG_SOURCE_DIR} -B build-deb "
                      "-DIMG_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr && cmake --build build-deb && "
                      "(cd build-deb && cpack -G DEB)")
endif()
