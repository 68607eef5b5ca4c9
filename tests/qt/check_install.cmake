# SPDX-License-Identifier: MIT
# cmake --install of the build into a fresh prefix: the plug-in lands in the
# prefix's Qt plug-in folder, and a Qt program whose QT_PLUGIN_PATH names
# that folder alone lists img among QImageReader's formats and reads every
# sample as imgtool converts it.
#
#   cmake -DBUILD_DIR= -DPREFIX= -DPLUGIN_DIR= -DREADER= -DIMGTOOL= -DSAMPLES_DIR=
#         -P check_install.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../support/install_into_prefix.cmake)
install_into_prefix(${BUILD_DIR} ${PREFIX})

set(plugin_folder ${PREFIX}/${PLUGIN_DIR})
if(NOT EXISTS ${plugin_folder}/imageformats/libqgemimg.so)
  message(FATAL_ERROR "not installed: ${plugin_folder}/imageformats/libqgemimg.so")
endif()

# Each sample and imgtool's PPM of it.
file(GLOB_RECURSE samples ${SAMPLES_DIR}/*.img)
list(SORT samples)
set(pairs)
foreach(sample ${samples})
  get_filename_component(name ${sample} NAME_WE)
  set(ppm ${PREFIX}/ppm/${name}.ppm)
  file(MAKE_DIRECTORY ${PREFIX}/ppm)
  execute_process(COMMAND ${IMGTOOL} convert ${sample} ${ppm} RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "imgtool convert ${sample}: ${errors}")
  endif()
  list(APPEND pairs ${sample} ${ppm})
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_PLUGIN_PATH=${plugin_folder} QT_QPA_PLATFORM=offscreen
                        ${READER} ${pairs}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message(STATUS "QT_PLUGIN_PATH=${plugin_folder}\n${output}")
if(NOT output MATCHES "formats: [^\n]* img ")
  message(FATAL_ERROR "QImageReader::supportedImageFormats() lists no img:\n${output}${errors}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed plug-in did not read every sample as imgtool converts it (${status}):\n"
                      "${output}${errors}")
endif()

# Without QT_PLUGIN_PATH Qt knows of no img: it was the prefix's plug-in.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=QT_PLUGIN_PATH QT_QPA_PLATFORM=offscreen ${READER}
                OUTPUT_VARIABLE output ERROR_QUIET)
if(output MATCHES "formats: [^\n]* img ")
  message(FATAL_ERROR "Qt finds an img plug-in outside the prefix:\n${output}")
endif()
file(REMOVE_RECURSE ${PREFIX})
