lumovane_library(lumovane_process_signals
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/process_signals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/external_url.cpp
  PUBLIC_LIBS platform_core platform_url PkgConfig::GLIB
  PRIVATE_LIBS platform_services)

lumovane_library(lumovane_shell_services
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_services.cpp
  PUBLIC_LIBS platform_core platform_log platform_services)

# The desktop entry of the install tree: it makes the program the handler of
# the lumovane scheme, so the browser's deep link reaches a second launch.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.lumovane.desktop.desktop
  DESTINATION share/applications)
