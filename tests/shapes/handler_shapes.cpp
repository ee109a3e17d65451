// C++ function entries under the handler MSVC's C++ code has,
// __CxxFrameHandler3, for the hook engine's tests: built with clang for the
// MSVC ABI into the same module as tests/shapes/compiled_shapes.c, whose
// ReadThrough they call. Each takes a pointer and a number and returns a
// number, as the shapes there do.
#define SHAPE extern "C" __declspec(dllexport)

extern "C" int ReadThrough(volatile int* p, int n);

// Puts back the value it was given when the function is left, by a return
// or by an exception passing through.
struct Restores {
    volatile int* p;
    int value;
    ~Restores() { *p = value; }
};

// push rbp ; sub rsp, 40h ; lea rbp, [rsp+40h] ; mov qword [rbp-8], -2 ;
// ...: the store of the handler's unwind help, past the prologue but before
// the object lives (state -1), lies in the first 12 bytes; the call comes
// later, in state 0.
SHAPE int RestoresAfterACall(volatile int* p, int n) {
    Restores r{p, *p};
    *p += n;
    return ReadThrough(p, n);
}
