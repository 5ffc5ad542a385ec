# Root counter 2 (system clock, free running) times loops of one load each:
# every case runs its loop 64 times and then 192 times and stores the two
# tick counts at 0x80180000 + 8 * case, so the cost of 128 passes is their
# difference, free of the set-up. A call of one pass before them fills the
# instruction cache lines of the loop.
#
# A pass is: the load, ADDIU of the pass counter, BNE back and the NOP of its
# delay slot. The cases: a RAM word, an interrupt-mask word (one wait cycle),
# an SPU word, an SPU half-word and a CD-ROM status byte.
        .set    noreorder
        .set    noat
        .text
        .globl  main

        .macro  TIME_CASE load, base, out
        move    $t8, \base             # a first call fills the cache lines
        li      $t7, 1
        jal     time_loop_\load
        nop
        move    $t8, \base
        li      $t7, 64
        jal     time_loop_\load
        nop
        sw      $v0, \out($s0)
        move    $t8, \base
        li      $t7, 192
        jal     time_loop_\load
        nop
        sw      $v0, \out+4($s0)
        .endm

        .macro  LOOP load
time_loop_\load:
        lw      $t4, 0x1120($t9)        # counter 2 before
        nop
1:      \load   $t1, 0($t8)
        addiu   $t7, $t7, -1
        bne     $t7, $zero, 1b
        nop
        lw      $t5, 0x1120($t9)        # counter 2 after
        nop
        subu    $v0, $t5, $t4
        jr      $ra
        andi    $v0, $v0, 0xFFFF
        .endm

main:
        move    $s7, $ra
        lui     $t9, 0x1F80             # I/O base
        sw      $zero, 0x1124($t9)      # counter 2: system clock, free running
        lui     $s0, 0x8018             # results
        lui     $s1, 0x8017             # a RAM word
        ori     $s2, $t9, 0x1074        # I_MASK
        ori     $s3, $t9, 0x1D80        # SPU main volume
        ori     $s4, $t9, 0x1800        # CD-ROM status

        TIME_CASE lw, $s1, 0
        TIME_CASE lw, $s2, 8
        TIME_CASE lw, $s3, 16
        TIME_CASE lhu, $s3, 24
        TIME_CASE lbu, $s4, 32

        move    $ra, $s7
        jr      $ra
        move    $v0, $zero

        LOOP    lw
        LOOP    lhu
        LOOP    lbu
