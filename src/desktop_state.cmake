lumovane_library(lumovane_desktop_state
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_state.cpp
          ${CMAKE_CURRENT_LIST_DIR}/runtime_sidecar_child.cpp
  PUBLIC_LIBS platform_core Threads::Threads)
