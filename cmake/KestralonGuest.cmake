# Guest MIPS programs for tests, built with the mipsel cross compiler.
#
#   kestralon_guest_program(<name> SOURCES <files...> [TEXT_ADDR <addr>]
#       [INCLUDES <dirs...>] [DEPENDS <files...>] [DEFINES <defs...>]
#       [ROM] [ROM_CRC <crc32>...])
#
# Produces, in ${KESTRALON_GUEST_DIR}: <name>.elf, <name>.bin (flat image),
# <name>.exe (PS-X EXE) and, with ROM, <name>.rom (512 KiB ROM with the boot
# stub, forged to KESTRALON_TEST_ROM_CRC: the image the test BIOS back end
# owns); each ROM_CRC value adds <name>.crc<hex>.rom, forged to that CRC-32.
# Every program gets crt0 (BREAK 1 when main returns 0, BREAK 2 otherwise).

find_program(MIPSEL_GCC mipsel-linux-gnu-gcc REQUIRED)
find_program(MIPSEL_OBJCOPY mipsel-linux-gnu-objcopy REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(KESTRALON_GUEST_DIR ${PROJECT_BINARY_DIR}/guest CACHE INTERNAL "")
# The CRC-32 of every test ROM: the test BIOS back end owns images of 524,288
# bytes with this CRC, so the test flavour of the program accepts them.
set(KESTRALON_TEST_ROM_CRC 0x4B544231 CACHE INTERNAL "")
# The test flavour also owns one image of 524,287 bytes with this CRC.
set(KESTRALON_TEST_SHORT_ROM_CRC 0x4B545348 CACHE INTERNAL "")
set(KESTRALON_GUEST_SRC ${PROJECT_SOURCE_DIR}/tests/guest CACHE INTERNAL "")
set(KESTRALON_GUEST_CFLAGS
    -march=r3000 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0 -nostdlib -static -no-pie
    -Wl,--build-id=none
    -ffreestanding -O2 -Wall -fno-asynchronous-unwind-tables
    CACHE INTERNAL "")
file(MAKE_DIRECTORY ${KESTRALON_GUEST_DIR})

if(NOT TARGET guest_programs)
  add_custom_target(guest_programs ALL)
endif()

# The boot stub shared by every ROM.
set(KESTRALON_BOOT_STUB ${KESTRALON_GUEST_DIR}/boot_stub.bin CACHE INTERNAL "")
if(NOT TARGET guest_boot_stub)
  add_custom_command(
    OUTPUT ${KESTRALON_BOOT_STUB}
    COMMAND ${MIPSEL_GCC} ${KESTRALON_GUEST_CFLAGS}
            -T ${KESTRALON_GUEST_SRC}/boot/boot_stub.ld
            -o ${KESTRALON_GUEST_DIR}/boot_stub.elf ${KESTRALON_GUEST_SRC}/boot/boot_stub.S
    COMMAND ${MIPSEL_OBJCOPY} -O binary -j .text ${KESTRALON_GUEST_DIR}/boot_stub.elf ${KESTRALON_BOOT_STUB}
    DEPENDS ${KESTRALON_GUEST_SRC}/boot/boot_stub.S ${KESTRALON_GUEST_SRC}/boot/boot_stub.ld
    COMMENT "guest: boot stub"
    VERBATIM)
  add_custom_target(guest_boot_stub DEPENDS ${KESTRALON_BOOT_STUB})
endif()

function(kestralon_guest_program name)
  cmake_parse_arguments(G "ROM" "TEXT_ADDR" "SOURCES;INCLUDES;DEPENDS;DEFINES;ROM_CRC" ${ARGN})
  if(NOT G_TEXT_ADDR)
    set(G_TEXT_ADDR 0x80100000)
  endif()
  set(out ${KESTRALON_GUEST_DIR}/${name})
  set(srcs)
  foreach(s ${G_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  set(incs -I${KESTRALON_GUEST_SRC}/common)
  foreach(i ${G_INCLUDES})
    list(APPEND incs -I${i})
  endforeach()
  set(defs)
  foreach(d ${G_DEFINES})
    list(APPEND defs -D${d})
  endforeach()
  set(common_srcs ${KESTRALON_GUEST_SRC}/common/crt0.S ${KESTRALON_GUEST_SRC}/common/guest_libc.c)

  add_custom_command(
    OUTPUT ${out}.elf ${out}.bin
    COMMAND ${MIPSEL_GCC} ${KESTRALON_GUEST_CFLAGS} ${incs} ${defs}
            -T ${KESTRALON_GUEST_SRC}/common/guest.ld -Wl,--defsym=GUEST_TEXT_ADDR=${G_TEXT_ADDR}
            -o ${out}.elf ${common_srcs} ${srcs}
    COMMAND ${MIPSEL_OBJCOPY} -O binary -j .text -j .rodata -j .data ${out}.elf ${out}.bin
    DEPENDS ${srcs} ${common_srcs} ${G_DEPENDS} ${KESTRALON_GUEST_SRC}/common/guest.ld
    COMMENT "guest: ${name}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${out}.exe
    COMMAND ${Python3_EXECUTABLE} ${KESTRALON_GUEST_SRC}/tools/mkexe.py ${out}.bin ${out}.exe
            --text ${G_TEXT_ADDR}
    DEPENDS ${out}.bin ${KESTRALON_GUEST_SRC}/tools/mkexe.py
    VERBATIM)
  set(outputs ${out}.exe)
  if(G_ROM OR G_ROM_CRC)
    add_custom_command(
      OUTPUT ${out}.rom
      COMMAND ${Python3_EXECUTABLE} ${KESTRALON_GUEST_SRC}/tools/mkrom.py
              ${KESTRALON_BOOT_STUB} ${out}.exe ${out}.rom --crc ${KESTRALON_TEST_ROM_CRC}
      DEPENDS ${out}.exe ${KESTRALON_BOOT_STUB} ${KESTRALON_GUEST_SRC}/tools/mkrom.py
      VERBATIM)
    list(APPEND outputs ${out}.rom)
    foreach(crc ${G_ROM_CRC})
      string(TOLOWER ${crc} crc_l)
      string(REGEX REPLACE "^0x" "" crc_hex ${crc_l})
      add_custom_command(
        OUTPUT ${out}.crc${crc_hex}.rom
        COMMAND ${Python3_EXECUTABLE} ${KESTRALON_GUEST_SRC}/tools/mkrom.py
                ${KESTRALON_BOOT_STUB} ${out}.exe ${out}.crc${crc_hex}.rom --crc ${crc}
        DEPENDS ${out}.exe ${KESTRALON_BOOT_STUB} ${KESTRALON_GUEST_SRC}/tools/mkrom.py
        VERBATIM)
      list(APPEND outputs ${out}.crc${crc_hex}.rom)
    endforeach()
  endif()
  add_custom_target(guest_${name} DEPENDS ${outputs} ${out}.elf)
  add_dependencies(guest_${name} guest_boot_stub)
  add_dependencies(guest_programs guest_${name})
endfunction()
