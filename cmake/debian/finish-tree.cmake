# Run by CPack on the staged package tree before it is packed, doing what
# Debian's packaging helpers (dh_compress, dh_strip) would:
#   - the files CPACK_IMG_COMPRESSED_FILES names (the manual page, the
#     changelog) compressed with gzip -9n; -n keeps the name and time stamp
#     out, so that the same tree gives the same package;
#   - the compiler's .comment and .note sections taken out of the programs
#     and libraries CPACK_IMG_ELF_FILES names (CPack's strip leaves them).
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
foreach(file IN LISTS CPACK_IMG_COMPRESSED_FILES CPACK_IMG_ELF_FILES)
  if(NOT EXISTS ${staged}/${file})
    message(FATAL_ERROR "not staged: ${staged}/${file}")
  endif()
endforeach()
foreach(file IN LISTS CPACK_IMG_COMPRESSED_FILES)
  execute_process(COMMAND gzip -9nf ${staged}/${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
foreach(file IN LISTS CPACK_IMG_ELF_FILES)
  execute_process(COMMAND ${CPACK_IMG_OBJCOPY} --remove-section=.comment --remove-section=.note ${staged}/${file}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
