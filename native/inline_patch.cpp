#include "native/inline_patch.h"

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

bool WriteCodeBytes(std::uint64_t destination, const void* source, std::size_t count) {
    void* code = reinterpret_cast<void*>(destination);
    AcquireSRWLockExclusive(&codeWriteLock);
    DWORD previous = 0;
    const bool writable = VirtualProtect(code, count, PAGE_EXECUTE_READWRITE, &previous);
    if (writable) {
        std::memcpy(code, source, count);
        DWORD unused = 0;
        VirtualProtect(code, count, previous, &unused);
        FlushInstructionCache(GetCurrentProcess(), code, count);
    }
    ReleaseSRWLockExclusive(&codeWriteLock);
    return writable;
}

} // namespace Vell
