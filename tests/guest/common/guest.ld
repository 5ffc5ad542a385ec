/* Guest programs: one contiguous image at the text address (given with
   --defsym=GUEST_TEXT_ADDR=...), entry first, then code, constants and data;
   bss follows and is cleared by crt0. */
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = GUEST_TEXT_ADDR;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  . = ALIGN(4);
  __image_end = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  /DISCARD/ : { *(.note.*) *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.comment) *(.gnu.attributes) *(.eh_frame) }
}
