#include "native/function_reading.h"

#include "native/function_copy.h"
#include "native/inline_patch.h"
#include "native/seh_guard.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace Vell {
namespace {

// The hot-patch jump's bytes above the entry.
constexpr std::size_t kAbove = 5;
// Past each range kept, one more instruction's bytes: a decode at its last
// byte reads that far.
constexpr std::size_t kMargin = ZYDIS_MAX_INSTRUCTION_LENGTH;

// Tens of KB (the flow above all): kept here rather than on the stack of
// the thread that installs, which may be a game thread with little left.
FunctionReading reading;
SRWLOCK readingLock = SRWLOCK_INIT;

// The regions holding [begin, end) and one instruction past it, kept for
// what the forms decode there after the walk.
void Keep(FunctionReading& r, std::uint64_t begin, std::uint64_t end) {
    if (end > begin) ReadableCodeBytes(&r.rooms, begin, end - begin + kMargin);
}

// `jmp rel32` in the 5 bytes above the entry and `jmp $-5` (EB F9) at it.
bool ReadHotPatch(FunctionReading& r) {
    const std::uint64_t target = r.target;
    if (target < kAbove || ReadableCodeBytes(&r.rooms, target - kAbove, kAbove + 2) < kAbove + 2)
        return false;
    const auto* code = reinterpret_cast<const std::uint8_t*>(target - kAbove);
    if (code[0] != 0xE9 || code[5] != 0xEB || code[6] != 0xF9) return false;
    std::int32_t rel;
    std::memcpy(&rel, code + 1, sizeof rel);
    r.hotPatchTo = target + static_cast<std::int64_t>(rel);
    return true;
}

// Reads everything any form asks of the function; false when `check`
// stopped it after the extent.
bool Read(FunctionReading& r, std::uint64_t target, ExtentCheck check, void* context) {
    r.target = target;
    r.reader.rooms = &r.rooms;
    r.entryRoom = ReadableCodeBytes(&r.rooms, target, kInlinePatchSize);
    r.aboveRoom =
        target >= kAbove ? ReadableCodeBytes(&r.rooms, target - kAbove, kInlinePatchSize) : 0;
    r.decoderReady = InitReader(r.reader);
    if (!r.decoderReady) return true;
    r.hotPatched = ReadHotPatch(r);
    r.extent = FindFunctionExtent(target, &r.rooms);
    if (check && !check(r.extent, context)) return false;
    // Without its unwind data, or with more parts than are kept, nothing
    // says where the function's code lies: no form walks it.
    if (r.extent.unreadable || r.extent.partsCut) return true;
    // Besides what the walk reaches, the forms decode the bytes after an
    // early return in the patch, the rest of the unwind range and the
    // parts, read one instruction after another.
    Keep(r, target, target + kBodyScanLimit);
    if (r.extent.known) Keep(r, r.extent.main.begin, r.extent.main.end);
    for (std::size_t k = 0; k < r.extent.partCount; ++k)
        Keep(r, r.extent.parts[k].begin, r.extent.parts[k].end);
    WalkFunctionFlow(r.reader, target, r.extent, r.flow);
    r.walked = true;
    if (r.extent.known) {
        r.copyLimit = OwnCodeLimit(target, kWholeCopyLimit, &r.rooms);
        Keep(r, target, r.copyLimit);
    }
    // The range a whole copy would take and, for it, the handler's tables
    // and the code only the handler leads to, which the walk did not reach.
    ReadWholeCopy(r);
    return true;
}

struct ReadingCall {
    std::uint64_t target;
    ExtentCheck check;
    void* checkContext;
    ReadingUse use;
    void* useContext;
};

void ReadAndUse(void* context) {
    const ReadingCall& call = *static_cast<const ReadingCall*>(context);
    FunctionReading& r = *new (&reading) FunctionReading{};
    const bool stopped = !Read(r, call.target, call.check, call.checkContext);
    // From here on the function is read only inside the regions found.
    r.rooms.sealed = true;
    r.reader.readableBegin = r.reader.readableEnd = 0;
    call.use(r, stopped, call.useContext);
}

} // namespace

bool WithFunctionReading(std::uint64_t target, ExtentCheck check, void* checkContext,
                         ReadingUse use, void* useContext) {
    ReadingCall call{target, check, checkContext, use, useContext};
    // The regions kept say only what the memory was when it was read:
    // another thread may make it unreadable before (or while) the forms
    // read it again. A fault there ends that attempt and the function is
    // read anew, so the hook's reason is what its memory now says.
    bool used = false;
    // A fault no guard here catches must not leave the lock taken either.
    AcquireSRWLockExclusive(&readingLock);
    __try {
        used = RunGuarded(ReadAndUse, &call) || RunGuarded(ReadAndUse, &call);
    } __finally {
        ReleaseSRWLockExclusive(&readingLock);
    }
    return used;
}

} // namespace Vell
