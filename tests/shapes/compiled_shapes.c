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

// A switch on what a call returns, its argument a global: clang gives rcx
// the global's address for the call, then the table's for the switch
// (`lea rcx, noted; call ...; lea rcx, table`), so the same register holds
// two addresses in one function.
volatile int noted[2];

__declspec(noinline) int NoteAndRead(volatile int* note, volatile int* p) {
    ++note[0];
    return *p;
}

SHAPE int SwitchAfterACall(volatile int* p, int n) {
    switch (NoteAndRead(noted, p)) {
    case 0:
        return n + 3;
    case 1:
        return n * 5;
    case 2:
        return n ^ 9;
    case 3:
        return n - 2;
    case 4:
        return n * 7 + 1;
    default:
        return 1;
    }
}

// A state machine that starts in state 0 and masks each next state to
// 0..3: clang gives its switch no guard, the index zeroed at the entry
// (`xor edx, edx`) and masked in the cases that jump back to the loop, so
// only all the paths to its load together say how long its table is.
// Writes p[0] and p[8] to p[29].
SHAPE int StartsInStateZero(volatile int* p, int n) {
    unsigned s = 0;
    for (;;) {
        for (int i = 8; i < 30; ++i)
            p[i] = i - 7;
        switch (s) {
        case 0:
            s = *p & 3;
            *p += 3;
            break;
        case 1:
            *p += 5;
            s = (*p >> 1) & 3;
            break;
        case 2:
            *p ^= 9;
            s = (*p >> 2) & 3;
            break;
        case 3:
            return *p + n;
        }
    }
}

// A switch on a byte: clang guards it with a byte compare (`cmp cl, 5;
// ja`) and widens the index with `movzx` only then, on its way to the
// table's load.
SHAPE int SwitchOnAByte(volatile int* p, int n) {
    switch ((unsigned char)*p) {
    case 0:
        return n + 3;
    case 1:
        return n * 5;
    case 2:
        return n ^ 9;
    case 3:
        return n - 2;
    case 4:
        return n * 7 + 1;
    case 5:
        return n * 11;
    default:
        return 1;
    }
}
