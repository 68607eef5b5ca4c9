# SPDX-License-Identifier: MIT
# Included by the plug-ins' install checks (cmake -P scripts):
# install_into_prefix(BUILD_DIR PREFIX) runs cmake --install of the build
# into a fresh PREFIX and fails unless everything it wrote lies inside it.
function(install_into_prefix build_dir prefix)
  file(REMOVE_RECURSE ${prefix})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${build_dir} --prefix ${prefix}
                  RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${status}")
  endif()
  file(STRINGS ${build_dir}/install_manifest.txt manifest)
  foreach(installed ${manifest})
    string(FIND "${installed}" "${prefix}/" at)
    if(NOT at EQUAL 0)
      message(FATAL_ERROR "installed outside the prefix: ${installed}")
    endif()
  endforeach()
endfunction()
