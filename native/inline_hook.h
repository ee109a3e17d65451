// Hook record: redirects one function's entry to a detour that runs a
// before-callback, the function itself from its restored entry, and an
// after-callback. No trampoline: the patch is lifted for the duration of the
// call and written again afterwards.
#pragma once

#include "native/inline_patch.h"

#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

namespace Vell {

template <class R> struct AfterCallback { using Type = std::function<R(R)>; };
template <> struct AfterCallback<void> { using Type = std::function<void()>; };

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

    // `detour` has exactly the hooked function's signature and reaches this
    // record through `*self`, which is set here, while the module loads.
    InlineHook(Function detour, InlineHook** self) : detour_(detour) { *self = this; }
    InlineHook(const InlineHook&) = delete;
    InlineHook& operator=(const InlineHook&) = delete;

    ~InlineHook() {
        if (!installed) return;
        WriteCodeBytes(target, savedBytes.data(), savedBytes.size());
        installed = false;
    }

    // Saves the target's bytes once and writes the patch; an installed record,
    // or one without a target, is left alone.
    void Install() {
        if (installed || target == 0) return;
        const auto* code = reinterpret_cast<const std::uint8_t*>(target);
        savedBytes.assign(code, code + patchLength);
        patchBytes.assign(patchLength, 0x90);
        BuildInlinePatch(patchBytes.data(), reinterpret_cast<std::uint64_t>(detour_));
        WriteCodeBytes(target, patchBytes.data(), patchBytes.size());
        installed = true;
    }

    // The detour's body: lift the patch, run the callbacks around the function
    // at its own entry, put the patch back before the after-callback.
    R Run(A... args) {
        WriteCodeBytes(target, savedBytes.data(), savedBytes.size());
        if (before) before(args...);
        auto function = reinterpret_cast<Function>(target);
        if constexpr (std::is_void_v<R>) {
            function(args...);
            WriteCodeBytes(target, patchBytes.data(), patchBytes.size());
            if (after) after();
        } else {
            R result = function(args...);
            WriteCodeBytes(target, patchBytes.data(), patchBytes.size());
            return after ? after(result) : result;
        }
    }

  private:
    Function detour_;
};

} // namespace Vell
