#include "plugin/log.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Vell {

const wchar_t* LogFilePath();

namespace {

// The folder of a module path: the part before its last separator, or "."
// when it has none. Sets `length` to the folder's length.
template <class Char> const Char* DirectoryPart(const Char* path, int* length) {
    static constexpr Char kDot[] = {'.', 0};
    const Char* last = nullptr;
    for (const Char* p = path; p && *p; ++p)
        if (*p == '\\' || *p == '/') last = p;
    if (!last) {
        *length = 1;
        return kDot;
    }
    *length = static_cast<int>(last - path);
    return path;
}

HMODULE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

constexpr char kPrefix[] = "[VELL] ";

std::atomic<LineKeeper> lineKeeper{nullptr};
constexpr wchar_t kLogFileName[] = L"\\vell_native.log";
// The longest path Windows knows, in UTF-16 units: a module path always fits.
constexpr std::size_t kLongestPath = 32768;
constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr wchar_t kLongUncPrefix[] = L"\\\\?\\UNC";

// The log file's path, found by wide paths so that a folder named outside
// the ANSI code page is found as it is. Computed on first use; late arrivals
// wait for the first computation. A one-time initialisation of the system's
// into fixed buffers, not a C++ static: the runtime's guard allocates, and
// crashes when that fails.
wchar_t modulePath[kLongestPath];
wchar_t logFilePath[kLongestPath + 16];
INIT_ONCE logFilePathOnce = INIT_ONCE_STATIC_INIT;

void Append(std::size_t& at, const wchar_t* text, std::size_t length) {
    for (std::size_t k = 0; k < length && at + 1 < kLongestPath + 16; ++k)
        logFilePath[at++] = text[k];
    logFilePath[at] = L'\0';
}

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
    for (; *prefix; ++prefix, ++text)
        if (*text != *prefix) return false;
    return true;
}

// Past MAX_PATH a path opens only in its \\?\ form, which takes neither
// forward slashes nor relative parts: an absolute folder gets the prefix and
// backslashes; a relative one (".") is short and stays as it is.
BOOL CALLBACK ComputeLogFilePath(PINIT_ONCE, PVOID, PVOID*) {
    const DWORD n = GetModuleFileNameW(ThisModule(), modulePath, kLongestPath);
    modulePath[n < kLongestPath ? n : 0] = L'\0';
    int length;
    const wchar_t* folder = DirectoryPart(modulePath, &length);
    const std::size_t nameLength = sizeof kLogFileName / sizeof(wchar_t) - 1;
    std::size_t at = 0;
    const bool drive = length >= 2 && folder[1] == L':';
    const bool unc = length >= 2 && folder[0] == L'\\' && folder[1] == L'\\';
    const bool longForm = StartsWith(folder, kLongPrefix);
    std::size_t skip = 0;
    if (length + nameLength >= MAX_PATH && !longForm && (drive || unc)) {
        if (drive) Append(at, kLongPrefix, 4);
        if (unc) {
            Append(at, kLongUncPrefix, 7);
            skip = 1; // \\server\share becomes \\?\UNC\server\share
        }
        for (int k = static_cast<int>(skip); k < length; ++k) {
            const wchar_t c = folder[k] == L'/' ? L'\\' : folder[k];
            Append(at, &c, 1);
        }
    } else {
        Append(at, folder, static_cast<std::size_t>(length));
    }
    Append(at, kLogFileName, nameLength);
    return TRUE;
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

// Lines that met the file held by another program without sharing, kept
// under `fileLock` and written, in order, before the next line that can be.
// Plain copies, not C++ objects: a line may be logged while the module's
// statics are destroyed.
constexpr std::size_t kHeldLines = 64;
char* heldLines[kHeldLines];
std::size_t heldCount = 0;
std::size_t droppedCount = 0;

void Hold(const std::string& line) noexcept {
    char* copy =
        heldCount < kHeldLines ? static_cast<char*>(std::malloc(line.size() + 1)) : nullptr;
    if (!copy) {
        ++droppedCount;
        return;
    }
    std::memcpy(copy, line.c_str(), line.size() + 1);
    heldLines[heldCount++] = copy;
}

void Write(HANDLE file, const char* text, std::size_t length) noexcept {
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
}

// Writes the held lines and the count of those dropped. `release` frees
// their copies; at the module's end they are left, since another thread may
// have ended holding the heap's lock.
void WriteHeldLines(HANDLE file, bool release = true) noexcept {
    for (std::size_t k = 0; k < heldCount; ++k) {
        Write(file, heldLines[k], std::strlen(heldLines[k]));
        if (release) std::free(heldLines[k]);
    }
    heldCount = 0;
    if (droppedCount == 0) return;
    char line[128];
    const int n = std::snprintf(line, sizeof line,
                                "%slog: %zu line(s) dropped while the log file was held by "
                                "another program\r\n",
                                kPrefix, droppedCount);
    DWORD written = 0;
    if (n > 0) WriteFile(file, line, static_cast<DWORD>(n), &written, nullptr);
    droppedCount = 0;
}

// One write of the whole line, ending in CR LF as a text-mode file writes it.
void WriteFileLine(const char* message) noexcept {
    std::string line;
    const wchar_t* path = LogFilePath();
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
        CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        WriteHeldLines(file);
        Write(file, line.data(), line.size());
        CloseHandle(file);
    } else if (const DWORD error = GetLastError();
               error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        Hold(line);
    }
    ReleaseSRWLockExclusive(&fileLock);
}

// Lines still held when the module ends (the process exits, or the module
// is unloaded) are written then, if the file can be opened and nothing holds
// the lock: a thread that ended while writing holds it for good, and nothing
// may wait at exit.
struct WriteHeldLinesAtEnd {
    ~WriteHeldLinesAtEnd() {
        if ((heldCount == 0 && droppedCount == 0) || !TryAcquireSRWLockExclusive(&fileLock)) return;
        HANDLE file = CreateFileW(LogFilePath(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            WriteHeldLines(file, false);
            CloseHandle(file);
        }
        ReleaseSRWLockExclusive(&fileLock);
    }
} writeHeldLinesAtEnd;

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

void KeepLogLinesWith(LineKeeper keeper) noexcept {
    lineKeeper.store(keeper, std::memory_order_release);
}

void LogLine(const char* message) noexcept {
    if (!message) message = "";
    // A line of start-up's planning waits for the writes it goes with.
    if (const LineKeeper keeper = lineKeeper.load(std::memory_order_acquire))
        if (keeper(message)) return;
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

const wchar_t* LogFilePath() {
    InitOnceExecuteOnce(&logFilePathOnce, ComputeLogFilePath, nullptr, nullptr);
    return logFilePath;
}

} // namespace Vell
