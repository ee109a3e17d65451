#include "native/hook_claim.h"

#include <windows.h>

namespace Vell {
namespace {

// lock cmpxchg16b: `expected` gets the claim's words when they differ.
bool CompareExchange(HookClaim& claim, std::uint64_t* expected, const std::uint64_t* desired) {
    bool same;
    asm volatile("lock cmpxchg16b %1"
                 : "=@ccz"(same), "+m"(*reinterpret_cast<volatile unsigned __int128*>(claim.words)),
                   "+a"(expected[0]), "+d"(expected[1])
                 : "b"(desired[0]), "c"(desired[1])
                 : "memory");
    return same;
}

std::uint64_t CreationTime(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

} // namespace

ThreadIdentity ReadThreadIdentity() {
    return ThreadIdentity{GetCurrentThreadId(), CreationTime(GetCurrentThread())};
}

bool TryClaim(HookClaim& claim, const ThreadIdentity& self) {
    return SwapClaim(claim, ThreadIdentity{}, self);
}

bool SwapClaim(HookClaim& claim, const ThreadIdentity& from, const ThreadIdentity& to) {
    std::uint64_t expected[2] = {from.id, from.born};
    const std::uint64_t desired[2] = {to.id, to.born};
    return CompareExchange(claim, expected, desired);
}

ThreadIdentity ClaimOwner(HookClaim& claim) {
    // An exchange of a value with itself reads all 16 bytes at once.
    std::uint64_t seen[2] = {0, 0};
    const std::uint64_t none[2] = {0, 0};
    CompareExchange(claim, seen, none);
    return ThreadIdentity{seen[0], seen[1]};
}

void FreeClaim(HookClaim& claim) {
    std::uint64_t seen[2] = {0, 0};
    const std::uint64_t none[2] = {0, 0};
    while (!CompareExchange(claim, seen, none)) {
    }
}

bool ThreadHasEnded(const ThreadIdentity& who) {
    HANDLE thread = OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(who.id));
    // No thread of that id any more; a refusal for another reason says
    // nothing about it.
    if (!thread) return GetLastError() == ERROR_INVALID_PARAMETER;
    bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    // The id given to a thread made since: the owner is gone.
    if (!ended && who.born) {
        const std::uint64_t born = CreationTime(thread);
        ended = born && born != who.born;
    }
    CloseHandle(thread);
    return ended;
}

} // namespace Vell
