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

    .section .drectve,"yn"
    .ascii " -export:ChainedCold -export:TailIntoNext -export:NextWithEntry"

// ---- A cold part that branches back into the first 5 bytes ----
//
// ColdIntoHead(p, n): n == 0 ? 0 : n + 10, as ChainedCold, but its cold
// part goes back to byte 3, inside any patch: neither trampoline can be
// made, and a whole copy would leave the cold part, run from the original,
// jumping into the patched bytes.

    .text
    .globl ColdIntoHead
    .p2align 4
ColdIntoHead:
    pushq %rbx
    xorl %eax, %eax
.LheadBack:                     // byte 3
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
    .byte 1, 1, 1, 0            // version 1, 1-byte prologue, 1 code
    .byte 1, 0x30, 0, 0         // at 1: push rbx; padding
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
