// Hook record: redirects one function's entry to a detour that runs a
// before-callback, the function itself and an after-callback. The patch is
// written once; the function runs in full from a trampoline, a relocated copy
// of its first instructions. A function whose first instructions cannot be
// relocated is run in place instead, its patch lifted for the call.
#pragma once

#include "native/inline_patch.h"
#include "native/process_lifetime.h"
#include "native/thread_hold.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

namespace Vell {

template <class R> struct AfterCallback { using Type = std::function<R(R)>; };
template <> struct AfterCallback<void> { using Type = std::function<void()>; };

// What Install found and did: the address the original runs from, and
// whether the patch must be lifted around each call to run it there.
struct HookEntry {
    std::uint64_t original = 0;
    bool lifting = false;
};

// Saves the target's bytes, builds its trampoline and picks its patch (or
// chooses lifting), says so in the log under `name` unless it is the
// 12-byte patch with a trampoline, and writes the patch with the other
// threads held. False, with nothing written, when the function is too short
// to patch, its bytes changed meanwhile, a thread stayed inside them or the
// write failed.
bool InstallHookPatch(std::uint64_t target, std::size_t patchLength, std::uint64_t detour,
                      const char* name, std::vector<std::uint8_t>& savedBytes,
                      std::vector<std::uint8_t>& patchBytes, HookEntry& entry);

// Logs, once per record (`logged`), that a call was skipped because the
// patch could not be lifted.
void LogSkippedCall(const char* name, bool& logged);

template <class Signature> struct InlineHook;

template <class R, class... A> struct InlineHook<R(A...)> {
    using Function = R (*)(A...);
    using After = typename AfterCallback<R>::Type;

    std::uint64_t target = 0;
    std::uint64_t patchLength = 0;
    bool installed = false;
    std::vector<std::uint8_t> savedBytes;
    std::vector<std::uint8_t> patchBytes;
    std::function<void(A&...)> before;
    After after;
    // Runs instead of the after-callback when the call leaves abnormally (a
    // structured exception or a Lua error unwinding through the detour), to
    // undo what the before-callback began.
    std::function<void()> abandoned;
    // How the log names the function; set by the installer before Install.
    const char* name = nullptr;

    // `detour` has exactly the hooked function's signature and reaches this
    // record through `*self`, which is set here, while the module loads.
    InlineHook(Function detour, InlineHook** self) : detour_(detour) { *self = this; }
    InlineHook(const InlineHook&) = delete;
    InlineHook& operator=(const InlineHook&) = delete;

    // While the process exits nothing is written: a thread ended inside a
    // write holds the lock for good, and the plug-in, pinned once it
    // patched, is destroyed only then in a running game.
    ~InlineHook() {
        if (!ProcessIsExiting()) Uninstall();
    }

    // Writes the saved bytes back, with the other threads held. Only the
    // patch is taken out: a thread may still be in the detour or running
    // the trampoline, which therefore stay, as does the record, which a
    // later Install arms again. A patch that another module wrote over stays
    // theirs.
    void Uninstall() {
        if (!installed) return;
        ThreadMoves moves;
        moves.detour = reinterpret_cast<std::uint64_t>(detour_);
        if (ReplaceCodeBytesHoldingThreads(target, patchBytes.data(), savedBytes.data(),
                                           savedBytes.size(), moves) == CodeWrite::NotOurs)
            LogChangedByAnotherModule(name, changeLogged_);
        installed = false;
    }

    // Saves the target's bytes once and writes the patch; an installed record,
    // or one without a target, is left alone. `patchLength` then says how
    // many bytes the patch the engine chose covers.
    void Install() {
        if (installed || target == 0) return;
        installed = InstallHookPatch(target, patchLength, reinterpret_cast<std::uint64_t>(detour_),
                                     name, savedBytes, patchBytes, entry_);
        if (installed) patchLength = patchBytes.size();
    }

    // The detour's body. A call that arrives while another is inside this
    // record (from the before-callback, from inside the function, or from
    // another thread) runs the function alone, as if it were not hooked. In
    // place, the function can run so only while that call has its patch
    // lifted; between its patch and its release, the call waits.
    R Run(A... args) {
        if (!inCall_.exchange(true, std::memory_order_acquire)) [[likely]]
            return WithCallbacks(args...);
        return Contended(args...);
    }

    // True when the function runs in place, its patch lifted for each call.
    bool LiftsPatch() const { return entry_.lifting; }
    // Where the function itself runs from: its trampoline, or its entry.
    Function Original() const { return reinterpret_cast<Function>(entry_.original); }

  private:
    // The whole call with this record claimed; the after-callback runs once
    // the claim is given back.
    R WithCallbacks(A... args) {
        bool ran = true;
        if constexpr (std::is_void_v<R>) {
            Claimed(ran, args...);
            if (ran && after) after();
        } else {
            const R result = Claimed(ran, args...);
            return ran && after ? after(result) : result;
        }
    }

    __attribute__((noinline)) R Contended(A... args) {
        for (;;) {
            if (!entry_.lifting || lifted_.load(std::memory_order_acquire))
                return Original()(args...);
            __builtin_ia32_pause();
            if (!inCall_.exchange(true, std::memory_order_acquire)) return WithCallbacks(args...);
        }
    }

    // The before-callback and the function, with this record claimed. The
    // claim is given back (and a lifted patch written again) however they
    // leave; on an abnormal exit `abandoned` runs as well.
    R Claimed(bool& ran, A... args) {
        // Read before the guarded block: calls inside it are not inlined.
        const Function original = Original();
        std::function<void(A & ...)>* const callback = before ? &before : nullptr;
        // In place, a patch that cannot be lifted leaves no way to run the
        // function: its entry leads back here. The call is skipped, with its
        // callbacks, and gives a zero result.
        if constexpr (std::is_void_v<R>) {
            __try {
                ran = !entry_.lifting || LiftPatch();
                if (ran) {
                    if (callback) (*callback)(args...);
                    original(args...);
                }
            } __finally {
                Release(_abnormal_termination());
            }
        } else {
            R result{};
            __try {
                ran = !entry_.lifting || LiftPatch();
                if (ran) {
                    if (callback) (*callback)(args...);
                    result = original(args...);
                }
            } __finally {
                Release(_abnormal_termination());
            }
            return result;
        }
    }

    __attribute__((always_inline)) void Release(bool abnormal) {
        if (lifted_.load(std::memory_order_relaxed)) {
            PutPatchBack();
            lifted_.store(false, std::memory_order_release);
        }
        inCall_.store(false, std::memory_order_release);
        if (abnormal && abandoned) abandoned();
    }

    // The function's own bytes back over the patch. Over code another module
    // wrote there, nothing: the function's bytes are then nowhere to run
    // from, and the call is skipped.
    bool LiftPatch() {
        switch (ReplaceCodeBytes(target, patchBytes.data(), savedBytes.data(), savedBytes.size())) {
        case CodeWrite::Written:
            lifted_.store(true, std::memory_order_release);
            return true;
        case CodeWrite::NotOurs:
            LogChangedByAnotherModule(name, changeLogged_);
            break;
        case CodeWrite::Busy:
        case CodeWrite::Unwritable:
            break;
        }
        LogSkippedCall(name, skipLogged_);
        return false;
    }

    __attribute__((noinline)) void PutPatchBack() {
        if (ReplaceCodeBytes(target, savedBytes.data(), patchBytes.data(), patchBytes.size()) ==
            CodeWrite::NotOurs)
            LogChangedByAnotherModule(name, changeLogged_);
    }

    Function detour_;
    HookEntry entry_;
    std::atomic<bool> inCall_{false};
    std::atomic<bool> lifted_{false};
    bool skipLogged_ = false;
    bool changeLogged_ = false;
};

} // namespace Vell
