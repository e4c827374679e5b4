# Part of the install: the bin link and the desktop entry, both of which
# name the install's own prefix. Whatever is laid here goes into the install
# manifest, so that an uninstall finds it.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(root "$ENV{DESTDIR}${prefix}")

# Relative, so that the tree can be moved or installed under DESTDIR.
set(link "${root}/bin/lumovane-desktop")
file(RELATIVE_PATH target "${prefix}/bin" "${prefix}/${LUMOVANE_INSTALL_TREE_DIR}/lumovane-desktop")
message(STATUS "Installing: ${link} -> ${target}")
file(MAKE_DIRECTORY "${root}/bin")
file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")

set(entry "${root}/share/applications/com.lumovane.desktop.desktop")
message(STATUS "Installing: ${entry}")
file(MAKE_DIRECTORY "${root}/share/applications")
execute_process(COMMAND "${LUMOVANE_DESKTOP_ENTRY_WRITER}" "${LUMOVANE_DESKTOP_ENTRY_SOURCE}" "${entry}"
                        "${prefix}/bin/lumovane-desktop"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the desktop entry could not be written: ${entry}")
endif()
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
