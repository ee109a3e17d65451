// What the flow walk knows of the general registers on one path, on the
// way to an indirect jump: enough to tell a switch table (its address and
// length) from a tail call through one pointer.
#pragma once

#include "native/code_decode.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Vell {

constexpr std::size_t kRegisters = 16;

// Where a table's base came from on the path to its jump.
enum class TableBase : std::uint8_t {
    Named,  // an address a `lea` of the function gave (or none: an absolute one)
    Stored, // loaded from a place the function names, whose value can be read
    Data,   // data the function was given or loaded from where nothing names
    Lost,   // no telling: computed from a `lea`'s address, or a state dropped
};

// What is known of the general registers on one path to an indirect jump:
// the address a `lea reg, [rip+X]` gave each on this path, what a load of
// a table's entry put in it, and how many values an index held after the
// compare (or mask) that guards a switch. Each path carries its own: a
// register that held another address first (`lea rcx, a; call ...;
// lea rcx, table`) is known by its latest value.
struct PathRegisters {
    struct Load {
        std::uint64_t table = 0;     // for a Stored base, what is added to its value
        std::uint64_t added = 0;     // what was added to the entry
        std::uint64_t at = 0;        // the instruction that loaded the entry
        std::uint64_t boundFrom = 0; // where the index's bound began to hold
        std::uint64_t storedAt = 0;  // where a Stored base's value lies
        std::uint32_t count = 0;     // the entries the index can reach; 0 when not bounded
        std::uint16_t fallback = 0;  // registers known only function-wide (FunctionLeas)
        std::uint8_t scale = 0;
        std::uint8_t size = 0; // the entry's bytes
        bool indexed = false;  // loaded through an index register: a table's entry
        bool known = false;    // ... from a table whose address is known
        bool signExtended = false;
        bool hasAdded = false;
        TableBase base = TableBase::Named;
        std::uint8_t padding[3] = {};
    };
    std::uint64_t lea[kRegisters] = {};
    // An index's bound holds from boundFrom on, along straight code: only
    // if no other path joins before the load (checked after the walk).
    std::uint64_t boundFrom[kRegisters] = {};
    // Where a register's value was loaded from (`mov reg, [rip+X]`, or
    // through a `lea`'s address): a place the function names.
    std::uint64_t stored[kRegisters] = {};
    std::uint32_t bound[kRegisters] = {}; // values an index can take; 0 when not bounded
    // The low bits the bound is about: 8 or 16 after a byte or word
    // compare (the rest unknown until `movzx`), 64 for the whole register.
    std::uint8_t boundBits[kRegisters] = {};
    Load load[kRegisters];
    std::uint16_t leaKnown = 0;
    // Registers whose content this path does not know: its state was
    // dropped on the way (more paths than states kept). A jump through one
    // may be through a table.
    std::uint16_t unknown = 0;
    std::uint16_t storedKnown = 0;
    // Registers computed from an address a `lea` gave (not loaded through
    // it): still the function's own address, though not known.
    std::uint16_t fromLea = 0;
    // The compare the next conditional branch tests: `cmp reg, imm`.
    std::int8_t compared = -1;
    std::uint8_t comparedBits = 0;
    std::uint8_t padding[2] = {};
    std::uint32_t comparedWith = 0;
};
// No padding of the compiler's: states are compared bytewise.
static_assert(std::has_unique_object_representations_v<PathRegisters>);

// The addresses `lea reg, [rip+X]` gave each register anywhere in the
// function so far: a path that lost its own state (more paths than states
// kept) still knows a register that nothing else in the function writes,
// such as an image base MSVC loads once at the entry. Any other write
// (a load from data, a call's volatile registers) makes it mixed; as the
// walk may meet that write after a table was read through it, each such
// table is checked again once the walk ends.
struct FunctionLeas {
    std::uint64_t value[kRegisters] = {};
    std::uint16_t known = 0;
    std::uint16_t mixed = 0; // written other than by the one `lea`
};

// Updates what is known after the instruction `d` on this path.
void TrackRegisters(const Decoded& d, PathRegisters& r, FunctionLeas& all);

// A conditional branch right after `cmp index, N`: `ja`/`jae` to the
// default, as both compilers guard a switch, leaves at most N + 1 (N)
// values on the way on, which count the entries of the table it selects.
// The taken side of `jbe`/`jb` is not counted: code before its
// destination may fall into it with any index.
void BoundByCompare(const Decoded& d, int compared, std::uint8_t bits, std::uint32_t with,
                    PathRegisters& fallThrough);

// How an indirect jump reads its destination: through a table (one the
// walk can read, or not), or from one pointer (a tail call), which leaves.
// A jump through an index register is a tail call only as a table of
// function pointers: 8-byte entries through a base that is data, on a jump
// marked as leaving the function (REX.W, which the x64 unwinder tells a
// tail call by); one whose entries can be read is decided by what they name.
enum class IndirectJump { NotIndirect, Leaves, Table, Unreadable };
// Whether a jump carries the mark of one that leaves the function.
bool MarkedAsLeaving(const Decoded& d);
IndirectJump ClassifyJump(const Decoded& d, const PathRegisters& r, const FunctionLeas& all,
                          PathRegisters::Load* table);

} // namespace Vell
