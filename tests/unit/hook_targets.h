// Small game-like functions for the hook engine to patch: real functions,
// never inlined, each longer than the 12-byte patch, called through
// pointers so that every call enters at the patched entry.
#pragma once

#include <cstdint>

namespace targets {

extern volatile int calls;
// Bytes seen at a function's own entry while it ran.
extern std::uint8_t entrySeen[12];

int Scale(int value, int factor);
int Factorial(int n);
int Outer(int value);
int Inner(int value);
std::uint8_t UpdateLike(void* self, void* thing, float dt);
void Touch(int* cell);
// Two neighbours on one page, for calls on two threads at once.
int Twice(int value);
int Thrice(int value);
// Reads through the pointer: a null one faults, as a game function can.
int ReadThrough(const int* cell);

using ScaleFn = int (*)(int, int);
using UnaryFn = int (*)(int);
using UpdateFn = std::uint8_t (*)(void*, void*, float);
using TouchFn = void (*)(int*);
using ReadFn = int (*)(const int*);

extern ScaleFn volatile scale;
extern UnaryFn volatile factorial;
extern UnaryFn volatile outer;
extern UnaryFn volatile inner;
extern UpdateFn volatile updateLike;
extern TouchFn volatile touch;
extern UnaryFn volatile twice;
extern UnaryFn volatile thrice;
extern ReadFn volatile readThrough;

// The entry address of a target, as the hook engine takes it.
template <class Fn> std::uint64_t Address(Fn fn) {
    return reinterpret_cast<std::uint64_t>(fn);
}

} // namespace targets
