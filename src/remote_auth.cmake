# Remote runtime probe, browser sign-in and the main window's navigation policy.

set(LUMOVANE_PRODUCT_WEB_ORIGIN "https://lumovane.com" CACHE STRING
  "Origin of the product web site that serves the sign-in authorize endpoint")
if(NOT LUMOVANE_PRODUCT_WEB_ORIGIN MATCHES "^https://[a-z0-9.-]+$")
  message(FATAL_ERROR "LUMOVANE_PRODUCT_WEB_ORIGIN must be a lower-case https origin "
    "with the default port and no path, not '${LUMOVANE_PRODUCT_WEB_ORIGIN}'")
endif()

# The public root certificates the readiness probe trusts are built into the
# program, so the machine's certificate store plays no part at run time.
set(LUMOVANE_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
  "PEM file of public root certificates built into the remote readiness probe")
if(NOT EXISTS "${LUMOVANE_CA_BUNDLE}")
  message(FATAL_ERROR "LUMOVANE_CA_BUNDLE '${LUMOVANE_CA_BUNDLE}' does not exist")
endif()
if(LUMOVANE_CA_BUNDLE MATCHES "[\"\\\\]")
  message(FATAL_ERROR "LUMOVANE_CA_BUNDLE must not contain quotes or backslashes")
endif()

lumovane_library(lumovane_desktop_auth
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_auth.cpp
  PUBLIC_LIBS platform_core platform_url lumovane_settings lumovane_desktop_state
  PRIVATE_LIBS PkgConfig::GLIB)
target_compile_definitions(lumovane_desktop_auth PRIVATE
  LUMOVANE_PRODUCT_WEB_ORIGIN="${LUMOVANE_PRODUCT_WEB_ORIGIN}")

lumovane_library(lumovane_navigation_policy
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/navigation_policy.cpp
  PUBLIC_LIBS platform_core platform_url lumovane_settings lumovane_desktop_auth lumovane_process_signals
              lumovane_desktop_policy)

lumovane_library(lumovane_remote_runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_runtime.cpp
  PUBLIC_LIBS platform_core platform_url lumovane_settings
  PRIVATE_LIBS platform_json PkgConfig::CURL)
target_compile_definitions(lumovane_remote_runtime PRIVATE
  LUMOVANE_CA_BUNDLE_PATH="${LUMOVANE_CA_BUNDLE}")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/remote_runtime.cpp
  PROPERTIES OBJECT_DEPENDS "${LUMOVANE_CA_BUNDLE}")
