# A function around two SYSCALLs, as compiled guest code meets them:
# EnterCriticalSection (a0 = 1) answers the interrupt enable bit in v0,
# ExitCriticalSection (a0 = 2) enables interrupts. Returns 2 * a0 + that bit.
# The test overlays mirror these exact instructions (their SYSCALLs sit at
# +8 and +24).
        .set    noreorder
        .text
        .globl  ov_critical
        .type   ov_critical, @function
ov_critical:
        move    $t0, $a0
        li      $a0, 1
        syscall
        sll     $t0, $t0, 1
        addu    $t0, $t0, $v0
        li      $a0, 2
        syscall
        jr      $ra
        move    $v0, $t0
        .size   ov_critical, .-ov_critical
