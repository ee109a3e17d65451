// Replaces the test program's allocator with one that fails on demand.
// Include it in exactly one source of a program.
#pragma once

#include <cstdlib>
#include <new>

namespace testalloc {

// While set, every allocation fails.
inline bool failAll = false;
// When set, the next allocation fails and the flag clears.
inline bool failNext = false;

} // namespace testalloc

void* operator new(std::size_t size) {
    if (testalloc::failAll || testalloc::failNext) {
        testalloc::failNext = false;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
