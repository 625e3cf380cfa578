# What the build spends its time on, kept low for every target without a list of them: the
# linker, and the headers that nearly every source of a target parses again (Qt, the test
# framework, the coroutine and JSON libraries), precompiled once per target.

# ---- the linker ----------------------------------------------------------------------------
# mold links the large test programs and the app libraries in a fraction of the default
# linker's time; lld is the fall-back. The mingw-w64 build keeps its own linker (it does not
# call this).
option(TAVREL_FAST_LINKER "Link with mold (or lld) when the compiler can use it" ON)
function(tavrel_use_fast_linker)
  if(NOT TAVREL_FAST_LINKER OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  include(CheckLinkerFlag)
  foreach(linker mold lld)
    string(TOUPPER ${linker} LINKER)
    check_linker_flag(CXX "-fuse-ld=${linker}" TAVREL_HAVE_LD_${LINKER})
    if(TAVREL_HAVE_LD_${LINKER})
      add_link_options("-fuse-ld=${linker}")
      return()
    endif()
  endforeach()
endfunction()

# ---- precompiled headers -------------------------------------------------------------------
# Off by default: a build without them compiles each source from its own includes only, so a
# missing include still fails there (the sanitizer presets build that way). The ci and dev
# presets turn them on: in ci they take about a quarter off the compile time of the larger
# targets. GCC 12 warns falsely with them where a literal is assigned to a std::u16string
# (-Wstringop-overread), which -Werror makes an error; such a spot assigns a new string
# instead.
option(TAVREL_PRECOMPILED_HEADERS "Precompile the common headers of every larger target" OFF)
# A target with fewer C++ sources than this compiles its few sources faster than it would
# compile the header first.
set(TAVREL_PCH_MIN_SOURCES 10 CACHE STRING "Fewest C++ sources of a target that gets precompiled headers")

# With ccache, a source compiled against a precompiled header is cached only when ccache may
# ignore the header's defines and time macros (the header is the same for every source of a
# target, and none of these headers uses __DATE__ or __TIME__).
function(tavrel_compiler_launcher)
  find_program(CCACHE_PROGRAM ccache)
  if(NOT CCACHE_PROGRAM)
    return()
  endif()
  set(launcher ${CCACHE_PROGRAM})
  if(TAVREL_PRECOMPILED_HEADERS)
    find_program(TAVREL_ENV_PROGRAM env REQUIRED)
    set(launcher ${TAVREL_ENV_PROGRAM} CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher} PARENT_SCOPE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher} PARENT_SCOPE)
endfunction()

# The headers worth precompiling for `target`: the standard library's most used ones, and
# those of the libraries it can reach (a Qt-free target gets no Qt header, a target without
# the test framework no test header).
function(_tavrel_pch_headers target out)
  tavrel_link_closure(${target} closure)
  set(headers <algorithm> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
              <string> <vector>)
  set(core FALSE)
  foreach(lib IN LISTS closure)
    if(lib MATCHES "^Qt6?::Core$")
      set(core TRUE)
    endif()
  endforeach()
  foreach(lib IN LISTS closure)
    if(lib MATCHES "^Qt6?::Core$")
      list(APPEND headers <QByteArray> <QCoreApplication> <QList> <QObject> <QString>
                          <QStringList> <QTimer> <QVariant>)
    elseif(lib MATCHES "^Qt6?::Widgets$" AND core)
      list(APPEND headers <QImage> <QPainter> <QWidget>)
    elseif(lib MATCHES "^QCoro6?::Core$")
      list(APPEND headers <QCoroTask>)
    elseif(lib MATCHES "^nlohmann_json::nlohmann_json$")
      list(APPEND headers <nlohmann/json.hpp>)
    elseif(lib MATCHES "^GTest::(gtest|GTest)$")
      list(APPEND headers <gtest/gtest.h>)
    elseif(lib MATCHES "^GTest::(gmock|GMock)$")
      list(APPEND headers <gmock/gmock.h>)
    endif()
  endforeach()
  list(REMOVE_DUPLICATES headers)
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

function(_tavrel_precompile_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  get_target_property(sources ${target} SOURCES)
  if(imported OR NOT sources)
    return()
  endif()
  list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  list(LENGTH sources count)
  if(count LESS TAVREL_PCH_MIN_SOURCES)
    return()
  endif()
  _tavrel_pch_headers(${target} headers)
  # C++ sources only (a target may hold a C source too); `>` inside the expression is spelt.
  set(wrapped "")
  foreach(h IN LISTS headers)
    string(REPLACE ">" "$<ANGLE-R>" h "${h}")
    list(APPEND wrapped "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${wrapped})
endfunction()

# Gives every target defined in `dir` and below it its precompiled headers. Called once, at
# the end of the top-level list, when every target exists.
function(tavrel_precompile_all dir)
  if(NOT TAVREL_PRECOMPILED_HEADERS)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    _tavrel_precompile_target(${t})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    tavrel_precompile_all(${d})
  endforeach()
endfunction()

# ---- unity builds of the test programs -----------------------------------------------------
# A test program's sources share their fixtures, the test framework's templates and the Qt and
# coroutine code they instantiate; compiled a few to a unit, that code is instantiated and
# optimised once per unit instead of once per source (about half the compile time of a
# test folder). Off by default, as one changed test then compiles its whole unit again; the ci
# preset turns it on. Names a test source keeps to itself (its anonymous namespace) must not
# clash with those of the sources beside it in its folder.
option(TAVREL_UNITY_TESTS "Compile the test programs' sources a few to a unit" OFF)
set(TAVREL_UNITY_TESTS_BATCH 8 CACHE STRING "Test sources per unit of a unity build")
function(tavrel_unity_tests target)
  if(TAVREL_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${TAVREL_UNITY_TESTS_BATCH})
    # A fixture in a test source's anonymous namespace is the base of the test framework's test
    # classes; GCC warns of that when the source is included, as a unit includes it, though each
    # source is still in one unit only.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()
