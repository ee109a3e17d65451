// Hooked game functions whose first instructions have the shapes that a hook
// engine must relocate with care, as compiled game code has them: a
// RIP-relative load, a rel32 call, an instruction across byte 12, a null
// check that returns at once, a loop back into bytes 5 to 11 (only a 5-byte
// patch can leave it in place), and a loop back into the first 5 bytes
// (only a copy of the whole function can). SimGame-checkpoint-in-place.dll
// gives the checkpoint save and the animation reset a loop back into their
// first 5 bytes in a function too large to copy whole: no form can move
// their first bytes. Each entry does real work of its
// function, so that a wrong relocation gives a wrong result, and then calls
// the function's body. Like compiled code, each has unwind information, so
// that a fault in its body unwinds through it to the game's handler.
#include "game_state.h"

namespace sim {

// Read RIP-relative by UpdateThing's entry and handed to its body.
MagnetismState* simMagnetismState = nullptr;

} // namespace sim

// Each entry is a member function of sgg, under its mangled name.
#define SIM_ENTRY(name)                                                                            \
    ".text\n\t.globl " name "\n\t.def " name ";\n\t.scl 2;\n\t.type 32;\n\t.endef\n\t"             \
    ".p2align 4\n" name ":\n\t.seh_proc " name "\n\t"

// sub rsp, 0x28 (4) ; mov r9, [rip+state] (7) ; call body (5, across byte 12)
asm(SIM_ENTRY(
    "_ZN3sgg15MagnetismSystem11UpdateThingEPNS_5ThingEf") "sub $0x28, %rsp\n\t"
                                                          ".seh_stackalloc 0x28\n\t"
                                                          ".seh_endprologue\n\t"
                                                          "movq simMagnetismState(%rip), %r9\n\t"
                                                          "call SimUpdateThingBody\n\t"
                                                          "add $0x28, %rsp\n\t"
                                                          "ret\n\t"
                                                          ".seh_endproc\n\t");

// movzx edx, dl (3) ; xor eax, eax (2) ; loop: inc eax (2, at byte 5) ;
// cmp eax, 3 (3) ; mov r8, rcx (3) ; jb loop (2, from byte 13 back to byte 5)
// ; then the body with the number of passes the loop made. Only a 5-byte
// patch leaves the loop's target in place.
asm(SIM_ENTRY("_ZN3sgg4Unit17PlayMoveAnimationEb") "movzbl %dl, %edx\n\t"
                                                   "xor %eax, %eax\n"
                                                   "1:\n\t"
                                                   "inc %eax\n\t"
                                                   "cmp $3, %eax\n\t"
                                                   "mov %rcx, %r8\n\t"
                                                   "jb 1b\n\t"
                                                   "mov %eax, %r8d\n\t"
                                                   "sub $0x28, %rsp\n\t"
                                                   ".seh_stackalloc 0x28\n\t"
                                                   ".seh_endprologue\n\t"
                                                   "call SimPlayMoveAnimationBody\n\t"
                                                   "add $0x28, %rsp\n\t"
                                                   "ret\n\t"
                                                   ".seh_endproc\n\t");

// test rcx, rcx (3) ; jne body (2) ; xor eax, eax (2) ; ret (1) ; body:
// sub rsp, 0x28 (4) ; call body (5): a null check that returns at once, as
// compiled game code starts; the copy goes on past the return.
asm(SIM_ENTRY("_ZN3sgg4Unit22IsPlayingMoveAnimationEv") "test %rcx, %rcx\n\t"
                                                        "jne 1f\n\t"
                                                        "xor %eax, %eax\n\t"
                                                        "ret\n"
                                                        "1:\n\t"
                                                        "sub $0x28, %rsp\n\t"
                                                        ".seh_stackalloc 0x28\n\t"
                                                        ".seh_endprologue\n\t"
                                                        "call SimIsPlayingMoveAnimationBody\n\t"
                                                        "add $0x28, %rsp\n\t"
                                                        "ret\n\t"
                                                        ".seh_endproc\n\t");

// xor eax, eax (2) ; loop: inc eax (2) ; cmp eax, 3 (3) ; mov r8, rcx (3) ;
// mov r9, rdx (3) ; jb loop (2, back to byte 2 from byte 13) ; then the body
// with the number of passes the loop made. No patch leaves byte 2 in place:
// the function runs from a copy of all of it. In SimGame-checkpoint-in-place
// .dll, 4 KB of padding lie between its return and a jump through a table
// (never taken: cmp leaves OF clear), and the function is too large to copy:
// no form can hook it, and the plug-in leaves it as it is.
#ifdef SIMGAME_CHECKPOINT_IN_PLACE
#define SIM_TOO_LARGE_TO_COPY(ret) ret "\n\t.fill 4096, 1, 0xcc\n2:\n\tjmp *(%rcx,%rax,8)\n\t"
#define SIM_TABLE_JUMP "jo 2f\n\t"
#else
#define SIM_TOO_LARGE_TO_COPY(ret) ret "\n\t"
#define SIM_TABLE_JUMP ""
#endif
asm(SIM_ENTRY("_ZN3sgg16AnimationManager5ResetEv") "xor %eax, %eax\n"
                                                   "1:\n\t"
                                                   "inc %eax\n\t"
                                                   "cmp $3, %eax\n\t"
                                                   "mov %rcx, %r8\n\t"
                                                   "mov %rdx, %r9\n\t"
                                                   "jb 1b\n\t" SIM_TABLE_JUMP "mov %eax, %edx\n\t"
                                                   "sub $0x28, %rsp\n\t"
                                                   ".seh_stackalloc 0x28\n\t"
                                                   ".seh_endprologue\n\t"
                                                   "call SimAnimationResetBody\n\t"
                                                   "add $0x28, %rsp\n\t" SIM_TOO_LARGE_TO_COPY(
                                                       "ret") ".seh_endproc\n\t");

#ifdef SIMGAME_CHECKPOINT_IN_PLACE
// xor eax, eax (2) ; loop: inc eax (2) ; cmp eax, 2 (3) ; mov r8, rcx (3) ;
// mov r9, rdx (3) ; jb loop (2, back to byte 2 from byte 13) ; jo table ;
// then the save's body ; 4 KB of padding ; table: jmp [rcx+rax*8], never
// taken (cmp leaves OF clear). A branch from past the 12th byte back into
// the first 5, in a function too large to copy whole: the entry cannot be
// relocated in any form, and the save runs in place, its patch lifted
// around each save with the game's threads held.
asm(SIM_ENTRY(
    "_ZN3sgg15ProgressManager19SaveValidCheckpointEb") "xor %eax, %eax\n"
                                                       "1:\n\t"
                                                       "inc %eax\n\t"
                                                       "cmp $2, %eax\n\t"
                                                       "mov %rcx, %r8\n\t"
                                                       "mov %rdx, %r9\n\t"
                                                       "jb 1b\n\t"
                                                       "jo 2f\n\t"
                                                       "sub $0x28, %rsp\n\t"
                                                       ".seh_stackalloc 0x28\n\t"
                                                       ".seh_endprologue\n\t"
                                                       "call SimSaveValidCheckpointBody\n\t"
                                                       "add $0x28, %rsp\n\t"
                                                       "ret\n\t"
                                                       ".fill 4096, 1, 0xcc\n"
                                                       "2:\n\t"
                                                       "jmp *(%rcx,%rax,8)\n\t"
                                                       ".seh_endproc\n\t");
#endif
