#include "native/code_flow.h"

#include "native/flow_registers.h"
#include "native/readable_code.h"

#include <windows.h>

#include <cstring>

namespace Vell {
namespace {

constexpr std::size_t kMaxPending = 1024;

// The section headers of the image holding `address`, read only as far as
// they can be (a damaged one means no image to go by); null outside any.
const IMAGE_SECTION_HEADER* ImageSections(MemoryRooms* rooms, std::uint64_t address,
                                          std::uint64_t* base, WORD* count) {
    MEMORY_BASIC_INFORMATION region;
    if (!QueryMemory(rooms, address, region) || region.Type != MEM_IMAGE) return nullptr;
    *base = reinterpret_cast<std::uint64_t>(region.AllocationBase);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(*base);
    if (ReadableCodeBytes(rooms, *base, sizeof *dos) < sizeof *dos || dos->e_lfanew <= 0 ||
        dos->e_lfanew > 0x10000000)
        return nullptr;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(*base + dos->e_lfanew);
    if (ReadableCodeBytes(rooms, *base + dos->e_lfanew, sizeof *nt) < sizeof *nt) return nullptr;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    const std::size_t sections = nt->FileHeader.NumberOfSections * sizeof *section;
    if (ReadableCodeBytes(rooms, reinterpret_cast<std::uint64_t>(section), sections) < sections)
        return nullptr;
    *count = nt->FileHeader.NumberOfSections;
    return section;
}

// Where code that counts as the function's own must end, in the image
// holding `target`: at the end of its section and where the next unwind
// entry (another function's code) begins. 0 outside any image.
std::uint64_t ImageCodeEnd(MemoryRooms* rooms, std::uint64_t target) {
    std::uint64_t base = 0;
    WORD count = 0;
    const IMAGE_SECTION_HEADER* section = ImageSections(rooms, target, &base, &count);
    if (!section) return 0;
    const std::uint64_t rva = target - base;
    std::uint64_t end = 0;
    for (WORD k = 0; k < count; ++k, ++section)
        if (rva >= section->VirtualAddress &&
            rva < section->VirtualAddress + section->Misc.VirtualSize)
            end = base + section->VirtualAddress + section->Misc.VirtualSize;
    if (!end) return 0;
    const std::uint64_t next = NextUnwindEntryAfter(base, target, rooms);
    if (next && next < end) end = next;
    return end;
}

// Whether `size` bytes at `address` lie whole in one read-only section of
// the image holding `function`: where a table loaded through a stored
// pointer may be read. A pointer into the heap, or into anything the game
// writes, is only data whose entries say nothing lasting of the jump.
bool InReadOnlyImageData(MemoryRooms* rooms, std::uint64_t function, std::uint64_t address,
                         std::size_t size) {
    std::uint64_t base = 0;
    WORD count = 0;
    const IMAGE_SECTION_HEADER* section = ImageSections(rooms, function, &base, &count);
    if (!section || address < base || size > ~address) return false;
    for (WORD k = 0; k < count; ++k, ++section) {
        const std::uint64_t begin = base + section->VirtualAddress;
        if (!(section->Characteristics & IMAGE_SCN_MEM_WRITE) && address >= begin &&
            address + size <= begin + section->Misc.VirtualSize)
            return true;
    }
    return false;
}

enum class TableRead { Switch, Leaves, Unreadable };

// An entry of an 8-byte table: false when it cannot be read.
bool ReadPointer(MemoryRooms* rooms, std::uint64_t at, std::uint64_t* value) {
    if (ReadableCodeBytes(rooms, at, 8) != 8) return false;
    std::memcpy(value, reinterpret_cast<const void*>(at), 8);
    return true;
}

// A table of 8-byte addresses, decided by what its entries name: none of
// the function's code (as many as its guard allows; without a guard, the
// first, on a jump marked as leaving) is a table of function pointers, a
// tail call; all of it, a switch to read, where a `lea` gave its base (one
// loaded from data may name another table by the time it runs). Anything
// else, entries it cannot read, or entries past the parts it knows of where
// it was not told of all, is a table it cannot read.
TableRead DecidePointers(MemoryRooms* rooms, const PathRegisters::Load& load, bool guarded,
                         std::uint64_t address, bool marked, const FunctionExtent& extent,
                         const FunctionFlow& flow) {
    const std::size_t count = guarded ? load.count : 1;
    if (count > FunctionFlow::kMaxTargets ||
        ReadableCodeBytes(rooms, address, 8 * count) != 8 * count)
        return TableRead::Unreadable;
    std::size_t own = 0;
    for (std::size_t k = 0; k < count; ++k) {
        std::uint64_t entry = 0;
        std::memcpy(&entry, reinterpret_cast<const void*>(address + 8 * k), 8);
        bool inPart = false;
        for (std::size_t j = 0; j < extent.partCount; ++j)
            inPart = inPart || (entry >= extent.parts[j].begin && entry < extent.parts[j].end);
        // A chained (cold) part is the function's code too: no tail call.
        if (inPart || IsOwnCode(extent, flow.own, entry)) ++own;
    }
    // Where more parts chain to the function than were kept, an entry past
    // them all may be in one it does not know of.
    if (own == 0 && extent.partsCut) return TableRead::Unreadable;
    if (own == 0) return guarded || marked ? TableRead::Leaves : TableRead::Unreadable;
    return own == count && load.base == TableBase::Named ? TableRead::Switch
                                                         : TableRead::Unreadable;
}

// Reads a table's entries: as many as the compare before it allows, each
// of which must name the function's own code. Without such a compare the
// count is not known, and entries are read for as long as each names the
// function's own code (the table is then not bounded).
TableRead ReadTable(MemoryRooms* rooms, const PathRegisters::Load& load, std::uint64_t jumpAt,
                    bool marked, const FunctionExtent& extent, FunctionFlow& flow) {
    bool guarded = load.count != 0 && load.boundFrom <= load.at;
    for (std::size_t k = 0; k < flow.unguardedCount; ++k)
        if (flow.unguarded[k] == load.at) guarded = false;
    std::uint64_t address = load.table;
    TableBase base = load.base;
    if (base == TableBase::Stored) {
        // Its value is read at install time and may change after: only a
        // jump marked as leaving is taken for a tail call through it.
        if (load.hasAdded || !marked) return TableRead::Unreadable;
        // A stored value may be anything: its entries are read only where
        // they lie in the function's image, in data the game cannot change.
        std::uint64_t value = 0;
        if (!ReadPointer(rooms, load.storedAt, &value)) return TableRead::Unreadable;
        address = value + load.table;
        const std::size_t count = guarded ? load.count : 1;
        if (count > FunctionFlow::kMaxTargets ||
            !InReadOnlyImageData(rooms, flow.own.begin, address, 8 * count))
            base = TableBase::Data;
    }
    // Data: a table of function pointers, on a jump marked as leaving.
    if (base == TableBase::Data) return marked ? TableRead::Leaves : TableRead::Unreadable;
    const SwitchTable read = {load.hasAdded ? load.added : 0,
                              address,
                              load.size,
                              flow.targetCount,
                              0,
                              guarded,
                              load.boundFrom,
                              load.at,
                              jumpAt,
                              load.fallback};
    if (!load.hasAdded) {
        const TableRead decided =
            DecidePointers(rooms, load, guarded, address, marked, extent, flow);
        // Its guard and its base are checked after the walk, as a switch's.
        if (decided == TableRead::Leaves) {
            if (flow.pointerTableCount == FunctionFlow::kMaxTables) return TableRead::Unreadable;
            flow.pointerTables[flow.pointerTableCount++] = read;
        }
        if (decided != TableRead::Switch) return decided;
    }
    if (load.base != TableBase::Named || flow.tableCount == FunctionFlow::kMaxTables)
        return TableRead::Unreadable;
    SwitchTable& table = flow.tables[flow.tableCount];
    table = read;
    for (std::uint64_t at = address; !table.bounded || table.count < load.count; at += load.size) {
        if (ReadableCodeBytes(rooms, at, load.size) != load.size) {
            if (table.bounded) return TableRead::Unreadable;
            break;
        }
        std::uint64_t entry = 0;
        if (load.size == 8) {
            std::memcpy(&entry, reinterpret_cast<const void*>(at), 8);
        } else {
            std::uint32_t raw;
            std::memcpy(&raw, reinterpret_cast<const void*>(at), 4);
            entry = load.signExtended ? static_cast<std::uint64_t>(static_cast<std::int32_t>(raw))
                                      : raw;
        }
        const std::uint64_t destination = table.base + entry;
        if (!IsOwnCode(extent, flow.own, destination)) {
            if (table.bounded) return TableRead::Unreadable;
            break;
        }
        if (flow.targetCount == FunctionFlow::kMaxTargets) return TableRead::Unreadable;
        flow.targets[flow.targetCount++] = destination;
        ++table.count;
    }
    if (table.count == 0) return TableRead::Unreadable;
    ++flow.tableCount;
    return TableRead::Switch;
}

// The paths still to follow, each with what its registers held where it
// branched off. States are shared by consecutive paths that branched with
// the same; when more are needed than kept, a path starts knowing nothing.
struct Pending {
    static constexpr std::size_t kMaxStates = 32;
    static constexpr std::uint16_t kLost = 0xFFFF;
    std::uint64_t address[kMaxPending];
    std::uint16_t state[kMaxPending];
    std::size_t count = 0;
    PathRegisters states[kMaxStates];
    std::uint16_t uses[kMaxStates] = {};
    std::size_t stateCount = 0;

    bool Push(std::uint64_t at, const PathRegisters& r) {
        if (count == kMaxPending) return false;
        std::uint16_t index = kLost;
        if (stateCount && !std::memcmp(&states[stateCount - 1], &r, sizeof r)) {
            index = static_cast<std::uint16_t>(stateCount - 1);
        } else if (stateCount < kMaxStates) {
            states[stateCount] = r;
            index = static_cast<std::uint16_t>(stateCount++);
        }
        if (index != kLost) ++uses[index];
        address[count] = at;
        state[count++] = index;
        return true;
    }
    void Clear() {
        count = stateCount = 0;
        std::memset(uses, 0, sizeof uses);
    }
    std::uint64_t Pop(PathRegisters& r) {
        const std::uint16_t index = state[--count];
        if (index == kLost) {
            r = PathRegisters{};
            r.unknown = 0xFFFF;
        } else {
            r = states[index];
            --uses[index];
            while (stateCount && !uses[stateCount - 1])
                --stateCount;
        }
        r.compared = -1;
        return address[count];
    }
};

void MarkStart(FunctionFlow& flow, std::uint64_t address) {
    const std::uint64_t offset = address - flow.own.begin;
    flow.starts[offset / 8] |= static_cast<std::uint8_t>(1u << (offset % 8));
}

// An unconditional jump, in a function without an unwind entry, to an
// aligned address after int3 padding: a tail call to the next function.
bool LooksLikeAnotherFunction(const Reader& reader, std::uint64_t destination) {
    if (destination % 16 != 0) return false;
    Decoded before;
    return Decode(reader, destination - 1, before) &&
           before.instruction.mnemonic == ZYDIS_MNEMONIC_INT3;
}

FlowStop Stop(FunctionFlow& flow, FlowStop why, std::uint64_t at) {
    flow.stop = why;
    flow.at = at;
    return why;
}

// Where paths meet. The walk follows each instruction once, with the
// registers of the first path there: a path that joins another between a
// table's base set-up and its jump, with another value in one of the
// table's registers, would jump through a table it never read. A first
// walk marks where paths join; where it read tables, a second records, at
// each join met first, what the first path gives the registers its tables
// go through (those set by the same instruction as at the table, or given
// the value they hold there by another), and compares each later path there
// with it.
struct Joins {
    static constexpr std::size_t kMaxUses = 4 * FunctionFlow::kMaxTables * TableUses::kMax;
    static constexpr std::size_t kMaxRecords = 256;
    // `pointer`: the register of a jump through one pointer (`jmp rax`, a
    // tail call), which another pointer leaves one; only a table's entry
    // there (or a value no path can tell) makes it a switch's jump.
    struct Use {
        std::int8_t reg;
        bool pointer;
        std::uint64_t setAt, jump;
        RegisterOrigin origin; // what it holds at the jump
    };
    struct Record {
        std::uint64_t at, jump;
        std::int8_t reg;
        bool pointer;
        RegisterOrigin origin;
    };
    std::uint8_t at[kFlowLimit / 8] = {};
    bool any = false;
    bool checking = false;
    FunctionLeas first; // the first walk's, for a path that lost its state
    Use uses[kMaxUses] = {};
    std::size_t useCount = 0;
    Record records[kMaxRecords] = {};
    std::size_t recordCount = 0;

    bool Marked(const FunctionFlow& flow, std::uint64_t address) const {
        const std::uint64_t offset = address - flow.own.begin;
        return (at[offset / 8] >> (offset % 8)) & 1;
    }
    // A jump through a table (read, or of function pointers taken for a
    // tail call) or through the one pointer in a register, met by the first
    // walk: the registers it goes through. False when more are met than fit.
    bool Note(const TableUses& table, std::uint64_t jump, const PathRegisters& r, bool pointer) {
        if (checking) return true;
        for (std::size_t k = 0; k < TableUses::kMax && table.reg[k] >= 0; ++k) {
            bool known = false;
            for (std::size_t j = 0; j < useCount; ++j)
                known = known || (uses[j].reg == table.reg[k] && uses[j].setAt == table.setAt[k] &&
                                  uses[j].jump == jump);
            if (known) continue;
            if (useCount == kMaxUses) return false;
            uses[useCount++] = {table.reg[k], pointer, table.setAt[k], jump,
                                OriginOf(r, table.reg[k])};
        }
        return true;
    }
    // What `r` gives register `k`; a path that lost its state, the value a
    // `lea` gave it function-wide where nothing else wrote it.
    RegisterOrigin OriginAt(const PathRegisters& r, int k) const {
        if (!((r.unknown >> k) & 1) || !((first.known >> k) & 1) || ((first.mixed >> k) & 1))
            return OriginOf(r, k);
        RegisterOrigin named;
        named.kind = TableBase::Named;
        named.a = first.value[k];
        return named;
    }
    // The first path at `address`, a join: what it gives the tables'
    // registers. False when more is to be kept than fits.
    bool Seen(FunctionFlow& flow, std::uint64_t address, const PathRegisters& r) {
        if (!checking || !Marked(flow, address)) return true;
        for (std::size_t k = 0; k < useCount; ++k) {
            const int reg = uses[k].reg;
            // Another instruction may give the register the value it holds at
            // the jump (the same `lea` on two paths): a later path joining
            // there reaches the jump as well, and is compared too.
            const bool sameSetter = !((r.unknown >> reg) & 1) && r.setAt[reg] == uses[k].setAt;
            if (!sameSetter && !(OriginOf(r, reg) == uses[k].origin)) continue;
            if (recordCount == kMaxRecords) {
                Stop(flow, FlowStop::UnreadableTable, uses[k].jump);
                return false;
            }
            records[recordCount++] = {address, uses[k].jump, uses[k].reg, uses[k].pointer,
                                      OriginAt(r, reg)};
        }
        return true;
    }
    // Another path meets one already followed at `address`: where it gives
    // a table's register another value, kept to be told after the walk
    // whether the table's jump can be reached from there. False when more
    // is to be kept than fits.
    bool Met(FunctionFlow& flow, std::uint64_t address, const PathRegisters& r) {
        if (!checking) {
            const std::uint64_t offset = address - flow.own.begin;
            at[offset / 8] |= static_cast<std::uint8_t>(1u << (offset % 8));
            any = true;
            return true;
        }
        for (std::size_t k = 0; k < recordCount; ++k) {
            if (records[k].at != address) continue;
            const RegisterOrigin later = OriginAt(r, records[k].reg);
            if (records[k].pointer ? !later.entry && later.kind != TableBase::Lost
                                   : later == records[k].origin)
                continue;
            bool known = false;
            for (std::size_t j = 0; j < differCount; ++j)
                known = known || differ[j] == k;
            if (known) continue;
            if (differCount == kMaxRecords) {
                Stop(flow, FlowStop::UnreadableTable, records[k].jump);
                return false;
            }
            differ[differCount++] = k;
        }
        return true;
    }
    // The records where a later path gave another value.
    std::size_t differ[kMaxRecords] = {};
    std::size_t differCount = 0;
};

// Whether the flow from `from` can reach the jump at `jump` with `reg` as
// it was at `from`: no instruction on the way writes it. Followed through
// branches both ways and the switch tables read; a path it cannot follow
// further, or more open than it keeps, counts as reaching it.
std::uint8_t reachSeen[kFlowLimit / 8];
std::uint64_t reachOpen[kMaxPending];

bool Writes(const Decoded& d, int reg) {
    if (IsCall(d) && ((0x0F07u >> reg) & 1)) return true;
    for (std::size_t k = 0; k < d.instruction.operand_count; ++k) {
        const ZydisDecodedOperand& op = d.operands[k];
        if (op.type != ZYDIS_OPERAND_TYPE_REGISTER ||
            !(op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE))
            continue;
        const ZydisRegister wide =
            ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LONG_64, op.reg.value);
        if (ZydisRegisterGetClass(wide) == ZYDIS_REGCLASS_GPR64 && ZydisRegisterGetId(wide) == reg)
            return true;
    }
    return false;
}

// What an earlier search for the same register and jump left seen (`fresh`
// false) is kept: it found the jump from none of it, so none need be
// followed again, and the searches from every join cost one of the function.
bool ReachesJump(const Reader& reader, const FunctionExtent& extent, const FunctionFlow& flow,
                 std::uint64_t from, int reg, std::uint64_t jump, bool fresh) {
    if (fresh) std::memset(reachSeen, 0, sizeof reachSeen);
    std::size_t open = 0;
    reachOpen[open++] = from;
    auto visit = [&](std::uint64_t to) {
        if (!IsOwnCode(extent, flow.own, to)) return true;
        const std::uint64_t offset = to - flow.own.begin;
        if ((reachSeen[offset / 8] >> (offset % 8)) & 1) return true;
        reachSeen[offset / 8] |= static_cast<std::uint8_t>(1u << (offset % 8));
        if (open == kMaxPending) return false;
        reachOpen[open++] = to;
        return true;
    };
    while (open) {
        const std::uint64_t at = reachOpen[--open];
        if (at == jump) return true;
        Decoded d;
        if (!Decode(reader, at, d)) return true;
        if (Writes(d, reg)) continue;
        std::uint64_t destination = 0;
        if (IsBranch(d) && HasRelativeImmediate(d) && RelativeDestination(d, &destination) &&
            !visit(destination))
            return true;
        for (std::size_t k = 0; k < flow.tableCount; ++k) {
            if (flow.tables[k].jump != at) continue;
            for (std::size_t j = 0; j < flow.tables[k].count; ++j)
                if (!visit(flow.targets[flow.tables[k].first + j])) return true;
        }
        if (!EndsFlow(d) && !visit(at + d.instruction.length)) return true;
    }
    return false;
}

} // namespace

OwnCode OwnCodeRange(std::uint64_t target, const FunctionExtent& extent, MemoryRooms* rooms) {
    if (extent.known) return {extent.main.begin, extent.main.end, false};
    OwnCode own{target, target + ReadableCodeBytes(rooms, target, kBodyScanLimit), false};
    const std::uint64_t imageEnd = ImageCodeEnd(rooms, target);
    if (imageEnd && imageEnd < own.end) own.end = imageEnd;
    own.lookEach = imageEnd == 0;
    return own;
}

bool IsOwnCode(const FunctionExtent& extent, const OwnCode& own, std::uint64_t address) {
    if (address < own.begin || address >= own.end) return false;
    if (extent.known || !own.lookEach) return true;
    DWORD64 imageBase = 0;
    return RtlLookupFunctionEntry(address, &imageBase, nullptr) == nullptr;
}

bool IsFlowStart(const FunctionFlow& flow, std::uint64_t address) {
    if (address < flow.own.begin || address >= flow.own.end) return false;
    const std::uint64_t offset = address - flow.own.begin;
    return (flow.starts[offset / 8] >> (offset % 8)) & 1;
}

namespace {

// The open paths of the walk, 45 KB: kept here rather than on the stack
// of the thread that installs a hook, one walk at a time.
Pending paths;
Joins joins;
SRWLOCK pathsLock = SRWLOCK_INIT;

// One walk of every path from the entry, the tables read as far as what
// is known of their guards allows.
FlowStop WalkPaths(const Reader& reader, std::uint64_t target, const FunctionExtent& extent,
                   FunctionFlow& flow, FunctionLeas& leas) {
    std::memset(flow.starts, 0, sizeof flow.starts);
    flow.tableCount = flow.targetCount = flow.pointerTableCount = 0;
    flow.end = target;
    flow.stop = FlowStop::Done;
    flow.at = 0;
    Pending& pending = paths;
    pending.Clear();
    pending.Push(target, PathRegisters{});
    if (!joins.checking) {
        std::memset(joins.at, 0, sizeof joins.at);
        joins.any = false;
        joins.useCount = 0;
    }
    while (pending.count) {
        PathRegisters registers;
        std::uint64_t address = pending.Pop(registers);
        while (IsOwnCode(extent, flow.own, address)) {
            if (IsFlowStart(flow, address)) {
                if (!joins.Met(flow, address, registers)) return flow.stop;
                break;
            }
            Decoded d;
            if (!Decode(reader, address, d)) {
                // This path ends here; the others are still followed, so that
                // what they reach is known, but the walk is not complete.
                if (flow.stop == FlowStop::Done) Stop(flow, FlowStop::Undecodable, address);
                break;
            }
            MarkStart(flow, address);
            if (!joins.Seen(flow, address, registers)) return flow.stop;
            const std::uint64_t next = address + d.instruction.length;
            if (next > flow.end) flow.end = next;
            const int compared = registers.compared;
            const std::uint8_t comparedBits = registers.comparedBits;
            const std::uint32_t comparedWith = registers.comparedWith;
            TrackRegisters(d, registers, leas);
            const PathRegisters taken = registers;
            BoundByCompare(d, compared, comparedBits, comparedWith, registers);
            std::uint64_t destination = 0;
            if (IsBranch(d) && HasRelativeImmediate(d) && RelativeDestination(d, &destination) &&
                IsOwnCode(extent, flow.own, destination)) {
                if (IsFlowStart(flow, destination)) {
                    if (!joins.Met(flow, destination, taken)) return flow.stop;
                } else if (!(d.instruction.meta.category == ZYDIS_CATEGORY_UNCOND_BR &&
                             !extent.known && LooksLikeAnotherFunction(reader, destination)) &&
                           !pending.Push(destination, taken)) {
                    return Stop(flow, FlowStop::TooLarge, address);
                }
            }
            PathRegisters::Load table;
            const IndirectJump jump = ClassifyJump(d, registers, leas, &table);
            // Through a table, whatever it turns out to be: its registers
            // are compared where paths join on the way (a table of function
            // pointers taken for a tail call included, and a jump through
            // the one pointer in a register, which another path may give a
            // table's entry).
            const bool pointer = jump == IndirectJump::Leaves && !table.indexed &&
                                 d.operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER;
            if ((jump == IndirectJump::Table || (jump == IndirectJump::Leaves && table.indexed) ||
                 pointer) &&
                !joins.Note(UsesOf(d, registers, table), address, registers, pointer))
                return Stop(flow, FlowStop::UnreadableTable, address);
            const TableRead read =
                jump == IndirectJump::Table
                    ? ReadTable(reader.rooms, table, address, MarkedAsLeaving(d), extent, flow)
                    : TableRead::Leaves;
            if (jump == IndirectJump::Unreadable || read == TableRead::Unreadable)
                return Stop(flow, FlowStop::UnreadableTable, address);
            if (read == TableRead::Switch) {
                const SwitchTable& switched = flow.tables[flow.tableCount - 1];
                for (std::size_t k = 0; k < switched.count; ++k) {
                    const std::uint64_t to = flow.targets[switched.first + k];
                    if (IsFlowStart(flow, to)) {
                        if (!joins.Met(flow, to, registers)) return flow.stop;
                    } else if (!pending.Push(to, registers)) {
                        return Stop(flow, FlowStop::TooLarge, address);
                    }
                }
            }
            if (EndsFlow(d)) break;
            address = next;
        }
    }
    return flow.stop;
}

// Whether a path can reach a guarded table's load without passing its
// guard: a branch or table target from where the guard holds up to the
// load, or an instruction read across its start. The walk follows each
// instruction once, with the registers of the first path there, so a guard
// counts only where no other path joins.
const SwitchTable* BypassedGuard(const Reader& reader, const FunctionFlow& flow) {
    const SwitchTable* found = nullptr;
    // Switches and tables of function pointers alike: either was read only
    // as far as its guard allows.
    auto each = [&](auto&& check) {
        for (std::size_t k = 0; !found && k < flow.tableCount; ++k)
            check(flow.tables[k]);
        for (std::size_t k = 0; !found && k < flow.pointerTableCount; ++k)
            check(flow.pointerTables[k]);
    };
    auto joins = [&](std::uint64_t from, std::uint64_t to) {
        each([&](const SwitchTable& t) {
            if (t.bounded && from <= t.loadAt && to >= t.boundFrom) found = &t;
        });
    };
    for (std::size_t k = 0; k < flow.targetCount; ++k)
        joins(flow.targets[k], flow.targets[k]);
    EachReached(reader, flow, [&](const Decoded& d) {
        std::uint64_t destination = 0;
        if ((IsBranch(d) || IsCall(d)) && HasRelativeImmediate(d) &&
            RelativeDestination(d, &destination))
            joins(destination, destination);
        const std::uint64_t end = d.address + d.instruction.length;
        each([&](const SwitchTable& t) {
            if (t.bounded && d.address < t.boundFrom && end > t.boundFrom) found = &t;
        });
        return !found;
    });
    return found;
}

// Walks again where paths join and tables were read: each later path at a
// join must give the tables' registers what the first gave them.
FlowStop CheckJoins(const Reader& reader, std::uint64_t target, const FunctionExtent& extent,
                    FunctionFlow& flow, const FunctionLeas& leas) {
    joins.recordCount = 0;
    if (!joins.any || !joins.useCount) return flow.stop;
    joins.first = leas;
    joins.checking = true;
    joins.differCount = 0;
    FunctionLeas again;
    WalkPaths(reader, target, extent, flow, again);
    joins.checking = false;
    if (flow.stop == FlowStop::TooLarge || flow.stop == FlowStop::UnreadableTable) return flow.stop;
    // A path that gave a table's register another value, where the table's
    // jump lies on from there, would jump through a table never read.
    // Searched for by register and jump, each group from all its joins.
    bool searched[Joins::kMaxRecords] = {};
    for (std::size_t k = 0; k < joins.differCount; ++k) {
        if (searched[k]) continue;
        const Joins::Record& group = joins.records[joins.differ[k]];
        for (std::size_t j = k; j < joins.differCount; ++j) {
            const Joins::Record& record = joins.records[joins.differ[j]];
            if (searched[j] || record.reg != group.reg || record.jump != group.jump) continue;
            searched[j] = true;
            if (ReachesJump(reader, extent, flow, record.at, record.reg, record.jump, j == k))
                return Stop(flow, FlowStop::UnreadableTable, record.jump);
        }
    }
    return flow.stop;
}

FlowStop WalkUntilGuardsHold(const Reader& reader, std::uint64_t target,
                             const FunctionExtent& extent, FunctionFlow& flow) {
    // Walked again, each time with one more table whose guard another path
    // bypasses taken as unbounded, until every guard left holds.
    for (;;) {
        FunctionLeas leas;
        if (WalkPaths(reader, target, extent, flow, leas) == FlowStop::TooLarge ||
            flow.stop == FlowStop::UnreadableTable)
            return flow.stop;
        // A register known function-wide when its table was read, written
        // otherwise by code the walk met later, named no table for sure.
        for (std::size_t k = 0; k < flow.tableCount; ++k)
            if (flow.tables[k].fallback & leas.mixed)
                return Stop(flow, FlowStop::UnreadableTable, flow.tables[k].jump);
        for (std::size_t k = 0; k < flow.pointerTableCount; ++k)
            if (flow.pointerTables[k].fallback & leas.mixed)
                return Stop(flow, FlowStop::UnreadableTable, flow.pointerTables[k].jump);
        const SwitchTable* bypassed = BypassedGuard(reader, flow);
        if (!bypassed) return CheckJoins(reader, target, extent, flow, leas);
        if (flow.unguardedCount == FunctionFlow::kMaxTables)
            return Stop(flow, FlowStop::UnreadableTable, bypassed->jump);
        flow.unguarded[flow.unguardedCount++] = bypassed->loadAt;
    }
}

} // namespace

FlowStop WalkFunctionFlow(const Reader& reader, std::uint64_t target, const FunctionExtent& extent,
                          FunctionFlow& flow) {
    flow.own = OwnCodeRange(target, extent, reader.rooms);
    flow.unguardedCount = 0;
    if (flow.own.end - flow.own.begin > kFlowLimit) return Stop(flow, FlowStop::TooLarge, target);
    // Released however the walk ends, a fault a guard further up catches
    // included.
    FlowStop stop = FlowStop::Done;
    AcquireSRWLockExclusive(&pathsLock);
    __try {
        joins.checking = false; // a walk a fault ended may have left it set
        stop = WalkUntilGuardsHold(reader, target, extent, flow);
    } __finally {
        ReleaseSRWLockExclusive(&pathsLock);
    }
    return stop;
}

namespace {

bool InRange(std::uint64_t address, std::uint64_t begin, std::uint64_t end) {
    return address >= begin && address < end;
}

// Whether a part, read one instruction after another, branches to where
// `leadsBack` says the flow comes back into the patch; a byte that does not
// decode leaves no telling, and counts as such a branch.
template <class LeadsBack>
bool PartBranchesBack(const Reader& reader, const CodeRange& part, LeadsBack leadsBack) {
    for (std::uint64_t at = part.begin; at < part.end;) {
        Decoded d;
        if (!Decode(reader, at, d)) return true;
        std::uint64_t destination = 0;
        if (IsBranch(d) && RelativeDestination(d, &destination) && leadsBack(destination))
            return true;
        at += d.instruction.length;
    }
    return false;
}

} // namespace

WaitRange ComesBackBefore(const Reader& reader, const FunctionFlow& flow,
                          const FunctionExtent& extent, std::uint64_t head, std::uint64_t headEnd) {
    WaitRange wait;
    wait.end = headEnd;
    bool guarded[FunctionExtent::kMaxParts] = {};
    // A walk that did not follow every path cannot say where the function
    // comes back: all of it counts. So does all of what it walked where a
    // switch table leads into the patch.
    const bool incomplete = flow.stop != FlowStop::Done;
    if (incomplete && flow.own.end > wait.end) wait.end = flow.own.end;
    for (std::size_t k = 0; k < flow.targetCount; ++k)
        if (InRange(flow.targets[k], head, headEnd) && flow.end > wait.end) wait.end = flow.end;
    for (std::size_t k = 0; k < extent.partCount; ++k)
        guarded[k] = incomplete;
    auto leadsBack = [&](std::uint64_t destination) {
        if (InRange(destination, head, wait.end)) return true;
        for (std::size_t k = 0; k < extent.partCount; ++k)
            if (guarded[k] && InRange(destination, extent.parts[k].begin, extent.parts[k].end))
                return true;
        return false;
    };
    for (bool grew = true; grew;) {
        grew = false;
        EachReached(reader, flow, [&](const Decoded& d) {
            std::uint64_t destination = 0;
            if (!IsBranch(d) || !RelativeDestination(d, &destination)) return true;
            const std::uint64_t next = d.address + d.instruction.length;
            if (d.address >= headEnd && next > wait.end && leadsBack(destination)) {
                wait.end = next;
                grew = true;
            }
            return true;
        });
        for (std::size_t k = 0; k < extent.partCount; ++k) {
            if (guarded[k] || !PartBranchesBack(reader, extent.parts[k], leadsBack)) continue;
            guarded[k] = true;
            grew = true;
        }
    }
    for (std::size_t k = 0; k < extent.partCount; ++k)
        if (guarded[k]) wait.parts[wait.partCount++] = extent.parts[k];
    return wait;
}

std::uint64_t OwnCodeLimit(std::uint64_t target, std::size_t most, MemoryRooms* rooms) {
    const std::uint64_t imageEnd = ImageCodeEnd(rooms, target);
    return imageEnd && imageEnd < target + most ? imageEnd : target + most;
}

} // namespace Vell
