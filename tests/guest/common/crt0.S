# Entry of every guest test program: clear bss, run main, and end with
# BREAK code 1 when main returns 0 (pass) or BREAK code 2 otherwise (fail).
# Built with CRT0_RETURN, a pass returns to whoever jumped to the entry
# instead (the boot stub leaves ra at 0: the guest's top level returns).
        .set    noreorder
        .section .text.start, "ax"
        .globl  _start
_start:
#ifdef CRT0_RETURN
        move    $s7, $ra
#endif
        la      $t0, __bss_start
        la      $t1, __bss_end
1:      sltu    $t2, $t0, $t1
        beq     $t2, $zero, 2f
        nop
        sw      $zero, 0($t0)
        b       1b
        addiu   $t0, $t0, 4
2:      jal     main
        nop
        bne     $v0, $zero, 3f
        nop
#ifdef CRT0_RETURN
        jr      $s7
        nop
#endif
        break   0, 1
3:      break   0, 2
4:      b       4b
        nop
