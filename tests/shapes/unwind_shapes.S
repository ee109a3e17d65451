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

// ---- MSVC's prologue that saves through rax, under a handler ----
//
// SavesThroughRax(p, n): ReadThrough(p, n) under a __try whose __except
// returns -7. MSVC's prologue for a function that saves registers above
// its return address: `mov rax, rsp` and the saves through rax, then the
// push and the allocation, 16 bytes in all, each save with its unwind
// code. The handler is __C_specific_handler with one scope, the call; no
// handler covers a prologue, so the 12 bytes of saves move.

    .text
    .globl SavesThroughRax
    .p2align 4
SavesThroughRax:
    movq %rsp, %rax
    movq %rbx, 8(%rax)
    movq %rsi, 16(%rax)
    pushq %rdi                  // byte 11
    subq $32, %rsp
.Lsr_body:                      // byte 16: the prologue ends
    movl %edx, %ebx
    movq %rcx, %rsi
.Lsr_try:
    callq ReadThrough
    nop
.Lsr_tryEnd:
.Lsr_done:
    movq 48(%rsp), %rbx
    movq 56(%rsp), %rsi
    addq $32, %rsp
    popq %rdi
    retq
.Lsr_except:
    movl $-7, %eax
    jmp .Lsr_done
.Lsr_end:

    .section .xdata,"dr"
    .p2align 2
.LsrInfo:
    .byte 0x09, 16, 6, 0        // version 1, exception handler, 16-byte prologue, 6 slots
    .byte 16, 0x32              // at 16: allocate 32
    .byte 12, 0x70              // at 12: push rdi
    .byte 11, 0x64              // at 11: save rsi at [rsp+7*8]
    .short 7
    .byte 7, 0x34               // at 7: save rbx at [rsp+6*8]
    .short 6
    .rva __C_specific_handler
    .long 1                     // one scope: the call
    .rva .Lsr_try
    .rva .Lsr_tryEnd
    .long 1                     // EXCEPTION_EXECUTE_HANDLER
    .rva .Lsr_except

    .section .pdata,"dr"
    .p2align 2
    .rva SavesThroughRax
    .rva .Lsr_end
    .rva .LsrInfo

    .section .drectve,"yn"
    .ascii " -export:SavesThroughRax"

// ---- The same prologue under a handler linked into the module ----
//
// SavesUnderALinkedHandler(p, n): ReadThrough(p, n), its frame guarded by
// a stack cookie, as MSVC lays out a function with a buffer: the prologue
// of SavesThroughRax, then the cookie's load, and a check before the
// return. Its handler, standing in for __GSHandlerCheck, is code of the
// module's own, which no import names: its tables are not read, yet its
// first 12 bytes are all prologue.
//
// CallsInStateZero(p, n): ReadThrough(p, n) + 1 under __CxxFrameHandler3,
// its function info written here: `push rbx; sub rsp, 20h` (5 bytes), then
// the call, in state 0 (an object with a destructor, say) by its IP-to-state
// map; the 12-byte patch would move the call, the 5-byte one does not.

    .data
    .p2align 3
.Lcookie:
    .quad 0x2B992DDFA232

    .text
    .p2align 4
.LstandInHandler:               // ExceptionContinueSearch: acts on nothing
    movl $1, %eax
    retq

    .globl SavesUnderALinkedHandler
    .p2align 4
SavesUnderALinkedHandler:
    movq %rsp, %rax
    movq %rbx, 8(%rax)
    movq %rsi, 16(%rax)
    pushq %rdi                  // byte 11
    subq $48, %rsp
.Lgs_body:                      // byte 16: the prologue ends
    movq .Lcookie(%rip), %rax
    xorq %rsp, %rax
    movq %rax, 40(%rsp)
    movl %edx, %ebx
    movq %rcx, %rsi
    callq ReadThrough
    movq 40(%rsp), %rcx
    xorq %rsp, %rcx
    cmpq .Lcookie(%rip), %rcx
    jne .Lgs_smashed
    movq 64(%rsp), %rbx
    movq 72(%rsp), %rsi
    addq $48, %rsp
    popq %rdi
    retq
.Lgs_smashed:
    int3
.Lgs_end:

    .globl CallsInStateZero
    .p2align 4
CallsInStateZero:
    pushq %rbx
    subq $32, %rsp
.Lcz_body:                     // byte 5: the prologue ends
    callq ReadThrough
.Lcz_return:
    addl $1, %eax
    addq $32, %rsp
    popq %rbx
    retq
.Lcz_end:

    .section .xdata,"dr"
    .p2align 2
.LgsInfo:
    .byte 0x19, 16, 6, 0        // version 1, both handler kinds, 16-byte prologue, 6 slots
    .byte 16, 0x52              // at 16: allocate 48
    .byte 12, 0x70              // at 12: push rdi
    .byte 11, 0x64              // at 11: save rsi at [rsp+9*8]
    .short 9
    .byte 7, 0x34               // at 7: save rbx at [rsp+8*8]
    .short 8
    .rva .LstandInHandler
    .long 40                    // the cookie's offset, as __GSHandlerCheck's data gives it
.LczInfo:
    .byte 0x19, 5, 2, 0         // version 1, both handler kinds, 5-byte prologue, 2 codes
    .byte 5, 0x32               // at 5: allocate 32
    .byte 1, 0x30               // at 1: push rbx
    .rva __CxxFrameHandler3
    .rva .LczFuncInfo
    .p2align 2
.LczFuncInfo:
    .long 0x19930522            // magic
    .long 1                     // states
    .rva .LczUnwindMap
    .long 0                     // try blocks
    .long 0
    .long 3                     // IP-to-state entries
    .rva .LczIpMap
    .long 0                     // unwind help
    .long 0                     // no throw(...) list
    .long 1                     // /EHs
.LczUnwindMap:
    .long -1, 0                 // state 0 goes to -1, with nothing to run
.LczIpMap:
    .rva CallsInStateZero
    .long -1
    .rva .Lcz_body
    .long 0
    .rva .Lcz_return
    .long -1

    .section .pdata,"dr"
    .p2align 2
    .rva SavesUnderALinkedHandler
    .rva .Lgs_end
    .rva .LgsInfo
    .rva CallsInStateZero
    .rva .Lcz_end
    .rva .LczInfo

    .section .drectve,"yn"
    .ascii " -export:SavesUnderALinkedHandler -export:CallsInStateZero"

// ---- C++ under __CxxFrameHandler4's compressed tables ----
//
// Compressed unsigneds below: a 1-byte one is its value shifted left once.
// Both functions' one state has a destructor, DestroysByCounting, which
// counts into Fh4Destroyed: a fault in that state that the caller catches
// unwinds through the handler, which runs it; a fault in state -1 does not.
//
// ReadsBeforeItsObject4(p, n): *p + n + p[n]: `push rbx; sub rsp, 20h` (5
// bytes), then the read of *p at byte 5, in state -1, and the read of p[n]
// at byte 12, past the 12-byte patch, in state 0. Its code is laid out as
// separated: its map's RVA names a table of segments, its own second.
//
// CountsInStateZero4(p, n): *p times n, for n >= 1, without a frame: its
// loop at byte 2, in state 0 to its end, reads *p; its branch back lands
// inside the 5-byte patch, so only a whole copy could take it.

    .data
    .p2align 2
    .globl Fh4Destroyed
Fh4Destroyed:
    .long 0

    .text
    .p2align 4
DestroysByCounting:             // called with the object and the frame
    lock incl Fh4Destroyed(%rip)
    retq

    .globl ReadsBeforeItsObject4
    .p2align 4
ReadsBeforeItsObject4:
    pushq %rbx
    subq $32, %rsp
.Lr4_body:                      // byte 5: the prologue ends; state -1
    movl (%rcx), %ebx
    movslq %edx, %rax
    addl %edx, %ebx
.Lr4_object:                    // byte 12: state 0
    addl (%rcx,%rax,4), %ebx
.Lr4_gone:                      // byte 15: state -1
    movl %ebx, %eax
    addq $32, %rsp
    popq %rbx
    retq
.Lr4_end:

    .globl CountsInStateZero4
    .p2align 4
CountsInStateZero4:
    xorl %eax, %eax
.Lc4_loop:                      // byte 2: state 0
    addl (%rcx), %eax
    decl %edx
    jg .Lc4_loop
    retq
.Lc4_end:

    .section .xdata,"dr"
    .p2align 2
.Lr4Info:
    .byte 0x19, 5, 2, 0         // version 1, both handler kinds, 5-byte prologue, 2 codes
    .byte 5, 0x32               // at 5: allocate 32
    .byte 1, 0x30               // at 1: push rbx
    .rva __CxxFrameHandler4
    .rva .Lr4FuncInfo
.Lc4Info:
    .byte 0x19, 0, 0, 0         // version 1, both handler kinds, no prologue
    .rva __CxxFrameHandler4
    .rva .Lc4FuncInfo
.Lr4FuncInfo:
    .byte 0x0A                  // separated, an unwind map
    .rva .Lfh4UnwindMap
    .rva .Lr4Segments
.Lc4FuncInfo:
    .byte 0x08                  // an unwind map
    .rva .Lfh4UnwindMap
    .rva .Lc4IpMap
.Lfh4UnwindMap:
    .byte 1 << 1                // one state
    .byte 5 << 1                // state 0: destroy an object; the state before lies 1 byte back
    .rva DestroysByCounting
    .byte 0 << 1                // the object at the frame
.Lr4Segments:
    .byte 2 << 1                // two segments
    .rva CountsInStateZero4     // another function's, first
    .rva .Lc4IpMap
    .rva ReadsBeforeItsObject4
    .rva .Lr4IpMap
.Lr4IpMap:
    .byte 2 << 1                // two entries
    .byte 12 << 1, 1 << 1       // from byte 12: state 0
    .byte 3 << 1, 0 << 1        // 3 bytes on, from byte 15: state -1
.Lc4IpMap:
    .byte 1 << 1                // one entry
    .byte 2 << 1, 1 << 1        // from byte 2: state 0
// ReadsBeforeItsObject4's map again, its values in each width: 4 bytes,
// 2, 3, 5 and 1 (a test puts it in place of the one above).
    .byte 2 << 4 | 7, 0, 0, 0   // two entries
    .byte 12 << 2 | 1, 0        // from byte 12
    .byte 1 << 3 | 3, 0, 0      // state 0
    .byte 0x0F                  // 3 bytes on
    .long 3
    .byte 0 << 1                // state -1

    .section .pdata,"dr"
    .p2align 2
    .rva ReadsBeforeItsObject4
    .rva .Lr4_end
    .rva .Lr4Info
    .rva CountsInStateZero4
    .rva .Lc4_end
    .rva .Lc4Info

    .section .drectve,"yn"
    .ascii " -export:ReadsBeforeItsObject4 -export:CountsInStateZero4 -export:Fh4Destroyed,DATA"

// ---- Jumps through tables of 8-byte addresses ----
//
// DispatchImageRelative(p, n): as MSVC lays out a call through a table of
// function pointers, the table's RVA added to the image base (`lea r8,
// __ImageBase; mov rax, [r8+rax*8+table@IMGREL]; rex jmp rax`), guarded by
// `cmp eax, 1; ja`: n + 3 for *p of 0, 2n for 1, n + 4 otherwise.
//
// DispatchThroughSlot(p, n): an object's handler, `rex64 jmp
// [rcx+rax*8+8]`, p pointing at a 32-bit state and then the handlers.
//
// SwitchThroughStoredPointers(p, n): as SwitchThroughAStoredBase, its
// table 8-byte addresses of its own cases, loaded through a base read from
// data, on a jump marked as leaving the function (REX.W): its entries name
// its own code, so it is no tail call, whatever its jump says.

    .text
    .p2align 4
.Lir_first:
    leal 3(%rdx), %eax
    retq
    .p2align 4
.Lir_second:
    leal (%rdx,%rdx), %eax
    retq

    .globl DispatchImageRelative
    .p2align 4
DispatchImageRelative:
    movl (%rcx), %eax
    cmpl $1, %eax
    ja .Lir_default
    leaq __ImageBase(%rip), %r8
    movq .Lir_handlers@IMGREL(%r8,%rax,8), %rax
    rex64 jmpq *%rax
.Lir_default:
    leal 4(%rdx), %eax
    retq

    .globl DispatchThroughSlot
    .p2align 4
DispatchThroughSlot:
    movslq (%rcx), %rax
    rex64 jmpq *8(%rcx,%rax,8)

    .globl SwitchThroughStoredPointers
    .p2align 4
SwitchThroughStoredPointers:
    movl %edx, %eax
.Lsp_loop:                      // byte 2
    movl (%rcx), %edx
    nopl 0(%rax)
    nopl 0(%rax)
    cmpl $3, %edx
    ja .Lsp_default
    movq .Lsp_base(%rip), %r8
    .byte 0x49, 0xFF, 0x24, 0xD0 // rex64 jmp [r8+rdx*8], in one REX
    SWITCH_CASES sp

// DispatchThroughStoredTable(p, n): as DispatchImageRelative, its table
// of other functions reached through a pointer stored in data, on a jump
// not marked as leaving (REX.B alone): that pointer may be changed after
// install, so the jump is one it cannot read. DispatchThroughStoredTableMarked:
// the same marked (REX.WB), its entries read in the image's read-only data
// and naming no code of its own: a tail call.

    .globl DispatchThroughStoredTable
    .p2align 4
DispatchThroughStoredTable:
    movl (%rcx), %eax
    cmpl $1, %eax
    ja .Lst_default
    movq .Lst_base(%rip), %r8
    .byte 0x41, 0xFF, 0x24, 0xC0 // jmp [r8+rax*8]
.Lst_default:
    leal 4(%rdx), %eax
    retq

    .globl DispatchThroughStoredTableMarked
    .p2align 4
DispatchThroughStoredTableMarked:
    movl (%rcx), %eax
    cmpl $1, %eax
    ja .Lsm_default
    movq .Lst_base(%rip), %r8
    .byte 0x49, 0xFF, 0x24, 0xC0 // rex64 jmp [r8+rax*8], in one REX
.Lsm_default:
    leal 4(%rdx), %eax
    retq

// DispatchIntoCold(p, n): as DispatchImageRelative, its table's entries
// (through a `lea`, on a jump marked as leaving) its own cold part's code,
// chained to it: no tail call, and no switch of its main part either.

    .globl DispatchIntoCold
    .p2align 4
DispatchIntoCold:
    movl (%rcx), %eax
    cmpl $1, %eax
    ja .Ldc_default
    leaq .Ldc_table(%rip), %r8
    .byte 0x49, 0xFF, 0x24, 0xC0 // rex64 jmp [r8+rax*8], in one REX
.Ldc_default:
    leal 4(%rdx), %eax
    retq
.Ldc_end:

    .section .text$cold,"xr"
    .p2align 4
.Ldc_first:
    leal 3(%rdx), %eax
    retq
.Ldc_second:
    leal (%rdx,%rdx), %eax
    retq
.Ldc_coldEnd:

    .section .xdata,"dr"
    .p2align 2
.LdcInfo:
    .byte 1, 0, 0, 0            // version 1, no prologue, no codes
.LdcColdInfo:
    .byte 0x21, 0, 0, 0         // version 1, chained, no codes
    .rva DispatchIntoCold
    .rva .Ldc_end
    .rva .LdcInfo

    .section .pdata,"dr"
    .p2align 2
    .rva DispatchIntoCold
    .rva .Ldc_end
    .rva .LdcInfo
    .rva .Ldc_first
    .rva .Ldc_coldEnd
    .rva .LdcColdInfo

    .section .rdata,"dr"
    .p2align 3
.Ldc_table:
    .quad .Ldc_first
    .quad .Ldc_second
.Lir_handlers:
    .quad .Lir_first
    .quad .Lir_second
.Lsp_pointers:
    .quad .Lsp_case0
    .quad .Lsp_case1
    .quad .Lsp_case2
    .quad .Lsp_case3

    .data
    .p2align 3
.Lsp_base:
    .quad .Lsp_pointers
.Lst_base:
    .quad .Lir_handlers

    .section .drectve,"yn"
    .ascii " -export:DispatchImageRelative -export:DispatchThroughSlot"
    .ascii " -export:SwitchThroughStoredPointers -export:DispatchThroughStoredTable"
    .ascii " -export:DispatchThroughStoredTableMarked -export:DispatchIntoCold"

// SwitchThroughSpilledBase(p, n): SwitchThroughStoredPointers' cases, its
// table's address given by a `lea`, spilled to the stack and read back
// before the jump (marked as leaving, REX.WB): a value read from the stack
// is no data the function was given, so the jump is one it cannot read.

    .text
    .globl SwitchThroughSpilledBase
    .p2align 4
SwitchThroughSpilledBase:
    movl %edx, %eax
.Lss_loop:                      // byte 2
    movl (%rcx), %edx
    cmpl $3, %edx
    ja .Lss_default
    leaq .Lss_pointers(%rip), %r8
    movq %r8, 8(%rsp)
    movq 8(%rsp), %r8
    .byte 0x49, 0xFF, 0x24, 0xD0 // rex64 jmp [r8+rdx*8], in one REX
    SWITCH_CASES ss

// JoinedDispatch(p, n): two paths, each with a table of its own in r8,
// meet at one `rex64 jmp [r8+rdx*8]`: *p of 0 or 1 through the first table,
// 2 or 3 through the second, above 3 returns n + *p. The first table's
// cases lie past the first bytes (*p becomes 2 or 3); the second's case 2
// is byte 4 (*p += 1), the others set *p to 9. The walk meets the jump
// first from the first table's path: n + 9 for *p of 0 to 3.

    .text
    .globl JoinedDispatch
    .p2align 4
JoinedDispatch:
    movl %edx, %eax
    jmp .Ljd_loop
.Ljd_step:                      // byte 4
    addl $1, (%rcx)
    jmp .Ljd_loop
    nopl (%rax)
.Ljd_loop:                      // byte 12
    movl (%rcx), %edx
    cmpl $3, %edx
    ja .Ljd_done
    cmpl $2, %edx
    jae .Ljd_second
    leaq .Ljd_firstTable(%rip), %r8
    jmp .Ljd_dispatch
.Ljd_second:
    leaq .Ljd_secondTable(%rip), %r8
    jmp .Ljd_dispatch
.Ljd_done:
    addl (%rcx), %eax
    retq
.Ljd_dispatch:
    .byte 0x49, 0xFF, 0x24, 0xD0 // rex64 jmp [r8+rdx*8], in one REX
.Ljd_a0:
    movl $2, (%rcx)
    jmp .Ljd_loop
.Ljd_a1:
    movl $3, (%rcx)
    jmp .Ljd_loop
.Ljd_b:
    movl $9, (%rcx)
    jmp .Ljd_loop

    .section .rdata,"dr"
    .p2align 3
.Lss_pointers:
    .quad .Lss_case0
    .quad .Lss_case1
    .quad .Lss_case2
    .quad .Lss_case3
.Ljd_firstTable:
    .quad .Ljd_a0
    .quad .Ljd_a1
    .quad 0                     // no code: the first table ends here
.Ljd_secondTable:
    .quad .Ljd_b
    .quad .Ljd_b
    .quad .Ljd_step
    .quad .Ljd_b

    .section .drectve,"yn"
    .ascii " -export:SwitchThroughSpilledBase -export:JoinedDispatch"

// ---- A function with more chained parts than the engine keeps ----
//
// NinePartsIntoHead(p, n): *p of 0 or 1 jumps through its table (given by
// a `lea`, on a jump marked as leaving) into its ninth chained part, which
// sets *p to 2 and goes back to byte 2; above 1 it returns n + *p. Its
// other eight parts are never run. The ninth part is past those the engine
// keeps: its table names code the engine cannot tell from another's.

    .text
    .globl NinePartsIntoHead
    .p2align 4
NinePartsIntoHead:
    movl %edx, %eax
.Lnp_loop:                      // byte 2
    movl (%rcx), %edx
    cmpl $1, %edx
    ja .Lnp_default
    leaq .Lnp_table(%rip), %r8
    .byte 0x49, 0xFF, 0x24, 0xD0 // rex64 jmp [r8+rdx*8], in one REX
.Lnp_default:
    addl (%rcx), %eax
    retq
.Lnp_end:

    .section .text$cold,"xr"
// A chained part that never runs, .L<p>_part<k> to .L<p>_part<k>End.
.macro UNUSED_PART p, k
    .p2align 4
.L\p\()_part\k:
    int3
    retq
.L\p\()_part\k\()End:
.endm
.irp k, 1, 2, 3, 4, 5, 6, 7, 8
    UNUSED_PART np, \k
.endr
    .p2align 4
.Lnp_part9:
    movl $2, (%rcx)
    jmp .Lnp_loop
.Lnp_part9End:

    .section .xdata,"dr"
    .p2align 2
.LnpInfo:
    .byte 1, 0, 0, 0            // version 1, no prologue, no codes
.LnpPartInfo:
    .byte 0x21, 0, 0, 0         // version 1, chained, no codes
    .rva NinePartsIntoHead
    .rva .Lnp_end
    .rva .LnpInfo

    .section .pdata,"dr"
    .p2align 2
    .rva NinePartsIntoHead
    .rva .Lnp_end
    .rva .LnpInfo
.irp k, 1, 2, 3, 4, 5, 6, 7, 8, 9
    .rva .Lnp_part\k
    .rva .Lnp_part\k\()End
    .rva .LnpPartInfo
.endr

    .section .rdata,"dr"
    .p2align 3
.Lnp_table:
    .quad .Lnp_part9
    .quad .Lnp_part9

    .section .drectve,"yn"
    .ascii " -export:NinePartsIntoHead"

// NinePartsColdIntoHead(p, n): ColdIntoHead's code, with eight chained
// parts that never run split off before the one that goes back to byte 4:
// that ninth part is past those the engine keeps, and nothing then says
// whether some part of the function comes back into its first bytes.

    .text
    .globl NinePartsColdIntoHead
    .p2align 4
NinePartsColdIntoHead:
    .byte 0x40, 0x53            // rex push rbx
    xorl %eax, %eax
.Lnc_back:                      // byte 4
    addl %edx, %eax
    testl %edx, %edx
    .byte 0x0F, 0x85            // jnz rel32 .Lnc_part9
    .long .Lnc_part9 - . - 4
    popq %rbx
    retq
.Lnc_end:

    .section .text$cold,"xr"
.irp k, 1, 2, 3, 4, 5, 6, 7, 8
    UNUSED_PART nc, \k
.endr
    .p2align 4
.Lnc_part9:
    addl $10, %eax
    xorl %edx, %edx
    jmp .Lnc_back
.Lnc_part9End:

    .section .xdata,"dr"
    .p2align 2
.LncInfo:
    .byte 1, 2, 1, 0            // version 1, 2-byte prologue, 1 code
    .byte 2, 0x30, 0, 0         // at 2: push rbx; padding
.LncPartInfo:
    .byte 0x21, 0, 1, 0         // version 1, chained, 1 code
    .byte 0, 0x30, 0, 0         // push rbx; padding to an even count
    .rva NinePartsColdIntoHead
    .rva .Lnc_end
    .rva .LncInfo

    .section .pdata,"dr"
    .p2align 2
    .rva NinePartsColdIntoHead
    .rva .Lnc_end
    .rva .LncInfo
.irp k, 1, 2, 3, 4, 5, 6, 7, 8, 9
    .rva .Lnc_part\k
    .rva .Lnc_part\k\()End
    .rva .LncPartInfo
.endr

    .section .drectve,"yn"
    .ascii " -export:NinePartsColdIntoHead"

// ---- EIP-relative operands ----
//
// Each reads a 32-bit value through an EIP-relative operand (67 prefix):
// the address is the low 32 bits of the next instruction's plus the
// displacement, which the test points at a value it placed below 4 GB.
//
// EipRelativeLoad(p, n): n + the value, read by its first instruction.
//
// EipRelativeLoop(p, n): adds the value to n, counting *p up, until *p is
// 3 or more; its loop goes back to byte 2, inside either patch, so it is
// copied whole.

    .text
    .globl EipRelativeLoad
    .p2align 4
EipRelativeLoad:
    movl .Lnoted(%eip), %eax
    addl %edx, %eax
    nopl 0(%rax)
    retq

    .globl EipRelativeLoop
    .p2align 4
EipRelativeLoop:
    movl %edx, %eax
.Lel_loop:                      // byte 2
    addl .Lnoted(%eip), %eax
    addl $1, (%rcx)
    cmpl $3, (%rcx)
    jb .Lel_loop
    retq

    .section .drectve,"yn"
    .ascii " -export:EipRelativeLoad -export:EipRelativeLoop"

// ---- A string instruction under a __try, as MSVC scopes it ----
//
// LoadsByStringUnderTry(p, n): p[0] + n under a __try whose __except
// returns -7. MSVC's scope covers the __try's own instructions, not only
// its calls: here `lodsl`, whose read through rsi no operand shows, at byte
// 8, inside the scope. Its fault must stay where the scope covers it, so
// the 12-byte patch cannot move it; the 5 bytes of prologue can move.

    .text
    .globl LoadsByStringUnderTry
    .p2align 4
LoadsByStringUnderTry:
    pushq %rsi
    subq $32, %rsp
.Lls_body:                      // byte 5: the prologue ends
    movq %rcx, %rsi
.Lls_try:
    lodsl                       // byte 8: eax = [rsi]
    addl %edx, %eax
    nop
.Lls_tryEnd:
.Lls_done:
    addq $32, %rsp
    popq %rsi
    retq
.Lls_except:
    movl $-7, %eax
    jmp .Lls_done
.Lls_end:

    .section .xdata,"dr"
    .p2align 2
.LlsInfo:
    .byte 0x09, 5, 2, 0         // version 1, exception handler, 5-byte prologue, 2 codes
    .byte 5, 0x32               // at 5: allocate 32
    .byte 1, 0x60               // at 1: push rsi
    .rva __C_specific_handler
    .long 1                     // one scope: the __try's body
    .rva .Lls_try
    .rva .Lls_tryEnd
    .long 1                     // EXCEPTION_EXECUTE_HANDLER
    .rva .Lls_except

    .section .pdata,"dr"
    .p2align 2
    .rva LoadsByStringUnderTry
    .rva .Lls_end
    .rva .LlsInfo

    .section .drectve,"yn"
    .ascii " -export:LoadsByStringUnderTry"

// ---- An entry whose unwind entry is chained to a function with a handler ----
//
// LoadsInAChainedPart(p, n): p[0] + n. Its unwind entry is chained to
// .LchainRoot's, which has none of its own code but __C_specific_handler
// with a scope over the whole of LoadsInAChainedPart, whose __except
// returns -7: the system takes the root's handler for a fault here. Neither
// entry has a prologue. The read at byte 6 must stay where that scope
// covers it; the two moves before it (6 bytes) can move.

    .text
    .p2align 4
.LchainRoot:
    int3
.LchainRoot_end:

    .globl LoadsInAChainedPart
    .p2align 4
LoadsInAChainedPart:
    movl %edx, %r8d
    movq %rcx, %r9
    movl (%r9), %eax            // byte 6
    addl %r8d, %eax
    nop
    retq
.Llc_except:
    movl $-7, %eax
    retq
.Llc_end:

    .section .xdata,"dr"
    .p2align 2
.LchainRootInfo:
    .byte 0x09, 0, 0, 0         // version 1, exception handler, no prologue, no codes
    .rva __C_specific_handler
    .long 1                     // one scope: all of LoadsInAChainedPart
    .rva LoadsInAChainedPart
    .rva .Llc_except
    .long 1                     // EXCEPTION_EXECUTE_HANDLER
    .rva .Llc_except
.LlcInfo:
    .byte 0x21, 0, 0, 0         // version 1, chained, no prologue, no codes
    .rva .LchainRoot
    .rva .LchainRoot_end
    .rva .LchainRootInfo

    .section .pdata,"dr"
    .p2align 2
    .rva .LchainRoot
    .rva .LchainRoot_end
    .rva .LchainRootInfo
    .rva LoadsInAChainedPart
    .rva .Llc_end
    .rva .LlcInfo

    .section .drectve,"yn"
    .ascii " -export:LoadsInAChainedPart"

// ---- An entry inside another function's unwind entry ----
//
// LoadsInsideAnotherEntry(p, n): p[0] + n, its code inside the unwind
// entry of .LcoveringFunction, which begins one byte before it and has no
// prologue, and whose __C_specific_handler has a scope over the read at
// byte 6, its __except returning -7: a fault there is that function's. The
// read stays where the scope covers it; the two moves before it can move.

    .text
    .p2align 4
.LcoveringFunction:
    int3
    .globl LoadsInsideAnotherEntry
LoadsInsideAnotherEntry:
    movl %edx, %r8d
    movq %rcx, %r9
.Lie_try:
    movl (%r9), %eax            // byte 6
    addl %r8d, %eax
    nop
.Lie_tryEnd:
    retq
.Lie_except:
    movl $-7, %eax
    retq
.Lie_end:

    .section .xdata,"dr"
    .p2align 2
.LcoveringInfo:
    .byte 0x09, 0, 0, 0         // version 1, exception handler, no prologue, no codes
    .rva __C_specific_handler
    .long 1                     // one scope: the read
    .rva .Lie_try
    .rva .Lie_tryEnd
    .long 1                     // EXCEPTION_EXECUTE_HANDLER
    .rva .Lie_except

    .section .pdata,"dr"
    .p2align 2
    .rva .LcoveringFunction
    .rva .Lie_end
    .rva .LcoveringInfo

    .section .drectve,"yn"
    .ascii " -export:LoadsInsideAnotherEntry"

// ---- A read through rsp with an index, under a __try ----
//
// IndexesTheStackUnderTry(p, n): reads the stack at [rsp + 4 * (n << 32)],
// then returns p[0] + n, under a __try whose __except returns -7, as MSVC
// scopes it. An index makes the read reach any address, not the frame's
// own stack: n = 2^28 puts it 2^62 above rsp, an address no process has,
// and its fault at byte 11, inside the scope, must stay there: the 12-byte
// patch cannot move it.

    .text
    .globl IndexesTheStackUnderTry
    .p2align 4
IndexesTheStackUnderTry:
    subq $40, %rsp
.Lix_body:                      // byte 4: the prologue ends
    movslq %edx, %r9
    shlq $32, %r9
.Lix_try:
    movl (%rsp,%r9,4), %eax     // byte 11
    movl (%rcx), %eax
    addl %edx, %eax
    nop
.Lix_tryEnd:
.Lix_done:
    addq $40, %rsp
    retq
.Lix_except:
    movl $-7, %eax
    jmp .Lix_done
.Lix_end:

    .section .xdata,"dr"
    .p2align 2
.LixInfo:
    .byte 0x09, 4, 1, 0         // version 1, exception handler, 4-byte prologue, 1 code
    .byte 4, 0x42               // at 4: allocate 40
    .short 0                    // the codes' slots padded to an even count
    .rva __C_specific_handler
    .long 1                     // one scope: the __try's body
    .rva .Lix_try
    .rva .Lix_tryEnd
    .long 1                     // EXCEPTION_EXECUTE_HANDLER
    .rva .Lix_except

    .section .pdata,"dr"
    .p2align 2
    .rva IndexesTheStackUnderTry
    .rva .Lix_end
    .rva .LixInfo

    .section .drectve,"yn"
    .ascii " -export:IndexesTheStackUnderTry"

// ---- A function that ends inside the patch, under a handler not read ----
//
// ReadsUnderALinkedHandler(p, n): *p + n in five bytes, its handler the
// module's own stand-in (its tables are not read, so the read counts as
// guarded), then at once the next function, AddsOneAfterIt(p, n): n + 1.
// No form moves the read and a 12-byte patch would cover the next
// function's bytes. ReadsWithoutAHandler and AddsOneAfterThat: the same
// without unwind data.

    .text
    .p2align 4
    .globl ReadsUnderALinkedHandler
ReadsUnderALinkedHandler:
    movl (%rcx), %eax
    addl %edx, %eax
    retq
.Lrh_end:
    .globl AddsOneAfterIt
AddsOneAfterIt:
    leal 1(%rdx), %eax
    retq
    int3
    int3
    int3
    int3
    int3
    int3
    int3

    .p2align 4
    .globl ReadsWithoutAHandler
ReadsWithoutAHandler:
    movl (%rcx), %eax
    addl %edx, %eax
    retq
    .globl AddsOneAfterThat
AddsOneAfterThat:
    leal 1(%rdx), %eax
    retq
    int3
    int3
    int3
    int3
    int3
    int3
    int3

    .section .xdata,"dr"
    .p2align 2
.LrhInfo:
    .byte 0x09, 0, 0, 0         // version 1, exception handler, no prologue, no codes
    .rva .LstandInHandler
    .long 0

    .section .pdata,"dr"
    .p2align 2
    .rva ReadsUnderALinkedHandler
    .rva .Lrh_end
    .rva .LrhInfo

    .section .drectve,"yn"
    .ascii " -export:ReadsUnderALinkedHandler -export:AddsOneAfterIt"
    .ascii " -export:ReadsWithoutAHandler -export:AddsOneAfterThat"

// ---- A fault in the function's own code under two scopes ----
//
// FaultsUnderTwoScopes(p, n): n + 4 * *p ... adds *p to n until it reaches
// 100, the loop coming back to byte 4 (so that only a whole copy takes
// it). The add lies in two scopes: the inner one's filter counts its runs
// and declines, the outer one's __except returns -9. A bad pointer's fault
// is raised by the function's own instruction, not below a call.

    .data
    .p2align 2
    .globl innerFilterRuns
innerFilterRuns:
    .long 0

    .text
    .p2align 4
.Lts_declines:                  // EXCEPTION_CONTINUE_SEARCH
    lock incl innerFilterRuns(%rip)
    xorl %eax, %eax
    retq

    .p2align 4
    .globl FaultsUnderTwoScopes
FaultsUnderTwoScopes:
    subq $40, %rsp
.Lts_loop:                      // byte 4: the loop comes back here
    movl %edx, %eax
.Lts_try:
    addl (%rcx), %eax
    nop
.Lts_tryEnd:
    movl %eax, %edx
    cmpl $100, %edx
    jl .Lts_loop
.Lts_done:
    addq $40, %rsp
    retq
.Lts_innerExcept:
    movl $-8, %eax
    jmp .Lts_done
.Lts_outerExcept:
    movl $-9, %eax
    jmp .Lts_done
.Lts_end:

    .section .xdata,"dr"
    .p2align 2
.LtsInfo:
    .byte 0x09, 4, 1, 0         // version 1, exception handler, 4-byte prologue, 1 code
    .byte 4, 0x42               // at 4: allocate 40
    .short 0                    // the codes' slots padded to an even count
    .rva __C_specific_handler
    .long 2                     // the inner scope first
    .rva .Lts_try
    .rva .Lts_tryEnd
    .rva .Lts_declines
    .rva .Lts_innerExcept
    .rva .Lts_try
    .rva .Lts_tryEnd
    .long 1                     // EXCEPTION_EXECUTE_HANDLER
    .rva .Lts_outerExcept

    .section .pdata,"dr"
    .p2align 2
    .rva FaultsUnderTwoScopes
    .rva .Lts_end
    .rva .LtsInfo

    .section .drectve,"yn"
    .ascii " -export:FaultsUnderTwoScopes -export:innerFilterRuns,DATA"

// ---- An __except block that alone goes back into the first bytes ----
//
// ExceptRetriesAtByte4(p, n): p[0] + n under a __try whose __except waits
// until `exceptRetryGo` is not 0 (having counted itself in
// `exceptRetryWaits`, and, where `exceptRetryClears` is not 0, overwritten
// the volatile registers the dispatch left, which name the block's own
// address), then retries with `exceptRetryFallback` and 3 from byte 4,
// where the loop begins right after MSVC's `sub rsp, 28h`. The read at
// byte 4 is in the scope, so neither the 12-byte nor the 5-byte patch can
// move it: only a whole copy takes the function. Its walk does not reach
// the __except block (only the handler leads there), nor that block's
// jump into the patch's bytes.

    .data
    .p2align 3
    .globl exceptRetryGo
exceptRetryGo:
    .long 0
    .globl exceptRetryWaits
exceptRetryWaits:
    .long 0
    .globl exceptRetryClears
exceptRetryClears:
    .long 0
    .globl exceptRetryFallback
exceptRetryFallback:
    .quad 0

    .text
    .globl ExceptRetriesAtByte4
    .p2align 4
ExceptRetriesAtByte4:
    subq $40, %rsp
.Ler_loop:                      // byte 4: the prologue ends
.Ler_try:
    movl (%rcx), %eax
    addl %edx, %eax
    nop
.Ler_tryEnd:
    addq $40, %rsp
    retq
.Ler_except:
    cmpl $0, exceptRetryClears(%rip)
    je .Ler_count
    xorl %eax, %eax             // what the dispatch left, overwritten
    xorl %ecx, %ecx
    xorl %edx, %edx
    xorl %r8d, %r8d
    xorl %r9d, %r9d
    xorl %r10d, %r10d
    xorl %r11d, %r11d
.Ler_count:
    lock incl exceptRetryWaits(%rip)
.Ler_spin:
    pause
    cmpl $0, exceptRetryGo(%rip)
    je .Ler_spin
    movq exceptRetryFallback(%rip), %rcx
    movl $3, %edx               // the dispatch left no argument register
    jmp .Ler_loop
.Ler_end:

    .section .xdata,"dr"
    .p2align 2
.LerInfo:
    .byte 0x09, 4, 1, 0         // version 1, exception handler, 4-byte prologue, 1 code
    .byte 4, 0x42               // at 4: allocate 40
    .short 0                    // padding to an even count
    .rva __C_specific_handler
    .long 1                     // one scope: the read
    .rva .Ler_try
    .rva .Ler_tryEnd
    .long 1                     // EXCEPTION_EXECUTE_HANDLER
    .rva .Ler_except

    .section .pdata,"dr"
    .p2align 2
    .rva ExceptRetriesAtByte4
    .rva .Ler_end
    .rva .LerInfo

    .section .drectve,"yn"
    .ascii " -export:ExceptRetriesAtByte4 -export:exceptRetryGo,DATA"
    .ascii " -export:exceptRetryWaits,DATA -export:exceptRetryFallback,DATA"
    .ascii " -export:exceptRetryClears,DATA"
