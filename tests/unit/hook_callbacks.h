// Callbacks for hook records under test. A record takes plain function
// pointers; these forward to per-test std::function slots (one set per
// signature and slot number N), so that a test can count with captures.
// An empty slot passes the call through unchanged.
#pragma once

#include "native/inline_hook.h"

#include <functional>
#include <type_traits>

template <class R> struct AfterSlotOf { using Type = std::function<R(R)>; };
template <> struct AfterSlotOf<void> { using Type = std::function<void()>; };

template <class Hook, int N = 0> struct Forwarded;

template <class R, class... A, int N> struct Forwarded<Vell::InlineHook<R(A...)>, N> {
    using Hook = Vell::InlineHook<R(A...)>;
    using AfterSlot = typename AfterSlotOf<R>::Type;

    static inline std::function<void(A&...)> before;
    static inline AfterSlot after;
    static inline std::function<void()> abandoned;

    static void Reset() {
        before = nullptr;
        after = nullptr;
        abandoned = nullptr;
    }

    static void Before(A&... args) {
        if (before) before(args...);
    }
    static void Abandoned() {
        if (abandoned) abandoned();
    }
    static typename Hook::After AfterThunk() {
        if constexpr (std::is_void_v<R>)
            return +[] {
                if (after) after();
            };
        else
            return +[](R r) { return after ? after(r) : r; };
    }

    // All three forwarders, whatever the slots hold now or later.
    static typename Hook::Callbacks Callbacks() { return {Before, AfterThunk(), Abandoned}; }
};

// Installs `hook` on `target` with the forwarders of slot set N.
template <int N = 0, class Hook>
void InstallForwarded(Hook& hook, std::uint64_t target, const char* name = nullptr) {
    hook.Install(target, name, Forwarded<Hook, N>::Callbacks());
}
