// The 12-byte absolute jump written over a function's entry, and the one
// writer through which every change to code goes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vell {

constexpr std::size_t kInlinePatchSize = 12;

// mov rax, imm64 (48 B8 <detour>) ; jmp rax (FF E0)
void BuildInlinePatch(std::uint8_t* buffer, std::uint64_t detourAddress);

// Copies `count` bytes over code at `destination` (with one locked 16-byte
// exchange where they lie in an aligned 16-byte block), making it writable for the
// copy and giving each page back the protection it found (another module's
// temporary one stays that module's to put back; one that module changed
// meanwhile is left as it set it). False
// when the protection cannot be changed, or the copy faulted because another
// module took write access away meanwhile. Writers are serialised
// process-wide, so that two threads changing code on one page never take
// each other's temporary protection for the page's own.
bool WriteCodeBytes(std::uint64_t destination, const void* source, std::size_t count);

enum class CodeWrite {
    Written,
    Unwritable, // the protection could not be changed; nothing written
    NotOurs,    // the bytes there are not the expected ones; nothing written
    Busy,       // a thread kept running the bytes to be replaced; nothing written
    Faulted,    // the copy faulted (protection changed meanwhile); the old bytes put back
    ReturnSite, // a held thread returns past the shorter patch offered: nothing written
};

// Writes `source` over game code at `destination` only while the `count`
// bytes there are still `expected`: code that another module changed since
// is never written over. The first write pins the plug-in in the process.
// Other threads are not held: this is for code no other thread runs (game
// code is written with them held, native/thread_hold.h).
CodeWrite ReplaceCodeBytes(std::uint64_t destination, const void* expected, const void* source,
                           std::size_t count);

// Whether the code at `destination` holds these `count` bytes; a read that
// faults counts as not.
bool CodeHolds(std::uint64_t destination, const void* bytes, std::size_t count);

// The same with the caller holding the code-write lock (taken with
// LockCodeWrites), and without the pin, which logs.
CodeWrite ReplaceCodeBytesLocked(std::uint64_t destination, const void* expected,
                                 const void* source, std::size_t count);
void LockCodeWrites();
void UnlockCodeWrites();

// Logs, once per function (`logged`), that its code was found changed by
// another module and left as it is.
void LogChangedByAnotherModule(const char* name, bool& logged);
// Logs, once per function (`logged`), that a write into its code faulted.
void LogWriteFaulted(const char* name, bool& logged);

} // namespace Vell
