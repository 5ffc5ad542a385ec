# Straight runs of code whose cycles compiled code may count at once: with
# the cache isolated (stores then invalidate cache lines, so the next word
# is fetched again), with a line held from an earlier fill, and plain runs
# of stores, arithmetic and multiply/divide between branches. main returns
# 0 when the sums come out as expected; compiled runs must also end with
# the interpreter's cycles.
        .set    noreorder
        .set    noat
# Data and the isolated stores' target lie away from the code's page (a
# store into a page that ran code takes its capture's evidence away).
        .equ    runs_data, 0x80180000
# \reg: the address in the runs' data whose cache line is \label's.
        .macro  line_of reg, label
        la      \reg, \label
        andi    \reg, \reg, 0xFF0
        lui     $at, 0x8018
        or      \reg, \reg, $at
        .endm
# Enough plain instructions for the issue state to settle, then a new line.
        .macro  settle
        nop
        nop
        nop
        nop
        .align  4
        .endm
        .text
        .globl  main
main:
        move    $s7, $ra
        li      $s0, 3                  # passes with the cache isolated
        li      $v1, 0
isolated_pass:
        jal     isolate
        nop
        jal     isolated_work
        nop
        jal     isolated_lines
        nop
        jal     unisolate
        nop
        addiu   $s0, $s0, -1
        bnez    $s0, isolated_pass
        nop
        jal     plain_work
        nop
        jal     known_loads
        nop

        # The sums: 3 passes of 3 + 5 + 5 (x runs once a pass, line M twice)
        # and 7 + 7 (line P twice a pass).
        li      $at, 81
        bne     $v1, $at, fail
        li      $v0, 1
        lw      $t7, 0($t8)
        li      $at, 1
        bne     $t7, $at, fail
        li      $v0, 2
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero

fail:
        move    $ra, $s7
        jr      $ra
        nop

# The cache isolated, with the cache control's tag test mode on so an
# isolated store invalidates the line it maps to. A status register write
# ends compiled code: the rest runs interpreted.
isolate:
        li      $t1, 0xFFFE0130
        lw      $s3, 0($t1)             # kept for unisolate
        nop
        ori     $t2, $s3, 0x804
        sw      $t2, 0($t1)
        mfc0    $t2, $12
        lui     $at, 1
        or      $t2, $t2, $at
        mtc0    $t2, $12
        nop
        nop
        jr      $ra
        nop

unisolate:
        mfc0    $t2, $12
        lui     $at, 0xFFFE
        ori     $at, $at, 0xFFFF
        and     $t2, $t2, $at
        mtc0    $t2, $12
        nop
        nop
        li      $t1, 0xFFFE0130
        sw      $s3, 0($t1)
        jr      $ra
        nop

isolated_work:
        line_of $t9, line_l             # a store to line L's cache line
        li      $t0, 1
        settle
        # Line L: filled whole by its first word; the branch leaves it and
        # comes back to x, which the fill left held. There a store drops
        # the whole line (the cache is isolated), so the word after it is
        # fetched again.
line_l:
        bnez    $t0, line_m
        nop
x_in_l:
        sw      $zero, 0($t9)
        addiu   $v1, $v1, 3
        # Line M.
line_m:
        addiu   $t0, $t0, -1
        bgez    $t0, x_in_l
        addiu   $v1, $v1, 5
        jr      $ra
        nop

        # With the cache isolated, stores drop lines held from an earlier
        # fill that compiled code must then fetch again: line P's last word
        # drops line S's slot before S runs a second time, and the store in
        # the branch's delay slot drops line P's slot before the branch goes
        # back to P.
isolated_lines:
        line_of $t9, line_p
        line_of $t8, line_s
        li      $t0, 1
        settle
line_p:
        addiu   $v1, $v1, 7
        nop
        nop
        sw      $zero, 0($t8)
line_s:
        addiu   $t0, $t0, -1
        bgez    $t0, line_p
        sw      $zero, 0($t9)
        jr      $ra
        nop

        # Plain runs: stores, arithmetic, multiply/divide and HI/LO between
        # branches, a J and a JR, over and over.
plain_work:
        li      $t8, runs_data
        li      $s1, 50
        li      $s2, 0
plain_pass:
        sw      $s1, 0($t8)
        addu    $s2, $s2, $s1
        sh      $s2, 4($t8)
        sb      $s1, 6($t8)
        multu   $s1, $s1
        sll     $t1, $s1, 2
        mflo    $t2
        addu    $s2, $s2, $t2
        sw      $t2, 8($t8)
        j       plain_next
        xor     $s2, $s2, $t1
plain_next:
        li      $t3, 7
        divu    $s2, $t3
        addiu   $t4, $s2, 1
        sw      $t4, 12($t8)
        mfhi    $t5
        addu    $s2, $s2, $t5
        la      $t6, plain_back
        jr      $t6
        sw      $t5, 16($t8)
plain_back:
        addiu   $s1, $s1, -1
        sw      $s1, 20($t8)
        bnez    $s1, plain_pass
        addiu   $s2, $s2, 3
        jr      $ra
        nop

        # Loads whose issue state compiled code works out: the loop's head
        # is a load entered steady from the code before it and, with the
        # state known, from its own back edge (the loaded word's shadow not
        # yet drained); after the loop three loads back to back, each
        # reached with the one before's state known, the last one outside
        # RAM (the general way), then arithmetic until the state is steady
        # again. Then known runs that leave the known copy with the issue
        # state's stores owed.
known_loads:
        li      $t8, runs_data
        lui     $t9, 0x1F80
        li      $t0, 4
        li      $s4, 0
        settle
kl_head:
        lw      $t1, 0($t8)
        addiu   $t0, $t0, -1
        bnez    $t0, kl_head
        addu    $s4, $s4, $t0
        lw      $t2, 4($t8)
        lw      $t3, 8($t8)
        lw      $t6, 0($t9)             # the scratchpad: read the general way
        addu    $t7, $t3, $t2           # the loads' shadows in use
        addiu   $t4, $s4, 1
        sll     $t5, $t4, 2
        addu    $s4, $s4, $t3
        addu    $s4, $s4, $t2
        addu    $s4, $s4, $t1
        # Arithmetic after a RAM load changes the issue state, then the
        # run's next word is on a line not yet fetched (a miss), ...
        settle
        nop
        nop
        lw      $t1, 4($t8)
        addiu   $t2, $t2, 1
        addu    $t3, $t3, $t2           # a new line, fetched on a miss
        addu    $s4, $s4, $t1
        addiu   $t4, $t3, 2
        # ... or a load that reads an I/O register (the interrupt mask),
        # taken by the run because it follows a load (a known run takes
        # loads only back to back), leaves for the general copy's same load;
        # the run's last word is again on a new line.
        settle
        lw      $t1, 8($t8)
        lw      $t2, 12($t8)
        lw      $t6, 0x1074($t9)
        addu    $s4, $s4, $t1
        addu    $s4, $s4, $t6
        addu    $s4, $s4, $t2
        # After arithmetic a load leaves the state a steady one does, so the
        # run ends before it: a scratchpad read there, its value used.
        settle
        lw      $t1, 12($t8)
        addiu   $t3, $t3, 5
        xor     $t4, $t3, $t1
        lw      $t6, 4($t9)
        addu    $s4, $s4, $t4
        addu    $s4, $s4, $t6
        jr      $ra
        nop
