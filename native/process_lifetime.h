// The plug-in's place in the process: pinned once it has patched game code,
// and told when the process is ending.
#pragma once

namespace Vell {

// Pins the module holding the plug-in's code in the process, once: a
// FreeLibrary by the host could otherwise unmap code that a patched game
// function jumps to, or that a game thread is running or returns into. A
// pin during start-up is logged when start-up ends; a later one at once.
void PinPluginModule();
// Start-up has ended: logs a pin made during it.
void AnnouncePin();
// Whether the module is pinned: it then stays loaded until the process ends.
bool PluginModulePinned();

// Set when the module is detached because the process is ending. From then
// on nothing may take a lock or write into game code: the other threads were
// ended wherever they stood, perhaps holding a lock, and the process is
// going away with its code.
void NoteProcessExit();
bool ProcessIsExiting();

} // namespace Vell
