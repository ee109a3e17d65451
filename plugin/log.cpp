#include "plugin/log.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace Vell {
namespace {

constexpr char kPrefix[] = "[VELL] ";
constexpr char kLogFileName[] = "vell_native.log";

// Computed on first use; thread-safe static initialisation makes late
// arrivals wait for the first computation.
const std::string& LogFilePath() {
    static const std::string path = ModuleDirectory() + "\\" + kLogFileName;
    return path;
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
    const char* path;
    try {
        path = LogFilePath().c_str();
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
    if (!path || !*path) return ".";
    const char* last = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') last = p;
    if (!last) return ".";
    return std::string(path, last);
}

std::string ModuleDirectory() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ModuleDirectory), &module);
    char buffer[260] = {};
    GetModuleFileNameA(module, buffer, sizeof buffer);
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
