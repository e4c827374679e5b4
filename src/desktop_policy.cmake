lumovane_library(lumovane_desktop_policy
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_policy.cpp
  PUBLIC_LIBS platform_url)
