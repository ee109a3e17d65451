#include "native/hook_claim.h"

#include <windows.h>

namespace Vell {
namespace {

std::uint64_t CreationTime(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

} // namespace

ThreadIdentity ReadThreadIdentity() {
    return ThreadIdentity{GetCurrentThreadId(), CreationTime(GetCurrentThread())};
}

ThreadIdentity ClaimOwner(HookClaim& claim) {
    // An exchange of a value with itself reads all 16 bytes at once.
    std::uint64_t seen[2] = {0, 0};
    const std::uint64_t none[2] = {0, 0};
    CompareExchangeClaim(claim, seen, none);
    return ThreadIdentity{seen[0], seen[1]};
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
