// One reading of a function, made before any form of patch is chosen: what
// every form and VellCheck decide from and build with. The memory regions it
// met are kept (each asked of the system once) and then sealed, so that
// deciding and building read the function only inside them, without asking
// the system about its memory again.
#pragma once

#include "native/code_decode.h"
#include "native/code_flow.h"
#include "native/copy_handler.h"
#include "native/function_extent.h"
#include "native/readable_code.h"

#include <cstddef>
#include <cstdint>

namespace Vell {

struct FunctionReading {
    std::uint64_t target = 0;
    // Every region the reading met: the function's code, its chained parts,
    // the padding after it, the bytes above the entry, the image's tables.
    MemoryRooms rooms;
    // The decoder, reading through `rooms`; `decoderReady` false when it
    // could not be set up (nothing else is then read).
    Reader reader{};
    bool decoderReady = false;
    // Another module's hot patch: `jmp rel32` in the 5 bytes above the
    // entry and `jmp $-5` (EB F9) at it; `hotPatchTo` is where it goes.
    bool hotPatched = false;
    std::uint64_t hotPatchTo = 0;
    // Readable bytes, at most 12, at the entry and 5 bytes above it (where
    // a patch over the hot-patch jump begins).
    std::size_t entryRoom = 0;
    std::size_t aboveRoom = 0;
    // Its unwind entry, chained parts and what its handler guards.
    FunctionExtent extent;
    // Its flow from the entry (own code, reached instructions, tables and
    // their targets, how the walk stopped); walked only where the extent
    // can be relied on (`walked`).
    bool walked = false;
    FunctionFlow flow;
    // Where a whole copy must end at the latest (the next function's code
    // or the end of its section); 0 without an unwind entry.
    std::uint64_t copyLimit = 0;
    // The range a whole copy takes, [target, copyEnd), or why none can be
    // made (at `copyRefusalAt`): decided once, so that the handler's tables
    // below are read for the range the copy is built over.
    Refusal copyRefusal = Refusal::Undecodable;
    std::uint64_t copyEnd = 0;
    std::uint64_t copyRefusalAt = 0;
    // For a whole copy of a function with its own handler: what its tables
    // give the copy's (read here, so that building reads them no more), or
    // why the copy cannot take them, at `copiedHandlerAt`.
    CopiedHandlerPlan copiedHandler;
    Refusal copiedHandlerRefusal = Refusal::None;
    std::uint64_t copiedHandlerAt = 0;
};

// Called once the extent is read, before the code is walked: false stops
// the reading there (VellCheck's check of the file's code).
using ExtentCheck = bool (*)(const FunctionExtent& extent, void* context);

// Reads the function at `target` into the one process-wide reading and calls
// `use` with it, under the lock that keeps readings and plans one at a time
// (released however `use` ends). `check`, when given, may stop the reading
// after the extent: `use` then gets a reading with `walked` false and
// `stopped` set. A fault while reading or in `use` (memory made unreadable
// since it was read) ends that attempt and the function is read again,
// once: false when that faults too, and `use` did not finish. Never called
// while threads are held.
using ReadingUse = void (*)(FunctionReading& reading, bool stopped, void* context);
bool WithFunctionReading(std::uint64_t target, ExtentCheck check, void* checkContext,
                         ReadingUse use, void* useContext);

} // namespace Vell
