/*
 * Turns an exception that no handler took into one line on stderr and a fixed exit status. The
 * filter resolves the faulting address to a module and offset, adds the game function when the
 * fault was a planted one and the plug-in call when one is in progress, then ends the process
 * itself. Nothing here acts until ReportUnhandledFaults has installed the filter.
 */
#include "crash_report.h"

#include "game_state.h"
#include "script_contract.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace sim {
namespace {

const char* Describe(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "access violation";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "illegal instruction";
    case EXCEPTION_STACK_OVERFLOW:
        return "stack overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "integer division by zero";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "privileged instruction";
    case 0xE06D7363:
        return "C++ exception";
    default:
        return "exception";
    }
}

// "Module.dll+0x1a2b", or the bare address outside every module.
void Locate(const void* address, char* out, std::size_t size) {
    HMODULE module = nullptr;
    char path[MAX_PATH] = "";
    // The flags make the call take any address inside a module, not a name, and leave its
    // reference count alone, so there is no handle to release.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(address), &module) &&
        GetModuleFileNameA(module, path, sizeof path)) {
        const char* name = std::strrchr(path, '\\');
        // A module handle is the module's load address, so the difference is the offset: a fault
        // at 0x180001a2b in a module loaded at 0x180000000 prints as +0x1a2b.
        std::snprintf(out, size, "%s+0x%llx", name ? name + 1 : path,
                      static_cast<unsigned long long>(static_cast<const char*>(address) -
                                                      reinterpret_cast<const char*>(module)));
        return;
    }
    std::snprintf(out, size, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
}

LONG WINAPI Report(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    // Room for the longest file name plus "+0x", 16 hex digits and the terminator.
    char at[MAX_PATH + 32];
    Locate(record.ExceptionAddress, at, sizeof at);
    // The faults Sim.FailNext plants are raised without parameters; a real
    // access violation carries the address it touched.
    const char* gameFunction =
        record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters == 0
            ? faultRaised
            : nullptr;
    const char* where = "";
    const char* call = PluginCallInProgress(&where);
    char in[128] = "";
    if (gameFunction) std::snprintf(in, sizeof in, " in the game's %s", gameFunction);
    // The script's place is printed whole, however long its path.
    std::fprintf(stderr, "GameSim: fault: %s (0x%08lx) at %s%s%s%s%s%s; the run ends\n",
                 Describe(record.ExceptionCode), record.ExceptionCode, at, in,
                 call ? ", under " : "", call ? call : "", call ? " called at " : "",
                 call ? where : "");
    // TerminateProcess runs no stdio clean-up, so output still buffered, such as the script's own
    // prints on stdout, would be lost without these flushes.
    std::fflush(stderr);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), kFaultStatus);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

void ReportUnhandledFaults() {
    SetUnhandledExceptionFilter(Report);
}

} // namespace sim
