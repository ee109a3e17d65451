// One log line when the game dies of an exception that nothing handles
// while a thread is in a hooked call, or the fault lies in a trampoline (a
// hook record's or a bare patch's), a whole copy or a relay, or in the
// plug-in's own code: the exception's code, its address as
// module+offset and the hook (or the plug-in) it happened in. Then the crash
// goes on as it would have: the filter that was there before runs, and
// nothing is swallowed. An exception the game handles never reaches it.
//
// The filter runs with the process broken: it allocates nothing and takes no
// lock that another thread may hold. Whatever it needs (the log's path in the
// system's own form, the file functions, module names) is made ready when it
// is installed.
#pragma once

#include "native/trampoline.h"

#include <cstddef>
#include <cstdint>

namespace Vell {

// Installs the process's top-level exception filter, chained to the one
// before, writing to the log at `logPath`. Once per process, by a module
// that stays loaded (the plug-in, once pinned). False when it cannot be.
bool InstallCrashLine(const wchar_t* logPath);

// Notes where a bare patch's trampoline (or whole copy) and relay lie, so
// that a fault there is named as the patch's; `patch` identifies it, and a
// later note for it replaces the earlier one. Up to 16 bare patches.
void NoteBarePatchCode(const void* patch, const char* name, const Trampoline& trampoline,
                       std::uint64_t target);

// The line (without the log's prefix) the filter writes for an exception of
// `code` at `address` on the calling thread; 0 when it writes none.
std::size_t FormatCrashLine(std::uint32_t code, std::uint64_t address, char* out,
                            std::size_t capacity);

} // namespace Vell
