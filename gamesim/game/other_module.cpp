#include "other_module.h"

#include "game_entries.h"
#include "hooked_entries.h"

#include <windows.h>

#include <atomic>
#include <cstring>

namespace sim {
namespace {

constexpr std::size_t kPatch = 12;

struct OtherHook {
    const char* name;
    void* detour;
    OtherHookKind kind;
    std::uint8_t* entry;
    std::size_t length; // bytes its patch covers
    std::uint8_t saved[kPatch];
    std::uint8_t patch[kPatch];
    void* copy; // Keeps: the jump it replaced (as a 12-byte one), run from here
    std::atomic<std::uint64_t> calls;
    bool hooked;
};

void UpdateDetour(sgg::App* app, float dt);
std::int32_t CheckpointDetour(sgg::ProgressManager* progress, bool force);

OtherHook hooks[] = {
    {"sgg::App::Update",
     reinterpret_cast<void*>(&UpdateDetour),
     {},
     nullptr,
     0,
     {},
     {},
     nullptr,
     {0},
     false},
    {"sgg::ProgressManager::SaveValidCheckpoint",
     reinterpret_cast<void*>(&CheckpointDetour),
     {},
     nullptr,
     0,
     {},
     {},
     nullptr,
     {0},
     false},
};

// Writes `with` over the entry only while it holds `expected`.
bool Replace(OtherHook& h, const std::uint8_t* expected, const std::uint8_t* with) {
    if (std::memcmp(h.entry, expected, h.length) != 0) return false;
    DWORD previous;
    if (!VirtualProtect(h.entry, h.length, PAGE_EXECUTE_READWRITE, &previous)) return false;
    std::memcpy(h.entry, with, h.length);
    VirtualProtect(h.entry, h.length, previous, &previous);
    FlushInstructionCache(GetCurrentProcess(), h.entry, h.length);
    return true;
}

// Runs the hooked function as the hook found it: from the copy, or at its
// entry with the patch taken off for the call. A patch that is not there
// any more (written over by another module) is left alone, and the call
// goes on to the entry, whose code leads here again only through a copy.
template <class Fn, class... A> auto RunUnder(OtherHook& h, A... args) {
    ++h.calls;
    if (h.kind == OtherHookKind::Keeps) return reinterpret_cast<Fn>(h.copy)(args...);
    const bool lifted = Replace(h, h.patch, h.saved);
    struct PutBack {
        OtherHook& h;
        bool lifted;
        ~PutBack() {
            if (lifted) Replace(h, h.saved, h.patch);
        }
    } putBack{h, lifted};
    return reinterpret_cast<Fn>(h.entry)(args...);
}

void UpdateDetour(sgg::App* app, float dt) {
    RunUnder<void (*)(sgg::App*, float)>(hooks[0], app, dt);
}

std::int32_t CheckpointDetour(sgg::ProgressManager* progress, bool force) {
    return RunUnder<std::int32_t (*)(sgg::ProgressManager*, bool)>(hooks[1], progress, force);
}

OtherHook* Find(const char* name) {
    for (OtherHook& h : hooks)
        if (std::strcmp(h.name, name) == 0) return &h;
    return nullptr;
}

bool IsAbsoluteJump(const std::uint8_t* code) {
    return code[0] == 0x48 && code[1] == 0xB8 && code[10] == 0xFF && code[11] == 0xE0;
}

// mov rax, destination ; jmp rax
void BuildAbsoluteJump(std::uint8_t* code, std::uint64_t destination) {
    code[0] = 0x48;
    code[1] = 0xB8;
    std::memcpy(code + 2, &destination, sizeof destination);
    code[10] = 0xFF;
    code[11] = 0xE0;
}

} // namespace

const char* HookAsOtherModule(const char* name, OtherHookKind kind) {
    OtherHook* h = Find(name);
    if (!h)
        return "another module hooks only sgg::App::Update and "
               "sgg::ProgressManager::SaveValidCheckpoint";
    if (h->hooked) return "that function is hooked by the other module already";
    h->entry = static_cast<std::uint8_t*>(EntryAddress(name));
    h->kind = kind;
    std::memcpy(h->saved, h->entry, kPatch);
    const auto detour = reinterpret_cast<std::uint64_t>(h->detour);
    if (kind == OtherHookKind::Short) {
        // jmp rel32: the detour lies in this module, within reach.
        h->length = 5;
        const auto rel =
            static_cast<std::int32_t>(detour - (reinterpret_cast<std::uint64_t>(h->entry) + 5));
        h->patch[0] = 0xE9;
        std::memcpy(h->patch + 1, &rel, sizeof rel);
    } else {
        h->length = kPatch;
        BuildAbsoluteJump(h->patch, detour);
    }
    if (kind == OtherHookKind::Keeps) {
        // Over a 12-byte jump, or a 5-byte `jmp rel32` (the bytes after it
        // never run from the entry): the copy jumps where that jump went.
        const bool relative = h->saved[0] == 0xE9;
        if (!IsAbsoluteJump(h->saved) && !relative)
            return "a Keeps hook goes only over a 12-byte or a 5-byte jump";
        h->copy = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
        if (!h->copy) return "out of memory";
        if (relative) {
            std::int32_t rel;
            std::memcpy(&rel, h->saved + 1, sizeof rel);
            BuildAbsoluteJump(static_cast<std::uint8_t*>(h->copy),
                              reinterpret_cast<std::uint64_t>(h->entry) + 5 + rel);
        } else {
            std::memcpy(h->copy, h->saved, kPatch);
        }
    }
    if (!Replace(*h, h->saved, h->patch)) return "the entry could not be written";
    h->hooked = true;
    return nullptr;
}

std::uint64_t OtherModuleCalls(const char* name) {
    const OtherHook* h = Find(name);
    return h && h->hooked ? h->calls.load() : 0;
}

bool OtherModulePatchInPlace(const char* name) {
    const OtherHook* h = Find(name);
    return h && h->hooked && std::memcmp(h->entry, h->patch, h->length) == 0;
}

} // namespace sim
