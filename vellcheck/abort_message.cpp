#include "vellcheck/abort_message.h"

#include "vellcheck/game_location.h"
#include "vellcheck/player_words.h"
#include "vellcheck/report.h"

#include <windows.h>

#include <csignal>

namespace Vell {

namespace {

using SignalHandler = void(__cdecl*)(int);
using SignalFn = SignalHandler(__cdecl*)(int, SignalHandler);

// Made before debug-help runs: the handler only writes them out.
std::string abortText, abortJson;

void Put(DWORD which, const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void __cdecl OnAbort(int) {
    Put(STD_ERROR_HANDLE, abortText);
    Put(STD_OUTPUT_HANDLE, abortJson);
    // Ended at once: the runtime's own buffered assertion text, which means
    // nothing to a player, is not flushed after the line.
    TerminateProcess(GetCurrentProcess(), 2);
}

// The C runtimes debug-help may use: the system's universal one (Wine's
// debug-help imports it) and the older one.
void SetHandlers(SignalHandler handler) {
    for (const wchar_t* runtime : {L"ucrtbase.dll", L"msvcrt.dll"})
        if (HMODULE module = GetModuleHandleW(runtime))
            if (auto set = reinterpret_cast<SignalFn>(GetProcAddress(module, "signal")))
                set(SIGABRT, handler);
}

} // namespace

void SayOnAbort(const std::wstring& file, bool json, const std::wstring& other) {
    const std::string message =
        other.empty() ? Utf8(file) + " is damaged: debug-help stopped reading its debug information"
                      : Utf8(file) + " or " + Utf8(other) +
                            " is damaged: debug-help stopped reading their debug information";
    abortText = ErrorText(message, kVerify);
    abortJson = json ? ErrorJson(message, kVerify) : std::string();
    SetHandlers(OnAbort);
}

void StopSayingOnAbort() {
    SetHandlers(SIG_DFL);
}

} // namespace Vell
