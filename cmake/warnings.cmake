# The warnings and Qt's strict string defines of our own code, carried by interface targets
# that only our targets link: the libraries built from outside sources (GoogleTest in the
# Windows build) keep their own flags.
add_library(tavrel_warning_flags INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tavrel_warning_flags INTERFACE
    -Wall -Wextra -Wno-unused-parameter -Wshadow -Wcast-qual
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>)
endif()
# Our code, besides: every text crosses between bytes and QString with its encoding spelt
# out, and a signal's argument never narrows on its way into a slot.
add_library(tavrel_warnings INTERFACE)
target_link_libraries(tavrel_warnings INTERFACE tavrel_warning_flags)
target_compile_definitions(tavrel_warnings INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

# The folders (from the top of the tree, one a line) whose targets still have the warnings
# only: their texts are fixed ASCII literals by the thousand that lean on the implicit
# conversion. A folder leaves the list once its sources spell every text's encoding.
set(TAVREL_TEXT_LAX_DIRS
  bench
  tests/app
  tests/contract
  tests/engine
  tests/gallery
  tests/helpers
  tests/media
  tests/platform
  tests/road
  tests/runner
  tests/support
  tests/tools)

# Sets `out` to whether `target` belongs to a folder of TAVREL_TEXT_LAX_DIRS or one below it.
# A target belongs to the folder of its first source when it is defined in that folder or one
# above it (the test programs are all defined in tests/, each from a folder of its own);
# otherwise, and without a source of its own, to the folder it is defined in.
function(_tavrel_text_lax target top out)
  get_target_property(defined ${target} SOURCE_DIR)
  get_filename_component(defined ${defined} REALPATH)
  set(home ${defined})
  get_target_property(sources ${target} SOURCES)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "^\\$<")
      get_filename_component(src "${src}" ABSOLUTE BASE_DIR ${defined})
      get_filename_component(folder "${src}" DIRECTORY)
      get_filename_component(folder ${folder} REALPATH)
      string(FIND "${folder}/" "${defined}/" at)
      if(at EQUAL 0)
        set(home ${folder})
      endif()
      break()
    endif()
  endforeach()
  set(lax FALSE)
  foreach(d IN LISTS TAVREL_TEXT_LAX_DIRS)
    string(FIND "${home}/" "${top}/${d}/" at)
    if(at EQUAL 0)
      set(lax TRUE)
    endif()
  endforeach()
  set(${out} ${lax} PARENT_SCOPE)
endfunction()

# Links the warnings into every target that compiles sources, defined in `dir` and the folders
# below it that are inside this source tree. Called once, when every target exists.
function(tavrel_warn_own_targets dir)
  get_filename_component(root ${CMAKE_SOURCE_DIR} REALPATH)
  get_filename_component(here ${dir} REALPATH)
  string(FIND "${here}/" "${root}/" at)
  if(NOT at EQUAL 0)
    return()
  endif()
  get_filename_component(top ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. REALPATH)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      _tavrel_text_lax(${t} ${top} lax)
      if(lax)
        target_link_libraries(${t} PRIVATE tavrel_warning_flags)
      else()
        target_link_libraries(${t} PRIVATE tavrel_warnings)
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    tavrel_warn_own_targets(${d})
  endforeach()
endfunction()
