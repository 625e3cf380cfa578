# The loopback HTTPS backend and the test CA, shared by the tests and the benchmarks.
include(${CMAKE_CURRENT_LIST_DIR}/test_cleanup.cmake)
if(NOT TARGET tavrel_test_backend)
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  pkg_check_modules(TEST_OPENSSL REQUIRED IMPORTED_TARGET openssl)
  add_library(tavrel_test_backend STATIC
    ${CMAKE_SOURCE_DIR}/tests/support/loopback_backend.cpp ${CMAKE_SOURCE_DIR}/tests/support/test_ca.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/hostile_tls_server.cpp)
  target_include_directories(tavrel_test_backend PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  # The certificate pieces are the backend stand-in's.
  target_link_libraries(tavrel_test_backend PUBLIC Qt6::Network PkgConfig::CPP_HTTPLIB PkgConfig::TEST_OPENSSL
    tavrel_standin_ca tavrel_test_cleanup Threads::Threads)
endif()
