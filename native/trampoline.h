// Trampolines: a function's first instructions, relocated into a slot near
// it and followed by a jump back to the rest of the function, so that the
// function can run in full while its entry carries a patch.
//
// The engine picks the patch the entry takes. The 12-byte absolute jump
// wherever its bytes can be moved; where they cannot (a branch into them
// from the body, a call or memory access that the function's own exception
// handler guards, an operand that cannot be re-targeted) but the first 5
// can, a 5-byte `jmp rel32` to a relay in the slot that holds the 12-byte
// jump. Where neither can, the whole function is copied (native/
// function_copy.h) and the entry patched to the copy; where that cannot be
// made either, a hook record is refused, and a bare patch (written with the
// other threads held) is lifted around each call. An entry another module
// hot-patched (`EB F9` into its jump above the entry) gets our 5-byte patch
// over that jump instead.
#pragma once

#include "native/function_extent.h"
#include "native/trampoline_unwind.h"

#include <cstddef>
#include <cstdint>

namespace Vell {

enum class EntryShape {
    Relocated,      // the trampoline is built
    NotRelocatable, // the first instructions cannot be moved in any form
    TooShort,       // the function ends inside the patched bytes with other code after it,
                    // or its unwind data cannot be read: not patched
};

// Why the preferred patch was not taken, or why nothing was.
enum class Refusal {
    None,
    NoDecoder,
    Undecodable,      // an instruction the decoder rejects
    BranchIntoHead,   // a branch from the body into the bytes the patch covers
    HandlerCall,      // a call or memory access in those bytes, under the function's own
                      // handler, whose tables are not read
    HandlerGuarded,   // one there inside a range that the handler's tables guard
    NotRetargetable,  // an operand that cannot be re-targeted from the slot
    NoMemoryInReach,  // no slot within ±2 GB, and an operand that needs one
    SlotNotWritten,   // the trampoline could not be written
    EndsInsidePatch,  // the function ends inside the patch, other code after it
    ThreadInside,     // a thread kept running the bytes to be overwritten
    UnreadableTable,  // an indirect jump through a table it cannot read
    TooLargeToCopy,   // larger than a whole copy is made of (or its flow)
    UnreadableUnwind, // the image's unwind data cannot be read
    TooManyParts,     // more chained (cold) parts than are kept: one may come back anywhere
    // A whole copy of a function with its own exception handler:
    HandlerUnread,     // a handler whose tables are not read
    HandlerNotRebuilt, // tables that cannot be read whole or rebuilt exactly for the copy
};

// The 5-byte `jmp rel32` to a relay.
constexpr std::size_t kRelayPatchSize = 5;

// The most instructions a trampoline copies: any 12 bytes of real
// instructions, and those the copy goes on over past an early return.
constexpr std::size_t kMaxCopied = 24;

struct Trampoline {
    EntryShape shape = EntryShape::NotRelocatable;
    // Bytes the entry's patch overwrites: 12, or 5 for the relay form.
    std::size_t patchLength = 0;
    std::uint64_t entry = 0; // where the relocated function begins, when Relocated
    std::uint64_t relay = 0; // the relay the 5-byte patch jumps to
    // Why the 12-byte form was not taken (or nothing was), and the
    // instruction that stopped it.
    Refusal reason = Refusal::None;
    std::uint64_t at = 0;
    // Where each relocated instruction ends, in the entry and in the slot.
    RelocatedEnd ends[kMaxCopied] = {};
    std::size_t count = 0;
    // Why the slot has no unwind information, when it has none; null when it
    // has, or the function has none to give it.
    const char* noUnwind = nullptr;
    // A whole copy: the function's bytes up to `copyEnd` lie at the same
    // offsets from `entry`; bit k of `headStarts` marks an instruction that
    // begins k bytes into the patched ones.
    bool whole = false;
    std::uint64_t copyEnd = 0;
    std::uint16_t headStarts = 0;
    // A whole copy: where, in its slot, bit k marks an instruction that the
    // walk reached k bytes into the function. Only those were re-targeted in
    // the copy; code reached some other way (from a cold part) was not.
    std::uint64_t copyStarts = 0;
    // Where the function's code comes back into the patched bytes from
    // further on (a whole copy's original, or a function run in place): a
    // thread stopped before `guardEnd` (or returning there) makes the write
    // wait, since run on in place it would meet the patch half way.
    std::uint64_t guardEnd = 0;
    // The parts chained to the function (cold code split off) that come back
    // into the patched bytes: a thread stopped in one makes the write wait
    // the same way.
    CodeRange guardParts[FunctionExtent::kMaxParts] = {};
    std::size_t guardPartCount = 0;
    // The hot-patch form: an entry `jmp $-5` (EB F9) into another module's
    // `jmp rel32` just above it. Our 5-byte patch replaces that jump (at
    // `patchOffset` -5 from the entry), and `entry` is its destination: the
    // other module's hook runs as ours' original, and both run.
    std::int64_t patchOffset = 0;
};

// Reads the function at `target` and relocates the instructions that the
// preferred patch (`patchLength` bytes) covers, or the 5-byte relay's,
// whose relay jumps to `detour`. Nothing in the target is written.
Trampoline BuildTrampoline(std::uint64_t target, std::size_t patchLength, std::uint64_t detour);

// The same from a reading already made, whose regions are the only memory
// of the function it reads: the forms are tried in their order (the
// hot-patch jump, the patch asked for, the 5-byte relay, the whole copy) and
// the first that can be built is. Called inside WithFunctionReading, whose
// guard a fault while building reaches.
struct FunctionReading;
Trampoline BuildFromReading(const FunctionReading& reading, std::size_t patchLength,
                            std::uint64_t detour);

// A slot within reach of a 5-byte jump at `jumpAt` that holds only the
// 12-byte jump to `detour` (a relay); 0 when none could be made.
std::uint64_t WriteRelaySlot(std::uint64_t jumpAt, std::uint64_t detour);

// Where a thread makes the write of a patch ending at `headEnd` wait,
// since run on in place it would come back into the patched bytes.
struct WaitRange;
void SetWaitRange(const WaitRange& wait, std::uint64_t headEnd, Trampoline& t);

// Fills `bytes` with the patch the trampoline chose (the 12-byte jump to
// `detour`, or the 5-byte jump to the relay) and returns its length.
std::size_t BuildEntryPatch(const Trampoline& trampoline, std::uint64_t target,
                            std::uint64_t detour, std::uint8_t* bytes);

// Where a thread stopped at `rip` in the entry's overwritten bytes goes in
// the slot: the same instruction's copy; 0 when `rip` is not in them. For a
// whole copy, a thread anywhere in the copied range goes to the copy.
std::uint64_t MovedIntoSlot(const Trampoline& trampoline, std::uint64_t target, std::uint64_t rip);

// How the log words a refusal.
const char* RefusalText(Refusal reason);

// Logs, under `name`, the form a hook got when it is not the 12-byte patch
// with a trampoline, and a slot left without unwind information.
void LogEntryShape(const char* name, const Trampoline& trampoline);

} // namespace Vell
