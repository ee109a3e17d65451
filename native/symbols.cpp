#include "native/symbols.h"

#include <windows.h>
// dbghelp.h needs the types of windows.h first.
#include <dbghelp.h>

#include <cstddef>
#include <cstring>

namespace Vell {
namespace {

using SymFromNameFn = BOOL(WINAPI*)(HANDLE process, PCSTR name, PSYMBOL_INFO symbol);

// One SYMBOL_INFO with room for a 2000-character name behind it.
constexpr std::size_t kRecordBytes = 2096;
constexpr ULONG kMaxNameLen = 2000;
static_assert(sizeof(SYMBOL_INFO) == 88);
static_assert(offsetof(SYMBOL_INFO, Address) == 0x38);

// Each is set up once, on first need, and never retried; concurrent first
// callers wait for the one that runs. A one-time initialisation of the
// system's, not a C++ static: the runtime's guard allocates, and crashes
// when that allocation fails.
HMODULE dbgHelpModule = nullptr;
INIT_ONCE dbgHelpModuleOnce = INIT_ONCE_STATIC_INIT;
SymFromNameFn symFromNameEntry = nullptr;
INIT_ONCE symFromNameOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK LoadDbgHelp(PINIT_ONCE, PVOID, PVOID*) {
    dbgHelpModule = LoadLibraryA("dbghelp.dll");
    return TRUE;
}

BOOL CALLBACK FindSymFromName(PINIT_ONCE, PVOID module, PVOID*) {
    symFromNameEntry = reinterpret_cast<SymFromNameFn>(
        GetProcAddress(static_cast<HMODULE>(module), "SymFromName"));
    return TRUE;
}

HMODULE DbgHelpModule() {
    InitOnceExecuteOnce(&dbgHelpModuleOnce, LoadDbgHelp, nullptr, nullptr);
    return dbgHelpModule;
}

SymFromNameFn SymFromNameEntry(HMODULE module) {
    InitOnceExecuteOnce(&symFromNameOnce, FindSymFromName, module, nullptr);
    return symFromNameEntry;
}

} // namespace

std::uint64_t ResolveSymbolWithDbgHelp(const char* name) {
    HMODULE module = DbgHelpModule();
    if (!module) return 0;
    SymFromNameFn symFromName = SymFromNameEntry(module);
    if (!symFromName) return 0;

    alignas(SYMBOL_INFO) unsigned char record[kRecordBytes];
    std::memset(record, 0, sizeof record);
    auto* info = reinterpret_cast<SYMBOL_INFO*>(record);
    info->SizeOfStruct = sizeof(SYMBOL_INFO);
    info->MaxNameLen = kMaxNameLen;
    if (!symFromName(GetCurrentProcess(), name, info)) return 0;
    return info->Address;
}

std::uint64_t ResolveWithFallback(SymbolResolver resolver, const char* first, const char* second) {
    std::uint64_t address = resolver(first);
    if (address == 0 && second) address = resolver(second);
    return address;
}

} // namespace Vell
