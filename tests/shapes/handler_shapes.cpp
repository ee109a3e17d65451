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

// Counts the objects of `Counts` destroyed: as their scope ends, or when a
// throw unwinds through it.
extern "C" __declspec(dllexport) volatile long destroyed;
volatile long destroyed;

struct Counts {
    ~Counts() { __atomic_fetch_add(&destroyed, 1, __ATOMIC_SEQ_CST); }
};

struct BadPointer {
    int n;
};

// The vftable the type descriptors of thrown and caught types name, which
// Wine's vcruntime140 does not export: the runtime matches a `catch` by the
// descriptor's address or its name, never through it.
extern "C" const void* const typeInfoVftable[1] asm("??_7type_info@@6B@") = {nullptr};

// A function with a C++ local and a try/catch that only a whole copy can
// take: it ends in a tail call to itself under another name, a jump back
// to its own entry. A null pointer is thrown for, in the copy, and caught
// by its own catch, after the local's destructor ran; the catch goes on in
// the function's own code.
#pragma comment(linker, "/alternatename:CatchesAgain=CatchesThenGoesBack")
extern "C" int CatchesAgain(volatile int* p, int n);

SHAPE int CatchesThenGoesBack(volatile int* p, int n) {
    int s;
    try {
        Counts counted;
        if (!p) throw BadPointer{n};
        s = ReadThrough(p, n);
    } catch (const BadPointer& bad) {
        return -bad.n;
    }
    if (s < 100) return CatchesAgain(p, n + s);
    return s;
}

// Rethrows what its catch took: the throw from the catch leaves the
// function for its caller, through the catch's caller.
#pragma comment(linker, "/alternatename:RethrowsAgain=RethrowsThenGoesBack")
extern "C" int RethrowsAgain(volatile int* p, int n);

SHAPE int RethrowsThenGoesBack(volatile int* p, int n) {
    int s;
    try {
        Counts counted;
        if (!p) throw BadPointer{n};
        s = ReadThrough(p, n);
    } catch (const BadPointer&) {
        throw;
    }
    if (s < 100) return RethrowsAgain(p, n + s);
    return s;
}

// A thrown value whose copies count: the catch takes it by value, copied
// by the constructor the throw names.
extern "C" __declspec(dllexport) volatile long copies;
volatile long copies;

struct Copied {
    int n;
    explicit Copied(int v) : n(v) {}
    Copied(const Copied& other) : n(other.n + 1) {
        __atomic_fetch_add(&copies, 1, __ATOMIC_SEQ_CST);
    }
};

#pragma comment(linker, "/alternatename:CatchesACopyAgain=CatchesACopyThenGoesBack")
extern "C" int CatchesACopyAgain(volatile int* p, int n);

SHAPE int CatchesACopyThenGoesBack(volatile int* p, int n) {
    int s;
    try {
        Counts counted;
        if (!p) throw Copied(n);
        s = ReadThrough(p, n);
    } catch (Copied c) {
        return -c.n;
    }
    if (s < 100) return CatchesACopyAgain(p, n + s);
    return s;
}

#pragma comment(linker, "/alternatename:CatchesAnyAgain=CatchesAnyThenGoesBack")
extern "C" int CatchesAnyAgain(volatile int* p, int n);

SHAPE int CatchesAnyThenGoesBack(volatile int* p, int n) {
    int s;
    try {
        Counts counted;
        if (!p) throw n;
        s = ReadThrough(p, n);
    } catch (...) {
        return -4;
    }
    if (s < 100) return CatchesAnyAgain(p, n + s);
    return s;
}

// Its catch throws another value, which its outer catch takes.
#pragma comment(linker, "/alternatename:ThrowsFromItsCatchAgain=ThrowsFromItsCatchThenGoesBack")
extern "C" int ThrowsFromItsCatchAgain(volatile int* p, int n);

SHAPE int ThrowsFromItsCatchThenGoesBack(volatile int* p, int n) {
    int s;
    try {
        try {
            Counts counted;
            if (!p) throw BadPointer{n};
            s = ReadThrough(p, n);
        } catch (const BadPointer& bad) {
            throw Copied(bad.n);
        }
    } catch (const Copied& c) {
        return 200 + c.n;
    }
    if (s < 100) return ThrowsFromItsCatchAgain(p, n + s);
    return s;
}

// Two catches: the second takes the throw, through its own stub.
#pragma comment(linker, "/alternatename:CatchesTheSecondAgain=CatchesTheSecondThenGoesBack")
extern "C" int CatchesTheSecondAgain(volatile int* p, int n);

SHAPE int CatchesTheSecondThenGoesBack(volatile int* p, int n) {
    int s;
    try {
        Counts counted;
        if (!p) throw Copied(n);
        s = ReadThrough(p, n);
    } catch (const BadPointer& bad) {
        return -bad.n;
    } catch (const Copied& c) {
        return -20 - c.n;
    }
    if (s < 100) return CatchesTheSecondAgain(p, n + s);
    return s;
}
