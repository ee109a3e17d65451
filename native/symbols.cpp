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

// The module and its function are set up once, on first need, and never
// retried; concurrent first callers wait for the one that runs. A one-time
// initialisation of the system's, not a C++ static: the runtime's guard
// allocates, and crashes when that allocation fails.
SymFromNameFn symFromNameEntry = nullptr;
INIT_ONCE symFromNameOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK FindSymFromName(PINIT_ONCE, PVOID, PVOID*) {
    if (HMODULE module = LoadLibraryA("dbghelp.dll"))
        symFromNameEntry = reinterpret_cast<SymFromNameFn>(GetProcAddress(module, "SymFromName"));
    return TRUE;
}

} // namespace

std::uint64_t ResolveSymbolWithDbgHelp(const char* name) {
    InitOnceExecuteOnce(&symFromNameOnce, FindSymFromName, nullptr, nullptr);
    const SymFromNameFn symFromName = symFromNameEntry;
    if (!symFromName) return 0;

    alignas(SYMBOL_INFO) unsigned char record[kRecordBytes];
    std::memset(record, 0, sizeof record);
    auto* info = reinterpret_cast<SYMBOL_INFO*>(record);
    info->SizeOfStruct = sizeof(SYMBOL_INFO);
    info->MaxNameLen = kMaxNameLen;
    if (!symFromName(GetCurrentProcess(), name, info)) return 0;
    return info->Address;
}

std::uint64_t ResolveWithFallback(SymbolResolver resolver, const char* first, const char* second,
                                  const char** answered) {
    const char* name = first;
    std::uint64_t address = resolver(first);
    if (address == 0 && second) address = resolver(name = second);
    if (answered) *answered = address ? name : nullptr;
    return address;
}

} // namespace Vell
