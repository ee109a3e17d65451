// A program that dies the way a game does, for the crash line's test: it
// hooks functions of msvc_shapes.dll (the "game") with the engine linked in
// here (the "plug-in"), installs the crash line over a filter of its own
// (the one a game or its loader had set, which ends the process with 42),
// and faults as its first argument says.
//   crash_child CASE LOG_PATH
#include "native/bare_patch.h"
#include "native/crash_line.h"
#include "native/inline_hook.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace {

using namespace Vell;
using ShapeFn = int (*)(volatile int*, int);
using Hook = InlineHook<int(volatile int*, int)>;

Hook* record;
int Detour(volatile int* p, int n) {
    return record->Run(p, n);
}
Hook hook(Detour, &record);

LONG WINAPI GamesOwnFilter(EXCEPTION_POINTERS*) {
    ExitProcess(42);
}

// A filter that lets the process go on after a signal of its own (a
// continuable exception it raised), as crash reporters and debuggers' helpers
// do; anything else ends the process as the game's does.
constexpr DWORD kOwnSignal = 0xE0000042;
LONG WINAPI ContinuesItsOwnSignal(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode == kOwnSignal) return EXCEPTION_CONTINUE_EXECUTION;
    ExitProcess(42);
}

// A bare patch whose detour runs the function from its trampoline.
BarePatch bare;
int BareDetour(volatile int* p, int n) {
    return reinterpret_cast<ShapeFn>(BarePatchTrampoline(bare))(p, n);
}

void Nothing(volatile int*&, int&) {}

void FaultingCallback(volatile int*&, int&) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// Calls itself with a frame of 4 KB each time until the thread's stack runs
// out (the depth never turns negative).
__declspec(noinline) int Deeper(int depth) {
    volatile char frame[4096];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    if (depth < 0) return frame[0];
    return Deeper(depth + 1) + frame[0];
}

void OverflowingCallback(volatile int*&, int& n) {
    n = Deeper(n);
}

std::wstring BesideProgram(const wchar_t* file) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    return p.substr(0, p.find_last_of(L'\\') + 1) + file;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::wstring which = argv[1];
    HMODULE game = LoadLibraryW(BesideProgram(L"msvc_shapes.dll").c_str());
    if (!game) return 3;
    auto shape = [&](const char* name) {
        return reinterpret_cast<ShapeFn>(GetProcAddress(game, name));
    };
    SetUnhandledExceptionFilter(
        which == L"foreign-exception-then-fault-in-hook" ? ContinuesItsOwnSignal : GamesOwnFilter);
    if (!InstallCrashLine(argv[2])) return 4;
    volatile int* unreadable = reinterpret_cast<volatile int*>(8);
    if (which == L"game-fault-in-hook") {
        hook.Install(reinterpret_cast<std::uint64_t>(shape("Thunk")), "Thunk", {Nothing});
        shape("Thunk")(unreadable, 1);
    } else if (which == L"plugin-fault-in-hook") {
        hook.Install(reinterpret_cast<std::uint64_t>(shape("Thunk")), "Thunk", {FaultingCallback});
        int data = 1;
        shape("Thunk")(&data, 1);
    } else if (which == L"stack-overflow-in-hook") {
        hook.Install(reinterpret_cast<std::uint64_t>(shape("Thunk")), "Thunk",
                     {OverflowingCallback});
        int data = 1;
        shape("Thunk")(&data, 1);
    } else if (which == L"handled-in-hook") {
        hook.Install(reinterpret_cast<std::uint64_t>(shape("CatchesItsOwnFault")),
                     "CatchesItsOwnFault", {Nothing});
        return shape("CatchesItsOwnFault")(unreadable, 1) == -7 ? 0 : 5;
    } else if (which == L"game-fault-in-bare-trampoline") {
        // mov eax, [rcx] is the first instruction, relocated into the
        // trampoline: an unreadable pointer faults there.
        const auto target = reinterpret_cast<std::uint64_t>(shape("CountToAtEntry"));
        SaveBarePatchBytes(bare, target, reinterpret_cast<std::uint64_t>(&BareDetour),
                           "CountToAtEntry");
        if (!BarePatchTrampoline(bare) || !ArmBarePatch(bare)) return 7;
        shape("CountToAtEntry")(unreadable, 1);
    } else if (which == L"foreign-exception-then-fault-in-hook") {
        // Not ours, and continued: the line is kept for the crash that is.
        RaiseException(kOwnSignal, 0, 0, nullptr);
        hook.Install(reinterpret_cast<std::uint64_t>(shape("Thunk")), "Thunk", {Nothing});
        shape("Thunk")(unreadable, 1);
    } else if (which == L"game-fault-unhooked") {
        shape("NullCheckReturnsZero")(unreadable, 1);
    }
    return 6;
}
