#include "native/inline_patch.h"

#include "native/process_lifetime.h"
#include "plugin/log.h"

#include <windows.h>

#include <cstring>

namespace Vell {
namespace {

SRWLOCK codeWriteLock = SRWLOCK_INIT;

} // namespace

void BuildInlinePatch(std::uint8_t* buffer, std::uint64_t detourAddress) {
    buffer[0] = 0x48;
    buffer[1] = 0xB8;
    std::memcpy(buffer + 2, &detourAddress, sizeof detourAddress);
    buffer[10] = 0xFF;
    buffer[11] = 0xE0;
}

namespace {

// Copies under the lock, which the caller holds.
bool WriteCodeBytesLocked(void* code, const void* source, std::size_t count) {
    DWORD previous = 0;
    if (!VirtualProtect(code, count, PAGE_EXECUTE_READWRITE, &previous)) return false;
    std::memcpy(code, source, count);
    DWORD unused = 0;
    VirtualProtect(code, count, previous, &unused);
    FlushInstructionCache(GetCurrentProcess(), code, count);
    return true;
}

} // namespace

bool WriteCodeBytes(std::uint64_t destination, const void* source, std::size_t count) {
    LockCodeWrites();
    const bool written = WriteCodeBytesLocked(reinterpret_cast<void*>(destination), source, count);
    UnlockCodeWrites();
    return written;
}

void LockCodeWrites() {
    AcquireSRWLockExclusive(&codeWriteLock);
}

void UnlockCodeWrites() {
    ReleaseSRWLockExclusive(&codeWriteLock);
}

CodeWrite ReplaceCodeBytesLocked(std::uint64_t destination, const void* expected,
                                 const void* source, std::size_t count) {
    void* code = reinterpret_cast<void*>(destination);
    if (std::memcmp(code, expected, count) != 0) return CodeWrite::NotOurs;
    return WriteCodeBytesLocked(code, source, count) ? CodeWrite::Written : CodeWrite::Unwritable;
}

CodeWrite ReplaceCodeBytes(std::uint64_t destination, const void* expected, const void* source,
                           std::size_t count) {
    LockCodeWrites();
    const CodeWrite result = ReplaceCodeBytesLocked(destination, expected, source, count);
    UnlockCodeWrites();
    if (result == CodeWrite::Written) PinPluginModule();
    return result;
}

void LogChangedByAnotherModule(const char* name, bool& logged) {
    if (logged) return;
    logged = true;
    LogFormat("hook engine: %s was changed by another module; left as it is",
              name ? name : "a hooked function");
}

} // namespace Vell
