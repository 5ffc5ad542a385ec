# The three guest kernel calls that matter for threads, as the guest BIOS
# offers them: a function around one SYSCALL. A thread switch saves the
# caller with its return address as the resume PC, so these must be real
# functions.
        .set    noreorder
        .text
        .globl  change_thread
change_thread:                          # a0: target TCB
        move    $a1, $a0
        li      $a0, 3
        syscall
        jr      $ra
        li      $v0, 1

        .globl  enter_critical_section
enter_critical_section:
        li      $a0, 1
        syscall
        jr      $ra
        nop

        .globl  exit_critical_section
exit_critical_section:
        li      $a0, 2
        syscall
        jr      $ra
        nop
