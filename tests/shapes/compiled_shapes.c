// Function entries of the shapes compilers emit, for the hook engine's
// tests: built with clang for the MSVC ABI (as the game is) into a module of
// their own, and for MinGW. Each takes a pointer and a number and returns a
// number, so that one table can call them all.
#define LIKELY(x) __builtin_expect(!!(x), 1)
#define SHAPE __declspec(dllexport)

volatile int sink;

__declspec(noinline) int ReadThrough(volatile int* p, int n) {
    return *p + n + sink;
}

// Null checks that return at once: the return lies inside the first 12
// bytes, the body after it.
SHAPE int NullCheckReturnsZero(volatile int* p, int n) {
    if (LIKELY(!p)) return 0;
    return p[0] * 3 + n;
}

SHAPE int NullCheckReturnsMinusOne(volatile int* p, int n) {
    if (LIKELY(!p)) return -1;
    return p[0] * n + p[1] * (n + 1) + 7;
}

SHAPE int NullOrEmptyReturnsZero(volatile int* p, int n) {
    if (LIKELY(!p || n <= 0)) return 0;
    int s = 0;
    for (int i = 0; i < n; ++i)
        s += p[i & 3] * i;
    return s;
}

// A jump at the entry: a thunk, followed by padding.
SHAPE int Thunk(volatile int* p, int n) {
    return ReadThrough(p, n);
}

// Loops whose back edge is the entry itself: from inside the first 12
// bytes, and from past them.
SHAPE int CountToAtEntry(volatile int* p, int n) {
    while (++*p < n) {
    }
    return *p;
}

SHAPE int CountTo20000AtEntry(volatile int* p, int n) {
    (void)n;
    while (++*p < 20000) {
    }
    return *p;
}

// Exactly 12 bytes, with another function after it.
SHAPE int TwelveBytes(volatile int* p, int n) {
    return (int)(long long)p * 3 + n * 5 + 7;
}

SHAPE int AfterTwelveBytes(volatile int* p, int n) {
    (void)p;
    return n - 1;
}

// A call in the first 12 bytes, under the function's own handler, which
// catches the fault of a bad pointer itself.
SHAPE int CatchesItsOwnFault(volatile int* p, int n) {
    __try {
        return ReadThrough(p, n);
    } __except (1) {
        return -7;
    }
}

// A loop whose head is the entry, through a switch: compilers put its table
// in read-only data, each case jumping back to the entry.
SHAPE int SwitchLoopAtEntry(volatile int* p, int n) {
    for (;;) {
        switch (*p & 7) {
        case 0:
            *p += 3;
            break;
        case 1:
            *p += 5;
            break;
        case 2:
            *p ^= 9;
            break;
        case 3:
            *p += 2;
            break;
        case 4:
            *p += 7;
            break;
        case 5:
            return *p + n;
        default:
            *p += 1;
            break;
        }
    }
}

// ---- Shapes of tail calls and thunks ----

typedef int (*Handler)(volatile int*, int);

__declspec(noinline) static int Doubled(volatile int* p, int n) {
    return *p * 2 + n;
}

__declspec(noinline) static int Added(volatile int* p, int n) {
    return *p + n;
}

Handler const handlers[2] = {Doubled, Added};

__declspec(noinline) int DispatchOnN(volatile int* p, int n);

// The loop of CountTo20000AtEntry, then a tail call to the function right
// after it: a leaf, without an unwind entry, whose last jump goes to the
// next function, aligned after int3 padding. That one jumps through a table
// of other functions' addresses, which the engine does not follow. Each
// in a section of its own, as MSVC puts every function (/Gy): the linker
// pads between them with int3.
SHAPE __declspec(code_seg(".text$tail1")) int CountThenTailCallNext(volatile int* p, int n) {
    while (++*p < 20000) {
    }
    return DispatchOnN(p, n);
}

__declspec(noinline, code_seg(".text$tail2")) int DispatchOnN(volatile int* p, int n) {
    return handlers[n & 1](p, n);
}

// An import of the system's, called without dllimport: the linker makes it
// a thunk, `jmp [rip+X]` through the import's address slot.
unsigned long __stdcall RtlNtStatusToDosError(long status);

SHAPE void* ImportThunk(void) {
    return (void*)&RtlNtStatusToDosError;
}

// ---- A call from the first bytes to a callee of the caller's choice ----

// Set by the test: the callee, in which a thread waits (in a spin, or deep
// in a stack of its own) and so returns into the bytes a patch replaces.
SHAPE Handler volatile firstCallee;

__declspec(noinline) int CallTheCallee(volatile int* p, int n) {
    return firstCallee(p, n);
}

// sub rsp, 28h ; call CallTheCallee: its return address is byte 9.
SHAPE int CallsItsCalleeFirst(volatile int* p, int n) {
    return CallTheCallee(p, n) + 1;
}

// ---- A call right after a large frame's prologue ----

// push rsi ; sub rsp, imm32 ; mov esi, edx ; call ReadThrough: the frame's
// unwind code takes two slots (its size in the second), before the push's.
SHAPE int CallsUnderALargeFrame(volatile int* p, int n) {
    volatile int frame[64];
    const int read = ReadThrough(p, n);
    for (int k = 0; k < 64; ++k)
        frame[k] = read + k;
    return frame[n & 63] + n;
}
