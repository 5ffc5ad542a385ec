# Waits on device registers whose value only changes at the device's events,
# in the two loop shapes the interpreter's loop watch repeats: a pure wait
# (no register changes in a pass) and a wait that counts its passes against
# a limit. Each wait is timed by nothing but the device:
#
# - DMA channel 4 (to the SPU, 1,024 words, 48 cycles a word) polled on its
#   CHCR busy bit, both ways, and a counting wait whose limit ends it first;
# - DMA channel 2 uploading 2,048 words to VRAM (the GP0 queue fills and
#   drains) polled on its CHCR;
# - a pad exchange on the serial port (0x01 0x42 0 0 0): each byte's shift
#   waited for on SIO_STAT's receive bit, its acknowledge on I_STAT's line 7
#   (counting; the last byte has none and ends at the limit).
#
# The counts and the received bytes land at 0x80180000 (see the offsets
# below); main returns 0 (BREAK 1).
        .set    noreorder
        .set    noat
        .text
        .globl  main

        # Loads the register until (value & mask) decides: `br` back while
        # it says so. No register changes from one pass to the next.
        .macro  WAIT_PURE load, off, mask, br
1:      \load   $t0, \off($t9)
        nop
        and     $t0, $t0, \mask
        \br     $t0, $zero, 1b
        nop
        .endm

        # The same wait counting its passes in a0 until they pass the limit
        # in v0 (a1 set); the count is stored at `out`.
        .macro  WAIT_COUNT load, off, mask, br, out
        move    $a0, $zero
        move    $a1, $zero
1:      bne     $a1, $zero, 2f
        nop
        \load   $v1, \off($t9)
        addiu   $a0, $a0, 1
        and     $v1, $v1, \mask
        \br     $v1, $zero, 1b
        slt     $a1, $v0, $a0
2:      sw      $a0, \out($s0)
        .endm

        # Channel 4 from RAM (0x80100000), 64 blocks of 16 words.
        .macro  SPU_DMA
        lui     $t0, 0x8010
        sw      $t0, 0x10C0($t9)
        lui     $t0, 0x0040
        ori     $t0, $t0, 16
        sw      $t0, 0x10C4($t9)
        lui     $t0, 0x0100
        ori     $t0, $t0, 0x0201
        sw      $t0, 0x10C8($t9)
        .endm

        # One pad byte: sent, its shift waited for on SIO_STAT (`stat`: a
        # pure or a counting wait), the answer stored at `rx`, then its
        # acknowledge waited for on I_STAT and acknowledged.
        .macro  PAD_BYTE tx, rx, counting, out
        li      $t0, ~0x80
        sw      $t0, 0x1070($t9)
        li      $t0, \tx
        sb      $t0, 0x1040($t9)
        .if \counting
        li      $v0, 5000
        WAIT_COUNT lhu, 0x1044, $s6, beq, \out
        .else
        WAIT_PURE lhu, 0x1044, $s6, beq
        .endif
        lbu     $t0, 0x1040($t9)
        nop
        sb      $t0, \rx($s0)
        li      $v0, 3000
        WAIT_COUNT lw, 0x1070, $s7, beq, \out + 4
        li      $t0, 0x1013
        sh      $t0, 0x104A($t9)
        .endm

main:
        lui     $t9, 0x1F80             # I/O base
        lui     $s0, 0x8018             # results
        lui     $s5, 0x0100             # CHCR busy
        li      $s6, 2                  # SIO_STAT: a byte received
        li      $s7, 0x80               # I_STAT: the serial port's line

        # DMA channels 2 and 4 enabled.
        lw      $t0, 0x10F0($t9)
        lui     $t1, 0x0008
        ori     $t1, $t1, 0x0800
        or      $t0, $t0, $t1
        sw      $t0, 0x10F0($t9)

        SPU_DMA
        WAIT_PURE lw, 0x10C8, $s5, bne
        SPU_DMA
        li      $v0, 100000
        WAIT_COUNT lw, 0x10C8, $s5, bne, 0
        SPU_DMA
        li      $v0, 900                # ends before the transfer does
        WAIT_COUNT lw, 0x10C8, $s5, bne, 4
        WAIT_PURE lw, 0x10C8, $s5, bne

        # 64 x 64 pixels to VRAM (256, 0) by DMA channel 2.
        li      $t0, 0x04000002         # DMA to GP0
        sw      $t0, 0x1814($t9)
        lui     $t0, 0xA000
        sw      $t0, 0x1810($t9)
        li      $t0, 256
        sw      $t0, 0x1810($t9)
        li      $t0, 0x00400040
        sw      $t0, 0x1810($t9)
        lui     $t0, 0x8010
        sw      $t0, 0x10A0($t9)
        li      $t0, 0x00800010         # 128 blocks of 16 words
        sw      $t0, 0x10A4($t9)
        lui     $t0, 0x0100
        ori     $t0, $t0, 0x0201
        sw      $t0, 0x10A8($t9)
        li      $v0, 1000000
        WAIT_COUNT lw, 0x10A8, $s5, bne, 8

        # A pad exchange on port 1.
        li      $t0, 0x0040             # reset
        sh      $t0, 0x104A($t9)
        li      $t0, 0x000D
        sh      $t0, 0x1048($t9)
        li      $t0, 0x0088
        sh      $t0, 0x104E($t9)
        li      $t0, 0x1003             # TX enable, select, acknowledge interrupt
        sh      $t0, 0x104A($t9)
        PAD_BYTE 0x01, 0x10, 0, 0x20
        PAD_BYTE 0x42, 0x11, 1, 0x28
        PAD_BYTE 0x00, 0x12, 0, 0x30
        PAD_BYTE 0x00, 0x13, 1, 0x38
        PAD_BYTE 0x00, 0x14, 0, 0x40
        sh      $zero, 0x104A($t9)      # deselect

        jr      $ra
        move    $v0, $zero
