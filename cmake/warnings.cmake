# The warnings and Qt's strict string defines of our own code, carried by interface targets
# that only our targets link: the libraries built from outside sources (GoogleTest in the
# Windows build) keep their own flags.
add_library(tavrel_warning_flags INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tavrel_warning_flags INTERFACE
    -Wall -Wextra -Wno-unused-parameter -Wshadow -Wcast-qual
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>)
endif()
# Our code, besides: every text crosses between bytes and QString with its encoding spelt out,
# and a signal's argument never narrows on its way into a slot. The test code under the
# folders of TAVREL_TEXT_LAX_DIRS (below) does not spell its texts out yet and has the
# warnings only.
add_library(tavrel_warnings INTERFACE)
target_link_libraries(tavrel_warnings INTERFACE tavrel_warning_flags)
target_compile_definitions(tavrel_warnings INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

# The folders, from the top of the tree, whose targets get the warnings without the strict
# string defines: a target compiling a source in one of them (or below it) gets the flags only.
# One folder a line.
set(TAVREL_TEXT_LAX_DIRS
  tests/e2e
  tests/plugins
  tests/ui
)
list(TRANSFORM TAVREL_TEXT_LAX_DIRS PREPEND "${CMAKE_CURRENT_LIST_DIR}/../")

# Whether `target` compiles a source below one of TAVREL_TEXT_LAX_DIRS.
function(_tavrel_text_lax target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(lax FALSE)
  if(sources)
    foreach(src IN LISTS sources)
      if(src MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(src ${src} REALPATH BASE_DIR ${source_dir})
      foreach(d IN LISTS TAVREL_TEXT_LAX_DIRS)
        get_filename_component(d ${d} REALPATH)
        string(FIND "${src}" "${d}/" at)
        if(at EQUAL 0)
          set(lax TRUE)
        endif()
      endforeach()
    endforeach()
  endif()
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
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      _tavrel_text_lax(${t} lax)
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
