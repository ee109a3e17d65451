#include "hook_targets.h"

#include <cstring>

namespace targets {

volatile int calls = 0;
std::uint8_t entrySeen[12];

__attribute__((noinline)) int Scale(int value, int factor) {
    std::memcpy(entrySeen, reinterpret_cast<const void*>(&Scale), sizeof entrySeen);
    calls = calls + 1;
    return value * factor + calls * 0;
}

__attribute__((noinline)) int Factorial(int n) {
    calls = calls + 1;
    return n <= 1 ? 1 : n * factorial(n - 1);
}

__attribute__((noinline)) int Inner(int value) {
    calls = calls + 1;
    return value + 100;
}

__attribute__((noinline)) int Outer(int value) {
    calls = calls + 1;
    return inner(value) * 2;
}

__attribute__((noinline)) std::uint8_t UpdateLike(void* self, void* thing, float dt) {
    calls = calls + 1;
    const auto base = static_cast<std::uint8_t>(reinterpret_cast<std::uintptr_t>(self) & 0x0F);
    return static_cast<std::uint8_t>(base + (thing ? 1 : 0) + static_cast<int>(dt * 10.0f));
}

__attribute__((noinline)) void Touch(int* cell) {
    calls = calls + 1;
    *cell = *cell * 10 + 1;
}

// Twice and Thrice share one page whatever the rest of the program's code
// does: Twice opens a page-aligned section of its own and Thrice follows it
// in the next (grouped sections are laid out in the order of their names).
__attribute__((noinline, section(".text$vell_page_a"), aligned(4096))) int Twice(int value) {
    const int doubled = value * 2;
    return doubled + calls * 0;
}

__attribute__((noinline, section(".text$vell_page_b"))) int Thrice(int value) {
    const int tripled = value * 3;
    return tripled + calls * 0;
}

__attribute__((noinline)) int ReadThrough(const int* cell) {
    calls = calls + 1;
    return *cell + calls * 0;
}

ScaleFn volatile scale = Scale;
UnaryFn volatile factorial = Factorial;
UnaryFn volatile outer = Outer;
UnaryFn volatile inner = Inner;
UpdateFn volatile updateLike = UpdateLike;
TouchFn volatile touch = Touch;
UnaryFn volatile twice = Twice;
UnaryFn volatile thrice = Thrice;
ReadFn volatile readThrough = ReadThrough;

} // namespace targets
