# SPDX-License-Identifier: MIT
# The Debian packages: `cpack -G DEB` in the build folder makes one package
# of each install component (install.cmake), split as Debian splits a
# library with its tools and plug-ins:
#
#   component   package                   holds
#   gemimg      libgemimg1                libgemimg.so.1, the run-time library
#   gemimg_dev  libgemimg-dev             gemimg.h, libgemimg.so, libgemimg.a,
#                                         find_package(gemimg), gemimg.pc, the
#                                         library's guide and example
#   imgflt      imgflt                    imgtool, the filter module and the kernel
#                                         stand-in, the manual page, completion
#   imgflt_dev  imgflt-dev                img.h, find_package(imgflt), imgflt.pc,
#                                         the host guide and the example host
#   pixbuf      gemimg-gdk-pixbuf         the gdk-pixbuf loader, MIME type, thumbnailer
#   qt          qt6-gemimg-image-plugin   the Qt 6 image-format plug-in
#   python      python3-gemimg            the Python package
#
# A part that is not built (no gdk-pixbuf, Qt or Python development files)
# has no install component, and so no package.
#
# The host authors' files are a -dev package of their own rather than part
# of libgemimg-dev: they are the module's interface, not the library's, and
# depend on the module (the CMake package and imgflt.pc name its path),
# while a program built on libgemimg needs neither the module nor imgtool.
#
# Configure with -DCMAKE_INSTALL_PREFIX=/usr, so that GNUInstallDirs picks
# Debian's multiarch library folder (lib/TRIPLET), and leave IMG_EMBED_LIBPNG
# off, as it is by default (Debian forbids embedded copies of libraries);
# tests/shell/test_deb.sh builds them so, with dpkg-buildflags' flags.
#
# What Debian's helpers would add to the install rules is done at packaging
# time by debian/finish-tree.cmake: each package's documentation folder with
# the copyright file and changelog, compressed manual pages, stripped
# objects, the symbols check, and Depends computed by dpkg-shlibdeps, a
# library of this build resolved through its package's symbols file.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME imgflt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "imgflt developers <imgflt@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed with DESTDIR under the real prefix, so that the install rules
# see /usr as their prefix (img_install_pkgconfig writes plain paths).
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Maintainer scripts 0755, every other control file 0644, as dpkg-deb makes them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A package's dependencies on the others of this build: `PACKAGE (= VERSION)`.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# dpkg-shlibdeps is run by finish-tree.cmake, not by CPack, which cannot
# resolve a library of this build and calls ldconfig from maintainer
# scripts where Debian uses a trigger.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

# Control files made at configure time, for CPACK_DEBIAN_*_CONTROL_EXTRA,
# in a folder of each package, as CPack takes their names as they are.
set(IMG_DEBIAN_CONTROL_DIR ${PROJECT_BINARY_DIR}/debian)

# The common first paragraphs of the descriptions. Descriptions are written
# as paragraphs of one line each ("\n\n" between them) and wrapped by
# img_debian_package.
set(img_reads "files of 1 to 4 and 8 planes in a paint program's fixed colours, \
XIMG files of 1 to 8 planes with their own palette, XIMG grey, 16-bit high colour and 24-bit colour")
set(img_library_paragraph "libgemimg reads and writes GEM IMG bit images in memory. It is pushed a \
file's bytes in pieces of any size and hands out its lines; it reads ${img_reads}, and writes basic \
one-plane files and XIMG files with a palette at 1 to 8 planes, grey or 24-bit colour. It does no I/O of \
its own, keeps no global state and allocates through the caller's hooks, within limits the caller sets.")
set(img_module_paragraph "imgflt.so is an image-format filter module that an imaging application loads \
to read and write GEM IMG bit images: it reads ${img_reads}, and writes one-plane black-and-white files.")

# The longest line of a description's text: Debian's tools show it indented
# by one column in 80.
set(IMG_DESCRIPTION_WIDTH 78)

# TEXT's paragraphs (one line each, an empty line between them) wrapped at
# IMG_DESCRIPTION_WIDTH, in RESULT.
function(img_wrap_paragraphs text result)
  # A semicolon of the text would split CMake's lists: it is kept apart.
  string(ASCII 1 semicolon)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "\n\n" ";" paragraphs "${text}")
  set(wrapped)
  foreach(paragraph IN LISTS paragraphs)
    string(REGEX REPLACE " +" ";" words "${paragraph}")
    set(lines)
    set(line)
    foreach(word IN LISTS words)
      string(LENGTH "${line} ${word}" length)
      if(line AND length GREATER IMG_DESCRIPTION_WIDTH)
        list(APPEND lines "${line}")
        set(line "${word}")
      elseif(line)
        string(APPEND line " ${word}")
      else()
        set(line "${word}")
      endif()
    endforeach()
    list(APPEND lines "${line}")
    list(JOIN lines "\n" lines)
    list(APPEND wrapped "${lines}")
  endforeach()
  list(JOIN wrapped "\n\n" wrapped)
  string(REPLACE "${semicolon}" ";" wrapped "${wrapped}")
  set(${result} "${wrapped}" PARENT_SCOPE)
endfunction()

# img_debian_package(COMPONENT NAME SECTION DESCRIPTION [DEPENDS components...]
#                    [RECOMMENDS packages] [CONTROL files...])
# describes the package of one install component; DESCRIPTION's first line
# is the synopsis.
function(img_debian_package component)
  cmake_parse_arguments(PARSE_ARGV 1 package "" "NAME;SECTION;DESCRIPTION;RECOMMENDS" "DEPENDS;CONTROL")
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package_NAME} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${package_SECTION} PARENT_SCOPE)
  string(FIND "${package_DESCRIPTION}" "\n" end_of_synopsis)
  string(SUBSTRING "${package_DESCRIPTION}" 0 ${end_of_synopsis} synopsis)
  math(EXPR start_of_body "${end_of_synopsis} + 1")
  string(SUBSTRING "${package_DESCRIPTION}" ${start_of_body} -1 body)
  img_wrap_paragraphs("${body}" body)
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${synopsis}\n${body}" PARENT_SCOPE)
  set(CPACK_COMPONENT_${upper}_DEPENDS ${package_DEPENDS} PARENT_SCOPE)
  if(package_RECOMMENDS)
    set(CPACK_DEBIAN_${upper}_PACKAGE_RECOMMENDS "${package_RECOMMENDS}" PARENT_SCOPE)
  endif()
  set(control_files)
  foreach(template IN LISTS package_CONTROL)
    # cmake/debian/PACKAGE.FILE becomes the control file FILE; PACKAGE.FILE.in
    # too, with @PACKAGE@, @PROJECT_VERSION@ and the like substituted.
    string(REGEX REPLACE "^${package_NAME}\\.|\\.in$" "" control_name ${template})
    set(PACKAGE ${package_NAME})
    set(substitution COPYONLY)
    if(template MATCHES "\\.in$")
      set(substitution @ONLY)
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/${template}
                   ${IMG_DEBIAN_CONTROL_DIR}/${package_NAME}/${control_name} ${substitution})
    list(APPEND control_files ${IMG_DEBIAN_CONTROL_DIR}/${package_NAME}/${control_name})
  endforeach()
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA "${control_files}" PARENT_SCOPE)
endfunction()

set(GEMIMG_PACKAGE libgemimg${GEMIMG_SOVERSION})
img_debian_package(gemimg NAME ${GEMIMG_PACKAGE} SECTION libs
  DESCRIPTION "GEM IMG bit-image codec library
${img_library_paragraph}

This package holds the shared library."
  # The symbols file lists each exported function with the version that
  # brought it; finish-tree.cmake fails the build when the library's
  # exports differ from it.
  CONTROL ${GEMIMG_PACKAGE}.shlibs.in ${GEMIMG_PACKAGE}.symbols ${GEMIMG_PACKAGE}.triggers)
img_debian_package(gemimg_dev NAME libgemimg-dev SECTION libdevel DEPENDS gemimg
  DESCRIPTION "GEM IMG bit-image codec library - development files
${img_library_paragraph}

This package holds what a program is built with: the header gemimg.h, the shared library's link and the \
static library, a CMake package (find_package(gemimg)) and a pkg-config file, and the library's guide \
with an example program.")
img_debian_package(imgflt NAME imgflt SECTION graphics
  DESCRIPTION "GEM IMG filter module and imgtool, its converter
${img_module_paragraph}

This package holds the module, the host kernel stand-in the module is bound to, and imgtool, which \
loads the module as such an application does and converts between GEM IMG and PNG or netpbm (PBM, PGM, \
PPM) images, with its manual page and bash completion.")
img_debian_package(imgflt_dev NAME imgflt-dev SECTION libdevel DEPENDS imgflt
  DESCRIPTION "GEM IMG filter module - files for writing a host
${img_module_paragraph}

This package holds what the author of a host application builds with: img.h (the records, callbacks, \
result codes and kernel services of the module's boundary), a CMake package (find_package(imgflt)) and \
a pkg-config file that give the header and the module's path, the guide to writing a host and a \
complete example host in C.")
img_debian_package(pixbuf NAME gemimg-gdk-pixbuf SECTION graphics
  DESCRIPTION "GEM IMG loader for gdk-pixbuf
A gdk-pixbuf loader module through which GTK image viewers, file managers and gdk-pixbuf-thumbnailer \
open GEM IMG bit images: ${img_reads}. Rows are shown as they are decoded, and a smaller size asked for \
(a thumbnail) is decoded straight to that size.

This package holds the loader, the MIME type image/x-gem and the thumbnailer entry.")
img_debian_package(qt NAME qt6-gemimg-image-plugin SECTION libs
  DESCRIPTION "GEM IMG image-format plug-in for Qt 6
Through this plug-in every Qt 6 program that reads images with QImageReader opens GEM IMG bit images \
(formats img and ximg, MIME type image/x-gem): ${img_reads}. QImageWriter writes them: black-and-white \
images as basic one-plane files, indexed and grey images as XIMG palette or grey files, every other \
image as 24-bit XIMG.")
img_debian_package(python NAME python3-gemimg SECTION python RECOMMENDS python3-pil
  DESCRIPTION "GEM IMG bit images for Python 3, with a Pillow plug-in
The gemimg module probes, decodes and encodes GEM IMG bit images: it reads ${img_reads}, and writes \
basic one-plane files and XIMG palette, grey and 24-bit files. After importing gemimg.pillow, Pillow \
opens and saves them. The codec, libgemimg, is compiled into the extension."
  # Its modules compiled on install and their byte code removed on removal,
  # as Debian's Python packages do.
  CONTROL python3-gemimg.postinst.in python3-gemimg.prerm.in)

# Every install component is a package: a rule without a component, or one
# not described above, would otherwise be left out of every package.
get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  if(NOT CPACK_DEBIAN_${upper}_PACKAGE_NAME)
    message(FATAL_ERROR "the install component '${component}' has no Debian package: give its install rules "
                        "a component that has one ('Unspecified' is that of rules without COMPONENT), "
                        "or describe its package in cmake/packaging.cmake")
  endif()
endforeach()

# A build configured for another prefix than /usr is refused, with the
# command that makes the packages.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/debian/check-prefix.cmake)
set(CPACK_IMG_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_IMG_SOURCE_DIR ${PROJECT_SOURCE_DIR})

# What finish-tree.cmake needs besides CPack's own settings.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/finish-tree.cmake)
set(CPACK_IMG_DOC_DIR ${IMG_DOC_INSTALL_DIR})
set(CPACK_IMG_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)
set(CPACK_IMG_COPYRIGHT ${PROJECT_SOURCE_DIR}/cmake/debian/copyright)
set(CPACK_IMG_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
set(CPACK_IMG_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_IMG_STRIP ${CMAKE_STRIP})

include(CPack)
