# The Qt-free part of the tree on its own: the platform layer (seam, path layer and the
# backend of the target system), the link check and the contract tests. The mingw-w64
# build uses it; the tests then run under Wine.
include(cmake/warnings.cmake)
# This build has no preset of its own that turns warnings into errors: our targets do it here.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tavrel_warning_flags INTERFACE -Werror)
endif()
if(WIN32)
  add_compile_definitions(UNICODE _UNICODE)
endif()
set(CMAKE_AUTOMOC OFF)
find_package(Threads REQUIRED)
include(cmake/layers.cmake)

add_subdirectory(src/platform)

# The conversion plug-in's Windows backends (files, loader, thread priority, DXGI and
# Direct3D 11) with the seam slots they fill: linked here so their rows run under Wine.
if(WIN32)
  file(GLOB DEPTH_LIFT_WINDOWS_BACKENDS CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/plugins/depth_lift/windows/*.cpp)
  add_library(depth_lift_windows_backends STATIC
              ${CMAKE_SOURCE_DIR}/src/plugins/depth_lift/seam/seam_slots.cpp
              ${DEPTH_LIFT_WINDOWS_BACKENDS})
  target_include_directories(depth_lift_windows_backends PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(depth_lift_windows_backends PUBLIC d3d11 dxgi)
endif()

if(TAVREL_BUILD_TESTS)
  enable_testing()
  # GoogleTest from Debian's source package, built with this toolchain.
  set(TAVREL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TAVREL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_subdirectory(tests/contract)
endif()

# Our own targets, all defined by now, get our warnings (GoogleTest's do not).
tavrel_warn_own_targets(${CMAKE_SOURCE_DIR})
