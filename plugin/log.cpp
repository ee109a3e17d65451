#include "plugin/log.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace Vell {
namespace {

// The folder of a module path: the part before its last separator, or "."
// when it has none. Sets `length` to the folder's length.
const char* DirectoryPart(const char* path, int* length) {
    const char* last = nullptr;
    for (const char* p = path ? path : ""; *p; ++p)
        if (*p == '\\' || *p == '/') last = p;
    if (!last) {
        *length = 1;
        return ".";
    }
    *length = static_cast<int>(last - path);
    return path;
}

HMODULE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

constexpr char kPrefix[] = "[VELL] ";
constexpr char kLogFileName[] = "vell_native.log";

// Computed on first use; late arrivals wait for the first computation. A
// one-time initialisation of the system's into a fixed buffer, not a C++
// static: the runtime's guard allocates, and crashes when that fails.
char logFilePath[MAX_PATH + sizeof kLogFileName];
INIT_ONCE logFilePathOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK ComputeLogFilePath(PINIT_ONCE, PVOID, PVOID*) {
    char module[MAX_PATH] = {};
    GetModuleFileNameA(ThisModule(), module, sizeof module);
    module[sizeof module - 1] = '\0';
    int length;
    const char* folder = DirectoryPart(module, &length);
    std::snprintf(logFilePath, sizeof logFilePath, "%.*s\\%s", length, folder, kLogFileName);
    return TRUE;
}

const char* LogFilePath() {
    InitOnceExecuteOnce(&logFilePathOnce, ComputeLogFilePath, nullptr, nullptr);
    return logFilePath;
}

void WriteDebuggerLine(const char* message) noexcept {
    try {
        std::string line = kPrefix;
        line += message;
        line += "\n";
        OutputDebugStringA(line.c_str());
    } catch (...) {
        // Out of memory: this copy of the line is lost, the others are not.
    }
}

// Lines of threads logging at once must each land whole at the end of the
// file. Neither the C runtime's append mode (a seek, then a write) nor, under
// Wine, FILE_APPEND_DATA makes two appends atomic: a line could be written
// over another and lost. So the open-append-close of one line is serialised
// within the process; the lock is held for nothing else and cannot leak.
SRWLOCK fileLock = SRWLOCK_INIT;

// One write of the whole line, ending in CR LF as a text-mode file writes it.
void WriteFileLine(const char* message) noexcept {
    std::string line;
    const char* path = LogFilePath();
    try {
        line = kPrefix;
        // As a text-mode file writes it: every line feed becomes CR LF.
        for (const char* p = message; *p; ++p) {
            if (*p == '\n') line += '\r';
            line += *p;
        }
        line += "\r\n";
    } catch (...) {
        return;
    }
    AcquireSRWLockExclusive(&fileLock);
    HANDLE file =
        CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(file);
    }
    ReleaseSRWLockExclusive(&fileLock);
}

} // namespace

std::string DirectoryOfModulePath(const char* path) {
    int length;
    const char* folder = DirectoryPart(path, &length);
    return std::string(folder, static_cast<std::size_t>(length));
}

std::string ModuleDirectory() {
    char buffer[260] = {};
    GetModuleFileNameA(ThisModule(), buffer, sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    return DirectoryOfModulePath(buffer);
}

void LogLine(const char* message) noexcept {
    if (!message) message = "";
    std::fputs(kPrefix, stdout);
    std::fputs(message, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    WriteDebuggerLine(message);
    WriteFileLine(message);
}

void LogFormat(const char* format, ...) noexcept {
    char buffer[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) buffer[0] = '\0';
    buffer[sizeof buffer - 1] = '\0';
    LogLine(buffer);
}

} // namespace Vell
