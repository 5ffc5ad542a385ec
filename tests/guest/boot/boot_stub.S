# Boot stub of the guest test ROM, placed at 0xBFC00000. It copies the PS-X EXE
# stored at ROM offset 0x10000 to its text address, sets gp and sp from the
# header, and jumps to the entry point. Registers: t0 header, t1 destination,
# t2 bytes left, t3 source.
        .set    noreorder
        .set    noat
        .text
        .globl  _start
_start:
        lui     $t0, 0xBFC1             # header at 0xBFC10000
        lw      $t1, 0x18($t0)          # text address
        lw      $t2, 0x1C($t0)          # text size
        addiu   $t3, $t0, 0x800         # text follows the 2048-byte header
1:      beq     $t2, $zero, 2f
        nop
        lw      $t4, 0($t3)
        addiu   $t3, $t3, 4
        sw      $t4, 0($t1)
        addiu   $t1, $t1, 4
        b       1b
        addiu   $t2, $t2, -4
2:      lw      $gp, 0x14($t0)
        lw      $t4, 0x30($t0)          # stack base (0: keep sp)
        lw      $t5, 0x34($t0)          # stack offset
        beq     $t4, $zero, 3f
        nop
        addu    $sp, $t4, $t5
        move    $fp, $sp
3:      lw      $t6, 0x10($t0)          # entry point
        jr      $t6
        nop
