// Callbacks for hook records under test. A record takes plain function
// pointers; these forward to per-test std::function slots (one set per
// signature and slot number N), so that a test can count with captures.
// An empty slot passes the call through unchanged. Every slot is emptied
// as each test ends: a test's callbacks capture its locals, which die with
// it, and no later test's hook may run them.
#pragma once

#include "native/inline_hook.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <vector>

namespace ForwardedSlots {

// How to empty each slot in use, gathered as the slots are made.
inline std::vector<std::function<void()>>& Emptiers() {
    static std::vector<std::function<void()>> emptiers;
    return emptiers;
}

// The starting value of `slot`: empty, and emptied again after each test.
template <class Slot> Slot EmptiedAfterEachTest(Slot* slot) {
    Emptiers().push_back([slot] { *slot = nullptr; });
    return Slot{};
}

class EmptiesSlotsAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const auto& empty : Emptiers())
            empty();
    }
};

inline const bool listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EmptiesSlotsAfterEachTest);
    return true;
}();

} // namespace ForwardedSlots

template <class R> struct AfterSlotOf { using Type = std::function<R(R)>; };
template <> struct AfterSlotOf<void> { using Type = std::function<void()>; };

template <class Hook, int N = 0> struct Forwarded;

template <class R, class... A, int N> struct Forwarded<Vell::InlineHook<R(A...)>, N> {
    using Hook = Vell::InlineHook<R(A...)>;
    using AfterSlot = typename AfterSlotOf<R>::Type;

    static inline std::function<void(A&...)> before = ForwardedSlots::EmptiedAfterEachTest(&before);
    static inline AfterSlot after = ForwardedSlots::EmptiedAfterEachTest(&after);
    static inline std::function<void()> abandoned =
        ForwardedSlots::EmptiedAfterEachTest(&abandoned);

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
