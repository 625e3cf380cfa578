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

# The folders (below the top of the tree) whose targets still have the warnings only, not the
# strict string defines, one to a line. A target is theirs when every source of it in this
# tree lies below one of them; a target with a source elsewhere is compiled strictly, the
# folders' sources and headers it takes in with it.
set(TAVREL_TEXT_LAX_DIRS
  tests/app
  tests/support
  tests/ui
  tests/e2e
  tests/plugins
)

# Whether `target`, defined in `dir`, is one of the lax folders' (see above).
function(_tavrel_text_lax target dir top out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT TAVREL_TEXT_LAX_DIRS)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  if(NOT sources)
    set(sources "")
  endif()
  set(own "")
  foreach(src IN LISTS sources)
    if(src MATCHES "\\$<")
      continue()
    endif()
    get_filename_component(path ${src} REALPATH BASE_DIR ${dir})
    string(FIND "${path}" "${top}/" at)
    if(at EQUAL 0)
      list(APPEND own ${path})
    endif()
  endforeach()
  if(NOT own)
    # No source of its own in the tree: the folder it is defined in counts.
    get_filename_component(own ${dir}/. REALPATH)
  endif()
  foreach(path IN LISTS own)
    set(lax FALSE)
    foreach(d IN LISTS TAVREL_TEXT_LAX_DIRS)
      string(FIND "${path}/" "${top}/${d}/" at)
      if(at EQUAL 0)
        set(lax TRUE)
        break()
      endif()
    endforeach()
    if(NOT lax)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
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
      _tavrel_text_lax(${t} ${here} ${top} lax)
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
