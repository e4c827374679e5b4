# Start-up trace, page response helpers and the shell's own pages.
lumovane_library(lumovane_startup_trace
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_trace.cpp
  PRIVATE_LIBS platform_core nlohmann_json::nlohmann_json Threads::Threads)

lumovane_library(lumovane_webview_protocol
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/webview_protocol.cpp
  PUBLIC_LIBS platform_core nlohmann_json::nlohmann_json)

lumovane_library(lumovane_pages
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/startup_page.cpp
    ${CMAKE_CURRENT_LIST_DIR}/startup_error_page.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recovery_page.cpp
  PUBLIC_LIBS lumovane_webview_protocol
  PRIVATE_LIBS lumovane_page_assets platform_core nlohmann_json::nlohmann_json)
