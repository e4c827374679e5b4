# The settings file desktop-runtime.json: types, read and write forms, the
# update sequence, the setters and the remote server URL rules.
lumovane_library(lumovane_settings
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/desktop_runtime_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_url.cpp
  PUBLIC_LIBS platform_core platform_json platform_url)
