// Hooked game functions whose first instructions have the shapes that a hook
// engine must relocate with care, as compiled game code has them: a
// RIP-relative load, a rel32 call, an instruction across byte 12, a short
// conditional branch, and a loop that branches back into the first 12 bytes
// (which cannot be relocated at all). Each entry does real work of its
// function, so that a wrong relocation gives a wrong result, and then calls
// the function's body.
#include "game_state.h"

namespace sim {

std::uint8_t UpdateThingBody(sgg::MagnetismSystem* system, sgg::Thing* thing, float dt,
                             MagnetismState* state);
void PlayMoveAnimationBody(sgg::Unit* unit, bool restart);
std::uint64_t IsPlayingMoveAnimationBody(sgg::Unit* unit);
void AnimationResetBody(sgg::AnimationManager* manager, std::uint64_t passes);

// Read RIP-relative by UpdateThing's entry and handed to its body.
MagnetismState* magnetismState = nullptr;

} // namespace sim

namespace sgg {

// sub rsp, 0x28 (4) ; mov r9, [rip+state] (7) ; call body (5, across byte 12)
__attribute__((naked, noinline)) std::uint8_t MagnetismSystem::UpdateThing(Thing*, float) {
    asm volatile("sub $0x28, %%rsp\n\t"
                 "movq %c0(%%rip), %%r9\n\t"
                 "call %P1\n\t"
                 "add $0x28, %%rsp\n\t"
                 "ret\n\t" ::"i"(&sim::magnetismState),
                 "i"(&sim::UpdateThingBody));
}

// movzx edx, dl (3) ; sub rsp, 0x28 (4) ; call body (5, ending at byte 12)
__attribute__((naked, noinline)) void Unit::PlayMoveAnimation(bool) {
    asm volatile("movzbl %%dl, %%edx\n\t"
                 "sub $0x28, %%rsp\n\t"
                 "call %P0\n\t"
                 "add $0x28, %%rsp\n\t"
                 "ret\n\t" ::"i"(&sim::PlayMoveAnimationBody));
}

// test rcx, rcx (3) ; je null (2, short, forward past byte 12) ;
// sub rsp, 0x28 (4) ; call body (5) ... null: xor eax, eax ; ret
__attribute__((naked, noinline)) std::uint64_t Unit::IsPlayingMoveAnimation() {
    asm volatile("test %%rcx, %%rcx\n\t"
                 "je 1f\n\t"
                 "sub $0x28, %%rsp\n\t"
                 "call %P0\n\t"
                 "add $0x28, %%rsp\n\t"
                 "ret\n"
                 "1:\n\t"
                 "xor %%eax, %%eax\n\t"
                 "ret\n\t" ::"i"(&sim::IsPlayingMoveAnimationBody));
}

// xor eax, eax (2) ; loop: inc eax (2) ; cmp eax, 3 (3) ; mov r8, rcx (3) ;
// mov r9, rdx (3) ; jb loop (2, back to byte 2 from byte 13) ; then the body
// with the number of passes the loop made.
__attribute__((naked, noinline)) void AnimationManager::Reset() {
    asm volatile("xor %%eax, %%eax\n"
                 "1:\n\t"
                 "inc %%eax\n\t"
                 "cmp $3, %%eax\n\t"
                 "mov %%rcx, %%r8\n\t"
                 "mov %%rdx, %%r9\n\t"
                 "jb 1b\n\t"
                 "mov %%eax, %%edx\n\t"
                 "sub $0x28, %%rsp\n\t"
                 "call %P0\n\t"
                 "add $0x28, %%rsp\n\t"
                 "ret\n\t" ::"i"(&sim::AnimationResetBody));
}

} // namespace sgg
