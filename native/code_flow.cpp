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
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const std::uint64_t rva = target - base;
    std::uint64_t end = 0;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD k = 0; k < nt->FileHeader.NumberOfSections; ++k, ++section)
        if (rva >= section->VirtualAddress &&
            rva < section->VirtualAddress + section->Misc.VirtualSize)
            end = base + section->VirtualAddress + section->Misc.VirtualSize;
    if (!end) return 0;
    const std::uint64_t next = NextUnwindEntryAfter(base, target);
    if (next && next < end) end = next;
    return end;
}

// What is known of a general register on the way to an indirect jump: the
// address a `lea reg, [rip+X]` gave it anywhere in the function, and what a
// load of this straight run put in it.
struct Registers {
    std::uint64_t lea[kRegisters] = {};
    bool leaKnown[kRegisters] = {};
    bool leaMixed[kRegisters] = {}; // given two different addresses
    struct Load {
        bool indexed = false; // loaded through an index register: a table's entry
        bool known = false;   // ... from a table whose address is known
        std::uint64_t table = 0;
        unsigned scale = 0;
        unsigned size = 0; // the entry's bytes
        bool signExtended = false;
        std::uint64_t added = 0; // what was added to the entry
        bool hasAdded = false;
    } load[kRegisters];
};

int RegisterIndex(ZydisRegister reg) {
    if (reg == ZYDIS_REGISTER_NONE) return -1;
    const ZydisRegister wide = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LONG_64, reg);
    if (ZydisRegisterGetClass(wide) != ZYDIS_REGCLASS_GPR64) return -1;
    const int id = ZydisRegisterGetId(wide);
    return id >= 0 && id < static_cast<int>(kRegisters) ? id : -1;
}

bool LeaOf(const Registers& r, ZydisRegister reg, std::uint64_t* value) {
    if (reg == ZYDIS_REGISTER_NONE) {
        *value = 0;
        return true;
    }
    const int k = RegisterIndex(reg);
    if (k < 0 || !r.leaKnown[k] || r.leaMixed[k]) return false;
    *value = r.lea[k];
    return true;
}

void Track(const Decoded& d, Registers& r) {
    const ZydisDecodedOperand* ops = d.operands;
    const ZydisMnemonic m = d.instruction.mnemonic;
    const int to =
        ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER ? RegisterIndex(ops[0].reg.value) : -1;
    Registers::Load next;
    bool keep = false;
    if (m == ZYDIS_MNEMONIC_LEA && to >= 0 && ops[1].mem.base == ZYDIS_REGISTER_RIP &&
        ops[1].mem.index == ZYDIS_REGISTER_NONE) {
        std::uint64_t value = 0;
        if (RelativeDestination(d, &value)) {
            if (r.leaKnown[to] && r.lea[to] != value) r.leaMixed[to] = true;
            r.lea[to] = value;
            r.leaKnown[to] = true;
        }
    } else if ((m == ZYDIS_MNEMONIC_MOV || m == ZYDIS_MNEMONIC_MOVSXD) && to >= 0 &&
               ops[1].type == ZYDIS_OPERAND_TYPE_MEMORY &&
               ops[1].mem.index != ZYDIS_REGISTER_NONE) {
        const ZydisDecodedOperand& mem = ops[1];
        std::uint64_t base = 0;
        next.indexed = true;
        next.known = mem.mem.base != ZYDIS_REGISTER_RIP && LeaOf(r, mem.mem.base, &base);
        next.table = base + static_cast<std::uint64_t>(mem.mem.disp.value);
        next.scale = mem.mem.scale;
        next.size = mem.size / 8;
        next.signExtended = m == ZYDIS_MNEMONIC_MOVSXD;
        keep = true;
    } else if (m == ZYDIS_MNEMONIC_ADD && to >= 0 && ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER &&
               ops[0].size == 64) {
        const int from = RegisterIndex(ops[1].reg.value);
        std::uint64_t value = 0;
        if (from >= 0 && r.load[to].indexed && !r.load[to].hasAdded &&
            LeaOf(r, ops[1].reg.value, &value)) {
            next = r.load[to]; // entry + base
            next.added = value;
            next.hasAdded = true;
            keep = true;
        } else if (from >= 0 && r.load[from].indexed && !r.load[from].hasAdded &&
                   LeaOf(r, ops[0].reg.value, &value)) {
            next = r.load[from]; // base + entry
            next.added = value;
            next.hasAdded = true;
            keep = true;
        }
    }
    // Whatever else an instruction writes loses what was known of it.
    for (std::size_t k = 0; k < d.instruction.operand_count; ++k) {
        if (ops[k].type != ZYDIS_OPERAND_TYPE_REGISTER ||
            !(ops[k].actions & ZYDIS_OPERAND_ACTION_MASK_WRITE))
            continue;
        const int w = RegisterIndex(ops[k].reg.value);
        if (w >= 0) r.load[w] = Registers::Load{};
    }
    if (keep) r.load[to] = next;
}

enum class Jump { NotIndirect, Leaves, Table, Unreadable };

// How an indirect jump reads its destination: through a table (one the
// walk can read, or not), or from one pointer (a tail call), which leaves.
Jump ClassifyJump(const Decoded& d, const Registers& r, Registers::Load* table) {
    if (d.instruction.mnemonic != ZYDIS_MNEMONIC_JMP || HasRelativeImmediate(d))
        return Jump::NotIndirect;
    const ZydisDecodedOperand& op = d.operands[0];
    if (op.type == ZYDIS_OPERAND_TYPE_REGISTER) {
        const int k = RegisterIndex(op.reg.value);
        if (k < 0 || !r.load[k].indexed) return Jump::Leaves;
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
    if (op.mem.base == ZYDIS_REGISTER_RIP || op.mem.scale != 8 || !LeaOf(r, op.mem.base, &base))
        return Jump::Unreadable;
    *table = Registers::Load{};
    table->indexed = table->known = true;
    table->table = base + static_cast<std::uint64_t>(op.mem.disp.value);
    table->scale = table->size = 8;
    return Jump::Table;
}

// Reads a table's entries for as long as each names the function's own
// code: the count is not known, and a table ends where its entries stop
// making sense as targets.
bool ReadTable(const Registers::Load& load, const FunctionExtent& extent, FunctionFlow& flow) {
    if (flow.tableCount == FunctionFlow::kMaxTables) return false;
    SwitchTable& table = flow.tables[flow.tableCount];
    table = {load.hasAdded ? load.added : 0, load.table, load.size, flow.targetCount, 0};
    for (std::uint64_t at = load.table;; at += load.size) {
        if (ReadableCodeBytes(at, load.size) != load.size) break;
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
        if (!IsOwnCode(extent, flow.own, destination)) break;
        if (flow.targetCount == FunctionFlow::kMaxTargets) return false;
        flow.targets[flow.targetCount++] = destination;
        ++table.count;
    }
    if (table.count == 0) return false;
    ++flow.tableCount;
    return true;
}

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
    Registers registers;
    std::uint64_t pending[kMaxPending];
    std::size_t pendingCount = 0;
    pending[pendingCount++] = target;
    while (pendingCount) {
        std::uint64_t address = pending[--pendingCount];
        for (Registers::Load& load : registers.load)
            load = Registers::Load{};
        while (IsOwnCode(extent, flow.own, address) && !IsFlowStart(flow, address)) {
            Decoded d;
            if (!Decode(reader, address, d)) return Stop(flow, FlowStop::Undecodable, address);
            MarkStart(flow, address);
            const std::uint64_t next = address + d.instruction.length;
            if (next > flow.end) flow.end = next;
            Track(d, registers);
            std::uint64_t destination = 0;
            if (IsBranch(d) && HasRelativeImmediate(d) && RelativeDestination(d, &destination) &&
                IsOwnCode(extent, flow.own, destination) && !IsFlowStart(flow, destination) &&
                !(d.instruction.meta.category == ZYDIS_CATEGORY_UNCOND_BR && !extent.known &&
                  LooksLikeAnotherFunction(reader, destination))) {
                if (pendingCount == kMaxPending) return Stop(flow, FlowStop::TooLarge, address);
                pending[pendingCount++] = destination;
            }
            Registers::Load table;
            const Jump jump = ClassifyJump(d, registers, &table);
            if (jump == Jump::Unreadable ||
                (jump == Jump::Table && !ReadTable(table, extent, flow)))
                return Stop(flow, FlowStop::UnreadableTable, address);
            if (jump == Jump::Table) {
                const SwitchTable& read = flow.tables[flow.tableCount - 1];
                for (std::size_t k = 0; k < read.count; ++k) {
                    if (IsFlowStart(flow, flow.targets[read.first + k])) continue;
                    if (pendingCount == kMaxPending) return Stop(flow, FlowStop::TooLarge, address);
                    pending[pendingCount++] = flow.targets[read.first + k];
                }
            }
            if (EndsFlow(d)) break;
            address = next;
        }
    }
    return FlowStop::Done;
}

std::uint64_t ComesBackBefore(const Reader& reader, const FunctionFlow& flow, std::uint64_t head,
                              std::uint64_t headEnd) {
    std::uint64_t end = headEnd;
    for (bool grew = true; grew;) {
        grew = false;
        EachReached(reader, flow, [&](const Decoded& d) {
            std::uint64_t destination = 0;
            if (!IsBranch(d) || !RelativeDestination(d, &destination)) return true;
            const std::uint64_t next = d.address + d.instruction.length;
            if (d.address >= headEnd && destination >= head && destination < end && next > end) {
                end = next;
                grew = true;
            }
            return true;
        });
    }
    for (std::size_t k = 0; k < flow.targetCount; ++k)
        if (flow.targets[k] >= head && flow.targets[k] < headEnd && flow.end > end) end = flow.end;
    return end;
}

} // namespace Vell
