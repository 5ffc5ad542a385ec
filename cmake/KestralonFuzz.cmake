# libFuzzer targets: every reader of outside input (a file, a request, a
# peer's bytes) gets one. They are built with clang-14 under AddressSanitizer
# and UndefinedBehaviorSanitizer, while the rest of the project builds with
# g++, so they live in a second build tree of the same sources: build/fuzz/,
# configured with clang-14 and KESTRALON_FUZZ_BUILD=ON, in which every library
# a target pulls in is compiled with coverage instrumentation and the
# sanitizers. The main build drives it (an external project rebuilt with every
# build) and registers one test per target that fuzzes for 20 seconds from the
# target's checked-in seeds; `make fuzz FUZZ_SECONDS=N` runs every target for N
# seconds. The tree is built on request (its target kestralon_fuzz_tree),
# which `make test` and `make fuzz` do after the main build.
#
# A target is declared once, in tests/fuzz/CMakeLists.txt, with its harness
# and seeds in tests/fuzz/<name>/:
#
#   kestralon_fuzz_target(<name> SOURCES <files...> LIBS <targets...>
#                         [SEEDS <folder>] [SECONDS <n>] [ARGS <libFuzzer options...>])
#
# SOURCES hold LLVMFuzzerTestOneInput (and LLVMFuzzerInitialize if needed);
# LIBS are the project's libraries it calls; SEEDS is the folder of small seed
# inputs (default tests/fuzz/<name>/seeds); SECONDS replaces the test suite's
# fuzzing time for this target; ARGS are extra libFuzzer options
# such as -max_len=1048576. Every run uses -timeout=10, so an input that hangs
# fails like one that crashes. Crashing inputs are left under
# build/fuzz/work/<name>/artifacts/, new corpus inputs under .../corpus/.

option(KESTRALON_FUZZ "Build the libFuzzer targets (clang-14) and fuzz each briefly in the tests" ON)

set(KESTRALON_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in the test suite")
set(KESTRALON_FUZZ_DIR ${PROJECT_BINARY_DIR}/fuzz)
set(KESTRALON_FUZZ_LIST ${KESTRALON_FUZZ_DIR}/targets.list)
set(KESTRALON_FUZZ_RUNNER ${PROJECT_SOURCE_DIR}/scripts/run-fuzz.sh)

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
  if(NOT KESTRALON_CLANG OR NOT KESTRALON_CLANGXX OR NOT _rt_found)
    message(FATAL_ERROR
      "The fuzz targets need clang-14 with libFuzzer (Debian packages clang-14 and "
      "libclang-rt-14-dev), which scripts/install-deps.sh installs: run it (or `make test`), "
      "or configure with -DKESTRALON_FUZZ=OFF to build without them.")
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
    # Not part of `all`: the program and its tests build without it (a no-op
    # `make run` stays fast), and `make test` and `make fuzz` build it after
    # the main tree (cmake --build build --target kestralon_fuzz_tree).
    EXCLUDE_FROM_ALL TRUE
    USES_TERMINAL_BUILD ON)
  file(WRITE ${KESTRALON_FUZZ_LIST} "")
endfunction()

function(kestralon_fuzz_target name)
  cmake_parse_arguments(KF "" "SEEDS;SECONDS" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT KF_SEEDS)
    set(KF_SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/seeds)
  endif()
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
  # One line per target for `make fuzz`: name, binary, seeds, options.
  string(REPLACE ";" " " _args "${KF_ARGS}")
  file(APPEND ${KESTRALON_FUZZ_LIST}
       "${name}\t${KESTRALON_FUZZ_DIR}/bin/${name}\t${KF_SEEDS}\t${_args}\n")
  set(_seconds ${KESTRALON_FUZZ_SECONDS})
  if(KF_SECONDS)
    set(_seconds ${KF_SECONDS})
  endif()
  add_test(NAME ${name}
    COMMAND ${KESTRALON_FUZZ_RUNNER} ${_seconds} ${KESTRALON_FUZZ_DIR}/bin/${name}
            ${KF_SEEDS} ${KESTRALON_FUZZ_DIR}/work/${name} ${KF_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
endfunction()
