// Functions whose unwind data is written here by hand, for the hook
// engine's tests: shapes where what the unwind entries say decides the form.
//
// ChainedCold(p, n): n == 0 ? 0 : n + 10. Its cold part, split off, has an
// unwind entry of its own, chained to the function's (after an odd number
// of unwind codes, padded to an even one), and branches back into the
// function's first 12 bytes.
//
// TailIntoNext(p, n): n + 1. A leaf without an unwind entry, whose jump
// goes to the next function, NextWithEntry, right after it: that one's
// unwind entry says its bytes are not the leaf's.
//
// SwitchReusingItsBase(p, n): n + 3, leaving 3 in *p. A leaf whose loop
// begins at byte 2 and whose switch (the table right after it, relative to
// itself, as clang emits it) takes its base in r8, which held another
// address first; each case goes back to byte 2.
//
// SwitchThroughAStoredBase(p, n): the same, its table's address loaded from
// data rather than given by a `lea`: a table the engine cannot read.
//
// SwitchAddingWithLea(p, n): the same, its entry added to the base by a
// `lea` rather than an `add`: a table the engine does not read.
//
// SwitchAfterManyPaths(p, n): the same for n of 0 or more, its loop at
// byte 9, its table's address given to r8 once at the entry; on its way
// there forty branches leave, each with another address in r10, more than
// the engine keeps the registers of, and only those paths reach the switch.
//
// UndecodableBeforeSwitch(p, n): the same, for *p other than 7; for 7 it
// would run bytes that no decoder reads (FF FF), placed on the path the
// flow meets first, before the switch.
//
// StateAtByte3(p, n): a leaf state machine as clang lays one out, its
// state zeroed at the entry (`xor`) and masked to 0..3 in each case, the
// dispatch without a guard, its loop at byte 3. From state 0 the next state
// is (*p + 1) & 3 with *p += 4; 1: *p += 2, state (*p >> 1) & 3; 2: *p += 1,
// state 3; 3 returns *p + n.
//
// MaskedAtEntry(p, n): the same kind of dispatch, its loop at byte 16,
// the state *p & 1 at byte 2 (two entries, on the path met first) and
// *p & 3 in cases 0 and 1 (*p += 2); case 2 adds 1 to *p and goes back to
// byte 2, case 3 returns *p + n.
//
// StaleBaseAfterManyPaths(p, n): SwitchAfterManyPaths' shape, but r8 gets
// table A's address by a `lea` at byte 2 and then table B's from data in
// the loop; the switch reads table B, whose case 1 goes back to byte 2.
//
// BaseReloadedInACase(p, n): the same, its switch first reading table A
// (given to r8 once, by a `lea` at byte 2), whose case 1 loads table B's
// address from data into r8, met by the walk only after table A was read;
// table B's case 2 goes back to byte 2.
//
// JumpAfterManyPaths(p, n): SwitchReusingItsBase's cases, its entry loaded
// and added to the table's address before forty branches leave (more than
// the register states kept), each on to the one `jmp rdx`: reached only by
// paths that know nothing of rdx.
//
// SwitchPastManyBranches(p, n): n + 3 with an unwind entry; more branches
// leave before its switch than the walk keeps open, and its table's case 0
// is byte 2 (its loop at byte 14): only a straight read of its extent sees
// the switch.
//
// TableAfterALeaf(p, n): TableFarAway's shape, its table right after the
// next function, a leaf without an unwind entry.
//
// ColdPartSpinsBack(p, n): n + 1 while p[0] is 0; otherwise its cold part,
// chained to it, waits until p[1] is not 0, clears p[0] and goes back to
// byte 2: n + 2.
//
// ColdReentersBody(p, n): the least even number above n while p[0] is 0,
// after a loop back to byte 2; otherwise its cold part, chained to it, goes
// back to code of the body that only the cold part reaches, which waits
// until p[1] is not 0 and adds 100 read from its data.
//
// TableFarAway(p, n): n + 3 from *p of 0 or 1, n + *p otherwise, leaving
// the values it passed in *p. 37 bytes with an unwind entry, its cases
// going back to the entry; another function follows at +48, and its table
// (relative to itself) lies 4,032 bytes from its entry, past that function.

// The cases of the switch shapes below, after a `<p>_loop` at byte 2: *p
// of 0, 1 and 2 steps on towards 3 and goes back to the loop, 3 returns
// n + 3 (n in eax), and anything above 3 starts again from 0. Their table
// follows them, relative to itself, as clang lays it out.
.macro SWITCH_CASES p
.L\p\()_default:
    movl $0, (%rcx)
    jmp .L\p\()_loop
.L\p\()_case0:
    addl $1, (%rcx)
    jmp .L\p\()_loop
.L\p\()_case1:
    addl $2, (%rcx)
    jmp .L\p\()_loop
.L\p\()_case2:
    addl $1, (%rcx)
    jmp .L\p\()_loop
.L\p\()_case3:
    addl (%rcx), %eax
    retq
    .p2align 2
.L\p\()_table:
    .long .L\p\()_case0 - .L\p\()_table
    .long .L\p\()_case1 - .L\p\()_table
    .long .L\p\()_case2 - .L\p\()_table
    .long .L\p\()_case3 - .L\p\()_table
.endm

    .text
    .globl ChainedCold
    .p2align 4
ChainedCold:
    pushq %rbx
    xorl %eax, %eax
    testl %edx, %edx
    jnz .Lcold
.Lback:                         // byte 11, inside the 12-byte patch
    addl %edx, %eax
    popq %rbx
    retq
.Lend:

    .section .text$cold,"xr"
    .p2align 4
.Lcold:
    addl $10, %eax
    jmp .Lback
.LcoldEnd:

    .text
    .globl TailIntoNext
    .p2align 4
TailIntoNext:
    xorl %eax, %eax
    .byte 0xE9                  // jmp rel32 NextWithEntry
    .long NextWithEntry - . - 4
    .globl NextWithEntry
NextWithEntry:
    pushq %rbx
    leal 1(%rdx), %eax
    popq %rbx
    retq
.LnextEnd:

    .text
    .globl SwitchReusingItsBase
    .p2align 4
SwitchReusingItsBase:
    movl %edx, %eax
.Lsr_loop:                      // byte 2
    leaq .Lnoted(%rip), %r8
    movl %eax, (%r8)
    movl (%rcx), %edx
    cmpl $3, %edx
    ja .Lsr_default
    leaq .Lsr_table(%rip), %r8
    movslq (%r8,%rdx,4), %rdx
    addq %r8, %rdx
    jmpq *%rdx
    SWITCH_CASES sr

    .globl SwitchThroughAStoredBase
    .p2align 4
SwitchThroughAStoredBase:
    movl %edx, %eax
.Lsb_loop:                      // byte 2
    movl (%rcx), %edx
    nopl 0(%rax)
    nopl 0(%rax)
    cmpl $3, %edx
    ja .Lsb_default
    movq .Lsb_base(%rip), %r8
    movslq (%r8,%rdx,4), %rdx
    addq %r8, %rdx
    jmpq *%rdx
    SWITCH_CASES sb

    .globl SwitchAddingWithLea
    .p2align 4
SwitchAddingWithLea:
    movl %edx, %eax
.Lsl_loop:                      // byte 2
    movl (%rcx), %edx
    nopl 0(%rax)
    nopl 0(%rax)
    cmpl $3, %edx
    ja .Lsl_default
    leaq .Lsl_table(%rip), %r8
    movslq (%r8,%rdx,4), %rdx
    leaq (%r8,%rdx), %rdx
    jmpq *%rdx
    SWITCH_CASES sl

    .globl SwitchAfterManyPaths
    .p2align 4
SwitchAfterManyPaths:
    movl %edx, %eax
    leaq .Lmp_table(%rip), %r8
.Lmp_loop:                      // byte 9
    movl (%rcx), %edx
    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39
    leaq .Lnoted+\i(%rip), %r10
    testl %eax, %eax
    jns .Lmp_far\i
    .endr
    retq
    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39
.Lmp_far\i:
    jmp .Lmp_switch
    .endr
.Lmp_switch:
    cmpl $3, %edx
    ja .Lmp_default
    movslq (%r8,%rdx,4), %rdx
    addq %r8, %rdx
    jmpq *%rdx
    SWITCH_CASES mp

    .globl UndecodableBeforeSwitch
    .p2align 4
UndecodableBeforeSwitch:
    movl %edx, %eax
.Lub_loop:                      // byte 2
    movl (%rcx), %edx
    nopl 0(%rax)
    nopl 0(%rax)
    cmpl $7, %edx
    jne .Lub_switch
    .byte 0xFF, 0xFF
.Lub_switch:
    cmpl $3, %edx
    ja .Lub_default
    leaq .Lub_table(%rip), %r8
    movslq (%r8,%rdx,4), %rdx
    addq %r8, %rdx
    jmpq *%rdx
    SWITCH_CASES ub

    .globl StateAtByte3
    .p2align 4
StateAtByte3:
    xorl %r9d, %r9d
.Lst_loop:                      // byte 3
    leaq .Lst_table(%rip), %r8
    movl %r9d, %r9d
    movslq (%r8,%r9,4), %r10
    addq %r8, %r10
    movl (%rcx), %eax
    jmpq *%r10
.Lst_case1:
    addl $2, (%rcx)
    movl (%rcx), %r9d
    shrl $1, %r9d
    andl $3, %r9d
    jmp .Lst_loop
.Lst_case2:
    addl $1, (%rcx)
    movl (%rcx), %r9d
    orl $3, %r9d
    andl $3, %r9d
    jmp .Lst_loop
.Lst_case3:
    addl %edx, %eax
    retq
.Lst_case0:
    movl %eax, %r9d
    addl $1, %r9d
    andl $3, %r9d
    addl $4, (%rcx)
    jmp .Lst_loop
    .p2align 2
.Lst_table:
    .long .Lst_case0 - .Lst_table
    .long .Lst_case1 - .Lst_table
    .long .Lst_case2 - .Lst_table
    .long .Lst_case3 - .Lst_table

    .globl MaskedAtEntry
    .p2align 4
MaskedAtEntry:
    movl %edx, %eax
.Lme_b2:                        // byte 2
    movl (%rcx), %r9d
    andl $1, %r9d
    leaq .Lme_table(%rip), %r8
.Lme_loop:                      // byte 16
    movl %r9d, %r9d
    movslq (%r8,%r9,4), %r10
    addq %r8, %r10
    jmpq *%r10
.Lme_case0:
.Lme_case1:
    addl $2, (%rcx)
    movl (%rcx), %r9d
    andl $3, %r9d
    jmp .Lme_loop
.Lme_case2:
    addl $1, (%rcx)
    jmp .Lme_b2
.Lme_case3:
    addl (%rcx), %eax
    retq
    .p2align 2
.Lme_table:
    .long .Lme_case0 - .Lme_table
    .long .Lme_case1 - .Lme_table
    .long .Lme_case2 - .Lme_table
    .long .Lme_case3 - .Lme_table

    .globl StaleBaseAfterManyPaths
    .p2align 4
StaleBaseAfterManyPaths:
    movl %edx, %eax
.Lfb_b2:                        // byte 2
    leaq .Lfb_tableA(%rip), %r8
.Lfb_loop:                      // byte 9
    movq .Lfb_baseB(%rip), %r8
    movl (%rcx), %edx
    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39
    leaq .Lnoted+\i(%rip), %r10
    testl %eax, %eax
    jns .Lfb_far\i
    .endr
    retq
    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39
.Lfb_far\i:
    jmp .Lfb_switch
    .endr
.Lfb_switch:
    cmpl $3, %edx
    ja .Lfb_default
    movslq (%r8,%rdx,4), %rdx
    addq %r8, %rdx
    jmpq *%rdx
.Lfb_default:
    movl $0, (%rcx)
    jmp .Lfb_loop
.Lfb_a0:
    addl $1, (%rcx)
    jmp .Lfb_loop
.Lfb_a3:
    addl (%rcx), %eax
    retq
.Lfb_b1:
    addl $2, (%rcx)
    jmp .Lfb_b2
    .p2align 2
.Lfb_tableA:
    .long .Lfb_a0 - .Lfb_tableA
    .long .Lfb_a0 - .Lfb_tableA
    .long .Lfb_a0 - .Lfb_tableA
    .long .Lfb_a3 - .Lfb_tableA
.Lfb_tableB:
    .long .Lfb_a0 - .Lfb_tableB
    .long .Lfb_b1 - .Lfb_tableB
    .long .Lfb_a0 - .Lfb_tableB
    .long .Lfb_a3 - .Lfb_tableB

    .globl BaseReloadedInACase
    .p2align 4
BaseReloadedInACase:
    movl %edx, %eax
.Lbr_b2:                        // byte 2
    leaq .Lbr_tableA(%rip), %r8
.Lbr_loop:                      // byte 9
    movl (%rcx), %edx
    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39
    leaq .Lnoted+\i(%rip), %r10
    testl %eax, %eax
    jns .Lbr_far\i
    .endr
    retq
    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39
.Lbr_far\i:
    jmp .Lbr_switch
    .endr
.Lbr_switch:
    cmpl $3, %edx
    ja .Lbr_default
    movslq (%r8,%rdx,4), %rdx
    addq %r8, %rdx
    jmpq *%rdx
.Lbr_default:
    movl $0, (%rcx)
    jmp .Lbr_loop
.Lbr_a0:
    addl $1, (%rcx)
    jmp .Lbr_loop
.Lbr_a1:
    addl $1, (%rcx)
    movq .Lbr_baseB(%rip), %r8
    jmp .Lbr_loop
.Lbr_a3:
    addl (%rcx), %eax
    retq
.Lbr_b2case:
    addl $1, (%rcx)
    jmp .Lbr_b2
    .p2align 2
.Lbr_tableA:
    .long .Lbr_a0 - .Lbr_tableA
    .long .Lbr_a1 - .Lbr_tableA
    .long .Lbr_a0 - .Lbr_tableA
    .long .Lbr_a3 - .Lbr_tableA
.Lbr_tableB:
    .long .Lbr_a0 - .Lbr_tableB
    .long .Lbr_a0 - .Lbr_tableB
    .long .Lbr_b2case - .Lbr_tableB
    .long .Lbr_a3 - .Lbr_tableB

    .globl JumpAfterManyPaths
    .p2align 4
JumpAfterManyPaths:
    movl %edx, %eax
.Lja_loop:                      // byte 2
    movl (%rcx), %edx
    cmpl $3, %edx
    ja .Lja_default
    leaq .Lja_table(%rip), %r8
    movslq (%r8,%rdx,4), %rdx
    addq %r8, %rdx
    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39
    leaq .Lnoted+\i(%rip), %r10
    testl %eax, %eax
    jns .Lja_far\i
    .endr
    retq
    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39
.Lja_far\i:
    jmp .Lja_switch
    .endr
.Lja_switch:
    jmpq *%rdx
    SWITCH_CASES ja

    .globl SwitchPastManyBranches
    .p2align 4
SwitchPastManyBranches:
    movl %edx, %eax
.Lpb_top:                       // byte 2: case 0 of its table
    addl $1, (%rcx)
    nopl 0(%rax,%rax,1)
    nopl 0(%rax)
.Lpb_loop:                      // byte 14
    movl (%rcx), %edx
    .rept 1100
    testl %eax, %eax
    js .Lpb_out
    .endr
    cmpl $3, %edx
    ja .Lpb_default
    leaq .Lpb_table(%rip), %r8
    movslq (%r8,%rdx,4), %rdx
    addq %r8, %rdx
    jmpq *%rdx
.Lpb_default:
    movl $0, (%rcx)
    jmp .Lpb_loop
.Lpb_case1:
    addl $2, (%rcx)
    jmp .Lpb_loop
.Lpb_out:
    addl (%rcx), %eax
    retq
.Lpb_end:
    .p2align 2
.Lpb_table:
    .long .Lpb_top - .Lpb_table
    .long .Lpb_case1 - .Lpb_table
    .long .Lpb_case1 - .Lpb_table
    .long .Lpb_out - .Lpb_table


    .globl ColdPartSpinsBack
    .p2align 4
ColdPartSpinsBack:
    movl %edx, %eax
.Lcs_back:                      // byte 2
    addl $1, %eax
    cmpl $0, (%rcx)
    jne .Lcs_cold
    retq
.Lcs_end:

    .section .text$cold,"xr"
    .p2align 4
.Lcs_cold:
    cmpl $0, 4(%rcx)
    je .Lcs_cold
    movl $0, (%rcx)
    jmp .Lcs_back
.Lcs_coldEnd:

    .text
    .globl ColdReentersBody
    .p2align 4
ColdReentersBody:
    movl %edx, %eax
.Lcr_loop:                      // byte 2
    addl $1, %eax
    testl $1, %eax
    nopl (%rax)
    jnz .Lcr_loop               // from byte 13
    cmpl $0, (%rcx)
    jne .Lcr_cold
    retq
.Lcr_reentry:                   // reached from the cold part only
    cmpl $0, 4(%rcx)
    je .Lcr_reentry
    addl .Lcr_hundred(%rip), %eax
    retq
.Lcr_end:

    .section .text$cold,"xr"
    .p2align 4
.Lcr_cold:
    jmp .Lcr_reentry
.Lcr_coldEnd:

    .text
    .globl TableFarAway
    .p2align 4
TableFarAway:
    movl (%rcx), %eax
    cmpl $2, %eax
    ja .Lfa_done
    leaq .Lfa_table(%rip), %r8
    movslq (%r8,%rax,4), %rax
    addq %r8, %rax
    jmpq *%rax
.Lfa_case0:
    addl $1, (%rcx)
    jmp TableFarAway
.Lfa_case1:
    addl $2, (%rcx)
    jmp TableFarAway
.Lfa_done:
    leal (%rdx,%rax), %eax
    retq
.Lfa_end:
    .globl AfterTableFarAway
    .p2align 4
AfterTableFarAway:
    leal 1(%rdx), %eax
    retq
.Lafa_end:

    .skip 4032 - (. - TableFarAway), 0xCC
.Lfa_table:
    .long .Lfa_case0 - .Lfa_table
    .long .Lfa_case1 - .Lfa_table
    .long .Lfa_done - .Lfa_table

    .globl TableAfterALeaf
    .p2align 4
TableAfterALeaf:
    movl (%rcx), %eax
    cmpl $2, %eax
    ja .Lal_done
    leaq .Lal_table(%rip), %r8
    movslq (%r8,%rax,4), %rax
    addq %r8, %rax
    jmpq *%rax
.Lal_case0:
    addl $1, (%rcx)
    jmp TableAfterALeaf
.Lal_case1:
    addl $2, (%rcx)
    jmp TableAfterALeaf
.Lal_done:
    leal (%rdx,%rax), %eax
    retq
.Lal_end:
    .globl LeafBeforeTable
    .p2align 4
LeafBeforeTable:
    leal 1(%rdx), %eax
    retq
    .p2align 2
.Lal_table:
    .long .Lal_case0 - .Lal_table
    .long .Lal_case1 - .Lal_table
    .long .Lal_done - .Lal_table

    .data
    .p2align 2
.Lnoted:
    .long 0
.Lcr_hundred:
    .long 100
    .p2align 3
.Lsb_base:
    .quad .Lsb_table
.Lfb_baseB:
    .quad .Lfb_tableB
.Lbr_baseB:
    .quad .Lbr_tableB

    .section .xdata,"dr"
    .p2align 2
.LmainInfo:
    .byte 1, 1, 1, 0            // version 1, 1-byte prologue, 1 code
    .byte 1, 0x30, 0, 0         // at 1: push rbx; padding
.LnextInfo:
    .byte 1, 1, 1, 0            // version 1, 1-byte prologue, 1 code
    .byte 1, 0x30, 0, 0         // at 1: push rbx; padding
.LcoldInfo:
    .byte 0x21, 0, 1, 0         // version 1, chained, 1 code
    .byte 0, 0x30, 0, 0         // push rbx; padding to an even count
    .rva ChainedCold
    .rva .Lend
    .rva .LmainInfo
.LleafInfo:
    .byte 1, 0, 0, 0            // version 1, no prologue, no codes
.LcsColdInfo:
    .byte 0x21, 0, 0, 0         // version 1, chained, no codes
    .rva ColdPartSpinsBack
    .rva .Lcs_end
    .rva .LleafInfo
.LcrColdInfo:
    .byte 0x21, 0, 0, 0         // version 1, chained, no codes
    .rva ColdReentersBody
    .rva .Lcr_end
    .rva .LleafInfo

    .section .pdata,"dr"
    .p2align 2
    .rva ChainedCold
    .rva .Lend
    .rva .LmainInfo
    .rva .Lcold
    .rva .LcoldEnd
    .rva .LcoldInfo
    .rva NextWithEntry
    .rva .LnextEnd
    .rva .LnextInfo
    .rva ColdPartSpinsBack
    .rva .Lcs_end
    .rva .LleafInfo
    .rva .Lcs_cold
    .rva .Lcs_coldEnd
    .rva .LcsColdInfo
    .rva ColdReentersBody
    .rva .Lcr_end
    .rva .LleafInfo
    .rva .Lcr_cold
    .rva .Lcr_coldEnd
    .rva .LcrColdInfo
    .rva TableFarAway
    .rva .Lfa_end
    .rva .LleafInfo
    .rva AfterTableFarAway
    .rva .Lafa_end
    .rva .LleafInfo
    .rva SwitchPastManyBranches
    .rva .Lpb_end
    .rva .LleafInfo
    .rva TableAfterALeaf
    .rva .Lal_end
    .rva .LleafInfo

    .section .drectve,"yn"
    .ascii " -export:ChainedCold -export:TailIntoNext -export:NextWithEntry"
    .ascii " -export:SwitchReusingItsBase -export:ColdPartSpinsBack -export:TableFarAway"
    .ascii " -export:AfterTableFarAway -export:UndecodableBeforeSwitch"
    .ascii " -export:SwitchThroughAStoredBase -export:SwitchAddingWithLea"
    .ascii " -export:SwitchAfterManyPaths -export:StateAtByte3 -export:StaleBaseAfterManyPaths"
    .ascii " -export:MaskedAtEntry -export:BaseReloadedInACase -export:JumpAfterManyPaths"
    .ascii " -export:SwitchPastManyBranches -export:TableAfterALeaf -export:LeafBeforeTable"
    .ascii " -export:ColdReentersBody"

// ---- A cold part that branches back into the first 5 bytes ----
//
// ColdIntoHead(p, n): n == 0 ? 0 : n + 10, as ChainedCold, but its cold
// part goes back to byte 4, inside any patch: neither trampoline can be
// made, and a whole copy would leave the cold part, run from the original,
// jumping into the patched bytes. It begins as MSVC's functions do, with
// the two-byte `rex push rbx`, so that its first instruction is not one a
// thread could stand after while its patch is rewritten around a call.

    .text
    .globl ColdIntoHead
    .p2align 4
ColdIntoHead:
    .byte 0x40, 0x53            // rex push rbx
    xorl %eax, %eax
.LheadBack:                     // byte 4
    addl %edx, %eax
    testl %edx, %edx
    .byte 0x0F, 0x85            // jnz rel32 .LheadCold
    .long .LheadCold - . - 4
    popq %rbx
    retq
.LheadEnd:

    .section .text$cold,"xr"
    .p2align 4
.LheadCold:
    addl $10, %eax
    xorl %edx, %edx
    jmp .LheadBack
.LheadColdEnd:

    .section .xdata,"dr"
    .p2align 2
.LheadInfo:
    .byte 1, 2, 1, 0            // version 1, 2-byte prologue, 1 code
    .byte 2, 0x30, 0, 0         // at 2: push rbx; padding
.LheadColdInfo:
    .byte 0x21, 0, 1, 0         // version 1, chained, 1 code
    .byte 0, 0x30, 0, 0         // push rbx; padding to an even count
    .rva ColdIntoHead
    .rva .LheadEnd
    .rva .LheadInfo

    .section .pdata,"dr"
    .p2align 2
    .rva ColdIntoHead
    .rva .LheadEnd
    .rva .LheadInfo
    .rva .LheadCold
    .rva .LheadColdEnd
    .rva .LheadColdInfo

    .section .drectve,"yn"
    .ascii " -export:ColdIntoHead"
