# The B0 call as games make it, and the B0 vector of the program's own
# kernel.
        .set    noreorder
        .set    noat
        .text

# b0_call(fn, a0, a1, a2, a3): t1 = fn, the arguments moved down, then a jump
# to the vector 0xB0 with ra still the caller's, so the call returns there.
        .globl  b0_call
b0_call:
        move    $t1, $a0
        move    $a0, $a1
        move    $a1, $a2
        move    $a2, $a3
        lw      $a3, 16($sp)
        li      $t2, 0xB0
        jr      $t2
        nop

# The vector's code, which the program copies to 0xB0: jump to b0_entry.
        .globl  b0_vector_code_words
b0_vector_code_words:
        lui     $t0, %hi(b0_entry)
        addiu   $t0, $t0, %lo(b0_entry)
        jr      $t0
        nop

# The kernel's entry: keeps t1 for b0_kernel and runs it as a tail call, so it
# returns to the caller of b0_call.
b0_entry:
        lui     $t0, %hi(b0_kernel_fn)
        sw      $t1, %lo(b0_kernel_fn)($t0)
        j       b0_kernel
        nop
