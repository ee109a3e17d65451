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
    Data,   // a register the function was given and never wrote, or loaded through a pointer
    // Read from the function's own stack (a spill) or computed: data the
    // walk cannot name, which may hold the address of its own table.
    Unnamed,
    Lost, // no telling: computed from a `lea`'s address, or a state dropped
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
        // The registers its base and what was added came in, and the
        // instruction that last wrote each there (0: none, the function's
        // own value at its entry): -1 for none.
        std::int8_t baseReg = -1, addedReg = -1;
        std::int8_t entryReg = -1; // where the entry was loaded
        std::uint64_t baseSetAt = 0, addedSetAt = 0;
    };
    std::uint64_t lea[kRegisters] = {};
    // An index's bound holds from boundFrom on, along straight code: only
    // if no other path joins before the load (checked after the walk).
    std::uint64_t boundFrom[kRegisters] = {};
    // Where a register's value was loaded from (`mov reg, [rip+X]`, or
    // through a `lea`'s address): a place the function names.
    std::uint64_t stored[kRegisters] = {};
    // The instruction that last wrote each register on this path; 0 where
    // none did (the value the function was given).
    std::uint64_t setAt[kRegisters] = {};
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
    // Registers that hold an address in the function's own stack: rsp, and
    // what was made from it (`mov rbp, rsp`, `lea rax, [rsp+20h]`).
    std::uint16_t stackAddress = 1u << 4;
    // Registers whose value is neither one the function was given nor one
    // loaded through a pointer: read from its own stack (a spill reloaded,
    // a pop) or computed. A table's base there is data the walk cannot name.
    std::uint16_t unnamed = 0;
    // The compare the next conditional branch tests: `cmp reg, imm`.
    std::int8_t compared = -1;
    std::uint8_t comparedBits = 0;
    std::uint8_t padding[2] = {};
    std::uint32_t comparedWith = 0;
    std::uint8_t padding2[4] = {};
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

// What a register holds as far as a table's read goes: the `lea` address,
// the stored place, the entry loaded, or only its kind (data, unnamed, lost).
// Two paths that meet give a table's register the same value only where
// these are equal.
struct RegisterOrigin {
    TableBase kind = TableBase::Lost;
    bool entry = false; // a table's entry, loaded by the instruction at `a`
    bool added = false;
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    bool operator==(const RegisterOrigin& o) const {
        return kind == o.kind && entry == o.entry && added == o.added && a == o.a && b == o.b &&
               c == o.c && d == o.d;
    }
};
RegisterOrigin OriginOf(const PathRegisters& r, int k);

// The registers a table's jump reads its address through on this path (its
// base, the entry, what was added to it, the jump's own register), each with
// the instruction that last wrote it: -1 for none.
struct TableUses {
    static constexpr std::size_t kMax = 4;
    std::int8_t reg[kMax] = {-1, -1, -1, -1};
    std::uint64_t setAt[kMax] = {};
};
TableUses UsesOf(const Decoded& jump, const PathRegisters& r, const PathRegisters::Load& table);

// How an indirect jump reads its destination: through a table (one the
// walk can read, or not), or from one pointer (a tail call), which leaves.
// A jump through an index register is a tail call only as a table of
// function pointers: 8-byte entries through a base that is data (a register
// the function was given and never wrote, or one loaded through a pointer),
// on a jump marked as leaving the function (REX.W, which the x64 unwinder
// tells a tail call by); one whose entries can be read is decided by what
// they name. A base read back from the function's own stack, or computed,
// may be its own table's address spilled: a table it cannot read.
enum class IndirectJump { NotIndirect, Leaves, Table, Unreadable };
// Whether a jump carries the mark of one that leaves the function.
bool MarkedAsLeaving(const Decoded& d);
IndirectJump ClassifyJump(const Decoded& d, const PathRegisters& r, const FunctionLeas& all,
                          PathRegisters::Load* table);

} // namespace Vell
