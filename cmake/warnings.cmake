# The warnings and Qt's strict string defines of our own code, carried by interface targets
# that only our targets link: the libraries built from outside sources (GoogleTest in the
# Windows build) keep their own flags.
add_library(tavrel_warning_flags INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tavrel_warning_flags INTERFACE
    -Wall -Wextra -Wno-unused-parameter -Wshadow -Wcast-qual
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>)
endif()
# Besides, every text crosses between bytes and QString with its encoding spelt out, and a
# signal's argument never narrows on its way into a slot: the product's code, the tests, the
# benchmarks and the galleries alike.
add_library(tavrel_warnings INTERFACE)
target_link_libraries(tavrel_warnings INTERFACE tavrel_warning_flags)
target_compile_definitions(tavrel_warnings INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

# Links the warnings into every target that compiles sources, defined in `dir` and the folders
# below it that are inside this source tree. Called once, when every target exists.
function(tavrel_warn_own_targets dir)
  get_filename_component(root ${CMAKE_SOURCE_DIR} REALPATH)
  get_filename_component(here ${dir} REALPATH)
  string(FIND "${here}/" "${root}/" at)
  if(NOT at EQUAL 0)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${t} PRIVATE tavrel_warnings)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    tavrel_warn_own_targets(${d})
  endforeach()
endfunction()
