// A function's code followed from its entry: the instructions its flow
// reaches (branches taken both ways, the switch tables compilers emit read
// for their targets), never the data that compilers put between code.
#pragma once

#include "native/code_decode.h"
#include "native/function_extent.h"

#include <cstddef>
#include <cstdint>

namespace Vell {

// Where code counts as the function's own: its unwind entry's range where it
// has one; otherwise from its entry on, within readable memory, the same
// image section and kBodyScanLimit bytes, and never code that another
// function's unwind entry covers.
struct OwnCode {
    std::uint64_t begin = 0, end = 0;
    // Outside any image: each address is looked up among the unwind
    // entries registered at run time.
    bool lookEach = false;
};
OwnCode OwnCodeRange(std::uint64_t target, const FunctionExtent& extent,
                     MemoryRooms* rooms = nullptr);
bool IsOwnCode(const FunctionExtent& extent, const OwnCode& own, std::uint64_t address);

// How the walk ended: Done when every path was followed to its end. Any
// other stop leaves it incomplete (code it did not reach may branch or
// switch anywhere), and no decision may take it for the whole function.
enum class FlowStop {
    Done,
    Undecodable,     // a reached instruction the decoder rejects (the other paths followed)
    UnreadableTable, // an indirect jump through a table it cannot read
    TooLarge,        // more branches or table targets than it follows
};

// A switch table read: its entries' targets, and what they are added to.
struct SwitchTable {
    std::uint64_t base;    // the address entries are added to; 0 for absolute ones
    std::uint64_t address; // where its entries lie
    std::size_t entrySize; // 4 or 8 bytes
    std::size_t first;     // its targets in FunctionFlow::targets
    std::size_t count;
    // Its count came from the compare (or mask) that guards the switch,
    // and every path to its load passed that guard; otherwise entries were
    // read while each named the function's code, and the last ones may be
    // whatever follows the table.
    bool bounded;
    std::uint64_t boundFrom; // where the guard began to hold
    std::uint64_t loadAt;    // the instruction that reads an entry
    std::uint64_t jump;      // the indirect jump
    std::uint16_t fallback;  // registers known only function-wide on its way
};

// The largest function the walk follows.
constexpr std::size_t kFlowLimit = 0x10000;

struct FunctionFlow {
    static constexpr std::size_t kMaxTables = 16;
    static constexpr std::size_t kMaxTargets = 512;
    OwnCode own{};
    std::uint64_t end = 0;                    // the end of the furthest instruction reached
    std::uint8_t starts[kFlowLimit / 8] = {}; // reached instructions, by offset from own.begin
    SwitchTable tables[kMaxTables] = {};
    std::size_t tableCount = 0;
    std::uint64_t targets[kMaxTargets] = {};
    std::size_t targetCount = 0;
    // Tables of function pointers taken for tail calls, kept to check their
    // guards and bases after the walk as a switch's; they have no targets.
    SwitchTable pointerTables[kMaxTables] = {};
    std::size_t pointerTableCount = 0;
    FlowStop stop = FlowStop::Done;
    std::uint64_t at = 0; // the instruction that stopped it
    // Loads whose guard another path bypasses: their tables are not bounded.
    std::uint64_t unguarded[kMaxTables] = {};
    std::size_t unguardedCount = 0;
};

// Follows the function at `target` from its entry through its own code.
FlowStop WalkFunctionFlow(const Reader& reader, std::uint64_t target, const FunctionExtent& extent,
                          FunctionFlow& flow);

// Whether the walk reached an instruction that begins at `address`.
bool IsFlowStart(const FunctionFlow& flow, std::uint64_t address);

// Calls `visit` with each instruction the walk reached, decoded again, in
// the order of their addresses, until it returns false; false then, or when
// one no longer decodes.
template <class Visit>
bool EachReached(const Reader& reader, const FunctionFlow& flow, Visit visit) {
    for (std::uint64_t address = flow.own.begin; address < flow.end; ++address) {
        if (!IsFlowStart(flow, address)) continue;
        Decoded d;
        if (!Decode(reader, address, d) || !visit(d)) return false;
    }
    return true;
}

// Where the function's code can still come back into [head, headEnd) by a
// branch: a thread stopped there once those bytes are patched may meet them.
struct WaitRange {
    // Its main code from headEnd to here: past the last reached branch back,
    // and past any later branch to before that point or to a part below;
    // `headEnd` when none comes back.
    std::uint64_t end = 0;
    // The parts chained to it that branch back (or to the code above).
    CodeRange parts[FunctionExtent::kMaxParts] = {};
    std::size_t partCount = 0;
};
WaitRange ComesBackBefore(const Reader& reader, const FunctionFlow& flow,
                          const FunctionExtent& extent, std::uint64_t head, std::uint64_t headEnd);

// Where code that may still be the function's own ends at the latest: the
// next unwind entry (another function's code) or the end of the image
// section that holds `target`; `target` + `most` outside any image, or
// when neither lies closer.
std::uint64_t OwnCodeLimit(std::uint64_t target, std::size_t most, MemoryRooms* rooms = nullptr);

} // namespace Vell
