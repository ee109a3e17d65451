// Who is inside a hook record's call. A record whose callbacks change
// process-wide state is claimed by one thread's call at a time: the claim
// names that thread by its id and its creation time, which a later thread
// given the same id does not share, so that a claim left by a thread killed
// inside the call is recognised as its, however the id is reused. Every
// record also knows, per thread, whether that thread's call is inside it:
// a call the same thread makes from inside runs the function alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vell {

// How many records the engine tells apart per thread (and at a thread's
// end, and in the crash line).
constexpr std::size_t kHookRecordSlots = 64;
constexpr std::size_t kNoHookSlot = kHookRecordSlots;

// Whether the calling thread's call is inside the record of each slot.
// Native thread-local data: reading it takes no lock and allocates nothing.
inline thread_local bool hookCallInside[kHookRecordSlots] = {};

struct ThreadIdentity {
    std::uint64_t id = 0;   // 0: nobody
    std::uint64_t born = 0; // creation time; 0 when the system would not tell
};

inline bool SameThread(const ThreadIdentity& a, const ThreadIdentity& b) {
    return a.id == b.id && a.born == b.born;
}

// The calling thread's identity, asked of the system once per thread.
ThreadIdentity ReadThreadIdentity();
inline thread_local ThreadIdentity threadIdentity;
inline ThreadIdentity CurrentThreadIdentity() {
    if (!threadIdentity.id) [[unlikely]]
        threadIdentity = ReadThreadIdentity();
    return threadIdentity;
}

// A record's claim: the identity of its owner, changed only whole, by one
// locked 16-byte exchange.
struct alignas(16) HookClaim {
    std::uint64_t words[2] = {0, 0};
};

// lock cmpxchg16b: `expected` gets the claim's words when they differ.
inline bool CompareExchangeClaim(HookClaim& claim, std::uint64_t* expected,
                                 const std::uint64_t* desired) {
    bool same;
    asm volatile("lock cmpxchg16b %1"
                 : "=@ccz"(same), "+m"(*reinterpret_cast<volatile unsigned __int128*>(claim.words)),
                   "+a"(expected[0]), "+d"(expected[1])
                 : "b"(desired[0]), "c"(desired[1])
                 : "memory");
    return same;
}

// Moves the claim from `from` to `to`; false when `from` no longer holds it.
inline bool SwapClaim(HookClaim& claim, const ThreadIdentity& from, const ThreadIdentity& to) {
    std::uint64_t expected[2] = {from.id, from.born};
    const std::uint64_t desired[2] = {to.id, to.born};
    return CompareExchangeClaim(claim, expected, desired);
}

// Takes a free claim for `self`.
inline bool TryClaim(HookClaim& claim, const ThreadIdentity& self) {
    return SwapClaim(claim, ThreadIdentity{}, self);
}

// The owner now (id 0: free).
ThreadIdentity ClaimOwner(HookClaim& claim);

// Frees the claim: only its owner calls this. The time goes first: between
// the two stores the claim still names its owner's id, so no other thread
// takes it there (were the id cleared first, a claim taken in between would
// lose its time to the second store), and an owner killed between them is
// found gone by its id.
inline void FreeClaim(HookClaim& claim) {
    __atomic_store_n(&claim.words[1], 0, __ATOMIC_RELEASE);
    __atomic_store_n(&claim.words[0], 0, __ATOMIC_RELEASE);
}

// Whether the thread of `who` has ended: its id names no thread, or one
// created at another time. False while it runs, or when that cannot be told.
bool ThreadHasEnded(const ThreadIdentity& who);

} // namespace Vell
