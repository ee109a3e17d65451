// The 12-byte absolute jump written over a function's entry, and the one
// writer through which every change to code goes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vell {

constexpr std::size_t kInlinePatchSize = 12;

// mov rax, imm64 (48 B8 <detour>) ; jmp rax (FF E0)
void BuildInlinePatch(std::uint8_t* buffer, std::uint64_t detourAddress);

// Copies `count` bytes over code at `destination`, making it writable for the
// copy and restoring its protection afterwards. When the protection cannot be
// changed nothing is written: writing into read-only code would fault.
void WriteCodeBytes(std::uint64_t destination, const void* source, std::size_t count);

} // namespace Vell
