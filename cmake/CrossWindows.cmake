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
