// The start-up batch: every patch the installers plan is written under one
// hold of the other threads. While the batch is open on the thread that
// opened it, the engine's writes from that thread are queued instead of
// made, and its log lines are kept; when the batch is written, the kept
// lines and each write's outcome are given out in the order they arose, so
// the log reads as if each write had been made on the spot.
#pragma once

#include "native/thread_hold.h"

namespace Vell {

// Told the outcome of a queued edit, after the hold, with threads running.
using EditDone = void (*)(void* context, CodeWrite result);

void OpenCodeBatch();
// Makes the queued edits under one hold, then runs their outcomes and logs
// the kept lines in order; the batch is closed from then on.
void WriteCodeBatch();

// Queues `edit` (copied) with its outcome; false when no batch is open on
// this thread, or the batch is full: the caller then makes the edit itself.
bool QueueCodeEdit(const CodeEdit& edit, EditDone done, void* context);
// Queues a call to run after the writes, in order with the outcomes before
// it; false when no batch is open on this thread (call it now).
bool QueueAfterWrites(void (*call)());
// Keeps a log line of the batch's thread; false when the line is to be
// written now (no batch, another thread, or no room left).
bool KeepLogLine(const char* line) noexcept;

} // namespace Vell
