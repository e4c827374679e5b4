# The release version the local runtime is told; empty selects the package version.
set(LUMOVANE_RUNTIME_RELEASE_VERSION "v${PROJECT_VERSION}" CACHE STRING
    "Release version handed to the local runtime")

lumovane_library(lumovane_credential_store
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/credential_store.cpp
  PUBLIC_LIBS platform_core
  PRIVATE_LIBS PkgConfig::SECRET PkgConfig::SODIUM PkgConfig::GLIB)

lumovane_library(lumovane_runtime
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/runtime_sidecar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime_sidecar_launch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime_sidecar_output.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime_sidecar_ready.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime_sidecar_stop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime_sidecar_text.cpp
  PUBLIC_LIBS platform_core platform_url lumovane_desktop_state lumovane_credential_store
  PRIVATE_LIBS platform_json platform_log lumovane_startup_trace lumovane_process_signals
               PkgConfig::SODIUM Threads::Threads)
target_compile_definitions(lumovane_runtime PRIVATE
  LUMOVANE_READY_DEADLINE_MS=${LUMOVANE_READY_DEADLINE_MS}
  LUMOVANE_RUNTIME_RELEASE_VERSION="${LUMOVANE_RUNTIME_RELEASE_VERSION}")
