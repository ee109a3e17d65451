// The module's own entry: it only notes a process that is ending, so that
// the clean-up run after it (hook records, bare patches) writes nothing.
#include "native/process_lifetime.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // A detach with `reserved` set comes from the process's exit, not from
    // FreeLibrary.
    if (reason == DLL_PROCESS_DETACH && reserved) Vell::NoteProcessExit();
    return TRUE;
}
