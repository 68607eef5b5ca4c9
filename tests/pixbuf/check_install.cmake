# SPDX-License-Identifier: MIT
# cmake --install of the build into a fresh prefix: the loader, its MIME
# type and its thumbnailer entry land inside the prefix, and the installed
# tree makes a thumbnail on its own: the loader needs no other file of the
# project.
#
#   cmake -DBUILD_DIR= -DPREFIX= -DLOADER_DIR= -DQUERY_LOADERS= -DUPDATE_MIME=
#         -DTHUMBNAILER= -DSAMPLE= -DTOOL_ENVIRONMENT= -P check_install.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../support/install_into_prefix.cmake)
install_into_prefix(${BUILD_DIR} ${PREFIX})

set(loader ${PREFIX}/${LOADER_DIR}/libpixbufloader-gemimg.so)
foreach(installed ${loader} ${PREFIX}/share/mime/packages/gemimg.xml
                   ${PREFIX}/share/thumbnailers/gemimg.thumbnailer)
  if(NOT EXISTS ${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

file(READ ${PREFIX}/share/thumbnailers/gemimg.thumbnailer entry)
if(NOT entry MATCHES "MimeType=image/x-gem;")
  message(FATAL_ERROR "the thumbnailer entry names no image/x-gem:\n${entry}")
endif()

# The whole tree end to end.
execute_process(COMMAND ${UPDATE_MIME} ${PREFIX}/share/mime RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${TOOL_ENVIRONMENT} ${QUERY_LOADERS} ${loader}
                OUTPUT_FILE ${PREFIX}/loaders.cache RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gdk-pixbuf-query-loaders failed on the installed loader: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${TOOL_ENVIRONMENT}
                        GDK_PIXBUF_MODULE_FILE=${PREFIX}/loaders.cache
                        XDG_DATA_DIRS=${PREFIX}/share:/usr/share XDG_DATA_HOME=${PREFIX}/no-home-data
                        ${THUMBNAILER} -s 128 ${SAMPLE} ${PREFIX}/thumbnail.png
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT EXISTS ${PREFIX}/thumbnail.png)
  message(FATAL_ERROR "the installed tree made no thumbnail (${status}): ${errors}")
endif()
file(REMOVE_RECURSE ${PREFIX})
