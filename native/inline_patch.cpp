#include "native/inline_patch.h"

#include "native/process_lifetime.h"
#include "plugin/log.h"

#include <windows.h>

#include <cstring>

namespace Vell {
namespace {

SRWLOCK codeWriteLock = SRWLOCK_INIT;

constexpr std::uint64_t kPageSize = 0x1000;
constexpr std::uint64_t kBlock = 16;
constexpr int kUndoAttempts = 100;

} // namespace

void BuildInlinePatch(std::uint8_t* buffer, std::uint64_t detourAddress) {
    buffer[0] = 0x48;
    buffer[1] = 0xB8;
    std::memcpy(buffer + 2, &detourAddress, sizeof detourAddress);
    buffer[10] = 0xFF;
    buffer[11] = 0xE0;
}

namespace {

struct Copy {
    void* to;
    const void* from;
    std::size_t count;
};

bool InOneBlock(const void* at, std::size_t count) {
    const auto address = reinterpret_cast<std::uint64_t>(at);
    return count && (address & ~(kBlock - 1)) == ((address + count - 1) & ~(kBlock - 1));
}

// lock cmpxchg16b: `expected` gets the block's bytes when they differ.
bool CompareExchange16(std::uint64_t* block, std::uint64_t* expected,
                       const std::uint64_t* desired) {
    bool same;
    asm volatile("lock cmpxchg16b %1"
                 : "=@ccz"(same), "+m"(*reinterpret_cast<volatile unsigned __int128*>(block)),
                   "+a"(expected[0]), "+d"(expected[1])
                 : "b"(desired[0]), "c"(desired[1])
                 : "memory");
    return same;
}

// A separate function: the guard catches faults of the functions it calls.
__attribute__((noinline)) void CopyBytes(Copy* copy) {
    const auto* from = static_cast<const std::uint8_t*>(copy->from);
    if (InOneBlock(copy->to, copy->count)) {
        // One locked exchange of the aligned 16 bytes around them: a thread
        // fetching instructions there sees all the old bytes or all the new.
        const auto at = reinterpret_cast<std::uint64_t>(copy->to);
        auto* block = reinterpret_cast<std::uint64_t*>(at & ~(kBlock - 1));
        std::uint64_t old[2] = {block[0], block[1]};
        for (;;) {
            std::uint64_t desired[2];
            std::memcpy(desired, old, sizeof desired);
            std::memcpy(reinterpret_cast<std::uint8_t*>(desired) + (at & (kBlock - 1)), from,
                        copy->count);
            if (CompareExchange16(block, old, desired)) return;
        }
    }
    // Byte by byte through volatile: a fault then stops at a known byte
    // rather than inside the runtime's copy.
    auto* to = static_cast<volatile std::uint8_t*>(copy->to);
    for (std::size_t k = 0; k < copy->count; ++k)
        to[k] = from[k];
}

// False when the copy faulted: another module took the page's write access
// away between our protection change and the copy.
bool CopyGuarded(void* to, const void* from, std::size_t count) {
    Copy copy{to, from, count};
    __try {
        CopyBytes(&copy);
    } __except (GetExceptionCode() == EXCEPTION_ACCESS_VIOLATION ? EXCEPTION_EXECUTE_HANDLER
                                                                 : EXCEPTION_CONTINUE_SEARCH) {
        return false;
    }
    return true;
}

// What our request for write access gives a page: an image's page takes it
// as copy-on-write.
bool OursForTheWrite(DWORD protection) {
    const DWORD base = protection & 0xFF;
    return base == PAGE_EXECUTE_READWRITE || base == PAGE_EXECUTE_WRITECOPY;
}

// `protection` with execute access added, its other access kept.
DWORD WithExecute(DWORD protection) {
    const DWORD modifiers = protection & ~0xFFu;
    switch (protection & 0xFF) {
    case PAGE_READWRITE:
        return PAGE_EXECUTE_READWRITE | modifiers;
    case PAGE_READONLY:
        return PAGE_EXECUTE_READ | modifiers;
    case PAGE_WRITECOPY:
        return PAGE_EXECUTE_WRITECOPY | modifiers;
    default:
        return protection;
    }
}

// Gives the page back the protection found before the write, with execute
// access: a page found without it carries another module's temporary
// protection (made writable for a write of its own, which may still be
// going on), and that module may already have put the code's own back while
// we wrote; the page it has is code all the same, and a thread may be
// running it. Where that module changed the protection while we wrote, the
// protection we replace now is not ours: it is put back, so that whoever
// wrote last has the page as it left it. No code page is left without
// execute access by us, at any moment.
void GiveProtectionBack(void* code, std::size_t count, DWORD previous) {
    DWORD during = 0;
    if (!VirtualProtect(code, count, WithExecute(previous), &during)) return;
    if (!OursForTheWrite(during)) VirtualProtect(code, count, during, &during);
}

// Writes the part of the copy on one page; the caller holds the lock.
CodeWrite WritePage(std::uint8_t* code, const std::uint8_t* source, std::size_t count) {
    DWORD previous = 0;
    if (!VirtualProtect(code, count, PAGE_EXECUTE_READWRITE, &previous))
        return CodeWrite::Unwritable;
    const bool copied = CopyGuarded(code, source, count);
    GiveProtectionBack(code, count, previous);
    return copied ? CodeWrite::Written : CodeWrite::Faulted;
}

// The part of `count` bytes from `at` that lies on at's page.
std::size_t OnPage(const std::uint8_t* at, std::size_t count) {
    const std::size_t left = static_cast<std::size_t>(
        kPageSize - (reinterpret_cast<std::uint64_t>(at) & (kPageSize - 1)));
    return count < left ? count : left;
}

// Copies under the lock, which the caller holds, one page at a time: pages
// may differ in protection. A write that fails part way puts the old bytes
// back over what it wrote, so that no half-written patch is left.
CodeWrite WriteCodeBytesLocked(void* code, const void* expected, const void* source,
                               std::size_t count) {
    auto* to = static_cast<std::uint8_t*>(code);
    const auto* from = static_cast<const std::uint8_t*>(source);
    std::size_t done = 0;
    std::size_t part = 0;
    CodeWrite result = CodeWrite::Written;
    for (; done < count; done += part) {
        part = OnPage(to + done, count - done);
        result = WritePage(to + done, from + done, part);
        if (result != CodeWrite::Written) break;
    }
    if (result != CodeWrite::Written && expected) {
        // A faulted copy may have written some of its own page's bytes too.
        const std::size_t undo = result == CodeWrite::Faulted ? done + part : done;
        const auto* old = static_cast<const std::uint8_t*>(expected);
        // The undo meets the same other module: it is tried again a while.
        for (std::size_t back = 0, length; back < undo; back += length) {
            length = OnPage(to + back, undo - back);
            for (int attempt = 0; attempt < kUndoAttempts; ++attempt)
                if (WritePage(to + back, old + back, length) == CodeWrite::Written) break;
        }
    }
    if (done || result == CodeWrite::Faulted)
        FlushInstructionCache(GetCurrentProcess(), code, count);
    return result;
}

struct Compare {
    const void* code;
    const void* expected;
    std::size_t count;
    bool same;
};

__attribute__((noinline)) void CompareBytes(Compare* compare) {
    compare->same = std::memcmp(compare->code, compare->expected, compare->count) == 0;
}

// Whether the code still holds `expected`; a read that faults (the page made
// inaccessible meanwhile) counts as not.
bool StillHolds(const void* code, const void* expected, std::size_t count) {
    Compare compare{code, expected, count, false};
    __try {
        CompareBytes(&compare);
    } __except (GetExceptionCode() == EXCEPTION_ACCESS_VIOLATION ? EXCEPTION_EXECUTE_HANDLER
                                                                 : EXCEPTION_CONTINUE_SEARCH) {
        return false;
    }
    return compare.same;
}

} // namespace

bool WriteCodeBytes(std::uint64_t destination, const void* source, std::size_t count) {
    LockCodeWrites();
    const CodeWrite result =
        WriteCodeBytesLocked(reinterpret_cast<void*>(destination), nullptr, source, count);
    UnlockCodeWrites();
    return result == CodeWrite::Written;
}

void LockCodeWrites() {
    AcquireSRWLockExclusive(&codeWriteLock);
}

void UnlockCodeWrites() {
    ReleaseSRWLockExclusive(&codeWriteLock);
}

bool CodeHolds(std::uint64_t destination, const void* bytes, std::size_t count) {
    return StillHolds(reinterpret_cast<const void*>(destination), bytes, count);
}

CodeWrite ReplaceCodeBytesLocked(std::uint64_t destination, const void* expected,
                                 const void* source, std::size_t count) {
    void* code = reinterpret_cast<void*>(destination);
    if (!StillHolds(code, expected, count)) return CodeWrite::NotOurs;
    return WriteCodeBytesLocked(code, expected, source, count);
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

void LogWriteFaulted(const char* name, bool& logged) {
    if (logged) return;
    logged = true;
    LogFormat("hook engine: writing into %s faulted (another module changed its protection "
              "meanwhile); its code was left as it was",
              name ? name : "a hooked function");
}

} // namespace Vell
