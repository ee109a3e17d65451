// The log in a module of its own, loaded by the log-folder test from folders
// of every kind of name: its log file goes beside this module.
#include "plugin/log.h"

extern "C" __declspec(dllexport) void LogNumberedLines(int count) {
    for (int n = 1; n <= count; ++n)
        Vell::LogFormat("line %d", n);
}

// Where this module's log goes, as its first line computed it.
extern "C" __declspec(dllexport) const wchar_t* LogFileOfModule() {
    return Vell::LogFilePath();
}
