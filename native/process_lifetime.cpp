/*
 * Pins the module and remembers process exit in atomic flags that are set and never cleared. A pin
 * and the end of start-up may come in either order, and the later of the two logs the outcome.
 * Exit is independent of both.
 */
#include "native/process_lifetime.h"

#include "plugin/log.h"

#include <windows.h>

#include <atomic>

namespace Vell {
namespace {

// Says that a pin was asked for, not that it worked: a failed one leaves this true and is not
// tried again.
std::atomic<bool> pinned{false};
std::atomic<bool> exiting{false};
// Whether start-up has ended, and so whether a pin is logged when made.
std::atomic<bool> announceAtOnce{false};
bool pinFailed = false;

void LogPin() {
    if (pinFailed)
        LogLine("hook engine: the plug-in could not be pinned; unloading it would leave the "
                "game's patched functions jumping into nothing");
    else
        LogLine("hook engine: the plug-in stays loaded until the game exits (its patches lead "
                "into it)");
}

} // namespace

void PinPluginModule() {
    // Every write into game code asks; only the first pins.
    if (pinned.load(std::memory_order_relaxed) || pinned.exchange(true, std::memory_order_acq_rel))
        return;
    HMODULE module = nullptr;
    // With the from-address flag the second argument is an address inside the module, not a name.
    pinFailed =
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&PinPluginModule), &module);
    if (announceAtOnce.load(std::memory_order_acquire)) LogPin();
}

void AnnouncePin() {
    if (announceAtOnce.exchange(true, std::memory_order_acq_rel)) return;
    if (pinned.load(std::memory_order_acquire)) LogPin();
}

bool PluginModulePinned() {
    return pinned.load(std::memory_order_acquire) && !pinFailed;
}

void NoteProcessExit() {
    exiting.store(true, std::memory_order_release);
}

bool ProcessIsExiting() {
    return exiting.load(std::memory_order_acquire);
}

} // namespace Vell
