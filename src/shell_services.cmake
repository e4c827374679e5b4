lumovane_library(lumovane_process_signals
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_signals.cpp
  PRIVATE_LIBS platform_services)
