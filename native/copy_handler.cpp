#include "native/copy_handler.h"

#include "native/code_block.h"
#include "native/image_reader.h"
#include "native/inline_patch.h"
#include "native/seh_guard.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace Vell {
namespace {

// Bounds on the tables a copy takes: far more than a function of at most
// 4 KB has, and small enough for the copy's slots.
constexpr std::uint32_t kMaxScopes = 64;
constexpr std::uint32_t kMaxStates = 128;
constexpr std::uint32_t kMaxTryBlocks = 16;
constexpr std::uint32_t kMaxCatches = 32;
constexpr std::uint32_t kMaxIpEntries = 256;
// The handler, a filter or __finally per scope, a cleanup per state.
constexpr std::uint32_t kMaxJumps = 1 + kMaxScopes + kMaxStates;
constexpr std::size_t kMaxTypeName = 256;
constexpr std::uint32_t kMaxFixes = 64;

constexpr std::uint32_t kExecuteHandler = 1; // a scope's filter: EXCEPTION_EXECUTE_HANDLER
constexpr std::uint8_t kFlagHandlers = 0x3;  // UNW_FLAG_EHANDLER | UNW_FLAG_UHANDLER
constexpr std::size_t kUnwindHeader = 4;
constexpr std::size_t kMaxUnwindCodes = 2 * 256;

// __CxxFrameHandler3's tables, as the compiler lays them out.
using FuncInfo = CxxFuncInfo;
struct UnwindMapEntry {
    std::int32_t toState;
    std::uint32_t action; // a cleanup funclet; 0 for none
};
struct TryBlock {
    std::int32_t tryLow, tryHigh, catchHigh;
    std::uint32_t catches, handlers; // the count and RVA of its HandlerType array
};
struct HandlerType {
    std::uint32_t adjectives;
    std::uint32_t type; // its type descriptor; 0 for catch (...)
    std::int32_t catchObject;
    std::uint32_t funclet;
    std::int32_t frame;
};
struct IpState {
    std::uint32_t ip;
    std::int32_t state;
};

// The catch stub: calls the catch funclet (rcx and rdx as the runtime gave
// them) and moves the address it returns, where the function goes on, from
// the original's [target, target + size) to the same offset in the copy.
constexpr std::uint8_t kStub[] = {
    0x48, 0x83, 0xEC, 0x28,                   // sub rsp, 28h
    0x48, 0xB8, 0,    0,    0, 0, 0, 0, 0, 0, // mov rax, funclet
    0xFF, 0xD0,                               // call rax
    0x48, 0xB9, 0,    0,    0, 0, 0, 0, 0, 0, // mov rcx, target
    0x48, 0x89, 0xC2,                         // mov rdx, rax
    0x48, 0x29, 0xCA,                         // sub rdx, rcx
    0x48, 0x81, 0xFA, 0,    0, 0, 0,          // cmp rdx, size
    0x73, 0x0D,                               // jae done
    0x48, 0xB8, 0,    0,    0, 0, 0, 0, 0, 0, // mov rax, copy
    0x48, 0x01, 0xD0,                         // add rax, rdx
    0x48, 0x83, 0xC4, 0x28,                   // done: add rsp, 28h
    0xC3,                                     // ret
};
// Where the stub's immediates lie.
constexpr std::size_t kStubFunclet = 6, kStubTarget = 18, kStubRange = 35, kStubCopy = 43;
constexpr std::size_t kStubStride = 64;
// The stubs' unwind information: version 1, a 4-byte prologue that
// allocates 28h (UWOP_ALLOC_SMALL), the code count padded to two.
constexpr std::uint8_t kStubUnwind[] = {0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00};
// A jump to code of the image: jmp [rip+0], then its address. Nothing
// unwinds through it: it leaves no frame.
constexpr std::uint8_t kJump[] = {0xFF, 0x25, 0, 0, 0, 0};
constexpr std::size_t kJumpStride = 16;
// A type descriptor: its vftable and spare pointers, then its decorated name.
constexpr std::size_t kTypeHeader = 16;

enum class Kind { Scopes, Cxx };

// What the last plan read, as addresses: kept for the write that follows
// it (planning holds the engine's planning lock, one hook at a time).
struct Read {
    Kind kind;
    std::uint64_t target, end; // the range copied
    std::uint64_t handler;     // the handler's thunk
    std::uint8_t unwind[kUnwindHeader + kMaxUnwindCodes];
    std::size_t unwindSize; // the header and codes, as the function has them
    // __C_specific_handler: per scope its range, its filter or __finally
    // (0 for the constant filter), its __except block (0 for a __finally).
    std::uint32_t scopeCount;
    struct Scope {
        std::uint64_t begin, end, handler, jump;
    } scopes[kMaxScopes];
    // __CxxFrameHandler3.
    FuncInfo info;
    std::uint32_t stateCount;
    struct Unwind {
        std::int32_t toState;
        std::uint64_t action;
    } states[kMaxStates];
    std::uint32_t tryCount;
    struct Try {
        std::int32_t tryLow, tryHigh, catchHigh;
        std::uint32_t first, count; // its catches in `catches`
    } tries[kMaxTryBlocks];
    std::uint32_t catchCount;
    struct Catch {
        std::uint32_t adjectives;
        std::uint32_t type; // its descriptor's copy in `types`, from 1; 0 for catch (...)
        std::int32_t catchObject, frame;
        std::uint64_t funclet;
    } catches[kMaxCatches];
    // Code of the image the tables name, each reached through a jump in the
    // copy's block: the handler's thunk first.
    std::uint32_t jumpCount;
    std::uint64_t jumps[kMaxJumps];
    // The type descriptors the catches name, copied: both C++ runtimes
    // match a catch by the descriptor's address or else by its name.
    std::uint32_t typeCount;
    struct Type {
        std::uint64_t address;
        std::size_t size;
        std::uint8_t bytes[kTypeHeader + kMaxTypeName];
    } types[kMaxCatches];
    // The IP-to-state map over the copied range: an entry at its start,
    // then those inside it, then -1 from its end.
    std::uint32_t ipCount;
    struct Ip {
        std::uint64_t ip;
        std::int32_t state;
    } ips[kMaxIpEntries + 2];
    // Instructions the walk did not reach (an __except block, where a catch
    // goes on: only the handler leads there) that name what lies outside
    // the copy: re-targeted in the copy as the reached ones are.
    std::uint32_t fixCount;
    struct Fix {
        std::uint64_t address, destination;
        std::uint8_t length, field;
        bool eip;
    } fixes[kMaxFixes];
    std::size_t size; // the data's layout, from the slot boundary
    std::size_t jumpsAt, typesAt, stubUnwindAt, unwindAt, tablesAt;
    std::size_t typeAt[kMaxCatches];
};
Read read;

// The jump, by its number from 1, that reaches `address`; 0 for none.
std::uint32_t Jump(Read& r, std::uint64_t address) {
    if (!address) return 0;
    for (std::uint32_t k = 0; k < r.jumpCount; ++k)
        if (r.jumps[k] == address) return k + 1;
    if (r.jumpCount == kMaxJumps) return 0;
    r.jumps[r.jumpCount++] = address;
    return r.jumpCount;
}

// The copy, by its number from 1, of the type descriptor at `rva`; 0 for
// one that cannot be read whole.
std::uint32_t Type(ImageReader& image, Read& r, std::uint32_t rva) {
    const std::uint64_t address = image.base + rva;
    for (std::uint32_t k = 0; k < r.typeCount; ++k)
        if (r.types[k].address == address) return k + 1;
    Read::Type& t = r.types[r.typeCount];
    if (rva >= image.size || !image.Read(rva, kTypeHeader, t.bytes)) return 0;
    for (std::size_t k = 0; k < kMaxTypeName; ++k) {
        if (!image.Read(std::uint64_t{rva} + kTypeHeader + k, 1, t.bytes + kTypeHeader + k))
            return 0;
        if (t.bytes[kTypeHeader + k] == 0) {
            t.address = address;
            t.size = kTypeHeader + k + 1;
            return ++r.typeCount;
        }
    }
    return 0;
}

bool InCopy(const Read& r, std::uint64_t address) {
    return address >= r.target && address < r.end;
}

// A code address the handler calls (a filter, a __finally, a C++ funclet):
// inside the image and outside the copy, so that it runs as the function's
// own does.
bool Funclet(const ImageReader& image, const Read& r, std::uint32_t rva, std::uint64_t* address) {
    if (rva == 0 || rva >= image.size) return false;
    *address = image.base + rva;
    return !InCopy(r, *address);
}

struct Reading {
    std::uint64_t target, end;
    HandlerKind kind;
    MemoryRooms* rooms; // the regions the function's reading met, where the tables lie too
    bool ok;
};

bool ReadScopes(ImageReader& image, std::uint64_t dataRva, Read& r) {
    if (!image.Read(dataRva, sizeof r.scopeCount, &r.scopeCount) || r.scopeCount > kMaxScopes)
        return false;
    for (std::uint32_t k = 0; k < r.scopeCount; ++k) {
        std::uint32_t scope[4]; // begin, end, filter or __finally, __except block
        if (!image.Read(dataRva + 4 + std::uint64_t{k} * 16, sizeof scope, scope)) return false;
        Read::Scope& s = r.scopes[k];
        s.begin = image.base + scope[0];
        s.end = image.base + scope[1];
        // A scope outside the copy guards code the copy does not have.
        if (scope[0] >= scope[1] || scope[1] > image.size || !InCopy(r, s.begin) || s.end > r.end)
            return false;
        s.jump = 0;
        if (scope[3] != 0) {
            s.jump = image.base + scope[3];
            if (scope[3] >= image.size || !InCopy(r, s.jump)) return false;
        }
        s.handler = 0;
        if (!(scope[3] != 0 && scope[2] == kExecuteHandler) &&
            (!Funclet(image, r, scope[2], &s.handler) || !Jump(r, s.handler)))
            return false;
    }
    return true;
}

bool ReadCxx(ImageReader& image, std::uint64_t dataRva, Read& r) {
    std::uint32_t infoRva;
    FuncInfo& info = r.info;
    if (!image.Read(dataRva, sizeof infoRva, &infoRva) || !ReadCxxFuncInfo(image, infoRva, info) ||
        info.maxState < 0 || static_cast<std::uint32_t>(info.maxState) > kMaxStates ||
        info.tryBlocks > kMaxTryBlocks || info.ipMapEntries > kMaxIpEntries)
        return false;
    r.stateCount = static_cast<std::uint32_t>(info.maxState);
    for (std::uint32_t k = 0; k < r.stateCount; ++k) {
        UnwindMapEntry e;
        if (!image.Read(info.unwindMap + std::uint64_t{k} * sizeof e, sizeof e, &e) ||
            e.toState < -1 || e.toState >= info.maxState)
            return false;
        r.states[k] = {e.toState, 0};
        if (e.action &&
            (!Funclet(image, r, e.action, &r.states[k].action) || !Jump(r, r.states[k].action)))
            return false;
    }
    r.tryCount = info.tryBlocks;
    r.catchCount = 0;
    for (std::uint32_t k = 0; k < r.tryCount; ++k) {
        TryBlock b;
        if (!image.Read(info.tryBlockMap + std::uint64_t{k} * sizeof b, sizeof b, &b) ||
            b.tryLow < 0 || b.tryLow > b.tryHigh || b.tryHigh > b.catchHigh ||
            b.catchHigh >= info.maxState || b.catches > kMaxCatches - r.catchCount)
            return false;
        r.tries[k] = {b.tryLow, b.tryHigh, b.catchHigh, r.catchCount, b.catches};
        for (std::uint32_t j = 0; j < b.catches; ++j) {
            HandlerType h;
            if (!image.Read(b.handlers + std::uint64_t{j} * sizeof h, sizeof h, &h)) return false;
            Read::Catch& c = r.catches[r.catchCount++];
            c = {h.adjectives, 0, h.catchObject, h.frame, 0};
            if ((h.type && !(c.type = Type(image, r, h.type))) ||
                !Funclet(image, r, h.funclet, &c.funclet))
                return false;
        }
    }
    // The map over the copied range, exactly: the state at its start, every
    // change inside it, and none past it (the copy's entry covers it alone).
    std::int32_t state = -1;
    std::uint32_t last = 0;
    r.ipCount = 1;
    for (std::uint32_t k = 0; k < info.ipMapEntries; ++k) {
        IpState e;
        if (!image.Read(info.ipMap + std::uint64_t{k} * sizeof e, sizeof e, &e) ||
            e.ip >= image.size || e.ip < last || e.state < -1 || e.state >= info.maxState)
            return false;
        last = e.ip;
        const std::uint64_t ip = image.base + e.ip;
        if (ip <= r.target)
            state = e.state;
        else if (ip < r.end)
            r.ips[r.ipCount++] = {ip, e.state};
    }
    r.ips[0] = {r.target, state};
    r.ips[r.ipCount++] = {r.end, -1};
    return true;
}

// The function's unwind information, header and codes, and where its
// handler's RVA and data lie.
bool ReadUnwind(ImageReader& image, std::uint64_t target, Read& r, std::uint64_t* dataRva) {
    DWORD64 imageBase = 0;
    const RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(target, &imageBase, nullptr);
    if (!function || imageBase != image.base || imageBase + function->BeginAddress != target)
        return false;
    const std::uint64_t infoRva = function->UnwindData;
    std::uint8_t header[kUnwindHeader];
    if (!image.Read(infoRva, sizeof header, header)) return false;
    const std::uint8_t version = header[0] & 0x7;
    if ((version != 1 && version != 2) || (header[0] >> 3) & ~kFlagHandlers ||
        !((header[0] >> 3) & kFlagHandlers))
        return false;
    r.unwindSize = kUnwindHeader + 2 * ((header[2] + 1u) & ~1u);
    std::uint32_t handlerRva;
    if (!image.Read(infoRva, r.unwindSize, r.unwind) ||
        !image.Read(infoRva + r.unwindSize, sizeof handlerRva, &handlerRva) ||
        handlerRva >= image.size)
        return false;
    r.handler = image.base + handlerRva;
    Jump(r, r.handler);
    *dataRva = infoRva + r.unwindSize + sizeof handlerRva;
    return true;
}

void ReadTables(void* context) {
    auto* reading = static_cast<Reading*>(context);
    Read& r = read;
    r.target = reading->target;
    r.end = reading->end;
    r.scopeCount = r.stateCount = r.tryCount = r.catchCount = r.ipCount = 0;
    r.jumpCount = r.typeCount = 0;
    ImageReader image;
    std::uint64_t dataRva = 0;
    if (!OpenImage(r.target, image, reading->rooms) || !ReadUnwind(image, r.target, r, &dataRva))
        return;
    r.kind = reading->kind == HandlerKind::CScopes ? Kind::Scopes : Kind::Cxx;
    reading->ok =
        r.kind == Kind::Scopes ? ReadScopes(image, dataRva, r) : ReadCxx(image, dataRva, r);
}

// Finds the instructions the walk did not reach in [target, end) (the
// function's own code) that name what lies outside the copy [target,
// copyEnd), for the copy to re-target: code only the handler leads to
// runs in the copy too. Read straight from each reached instruction's end,
// over the switch tables the walk found; false where a read steps over a
// reached instruction's start (it has lost step), an instruction does not
// decode or has no wide form, or there are more than it keeps. Where each
// such instruction begins, and where the last of them that branches back
// into the patch's bytes ends, go into `plan` for the threads at the write.
bool FindUnreachedFixes(const Reader& reader, const FunctionFlow& flow, std::uint64_t target,
                        std::uint64_t end, std::uint64_t copyEnd, Read& r, CopiedHandlerPlan& plan,
                        std::uint64_t* at) {
    r.fixCount = 0;
    std::memset(plan.starts, 0, sizeof plan.starts);
    plan.backEnd = 0;
    for (std::uint64_t address = target; address < end;) {
        bool table = false;
        for (std::size_t k = 0; k < flow.tableCount && !table; ++k)
            if (flow.tables[k].address == address && flow.tables[k].count) {
                address += flow.tables[k].count * flow.tables[k].entrySize;
                table = true;
            }
        if (table) continue;
        *at = address;
        Decoded d;
        if (!Decode(reader, address, d)) return false;
        const std::uint64_t next = address + d.instruction.length;
        std::uint64_t destination;
        if (!IsFlowStart(flow, address)) {
            for (std::uint64_t k = address + 1; k < next; ++k)
                if (IsFlowStart(flow, k)) return false;
            const std::uint64_t offset = address - target;
            if (offset >= kHandlerOnlyStartsSize) return false;
            plan.starts[offset / 8] |= static_cast<std::uint8_t>(1u << (offset % 8));
            if (IsBranch(d) && RelativeDestination(d, &destination) && destination > target &&
                destination < target + kInlinePatchSize)
                plan.backEnd = next;
            const bool eip = IsEipRelative(d);
            if (RelativeDestination(d, &destination) &&
                (eip || destination < target || destination >= copyEnd)) {
                const ZydisDecodedOperand* op = RelativeOperand(d);
                const bool immediate = op->type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
                const bool wide = immediate ? d.instruction.raw.imm[0].size == 32
                                            : d.instruction.raw.disp.size == 32;
                if (!wide || HasNoWideForm(d) || r.fixCount == kMaxFixes) return false;
                r.fixes[r.fixCount++] = {
                    address, destination, d.instruction.length,
                    static_cast<std::uint8_t>(immediate ? d.instruction.raw.imm[0].offset
                                                        : d.instruction.raw.disp.offset),
                    eip};
            }
        }
        address = next;
    }
    return true;
}

// Everything the tables name lies in the copy's block, within 64 KB of
// its base.
std::uint32_t Rva(std::uint64_t address, std::uint64_t base) {
    return static_cast<std::uint32_t>(address - base);
}

template <class T> void Put(std::uint8_t* out, std::size_t& at, const T& value) {
    std::memcpy(out + at, &value, sizeof value);
    at += sizeof value;
}

std::size_t Align4(std::size_t at) {
    return (at + 3) & ~std::size_t{3};
}

// The layout of the data, from the slot boundary: the catch stubs, the
// jumps to the image's code, the type descriptors' copies, the stubs'
// unwind information, the copy's (its codes, the handler's RVA and data:
// the scope table, or the function info's RVA), then the C++ tables.
void LayOut(Read& r) {
    r.jumpsAt = r.catchCount * kStubStride;
    r.typesAt = r.jumpsAt + r.jumpCount * kJumpStride;
    std::size_t at = r.typesAt;
    for (std::uint32_t k = 0; k < r.typeCount; ++k) {
        r.typeAt[k] = at;
        at = (at + r.types[k].size + 7) & ~std::size_t{7};
    }
    r.stubUnwindAt = Align4(at);
    at = r.stubUnwindAt + (r.catchCount ? sizeof kStubUnwind : 0);
    r.unwindAt = Align4(at);
    at = r.unwindAt + r.unwindSize + 4;
    at += r.kind == Kind::Scopes ? 4 + 16 * std::size_t{r.scopeCount} : 4;
    r.tablesAt = Align4(at);
    at = r.tablesAt;
    if (r.kind == Kind::Cxx)
        at += sizeof(FuncInfo) + sizeof(UnwindMapEntry) * r.stateCount +
              sizeof(TryBlock) * r.tryCount + sizeof(HandlerType) * r.catchCount +
              sizeof(IpState) * r.ipCount;
    r.size = at;
}

// Static: the data is a few KB, and planning may run on a thread with
// little stack left.
std::uint8_t built[kMaxCatches * (kStubStride + kTypeHeader + kMaxTypeName) +
                   kMaxJumps * kJumpStride + 0x2000];

} // namespace

Refusal PlanCopiedHandler(const Reader& reader, std::uint64_t target, std::uint64_t end,
                          const FunctionExtent& extent, const FunctionFlow& flow,
                          CopiedHandlerPlan& plan, std::uint64_t* at) {
    // Only the handlers whose tables the engine rebuilds; any other (C++'s
    // compressed tables, read only for what a patch moves, the stack cookie
    // checks, one not identified, tables that could not be read) would go on
    // naming the original's ranges.
    if (extent.guard.kind != HandlerKind::CScopes && extent.guard.kind != HandlerKind::CxxStates)
        return Refusal::HandlerUnread;
    // A cold part runs in the original under the original's tables; for
    // C++, where a catch goes on is known only when it returns, and may
    // lie in such a part.
    if (extent.guard.kind == HandlerKind::CxxStates && extent.partCount)
        return Refusal::HandlerNotRebuilt;
    const std::uint64_t codeEnd = extent.known && extent.main.end < end ? extent.main.end : end;
    if (!FindUnreachedFixes(reader, flow, target, codeEnd, end, read, plan, at))
        return Refusal::HandlerNotRebuilt;
    Reading reading{target, end, extent.guard.kind, reader.rooms, false};
    if (!RunGuarded(ReadTables, &reading) || !reading.ok) return Refusal::HandlerNotRebuilt;
    LayOut(read);
    if (read.size > sizeof built) return Refusal::HandlerNotRebuilt;
    plan.size = read.size;
    plan.low = plan.high = 0;
    for (std::uint32_t k = 0; k < read.fixCount; ++k) {
        const Read::Fix& f = read.fixes[k];
        if (f.eip) continue; // any slot reaches it
        if (!plan.low || f.destination < plan.low) plan.low = f.destination;
        if (f.destination > plan.high) plan.high = f.destination;
    }
    return Refusal::None;
}

bool WriteCopiedHandler(std::uint64_t target, std::uint64_t slot, std::size_t codeLength,
                        std::size_t dataAt) {
    const Read& r = read;
    if (target != r.target || codeLength != r.end - r.target) return false;
    const std::uint64_t base = TrampolineBlockBase(slot);
    const std::uint64_t data = slot + dataAt;
    if (!base || (dataAt % kTrampolineSlotSize) || dataAt < codeLength) return false;
    // Where the copy holds an address of the original's range; where the
    // jump to an address of the image's code lies.
    const auto copied = [&](std::uint64_t address) { return slot + (address - r.target); };
    const auto jump = [&](std::uint64_t address) {
        std::uint32_t k = 0;
        while (r.jumps[k] != address)
            ++k;
        return data + r.jumpsAt + k * kJumpStride;
    };
    std::memset(built, 0xCC, r.size);
    const std::uint32_t range = static_cast<std::uint32_t>(r.end - r.target);
    for (std::uint32_t k = 0; k < r.catchCount; ++k) {
        std::uint8_t* stub = built + k * kStubStride;
        std::memcpy(stub, kStub, sizeof kStub);
        std::memcpy(stub + kStubFunclet, &r.catches[k].funclet, 8);
        std::memcpy(stub + kStubTarget, &r.target, 8);
        std::memcpy(stub + kStubRange, &range, 4);
        std::memcpy(stub + kStubCopy, &slot, 8);
    }
    for (std::uint32_t k = 0; k < r.jumpCount; ++k) {
        std::uint8_t* at = built + r.jumpsAt + k * kJumpStride;
        std::memcpy(at, kJump, sizeof kJump);
        std::memcpy(at + sizeof kJump, &r.jumps[k], 8);
    }
    std::memset(built + r.typesAt, 0, r.size - r.typesAt);
    for (std::uint32_t k = 0; k < r.typeCount; ++k)
        std::memcpy(built + r.typeAt[k], r.types[k].bytes, r.types[k].size);
    std::size_t at = r.stubUnwindAt;
    if (r.catchCount) std::memcpy(built + at, kStubUnwind, sizeof kStubUnwind);
    at = r.unwindAt;
    std::memcpy(built + at, r.unwind, r.unwindSize);
    at += r.unwindSize;
    Put(built, at, Rva(jump(r.handler), base));
    if (r.kind == Kind::Scopes) {
        Put(built, at, r.scopeCount);
        for (std::uint32_t k = 0; k < r.scopeCount; ++k) {
            const Read::Scope& s = r.scopes[k];
            Put(built, at, Rva(copied(s.begin), base));
            Put(built, at, Rva(copied(s.end), base));
            Put(built, at, s.handler ? Rva(jump(s.handler), base) : kExecuteHandler);
            Put(built, at, s.jump ? Rva(copied(s.jump), base) : 0u);
        }
    } else {
        Put(built, at, Rva(data + r.tablesAt, base));
        FuncInfo info = r.info;
        std::size_t table = r.tablesAt + sizeof info;
        info.unwindMap = r.stateCount ? Rva(data + table, base) : 0;
        table += sizeof(UnwindMapEntry) * r.stateCount;
        info.tryBlockMap = r.tryCount ? Rva(data + table, base) : 0;
        table += sizeof(TryBlock) * r.tryCount;
        const std::size_t handlersAt = table;
        table += sizeof(HandlerType) * r.catchCount;
        info.ipMapEntries = r.ipCount;
        info.ipMap = Rva(data + table, base);
        at = r.tablesAt;
        Put(built, at, info);
        for (std::uint32_t k = 0; k < r.stateCount; ++k) {
            const std::uint64_t action = r.states[k].action;
            Put(built, at,
                UnwindMapEntry{r.states[k].toState, action ? Rva(jump(action), base) : 0});
        }
        for (std::uint32_t k = 0; k < r.tryCount; ++k) {
            const Read::Try& t = r.tries[k];
            const std::uint64_t handlers = data + handlersAt + sizeof(HandlerType) * t.first;
            Put(built, at,
                TryBlock{t.tryLow, t.tryHigh, t.catchHigh, t.count,
                         t.count ? Rva(handlers, base) : 0});
        }
        for (std::uint32_t k = 0; k < r.catchCount; ++k) {
            const Read::Catch& c = r.catches[k];
            const std::uint32_t type = c.type ? Rva(data + r.typeAt[c.type - 1], base) : 0;
            Put(built, at,
                HandlerType{c.adjectives, type, c.catchObject, Rva(data + k * kStubStride, base),
                            c.frame});
        }
        for (std::uint32_t k = 0; k < r.ipCount; ++k)
            Put(built, at, IpState{Rva(copied(r.ips[k].ip), base), r.ips[k].state});
    }
    for (std::uint32_t k = 0; k < r.fixCount; ++k) {
        const Read::Fix& f = r.fixes[k];
        const std::uint64_t next = copied(f.address) + f.length;
        const auto rel = static_cast<std::int64_t>(f.destination - next);
        if (!f.eip && (rel < INT32_MIN || rel > INT32_MAX)) return false;
        const std::int32_t rel32 =
            f.eip ? EipDisplacement(f.destination, next) : static_cast<std::int32_t>(rel);
        if (!WriteCodeBytes(copied(f.address) + f.field, &rel32, sizeof rel32)) return false;
    }
    if (!WriteCodeBytes(data, built, r.size)) return false;
    DescribeTrampolineSlot(slot, static_cast<std::uint32_t>(codeLength), data + r.unwindAt);
    if (r.catchCount)
        DescribeTrampolineSlot(data, static_cast<std::uint32_t>(r.catchCount * kStubStride),
                               data + r.stubUnwindAt);
    return true;
}

} // namespace Vell
