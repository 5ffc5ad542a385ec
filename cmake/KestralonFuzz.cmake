# libFuzzer targets: every reader of outside input (a file, a request, a
# peer's bytes) gets one. Fuzzing needs clang-14's coverage instrumentation,
# AddressSanitizer and UndefinedBehaviorSanitizer, while the rest of the
# project builds with g++, so the fuzzers live in a second build tree of the
# same sources: build/fuzz/, configured with clang-14 and
# KESTRALON_FUZZ_BUILD=ON, in which every library a target pulls in is
# instrumented. The main build drives it (an external project, target
# kestralon_fuzz_tree) but only `make fuzz` builds it: `make fuzz
# FUZZ_SECONDS=N` fuzzes every target for N seconds side by side.
#
# The test suite does not fuzz: compiling every library a second time, under
# the sanitizers, took a fresh clone's `make test` well past what a small
# machine may spend. Instead the main build compiles each harness once more
# with the tests' flags, as <name>_replay, linked against the ordinary
# libraries, and the test <name> runs it over the empty input and every seed
# (tests/fuzz/replay_main.cpp): every reader still meets every seed and
# every input a fuzzing run once found and someone checked in.
#
# A target is declared once, in tests/fuzz/CMakeLists.txt, with its harness
# and seeds in tests/fuzz/<name>/:
#
#   kestralon_fuzz_target(<name> SOURCES <files...> LIBS <targets...>
#                         [SEEDS <folders...>] [REPLAY_SEEDS <folders...>]
#                         [ARGS <libFuzzer options...>])
#
# SOURCES hold LLVMFuzzerTestOneInput (and LLVMFuzzerInitialize if needed);
# LIBS are the project's libraries it calls (only libraries under src/: the
# fuzz tree has no others, and configuring refuses any); the seed inputs are
# tests/fuzz/<name>/seeds, and SEEDS names further folders the main build
# fills (seeds of formats that must follow the program); REPLAY_SEEDS are
# folders only the test replay reads (inputs too large for a fuzzer to
# mutate quickly); ARGS are extra libFuzzer options such as
# -max_len=1048576 (the replay honours -max_len). Every fuzzing run
# uses -timeout=10, so an input that hangs fails like one that crashes.
# Crashing inputs are left under build/fuzz/work/<name>/artifacts/, new
# corpus inputs under .../corpus/; a crash worth keeping goes into the seeds
# once fixed.

option(KESTRALON_FUZZ "Build the libFuzzer targets (clang-14 tree for make fuzz, seed replays in the tests)" ON)

set(KESTRALON_FUZZ_DIR ${PROJECT_BINARY_DIR}/fuzz)
set(KESTRALON_FUZZ_LIST ${KESTRALON_FUZZ_DIR}/targets.list)

if(KESTRALON_FUZZ_BUILD)
  # Inside the clang tree: everything instrumented, every finding fatal.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(kestralon_fuzz_all)
endif()

# Compute kernels that read no outside input of their own (the rasteriser's
# triangle set-up, the interpreter's blocks engine) each take minutes of
# compiler time to optimise under the sanitizers, and a fresh clone's tests
# wait on them: in the clang tree they are built unoptimised (still
# instrumented, so the readers that reach them are fuzzed through them).
# Elsewhere this does nothing.
function(kestralon_fuzz_unoptimised)
  if(KESTRALON_FUZZ_BUILD)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -O0)
  endif()
endfunction()

# toml11's parser, instantiated once in src/base/toml_parse.cpp, is most of
# the code every TOML reader's target runs: with coverage it cost those
# targets most of each run (every character it compares while it looks for
# the comments around each value is traced), and the fuzzers are there for
# our readers and the guard in front of the parser, not for its paths. In
# the clang tree the given sources get no coverage instrumentation (the
# sanitizers stay, so a fault inside is still found); elsewhere this does
# nothing.
function(kestralon_fuzz_uncovered)
  if(KESTRALON_FUZZ_BUILD)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS
                 -fno-sanitize-coverage=inline-8bit-counters,indirect-calls,trace-cmp,pc-table)
  endif()
endfunction()

# Called once from the top-level list file of the main build.
function(kestralon_fuzz_setup)
  if(KESTRALON_FUZZ_BUILD OR NOT KESTRALON_FUZZ OR NOT KESTRALON_BUILD_TESTS)
    return()
  endif()
  find_program(KESTRALON_CLANG clang-14)
  find_program(KESTRALON_CLANGXX clang++-14)
  set(_rt_found FALSE)
  if(KESTRALON_CLANG)
    execute_process(COMMAND ${KESTRALON_CLANG} -print-resource-dir
                    OUTPUT_VARIABLE _res OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(EXISTS "${_res}/lib/linux/libclang_rt.fuzzer-x86_64.a")
      set(_rt_found TRUE)
    endif()
  endif()
  file(WRITE ${KESTRALON_FUZZ_LIST} "")
  if(NOT KESTRALON_CLANG OR NOT KESTRALON_CLANGXX OR NOT _rt_found)
    # The seed replays of the test suite need no clang; only fuzzing does.
    set(_why "Fuzzing needs clang-14 with libFuzzer (Debian packages clang-14 and libclang-rt-14-dev), which scripts/install-deps.sh installs")
    message(STATUS "${_why}: `make fuzz` is not available in this build folder.")
    add_custom_target(kestralon_fuzz_tree
      COMMAND ${CMAKE_COMMAND} -E echo "${_why}; install them and configure again."
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
    return()
  endif()
  include(ExternalProject)
  ExternalProject_Add(kestralon_fuzz_tree
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${KESTRALON_FUZZ_DIR}/tree
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS
      -DCMAKE_C_COMPILER=${KESTRALON_CLANG}
      -DCMAKE_CXX_COMPILER=${KESTRALON_CLANGXX}
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only"
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only"
      -DKESTRALON_FUZZ_BUILD=ON
      -DKESTRALON_BUILD_TESTS=OFF
      -DKESTRALON_FUZZ_BIN=${KESTRALON_FUZZ_DIR}/bin
    BUILD_COMMAND ${CMAKE_COMMAND} --build . --target kestralon_fuzz_all
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    # Not part of `all`: the program and its tests build without it; `make
    # fuzz` builds it after the main tree (--target kestralon_fuzz_tree).
    EXCLUDE_FROM_ALL TRUE
    USES_TERMINAL_BUILD ON)
endfunction()

# The fuzz tree has the libraries under src/ and nothing of tests/: a target
# that links anything else could not be built by `make fuzz`, so both trees
# refuse it when they are configured (the main tree is what `make test` and
# CI configure), and the replay links exactly the target's libraries.
function(kestralon_fuzz_check_libs name)
  foreach(_lib IN LISTS ARGN)
    if(NOT TARGET ${_lib})
      message(FATAL_ERROR "fuzz target ${name} links ${_lib}, which is not a library of this build")
    endif()
    get_target_property(_imported ${_lib} IMPORTED)
    if(_imported)
      continue()
    endif()
    get_target_property(_dir ${_lib} SOURCE_DIR)
    string(FIND "${_dir}/" "${PROJECT_SOURCE_DIR}/tests/" _at)
    if(_at EQUAL 0)
      message(FATAL_ERROR "fuzz target ${name} links ${_lib}, a library of the tests that the fuzz "
                          "build (make fuzz) does not have; link the libraries under src/ it uses")
    endif()
  endforeach()
endfunction()

function(kestralon_fuzz_target name)
  cmake_parse_arguments(KF "" "" "SEEDS;REPLAY_SEEDS;SOURCES;LIBS;ARGS" ${ARGN})
  # Every target's seeds are in the source tree; seeds a build makes (of
  # formats that follow the program) come as further folders.
  set(_seeds ${CMAKE_CURRENT_SOURCE_DIR}/${name}/seeds ${KF_SEEDS})
  kestralon_fuzz_check_libs(${name} ${KF_LIBS})
  if(KESTRALON_FUZZ_BUILD)
    add_executable(${name} ${KF_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}
                               ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${KF_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTRALON_FUZZ_BIN})
    add_dependencies(kestralon_fuzz_all ${name})
    return()
  endif()
  if(NOT KESTRALON_FUZZ)
    return()
  endif()
  # One line per target for `make fuzz`: name, binary, seed folders
  # (separated by ":"), options.
  string(REPLACE ";" " " _args "${KF_ARGS}")
  string(REPLACE ";" ":" _seed_list "${_seeds}")
  file(APPEND ${KESTRALON_FUZZ_LIST}
       "${name}\t${KESTRALON_FUZZ_DIR}/bin/${name}\t${_seed_list}\t${_args}\n")
  # The test suite's replay of the seeds through the same harness. The
  # replay's main() is compiled once for every harness.
  if(NOT TARGET kestralon_fuzz_replay_main)
    add_library(kestralon_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    kestralon_test_code(kestralon_fuzz_replay_main)
  endif()
  add_executable(${name}_replay ${KF_SOURCES} $<TARGET_OBJECTS:kestralon_fuzz_replay_main>)
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}
                             ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_replay PRIVATE ${KF_LIBS})
  # The replay reads each seed once: its own units (the harness and the
  # readers it builds alone) compile unoptimised, as the test files do.
  kestralon_test_code(${name}_replay)
  add_test(NAME ${name} COMMAND ${name}_replay ${KF_ARGS} ${_seeds} ${KF_REPLAY_SEEDS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
endfunction()
