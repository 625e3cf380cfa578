# Configures (once) and builds the fuzz targets as a project of their own with clang, in
# FUZZ_BINARY_DIR. Run by the suite: cmake -DFUZZ_SOURCE_DIR=... -DFUZZ_BINARY_DIR=...
# -DFUZZ_CXX=... -DFUZZ_JOBS=... -P fuzz_build.cmake
if(NOT EXISTS ${FUZZ_BINARY_DIR}/CMakeCache.txt)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${FUZZ_SOURCE_DIR} -B ${FUZZ_BINARY_DIR} -G Ninja
            -DCMAKE_CXX_COMPILER=${FUZZ_CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
    RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    file(REMOVE ${FUZZ_BINARY_DIR}/CMakeCache.txt)
    message(FATAL_ERROR "configuring the fuzz targets with ${FUZZ_CXX} failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${FUZZ_BINARY_DIR} -j ${FUZZ_JOBS}
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building the fuzz targets failed")
endif()
