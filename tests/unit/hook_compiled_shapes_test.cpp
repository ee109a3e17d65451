// Hooked functions of the entry shapes compilers emit (tests/shapes), built
// for the MSVC ABI as the game is (into a module near this program and one
// far from it) and for MinGW: each must still compute what it computed
// unhooked, take the form of patch its shape calls for, and be the same
// function again once unhooked.
#include "hook_callbacks.h"
#include "native/bare_patch.h"
#include "native/code_flow.h"
#include "native/handler_scopes.h"
#include "native/hook_form.h"
#include "native/inline_hook.h"

#include <Zydis/Zydis.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vell;

using ShapeFn = int (*)(volatile int*, int);

// Refused: no form leaves every thread safe, and nothing is written.
enum class Form { Relocated, Relayed, Whole, Refused };

HookForm EngineForm(Form form) {
    switch (form) {
    case Form::Relocated:
        return HookForm::Patch;
    case Form::Relayed:
        return HookForm::Relay;
    case Form::Whole:
        return HookForm::WholeCopy;
    case Form::Refused:
        break;
    }
    return HookForm::Refused;
}

// Counter and Four: one int of 0 or 4; Block and BlockTwo: 32 ints, the
// first 0 or 2.
enum class Pointer { Null, Data, Unreadable, Counter, Four, Block, BlockTwo, Object };

struct Input {
    Pointer pointer;
    int n;
    int expected;
};

// Decodes `code` one instruction after another, calling `visit` with each
// and its offset, until it returns false or 64 bytes are read.
template <class Visit> void Walk(const std::uint8_t* code, Visit visit) {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    for (std::size_t at = 0; at < 64;) {
        ZydisDecodedInstruction i;
        ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, code + at, 15, &i, ops))) return;
        if (!visit(i, ops, at)) return;
        at += i.length;
    }
}

std::uint64_t Destination(const ZydisDecodedInstruction& i, const ZydisDecodedOperand* ops,
                          const std::uint8_t* code, std::size_t at) {
    std::uint64_t to = 0;
    ZydisCalcAbsoluteAddress(&i, &ops[0], reinterpret_cast<std::uint64_t>(code + at), &to);
    return to;
}

// What makes each row its shape, checked on the compiled code, so that a
// compiler that emits something else fails the row instead of passing it.
bool ReturnsInsideTheFirst12Bytes(const std::uint8_t* code) {
    bool found = false;
    Walk(code, [&](const ZydisDecodedInstruction& i, const ZydisDecodedOperand*, std::size_t at) {
        if (i.mnemonic == ZYDIS_MNEMONIC_RET && at + i.length < 12) found = true;
        return at < 12;
    });
    return found;
}

bool JumpsAtTheEntry(const std::uint8_t* code) {
    bool found = false;
    Walk(code, [&](const ZydisDecodedInstruction& i, const ZydisDecodedOperand*, std::size_t) {
        found = i.mnemonic == ZYDIS_MNEMONIC_JMP;
        return false;
    });
    return found;
}

bool BranchesBackToTheEntry(const std::uint8_t* code) {
    bool found = false;
    Walk(code,
         [&](const ZydisDecodedInstruction& i, const ZydisDecodedOperand* ops, std::size_t at) {
             if (i.meta.category == ZYDIS_CATEGORY_COND_BR &&
                 Destination(i, ops, code, at) == reinterpret_cast<std::uint64_t>(code))
                 found = true;
             return i.mnemonic != ZYDIS_MNEMONIC_RET;
         });
    return found;
}

bool IsExactly12Bytes(const std::uint8_t* code) {
    bool found = false;
    Walk(code, [&](const ZydisDecodedInstruction& i, const ZydisDecodedOperand*, std::size_t at) {
        if (i.mnemonic == ZYDIS_MNEMONIC_RET) found = at + i.length == 12;
        return i.mnemonic != ZYDIS_MNEMONIC_RET;
    });
    return found;
}

// The unwind information of the function at `code`, when an unwind entry
// begins there and names a handler of the function's own; null otherwise.
const std::uint8_t* HandlerUnwindInfo(const std::uint8_t* code) {
    DWORD64 base = 0;
    const RUNTIME_FUNCTION* f =
        RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(code), &base, nullptr);
    if (!f || base + f->BeginAddress != reinterpret_cast<DWORD64>(code)) return nullptr;
    const auto* info = reinterpret_cast<const std::uint8_t*>(base + f->UnwindData);
    return (info[0] >> 3) & 3 ? info : nullptr;
}

bool CallsInTheFirst12BytesUnderItsHandler(const std::uint8_t* code) {
    bool call = false;
    Walk(code, [&](const ZydisDecodedInstruction& i, const ZydisDecodedOperand*, std::size_t at) {
        if (i.meta.category == ZYDIS_CATEGORY_CALL) call = true;
        return at < 12;
    });
    return call && HandlerUnwindInfo(code);
}

bool JumpsThroughARegister(const std::uint8_t* code) {
    bool found = false;
    Walk(code, [&](const ZydisDecodedInstruction& i, const ZydisDecodedOperand* ops, std::size_t) {
        if (i.mnemonic == ZYDIS_MNEMONIC_JMP && ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER)
            found = true;
        return !found;
    });
    return found;
}

bool TailCallsTheNextFunction(const std::uint8_t* code) {
    bool found = false;
    Walk(code,
         [&](const ZydisDecodedInstruction& i, const ZydisDecodedOperand* ops, std::size_t at) {
             if (i.mnemonic != ZYDIS_MNEMONIC_JMP || ops[0].type != ZYDIS_OPERAND_TYPE_IMMEDIATE)
                 return true;
             const std::uint64_t to = Destination(i, ops, code, at);
             const auto end = reinterpret_cast<std::uint64_t>(code + at + i.length);
             found = to % 16 == 0 && to > end && to - end < 16 &&
                     reinterpret_cast<const std::uint8_t*>(to)[-1] == 0xCC;
             return false;
         });
    return found;
}

bool GuardsWithAByteCompare(const std::uint8_t* code) {
    bool compared = false, guarded = false;
    Walk(code, [&](const ZydisDecodedInstruction& i, const ZydisDecodedOperand* ops, std::size_t) {
        if (compared && i.mnemonic == ZYDIS_MNEMONIC_JNBE) guarded = true;
        compared = i.mnemonic == ZYDIS_MNEMONIC_CMP && ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                   ops[0].size == 8;
        return !guarded;
    });
    return guarded;
}

// Whether the first 12 bytes hold, past the prologue, an instruction that
// can fault (a memory access other than through rsp, or a call), and the
// function has a handler of its own: with the handler's tables unread,
// that instruction would keep the 12 bytes in place.
bool AccessesPastItsPrologueUnderItsHandler(const std::uint8_t* code) {
    const std::uint8_t* info = HandlerUnwindInfo(code);
    if (!info) return false;
    bool found = false;
    Walk(code,
         [&](const ZydisDecodedInstruction& i, const ZydisDecodedOperand* ops, std::size_t at) {
             if (at >= info[1] && i.mnemonic != ZYDIS_MNEMONIC_LEA) {
                 if (i.meta.category == ZYDIS_CATEGORY_CALL) found = true;
                 for (std::size_t k = 0; k < i.operand_count_visible; ++k)
                     if (ops[k].type == ZYDIS_OPERAND_TYPE_MEMORY &&
                         ops[k].mem.base != ZYDIS_REGISTER_RSP)
                         found = true;
             }
             return !found && at + i.length < 12;
         });
    return found;
}

// Whether the function begins with MSVC's `mov rax, rsp` and a save
// through rax, and has a handler of its own.
bool SavesThroughRaxUnderItsHandler(const std::uint8_t* code) {
    const bool handler = HandlerUnwindInfo(code) != nullptr;
    const bool movRaxRsp = code[0] == 0x48 && ((code[1] == 0x89 && code[2] == 0xE0) ||
                                               (code[1] == 0x8B && code[2] == 0xC4));
    return handler && movRaxRsp && code[3] == 0x48 && code[4] == 0x89 && (code[5] & 0xC7) == 0x40;
}

// Whether the function has a handler of its own and jumps back to its own
// entry (a tail call to itself) within its first 128 bytes.
bool JumpsBackToItsEntryUnderItsHandler(const std::uint8_t* code) {
    if (!HandlerUnwindInfo(code)) return false;
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    for (std::size_t at = 0; at < 128;) {
        ZydisDecodedInstruction i;
        ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, code + at, 15, &i, ops))) return false;
        if (i.mnemonic == ZYDIS_MNEMONIC_JMP && ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
            Destination(i, ops, code, at) == reinterpret_cast<std::uint64_t>(code))
            return true;
        at += i.length;
    }
    return false;
}

// Whether the function has a handler of its own and jumps, past its first
// 12 bytes, back into them (not to its entry).
bool JumpsBackIntoItsFirst12BytesUnderItsHandler(const std::uint8_t* code) {
    const auto entry = reinterpret_cast<std::uint64_t>(code);
    bool found = false;
    Walk(code,
         [&](const ZydisDecodedInstruction& i, const ZydisDecodedOperand* ops, std::size_t at) {
             const bool jump =
                 i.mnemonic == ZYDIS_MNEMONIC_JMP && ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
             const std::uint64_t to = jump ? Destination(i, ops, code, at) : 0;
             found = at >= 12 && to > entry && to < entry + 12;
             return !found;
         });
    return found && HandlerUnwindInfo(code);
}

// A jump marked as leaving the function (REX.W) through 8-byte entries
// indexed by a register: in memory, or loaded into the register it jumps
// through.
bool LeavesThroughATable(const std::uint8_t* code) {
    bool loaded = false, found = false;
    Walk(code, [&](const ZydisDecodedInstruction& i, const ZydisDecodedOperand* ops, std::size_t) {
        const bool indexed =
            ops[i.mnemonic == ZYDIS_MNEMONIC_JMP ? 0 : 1].type == ZYDIS_OPERAND_TYPE_MEMORY &&
            ops[i.mnemonic == ZYDIS_MNEMONIC_JMP ? 0 : 1].mem.index != ZYDIS_REGISTER_NONE &&
            ops[i.mnemonic == ZYDIS_MNEMONIC_JMP ? 0 : 1].mem.scale == 8;
        if (i.mnemonic == ZYDIS_MNEMONIC_MOV && i.operand_count_visible == 2 && indexed)
            loaded = true;
        if (i.mnemonic != ZYDIS_MNEMONIC_JMP || ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE)
            return true;
        found = i.raw.rex.W && (indexed || (ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER && loaded));
        return false;
    });
    return found;
}

struct CompiledShape {
    const char* name;
    bool (*emitted)(const std::uint8_t*);
    Form form;
    std::vector<Input> inputs;
    bool msvcOnly = false; // in the MSVC-ABI modules alone (C++, or written by hand)
};

// What Call gives for a fault that left the function: a bad pointer's fault
// that its own __except no longer caught fails the row instead of the run,
// and a row can expect a fault that reaches the caller.
constexpr int kFaulted = -1000000;

const std::vector<CompiledShape>& Shapes() {
    static const std::vector<CompiledShape> shapes = {
        // The copy goes on past the return, the branch over it re-targeted.
        {"NullCheckReturnsZero",
         ReturnsInsideTheFirst12Bytes,
         Form::Relocated,
         {{Pointer::Null, 3, 0}, {Pointer::Data, 3, 15}}},
        {"NullCheckReturnsMinusOne",
         nullptr,
         Form::Relocated,
         {{Pointer::Null, 3, -1}, {Pointer::Data, 3, 39}}},
        {"NullOrEmptyReturnsZero",
         nullptr,
         Form::Relocated,
         {{Pointer::Null, 3, 0}, {Pointer::Data, 0, 0}, {Pointer::Data, 5, 54}}},
        {"Thunk", JumpsAtTheEntry, Form::Relocated, {{Pointer::Data, 3, 7}}},
        // 20,000 passes through the entry: in the slot when the back edge is
        // copied too; in a copy of the whole function when it lies past the
        // first instructions, where a pass would enter the patch again.
        {"CountToAtEntry",
         BranchesBackToTheEntry,
         Form::Relocated,
         {{Pointer::Counter, 20000, 20000}}},
        {"CountTo20000AtEntry",
         BranchesBackToTheEntry,
         Form::Whole,
         {{Pointer::Counter, 1, 20000}}},
        {"TwelveBytes",
         IsExactly12Bytes,
         Form::Relocated,
         {{Pointer::Null, 3, 22}, {Pointer::Null, 10, 57}}},
        // A switch in a loop at the entry, its table right after the
        // function: case 4 lies at byte 11, inside the 12-byte patch, so
        // only the 5-byte form leaves it in place.
        {"SwitchLoopAtEntry",
         JumpsThroughARegister,
         Form::Relayed,
         {{Pointer::Counter, 3, 8}, {Pointer::Four, 3, 16}}},
        // rcx holds a global's address for the call, then the table's: the
        // table is read, its cases past the first bytes.
        {"SwitchAfterACall",
         nullptr,
         Form::Relocated,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 22}}},
        // A switch without a guard, its index zeroed at the entry and masked
        // on the paths back to the loop: its table is not bounded by any one
        // of them, and the function is not copied whole.
        {"StartsInStateZero",
         nullptr,
         Form::Relocated,
         {{Pointer::Block, 3, 9}, {Pointer::BlockTwo, 3, 15}}},
        // A byte compare guards the switch: its table's length is known, and
        // its first bytes are copied.
        {"SwitchOnAByte",
         GuardsWithAByteCompare,
         Form::Relocated,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 22}, {Pointer::Data, 3, 22}}},
        // The call stays where the function's handler covers it.
        {"CatchesItsOwnFault",
         CallsInTheFirst12BytesUnderItsHandler,
         Form::Relayed,
         {{Pointer::Data, 3, 7}, {Pointer::Unreadable, 3, -7}}},
        // A read in the first 12 bytes, before the __try: its handler's
        // scopes guard the call only, so the read moves, and the fault of a
        // bad pointer below the call still reaches its own __except.
        {"ReadsThenTries",
         AccessesPastItsPrologueUnderItsHandler,
         Form::Relocated,
         {{Pointer::Data, 3, 7}, {Pointer::Unreadable, 3, -7}}},
        // A call in the first 12 bytes, before the __try: it moves, and the
        // fault below it reaches the caller's handler, hooked as unhooked.
        {"CallsThenTries",
         AccessesPastItsPrologueUnderItsHandler,
         Form::Relocated,
         {{Pointer::Data, 3, 7}, {Pointer::Unreadable, 3, kFaulted}}},
        // C++: the store of the handler's unwind help in the first 12 bytes,
        // before the object with a destructor lives (state -1).
        {"RestoresAfterACall",
         AccessesPastItsPrologueUnderItsHandler,
         Form::Relocated,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 10}},
         true},
        // MSVC's `mov rax, rsp; mov [rax+8], rbx; mov [rax+10h], rsi; push
        // rdi` under a __try: the saves are the prologue, which no handler
        // covers.
        {"SavesThroughRax",
         SavesThroughRaxUnderItsHandler,
         Form::Relocated,
         {{Pointer::Data, 3, 7}, {Pointer::Unreadable, 3, -7}},
         true},
        // The same prologue under a handler linked into the module (as
        // MSVC links __GSHandlerCheck), which no import names: its tables
        // are not read, but its first 12 bytes are prologue all the same.
        {"SavesUnderALinkedHandler",
         SavesThroughRaxUnderItsHandler,
         Form::Relocated,
         {{Pointer::Data, 3, 7}},
         true},
        // A call at byte 5 in state 0 of its C++ handler's IP-to-state map:
        // it stays where the map covers it.
        {"CallsInStateZero", nullptr, Form::Relayed, {{Pointer::Data, 3, 8}}, true},
        // The same under __CxxFrameHandler4's compressed map, the read at
        // byte 5 in state -1: it moves, and its fault reaches the caller.
        {"ReadsBeforeItsObject4",
         nullptr,
         Form::Relocated,
         {{Pointer::Data, 1, 10}, {Pointer::Data, 2, 12}, {Pointer::Unreadable, 3, kFaulted}},
         true},
        // Its unwind entry is chained to another's, whose handler the
        // system takes for it: the read at byte 6 stays in its scope.
        {"LoadsInAChainedPart",
         nullptr,
         Form::Relayed,
         {{Pointer::Data, 3, 7}, {Pointer::Unreadable, 3, -7}},
         true},
        // Its code lies inside another function's unwind entry, whose
        // handler the system takes for it: the read stays in its scope.
        {"LoadsInsideAnotherEntry",
         nullptr,
         Form::Relayed,
         {{Pointer::Data, 3, 7}, {Pointer::Unreadable, 3, -7}},
         true},
        // A string instruction's read, which no operand shows, at byte 8
        // inside its __try's scope (MSVC scopes the __try's own
        // instructions): it stays where the scope covers it.
        {"LoadsByStringUnderTry",
         nullptr,
         Form::Relayed,
         {{Pointer::Data, 3, 7}, {Pointer::Unreadable, 3, -7}},
         true},
        // A read through rsp with an index at byte 11, inside its
        // __try's scope: the index reaches past the frame (n = 2^28, 2^62
        // above it), and the read stays where the scope covers it.
        {"IndexesTheStackUnderTry",
         nullptr,
         Form::Relayed,
         {{Pointer::Data, 0, 4}, {Pointer::Data, 1 << 28, -7}},
         true},
        // Its tail call goes to the next function, after int3 padding: that
        // function's code is not its own, so the table jump there does not
        // keep it from being copied whole.
        {"CountThenTailCallNext",
         TailCallsTheNextFunction,
         Form::Whole,
         {{Pointer::Counter, 1, 20001}, {Pointer::Counter, 0, 40000}}},
        // Tail calls through tables of function pointers: entries that name
        // other functions (a leaf's, and after a frame's epilogue), and an
        // object's array of handlers, a table it was given. Each path ends
        // at its jump, and the 12-byte patch is taken.
        {"DispatchLeaf",
         LeavesThroughATable,
         Form::Relocated,
         {{Pointer::Data, 0, 8},
          {Pointer::Data, 1, 5},
          {Pointer::Data, 2, 14},
          {Pointer::Data, 3, -17},
          {Pointer::Data, 9, -1}}},
        {"DispatchFramed",
         LeavesThroughATable,
         Form::Relocated,
         {{Pointer::Data, 1, 5}, {Pointer::Data, 2, 14}, {Pointer::Data, 7, -13}}},
        {"DispatchThroughObject",
         LeavesThroughATable,
         Form::Relocated,
         {{Pointer::Object, 3, 32}, {Pointer::Object, 5, 52}}},
        // Handlers of their own in functions that jump back to their entry:
        // only a whole copy takes them, given handler tables that name the
        // copy. A bad pointer's fault below the copy's call reaches the
        // function's own __except (its filter, in the image, takes it).
        {"TriesThenGoesBack",
         JumpsBackToItsEntryUnderItsHandler,
         Form::Whole,
         {{Pointer::Data, 3, 112}, {Pointer::Unreadable, 3, -7}},
         true},
        // Its __finally runs as that fault unwinds to the caller's handler.
        {"FinallyThenGoesBack",
         JumpsBackToItsEntryUnderItsHandler,
         Form::Whole,
         {{Pointer::Data, 3, 112}, {Pointer::Unreadable, 3, kFaulted}},
         true},
        // A throw from the copy for a null pointer reaches its own catch.
        {"CatchesThenGoesBack",
         JumpsBackToItsEntryUnderItsHandler,
         Form::Whole,
         {{Pointer::Data, 3, 112}, {Pointer::Null, 3, -3}},
         true},
        // Only its __except block, which the handler leads to, branches back
        // into its first 12 bytes: the 5-byte patch, which that block's
        // jump, run in the original, does not land in.
        {"RetriesAfterItsExcept",
         JumpsBackIntoItsFirst12BytesUnderItsHandler,
         Form::Relayed,
         {{Pointer::Data, 3, 7}, {Pointer::Unreadable, 3, 7}},
         true},
        // A fault below two scopes, the inner __except declining it, reaches
        // the outer __except, past the inner __finally.
        {"NestedTriesThenGoesBack",
         JumpsBackToItsEntryUnderItsHandler,
         Form::Whole,
         {{Pointer::Data, 3, 112}, {Pointer::Unreadable, 3, -9}},
         true},
        // A rethrow from the copy's catch leaves it for the caller.
        {"RethrowsThenGoesBack",
         JumpsBackToItsEntryUnderItsHandler,
         Form::Whole,
         {{Pointer::Data, 3, 112}, {Pointer::Null, 3, kFaulted}},
         true},
        // A class thrown by value and caught by value: copied by the
        // constructor its throw names.
        {"CatchesACopyThenGoesBack",
         JumpsBackToItsEntryUnderItsHandler,
         Form::Whole,
         {{Pointer::Data, 3, 112}, {Pointer::Null, 3, -4}},
         true},
        {"CatchesAnyThenGoesBack",
         JumpsBackToItsEntryUnderItsHandler,
         Form::Whole,
         {{Pointer::Data, 3, 112}, {Pointer::Null, 3, -4}},
         true},
        // The second of two catches takes the throw.
        {"CatchesTheSecondThenGoesBack",
         JumpsBackToItsEntryUnderItsHandler,
         Form::Whole,
         {{Pointer::Data, 3, 112}, {Pointer::Null, 3, -23}},
         true},
        // A throw from the catch, taken by the function's outer catch.
        {"ThrowsFromItsCatchThenGoesBack",
         JumpsBackToItsEntryUnderItsHandler,
         Form::Whole,
         {{Pointer::Data, 3, 112}, {Pointer::Null, 3, 203}},
         true},
    };
    return shapes;
}

int data[4] = {4, 5, 6, 7};

// Kept apart from code with destructors: the guard cannot share their frame.
int CallCatching(ShapeFn function, volatile int* p, int n) {
    __try {
        return function(p, n);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        return kFaulted;
    }
}

// An object with an array of handlers, as DispatchThroughObject reads it.
struct HandlerSet {
    int state;
    int unused;
    ShapeFn handlers[4];
};
int HandlerOf(int k, int n) {
    return n * 10 + k;
}
HandlerSet handlerSet = {2,
                         0,
                         {[](volatile int*, int n) { return HandlerOf(0, n); },
                          [](volatile int*, int n) { return HandlerOf(1, n); },
                          [](volatile int*, int n) { return HandlerOf(2, n); },
                          [](volatile int*, int n) { return HandlerOf(3, n); }}};

int Call(ShapeFn function, const Input& in) {
    int counter = 0;
    int block[32] = {};
    volatile int* p = nullptr;
    if (in.pointer == Pointer::Block || in.pointer == Pointer::BlockTwo) {
        block[0] = in.pointer == Pointer::BlockTwo ? 2 : 0;
        p = block;
    }
    if (in.pointer == Pointer::Data) p = data;
    if (in.pointer == Pointer::Unreadable) p = reinterpret_cast<volatile int*>(8);
    if (in.pointer == Pointer::Counter) p = &counter;
    if (in.pointer == Pointer::Four) {
        counter = 4;
        p = &counter;
    }
    if (in.pointer == Pointer::Object) p = reinterpret_cast<volatile int*>(&handlerSet);
    return CallCatching(function, p, in.n);
}

InlineHook<int(volatile int*, int)>* compiledRecord;
int CompiledDetour(volatile int* p, int n) {
    return compiledRecord->Run(p, n);
}

struct Module {
    const char* name;
    const wchar_t* file;
};

std::wstring BesideProgram(const wchar_t* file) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    return p.substr(0, p.find_last_of(L'\\') + 1) + file;
}

class CompiledShapes : public ::testing::TestWithParam<Module> {
  protected:
    static bool IsMsvcModule() { return std::strncmp(GetParam().name, "msvc", 4) == 0; }
};

TEST_P(CompiledShapes, EachRunsHookedAsUnhookedInTheFormItsShapeNeeds) {
    HMODULE module = LoadLibraryW(BesideProgram(GetParam().file).c_str());
    ASSERT_NE(module, nullptr);
    const auto after = reinterpret_cast<ShapeFn>(GetProcAddress(module, "AfterTwelveBytes"));
    ASSERT_NE(after, nullptr);
    for (const CompiledShape& shape : Shapes()) {
        if (shape.msvcOnly && !IsMsvcModule()) continue;
        SCOPED_TRACE(shape.name);
        const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, shape.name));
        ASSERT_NE(function, nullptr);
        const auto* code = reinterpret_cast<const std::uint8_t*>(function);
        if (shape.emitted) ASSERT_TRUE(shape.emitted(code)) << "the compiler emitted another shape";
        for (const Input& in : shape.inputs)
            ASSERT_EQ(Call(function, in), in.expected) << "unhooked, n = " << in.n;
        std::uint8_t before[12];
        std::memcpy(before, code, sizeof before);
        {
            InlineHook<int(volatile int*, int)> hook(CompiledDetour, &compiledRecord);
            int befores = 0, afters = 0;
            using Slots = Forwarded<InlineHook<int(volatile int*, int)>>;
            Slots::Reset();
            Slots::before = [&](volatile int*&, int&) { ++befores; };
            Slots::after = [&](int r) {
                ++afters;
                return r;
            };
            InstallForwarded(hook, reinterpret_cast<std::uint64_t>(function), shape.name);
            ASSERT_TRUE(hook.Installed());
            EXPECT_EQ(hook.Form(), EngineForm(shape.form));
            EXPECT_EQ(hook.PatchLength(), shape.form == Form::Relayed ? 5u : 12u);
            int returned = 0; // calls that return: a fault that leaves the function skips `after`
            for (const Input& in : shape.inputs) {
                EXPECT_EQ(Call(function, in), in.expected) << "hooked, n = " << in.n;
                if (in.expected != kFaulted) ++returned;
            }
            EXPECT_EQ(befores, static_cast<int>(shape.inputs.size()));
            EXPECT_EQ(afters, returned);
            EXPECT_EQ(after(nullptr, 5), 4) << "the function after it";
        }
        EXPECT_EQ(0, std::memcmp(before, code, sizeof before)) << "its own bytes again";
        for (const Input& in : shape.inputs)
            EXPECT_EQ(Call(function, in), in.expected) << "unhooked again, n = " << in.n;
    }
}

// The handler another module put in a module's slot of __C_specific_handler,
// as a crash reporter may: it hands the system's handler a scope table of
// its own, which guards the whole function with its first scope's __except.
PEXCEPTION_ROUTINE systemCSpecificHandler;
DWORD wideScopes[5]; // one scope: begin, end, filter, jump target
EXCEPTION_DISPOSITION WholeFunctionHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                           void* dispatch) {
    DISPATCHER_CONTEXT wide = *static_cast<DISPATCHER_CONTEXT*>(dispatch);
    wide.HandlerData = wideScopes;
    return systemCSpecificHandler(record, frame, context, &wide);
}

// Puts a slot's value back however the test ends.
struct SlotRewrite {
    void** slot;
    void* saved;
    SlotRewrite(void** at, void* value) : slot(at), saved(*at) { Write(value); }
    ~SlotRewrite() { Write(saved); }
    void Write(void* value) {
        DWORD old;
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
        *slot = value;
        VirtualProtect(slot, sizeof *slot, old, &old);
    }
};

// A handler slot that another module rewrote reaches that module's handler,
// whatever the import directory names: its tables are not the ones read.
// Here the new handler guards the call before CallsThenTries' __try too,
// which the module's own scope table leaves out: that call stays in place.
TEST_P(CompiledShapes, AHandlerSlotAnotherModuleRewroteIsNotRead) {
    if (!IsMsvcModule()) GTEST_SKIP() << "the MSVC-ABI modules import __C_specific_handler";
    HMODULE module = LoadLibraryW(BesideProgram(GetParam().file).c_str());
    ASSERT_NE(module, nullptr);
    const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, "CallsThenTries"));
    ASSERT_NE(function, nullptr);
    const std::uint8_t* info = HandlerUnwindInfo(reinterpret_cast<const std::uint8_t*>(function));
    ASSERT_NE(info, nullptr);
    DWORD64 base = 0;
    const RUNTIME_FUNCTION* entry =
        RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(function), &base, nullptr);
    const std::uint8_t* after = info + 4 + 2 * ((info[2] + 1) & ~1);
    DWORD handlerRva, scopes[5];
    std::memcpy(&handlerRva, after, sizeof handlerRva);
    std::memcpy(scopes, after + 4, sizeof scopes);
    ASSERT_EQ(scopes[0], 1u);
    const auto* thunk = reinterpret_cast<const std::uint8_t*>(base + handlerRva);
    ASSERT_TRUE(thunk[0] == 0xFF && thunk[1] == 0x25) << "a thunk through the import's slot";
    std::int32_t disp;
    std::memcpy(&disp, thunk + 2, sizeof disp);
    void** slot = const_cast<void**>(reinterpret_cast<void* const*>(thunk + 6 + disp));
    const DWORD wide[5] = {1, entry->BeginAddress, entry->EndAddress, scopes[3], scopes[4]};
    std::memcpy(wideScopes, wide, sizeof wide);
    systemCSpecificHandler = reinterpret_cast<PEXCEPTION_ROUTINE>(*slot);
    SlotRewrite rewrite(slot, reinterpret_cast<void*>(WholeFunctionHandler));
    const Input inputs[] = {{Pointer::Data, 3, 7}, {Pointer::Unreadable, 3, -7}};
    for (const Input& in : inputs)
        ASSERT_EQ(Call(function, in), in.expected) << "unhooked";
    InlineHook<int(volatile int*, int)> hook(CompiledDetour, &compiledRecord);
    Forwarded<InlineHook<int(volatile int*, int)>>::Reset();
    InstallForwarded(hook, reinterpret_cast<std::uint64_t>(function), "CallsThenTries");
    ASSERT_TRUE(hook.Installed());
    EXPECT_EQ(hook.PatchLength(), 5u) << "the call at byte 11 stays in place";
    for (const Input& in : inputs)
        EXPECT_EQ(Call(function, in), in.expected) << "hooked";
}

InlineHook<int(volatile int*, int)>* countedRecord;
int detourEntries = 0;
int CountedDetour(volatile int* p, int n) {
    ++detourEntries;
    return countedRecord->Run(p, n);
}

// A loop whose back edge is the entry goes on in the copy that runs the
// function (the trampoline's, where the back edge is among the instructions
// moved; the whole copy's): each pass through the patched entry would enter
// the detour again, 20,000 times a call.
TEST_P(CompiledShapes, ALoopBackToTheEntryStaysInTheCopy) {
    HMODULE module = LoadLibraryW(BesideProgram(GetParam().file).c_str());
    ASSERT_NE(module, nullptr);
    for (const char* name : {"CountToAtEntry", "CountTo20000AtEntry", "CountThenTailCallNext"}) {
        SCOPED_TRACE(name);
        const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, name));
        ASSERT_NE(function, nullptr);
        InlineHook<int(volatile int*, int)> hook(CountedDetour, &countedRecord);
        InstallForwarded(hook, reinterpret_cast<std::uint64_t>(function), name);
        ASSERT_TRUE(hook.Installed());
        int counter = 0;
        detourEntries = 0;
        EXPECT_GE(function(&counter, 20000), 20000);
        EXPECT_EQ(detourEntries, 1);
    }
}

// An import thunk, `jmp [rip+X]` through the import's address slot, is no
// other module's `jmp [rip+0]` with its address in the 8 bytes after it:
// relocated, it still reads the import's slot.
TEST_P(CompiledShapes, AnImportThunkStillJumpsThroughItsSlot) {
    HMODULE module = LoadLibraryW(BesideProgram(GetParam().file).c_str());
    ASSERT_NE(module, nullptr);
    const auto thunkOf = reinterpret_cast<void* (*)()>(GetProcAddress(module, "ImportThunk"));
    ASSERT_NE(thunkOf, nullptr);
    using ToDosError = unsigned long (*)(long);
    const auto thunk = reinterpret_cast<ToDosError>(thunkOf());
    const auto* code = reinterpret_cast<const std::uint8_t*>(thunk);
    std::int32_t displacement;
    std::memcpy(&displacement, code + 2, sizeof displacement);
    ASSERT_TRUE(code[0] == 0xFF && code[1] == 0x25 && displacement != 0)
        << "the linker made another thunk";
    const long accessViolation = static_cast<long>(0xC0000005);
    ASSERT_EQ(thunk(accessViolation), static_cast<unsigned long>(ERROR_NOACCESS));
    using Hook = InlineHook<unsigned long(long)>;
    static Hook* record;
    Hook hook(
        +[](long status) { return record->Run(status); }, &record);
    int befores = 0;
    using Slots = Forwarded<Hook>;
    Slots::Reset();
    Slots::before = [&](long&) { ++befores; };
    InstallForwarded(hook, reinterpret_cast<std::uint64_t>(thunk), "ImportThunk");
    ASSERT_TRUE(hook.Installed());
    EXPECT_EQ(thunk(accessViolation), static_cast<unsigned long>(ERROR_NOACCESS));
    EXPECT_EQ(befores, 1);
}

// Kept apart from code with destructors: the guard cannot share their frame.
bool Faults(ShapeFn function, volatile int* p, int n) {
    __try {
        function(p, n);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        return true;
    }
    return false;
}

// The slots an unwind code takes.
unsigned SlotsOf(unsigned op, unsigned opInfo) {
    switch (op) {
    case 1: // UWOP_ALLOC_LARGE: the size / 8 in one slot, or the size in two
        return opInfo == 0 ? 2 : 3;
    case 4: // UWOP_SAVE_NONVOL
    case 8: // UWOP_SAVE_XMM128
        return 2;
    case 5: // their far forms
    case 9:
        return 3;
    default:
        return 1;
    }
}

// Whether the unwind codes of the function at `code` give an allocation in
// the two-slot form of UWOP_ALLOC_LARGE (its size / 8 in the second slot)
// and, after it, a push: read from the function's unwind information, so
// that a compiler emitting another prologue fails the test.
bool AllocatesLargeInTwoSlotsBeforeAPush(const std::uint8_t* code) {
    DWORD64 base = 0;
    const RUNTIME_FUNCTION* f =
        RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(code), &base, nullptr);
    if (!f || base + f->BeginAddress != reinterpret_cast<DWORD64>(code)) return false;
    const auto* info = reinterpret_cast<const std::uint8_t*>(base + f->UnwindData);
    const std::uint8_t* codes = info + 4; // each slot: offset, then op | info << 4
    bool large = false;
    for (unsigned slot = 0; slot < info[2];) {
        const unsigned op = codes[2 * slot + 1] & 0x0F, opInfo = codes[2 * slot + 1] >> 4;
        if (op == 0 && large) return true; // UWOP_PUSH_NONVOL
        if (op == 1 && opInfo == 0) large = true;
        slot += SlotsOf(op, opInfo);
    }
    return false;
}

// A fault below a call relocated into the slot unwinds through the slot's
// unwind data, which must give the prologue's allocation (a code of two
// slots) and its push, each in its place: the caller's handler gets it.
TEST_P(CompiledShapes, AFaultBelowALargeFramesRelocatedCallReachesTheCaller) {
    HMODULE module = LoadLibraryW(BesideProgram(GetParam().file).c_str());
    ASSERT_NE(module, nullptr);
    const auto function =
        reinterpret_cast<ShapeFn>(GetProcAddress(module, "CallsUnderALargeFrame"));
    ASSERT_NE(function, nullptr);
    bool call = false;
    Walk(reinterpret_cast<const std::uint8_t*>(function),
         [&](const ZydisDecodedInstruction& i, const ZydisDecodedOperand*, std::size_t at) {
             if (i.meta.category == ZYDIS_CATEGORY_CALL) call = at < 12;
             return !call && at < 12;
         });
    ASSERT_TRUE(call) << "the compiler emitted another shape";
    ASSERT_TRUE(
        AllocatesLargeInTwoSlotsBeforeAPush(reinterpret_cast<const std::uint8_t*>(function)))
        << "the compiler emitted another prologue";
    volatile int* unreadable = reinterpret_cast<volatile int*>(8);
    ASSERT_TRUE(Faults(function, unreadable, 3)) << "the shape's own unwind information";
    InlineHook<int(volatile int*, int)> hook(CompiledDetour, &compiledRecord);
    InstallForwarded(hook, reinterpret_cast<std::uint64_t>(function), "CallsUnderALargeFrame");
    ASSERT_TRUE(hook.Installed());
    ASSERT_EQ(hook.Form(), HookForm::Patch) << "the call is among the relocated instructions";
    EXPECT_EQ(Call(function, {Pointer::Data, 3, 13}), 13);
    EXPECT_TRUE(Faults(function, unreadable, 3));
    EXPECT_EQ(Call(function, {Pointer::Data, 3, 13}), 13) << "the record works after the fault";
}

// One record, armed and taken out over and over while another thread calls
// the function: that thread may still be in its detour when it is taken out.
InlineHook<int(volatile int*, int)>* lastingRecord;
int LastingDetour(volatile int* p, int n) {
    return lastingRecord->Run(p, n);
}
InlineHook<int(volatile int*, int)> lastingHook(LastingDetour, &lastingRecord);

// Installs and takes out the lasting record 50 times while another thread
// calls the function with `in`: every call must come out right.
void HookOverAndOverWhileCalled(ShapeFn function, const Input& in, const char* name) {
    std::atomic<bool> stop{false};
    std::atomic<long long> calls{0}, wrong{0};
    std::thread caller([&] {
        for (; !stop; ++calls)
            if (Call(function, in) != in.expected) ++wrong;
    });
    for (int round = 0; round < 50; ++round) {
        const long long before = calls;
        lastingHook.Install(reinterpret_cast<std::uint64_t>(function), name, {});
        if (!lastingHook.Installed()) {
            ADD_FAILURE() << "not installed in round " << round;
            break;
        }
        while (calls < before + 2) {
        }
        lastingHook.Uninstall();
    }
    stop = true;
    caller.join();
    EXPECT_EQ(wrong, 0);
}

// A function no form can hook is left out. A whole copy is written as a
// trampoline is.
TEST_P(CompiledShapes, EachRunsRightWhileAnotherThreadCallsItAsItIsHookedAndUnhooked) {
    HMODULE module = LoadLibraryW(BesideProgram(GetParam().file).c_str());
    ASSERT_NE(module, nullptr);
    for (const CompiledShape& shape : Shapes()) {
        if (shape.form == Form::Refused || (shape.msvcOnly && !IsMsvcModule())) continue;
        SCOPED_TRACE(shape.name);
        const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, shape.name));
        ASSERT_NE(function, nullptr);
        HookOverAndOverWhileCalled(function, shape.inputs.front(), shape.name);
    }
}

// Fills the function's own code past its patch with int3 while it lives,
// and puts it back: code run there, not in the copy, traps.
struct BodyFilledWithTraps {
    std::uint8_t* from = nullptr;
    std::vector<std::uint8_t> saved;
    BodyFilledWithTraps(ShapeFn function, std::size_t patchLength) {
        DWORD64 base = 0;
        const RUNTIME_FUNCTION* entry =
            RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(function), &base, nullptr);
        from = reinterpret_cast<std::uint8_t*>(function) + patchLength;
        auto* end = reinterpret_cast<std::uint8_t*>(base + entry->EndAddress);
        saved.assign(from, end);
        Fill(std::vector<std::uint8_t>(saved.size(), 0xCC));
    }
    ~BodyFilledWithTraps() { Fill(saved); }
    void Fill(const std::vector<std::uint8_t>& bytes) {
        DWORD old;
        VirtualProtect(from, bytes.size(), PAGE_EXECUTE_READWRITE, &old);
        std::memcpy(from, bytes.data(), bytes.size());
        VirtualProtect(from, bytes.size(), old, &old);
        FlushInstructionCache(GetCurrentProcess(), from, bytes.size());
    }
};

// A whole copy of a function with a handler of its own, called on two
// threads at once with input that works and input that faults or throws:
// each fault and throw in the copy reaches the function's own handler, and
// what that runs on the way (its __except block, a __finally, a
// destructor) runs once each time, as unhooked. `runs` counts them per
// call, in the module's counter.
// The original's own code past its patch is filled with traps meanwhile:
// where the handler goes on in the function (its __except block, where its
// catch goes on), it goes on in the copy.
struct HandlerCopyCase {
    const char* name;
    const char* counter; // the module's count of the runs
    Input normal;
    long normalRuns;
    Input faulting;
    long faultingRuns;
};

TEST_P(CompiledShapes, AWholeCopysOwnHandlerTakesItsFaultsOnTwoThreads) {
    if (!IsMsvcModule()) GTEST_SKIP() << "the handler shapes are built for the MSVC ABI";
    HMODULE module = LoadLibraryW(BesideProgram(GetParam().file).c_str());
    ASSERT_NE(module, nullptr);
    const HandlerCopyCase cases[] = {
        {"TriesThenGoesBack",
         "exceptRuns",
         {Pointer::Data, 3, 112},
         0,
         {Pointer::Unreadable, 3, -7},
         1},
        {"FinallyThenGoesBack",
         "finallyRuns",
         {Pointer::Data, 3, 112},
         5,
         {Pointer::Unreadable, 3, kFaulted},
         1},
        {"CatchesThenGoesBack", "destroyed", {Pointer::Data, 3, 112}, 5, {Pointer::Null, 3, -3}, 1},
        {"NestedTriesThenGoesBack",
         "nestedRuns",
         {Pointer::Data, 3, 112},
         5,
         {Pointer::Unreadable, 3, -9},
         2},
        {"RethrowsThenGoesBack",
         "destroyed",
         {Pointer::Data, 3, 112},
         5,
         {Pointer::Null, 3, kFaulted},
         1},
        {"CatchesACopyThenGoesBack",
         "copies",
         {Pointer::Data, 3, 112},
         0,
         {Pointer::Null, 3, -4},
         1},
        {"CatchesAnyThenGoesBack",
         "destroyed",
         {Pointer::Data, 3, 112},
         5,
         {Pointer::Null, 3, -4},
         1},
        {"FaultsUnderTwoScopes",
         "innerFilterRuns",
         {Pointer::Data, 3, 103},
         0,
         {Pointer::Unreadable, 3, -9},
         1},
        {"CatchesTheSecondThenGoesBack",
         "destroyed",
         {Pointer::Data, 3, 112},
         5,
         {Pointer::Null, 3, -23},
         1},
        {"ThrowsFromItsCatchThenGoesBack",
         "destroyed",
         {Pointer::Data, 3, 112},
         5,
         {Pointer::Null, 3, 203},
         1},
    };
    constexpr int kCalls = 400;
    for (const HandlerCopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, c.name));
        ASSERT_NE(function, nullptr);
        volatile long* runs =
            c.counter ? reinterpret_cast<volatile long*>(GetProcAddress(module, c.counter))
                      : nullptr;
        if (c.counter) ASSERT_NE(runs, nullptr);
        InlineHook<int(volatile int*, int)> hook(CompiledDetour, &compiledRecord);
        std::atomic<int> befores{0};
        using Slots = Forwarded<InlineHook<int(volatile int*, int)>>;
        Slots::Reset();
        Slots::before = [&](volatile int*&, int&) { ++befores; };
        InstallForwarded(hook, reinterpret_cast<std::uint64_t>(function), c.name);
        ASSERT_TRUE(hook.Installed());
        ASSERT_EQ(hook.Form(), HookForm::WholeCopy) << HookFormName(hook.Form());
        const long runsBefore = runs ? *runs : 0;
        std::atomic<int> wrong{0};
        BodyFilledWithTraps traps(function, hook.PatchLength());
        const auto calls = [&] {
            for (int k = 0; k < kCalls; ++k) {
                const Input& in = k % 2 ? c.faulting : c.normal;
                if (Call(function, in) != in.expected) ++wrong;
            }
        };
        std::thread other(calls);
        calls();
        other.join();
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(befores, 2 * kCalls) << "every call went through the detour";
        if (runs)
            EXPECT_EQ(*runs - runsBefore, kCalls * (c.normalRuns + c.faultingRuns))
                << "its __finally or destructor ran once for each";
    }
}

// Writes one 32-bit value of a module's tables and puts it back however
// the test ends.
struct TableDamage {
    std::uint32_t* at;
    std::uint32_t saved;
    TableDamage(std::uint32_t* where, std::uint32_t value) : at(where), saved(*where) {
        Write(value);
    }
    ~TableDamage() { Write(saved); }
    void Write(std::uint32_t value) {
        DWORD old;
        VirtualProtect(at, sizeof *at, PAGE_READWRITE, &old);
        *at = value;
        VirtualProtect(at, sizeof *at, old, &old);
    }
};

// What follows a function's unwind codes: its handler's RVA, then its data.
std::uint32_t* HandlerFields(ShapeFn function, DWORD64* base) {
    const auto* info = HandlerUnwindInfo(reinterpret_cast<const std::uint8_t*>(function));
    RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(function), base, nullptr);
    return info ? reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(info) + 4 +
                                                   2 * ((info[2] + 1) & ~1))
                : nullptr;
}

// Handler tables a copy cannot take keep the copy from being made, with
// the reason, and the next form is taken: a record is not hooked, a bare
// patch is lifted around each call. Another module's handler in the slot
// of __C_specific_handler (its tables are not read); an __except block
// outside the function; a catch whose state lies past the function's
// states; __CxxFrameHandler4's compressed tables, which are read for the
// bytes a patch moves but not rebuilt for a copy.
TEST_P(CompiledShapes, HandlerTablesACopyCannotTakeKeepItFromBeingMade) {
    if (!IsMsvcModule()) GTEST_SKIP() << "the handler shapes are built for the MSVC ABI";
    HMODULE module = LoadLibraryW(BesideProgram(GetParam().file).c_str());
    ASSERT_NE(module, nullptr);
    enum class Damage { None, HandlerSlot, ExceptBlockOutside, CatchStatePastTheEnd };
    struct Row {
        const char* name;
        Damage damage;
        Refusal reason;
    } rows[] = {
        {"TriesThenGoesBack", Damage::HandlerSlot, Refusal::HandlerUnread},
        {"TriesThenGoesBack", Damage::ExceptBlockOutside, Refusal::HandlerNotRebuilt},
        {"CatchesThenGoesBack", Damage::CatchStatePastTheEnd, Refusal::HandlerNotRebuilt},
        {"CountsInStateZero4", Damage::None, Refusal::HandlerUnread},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + std::string(" ") + std::to_string(static_cast<int>(row.damage)));
        const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, row.name));
        ASSERT_NE(function, nullptr);
        DWORD64 base = 0;
        std::uint32_t* fields = HandlerFields(function, &base);
        ASSERT_NE(fields, nullptr);
        std::unique_ptr<SlotRewrite> slot;
        std::unique_ptr<TableDamage> damage;
        switch (row.damage) {
        case Damage::None:
            break;
        case Damage::HandlerSlot: {
            const auto* thunk = reinterpret_cast<const std::uint8_t*>(base + fields[0]);
            ASSERT_TRUE(thunk[0] == 0xFF && thunk[1] == 0x25);
            std::int32_t disp;
            std::memcpy(&disp, thunk + 2, sizeof disp);
            void** at = const_cast<void**>(reinterpret_cast<void* const*>(thunk + 6 + disp));
            slot = std::make_unique<SlotRewrite>(at, *at);
            systemCSpecificHandler = reinterpret_cast<PEXCEPTION_ROUTINE>(*at);
            slot->Write(reinterpret_cast<void*>(WholeFunctionHandler));
            break;
        }
        case Damage::ExceptBlockOutside:
            // The scope's __except block moved onto its filter, past the
            // function's end.
            ASSERT_EQ(fields[1], 1u) << "one scope";
            damage = std::make_unique<TableDamage>(&fields[5], fields[4]);
            break;
        case Damage::CatchStatePastTheEnd: {
            const auto* info = reinterpret_cast<std::uint32_t*>(base + fields[1]);
            ASSERT_EQ(info[3], 1u) << "one try block";
            auto* tryBlock = reinterpret_cast<std::uint32_t*>(base + info[4]);
            damage = std::make_unique<TableDamage>(&tryBlock[2], info[1]);
            break;
        }
        }
        const auto target = reinterpret_cast<std::uint64_t>(function);
        const EntryPlan bare = PlanEntryPatch(target, target, PatchOwner::Bare);
        EXPECT_EQ(bare.form, HookForm::Lifted) << HookFormName(bare.form);
        EXPECT_EQ(bare.reason, row.reason) << RefusalText(bare.reason);
        std::uint8_t before[12];
        std::memcpy(before, reinterpret_cast<const void*>(target), sizeof before);
        InlineHook<int(volatile int*, int)> hook(CompiledDetour, &compiledRecord);
        Forwarded<InlineHook<int(volatile int*, int)>>::Reset();
        InstallForwarded(hook, target, row.name);
        EXPECT_FALSE(hook.Installed());
        EXPECT_EQ(hook.Form(), HookForm::Refused) << HookFormName(hook.Form());
        EXPECT_EQ(hook.Reason(), row.reason) << RefusalText(hook.Reason());
        EXPECT_EQ(0, std::memcmp(before, reinterpret_cast<const void*>(target), sizeof before));
    }
}

// Bytes of a table overwritten for one check, put back after it.
struct BytesDamage {
    std::uint8_t* at;
    std::vector<std::uint8_t> saved;
    BytesDamage(std::uint8_t* where, std::vector<std::uint8_t> bytes)
        : at(where), saved(where, where + bytes.size()) {
        Write(bytes);
    }
    ~BytesDamage() { Write(saved); }
    void Write(const std::vector<std::uint8_t>& bytes) {
        DWORD old;
        VirtualProtect(at, bytes.size(), PAGE_READWRITE, &old);
        std::memcpy(at, bytes.data(), bytes.size());
        VirtualProtect(at, bytes.size(), old, &old);
    }
};

std::vector<std::uint8_t> BytesOf(std::uint32_t value) {
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// What the engine reads of `function`'s handler, as a reading of the
// function does.
HandlerGuard GuardOf(ShapeFn function) {
    DWORD64 base = 0;
    std::uint32_t* fields = HandlerFields(function, &base);
    ImageReader image;
    if (!fields || !OpenImage(reinterpret_cast<std::uint64_t>(function), image)) return {};
    return ReadHandlerGuard(
        image, static_cast<std::uint32_t>(reinterpret_cast<std::uint64_t>(function) - base),
        fields[0], static_cast<std::uint32_t>(reinterpret_cast<std::uint64_t>(fields + 1) - base));
}

// The bytes [0, 16) of `function` that its handler guards, as a string of
// 0s and 1s.
std::string GuardedBytes(ShapeFn function, const HandlerGuard& guard) {
    std::string bits;
    for (std::uint64_t k = 0; k < 16; ++k)
        bits += GuardsByte(guard, reinterpret_cast<std::uint64_t>(function) + k) ? '1' : '0';
    return bits;
}

// __CxxFrameHandler4's compressed tables are read as the runtime reads them:
// a fault in a state the engine reads as guarded is one whose unwinding runs
// that state's destructor in the system's handler, one in state -1 runs
// none. One function's map is found through its segment in a table of
// separated code, the other's directly. ReadsBeforeItsObject4 faults in
// state -1 on a bad p, in state 0 on p[n] far past the data.
TEST_P(CompiledShapes, CxxFrameHandler4MapsAreReadAsTheRuntimeReadsThem) {
    if (!IsMsvcModule()) GTEST_SKIP() << "the hand-made shapes are in the MSVC-ABI modules";
    HMODULE module = LoadLibraryW(BesideProgram(GetParam().file).c_str());
    ASSERT_NE(module, nullptr);
    auto* destroyed = reinterpret_cast<volatile LONG*>(GetProcAddress(module, "Fh4Destroyed"));
    ASSERT_NE(destroyed, nullptr);
    constexpr int kFar = 0x7FFFFFFF; // p[kFar]: 8 GiB past the data
    MEMORY_BASIC_INFORMATION region;
    ASSERT_TRUE(
        VirtualQuery(reinterpret_cast<const char*>(data) + 4ull * kFar, &region, sizeof region));
    ASSERT_EQ(region.State, static_cast<DWORD>(MEM_FREE)) << "nothing mapped at p[n]";
    const struct {
        const char* name;
        Input input;
        LONG destroyed;
    } calls[] = {
        {"ReadsBeforeItsObject4", {Pointer::Data, 2, 12}, 0},
        {"ReadsBeforeItsObject4", {Pointer::Unreadable, 3, kFaulted}, 0},
        {"ReadsBeforeItsObject4", {Pointer::Data, kFar, kFaulted}, 1},
        {"CountsInStateZero4", {Pointer::Data, 3, 12}, 0},
        {"CountsInStateZero4", {Pointer::Unreadable, 3, kFaulted}, 1},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name + std::string(" ") + std::to_string(call.input.n));
        const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, call.name));
        ASSERT_NE(function, nullptr);
        const LONG before = *destroyed;
        EXPECT_EQ(Call(function, call.input), call.input.expected);
        EXPECT_EQ(*destroyed - before, call.destroyed) << "the runtime's state at the fault";
    }
    const struct {
        const char* name;
        const char* guarded;
    } rows[] = {
        {"ReadsBeforeItsObject4", "0000000000001110"},
        {"CountsInStateZero4", "0011111111111111"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, row.name));
        ASSERT_NE(function, nullptr);
        const HandlerGuard guard = GuardOf(function);
        EXPECT_EQ(guard.kind, HandlerKind::Cxx4States);
        EXPECT_EQ(GuardedBytes(function, guard), row.guarded);
    }
    // The same map in compressed values of every width, put in place of
    // ReadsBeforeItsObject4's: the table after the next one.
    const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, rows[0].name));
    DWORD64 base = 0;
    std::uint32_t* fields = HandlerFields(function, &base);
    ASSERT_NE(fields, nullptr);
    std::uint32_t segmentsRva, mapRva;
    std::memcpy(&segmentsRva, reinterpret_cast<std::uint8_t*>(base + fields[1]) + 5,
                sizeof segmentsRva);
    auto* segments = reinterpret_cast<std::uint8_t*>(base + segmentsRva);
    std::memcpy(&mapRva, segments + 13, sizeof mapRva);
    ASSERT_EQ(*reinterpret_cast<std::uint8_t*>(base + mapRva + 8), 2 << 4 | 7) << "the wide map";
    BytesDamage wide(segments + 13, BytesOf(mapRva + 8));
    const HandlerGuard guard = GuardOf(function);
    EXPECT_EQ(guard.kind, HandlerKind::Cxx4States);
    EXPECT_EQ(GuardedBytes(function, guard), rows[0].guarded) << "every width";
}

// ReadsBeforeItsObject4's tables: its function info (a header, the unwind
// map's RVA, the segment table's), the segment table, and its own map, the
// second segment's.
struct Fh4Tables {
    ShapeFn function = nullptr;
    DWORD64 base = 0;
    std::uint8_t* info = nullptr;
    std::uint32_t unwindRva = 0, segmentsRva = 0, mapRva = 0;
};

void OpenFh4Tables(const wchar_t* file, Fh4Tables& t) {
    HMODULE module = LoadLibraryW(BesideProgram(file).c_str());
    ASSERT_NE(module, nullptr);
    t.function = reinterpret_cast<ShapeFn>(GetProcAddress(module, "ReadsBeforeItsObject4"));
    ASSERT_NE(t.function, nullptr);
    std::uint32_t* fields = HandlerFields(t.function, &t.base);
    ASSERT_NE(fields, nullptr);
    t.info = reinterpret_cast<std::uint8_t*>(t.base + fields[1]);
    ASSERT_EQ(t.info[0], 0x0A) << "separated, with an unwind map";
    std::memcpy(&t.unwindRva, t.info + 1, sizeof t.unwindRva);
    std::memcpy(&t.segmentsRva, t.info + 5, sizeof t.segmentsRva);
    std::memcpy(&t.mapRva, reinterpret_cast<std::uint8_t*>(t.base + t.segmentsRva) + 13,
                sizeof t.mapRva);
}

// A compressed table that cannot be read for sure keeps the rule for a
// handler not read: every byte guarded. The tables of ReadsBeforeItsObject4:
// its function info (a header, the unwind map's RVA, the segment table's),
// the segment table (a count, then {start, map} per segment, its own
// second), its map (a count, then {distance, state + 1} per entry).
TEST_P(CompiledShapes, CxxFrameHandler4TablesThatCannotBeReadKeepEveryByteGuarded) {
    if (!IsMsvcModule()) GTEST_SKIP() << "the hand-made shapes are in the MSVC-ABI modules";
    Fh4Tables tables;
    ASSERT_NO_FATAL_FAILURE(OpenFh4Tables(GetParam().file, tables));
    const ShapeFn function = tables.function;
    const DWORD64 base = tables.base;
    std::uint8_t* const info = tables.info;
    const std::uint32_t segmentsRva = tables.segmentsRva, mapRva = tables.mapRva;
    auto* segments = reinterpret_cast<std::uint8_t*>(base + segmentsRva);
    ASSERT_EQ(segments[0], 2 << 1) << "two segments";
    std::uint32_t otherStart;
    std::memcpy(&otherStart, segments + 1, sizeof otherStart);
    auto* map = reinterpret_cast<std::uint8_t*>(base + mapRva);
    ASSERT_EQ(map[0], 2 << 1) << "two entries";
    // The image's last 3 bytes: the first of a 5-byte compressed unsigned.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const std::uint32_t imageSize =
        reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew)
            ->OptionalHeader.SizeOfImage;
    BytesDamage tail(reinterpret_cast<std::uint8_t*>(base + imageSize - 3), {0x0F, 0xFF, 0xFF});
    const struct {
        const char* damage;
        std::uint8_t* at;
        std::vector<std::uint8_t> bytes;
    } rows[] = {
        {"noexcept", info, {0x0A | 0x40}},
        {"laid out again after linking", info, {0x0A | 0x04}},
        {"a flag not known", info, {0x0A | 0x80}},
        {"separated without the function's segment", segments + 9, BytesOf(otherStart)},
        {"segments past a bound", segments, BytesOf(0x7FFFF << 4 | 7)},
        {"a map past the image", segments + 13, BytesOf(0xFFFFFFF0)},
        {"an unwind map past the image", info + 1, BytesOf(0xFFFFFFF0)},
        {"a state past the unwind map", map + 2, {2 << 1}},
        {"more entries than a bound", map, BytesOf(0x200000 << 4 | 7)},
        {"a 5-byte count running past the image", segments + 13, BytesOf(imageSize - 3)},
    };
    ASSERT_EQ(GuardOf(function).kind, HandlerKind::Cxx4States) << "intact";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.damage);
        BytesDamage damage(row.at, row.bytes);
        const HandlerGuard guard = GuardOf(function);
        EXPECT_EQ(guard.kind, HandlerKind::Unread);
        EXPECT_EQ(GuardedBytes(function, guard), std::string(16, '1'));
    }
    ASSERT_EQ(GuardOf(function).kind, HandlerKind::Cxx4States) << "put back";
}

// A compressed unsigned's every width at the ends of its range, each byte of
// its value in use: the unwind map's count bounds the states, so a state + 1
// equal to it is read and one past it is not. ReadsBeforeItsObject4's map is
// written again with its state 0 as that state + 1.
TEST_P(CompiledShapes, CxxFrameHandler4ValuesAtTheEndsOfEachWidthReadWhole) {
    if (!IsMsvcModule()) GTEST_SKIP() << "the hand-made shapes are in the MSVC-ABI modules";
    Fh4Tables tables;
    ASSERT_NO_FATAL_FAILURE(OpenFh4Tables(GetParam().file, tables));
    const ShapeFn function = tables.function;
    const DWORD64 base = tables.base;
    const std::uint32_t unwindRva = tables.unwindRva, mapRva = tables.mapRva;
    using Bytes = std::vector<std::uint8_t>;
    const struct {
        const char* values;
        Bytes count; // the unwind map's
        Bytes state; // state 0's, plus one
        bool read;
    } rows[] = {
        {"127 of 127", {0xFE}, {0xFE}, true},
        {"128 of 127", {0xFE}, {0x01, 0x02}, false},
        {"16383 of 16383", {0xFD, 0xFF}, {0xFD, 0xFF}, true},
        {"16384 of 16383", {0xFD, 0xFF}, {0x03, 0x00, 0x02}, false},
        {"2^21 - 1 of 2^21 - 1", {0xFB, 0xFF, 0xFF}, {0xFB, 0xFF, 0xFF}, true},
        {"2^21 of 2^21 - 1", {0xFB, 0xFF, 0xFF}, {0x07, 0x00, 0x00, 0x02}, false},
        {"2^28 - 1 of 2^28 - 1", {0xF7, 0xFF, 0xFF, 0xFF}, {0xF7, 0xFF, 0xFF, 0xFF}, true},
        {"2^28 of 2^28 - 1", {0xF7, 0xFF, 0xFF, 0xFF}, {0x0F, 0x00, 0x00, 0x00, 0x10}, false},
        // The 5-byte form's first byte has only its low 4 bits read.
        {"2^32 - 1 of 2^32 - 1",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x0F, 0xFF, 0xFF, 0xFF, 0xFF},
         true},
        {"2^28 of 2^28", {0x0F, 0x00, 0x00, 0x00, 0x10}, {0xFF, 0x00, 0x00, 0x00, 0x10}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.values);
        Bytes map = {2 << 1, 12 << 1}; // two entries; from byte 12
        map.insert(map.end(), row.state.begin(), row.state.end());
        map.insert(map.end(), {3 << 1, 0 << 1}); // 3 bytes on: state -1
        BytesDamage count(reinterpret_cast<std::uint8_t*>(base + unwindRva), row.count);
        BytesDamage written(reinterpret_cast<std::uint8_t*>(base + mapRva), map);
        const HandlerGuard guard = GuardOf(function);
        EXPECT_EQ(guard.kind, row.read ? HandlerKind::Cxx4States : HandlerKind::Unread);
        EXPECT_EQ(GuardedBytes(function, guard),
                  row.read ? "0000000000001110" : std::string(16, '1'));
    }
    ASSERT_EQ(GuardOf(function).kind, HandlerKind::Cxx4States) << "put back";
}

// The function info's fields follow its header's flags in their order: the
// unwind map's RVA, the try blocks', the map's (here the segment table's),
// then a catch funclet's frame offset, compressed. ReadsBeforeItsObject4's
// function info is written again for each combination; its try blocks' RVA
// names a 0 byte, which read as the unwind map's count or as the segment
// table leaves the map unread.
TEST_P(CompiledShapes, CxxFrameHandler4FieldsFollowTheirFlagsInOrder) {
    if (!IsMsvcModule()) GTEST_SKIP() << "the hand-made shapes are in the MSVC-ABI modules";
    Fh4Tables tables;
    ASSERT_NO_FATAL_FAILURE(OpenFh4Tables(GetParam().file, tables));
    const ShapeFn function = tables.function;
    const DWORD64 base = tables.base;
    std::uint8_t* const info = tables.info;
    const std::uint32_t unwindRva = tables.unwindRva, segmentsRva = tables.segmentsRva,
                        mapRva = tables.mapRva;
    const std::uint32_t zeroRva = mapRva + 4; // the map's last state + 1
    ASSERT_EQ(*reinterpret_cast<std::uint8_t*>(base + zeroRva), 0);
    enum Field { Unwind, TryBlocks, Segments, Frame };
    const struct {
        const char* flags;
        std::uint8_t header;
        std::vector<Field> fields;
        bool read;
    } rows[] = {
        {"an unwind map", 0x0A, {Unwind, Segments}, true},
        {"and try blocks", 0x1A, {Unwind, TryBlocks, Segments}, true},
        {"a catch funclet", 0x0B, {Unwind, Segments, Frame}, true},
        {"a catch funclet with try blocks", 0x1B, {Unwind, TryBlocks, Segments, Frame}, true},
        {"C++ exceptions only", 0x2A, {Unwind, Segments}, true},
        {"no unwind map: no state 0", 0x02, {Segments}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        std::vector<std::uint8_t> written = {row.header};
        for (Field field : row.fields) {
            std::vector<std::uint8_t> bytes;
            switch (field) {
            case Unwind:
                bytes = BytesOf(unwindRva);
                break;
            case TryBlocks:
                bytes = BytesOf(zeroRva);
                break;
            case Segments:
                bytes = BytesOf(segmentsRva);
                break;
            case Frame: // 144, in 2 bytes
                bytes = {0x41, 0x02};
                break;
            }
            written.insert(written.end(), bytes.begin(), bytes.end());
        }
        BytesDamage damage(info, written);
        const HandlerGuard guard = GuardOf(function);
        EXPECT_EQ(guard.kind, row.read ? HandlerKind::Cxx4States : HandlerKind::Unread);
        EXPECT_EQ(GuardedBytes(function, guard),
                  row.read ? "0000000000001110" : std::string(16, '1'));
    }
    ASSERT_EQ(GuardOf(function).kind, HandlerKind::Cxx4States) << "put back";
}

int NoDetour(volatile int*, int) {
    return 0;
}

// A function of five bytes with code right after it takes the 5-byte
// patch where its bytes move, and no patch at all where they do not (the
// read under a handler of its own, which no copy can take): a 12-byte one,
// lifted or not, would cover the next function's first bytes.
TEST_P(CompiledShapes, AFunctionEndingInsideThePatchIsNeverPatchedOverTheNextOne) {
    if (!IsMsvcModule()) GTEST_SKIP() << "the hand-made shapes are in the MSVC-ABI modules";
    HMODULE module = LoadLibraryW(BesideProgram(GetParam().file).c_str());
    ASSERT_NE(module, nullptr);
    const struct {
        const char* name;
        const char* next;
        HookForm form;
    } rows[] = {
        {"ReadsWithoutAHandler", "AddsOneAfterThat", HookForm::Relay},
        {"ReadsUnderALinkedHandler", "AddsOneAfterIt", HookForm::Refused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, row.name));
        const auto next = reinterpret_cast<ShapeFn>(GetProcAddress(module, row.next));
        ASSERT_NE(function, nullptr);
        ASSERT_NE(next, nullptr);
        const auto target = reinterpret_cast<std::uint64_t>(function);
        ASSERT_EQ(reinterpret_cast<std::uint64_t>(next), target + kRelayPatchSize);
        std::uint8_t after[12];
        std::memcpy(after, reinterpret_cast<const void*>(next), sizeof after);
        const EntryPlan plan = PlanEntryPatch(target, target, PatchOwner::Bare);
        EXPECT_EQ(plan.form, row.form) << HookFormName(plan.form);
        EXPECT_EQ(plan.reason, Refusal::EndsInsidePatch) << RefusalText(plan.reason);
        {
            BarePatch patch;
            SaveBarePatchBytes(patch, target, reinterpret_cast<std::uint64_t>(&NoDetour), row.name);
            EXPECT_EQ(ArmBarePatch(patch), row.form != HookForm::Refused);
            EXPECT_EQ(0, std::memcmp(after, reinterpret_cast<const void*>(next), sizeof after))
                << "the next function's bytes, with the bare patch armed";
            EXPECT_EQ(next(nullptr, 4), 5) << "the next function";
            if (patch.patched) EXPECT_TRUE(DisarmBarePatch(patch));
        }
        InlineHook<int(volatile int*, int)> hook(CompiledDetour, &compiledRecord);
        Forwarded<InlineHook<int(volatile int*, int)>>::Reset();
        InstallForwarded(hook, target, row.name);
        EXPECT_EQ(hook.Form(), row.form) << HookFormName(hook.Form());
        EXPECT_EQ(0, std::memcmp(after, reinterpret_cast<const void*>(next), sizeof after))
            << "the next function's bytes, with the record installed";
        EXPECT_EQ(next(nullptr, 4), 5) << "the next function";
        EXPECT_EQ(Call(function, {Pointer::Data, 3, 7}), 7);
    }
}

// The callees a thread waits in below CallsItsCalleeFirst's first bytes.
// Each says it has entered, then waits until `Release()` and returns n. A
// spin returns right into the caller; a wait in the system, with 32 KB of
// its own on the stack, leaves the return address into the caller's first
// bytes far above the held thread's stack pointer, past the system's wait
// frames and that buffer.
std::atomic<bool> entered{false};
std::atomic<bool> released{false};
HANDLE releasedEvent;

void Release() {
    released = true;
    SetEvent(releasedEvent);
}

int SpinsUntilReleased(volatile int*, int n) {
    entered = true;
    while (!released) {
    }
    return n;
}

int WaitsDeepInTheSystem(volatile int* p, int n) {
    volatile char buffer[32 * 1024];
    for (std::size_t at = 0; at < sizeof buffer; at += 512)
        buffer[at] = static_cast<char>(at / 512 + n);
    entered = true;
    WaitForSingleObject(releasedEvent, INFINITE);
    return n + (p ? 0 : buffer[sizeof buffer - 512] - buffer[0] - 63);
}

// A thread waiting in the callee of `sub rsp, 28h; call` returns to byte 9,
// inside the 12 bytes the patch replaces: that patch must not be written
// under it, however deep in its stack that return address lies. The 5-byte
// relay (bytes 0-4) leaves the return site alone, and is taken at once,
// without waiting for the thread, which comes back into the function's own
// bytes; calls made after the install run through the relay. A thread that
// leaves after 10 ms may be gone by the hold: then either form is right.
TEST(ReturnSites, AReturnSiteInTheReplacedBytesMakesTheHookTakeTheRelay) {
    HMODULE module = LoadLibraryW(BesideProgram(L"msvc_shapes.dll").c_str());
    ASSERT_NE(module, nullptr);
    const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, "CallsItsCalleeFirst"));
    auto* callee = reinterpret_cast<ShapeFn volatile*>(GetProcAddress(module, "firstCallee"));
    ASSERT_NE(function, nullptr);
    ASSERT_NE(callee, nullptr);
    const auto* code = reinterpret_cast<const std::uint8_t*>(function);
    const std::uint8_t shape[] = {0x48, 0x83, 0xEC, 0x28, 0xE8};
    ASSERT_EQ(0, std::memcmp(code, shape, sizeof shape)) << "the compiler emitted another shape";
    const auto target = reinterpret_cast<std::uint64_t>(function);
    std::uint8_t original[12];
    std::memcpy(original, code, sizeof original);

    struct Row {
        const char* what;
        ShapeFn callee;
        DWORD releaseAfterMs; // INFINITE: only once the install has returned
    };
    const Row rows[] = {
        {"parked in a spin", SpinsUntilReleased, INFINITE},
        {"in a spin for 10 ms", SpinsUntilReleased, 10},
        {"parked in a wait deep in the system", WaitsDeepInTheSystem, INFINITE},
        {"in a wait deep in the system for 10 ms", WaitsDeepInTheSystem, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        *callee = row.callee;
        releasedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(releasedEvent, nullptr);
        entered = false;
        released = false;
        std::atomic<int> result{0};
        std::thread waiter([&] { result = function(nullptr, 5); });
        while (!entered) {
        }
        std::thread releaser([&] {
            if (row.releaseAfterMs == INFINITE) return;
            Sleep(row.releaseAfterMs);
            Release();
        });
        {
            InlineHook<int(volatile int*, int)> hook(CompiledDetour, &compiledRecord);
            Forwarded<InlineHook<int(volatile int*, int)>>::Reset();
            int befores = 0;
            Forwarded<InlineHook<int(volatile int*, int)>>::before = [&](volatile int*&, int&) {
                ++befores;
            };
            const std::uint64_t holds = ThreadHoldCount();
            hook.Install(target, "CallsItsCalleeFirst",
                         Forwarded<InlineHook<int(volatile int*, int)>>::Callbacks());
            EXPECT_TRUE(hook.Installed());
            if (row.releaseAfterMs == INFINITE || hook.Form() != HookForm::Patch) {
                EXPECT_EQ(hook.Form(), HookForm::Relay) << HookFormName(hook.Form());
                EXPECT_EQ(hook.PatchLength(), 5u);
                EXPECT_EQ(0, std::memcmp(code + 5, original + 5, sizeof original - 5))
                    << "the return site's bytes are the function's own";
                EXPECT_EQ(ThreadHoldCount(), holds + 2)
                    << "not waited for: one hold found it, one wrote the relay";
            }
            Release();
            waiter.join();
            releaser.join();
            EXPECT_EQ(result, 6) << "the waiting thread came back to the function's own code";
            *callee = SpinsUntilReleased;
            EXPECT_EQ(function(nullptr, 1), 2) << "a call after the install";
            EXPECT_EQ(befores, 1) << "through the relay";
        }
        CloseHandle(releasedEvent);
        EXPECT_EQ(0, std::memcmp(code, original, sizeof original));
    }
}

// A cold part split off the function, its unwind entry chained to the
// function's after an odd number of codes (tests/shapes/unwind_shapes.S),
// branches back into the first bytes. Back to byte 11, the 12-byte patch
// would lie under it, so the function takes the 5-byte one. Back to byte 4,
// inside either patch, a whole copy would leave the cold part, which runs
// from the original, jumping into the patched bytes, so the function is not
// hooked, its bytes left as they are. Either way both paths compute as
// unhooked.
TEST(ChainedParts, ABranchFromAColdPartIntoTheFirstBytesKeepsThemInPlace) {
    struct Row {
        const char* function;
        HookForm form;
        std::size_t patchLength;
    };
    const Row rows[] = {{"ChainedCold", HookForm::Relay, 5},
                        {"ColdIntoHead", HookForm::Refused, 0}};
    for (const wchar_t* file : {L"msvc_shapes.dll", L"msvc_shapes_far.dll"}) {
        HMODULE module = LoadLibraryW(BesideProgram(file).c_str());
        ASSERT_NE(module, nullptr);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.function);
            const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, row.function));
            ASSERT_NE(function, nullptr);
            ASSERT_EQ(function(nullptr, 0), 0);
            ASSERT_EQ(function(nullptr, 5), 15);
            InlineHook<int(volatile int*, int)> hook(CompiledDetour, &compiledRecord);
            int befores = 0;
            using Slots = Forwarded<InlineHook<int(volatile int*, int)>>;
            Slots::Reset();
            Slots::before = [&](volatile int*&, int&) { ++befores; };
            std::uint8_t before[12];
            std::memcpy(before, reinterpret_cast<const void*>(function), sizeof before);
            InstallForwarded(hook, reinterpret_cast<std::uint64_t>(function), row.function);
            const bool refused = row.form == HookForm::Refused;
            ASSERT_EQ(hook.Installed(), !refused);
            EXPECT_EQ(hook.Form(), row.form);
            if (refused) {
                EXPECT_EQ(hook.Reason(), Refusal::BranchIntoHead) << RefusalText(hook.Reason());
                EXPECT_EQ(0, std::memcmp(before, reinterpret_cast<const void*>(function), 12))
                    << "nothing written";
            }
            EXPECT_EQ(hook.PatchLength(), row.patchLength);
            EXPECT_EQ(function(nullptr, 0), 0);
            EXPECT_EQ(function(nullptr, 5), 15) << "through the cold part";
            EXPECT_EQ(befores, refused ? 0 : 2);
        }
    }
}

// A leaf without an unwind entry whose jump goes to the function right
// after it (tests/shapes/unwind_shapes.S): that function's unwind entry
// says its bytes are its own, so the leaf takes the 5-byte patch over its
// own 7 bytes and the next function is left whole.
TEST(OtherFunctionsEntries, ALeafsJumpIntoTheNextFunctionLeavesThatFunctionWhole) {
    for (const wchar_t* file : {L"msvc_shapes.dll", L"msvc_shapes_far.dll"}) {
        HMODULE module = LoadLibraryW(BesideProgram(file).c_str());
        ASSERT_NE(module, nullptr);
        const auto leaf = reinterpret_cast<ShapeFn>(GetProcAddress(module, "TailIntoNext"));
        const auto next = reinterpret_cast<ShapeFn>(GetProcAddress(module, "NextWithEntry"));
        ASSERT_NE(leaf, nullptr);
        ASSERT_NE(next, nullptr);
        ASSERT_EQ(reinterpret_cast<std::uint64_t>(next) - reinterpret_cast<std::uint64_t>(leaf), 7u)
            << "the next function right after the leaf";
        std::uint8_t nextBytes[8];
        std::memcpy(nextBytes, reinterpret_cast<const void*>(next), sizeof nextBytes);
        {
            InlineHook<int(volatile int*, int)> hook(CompiledDetour, &compiledRecord);
            int befores = 0;
            using Slots = Forwarded<InlineHook<int(volatile int*, int)>>;
            Slots::Reset();
            Slots::before = [&](volatile int*&, int&) { ++befores; };
            InstallForwarded(hook, reinterpret_cast<std::uint64_t>(leaf), "TailIntoNext");
            ASSERT_TRUE(hook.Installed());
            EXPECT_EQ(hook.PatchLength(), 5u);
            EXPECT_EQ(0,
                      std::memcmp(reinterpret_cast<const void*>(next), nextBytes, sizeof nextBytes))
                << "the next function's bytes";
            EXPECT_EQ(next(nullptr, 4), 5);
            EXPECT_EQ(leaf(nullptr, 4), 5);
            EXPECT_EQ(befores, 1);
        }
    }
}

// Whether `code` gives `reg` two different addresses by `lea reg, [rip+X]`
// before its first indirect jump.
bool LeasTwoAddressesInto(const std::uint8_t* code, ZydisRegister reg) {
    std::uint64_t first = 0;
    bool twice = false;
    Walk(code, [&](const ZydisDecodedInstruction& i, const ZydisDecodedOperand* ops,
                   std::size_t at) {
        if (i.mnemonic == ZYDIS_MNEMONIC_LEA && ops[0].reg.value == reg &&
            ops[1].mem.base == ZYDIS_REGISTER_RIP) {
            std::uint64_t to = 0;
            ZydisCalcAbsoluteAddress(&i, &ops[1], reinterpret_cast<std::uint64_t>(code + at), &to);
            if (first && to != first) twice = true;
            if (!first) first = to;
        }
        return !(i.mnemonic == ZYDIS_MNEMONIC_JMP && ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER);
    });
    return twice;
}

// The switch after a call as clang emits it for the MSVC ABI: `lea rcx,
// noted; call ...; lea rcx, table`. What rcx held for the call says nothing
// of the table: the walk reads the table through rcx's latest address, as
// many entries as its compare (`cmp eax, 4; ja`) lets through, each a case
// of the function's own.
TEST(SwitchTables, ABaseRegisterThatHeldAnotherAddressFirstStillNamesItsTable) {
    for (const wchar_t* file : {L"msvc_shapes.dll", L"msvc_shapes_far.dll"}) {
        HMODULE module = LoadLibraryW(BesideProgram(file).c_str());
        ASSERT_NE(module, nullptr);
        const auto* code =
            reinterpret_cast<const std::uint8_t*>(GetProcAddress(module, "SwitchAfterACall"));
        ASSERT_NE(code, nullptr);
        ASSERT_TRUE(LeasTwoAddressesInto(code, ZYDIS_REGISTER_RCX))
            << "the compiler emitted another shape";
        const auto target = reinterpret_cast<std::uint64_t>(code);
        Reader reader;
        ASSERT_TRUE(InitReader(reader));
        const FunctionExtent extent = FindFunctionExtent(target);
        ASSERT_TRUE(extent.known);
        auto flow = std::make_unique<FunctionFlow>();
        EXPECT_EQ(WalkFunctionFlow(reader, target, extent, *flow), FlowStop::Done);
        ASSERT_EQ(flow->tableCount, 1u) << "the jump through rax read as a tail call";
        EXPECT_TRUE(flow->tables[0].bounded);
        EXPECT_EQ(flow->tables[0].count, 5u) << "cases 0 to 4";
        for (std::size_t k = 0; k < flow->targetCount; ++k) {
            EXPECT_GT(flow->targets[k], target + 12);
            EXPECT_LT(flow->targets[k], extent.main.end);
            EXPECT_TRUE(IsFlowStart(*flow, flow->targets[k])) << "each case is followed";
        }
        for (std::size_t j = 0; j < flow->targetCount; ++j)
            for (std::size_t k = j + 1; k < flow->targetCount; ++k)
                EXPECT_NE(flow->targets[j], flow->targets[k]) << "five cases of their own";
    }
}

// The table `lea reg, [rip+X]` names within `code`'s first bytes, after
// it zeroes a register (`xor r32, r32`) and before any compare: a switch
// index that starts at 0 and is not guarded.
std::uint64_t TableAfterZeroedIndex(const std::uint8_t* code) {
    bool zeroed = false, compared = false;
    std::uint64_t table = 0;
    Walk(code,
         [&](const ZydisDecodedInstruction& i, const ZydisDecodedOperand* ops, std::size_t at) {
             if (i.mnemonic == ZYDIS_MNEMONIC_XOR && ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                 ops[0].reg.value == ops[1].reg.value)
                 zeroed = true;
             if (i.mnemonic == ZYDIS_MNEMONIC_CMP) compared = true;
             if (zeroed && !compared && i.mnemonic == ZYDIS_MNEMONIC_LEA &&
                 ops[1].mem.base == ZYDIS_REGISTER_RIP)
                 ZydisCalcAbsoluteAddress(&i, &ops[1], reinterpret_cast<std::uint64_t>(code + at),
                                          &table);
             return !table && at < 16;
         });
    return table;
}

// A state machine's switch whose index is zeroed at the entry and masked
// on each way back to its loop (StartsInStateZero): the entry's path alone
// would give its table one entry. Every one of its four cases is followed,
// and the table is not taken for one of fewer entries.
TEST(SwitchTables, AnIndexZeroedOnOnePathDoesNotBoundTheTable) {
    for (const wchar_t* file : {L"msvc_shapes.dll", L"msvc_shapes_far.dll"}) {
        HMODULE module = LoadLibraryW(BesideProgram(file).c_str());
        ASSERT_NE(module, nullptr);
        const auto* code =
            reinterpret_cast<const std::uint8_t*>(GetProcAddress(module, "StartsInStateZero"));
        ASSERT_NE(code, nullptr);
        const std::uint64_t table = TableAfterZeroedIndex(code);
        ASSERT_NE(table, 0u) << "the compiler emitted another shape";
        const auto target = reinterpret_cast<std::uint64_t>(code);
        Reader reader;
        ASSERT_TRUE(InitReader(reader));
        const FunctionExtent extent = FindFunctionExtent(target);
        auto flow = std::make_unique<FunctionFlow>();
        EXPECT_EQ(WalkFunctionFlow(reader, target, extent, *flow), FlowStop::Done);
        for (int k = 0; k < 4; ++k) {
            std::int32_t entry = 0;
            std::memcpy(&entry, reinterpret_cast<const void*>(table + 4 * k), sizeof entry);
            EXPECT_TRUE(IsFlowStart(*flow, table + entry)) << "case " << k << " followed";
        }
        for (std::size_t k = 0; k < flow->tableCount; ++k)
            if (flow->tables[k].bounded) EXPECT_GE(flow->tables[k].count, 4u);
    }
}

// What the walk takes each function's one table for: bounded by its guard
// (a byte compare, widened by `movzx` on the way to the load), or not
// bounded where another path joins after the guard (the hand-made state
// machines, whose loop head lies between a mask and the dispatch): then at
// least its four cases are read.
TEST(SwitchTables, AGuardBoundsItsTableOnlyWhereEveryPathPassesIt) {
    struct Row {
        const char* name;
        bool bounded;
        std::size_t count; // exactly when bounded, at least otherwise
    };
    const Row rows[] = {
        {"SwitchOnAByte", true, 6}, {"MaskedAtEntry", false, 4}, {"StateAtByte3", false, 4}};
    HMODULE module = LoadLibraryW(BesideProgram(L"msvc_shapes.dll").c_str());
    ASSERT_NE(module, nullptr);
    Reader reader;
    ASSERT_TRUE(InitReader(reader));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto target = reinterpret_cast<std::uint64_t>(GetProcAddress(module, row.name));
        ASSERT_NE(target, 0u);
        auto flow = std::make_unique<FunctionFlow>();
        EXPECT_EQ(WalkFunctionFlow(reader, target, FindFunctionExtent(target), *flow),
                  FlowStop::Done);
        ASSERT_EQ(flow->tableCount, 1u);
        EXPECT_EQ(flow->tables[0].bounded, row.bounded);
        if (row.bounded) EXPECT_EQ(flow->tables[0].count, row.count);
        if (!row.bounded) EXPECT_GE(flow->tables[0].count, row.count);
    }
}

// Shapes written by hand (tests/shapes/unwind_shapes.S), whose switch
// cases go back into the first bytes: a leaf whose switch base register
// held another address first, copied whole, so that the copy must run its
// own table and cases; a function whose table lies 4,032 bytes on, past the
// next function, which its whole copy must not take in; one whose table's
// address comes from data, and one that adds its entry with a `lea`, which
// no copy can follow (each runs in place); one whose switch is reached
// only by paths that branched off past the register states kept, its base
// given once at the entry, still read (the 5-byte patch leaves its loop at
// byte 9 alone); and a leaf with bytes no decoder reads on the path met
// first, whose switch must still be seen (it runs in place); two jumps
// through tables of function pointers as MSVC emits them (through the
// image base, through an object's handlers), tail calls; and a table of
// its own cases through a base read from data, on a jump marked as leaving,
// which is still read as its own (it runs in place). State
// machines whose dispatch has no guard, their index masked or zeroed on
// the path met first and masked again in cases that jump back (at byte 16
// and byte 3): their tables are not bounded by that one path, so their
// cases are all followed, and the case back into the first bytes keeps each
// in place. A switch whose base register got a `lea` once and a load from
// data (before the switch, or in a case the walk meets after reading the
// table), reached only by paths past the states kept, names no table for
// sure: it runs in place; so does a jump through a register that the paths
// reaching it know nothing of, and a switch only a straight read of the
// function's extent sees (the walk stopped before it, with more branches
// open than it keeps). A table right after the next function, a leaf, is
// not taken into the whole copy. Each computes as unhooked, hooked, and
// copied whole, while another thread calls it as it is hooked and unhooked.
TEST(HandWrittenShapes, EachRunsHookedAsUnhookedInTheFormItsSwitchNeeds) {
    struct Row {
        const char* name;
        Form form;
        const char* next; // the function after it, which a copy must leave out
        std::vector<Input> inputs;
    };
    const Row rows[] = {
        {"SwitchReusingItsBase",
         Form::Whole,
         nullptr,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 6}}},
        {"TableFarAway",
         Form::Whole,
         "AfterTableFarAway",
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 7}}},
        {"SwitchThroughAStoredBase",
         Form::Refused,
         nullptr,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 6}}},
        {"SwitchAddingWithLea",
         Form::Refused,
         nullptr,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 6}}},
        {"SwitchAfterManyPaths",
         Form::Relayed,
         nullptr,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 6}}},
        {"UndecodableBeforeSwitch",
         Form::Refused,
         nullptr,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 6}}},
        {"MaskedAtEntry",
         Form::Refused,
         nullptr,
         {{Pointer::Counter, 3, 10}, {Pointer::Four, 3, 14}}},
        {"StateAtByte3",
         Form::Refused,
         nullptr,
         {{Pointer::Counter, 3, 9}, {Pointer::Four, 3, 16}}},
        {"StaleBaseAfterManyPaths",
         Form::Refused,
         nullptr,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 6}}},
        {"BaseReloadedInACase",
         Form::Refused,
         nullptr,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 6}}},
        {"JumpAfterManyPaths",
         Form::Refused,
         nullptr,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 6}}},
        {"SwitchPastManyBranches",
         Form::Refused,
         nullptr,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 6}}},
        {"TableAfterALeaf",
         Form::Whole,
         "LeafBeforeTable",
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 7}}},
        // Tables of function pointers as MSVC lays them out: their jumps
        // are tail calls, and the 12-byte patch is taken.
        {"DispatchImageRelative",
         Form::Relocated,
         nullptr,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 7}}},
        {"DispatchThroughSlot",
         Form::Relocated,
         nullptr,
         {{Pointer::Object, 3, 32}, {Pointer::Object, 5, 52}}},
        // A table of other functions through a pointer stored in data: a
        // tail call only on a jump marked as leaving.
        {"DispatchThroughStoredTable",
         Form::Refused,
         nullptr,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 7}}},
        {"DispatchThroughStoredTableMarked",
         Form::Relocated,
         nullptr,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 7}}},
        // A table of its own cold part's code: not hooked.
        {"DispatchIntoCold",
         Form::Refused,
         nullptr,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 7}}},
        // A table of its own cases through a base read from data, its jump
        // marked as leaving: no tail call, a table it cannot read.
        {"SwitchThroughStoredPointers",
         Form::Refused,
         nullptr,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 6}}},
        // The same through a base spilled to the stack and read back: no
        // data it was given, a table it cannot read.
        {"SwitchThroughSpilledBase",
         Form::Refused,
         nullptr,
         {{Pointer::Counter, 3, 6}, {Pointer::Four, 3, 6}}},
        // Two tables meet at one jump, the one the walk meets second with a
        // case at byte 4: a table it cannot read.
        {"JoinedDispatch",
         Form::Refused,
         nullptr,
         {{Pointer::Counter, 3, 12}, {Pointer::Four, 3, 7}}},
        // Nine chained parts, more than are kept: the ninth comes back into
        // the first bytes (through a table, or a branch) where no form's
        // check sees it, and no wait covers a thread running there. Not
        // hooked, nothing written.
        {"NinePartsIntoHead",
         Form::Refused,
         nullptr,
         {{Pointer::Counter, 3, 5}, {Pointer::Four, 3, 7}}},
        {"NinePartsColdIntoHead",
         Form::Refused,
         nullptr,
         {{Pointer::Null, 0, 0}, {Pointer::Null, 5, 15}}},
    };
    for (const wchar_t* file : {L"msvc_shapes.dll", L"msvc_shapes_far.dll"}) {
        HMODULE module = LoadLibraryW(BesideProgram(file).c_str());
        ASSERT_NE(module, nullptr);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, row.name));
            ASSERT_NE(function, nullptr);
            const auto target = reinterpret_cast<std::uint64_t>(function);
            for (const Input& in : row.inputs)
                ASSERT_EQ(Call(function, in), in.expected) << "unhooked, n = " << in.n;
            if (row.next) {
                const auto next = reinterpret_cast<std::uint64_t>(GetProcAddress(module, row.next));
                ASSERT_NE(next, 0u);
                const Trampoline t = BuildTrampoline(target, 12, 0);
                ASSERT_TRUE(t.whole);
                EXPECT_LE(t.copyEnd, next)
                    << "the copy ran on past its function, by " << t.copyEnd - target << " bytes";
            }
            {
                InlineHook<int(volatile int*, int)> hook(CompiledDetour, &compiledRecord);
                int befores = 0;
                using Slots = Forwarded<InlineHook<int(volatile int*, int)>>;
                Slots::Reset();
                Slots::before = [&](volatile int*&, int&) { ++befores; };
                if (row.form == Form::Refused) {
                    std::uint8_t before[16];
                    std::memcpy(before, reinterpret_cast<const void*>(target), sizeof before);
                    hook.Install(target, row.name, {});
                    EXPECT_FALSE(hook.Installed());
                    EXPECT_EQ(hook.Form(), HookForm::Refused);
                    EXPECT_NE(hook.Reason(), Refusal::None);
                    EXPECT_EQ(0, std::memcmp(before, reinterpret_cast<const void*>(target),
                                             sizeof before));
                    for (const Input& in : row.inputs)
                        EXPECT_EQ(Call(function, in), in.expected) << "refused, n = " << in.n;
                    EXPECT_EQ(befores, 0);
                    continue;
                }
                InstallForwarded(hook, target, row.name);
                ASSERT_TRUE(hook.Installed());
                EXPECT_EQ(hook.Form(), EngineForm(row.form));
                EXPECT_EQ(hook.PatchLength(), row.form == Form::Relayed ? 5u : 12u);
                for (const Input& in : row.inputs)
                    EXPECT_EQ(Call(function, in), in.expected) << "hooked, n = " << in.n;
                EXPECT_EQ(befores, static_cast<int>(row.inputs.size()));
            }
            if (row.form == Form::Refused) continue;
            HookOverAndOverWhileCalled(function, row.inputs.front(), row.name);
        }
    }
}

// A cold part chained to the function waits for p[1] and goes back to
// byte 2 (tests/shapes/unwind_shapes.S): no patch leaves byte 2 in place and
// no copy keeps the cold part's branch. A hook record is refused there,
// writing nothing. A bare patch is lifted around each call, each write with
// the threads held, and a thread waiting in the cold part would jump into
// the patch once released: parked there, the patch is not armed; waiting
// only a while, the write waits for it and then goes ahead, its patch the
// 5-byte jump to a relay.
BarePatch coldPatch;
int coldBareCalls = 0;
int ColdBareDetour(volatile int* p, int n) {
    ++coldBareCalls;
    if (!DisarmBarePatch(coldPatch)) return -1;
    const int result = reinterpret_cast<ShapeFn>(BarePatchOriginal(coldPatch))(p, n);
    ArmBarePatch(coldPatch);
    return result;
}

TEST(ChainedParts, AWriteWaitsForAThreadInAColdPartThatComesBackIntoThePatch) {
    HMODULE module = LoadLibraryW(BesideProgram(L"msvc_shapes.dll").c_str());
    ASSERT_NE(module, nullptr);
    const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, "ColdPartSpinsBack"));
    ASSERT_NE(function, nullptr);
    const auto target = reinterpret_cast<std::uint64_t>(function);
    const auto* code = reinterpret_cast<const std::uint8_t*>(function);
    std::uint8_t original[12];
    std::memcpy(original, code, sizeof original);
    volatile int idle[2] = {0, 0};
    ASSERT_EQ(function(idle, 4), 5);
    {
        InlineHook<int(volatile int*, int)> hook(CompiledDetour, &compiledRecord);
        Forwarded<InlineHook<int(volatile int*, int)>>::Reset();
        InstallForwarded(hook, target, "ColdPartSpinsBack");
        EXPECT_FALSE(hook.Installed()) << "a record is never run in place";
        EXPECT_EQ(hook.Form(), HookForm::Refused);
        EXPECT_EQ(hook.Reason(), Refusal::BranchIntoHead) << RefusalText(hook.Reason());
        EXPECT_EQ(0, std::memcmp(code, original, sizeof original));
        EXPECT_EQ(function(idle, 4), 5) << "callable as before";
    }

    struct Row {
        const char* what;
        DWORD releaseAfterMs; // INFINITE: only once the arm has returned
        bool armed;
    };
    const Row rows[] = {{"parked in the cold part", INFINITE, false},
                        {"in the cold part for 10 ms", 10, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        volatile int flags[2] = {1, 0};
        std::atomic<int> result{0};
        std::thread waiter([&] { result = function(flags, 4); });
        Sleep(20); // in the cold part
        std::thread releaser([&] {
            if (row.releaseAfterMs == INFINITE) return;
            Sleep(row.releaseAfterMs);
            flags[1] = 1;
        });
        coldPatch = BarePatch{};
        coldBareCalls = 0;
        SaveBarePatchBytes(coldPatch, target, reinterpret_cast<std::uint64_t>(&ColdBareDetour),
                           "ColdPartSpinsBack");
        ASSERT_EQ(coldPatch.form, HookForm::Lifted);
        EXPECT_EQ(coldPatch.length, 5u) << "one instruction, to a relay within reach";
        EXPECT_EQ(ArmBarePatch(coldPatch), row.armed);
        if (!row.armed) EXPECT_EQ(0, std::memcmp(code, original, sizeof original));
        if (row.armed) EXPECT_EQ(code[0], 0xE9) << "jmp rel32";
        flags[1] = 1;
        waiter.join();
        releaser.join();
        EXPECT_EQ(result, 6) << "the waiting thread came back to the function's own code";
        volatile int again[2] = {1, 1};
        EXPECT_EQ(function(again, 4), 6) << "a call after the arm, through the cold part";
        EXPECT_EQ(coldBareCalls, row.armed ? 1 : 0);
        EXPECT_TRUE(DisarmBarePatch(coldPatch));
        EXPECT_EQ(0, std::memcmp(code, original, sizeof original));
    }
}

// The first EIP-relative (67-prefixed) operand in the first bytes of
// `code`: where its displacement lies and where its instruction ends.
bool FindEipOperand(const std::uint8_t* code, std::size_t* field, std::size_t* end) {
    bool found = false;
    Walk(code, [&](const ZydisDecodedInstruction& i, const ZydisDecodedOperand* ops,
                   std::size_t at) {
        for (std::size_t k = 0; k < i.operand_count_visible && !found; ++k)
            if (ops[k].type == ZYDIS_OPERAND_TYPE_MEMORY && ops[k].mem.base == ZYDIS_REGISTER_EIP) {
                *field = at + i.raw.disp.offset;
                *end = at + i.length;
                found = i.raw.disp.size == 32;
            }
        return !found && at < 12;
    });
    return found;
}

// A 32-bit value placed below 4 GB, where an EIP-relative operand reaches it
// from wherever its instruction lies.
volatile int* PlaceBelow4GB(int value) {
    for (std::uint64_t at = 0x10000000; at < 0xFFFF0000; at += 0x10000) {
        void* block = VirtualAlloc(reinterpret_cast<void*>(at), 0x1000, MEM_RESERVE | MEM_COMMIT,
                                   PAGE_READWRITE);
        if (!block) continue;
        auto* placed = static_cast<volatile int*>(block);
        *placed = value;
        return placed;
    }
    return nullptr;
}

// Points the EIP-relative operand of the function at `code` to `to`: the
// displacement that gives its 32 bits from the instruction's end.
bool PointEipOperandAt(const std::uint8_t* code, std::uint64_t to) {
    std::size_t field = 0, end = 0;
    if (!FindEipOperand(code, &field, &end)) return false;
    const auto next = static_cast<std::uint32_t>(reinterpret_cast<std::uint64_t>(code) + end);
    const std::uint32_t displacement = static_cast<std::uint32_t>(to) - next;
    DWORD previous = 0;
    auto* at = const_cast<std::uint8_t*>(code) + field;
    if (!VirtualProtect(at, 4, PAGE_EXECUTE_READWRITE, &previous)) return false;
    std::memcpy(at, &displacement, sizeof displacement);
    VirtualProtect(at, 4, previous, &previous);
    FlushInstructionCache(GetCurrentProcess(), at, 4);
    return true;
}

// An EIP-relative load (tests/shapes/unwind_shapes.S) moved into a slot, or
// copied with its whole function, is given the displacement that reaches
// the same 32-bit address from there: it reads the same value as unhooked,
// also while another thread calls it as it is hooked and unhooked.
TEST(EipRelativeOperands, AreRetargetedToTheSame32BitAddress) {
    constexpr int kValue = 1000;
    volatile int* value = PlaceBelow4GB(kValue);
    ASSERT_NE(value, nullptr) << "no page free below 4 GB";
    struct Row {
        const char* name;
        Form form;
        std::vector<Input> inputs;
    };
    const Row rows[] = {
        {"EipRelativeLoad", Form::Relocated, {{Pointer::Null, 3, kValue + 3}}},
        {"EipRelativeLoop",
         Form::Whole,
         {{Pointer::Counter, 3, 3 * kValue + 3}, {Pointer::Four, 3, kValue + 3}}},
    };
    for (const wchar_t* file : {L"msvc_shapes.dll", L"msvc_shapes_far.dll"}) {
        HMODULE module = LoadLibraryW(BesideProgram(file).c_str());
        ASSERT_NE(module, nullptr);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, row.name));
            ASSERT_NE(function, nullptr);
            const auto target = reinterpret_cast<std::uint64_t>(function);
            ASSERT_TRUE(PointEipOperandAt(reinterpret_cast<const std::uint8_t*>(function),
                                          reinterpret_cast<std::uint64_t>(value)))
                << "no EIP-relative operand in the first bytes";
            for (const Input& in : row.inputs)
                ASSERT_EQ(Call(function, in), in.expected) << "unhooked, n = " << in.n;
            {
                InlineHook<int(volatile int*, int)> hook(CompiledDetour, &compiledRecord);
                int befores = 0;
                using Slots = Forwarded<InlineHook<int(volatile int*, int)>>;
                Slots::Reset();
                Slots::before = [&](volatile int*&, int&) { ++befores; };
                InstallForwarded(hook, target, row.name);
                ASSERT_TRUE(hook.Installed());
                EXPECT_EQ(hook.Form(),
                          row.form == Form::Whole ? HookForm::WholeCopy : HookForm::Patch);
                for (const Input& in : row.inputs)
                    EXPECT_EQ(Call(function, in), in.expected) << "hooked, n = " << in.n;
                EXPECT_EQ(befores, static_cast<int>(row.inputs.size()));
            }
            HookOverAndOverWhileCalled(function, row.inputs.front(), row.name);
        }
    }
    VirtualFree(const_cast<int*>(value), 0, MEM_RELEASE);
}

// A loop back to byte 2 leaves only a whole copy; its cold part goes back
// to code of the body that only the cold part reaches (tests/shapes/
// unwind_shapes.S), which the copy has unchanged, its data read relative to
// where it lies. A thread waiting there when the patch is written runs on
// in the original, where nothing comes back into the patch, and adds the
// original's data.
TEST(ChainedParts, AThreadInCodeOnlyAColdPartReachesRunsOnInTheOriginal) {
    HMODULE module = LoadLibraryW(BesideProgram(L"msvc_shapes.dll").c_str());
    ASSERT_NE(module, nullptr);
    const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, "ColdReentersBody"));
    ASSERT_NE(function, nullptr);
    const auto target = reinterpret_cast<std::uint64_t>(function);
    volatile int idle[2] = {0, 0};
    ASSERT_EQ(function(idle, 4), 6);
    volatile int flags[2] = {1, 0};
    std::atomic<int> result{0};
    std::thread waiter([&] { result = function(flags, 4); });
    Sleep(20); // in the code the cold part goes back to
    {
        InlineHook<int(volatile int*, int)> hook(CompiledDetour, &compiledRecord);
        int befores = 0;
        using Slots = Forwarded<InlineHook<int(volatile int*, int)>>;
        Slots::Reset();
        Slots::before = [&](volatile int*&, int&) { ++befores; };
        InstallForwarded(hook, target, "ColdReentersBody");
        EXPECT_TRUE(hook.Installed());
        EXPECT_EQ(hook.Form(), HookForm::WholeCopy) << HookFormName(hook.Form());
        flags[1] = 1;
        waiter.join();
        EXPECT_EQ(result, 106) << "the waiting thread read the original's data";
        volatile int again[2] = {1, 1};
        EXPECT_EQ(function(again, 4), 106) << "a call after the install, through the cold part";
        EXPECT_EQ(befores, 1);
    }
}

// A module whose headers were damaged in memory (its NT headers said to lie
// past the image, where nothing is mapped): where a leaf's code ends is then
// not read from them, and the leaf is still hooked as its code allows.
TEST(DamagedHeaders, ALeafInAModuleWhoseHeadersPointNowhereIsStillHooked) {
    HMODULE module = LoadLibraryW(BesideProgram(L"msvc_shapes_far.dll").c_str());
    ASSERT_NE(module, nullptr);
    const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, "SwitchReusingItsBase"));
    ASSERT_NE(function, nullptr);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        reinterpret_cast<std::uint8_t*>(module) + dos->e_lfanew);
    const LONG original = dos->e_lfanew;
    const LONG nowhere = static_cast<LONG>(nt->OptionalHeader.SizeOfImage + 0x100000);
    MEMORY_BASIC_INFORMATION region;
    ASSERT_TRUE(
        VirtualQuery(reinterpret_cast<std::uint8_t*>(module) + nowhere, &region, sizeof region));
    ASSERT_NE(region.State, static_cast<DWORD>(MEM_COMMIT)) << "something is mapped there";
    DWORD previous = 0;
    ASSERT_TRUE(VirtualProtect(dos, sizeof *dos, PAGE_READWRITE, &previous));
    dos->e_lfanew = nowhere;
    bool installed = false;
    HookForm form = HookForm::Refused;
    int hooked = 0;
    {
        InlineHook<int(volatile int*, int)> hook(CompiledDetour, &compiledRecord);
        Forwarded<InlineHook<int(volatile int*, int)>>::Reset();
        InstallForwarded(hook, reinterpret_cast<std::uint64_t>(function), "SwitchReusingItsBase");
        installed = hook.Installed();
        form = hook.Form();
        hooked = Call(function, {Pointer::Four, 3, 6});
    }
    dos->e_lfanew = original;
    VirtualProtect(dos, sizeof *dos, previous, &previous);
    EXPECT_TRUE(installed);
    EXPECT_EQ(form, HookForm::WholeCopy) << "copied whole as before";
    EXPECT_EQ(hooked, 6);
}

// VellCheck plans from the game file mapped as an image without being run:
// its import slots hold their names' entries, not addresses. A function that
// only a whole copy with handler tables of its own can take is planned there
// as in the running module (its tables, its handler known by the import's
// name, the copy built and registered beside the mapped image), and so are
// the forms its handler's tables let a function with a handler take.
TEST(MappedImages, FunctionsWithAHandlerOfTheirOwnArePlannedAsWhenLoaded) {
    const std::wstring file = BesideProgram(L"msvc_shapes.dll");
    const std::wstring copy = BesideProgram(L"msvc_shapes_mapped.dll");
    ASSERT_TRUE(CopyFileW(file.c_str(), copy.c_str(), FALSE));
    HMODULE loaded = LoadLibraryW(file.c_str());
    HMODULE mapped = LoadLibraryExW(copy.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(mapped, nullptr);
    const struct {
        const char* name;
        HookForm form;
    } rows[] = {
        {"TriesThenGoesBack", HookForm::WholeCopy},
        {"FinallyThenGoesBack", HookForm::WholeCopy},
        {"CatchesThenGoesBack", HookForm::WholeCopy},
        {"CatchesTheSecondThenGoesBack", HookForm::WholeCopy},
        {"ReadsThenTries", HookForm::Patch},
        {"CatchesItsOwnFault", HookForm::Relay},
    };
    const auto detour = reinterpret_cast<std::uint64_t>(&NoDetour);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto inLoaded = reinterpret_cast<std::uint64_t>(GetProcAddress(loaded, row.name));
        const auto inMapped = reinterpret_cast<std::uint64_t>(GetProcAddress(mapped, row.name));
        ASSERT_TRUE(inLoaded && inMapped);
        const EntryPlan running = PlanEntryPatch(inLoaded, detour, PatchOwner::Record);
        const EntryPlan checked = PlanEntryPatch(inMapped, detour, PatchOwner::Record);
        EXPECT_EQ(running.form, row.form) << HookFormName(running.form);
        EXPECT_EQ(checked.form, running.form) << HookFormName(checked.form);
        EXPECT_EQ(checked.reason, running.reason) << RefusalText(checked.reason);
    }
    FreeLibrary(mapped);
    DeleteFileW(copy.c_str());
}

// A thread found at the write in code of a whole copy's original that only
// the function's handler leads to (its __except block, which the walk does
// not reach) would, in the original, take that block's jump back to byte 4,
// inside the patch. The thread waits in the block until the hook is
// written. Where it carries no address of the original it goes on in the
// copy, as one in the code the walk reached does; where it does (the
// dispatch left the block's address in a register), the write waits for
// it, and gives up: the hook is not installed.
TEST(HandlerOnlyCode, AThreadInAnExceptBlockAtTheWriteGoesOnInTheCopyOrIsWaitedFor) {
    HMODULE module = LoadLibraryW(BesideProgram(L"msvc_shapes.dll").c_str());
    ASSERT_NE(module, nullptr);
    const auto function = reinterpret_cast<ShapeFn>(GetProcAddress(module, "ExceptRetriesAtByte4"));
    auto* go = reinterpret_cast<volatile long*>(GetProcAddress(module, "exceptRetryGo"));
    auto* waits = reinterpret_cast<volatile long*>(GetProcAddress(module, "exceptRetryWaits"));
    auto* clears = reinterpret_cast<volatile long*>(GetProcAddress(module, "exceptRetryClears"));
    auto* fallback =
        reinterpret_cast<volatile int* volatile*>(GetProcAddress(module, "exceptRetryFallback"));
    ASSERT_TRUE(function && go && waits && clears && fallback);
    *fallback = data;
    const struct {
        const char* what;
        bool clearsRegisters;
        bool installed;
    } rows[] = {{"moved into the copy", true, true}, {"waited for", false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        *clears = row.clearsRegisters;
        *go = 1;
        ASSERT_EQ(Call(function, {Pointer::Data, 3, 0}), 7) << "unhooked";
        ASSERT_EQ(Call(function, {Pointer::Unreadable, 3, 0}), 7) << "unhooked, retried";
        *go = 0;
        const long waited = *waits;
        std::atomic<int> result{0};
        std::atomic<bool> returned{false};
        std::thread caller([&] {
            result = Call(function, {Pointer::Unreadable, 3, 0});
            returned = true;
        });
        while (*waits == waited)
            Sleep(1);
        {
            InlineHook<int(volatile int*, int)> hook(CompiledDetour, &compiledRecord);
            Forwarded<InlineHook<int(volatile int*, int)>>::Reset();
            InstallForwarded(hook, reinterpret_cast<std::uint64_t>(function),
                             "ExceptRetriesAtByte4");
            EXPECT_EQ(hook.Installed(), row.installed);
            EXPECT_EQ(hook.Form(), HookForm::WholeCopy) << HookFormName(hook.Form());
            *go = 1;
            for (int k = 0; k < 2000 && !returned; ++k)
                Sleep(1);
            EXPECT_TRUE(returned) << "the retry from the __except block came back";
            EXPECT_EQ(result, 7);
            EXPECT_EQ(Call(function, {Pointer::Unreadable, 3, 0}), 7) << "hooked";
        }
        // Unhooked, a caller lost in the patch's bytes finds its own again.
        caller.join();
    }
    *go = 0;
    *clears = 0;
}

INSTANTIATE_TEST_SUITE_P(Modules, CompiledShapes,
                         ::testing::Values(Module{"msvc_near", L"msvc_shapes.dll"},
                                           Module{"msvc_far", L"msvc_shapes_far.dll"},
                                           Module{"mingw", L"mingw_shapes.dll"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
