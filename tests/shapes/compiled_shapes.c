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

// A call in the first 12 bytes, under the function's own handler, which
// catches the fault of a bad pointer itself.
SHAPE int CatchesItsOwnFault(volatile int* p, int n) {
    __try {
        return ReadThrough(p, n);
    } __except (1) {
        return -7;
    }
}

// A read of a global in the first 12 bytes, before the function's __try:
// its handler guards the call only, so the read moves with the patch, and
// a bad pointer's fault below the call still reaches the function's own
// __except.
volatile int readBeforeTry;

SHAPE int ReadsThenTries(volatile int* p, int n) {
    int first = readBeforeTry;
    __try {
        first += ReadThrough(p, n);
    } __except (1) {
        return -7;
    }
    return first;
}

// A call in the first 12 bytes, before the function's __try: its handler
// does not guard it, so the call moves, and a bad pointer's fault below it
// reaches the caller's handler, as it does unhooked.
SHAPE int CallsThenTries(volatile int* p, int n) {
    int first = ReadThrough(p, n);
    __try {
        first += ReadThrough(&readBeforeTry, 0);
    } __except (1) {
        return -7;
    }
    return first;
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
// instruction, a loop back into the first 5 bytes, 6 KB of body:
// no form can hook it.
SHAPE __attribute__((minsize)) int PushThenLargeLoop(volatile int* p, int n) {
    for (;;) {
        SHAPE_TIMES64(MixFour(p);)
        SHAPE_TIMES64(MixFour(p);)
        if (--p[0] <= n) return p[9];
    }
}

// sub rsp, 28h ; L: ... ; jg L (L at byte 4): a 4-byte first instruction,
// a loop back into the first 5 bytes, 4.6 KB of body: no form can hook it.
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

// ---- Tail calls through tables of function pointers ----

__declspec(noinline) static int Tripled(volatile int* p, int n) {
    return *p * 3 + n;
}

__declspec(noinline) static int Subtracted(volatile int* p, int n) {
    return n - *p * 5;
}

Handler const dispatched[4] = {Doubled, Added, Tripled, Subtracted};

// A leaf: `cmp edx, 3; jbe; ...; lea r8, table; rex64 jmp [r8+rax*8]`,
// its table's entries other functions.
SHAPE int DispatchLeaf(volatile int* p, int n) {
    if ((unsigned)n >= 4) return -1;
    return dispatched[n](p, n);
}

// With a frame: a call first, then the same jump, after the epilogue.
SHAPE int DispatchFramed(volatile int* p, int n) {
    return dispatched[ReadThrough(p, n) & 3](p, n);
}

// An object's array of handlers, indexed by its state: `movsxd rax,
// [rcx]; mov rax, [rcx+rax*8+8]; rex64 jmp rax`, a table the function was
// given.
struct HandlerSet {
    int state;
    int unused;
    Handler handlers[4];
};

SHAPE int DispatchThroughObject(volatile int* p, int n) {
    const struct HandlerSet* set = (const struct HandlerSet*)p;
    return set->handlers[set->state](p, n);
}

#ifdef _MSC_VER
// Functions with a handler of their own that only a whole copy can take:
// each ends in a tail call to itself under another name (as the linker
// leaves two identical functions it folded into one), a jump back to its
// own entry. Each call goes round five times for data of 4 and n = 3.
#pragma comment(linker, "/alternatename:TriesAgain=TriesThenGoesBack")
#pragma comment(linker, "/alternatename:FinallyAgain=FinallyThenGoesBack")
int TriesAgain(volatile int* p, int n);
int FinallyAgain(volatile int* p, int n);

// The fault of a bad pointer below the call reaches its own __except,
// whose filter, a function of its own, takes access violations; its block,
// which only the handler leads to, counts its runs.
SHAPE volatile long exceptRuns;

SHAPE int TriesThenGoesBack(volatile int* p, int n) {
    int s;
    __try {
        s = ReadThrough(p, n);
    } __except (_exception_code() == 0xC0000005) {
        __atomic_fetch_add(&exceptRuns, 1, __ATOMIC_SEQ_CST);
        return -7;
    }
    if (s < 100) return TriesAgain(p, n + s);
    return s;
}

// Counts each run of its __finally: on the way out of the __try, and when
// the fault of a bad pointer unwinds through it to the caller's handler.
SHAPE volatile long finallyRuns;

SHAPE int FinallyThenGoesBack(volatile int* p, int n) {
    int s;
    __try {
        s = ReadThrough(p, n);
    } __finally {
        __atomic_fetch_add(&finallyRuns, 1, __ATOMIC_SEQ_CST);
    }
    if (s < 100) return FinallyAgain(p, n + s);
    return s;
}
#endif

#ifdef _MSC_VER
// An __except around a __try/__finally, whose own filter declines: a bad
// pointer's fault below the call runs the inner __finally, then the outer
// __except block.
#pragma comment(linker, "/alternatename:NestedTriesAgain=NestedTriesThenGoesBack")
int NestedTriesAgain(volatile int* p, int n);
SHAPE volatile long nestedRuns;

SHAPE int NestedTriesThenGoesBack(volatile int* p, int n) {
    int s;
    __try {
        __try {
            __try {
                s = ReadThrough(p, n);
            } __finally {
                __atomic_fetch_add(&nestedRuns, 1, __ATOMIC_SEQ_CST);
            }
        } __except (_exception_code() == 0xC0000094) {
            return -8;
        }
    } __except (_exception_code() == 0xC0000005) {
        __atomic_fetch_add(&nestedRuns, 1, __ATOMIC_SEQ_CST);
        return -9;
    }
    if (s < 100) return NestedTriesAgain(p, n + s);
    return s;
}
#endif

#ifdef _MSC_VER
// A fault below the call goes on through the __except block, which takes
// a good pointer and jumps back to the loop's head, byte 10: a jump into
// the 12-byte patch's bytes that only the handler leads to.
static volatile int fallbackFour = 4;
volatile int* volatile retryFallback = &fallbackFour;
SHAPE int RetriesAfterItsExcept(volatile int* p, int n) {
    (void)n;
    for (;;) {
        __try {
            return ReadThrough(p, 3);
        } __except (1) {
            p = retryFallback;
        }
    }
}
#endif
