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

// A call among the first bytes (sub rsp, 28h; call), to a callee that waits
// while *p is 0: a thread waiting there returns into the bytes a patch
// replaces.
__declspec(noinline) int WaitWhileZero(volatile int* p) {
    while (*p == 0) {
    }
    return *p;
}

SHAPE int CallsFirst(volatile int* p, int n) {
    (void)n;
    return WaitWhileZero(p) + 1;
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

// ---- Shapes for the engine's tests of threads and claims ----

// One pass of a body larger than a whole copy is made of, repeated while
// *p counts down past n: with *p = n + 1 each call makes one pass. `minsize`
// keeps the loop head unaligned, where the compiler put it.
__forceinline static void MixFour(volatile int* p) {
    int a = p[1], b = p[2], c = p[3], d = p[4];
    p[9] = (a + b) * (c + d) ^ (a - d) * (b - c) ^ (a ^ c);
}
__forceinline static void AddTwo(volatile int* p) {
    int a = p[1], b = p[2];
    p[9] = a + b;
}
#define SHAPE_TIMES4(x) x x x x
#define SHAPE_TIMES64(x) SHAPE_TIMES4(SHAPE_TIMES4(SHAPE_TIMES4(x)))

// push rsi ; push rdi ; L: ... ; jg L (L at byte 2): a one-byte first
// instruction, a loop back into the first 5 bytes, 6 KB of body: it can
// only run in place.
SHAPE __attribute__((minsize)) int PushThenLargeLoop(volatile int* p, int n) {
    for (;;) {
        SHAPE_TIMES64(MixFour(p);)
        SHAPE_TIMES64(MixFour(p);)
        if (--p[0] <= n) return p[9];
    }
}

// sub rsp, 28h ; L: ... ; jg L (L at byte 4): a 4-byte first instruction,
// a loop back into the first 5 bytes, 4.6 KB of body: it runs in place.
SHAPE __attribute__((minsize)) int LargeLoopWithAFrame(volatile int* p, int n) {
    volatile int local[8];
    for (;;) {
        local[*p & 7] = p[1];
        SHAPE_TIMES4(SHAPE_TIMES64(AddTwo(p);))
        SHAPE_TIMES4(SHAPE_TIMES64(AddTwo(p);))
        if (--p[0] <= n) return p[9] + local[(*p + 1) & 7] - p[1];
    }
}

// Frames of about 1 KB each, `depth` deep, then a wait while *p is 0.
__declspec(noinline) int WaitDeepWhileZero(volatile int* p, int depth) {
    volatile char frame[1000];
    frame[depth % 1000] = (char)depth;
    if (depth == 0) return WaitWhileZero(p);
    return WaitDeepWhileZero(p, depth - 1) + frame[depth % 1000] - (char)depth;
}

// sub rsp, 28h ; call (as CallsFirst), to a callee that waits n frames
// deep: a thread waiting there returns into the bytes a patch replaces,
// from about n KB up its stack.
SHAPE int CallsDeepFirst(volatile int* p, int n) {
    return WaitDeepWhileZero(p, n) + 1;
}
