# What a MinGW-w64 cross build (cmake/mingw-w64-x86_64.cmake) needs beyond the native one.

# Asio is header-only: its headers serve the target as they are, from a folder of their own
# (adding /usr/include would hand the build machine's C headers to the cross compiler).
if(NOT ASIO_INCLUDE_DIR)
  set(asio_dir ${CMAKE_BINARY_DIR}/asio-include)
  file(MAKE_DIRECTORY ${asio_dir})
  file(CREATE_LINK /usr/include/asio.hpp ${asio_dir}/asio.hpp SYMBOLIC)
  file(CREATE_LINK /usr/include/asio ${asio_dir}/asio SYMBOLIC)
  set(ASIO_INCLUDE_DIR ${asio_dir} CACHE PATH "Asio's headers")
endif()

# pugixml, CLI11 and nlohmann/json under the names their packages give them. The header-only
# two are served from folders of their own, as Asio is; pugixml is compiled from Debian's source
# (scripts/debian-source.sh), as Debian ships it built for the build machine only.
macro(relvaro_cross_third_party)
  if(NOT RELVARO_PUGIXML_SOURCE_DIR OR NOT EXISTS ${RELVARO_PUGIXML_SOURCE_DIR}/pugixml.cpp)
    message(FATAL_ERROR "RELVARO_PUGIXML_SOURCE_DIR must name the folder of pugixml.cpp")
  endif()
  add_library(relvaro_pugixml STATIC ${RELVARO_PUGIXML_SOURCE_DIR}/pugixml.cpp)
  target_include_directories(relvaro_pugixml SYSTEM PUBLIC ${RELVARO_PUGIXML_SOURCE_DIR})
  add_library(pugixml::pugixml ALIAS relvaro_pugixml)
  foreach(header_dir CLI nlohmann)
    set(dir ${CMAKE_BINARY_DIR}/${header_dir}-include)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK /usr/include/${header_dir} ${dir}/${header_dir} SYMBOLIC)
  endforeach()
  add_library(relvaro_cli11 INTERFACE)
  target_include_directories(relvaro_cli11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/CLI-include)
  add_library(CLI11::CLI11 ALIAS relvaro_cli11)
  add_library(relvaro_nlohmann_json INTERFACE)
  target_include_directories(relvaro_nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/nlohmann-include)
  add_library(nlohmann_json::nlohmann_json ALIAS relvaro_nlohmann_json)
endmacro()

# No GoogleTest package for the target: built from Debian's source (libgtest-dev).
macro(relvaro_cross_gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endmacro()

# Programs without Qt link the C and C++ runtimes in, so that they run with the system's DLLs
# alone; the Qt programs share the runtime DLLs that Qt's DLLs use.
function(relvaro_static_runtime_for_plain_programs dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND NOT "${libraries}" MATCHES "Qt6::|relvaro_ui")
      target_link_options(${target} PRIVATE -static)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    relvaro_static_runtime_for_plain_programs(${subdir})
  endforeach()
endfunction()
