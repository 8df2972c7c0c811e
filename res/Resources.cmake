# Build-time texts of the window and its resources.
#
# The maker's names and web address make up the window title; the default host fills the
# address box at start. Change them at configure time, e.g.
#   cmake -DDEFAULT_SERVER_HOST=10.0.0.5 ...
set(VENDOR_NAME_ZH "瑞瓦罗电力软件" CACHE STRING "Maker's name in Chinese (window title)")
set(VENDOR_NAME_EN "Relvaro Power Software" CACHE STRING "Maker's name in English (window title)")
set(VENDOR_WEB_ADDRESS "www.relvaro.example" CACHE STRING "Maker's web address (window title)")
set(DEFAULT_SERVER_HOST "192.168.1.100" CACHE STRING
    "Host shown in the address box at start (a private IPv4 address)")

if(NOT DEFAULT_SERVER_HOST MATCHES
   "^(10\\.[0-9]+|172\\.(1[6-9]|2[0-9]|3[01])|192\\.168)\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "DEFAULT_SERVER_HOST must be a private IPv4 address, not '${DEFAULT_SERVER_HOST}'")
endif()

set(RELVARO_RES_DIR ${CMAKE_CURRENT_LIST_DIR})

# Hands the build-time texts to a target as compile definitions and adds the resource folder.
function(relvaro_use_resources target)
  target_include_directories(${target} PUBLIC ${RELVARO_RES_DIR})
  target_compile_definitions(${target} PUBLIC
    "VENDOR_NAME_ZH=\"${VENDOR_NAME_ZH}\""
    "VENDOR_NAME_EN=\"${VENDOR_NAME_EN}\""
    "VENDOR_WEB_ADDRESS=\"${VENDOR_WEB_ADDRESS}\""
    "DEFAULT_SERVER_HOST=\"${DEFAULT_SERVER_HOST}\"")
endfunction()
