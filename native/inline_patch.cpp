#include "native/inline_patch.h"

#include <windows.h>

#include <cstring>

namespace Vell {

void BuildInlinePatch(std::uint8_t* buffer, std::uint64_t detourAddress) {
    buffer[0] = 0x48;
    buffer[1] = 0xB8;
    std::memcpy(buffer + 2, &detourAddress, sizeof detourAddress);
    buffer[10] = 0xFF;
    buffer[11] = 0xE0;
}

void WriteCodeBytes(std::uint64_t destination, const void* source, std::size_t count) {
    void* code = reinterpret_cast<void*>(destination);
    DWORD previous = 0;
    if (!VirtualProtect(code, count, PAGE_EXECUTE_READWRITE, &previous)) return;
    std::memcpy(code, source, count);
    DWORD unused = 0;
    VirtualProtect(code, count, previous, &unused);
    FlushInstructionCache(GetCurrentProcess(), code, count);
}

} // namespace Vell
