# Start-up trace, page response helpers and the shell's own pages.
lumovane_library(lumovane_startup_trace
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_trace.cpp
  PRIVATE_LIBS platform_core nlohmann_json::nlohmann_json Threads::Threads)
