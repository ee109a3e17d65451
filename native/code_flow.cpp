#include "native/code_flow.h"

#include "native/readable_code.h"

#include <windows.h>

#include <cstring>

namespace Vell {
namespace {

constexpr std::size_t kMaxPending = 1024;
constexpr std::size_t kRegisters = 16;

// Where code that counts as the function's own must end, in the image
// holding `target`: at the end of its section and where the next unwind
// entry (another function's code) begins. 0 outside any image.
std::uint64_t ImageCodeEnd(std::uint64_t target) {
    MEMORY_BASIC_INFORMATION region;
    if (!VirtualQuery(reinterpret_cast<void*>(target), &region, sizeof region) ||
        region.Type != MEM_IMAGE)
        return 0;
    const auto base = reinterpret_cast<std::uint64_t>(region.AllocationBase);
    // The headers are read only as far as they can be: a damaged one means
    // no image to go by.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (ReadableCodeBytes(base, sizeof *dos) < sizeof *dos || dos->e_lfanew <= 0 ||
        dos->e_lfanew > 0x10000000)
        return 0;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    if (ReadableCodeBytes(base + dos->e_lfanew, sizeof *nt) < sizeof *nt) return 0;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    const std::size_t sections = nt->FileHeader.NumberOfSections * sizeof *section;
    if (ReadableCodeBytes(reinterpret_cast<std::uint64_t>(section), sections) < sections) return 0;
    const std::uint64_t rva = target - base;
    std::uint64_t end = 0;
    for (WORD k = 0; k < nt->FileHeader.NumberOfSections; ++k, ++section)
        if (rva >= section->VirtualAddress &&
            rva < section->VirtualAddress + section->Misc.VirtualSize)
            end = base + section->VirtualAddress + section->Misc.VirtualSize;
    if (!end) return 0;
    const std::uint64_t next = NextUnwindEntryAfter(base, target);
    if (next && next < end) end = next;
    return end;
}

// What is known of the general registers on one path to an indirect jump:
// the address a `lea reg, [rip+X]` gave each on this path, what a load of
// a table's entry put in it, and how many values an index held after the
// compare (or mask) that guards a switch. Each path carries its own: a
// register that held another address first (`lea rcx, a; call ...;
// lea rcx, table`) is known by its latest value.
struct Registers {
    struct Load {
        std::uint64_t table = 0;
        std::uint64_t added = 0; // what was added to the entry
        std::uint32_t count = 0; // the entries the index can reach; 0 when not bounded
        std::uint8_t scale = 0;
        std::uint8_t size = 0; // the entry's bytes
        bool indexed = false;  // loaded through an index register: a table's entry
        bool known = false;    // ... from a table whose address is known
        bool signExtended = false;
        bool hasAdded = false;
        std::uint8_t padding[6] = {};
    };
    std::uint64_t lea[kRegisters] = {};
    std::uint32_t bound[kRegisters] = {}; // values an index can take; 0 when not bounded
    Load load[kRegisters];
    std::uint16_t leaKnown = 0;
    // Registers whose content this path does not know: its state was
    // dropped on the way (more paths than states kept). A jump through one
    // may be through a table.
    std::uint16_t unknown = 0;
    // The compare the next conditional branch tests: `cmp reg, imm`.
    std::int8_t compared = -1;
    std::uint8_t padding[3] = {};
    std::uint32_t comparedWith = 0;
    std::uint32_t tail = 0; // no padding of the compiler's: states are compared bytewise
};

int RegisterIndex(ZydisRegister reg) {
    if (reg == ZYDIS_REGISTER_NONE) return -1;
    const ZydisRegister wide = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LONG_64, reg);
    if (ZydisRegisterGetClass(wide) != ZYDIS_REGCLASS_GPR64) return -1;
    const int id = ZydisRegisterGetId(wide);
    return id >= 0 && id < static_cast<int>(kRegisters) ? id : -1;
}

std::uint16_t Bit(int k) {
    return static_cast<std::uint16_t>(1u << k);
}

// The addresses `lea reg, [rip+X]` gave each register anywhere in the
// function so far: a path that lost its own state (more paths than states
// kept) still knows a register that only ever held one, such as an image
// base MSVC loads once at the entry.
struct FunctionLeas {
    std::uint64_t value[kRegisters] = {};
    std::uint16_t known = 0;
    std::uint16_t mixed = 0; // given two different addresses
};

bool LeaOf(const Registers& r, const FunctionLeas& all, ZydisRegister reg, std::uint64_t* value) {
    if (reg == ZYDIS_REGISTER_NONE) {
        *value = 0;
        return true;
    }
    const int k = RegisterIndex(reg);
    if (k < 0) return false;
    if (r.leaKnown & Bit(k)) {
        *value = r.lea[k];
        return true;
    }
    if (!(r.unknown & Bit(k)) || !(all.known & Bit(k)) || (all.mixed & Bit(k))) return false;
    *value = all.value[k];
    return true;
}

// The values an index held after `and reg, imm` or a compare, where it
// stays small enough to count a table's entries.
constexpr std::uint64_t kMaxBound = 0x10000;

std::uint32_t BoundOf(const Registers& r, ZydisRegister reg) {
    const int k = RegisterIndex(reg);
    return k >= 0 ? r.bound[k] : 0;
}

// The registers a call leaves with other contents (the x64 calling
// convention's volatile ones): rax, rcx, rdx, r8 to r11.
constexpr std::uint16_t kVolatile = 0x0F07;

void Forget(Registers& r, int k) {
    r.load[k] = Registers::Load{};
    r.bound[k] = 0;
    r.leaKnown &= static_cast<std::uint16_t>(~Bit(k));
    r.unknown &= static_cast<std::uint16_t>(~Bit(k));
}

void Track(const Decoded& d, Registers& r, FunctionLeas& all) {
    const ZydisDecodedOperand* ops = d.operands;
    const ZydisMnemonic m = d.instruction.mnemonic;
    const int to =
        ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER ? RegisterIndex(ops[0].reg.value) : -1;
    const bool wide = ops[0].size >= 32;
    Registers::Load next;
    bool keep = false, setLea = false, setBound = false;
    std::uint64_t leaValue = 0;
    std::uint32_t bound = 0;
    int compared = -1;
    std::uint32_t comparedWith = 0;
    if (m == ZYDIS_MNEMONIC_LEA && to >= 0 && ops[1].mem.base == ZYDIS_REGISTER_RIP &&
        ops[1].mem.index == ZYDIS_REGISTER_NONE) {
        setLea = RelativeDestination(d, &leaValue);
    } else if ((m == ZYDIS_MNEMONIC_MOV || m == ZYDIS_MNEMONIC_MOVSXD) && to >= 0 &&
               ops[1].type == ZYDIS_OPERAND_TYPE_MEMORY &&
               ops[1].mem.index != ZYDIS_REGISTER_NONE) {
        const ZydisDecodedOperand& mem = ops[1];
        std::uint64_t base = 0;
        next.indexed = true;
        next.known = mem.mem.base != ZYDIS_REGISTER_RIP && LeaOf(r, all, mem.mem.base, &base);
        next.table = base + static_cast<std::uint64_t>(mem.mem.disp.value);
        next.scale = mem.mem.scale;
        next.size = static_cast<std::uint8_t>(mem.size / 8);
        next.signExtended = m == ZYDIS_MNEMONIC_MOVSXD;
        next.count = BoundOf(r, mem.mem.index);
        keep = true;
    } else if (m == ZYDIS_MNEMONIC_ADD && to >= 0 && ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER &&
               ops[0].size == 64) {
        // entry + base, or base + entry: known when the base is a `lea`'s
        const int from = RegisterIndex(ops[1].reg.value);
        if (from >= 0 && (r.load[to].indexed || r.load[from].indexed)) {
            const bool entryInTo = r.load[to].indexed;
            next = entryInTo ? r.load[to] : r.load[from];
            std::uint64_t value = 0;
            if (next.hasAdded ||
                !LeaOf(r, all, entryInTo ? ops[1].reg.value : ops[0].reg.value, &value))
                next.known = false;
            next.added = value;
            next.hasAdded = true;
            keep = true;
        }
    } else if ((m == ZYDIS_MNEMONIC_MOV || m == ZYDIS_MNEMONIC_MOVSXD ||
                m == ZYDIS_MNEMONIC_MOVZX) &&
               to >= 0 && wide && ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER && ops[1].size >= 32) {
        bound = BoundOf(r, ops[1].reg.value); // an index copied on its way to the load
        setBound = true;
    } else if (m == ZYDIS_MNEMONIC_AND && to >= 0 && wide &&
               ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && ops[1].imm.value.s >= 0 &&
               static_cast<std::uint64_t>(ops[1].imm.value.s) < kMaxBound) {
        bound = static_cast<std::uint32_t>(ops[1].imm.value.s) + 1;
        setBound = true;
    } else if (m == ZYDIS_MNEMONIC_MOV && to >= 0 && wide &&
               ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && ops[1].imm.value.s >= 0 &&
               static_cast<std::uint64_t>(ops[1].imm.value.s) < kMaxBound) {
        bound = static_cast<std::uint32_t>(ops[1].imm.value.s) + 1; // a constant index
        setBound = true;
    } else if ((m == ZYDIS_MNEMONIC_XOR || m == ZYDIS_MNEMONIC_SUB) && to >= 0 && wide &&
               ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER && ops[1].reg.value == ops[0].reg.value) {
        bound = 1; // zeroed
        setBound = true;
    } else if (m == ZYDIS_MNEMONIC_CMP && to >= 0 && wide &&
               ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && ops[1].imm.value.s >= 0 &&
               static_cast<std::uint64_t>(ops[1].imm.value.s) < kMaxBound) {
        compared = to;
        comparedWith = static_cast<std::uint32_t>(ops[1].imm.value.s);
    }
    // Whatever else an instruction writes loses what was known of it; what
    // it computes from a table's entry (an address made with `lea` included,
    // not a value loaded through it) is still an entry, from a table it
    // cannot read, so that a jump through it is never taken for a tail call.
    bool fromEntry = false;
    auto isEntry = [&](ZydisRegister reg) {
        const int k = RegisterIndex(reg);
        return k >= 0 && r.load[k].indexed;
    };
    for (std::size_t k = 0; k < d.instruction.operand_count; ++k) {
        if (ops[k].type == ZYDIS_OPERAND_TYPE_REGISTER &&
            (ops[k].actions & ZYDIS_OPERAND_ACTION_MASK_READ) && isEntry(ops[k].reg.value))
            fromEntry = true;
        if (m == ZYDIS_MNEMONIC_LEA && ops[k].type == ZYDIS_OPERAND_TYPE_MEMORY &&
            (isEntry(ops[k].mem.base) || isEntry(ops[k].mem.index)))
            fromEntry = true;
    }
    for (std::size_t k = 0; k < d.instruction.operand_count; ++k) {
        if (ops[k].type != ZYDIS_OPERAND_TYPE_REGISTER ||
            !(ops[k].actions & ZYDIS_OPERAND_ACTION_MASK_WRITE))
            continue;
        const int w = RegisterIndex(ops[k].reg.value);
        if (w < 0) continue;
        Forget(r, w);
        if (fromEntry) r.load[w].indexed = true;
    }
    if (IsCall(d))
        for (int k = 0; k < static_cast<int>(kRegisters); ++k)
            if (kVolatile & Bit(k)) Forget(r, k);
    if (keep) r.load[to] = next;
    if (setLea) {
        r.lea[to] = leaValue;
        r.leaKnown |= Bit(to);
        if ((all.known & Bit(to)) && all.value[to] != leaValue) all.mixed |= Bit(to);
        all.value[to] = leaValue;
        all.known |= Bit(to);
    }
    if (setBound) r.bound[to] = bound;
    r.compared = static_cast<std::int8_t>(compared);
    r.comparedWith = comparedWith;
}

// A conditional branch right after `cmp index, N`: on the side where the
// index is at most N (below N for jb/jae), it counts the entries of the
// table it selects, as both compilers guard a switch.
void ApplyCompare(const Decoded& d, int compared, std::uint32_t with, Registers& fallThrough,
                  Registers& taken) {
    if (compared < 0) return;
    switch (d.instruction.mnemonic) {
    case ZYDIS_MNEMONIC_JNBE: // ja default
        fallThrough.bound[compared] = with + 1;
        break;
    case ZYDIS_MNEMONIC_JNB: // jae default
        fallThrough.bound[compared] = with;
        break;
    case ZYDIS_MNEMONIC_JBE:
        taken.bound[compared] = with + 1;
        break;
    case ZYDIS_MNEMONIC_JB:
        taken.bound[compared] = with;
        break;
    default:
        break;
    }
}

enum class Jump { NotIndirect, Leaves, Table, Unreadable };

// How an indirect jump reads its destination: through a table (one the
// walk can read, or not), or from one pointer (a tail call), which leaves.
// A jump through an index register is never taken for a tail call.
Jump ClassifyJump(const Decoded& d, const Registers& r, const FunctionLeas& all,
                  Registers::Load* table) {
    if (d.instruction.mnemonic != ZYDIS_MNEMONIC_JMP || HasRelativeImmediate(d))
        return Jump::NotIndirect;
    const ZydisDecodedOperand& op = d.operands[0];
    if (op.type == ZYDIS_OPERAND_TYPE_REGISTER) {
        const int k = RegisterIndex(op.reg.value);
        if (k < 0) return Jump::Leaves;
        if (r.unknown & Bit(k)) return Jump::Unreadable; // no telling where it came from
        if (!r.load[k].indexed) return Jump::Leaves;
        const Registers::Load& load = r.load[k];
        const bool relative = load.hasAdded && load.size == 4 && load.scale == 4;
        const bool absolute = !load.hasAdded && load.size == 8 && load.scale == 8;
        if (!load.known || !(relative || absolute)) return Jump::Unreadable;
        *table = load;
        return Jump::Table;
    }
    if (op.type != ZYDIS_OPERAND_TYPE_MEMORY || op.mem.index == ZYDIS_REGISTER_NONE)
        return Jump::Leaves;
    std::uint64_t base = 0;
    if (op.mem.base == ZYDIS_REGISTER_RIP || op.mem.scale != 8 ||
        !LeaOf(r, all, op.mem.base, &base))
        return Jump::Unreadable;
    *table = Registers::Load{};
    table->indexed = table->known = true;
    table->table = base + static_cast<std::uint64_t>(op.mem.disp.value);
    table->scale = table->size = 8;
    table->count = BoundOf(r, op.mem.index);
    return Jump::Table;
}

// Reads a table's entries: as many as the compare before it allows, each
// of which must name the function's own code. Without such a compare the
// count is not known, and entries are read for as long as each names the
// function's own code (the table is then not bounded).
bool ReadTable(const Registers::Load& load, const FunctionExtent& extent, FunctionFlow& flow) {
    if (flow.tableCount == FunctionFlow::kMaxTables) return false;
    SwitchTable& table = flow.tables[flow.tableCount];
    table = {load.hasAdded ? load.added : 0,
             load.table,
             load.size,
             flow.targetCount,
             0,
             load.count != 0};
    for (std::uint64_t at = load.table; !table.bounded || table.count < load.count;
         at += load.size) {
        if (ReadableCodeBytes(at, load.size) != load.size) {
            if (table.bounded) return false;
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
            if (table.bounded) return false;
            break;
        }
        if (flow.targetCount == FunctionFlow::kMaxTargets) return false;
        flow.targets[flow.targetCount++] = destination;
        ++table.count;
    }
    if (table.count == 0) return false;
    ++flow.tableCount;
    return true;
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
    Registers states[kMaxStates];
    std::uint16_t uses[kMaxStates] = {};
    std::size_t stateCount = 0;

    bool Push(std::uint64_t at, const Registers& r) {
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
    std::uint64_t Pop(Registers& r) {
        const std::uint16_t index = state[--count];
        if (index == kLost) {
            r = Registers{};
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

} // namespace

OwnCode OwnCodeRange(std::uint64_t target, const FunctionExtent& extent) {
    if (extent.known) return {extent.main.begin, extent.main.end, false};
    OwnCode own{target, target + ReadableCodeBytes(target, kBodyScanLimit), false};
    const std::uint64_t imageEnd = ImageCodeEnd(target);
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

FlowStop WalkFunctionFlow(const Reader& reader, std::uint64_t target, const FunctionExtent& extent,
                          FunctionFlow& flow) {
    flow.own = OwnCodeRange(target, extent);
    if (flow.own.end - flow.own.begin > kFlowLimit) return Stop(flow, FlowStop::TooLarge, target);
    flow.end = target;
    flow.stop = FlowStop::Done;
    Pending pending;
    FunctionLeas leas;
    pending.Push(target, Registers{});
    while (pending.count) {
        Registers registers;
        std::uint64_t address = pending.Pop(registers);
        while (IsOwnCode(extent, flow.own, address) && !IsFlowStart(flow, address)) {
            Decoded d;
            if (!Decode(reader, address, d)) {
                // This path ends here; the others are still followed, so that
                // what they reach is known, but the walk is not complete.
                if (flow.stop == FlowStop::Done) Stop(flow, FlowStop::Undecodable, address);
                break;
            }
            MarkStart(flow, address);
            const std::uint64_t next = address + d.instruction.length;
            if (next > flow.end) flow.end = next;
            const int compared = registers.compared;
            const std::uint32_t comparedWith = registers.comparedWith;
            Track(d, registers, leas);
            Registers taken = registers;
            ApplyCompare(d, compared, comparedWith, registers, taken);
            std::uint64_t destination = 0;
            if (IsBranch(d) && HasRelativeImmediate(d) && RelativeDestination(d, &destination) &&
                IsOwnCode(extent, flow.own, destination) && !IsFlowStart(flow, destination) &&
                !(d.instruction.meta.category == ZYDIS_CATEGORY_UNCOND_BR && !extent.known &&
                  LooksLikeAnotherFunction(reader, destination)) &&
                !pending.Push(destination, taken))
                return Stop(flow, FlowStop::TooLarge, address);
            Registers::Load table;
            const Jump jump = ClassifyJump(d, registers, leas, &table);
            if (jump == Jump::Unreadable ||
                (jump == Jump::Table && !ReadTable(table, extent, flow)))
                return Stop(flow, FlowStop::UnreadableTable, address);
            if (jump == Jump::Table) {
                const SwitchTable& read = flow.tables[flow.tableCount - 1];
                for (std::size_t k = 0; k < read.count; ++k) {
                    if (IsFlowStart(flow, flow.targets[read.first + k])) continue;
                    if (!pending.Push(flow.targets[read.first + k], registers))
                        return Stop(flow, FlowStop::TooLarge, address);
                }
            }
            if (EndsFlow(d)) break;
            address = next;
        }
    }
    return flow.stop;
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

std::uint64_t OwnCodeLimit(std::uint64_t target, std::size_t most) {
    const std::uint64_t imageEnd = ImageCodeEnd(target);
    return imageEnd && imageEnd < target + most ? imageEnd : target + most;
}

} // namespace Vell
