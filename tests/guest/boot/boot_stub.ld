OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = 0xBFC00000;
  .text : { *(.text*) }
  /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.comment) *(.gnu.attributes) }
}
