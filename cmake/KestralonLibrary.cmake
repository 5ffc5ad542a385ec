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

# One GoogleTest executable per test folder: every *_test.cpp in it. PROPERTIES
# are added to every test found in it (e.g. RUN_SERIAL TRUE).
#   kestralon_test(<target> DEPS <targets...> [PROPERTIES <name value>...])
function(kestralon_test target)
  cmake_parse_arguments(KT "" "" "DEPS;SOURCES;PROPERTIES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${target} ${_srcs} ${KT_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${KT_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    KESTRALON_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}"
    KESTRALON_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # GoogleTest's header is most of a test file's compile time: every test
  # binary uses the one header compiled by kestralon_test_pch.
  target_precompile_headers(${target} REUSE_FROM kestralon_test_pch)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${KT_PROPERTIES})
  kestralon_whole_shuffled(${target} PROPERTIES ${KT_PROPERTIES})
endfunction()

# A GoogleTest binary once more as a whole, in one process with its tests in a
# shuffled order (GoogleTest prints the seed; --gtest_random_seed=N repeats an
# order): a test that leans on what another left behind, or leaves something
# behind, passes in a process of its own and fails here. WRAP is a command the
# binary runs under (a private X server, a network namespace); PROPERTIES are
# set on the test. Every GoogleTest binary is registered so.
#   kestralon_whole_shuffled(<target> [WRAP <command...>] [PROPERTIES <name value>...])
#
# A binary named in KESTRALON_ORDER_DEPENDENT_TESTS has its whole run
# registered but disabled, so ctest lists it as "Not Run (Disabled)". The list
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
  target_link_libraries(kestralon_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_compile_definitions(kestralon_test_pch PRIVATE
    KESTRALON_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}"
    KESTRALON_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_precompile_headers(kestralon_test_pch PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<string$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<vector$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")
endfunction()
