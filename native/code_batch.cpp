/*
 * Gathers code edits, log lines and calls made on one thread, then writes the edits together and
 * replays the rest. Opening the batch makes the calling thread its owner; an entry from another
 * thread, or one that finds no room, is refused with false. Once the edits are written, the
 * entries run in the order they were queued, so each edit's outcome is told between the lines
 * logged around it.
 */
#include "native/code_batch.h"

#include "plugin/log.h"

#include <windows.h>

#include <cstring>

namespace Vell {
namespace {

constexpr std::size_t kMaxEntries = 96;
constexpr std::size_t kMaxEdits = 32;
constexpr std::size_t kTextBytes = 16 * 1024;

enum class Kind { Line, Edit, Call };

struct Entry {
    Kind kind;
    std::size_t index; // the line's offset in `text`, or the edit's in `edits`
    EditDone done;
    void* context;
    void (*call)();
};

// Plain statics: filled on the start-up thread only, read back after it.
DWORD owner = 0;
Entry entries[kMaxEntries];
std::size_t entryCount = 0;
CodeEdit edits[kMaxEdits];
std::size_t editCount = 0;
char text[kTextBytes];
std::size_t textUsed = 0;

bool OpenHere() {
    return owner != 0 && owner == GetCurrentThreadId();
}

} // namespace

void OpenCodeBatch() {
    owner = GetCurrentThreadId();
    entryCount = editCount = textUsed = 0;
    KeepLogLinesWith(KeepLogLine);
}

bool QueueCodeEdit(const CodeEdit& edit, EditDone done, void* context) {
    if (!OpenHere() || entryCount == kMaxEntries || editCount == kMaxEdits) return false;
    // The copy still points at the caller's expected and source bytes, which must stay in place
    // until the batch is written.
    edits[editCount] = edit;
    entries[entryCount++] = Entry{Kind::Edit, editCount++, done, context, nullptr};
    return true;
}

bool QueueAfterWrites(void (*call)()) {
    if (!OpenHere() || entryCount == kMaxEntries) return false;
    entries[entryCount++] = Entry{Kind::Call, 0, nullptr, nullptr, call};
    return true;
}

bool KeepLogLine(const char* line) noexcept {
    if (!OpenHere() || entryCount == kMaxEntries) return false;
    const std::size_t length = std::strlen(line) + 1;
    // The length counts the closing null. `textUsed` never passes kTextBytes, so the subtraction
    // cannot wrap.
    if (length > kTextBytes - textUsed) return false;
    std::memcpy(text + textUsed, line, length);
    entries[entryCount++] = Entry{Kind::Line, textUsed, nullptr, nullptr, nullptr};
    textUsed += length;
    return true;
}

void WriteCodeBatch() {
    if (!OpenHere()) return;
    // Closed before anything is replayed: a callback that queues again is refused, so the arrays
    // do not change under the loop.
    owner = 0;
    KeepLogLinesWith(nullptr);
    ReplaceCodeBytesHoldingThreads(edits, editCount);
    for (std::size_t k = 0; k < entryCount; ++k) {
        const Entry& entry = entries[k];
        switch (entry.kind) {
        case Kind::Line:
            LogLine(text + entry.index);
            break;
        case Kind::Edit:
            entry.done(entry.context, edits[entry.index].result);
            break;
        case Kind::Call:
            entry.call();
            break;
        }
    }
    entryCount = editCount = textUsed = 0;
}

} // namespace Vell
