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

// Each is set up once, on first need, and never retried; static
// initialisation makes concurrent first callers wait for the one that runs.
HMODULE DbgHelpModule() {
    static const HMODULE module = LoadLibraryA("dbghelp.dll");
    return module;
}

SymFromNameFn SymFromNameEntry(HMODULE module) {
    static const SymFromNameFn entry =
        reinterpret_cast<SymFromNameFn>(GetProcAddress(module, "SymFromName"));
    return entry;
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
