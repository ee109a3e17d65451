// The plug-in's imports of the C runtime's allocator, of VirtualProtect and of
// GetProcAddress, taken over once it is loaded: an allocation can be made to
// fail, a named game function's code made impossible to make writable, and a
// debug-help name made unknown, one at a time, as on a machine where each
// happens by itself.
#include "plugin_imports.h"
#include "game_state.h"
#include "hooked_entries.h"

#include <windows.h>

#include <dbghelp.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace sim {
namespace {

using MallocFn = void* (*)(std::size_t);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using VirtualProtectFn = BOOL(WINAPI*)(LPVOID, SIZE_T, DWORD, PDWORD);
using GetProcAddressFn = FARPROC(WINAPI*)(HMODULE, LPCSTR);
using SymFromNameFn = BOOL(WINAPI*)(HANDLE, PCSTR, PSYMBOL_INFO);
using SuspendThreadFn = DWORD(WINAPI*)(HANDLE);

MallocFn realMalloc;
CallocFn realCalloc;
ReallocFn realRealloc;
VirtualProtectFn realVirtualProtect;
GetProcAddressFn realGetProcAddress;
SymFromNameFn realSymFromName;
SuspendThreadFn realSuspendThread;

// A game thread that only waits: every hold of the process's threads by the
// plug-in suspends it once, so its suspensions count the holds.
HANDLE sentinel = nullptr;
HANDLE sentinelStop = nullptr;
DWORD sentinelId = 0;
std::atomic<std::uint64_t> holds{0};

DWORD WINAPI Sentinel(void*) {
    WaitForSingleObject(sentinelStop, INFINITE);
    return 0;
}

DWORD WINAPI PluginSuspendThread(HANDLE thread) {
    if (sentinelId && GetThreadId(thread) == sentinelId) holds.fetch_add(1);
    return realSuspendThread(thread);
}

// 0: no allocation is to fail; n: the n-th allocation from now fails.
std::uint64_t failAllocationIn = 0;
std::uint64_t failedAllocations = 0;
std::vector<std::string> unwritable;
std::vector<std::string> hiddenDebugNames;

bool AllocationFails() {
    if (failAllocationIn == 0) return false;
    if (--failAllocationIn != 0) return false;
    ++failedAllocations;
    return true;
}

void* PluginMalloc(std::size_t size) {
    return AllocationFails() ? nullptr : realMalloc(size);
}

void* PluginCalloc(std::size_t count, std::size_t size) {
    return AllocationFails() ? nullptr : realCalloc(count, size);
}

void* PluginRealloc(void* block, std::size_t size) {
    return AllocationFails() ? nullptr : realRealloc(block, size);
}

bool Writable(DWORD protection) {
    const DWORD base = protection & 0xFF;
    return base == PAGE_READWRITE || base == PAGE_WRITECOPY || base == PAGE_EXECUTE_READWRITE ||
           base == PAGE_EXECUTE_WRITECOPY;
}

// True when [address, address + size) reaches the first 12 bytes of a game
// function whose code cannot be made writable.
bool TouchesUnwritable(const void* address, SIZE_T size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    for (const std::string& name : unwritable) {
        const auto entry = reinterpret_cast<std::uintptr_t>(EntryAddress(name.c_str()));
        if (entry && begin < entry + 12 && entry < begin + size) return true;
    }
    return false;
}

BOOL WINAPI PluginVirtualProtect(LPVOID address, SIZE_T size, DWORD protection, PDWORD previous) {
    if (Writable(protection) && TouchesUnwritable(address, size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return realVirtualProtect(address, size, protection, previous);
}

BOOL WINAPI PluginSymFromName(HANDLE process, PCSTR name, PSYMBOL_INFO symbol) {
    for (const std::string& hidden : hiddenDebugNames) {
        if (name && hidden == name) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
    }
    return realSymFromName(process, name, symbol);
}

FARPROC WINAPI PluginGetProcAddress(HMODULE module, LPCSTR name) {
    FARPROC found = realGetProcAddress(module, name);
    const bool byName = reinterpret_cast<std::uintptr_t>(name) > 0xFFFF;
    if (!found || !byName || std::strcmp(name, "SymFromName") != 0) return found;
    realSymFromName = reinterpret_cast<SymFromNameFn>(found);
    return reinterpret_cast<FARPROC>(&PluginSymFromName);
}

// Points the module's import of `name`, from whichever library, at
// `replacement`; the address it held goes to `original`.
template <class Fn> void Redirect(HMODULE module, const char* name, Fn replacement, Fn& original) {
    auto* base = reinterpret_cast<std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return;
    auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
    for (; library->Name; ++library) {
        const DWORD lookup =
            library->OriginalFirstThunk ? library->OriginalFirstThunk : library->FirstThunk;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + lookup);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
            DWORD previous;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                           &previous);
            original = reinterpret_cast<Fn>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONGLONG>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, previous, &previous);
        }
    }
}

} // namespace

void TakePluginImports(HMODULE plugin) {
    Redirect(plugin, "malloc", &PluginMalloc, realMalloc);
    Redirect(plugin, "calloc", &PluginCalloc, realCalloc);
    Redirect(plugin, "realloc", &PluginRealloc, realRealloc);
    Redirect(plugin, "VirtualProtect", &PluginVirtualProtect, realVirtualProtect);
    Redirect(plugin, "GetProcAddress", &PluginGetProcAddress, realGetProcAddress);
    Redirect(plugin, "SuspendThread", &PluginSuspendThread, realSuspendThread);
    sentinelStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    sentinel = sentinelStop ? CreateThread(nullptr, 0, Sentinel, nullptr, 0, &sentinelId) : nullptr;
}

std::uint64_t ThreadHolds() {
    return holds.load();
}

void StopSentinel() {
    if (!sentinel) return;
    SetEvent(sentinelStop);
    WaitForSingleObject(sentinel, INFINITE);
    CloseHandle(sentinel);
    CloseHandle(sentinelStop);
    sentinel = sentinelStop = nullptr;
    sentinelId = 0;
}

void FailAllocation(std::uint64_t n) {
    failAllocationIn = n;
}

std::uint64_t FailedAllocations() {
    return failedAllocations;
}

bool SetUnwritable(const char* name, bool on) {
    if (!EntryAddress(name)) return false;
    for (auto it = unwritable.begin(); it != unwritable.end(); ++it) {
        if (*it != name) continue;
        if (!on) unwritable.erase(it);
        return true;
    }
    if (on) unwritable.push_back(name);
    return true;
}

void HideDebugName(const char* name) {
    hiddenDebugNames.push_back(name);
}

} // namespace sim
