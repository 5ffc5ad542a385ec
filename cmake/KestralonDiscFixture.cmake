# Test disc images built from a guest PS-X EXE at build time (nothing large is
# checked in): tests/fixtures/make_disc_fixture.py with genisoimage, sox,
# chdman and our mkdisc.py.
#
#   kestralon_disc_fixture(<name> EXE <file.exe> [TARGETS <targets...>]
#       [BOOT_NAME <8.3 name>] [VOLUME <volume id>] [FILES <files...>])
#
# Makes ${KESTRALON_DISC_FIXTURE_DIR}/<name>/ (disc.iso, disc.bin/.cue,
# mode1.bin/.cue, tracks.bin/.cue, the CHD images and fixture.txt; the list is
# in make_disc_fixture.py) and the target disc_fixture_<name>, which tests and
# benchmarks that read the images depend on. TARGETS are built first (the
# target that makes the EXE). BOOT_NAME defaults to SLUS_999.99, so SYSTEM.CNF
# says BOOT = cdrom:\SLUS_999.99;1. FILES are put in the volume's root
# directory under their own (8.3, upper-case) names.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(GENISOIMAGE genisoimage REQUIRED)
find_program(CHDMAN chdman REQUIRED)
find_program(SOX sox REQUIRED)

set(KESTRALON_DISC_FIXTURE_DIR ${PROJECT_BINARY_DIR}/fixtures/disc CACHE INTERNAL "")
set(KESTRALON_DISC_FIXTURE_TOOLS ${PROJECT_SOURCE_DIR}/tests/fixtures CACHE INTERNAL "")

function(kestralon_disc_fixture name)
  cmake_parse_arguments(F "" "EXE;BOOT_NAME;VOLUME" "TARGETS;FILES" ${ARGN})
  if(NOT F_EXE)
    message(FATAL_ERROR "kestralon_disc_fixture(${name}): EXE is required")
  endif()
  if(NOT F_BOOT_NAME)
    set(F_BOOT_NAME SLUS_999.99)
  endif()
  if(NOT F_VOLUME)
    set(F_VOLUME "KESTRALON DEMO")
  endif()
  set(dir ${KESTRALON_DISC_FIXTURE_DIR}/${name})
  set(stamp ${dir}/fixture.stamp)
  set(file_args)
  foreach(f ${F_FILES})
    list(APPEND file_args --file ${f})
  endforeach()
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${KESTRALON_DISC_FIXTURE_TOOLS}/make_disc_fixture.py
            --exe ${F_EXE} --out ${dir} --boot-name ${F_BOOT_NAME} --volume ${F_VOLUME} --stamp ${stamp}
            ${file_args}
    DEPENDS ${F_EXE} ${F_FILES} ${KESTRALON_DISC_FIXTURE_TOOLS}/make_disc_fixture.py ${KESTRALON_DISC_FIXTURE_TOOLS}/mkdisc.py
    COMMENT "disc fixture: ${name}"
    VERBATIM)
  add_custom_target(disc_fixture_${name} ALL DEPENDS ${stamp})
  if(F_TARGETS)
    add_dependencies(disc_fixture_${name} ${F_TARGETS})
  endif()
endfunction()
