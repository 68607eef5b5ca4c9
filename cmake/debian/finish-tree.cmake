# SPDX-License-Identifier: MIT
# Run by CPack on the staged trees, one folder of each install component
# under CPACK_TEMPORARY_INSTALL_DIRECTORY, before they are packed. It does
# what Debian's packaging helpers would do to them:
#   - dh_installdocs, dh_installchangelogs: each package's documentation in
#     /usr/share/doc/PACKAGE (the project's folder renamed), with the
#     copyright file and the changelog; LICENSE is left out, as the copyright
#     file holds the licence;
#   - dh_lintian: a package's lintian overrides (debian/PACKAGE.lintian-overrides,
#     each with the reason for it) in /usr/share/lintian/overrides/PACKAGE;
#   - dh_compress: manual pages and the changelog compressed with gzip -9n
#     (-n keeps the name and time stamp out, so that the same tree gives the
#     same package);
#   - dh_strip: the compiler's .comment and .note sections taken out of the
#     programs and libraries (CPack's strip leaves them), debugging sections
#     out of static archives;
#   - dh_makeshlibs: a library's exports checked against its package's
#     symbols file;
#   - dh_shlibdeps: Depends computed by dpkg-shlibdeps, a library of this
#     build resolved through its package's symbols and shlibs files, as
#     dpkg-shlibdeps does for the packages of one source;
#   - dh_python3: a package with a CPython extension depends on the Python
#     version the extension was built for.
# CPack packs each component as its package afterwards; the Depends set here
# are those it writes (the packages' dependencies on one another are added
# by CPack from the components' DEPENDS).
cmake_minimum_required(VERSION 3.25)

set(ELF_MAGIC 7f454c46)
set(REGULAR_FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(scratch ${CPACK_TOPLEVEL_DIRECTORY}/finish-tree)
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch}/debian)
# dpkg-shlibdeps and dpkg-gensymbols read debian/control of the folder they
# run in; nothing in it is needed.
file(WRITE ${scratch}/debian/control "")

function(staged_tree component result)
  set(${result} ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component} PARENT_SCOPE)
endfunction()

function(package_name component result)
  string(TOUPPER ${component} upper)
  set(${result} ${CPACK_DEBIAN_${upper}_PACKAGE_NAME} PARENT_SCOPE)
endfunction()

# The control file NAME (shlibs, symbols...) that the component's package
# carries, or "" when it has none.
function(control_file component name result)
  string(TOUPPER ${component} upper)
  set(${result} "" PARENT_SCOPE)
  foreach(file IN LISTS CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA)
    get_filename_component(file_name ${file} NAME)
    if(file_name STREQUAL name)
      set(${result} ${file} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(run)
  execute_process(COMMAND ${ARGV} WORKING_DIRECTORY ${scratch} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Regular files of a tree (no links), by kind.
function(files_of tree elf_result archive_result)
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${tree}/*)
  set(elf)
  set(archives)
  foreach(file IN LISTS files)
    if(IS_SYMLINK ${file})
      continue()
    endif()
    file(READ ${file} magic LIMIT 4 HEX)
    if(magic STREQUAL ELF_MAGIC)
      list(APPEND elf ${file})
    elseif(file MATCHES "\\.a$")
      list(APPEND archives ${file})
    endif()
  endforeach()
  set(${elf_result} ${elf} PARENT_SCOPE)
  set(${archive_result} ${archives} PARENT_SCOPE)
endfunction()

function(install_docs tree package)
  set(usr ${tree}${CPACK_PACKAGING_INSTALL_PREFIX})
  get_filename_component(doc_root ${usr}/${CPACK_IMG_DOC_DIR} DIRECTORY)
  set(docs ${doc_root}/${package})
  if(EXISTS ${usr}/${CPACK_IMG_DOC_DIR} AND NOT ${usr}/${CPACK_IMG_DOC_DIR} STREQUAL docs)
    file(RENAME ${usr}/${CPACK_IMG_DOC_DIR} ${docs})
  endif()
  file(REMOVE ${docs}/LICENSE)
  file(COPY ${CPACK_IMG_COPYRIGHT} DESTINATION ${docs} FILE_PERMISSIONS ${REGULAR_FILE_PERMISSIONS})
  run(gzip -9n -c ${CPACK_IMG_CHANGELOG} OUTPUT_FILE ${docs}/changelog.gz)
  file(GLOB_RECURSE manual_pages LIST_DIRECTORIES false ${usr}/share/man/*)
  foreach(page IN LISTS manual_pages)
    if(NOT page MATCHES "\\.gz$")
      run(gzip -9nf ${page})
    endif()
  endforeach()
endfunction()

function(install_lintian_overrides tree package)
  set(overrides ${CPACK_IMG_DEBIAN_DIR}/${package}.lintian-overrides)
  if(EXISTS ${overrides})
    set(folder ${tree}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${overrides} ${folder}/${package})
    file(CHMOD ${folder}/${package} PERMISSIONS ${REGULAR_FILE_PERMISSIONS})
  endif()
endfunction()

function(strip_objects elf archives)
  foreach(file IN LISTS elf)
    run(${CPACK_IMG_OBJCOPY} --remove-section=.comment --remove-section=.note ${file})
  endforeach()
  foreach(file IN LISTS archives)
    run(${CPACK_IMG_STRIP} --strip-debug --enable-deterministic-archives --remove-section=.comment ${file})
  endforeach()
endfunction()

# dpkg-gensymbols at its strictest: an export added, lost or renamed, or a
# library added, fails, until the symbols file says so (with the version
# that brought a new function).
function(check_symbols component tree package)
  control_file(${component} symbols symbols)
  if(symbols)
    run(dpkg-gensymbols -c4 -p${package} -v${CPACK_PACKAGE_VERSION} -P${tree} -I${symbols}
        -O${scratch}/${package}.symbols)
  endif()
endfunction()

# python3 (>= 3.X~), python3 (<< 3.Y) for the CPython extensions among ELF.
function(python_depends elf result)
  set(depends)
  foreach(file IN LISTS elf)
    if(file MATCHES "\\.cpython-3([0-9]+)-[^/]*\\.so$")
      math(EXPR next_minor "${CMAKE_MATCH_1} + 1")
      set(depends "python3 (>= 3.${CMAKE_MATCH_1}~), python3 (<< 3.${next_minor})")
    endif()
  endforeach()
  set(${result} "${depends}" PARENT_SCOPE)
endfunction()

# The control folder DEBIAN in every staged tree while dpkg-shlibdeps runs:
# it marks a package's root (for $ORIGIN, and for what lies in the same
# package) and holds the package's symbols and shlibs files, through which
# a library of another package of this build is resolved.
function(mark_package_roots)
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    staged_tree(${component} tree)
    file(MAKE_DIRECTORY ${tree}/DEBIAN)
    foreach(name shlibs symbols)
      control_file(${component} ${name} file)
      if(file)
        file(COPY ${file} DESTINATION ${tree}/DEBIAN)
      endif()
    endforeach()
  endforeach()
endfunction()

function(unmark_package_roots)
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    staged_tree(${component} tree)
    file(REMOVE_RECURSE ${tree}/DEBIAN)
  endforeach()
endfunction()

function(shlibs_depends component elf result)
  set(${result} "" PARENT_SCOPE)
  if(NOT elf)
    return()
  endif()
  set(other_trees)
  foreach(other IN LISTS CPACK_COMPONENTS_ALL)
    staged_tree(${other} tree)
    list(APPEND other_trees -S${tree})
  endforeach()
  execute_process(COMMAND dpkg-shlibdeps -O ${other_trees} ${elf} WORKING_DIRECTORY ${scratch}
                  OUTPUT_VARIABLE output ERROR_VARIABLE warnings RESULT_VARIABLE status
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(warnings)
    message(STATUS "dpkg-shlibdeps (${component}): ${warnings}")
  endif()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps failed for ${component}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" depends "${output}")
  set(${result} "${depends}" PARENT_SCOPE)
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  staged_tree(${component} tree)
  package_name(${component} package)
  if(NOT IS_DIRECTORY ${tree})
    message(FATAL_ERROR "not staged: ${tree}")
  endif()
  install_docs(${tree} ${package})
  install_lintian_overrides(${tree} ${package})
  files_of(${tree} elf archives)
  strip_objects("${elf}" "${archives}")
  check_symbols(${component} ${tree} ${package})
endforeach()

mark_package_roots()
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  staged_tree(${component} tree)
  files_of(${tree} elf archives)
  shlibs_depends(${component} "${elf}" depends)
  python_depends("${elf}" python)
  list(APPEND depends ${python})
  list(JOIN depends ", " depends)
  string(TOUPPER ${component} upper)
  # Set here, in the scope CPack reads each package's settings from.
  set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${depends}")
endforeach()
unmark_package_roots()
