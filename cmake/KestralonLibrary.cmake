# One static library per subsystem folder. Sources are the folder's own *.c and
# *.cpp files (not its sub-folders, which are libraries of their own), so a new
# unit needs no CMake edit; what a library may use is declared here, in one place.
#
#   kestralon_library(<target> DEPS <targets...> [PRIVATE_DEPS <targets...>])
function(kestralon_library target)
  cmake_parse_arguments(KL "" "" "DEPS;PRIVATE_DEPS;SOURCE_DIRS" ${ARGN})
  set(_globs ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A library whose units sit in sub-folders by concern (SOURCE_DIRS, relative
  # to its folder) builds them all, each sub-folder a source group.
  foreach(_dir IN LISTS KL_SOURCE_DIRS)
    list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*.cpp)
    file(GLOB _group CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*.h)
    source_group(${_dir} FILES ${_group})
  endforeach()
  file(GLOB _srcs CONFIGURE_DEPENDS ${_globs})
  if(NOT _srcs)
    # A subsystem whose first units have not landed yet still exists as a target,
    # so its dependants can already declare it.
    set(_empty ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${_empty} "// ${target} has no units yet\n")
    set(_srcs ${_empty})
  endif()
  add_library(${target} STATIC ${_srcs})
  # SDL's flags (-D_REENTRANT) do not match the shared precompiled header;
  # the few units of the SDL layer read the headers as text.
  if(TARGET kestralon_library_pch AND NOT "PkgConfig::SDL2" IN_LIST KL_DEPS
     AND NOT "PkgConfig::SDL2" IN_LIST KL_PRIVATE_DEPS)
    # Chosen once the folder's list file has set the library's properties.
    # (A deferred call reads its arguments' variables when it runs: the
    # target's name is written into it now.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _kestralon_library_use_pch [[${target}]])")
  endif()
  # Libraries off the speed path compile their files together (the top-level
  # list file says which and why). A file a list file adds to the library
  # later (target_sources) takes part too; one with flags of its own
  # compiles alone anyway. The fuzz targets' clang tree keeps one unit per
  # file.
  if(KESTRALON_LIBRARY_UNITY AND NOT KESTRALON_FUZZ_BUILD
     AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND target IN_LIST KESTRALON_LIBRARY_UNITY_TARGETS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${KESTRALON_LIBRARY_UNITY_BATCH})
    # GCC takes the files a unit includes for headers and would warn about
    # each type of theirs that holds one from an anonymous namespace.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    foreach(_alone IN LISTS KESTRALON_LIBRARY_UNITY_ALONE)
      set_source_files_properties(${PROJECT_SOURCE_DIR}/${_alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endif()
  # Every library of the run-time, for the SDK a product build links.
  set_property(GLOBAL APPEND PROPERTY KESTRALON_LIBRARIES ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(KL_DEPS)
    target_link_libraries(${target} PUBLIC ${KL_DEPS})
  endif()
  if(KL_PRIVATE_DEPS)
    target_link_libraries(${target} PRIVATE ${KL_PRIVATE_DEPS})
  endif()
  # For the layering check (tests/layering): what each library declares it
  # builds on (KESTRALON_LIBRARIES above lists them all).
  set_property(GLOBAL PROPERTY KESTRALON_LIBRARY_DEPS_${target} ${KL_DEPS} ${KL_PRIVATE_DEPS})
endfunction()

# The libraries' precompiled header: the standard headers most units include,
# compiled once and reused by every library (kestralon_library above). Parsing
# them is more than half of a typical unit's compile time. Called from the
# top-level list file before any library. A unit whose flags the compiler
# would refuse the header for (another instruction set) is marked with
# SKIP_PRECOMPILE_HEADERS. Not in the clang tree, whose -O0 units would not
# match it.
function(kestralon_library_pch)
  if(KESTRALON_FUZZ_BUILD)
    return()
  endif()
  set(_cpp ${CMAKE_CURRENT_BINARY_DIR}/kestralon_library_pch.cpp)
  set(_c ${CMAKE_CURRENT_BINARY_DIR}/kestralon_library_pch.c)
  file(CONFIGURE OUTPUT ${_cpp} CONTENT "// the libraries' precompiled header\n")
  file(CONFIGURE OUTPUT ${_c} CONTENT "/* the libraries' precompiled header (C) */\n")
  add_library(kestralon_library_pch STATIC ${_cpp} ${_c})
  add_library(kestralon_library_pch_pie STATIC ${_cpp} ${_c})
  set_target_properties(kestralon_library_pch_pie PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  set(_cxx_headers cstdint cstring cstdio cstdlib cstddef cmath cerrno cctype climits cinttypes
      string string_view vector array map unordered_map set deque algorithm utility memory
      functional optional limits new stdexcept system_error filesystem fstream sstream
      atomic mutex thread chrono)
  set(_c_headers stdint.h stddef.h string.h stdio.h stdlib.h)
  set(_pch)
  foreach(h ${_cxx_headers})
    list(APPEND _pch "$<$<COMPILE_LANGUAGE:CXX>:<${h}$<ANGLE-R>>")
  endforeach()
  foreach(h ${_c_headers})
    list(APPEND _pch "$<$<COMPILE_LANGUAGE:C>:<${h}$<ANGLE-R>>")
  endforeach()
  target_precompile_headers(kestralon_library_pch PRIVATE ${_pch})
  target_precompile_headers(kestralon_library_pch_pie PRIVATE ${_pch})
endfunction()

# A library built as position-dependent code (POSITION_INDEPENDENT_CODE OFF)
# takes the header compiled that way; a unit with an instruction-set flag of
# its own (-m...) reads the headers as text.
function(_kestralon_library_use_pch target)
  get_target_property(_pic ${target} POSITION_INDEPENDENT_CODE)
  if(_pic)
    target_precompile_headers(${target} REUSE_FROM kestralon_library_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM kestralon_library_pch_pie)
  endif()
  get_target_property(_srcs ${target} SOURCES)
  foreach(_src ${_srcs})
    get_source_file_property(_opts ${_src} COMPILE_OPTIONS)
    if(_opts MATCHES "(^|;)-m")
      set_source_files_properties(${_src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# One GoogleTest executable per test folder: every *_test.cpp in it. PROPERTIES
# are set on its CTest entries (e.g. RUN_SERIAL TRUE; a TIMEOUT among them is
# each test's own, when tests are registered one by one).
#   kestralon_test(<target> DEPS <targets...> [PROPERTIES <name value>...])
function(kestralon_test target)
  cmake_parse_arguments(KT "" "" "DEPS;SOURCES;PROPERTIES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${target} ${_srcs} ${KT_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${KT_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  kestralon_test_code(${target})
  # GoogleTest's header is most of a test file's compile time: every test
  # binary uses the one header compiled by kestralon_test_pch.
  target_precompile_headers(${target} REUSE_FROM kestralon_test_pch)
  kestralon_test_dirs(${target})
  # The folder's own files and those a list file adds from its sub-folders,
  # by their path under tests/ (tests/CMakeLists.txt names the files and
  # says why): the few whose own code is hot keep -O1, and since the header
  # compiled for -O0 is not theirs they compile alone and read the folders'
  # header as text; with KESTRALON_TEST_UNITY the files of
  # KESTRALON_TEST_UNITY_ALONE compile alone too.
  foreach(_src ${_srcs} ${KT_SOURCES})
    if(_src MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(_abs ${_src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/tests ${_abs})
    if(_rel IN_LIST KESTRALON_TEST_OPTIMISED)
      set_source_files_properties(${_src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
        SKIP_UNITY_BUILD_INCLUSION ON
        COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O1>;-include;${PROJECT_SOURCE_DIR}/tests/support/test_dirs.h")
    elseif(KESTRALON_TEST_UNITY AND _rel IN_LIST KESTRALON_TEST_UNITY_ALONE)
      set_source_files_properties(${_src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  if(KESTRALON_TEST_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${KESTRALON_TEST_UNITY_BATCH})
    # A fixture in a file's anonymous namespace is fine; GCC takes the files
    # a unit includes for headers and would warn about each one.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  kestralon_each_test(${target} PROPERTIES ${KT_PROPERTIES})
  kestralon_whole_shuffled(${target} PROPERTIES ${KT_PROPERTIES})
endfunction()

# The units of a GoogleTest binary build unoptimised (tests/CMakeLists.txt
# says why). Every target that reuses the tests' precompiled header must
# call this, since the compiler takes the header only for units of its own
# optimisation level.
function(kestralon_test_code target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0>)
endfunction()

# How a GoogleTest binary is registered with CTest. By default it is one
# entry, <binary>.whole_shuffled (below): every test of the binary in one
# process, in a shuffled order. That run is the stricter one (a test that
# leans on what another left behind, or leaves something behind, fails
# there) and it runs every test, so a second run of each test in a process
# of its own would only double the cost. Tests that need a process of their
# own start one themselves (dbgtest::in_fresh_process and the like).
#
# KESTRALON_GTEST_EACH=ON registers each test as a CTest entry of its own as
# well (gtest_discover_tests, which lists the tests by running the binary
# after each link), to run one test by name with `ctest -R`. The binaries of
# KESTRALON_ORDER_DEPENDENT_TESTS are always registered so.
option(KESTRALON_GTEST_EACH "Register each GoogleTest test as a CTest entry of its own as well" OFF)

#   kestralon_each_test(<target> [TIMEOUT <seconds>] [PROPERTIES <name value>...])
# TIMEOUT is each test's (300 s unless given, or unless PROPERTIES set one).
function(kestralon_each_test target)
  cmake_parse_arguments(KE "" "TIMEOUT" "PROPERTIES" ${ARGN})
  if(NOT KE_TIMEOUT)
    set(KE_TIMEOUT 300)
  endif()
  if(KESTRALON_GTEST_EACH OR ${target} IN_LIST KESTRALON_ORDER_DEPENDENT_TESTS)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${KE_TIMEOUT} ${KE_PROPERTIES})
  endif()
endfunction()

# A GoogleTest binary as a whole, in one process with its tests in a
# shuffled order (GoogleTest prints the seed; --gtest_random_seed=N repeats an
# order): a test that leans on what another left behind, or leaves something
# behind, passes in a process of its own and fails here. WRAP is a command the
# binary runs under (a private X server, a network namespace); PROPERTIES are
# set on the test (a TIMEOUT among them is a single test's and gives way to
# the whole run's). Every GoogleTest binary is registered so.
#   kestralon_whole_shuffled(<target> [WRAP <command...>] [PROPERTIES <name value>...])
#
# A binary named in KESTRALON_ORDER_DEPENDENT_TESTS has its whole run
# registered but disabled, so ctest lists it as "Not Run (Disabled)", and its
# tests registered one by one. The list
# is empty: every binary's whole run takes part in `make test`.
set(KESTRALON_ORDER_DEPENDENT_TESTS)
function(kestralon_whole_shuffled target)
  cmake_parse_arguments(KW "" "" "WRAP;PROPERTIES" ${ARGN})
  add_test(NAME ${target}.whole_shuffled COMMAND ${KW_WRAP} $<TARGET_FILE:${target}> --gtest_shuffle)
  if(KW_PROPERTIES)
    set_tests_properties(${target}.whole_shuffled PROPERTIES ${KW_PROPERTIES})
  endif()
  set_tests_properties(${target}.whole_shuffled PROPERTIES TIMEOUT 1800)
  if(${target} IN_LIST KESTRALON_ORDER_DEPENDENT_TESTS)
    set_tests_properties(${target}.whole_shuffled PROPERTIES DISABLED TRUE)
  endif()
endfunction()

# The tests' precompiled header (GoogleTest and the standard strings and
# vectors), compiled once for every test binary. Called from tests/ before
# any kestralon_test, so it gets the flags every test file gets; a test
# folder that adds flags of its own (which the compiler would refuse the
# header for) just reads the headers as text.
function(kestralon_test_pch)
  # An executable like the test binaries (the header's code model must match
  # theirs), with a C unit and a C header too, so that test binaries with C
  # sources reuse it as well.
  set(_cpp ${CMAKE_CURRENT_BINARY_DIR}/kestralon_test_pch.cpp)
  set(_c ${CMAKE_CURRENT_BINARY_DIR}/kestralon_test_pch.c)
  file(CONFIGURE OUTPUT ${_cpp} CONTENT "// the tests' precompiled header\nint main() { return 0; }\n")
  file(CONFIGURE OUTPUT ${_c} CONTENT "/* the tests' precompiled header (C) */\n")
  add_executable(kestralon_test_pch ${_cpp} ${_c})
  kestralon_test_code(kestralon_test_pch)
  # The test code's two folders (tests/support/test_dirs.h): the one unit
  # that holds them.
  set(_dirs ${CMAKE_CURRENT_BINARY_DIR}/kestralon_test_dirs.c)
  file(CONFIGURE OUTPUT ${_dirs} @ONLY CONTENT [[/* the test code's folders (tests/support/test_dirs.h) */
#include "support/test_dirs.h"
const char kestralon_test_source_dir[] = "@PROJECT_SOURCE_DIR@";
const char kestralon_test_binary_dir[] = "@PROJECT_BINARY_DIR@";
]])
  add_library(kestralon_test_dirs STATIC ${_dirs})
  target_include_directories(kestralon_test_dirs PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(kestralon_test_pch PRIVATE GTest::gtest GTest::gmock kestralon_test_dirs)
  target_include_directories(kestralon_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # The folders' header by its name in the tests' include path, so that the
  # header list (and with it the precompiled header) is the same in every
  # checkout.
  target_precompile_headers(kestralon_test_pch PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<string$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<vector$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>"
    "<support/test_dirs.h$<ANGLE-R>")
endfunction()

# Gives a target the test code's two folders, KESTRALON_TEST_SOURCE_DIR and
# KESTRALON_TEST_BINARY_DIR (tests/support/test_dirs.h). A target that uses
# the tests' precompiled header has the header through it (a second -include
# ahead of it would make the compiler refuse the precompiled one); any other
# reads it with -include. Called after the target's
# target_precompile_headers, if it has one.
function(kestralon_test_dirs target)
  target_link_libraries(${target} PRIVATE kestralon_test_dirs)
  get_target_property(_reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(NOT _reuse)
    target_compile_options(${target} PRIVATE
      "SHELL:-include ${PROJECT_SOURCE_DIR}/tests/support/test_dirs.h")
  endif()
endfunction()
