// Another mod of the same game, hooking the functions the plug-in patches:
// the game's frame update and its checkpoint save. It follows the rules a
// careful hook follows (a write checks what it replaces), in three forms.
#pragma once

#include <cstdint>

namespace sim {

enum class OtherHookKind {
    Lifting, // a 12-byte jump; takes it off around each call to run what it replaced
    Keeps,   // a 12-byte jump over a 12-byte or 5-byte jump, which it runs from a copy
    Short,   // a 5-byte jump over the first bytes; lifts them around each call
};

// Hooks the function by its watched name; an error text when it cannot
// (unknown name, already hooked, a Keeps hook over anything but a 12-byte
// absolute jump), null on success.
const char* HookAsOtherModule(const char* name, OtherHookKind kind);
// Calls that reached that module's hook, and whether its patch is at the
// function's entry now; false and 0 for a function it has not hooked.
std::uint64_t OtherModuleCalls(const char* name);
bool OtherModulePatchInPlace(const char* name);

} // namespace sim
