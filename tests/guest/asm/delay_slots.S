# Load-delay and branch-delay behaviour of the R3000, checked by the guest
# itself: main returns 0 when every case holds, else the number of the first
# case that failed (crt0 turns that into BREAK 2). The failed case number also
# stays in delay_failed_case for inspection.
        .set    noreorder
        .set    noat
        .data
        .align  2
delay_data:
        .word   0x11111111, 0x22222222, 0x44332211, 0x88776655
        .globl  delay_failed_case
delay_failed_case:
        .word   0
        .text
        .globl  main
main:
        move    $s7, $ra                # JAL below overwrites ra
        la      $t0, delay_data

        # 1: the instruction after a load sees the old value, the next one the new.
        li      $t1, 5
        lw      $t1, 0($t0)
        addu    $t2, $t1, $zero
        addu    $t3, $t1, $zero
        li      $at, 5
        bne     $t2, $at, fail
        li      $v0, 1
        li      $at, 0x11111111
        bne     $t3, $at, fail
        nop

        # 2: a direct write in the delay slot wins over the load.
        lw      $t1, 4($t0)
        addiu   $t1, $zero, 5
        nop
        li      $at, 5
        bne     $t1, $at, fail
        li      $v0, 2

        # 3: two loads in a row: the first lands when the second completes,
        # while the second is still in its delay slot.
        li      $t1, 9
        li      $t2, 9
        lw      $t1, 0($t0)
        lw      $t2, 4($t0)
        addu    $t3, $t1, $t2
        li      $at, 0x1111111A
        bne     $t3, $at, fail
        li      $v0, 3

        # 4: an unaligned word through LWL/LWR (the second merges with the
        # first's pending value), and SWL/SWR back.
        addiu   $t5, $t0, 9
        lwl     $t1, 3($t5)
        lwr     $t1, 0($t5)
        nop
        li      $at, 0x55443322
        bne     $t1, $at, fail
        li      $v0, 4
        li      $t2, 0xA1B2C3D4
        swl     $t2, 3($t5)
        swr     $t2, 0($t5)
        lw      $t3, 8($t0)
        lw      $t4, 12($t0)
        li      $at, 0xB2C3D411
        bne     $t3, $at, fail
        li      $v0, 5
        li      $at, 0x887766A1
        bne     $t4, $at, fail
        nop

        # 6: a branch compares the old value of a register loaded just before.
        li      $t1, 5
        li      $t7, 5
        lw      $t1, 0($t0)
        beq     $t1, $t7, 1f
        li      $v0, 6
        b       fail
        nop
1:
        # 7: the delay slot runs on a taken branch and on a branch not taken.
        li      $t5, 0
        beq     $zero, $zero, 2f
        addiu   $t5, $t5, 7
        b       fail
        li      $v0, 7
2:      bne     $zero, $zero, fail
        addiu   $t5, $t5, 1
        li      $at, 8
        bne     $t5, $at, fail
        li      $v0, 8

        # 9: JAL links the address after its delay slot.
        jal     get_ra
        nop
ra_point:
        la      $t6, ra_point
        bne     $v0, $t6, fail
        li      $v0, 9

        # 10: a load in a branch delay slot still delays (the target's first
        # instruction is its delay slot).
        li      $t1, 3
        b       3f
        lw      $t1, 0($t0)
3:      addu    $t2, $t1, $zero
        li      $at, 3
        bne     $t2, $at, fail
        li      $v0, 10
        li      $at, 0x11111111
        bne     $t1, $at, fail
        nop

        jr      $s7
        move    $v0, $zero

get_ra:
        jr      $ra
        move    $v0, $ra

fail:
        la      $t0, delay_failed_case
        sw      $v0, 0($t0)
        jr      $s7
        nop
