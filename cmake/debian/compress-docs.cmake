# Run by CPack on the staged package tree before it is packed: compresses
# the files CPACK_IMG_COMPRESSED_FILES names (the manual page and the
# changelog) with gzip -9n, as Debian's packaging helpers do; -n keeps the
# name and time stamp out, so that the same tree gives the same package.
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
foreach(file ${CPACK_IMG_COMPRESSED_FILES})
  if(NOT EXISTS ${staged}/${file})
    message(FATAL_ERROR "not staged, cannot compress: ${staged}/${file}")
  endif()
  execute_process(COMMAND gzip -9nf ${staged}/${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
