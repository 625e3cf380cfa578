# Temporary folders of a test program removed however the program ends (tests and benchmarks).
if(NOT TARGET tavrel_test_cleanup)
  add_library(tavrel_test_cleanup STATIC ${CMAKE_SOURCE_DIR}/tests/support/temp_reaper.cpp)
  target_include_directories(tavrel_test_cleanup PUBLIC ${CMAKE_SOURCE_DIR}/tests)
endif()
