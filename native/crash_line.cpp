#include "native/crash_line.h"

#include "native/code_block.h"
#include "native/inline_hook.h"
#include "native/inline_patch.h"

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cstring>

namespace Vell {
namespace {

using CreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                      PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using WriteFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                     PLARGE_INTEGER, PULONG);
using CloseFn = NTSTATUS(NTAPI*)(HANDLE);
using ToNtPathFn = BOOLEAN(NTAPI*)(PCWSTR, PUNICODE_STRING, PWSTR*, PVOID);
using FreeStringFn = VOID(NTAPI*)(PUNICODE_STRING);

constexpr std::size_t kPathChars = 8192;
constexpr std::size_t kNameChars = 128;
constexpr char kPrefix[] = "[VELL] ";

// Made ready at install; read only by the filter.
wchar_t ntPath[kPathChars];
UNICODE_STRING ntPathString;
CreateFileFn createFile;
WriteFileFn writeFile;
CloseFn closeFile;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter;
std::uint64_t pluginBegin, pluginEnd;
std::uint64_t gameBase;
char pluginName[kNameChars];
char gameName[kNameChars];
std::atomic<bool> installed{false};
std::atomic<bool> reported{false};

// A line built in place, cut at its capacity.
struct Line {
    char* out;
    std::size_t capacity;
    std::size_t length = 0;

    void Add(const char* text) {
        for (; text && *text && length + 1 < capacity; ++text)
            out[length++] = *text;
        out[length] = 0;
    }
    void Hex(std::uint64_t value, int digits) {
        char text[20] = "0x";
        int used = 16;
        while (used > digits && ((value >> ((used - 1) * 4)) & 0xF) == 0)
            --used;
        for (int k = 0; k < used; ++k)
            text[2 + k] = "0123456789ABCDEF"[(value >> ((used - 1 - k) * 4)) & 0xF];
        text[2 + used] = 0;
        Add(text);
    }
};

// The file name of a module's path, as ASCII (other characters as '?').
void NameOf(HMODULE module, char (&name)[kNameChars]) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    const wchar_t* file = path;
    for (DWORD k = 0; k < length; ++k)
        if (path[k] == L'\\' || path[k] == L'/') file = path + k + 1;
    std::size_t k = 0;
    for (; file[k] && k + 1 < kNameChars; ++k)
        name[k] = file[k] < 0x80 ? static_cast<char>(file[k]) : '?';
    name[k] = 0;
}

// The module holding `address` and its name: the plug-in's and the game's
// were read at install; another image's from its export directory, which
// lies in its own mapped headers.
std::uint64_t ModuleOf(std::uint64_t address, const char** name) {
    *name = nullptr;
    if (address >= pluginBegin && address < pluginEnd) {
        *name = pluginName;
        return pluginBegin;
    }
    MEMORY_BASIC_INFORMATION region;
    if (!VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region) ||
        region.Type != MEM_IMAGE)
        return 0;
    const auto base = reinterpret_cast<std::uint64_t>(region.AllocationBase);
    if (base == gameBase) {
        *name = gameName;
        return base;
    }
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& exports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (exports.VirtualAddress && exports.Size >= sizeof(IMAGE_EXPORT_DIRECTORY)) {
        const auto* directory =
            reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + exports.VirtualAddress);
        if (directory->Name) *name = reinterpret_cast<const char*>(base + directory->Name);
    }
    return base;
}

// The hook whose trampoline, relay or whole copy holds `address`.
const char* TrampolineAt(std::uint64_t address) {
    for (std::size_t k = 0; k < kHookRecordSlots; ++k) {
        const HookCore* core = RegisteredHookCore(k);
        if (!core || !core->trampoline.entry || core->lifting) continue;
        const Trampoline& t = core->trampoline;
        const std::uint64_t size =
            t.whole ? t.copyEnd - core->target : static_cast<std::uint64_t>(kTrampolineSlotSize);
        const bool inSlot = !t.patchOffset && address >= t.entry && address < t.entry + size;
        const bool inRelay = t.relay && address >= t.relay && address < t.relay + kInlinePatchSize;
        if (inSlot || inRelay) return core->name ? core->name : "a hooked function";
    }
    return nullptr;
}

// The hook whose call the calling thread is inside: its per-thread flags,
// native thread-local data that is read without a lock.
const char* HookedCallOfThisThread() {
    for (std::size_t k = 0; k < kHookRecordSlots; ++k) {
        const HookCore* core = RegisteredHookCore(k);
        if (core && hookCallInside[k]) return core->name ? core->name : "a hooked function";
    }
    return nullptr;
}

// Appends the line to the log through the system's own calls: no heap, no
// lock of the runtime's or the log's.
void WriteToLog(const char* text, std::size_t length) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &ntPathString, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE file = nullptr;
    constexpr ULONG kOpenIf = 3;          // FILE_OPEN_IF
    constexpr ULONG kSynchronous = 0x20;  // FILE_SYNCHRONOUS_IO_NONALERT
    constexpr ULONG kNotDirectory = 0x40; // FILE_NON_DIRECTORY_FILE
    if (createFile(&file, FILE_APPEND_DATA | SYNCHRONIZE, &attributes, &io, nullptr,
                   FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   kOpenIf, kSynchronous | kNotDirectory, nullptr, 0) < 0)
        return;
    LARGE_INTEGER end;
    end.LowPart = 0xFFFFFFFF; // FILE_WRITE_TO_END_OF_FILE
    end.HighPart = -1;
    writeFile(file, nullptr, nullptr, nullptr, &io, const_cast<char*>(text),
              static_cast<ULONG>(length), &end, nullptr);
    closeFile(file);
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info) {
    // The first crash only: a fault inside this filter, or a second thread's
    // crash meanwhile, goes straight on. So does a stack overflow: the few
    // pages left to the thread are the previous filter's.
    if (info && info->ExceptionRecord &&
        info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW &&
        !reported.exchange(true)) {
        char text[512];
        std::memcpy(text, kPrefix, sizeof kPrefix - 1);
        const std::size_t length = FormatCrashLine(
            info->ExceptionRecord->ExceptionCode,
            reinterpret_cast<std::uint64_t>(info->ExceptionRecord->ExceptionAddress),
            text + sizeof kPrefix - 1, sizeof text - (sizeof kPrefix - 1) - 2);
        if (length) {
            std::size_t total = sizeof kPrefix - 1 + length;
            text[total++] = '\r';
            text[total++] = '\n';
            WriteToLog(text, total);
        }
    }
    return previousFilter ? previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

std::size_t FormatCrashLine(std::uint32_t code, std::uint64_t address, char* out,
                            std::size_t capacity) {
    if (!out || capacity == 0) return 0;
    const char* trampoline = TrampolineAt(address);
    const bool plugin = pluginEnd && address >= pluginBegin && address < pluginEnd;
    const char* call = HookedCallOfThisThread();
    if (!trampoline && !plugin && !call) return 0;
    Line line{out, capacity};
    out[0] = 0;
    line.Add("crash: exception ");
    line.Hex(code, 8);
    line.Add(" at ");
    const char* module = nullptr;
    const std::uint64_t base = ModuleOf(address, &module);
    if (base) {
        line.Add(module ? module : "a module");
        line.Add("+");
        line.Hex(address - base, 1);
    } else {
        line.Hex(address, 1);
    }
    if (trampoline) {
        line.Add(", in the trampoline of ");
        line.Add(trampoline);
    } else if (plugin) {
        line.Add(", in the plug-in's own code");
    }
    if (call) {
        line.Add(", during the hooked call of ");
        line.Add(call);
    }
    return line.length;
}

bool InstallCrashLine(const wchar_t* logPath) {
    if (!logPath || installed.exchange(true)) return false;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    createFile = reinterpret_cast<CreateFileFn>(GetProcAddress(ntdll, "NtCreateFile"));
    writeFile = reinterpret_cast<WriteFileFn>(GetProcAddress(ntdll, "NtWriteFile"));
    closeFile = reinterpret_cast<CloseFn>(GetProcAddress(ntdll, "NtClose"));
    const auto toNtPath =
        reinterpret_cast<ToNtPathFn>(GetProcAddress(ntdll, "RtlDosPathNameToNtPathName_U"));
    const auto freeString =
        reinterpret_cast<FreeStringFn>(GetProcAddress(ntdll, "RtlFreeUnicodeString"));
    UNICODE_STRING converted{};
    if (!createFile || !writeFile || !closeFile || !toNtPath || !freeString ||
        !toNtPath(logPath, &converted, nullptr, nullptr))
        return false;
    const std::size_t chars = converted.Length / sizeof(wchar_t);
    const bool fits = chars < kPathChars;
    if (fits) std::memcpy(ntPath, converted.Buffer, converted.Length);
    freeString(&converted);
    if (!fits) return false;
    ntPathString.Buffer = ntPath;
    ntPathString.Length = static_cast<USHORT>(chars * sizeof(wchar_t));
    ntPathString.MaximumLength = ntPathString.Length;

    HMODULE plugin = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&InstallCrashLine), &plugin);
    if (plugin) {
        const auto base = reinterpret_cast<std::uint64_t>(plugin);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
        pluginBegin = base;
        pluginEnd = base + nt->OptionalHeader.SizeOfImage;
        NameOf(plugin, pluginName);
    }
    HMODULE game = GetModuleHandleW(nullptr);
    gameBase = reinterpret_cast<std::uint64_t>(game);
    NameOf(game, gameName);
    previousFilter = SetUnhandledExceptionFilter(CrashFilter);
    return true;
}

} // namespace Vell
