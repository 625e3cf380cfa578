# The Qt-free part of the tree on its own: the platform layer (seam, path layer and the
# backend of the target system), the link check and the contract tests. The mingw-w64
# build uses it; the tests then run under Wine.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(TAVREL_WARNINGS -Wall -Wextra -Wno-unused-parameter -Werror)
endif()
if(WIN32)
  add_compile_definitions(UNICODE _UNICODE)
endif()
set(CMAKE_AUTOMOC OFF)
find_package(Threads REQUIRED)
include(cmake/layers.cmake)

add_subdirectory(src/platform)
target_compile_options(tavrel_platform PRIVATE ${TAVREL_WARNINGS})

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
