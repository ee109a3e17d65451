// A game module whose start never ends: its DllMain waits for ever, so the
// run never reaches its own time limit, which the game module keeps, and
// only the test runner can end it.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) Sleep(INFINITE);
    return TRUE;
}
