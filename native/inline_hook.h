// Hook record: redirects one function's entry to a detour that runs a
// before-callback, the function itself and an after-callback. The patch is
// written once; the function runs in full from a trampoline, a relocated copy
// of its first instructions (or from a copy of the whole function). A
// function whose first instructions cannot be moved in any form is not
// hooked: lifting its patch around each call while other threads run would
// leave a thread that stays in its first bytes to meet half a patch.
//
// A record is published by the write of its patch: its callbacks, their rule
// for calls on two threads (CallsAtOnce), its name and form are given to
// Install, before that write, and stay fixed while the record is installed,
// so that a thread entering the detour at any moment finds it complete.
#pragma once

#include "native/hook_claim.h"
#include "native/hook_form.h"
#include "native/inline_patch.h"
#include "native/process_lifetime.h"
#include "native/thread_hold.h"
#include "native/trampoline.h"

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace Vell {

template <class R> struct AfterCallback { using Type = R (*)(R); };
template <> struct AfterCallback<void> { using Type = void (*)(); };

// Which calls of a record run their callbacks together.
enum class CallsAtOnce : std::uint8_t {
    // The callbacks change process-wide state (the main player, the swap
    // tables, the Lua state): one call at a time runs them, a call on
    // another thread waits its turn.
    OneAtATime,
    // The callbacks are safe on two threads at once (what they keep is kept
    // per thread): every thread's call runs them, without waiting.
    PerThread,
};

// Told, after the patch was written (or was not), whether the record is
// installed; `context` is the installer's.
using InstalledCallback = void (*)(void* context, bool installed);

// The part of a record that does not depend on the hooked signature.
struct HookCore {
    std::uint64_t target = 0;
    // Where the patch goes: the entry, or for an entry another module
    // hot-patched, that module's jump just above it.
    std::uint64_t patchAt = 0;
    std::uint64_t detour = 0;
    const char* name = nullptr;
    bool installed = false;
    bool planned = false; // the patch is queued in the start-up batch
    std::vector<std::uint8_t> savedBytes;
    std::vector<std::uint8_t> patchBytes;
    // Kept for the write: a thread held on a copied instruction goes to its
    // copy by this map.
    Trampoline trampoline;
    // Where the original runs from: its trampoline (or whole copy).
    std::uint64_t original = 0;
    // The form the engine chose (native/hook_form.h), and why the 12-byte
    // patch was not taken (or why nothing was).
    HookForm form = HookForm::Refused;
    Refusal reason = Refusal::None;
    // No callbacks and a trampoline: the detour only runs the original.
    bool passThrough = false;
    // The thread whose call is inside the record, for a record run one call
    // at a time.
    HookClaim claim;
    // Where the record's per-thread flag lies (hookCallInside); kNoHookSlot
    // for a record beyond the slots, which is then claimed as one call at a
    // time, its re-entry seen by its owner alone.
    std::size_t slot = kNoHookSlot;
    // Calls on several threads run their callbacks at once, with no claim:
    // PerThread with a trampoline, and a slot.
    bool perThread = false;
    bool sharedCalls = false;
    bool waitLogged = false;
    std::atomic<std::uint32_t> contended{0};
    // The record's abandoned callback, run too for a call whose thread ends
    // inside it (native/thread_exit.cpp).
    void (*abandoned)() = nullptr;
    InstalledCallback installedCallback = nullptr;
    void* installedContext = nullptr;
    bool changeLogged = false;
    bool faultLogged = false;
};

// Saves the target's bytes, builds its trampoline and picks its patch,
// says so in the log unless it is the 12-byte patch with a trampoline, and
// writes the patch with the other threads held; in the start-up batch the
// write is queued with the others. The installed callback runs once the
// outcome is known. Nothing is written when no form can be made (the
// function is too short to patch, or its first instructions cannot be
// moved), its bytes changed meanwhile, a thread stayed inside them or the
// write failed.
void InstallHookCore(HookCore& core, std::uint64_t target, const char* name, bool noCallbacks,
                     CallsAtOnce calls);
// Writes the saved bytes back, with the other threads held.
void UninstallHookCore(HookCore& core);
// The claim given back however the call left.
void ReleaseHookClaim(HookCore& core);
// Takes the claim of `owner`, a thread that has ended without giving it
// back (ExitThread or TerminateThread inside the call), for `self`; false
// when the owner still runs or another thread took the claim first.
bool ReclaimFromEndedThread(HookCore& core, const ThreadIdentity& owner,
                            const ThreadIdentity& self);
// Takes over a claim that names `self` although this thread's call is not
// inside (a thread of the same id and creation time that ended in it).
bool TakeOverStaleClaim(HookCore& core, const ThreadIdentity& self);
// Logs, once per record, that a call waited its turn too long and ran
// without its callbacks.
void LogWaitedTooLong(HookCore& core);
// The system's millisecond count, and a yield of the rest of this thread's
// time slice, for a call that waits its turn.
std::uint64_t MillisecondsNow();
void YieldThisThread();
// Records known to the release at a thread's end (native/thread_exit.cpp);
// a record not registered (more than 64 in the process) goes without it.
void RegisterHookCore(HookCore& core);
void UnregisterHookCore(HookCore& core);
// The registered record in slot `k` (of kHookRecordSlots), or null: read by
// code that may run while the process is broken, so it takes no lock.
HookCore* RegisteredHookCore(std::size_t k);
// Logs, once per function (`logged`), that a call was skipped because a
// bare patch run in place could not be lifted.
void LogSkippedCall(const char* name, bool& logged);

// How long a call waits for its turn before it runs without its callbacks:
// the call it waits for may itself wait for this thread (a lock of the
// game's, the loader's), and the game must not hang on it.
constexpr std::uint64_t kTurnWaitMs = 1000;
// How often, at the least, a waiting call looks whether the claim's owner
// still exists.
constexpr std::uint64_t kLookEveryMs = 20;
// The spins a waiting call pauses for before each spin yields instead.
constexpr std::uint32_t kPausedSpins = 256;

template <class Signature> struct InlineHook;

template <class R, class... A> struct InlineHook<R(A...)> {
    using Function = R (*)(A...);
    using After = typename AfterCallback<R>::Type;

    struct Callbacks {
        // Takes a reference to each argument; may change them.
        void (*before)(A&...) = nullptr;
        // Takes the function's result and returns what its caller receives
        // (takes nothing for a function without a result).
        After after = nullptr;
        // Runs instead of the after-callback when the call leaves abnormally
        // (a structured exception or a Lua error unwinding through the
        // detour), to undo what the before-callback began.
        void (*abandoned)() = nullptr;
        // Whether calls on two threads run these callbacks together.
        CallsAtOnce calls = CallsAtOnce::OneAtATime;
    };

    // `detour` has exactly the hooked function's signature and reaches this
    // record through `*self`, which is set here, while the module loads.
    InlineHook(Function detour, InlineHook** self) {
        core_.detour = reinterpret_cast<std::uint64_t>(detour);
        *self = this;
        RegisterHookCore(core_);
    }
    InlineHook(const InlineHook&) = delete;
    InlineHook& operator=(const InlineHook&) = delete;

    // While the process exits nothing is written: a thread ended inside a
    // write holds the lock for good, and the plug-in, pinned once it
    // patched, is destroyed only then in a running game.
    ~InlineHook() {
        UnregisterHookCore(core_);
        if (!ProcessIsExiting()) Uninstall();
    }

    // Hooks the function at `target`, named `name` in the log, with these
    // callbacks; `installed` (may be null) is told the outcome, at once or
    // when the start-up batch is written. A record installed or queued
    // already, or a target of 0, is left as it is.
    void Install(std::uint64_t target, const char* name, const Callbacks& callbacks,
                 InstalledCallback installed = nullptr, void* context = nullptr) {
        if (core_.installed || core_.planned || target == 0) return;
        callbacks_ = callbacks;
        core_.abandoned = callbacks.abandoned;
        core_.installedCallback = installed;
        core_.installedContext = context;
        InstallHookCore(core_, target, name, !callbacks.before && !callbacks.after,
                        callbacks.calls);
    }

    // Only the patch is taken out: a thread may still be in the detour or
    // running the trampoline, which therefore stay, as does the record,
    // which a later Install arms again. A patch that another module wrote
    // over stays theirs.
    void Uninstall() { UninstallHookCore(core_); }

    // The detour's body. A call that arrives while this thread's own call is
    // inside the record (from the before-callback or from inside the
    // function) runs the function alone, as if it were not hooked. A call on
    // another thread runs the callbacks too: at once for a record whose
    // callbacks are safe on two threads, otherwise when the other call has
    // left (native/hook_claim.h).
    R Run(A... args) {
        if (core_.passThrough) return Original()(args...);
        bool* inside = core_.slot < kHookRecordSlots ? &hookCallInside[core_.slot] : nullptr;
        if (inside && *inside) [[unlikely]]
            return Original()(args...);
        if (core_.sharedCalls) return Claimed(inside, args...);
        const ThreadIdentity self = CurrentThreadIdentity();
        if (!TryClaim(core_.claim, self)) [[unlikely]]
            return Contended(self, inside, args...);
        return Claimed(inside, args...);
    }

    bool Installed() const { return core_.installed; }
    std::uint64_t Target() const { return core_.target; }
    // Bytes the patch covers: 12, or 5 for the relay form.
    std::size_t PatchLength() const { return core_.patchBytes.size(); }
    const std::vector<std::uint8_t>& SavedBytes() const { return core_.savedBytes; }
    // The form of patch the engine chose at Install: Refused when none.
    HookForm Form() const { return core_.form; }
    // Why the 12-byte patch was not taken, or why nothing was.
    Refusal Reason() const { return core_.reason; }
    // Where the function itself runs from: its trampoline or whole copy.
    Function Original() const { return reinterpret_cast<Function>(core_.original); }

  private:
    __attribute__((noinline)) R Contended(const ThreadIdentity& self, bool* inside, A... args) {
        const std::uint64_t since = MillisecondsNow();
        std::uint64_t lookedAt = since;
        for (std::uint32_t spins = 0;; ++spins) {
            const ThreadIdentity owner = ClaimOwner(core_.claim);
            // A free claim, or one with no id left (whatever its time):
            // taken against the value seen; lost to another thread, the
            // wait below goes on, paused and bounded.
            if (!owner.id && SwapClaim(core_.claim, owner, self)) return Claimed(inside, args...);
            if (SameThread(owner, self)) {
                // This thread's own call, re-entered, runs alone, from the
                // trampoline. A claim of this thread's identity that its
                // call is not inside was left by an ended thread that had
                // the same id and creation time: it is taken over.
                if (!inside || *inside) return Original()(args...);
                if (TakeOverStaleClaim(core_, self)) return Claimed(inside, args...);
                continue;
            }
            // Now and then, whether the owner still exists: a thread that
            // ended inside its call would otherwise keep the claim for good.
            // By time as well as by spins: on a loaded machine each yield
            // below may give up a whole time slice, and even 64 of them
            // outlast the bound. So the clock (a read of memory the system
            // keeps, far cheaper than a yield) is read at every yield, and
            // every 64 pauses before them.
            bool look = spins % 1024 == 1023 || (spins == 0 && NextLook());
            const bool yielding = spins >= kPausedSpins;
            const std::uint64_t now = yielding || spins % 64 == 63 ? MillisecondsNow() : 0;
            if (now && now - lookedAt >= kLookEveryMs) look = true;
            if (look) {
                if (now) lookedAt = now;
                if (ReclaimFromEndedThread(core_, owner, self)) return Claimed(inside, args...);
            }
            // Waited too long: run alone.
            if (now && now - since > kTurnWaitMs) {
                LogWaitedTooLong(core_);
                return Original()(args...);
            }
            if (!yielding)
                __builtin_ia32_pause();
            else
                YieldThisThread();
        }
    }

    // One contended call in 256 looks at the owner.
    bool NextLook() {
        return (core_.contended.fetch_add(1, std::memory_order_relaxed) & 255) == 255;
    }

    // The call with this record claimed: the before-callback and the
    // function, then the after-callback. The claim is given back however
    // they leave; on an abnormal exit
    // `abandoned` runs as well. A record run one call at a time keeps its
    // claim, and this thread's mark of being inside, through its
    // after-callback, so that what the before-callback began is ended before
    // another thread's call begins again; a call made from that
    // after-callback runs the function alone. Calls run per thread give back
    // their mark first: a call made from the after-callback goes through the
    // detour.
    __attribute__((noinline)) R Claimed(bool* inside, A... args) {
        const Function original = Original();
        if (inside) *inside = true;
        void (*const before)(A & ...) = callbacks_.before;
        const After after = callbacks_.after;
        const bool afterInside = !core_.sharedCalls;
        if constexpr (std::is_void_v<R>) {
            __try {
                if (before) before(args...);
                original(args...);
                if (afterInside && after) after();
            } __finally {
                Release(inside, _abnormal_termination());
            }
            if (!afterInside && after) after();
        } else {
            R result{};
            __try {
                if (before) before(args...);
                result = original(args...);
                if (afterInside && after) result = after(result);
            } __finally {
                Release(inside, _abnormal_termination());
            }
            return !afterInside && after ? after(result) : result;
        }
    }

    __attribute__((always_inline)) void Release(bool* inside, bool abnormal) {
        if (!core_.sharedCalls) FreeClaim(core_.claim);
        if (inside) *inside = false;
        if (abnormal && callbacks_.abandoned) callbacks_.abandoned();
    }

    HookCore core_;
    Callbacks callbacks_;
};

} // namespace Vell
