# The shell's own modules on top of the window shell, and the executable.
lumovane_library(lumovane_shell
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/desktop_app.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop_global_shortcut.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop_lifecycle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop_setup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop_updater.cpp
    ${CMAKE_CURRENT_LIST_DIR}/main_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell_plugins.cpp
    ${CMAKE_CURRENT_LIST_DIR}/startup_error.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tray/mod.cpp
  PUBLIC_LIBS
    platform_shell platform_async platform_hotkey platform_services platform_log platform_json platform_url
    lumovane_context lumovane_desktop_state lumovane_runtime lumovane_settings lumovane_pages
    lumovane_webview_protocol lumovane_startup_trace lumovane_desktop_policy lumovane_shell_services
    lumovane_process_signals lumovane_desktop_auth lumovane_navigation_policy lumovane_remote_runtime lumovane_credential_store
    PkgConfig::SODIUM)

if(LUMOVANE_TEST_HOOKS)
  target_compile_definitions(lumovane_shell PRIVATE LUMOVANE_TEST_HOOKS=1)
endif()

add_executable(lumovane-desktop ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_compile_options(lumovane-desktop PRIVATE ${LUMOVANE_WARNINGS})
target_link_libraries(lumovane-desktop PRIVATE lumovane_shell)
set_target_properties(lumovane-desktop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
