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
std::atomic<bool> formatting{false};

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

// What is read of another module's headers for its name: every read
// guarded, since a module may have made its headers unreadable or damaged
// them (packers, protectors), and the filter must not fault.
struct ExportName {
    std::uint64_t base;
    std::uint64_t size; // of the image's mapping, as far as it was found
    char name[kNameChars];
};

__attribute__((noinline)) void ReadExportName(ExportName* e) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(e->base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 ||
        static_cast<std::uint64_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > e->size)
        return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(e->base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
        nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT)
        return;
    const std::uint64_t image = nt->OptionalHeader.SizeOfImage;
    const IMAGE_DATA_DIRECTORY& exports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!exports.VirtualAddress || exports.Size < sizeof(IMAGE_EXPORT_DIRECTORY) ||
        exports.VirtualAddress + sizeof(IMAGE_EXPORT_DIRECTORY) > image)
        return;
    const auto* directory =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(e->base + exports.VirtualAddress);
    if (!directory->Name || directory->Name >= image) return;
    const char* from = reinterpret_cast<const char*>(e->base + directory->Name);
    std::size_t k = 0;
    for (; k + 1 < kNameChars && directory->Name + k < image && from[k]; ++k)
        e->name[k] = from[k];
    e->name[k] = 0;
}

// The module holding `address` and its name, into `name` (empty when it has
// none that can be read): the plug-in's and the game's were read at install;
// another image's from its export directory, which lies in its own mapped
// headers.
std::uint64_t ModuleOf(std::uint64_t address, char (&name)[kNameChars]) {
    name[0] = 0;
    if (address >= pluginBegin && address < pluginEnd) {
        std::memcpy(name, pluginName, sizeof name);
        return pluginBegin;
    }
    MEMORY_BASIC_INFORMATION region;
    if (!VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region) ||
        region.Type != MEM_IMAGE)
        return 0;
    const auto base = reinterpret_cast<std::uint64_t>(region.AllocationBase);
    if (base == gameBase) {
        std::memcpy(name, gameName, sizeof name);
        return base;
    }
    ExportName e{base, address - base, {}};
    __try {
        ReadExportName(&e);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        e.name[0] = 0;
    }
    std::memcpy(name, e.name, sizeof name);
    return base;
}

// Where a trampoline (or a whole copy) of the function at `target` and its
// relay lie.
struct CodeOfAPatch {
    const void* owner; // the bare patch, told apart on a later note
    const char* name;
    std::uint64_t begin, end, relay;
};

CodeOfAPatch CodeOf(const Trampoline& t, std::uint64_t target, const void* owner,
                    const char* name) {
    CodeOfAPatch code{owner, name ? name : "a hooked function", 0, 0, t.relay};
    // The hot-patch form runs another module's code as its original.
    if (t.entry && !t.patchOffset) {
        code.begin = t.entry;
        code.end = t.entry +
                   (t.whole ? t.copyEnd - target : static_cast<std::uint64_t>(kTrampolineSlotSize));
    }
    return code;
}

bool Holds(const CodeOfAPatch& code, std::uint64_t address) {
    return (address >= code.begin && address < code.end) ||
           (code.relay && address >= code.relay && address < code.relay + kInlinePatchSize);
}

// The bare patches' code, noted when each is saved; read by the filter
// without a lock (a note half made names nothing or the old code).
constexpr std::size_t kBarePatches = 16;
CodeOfAPatch barePatches[kBarePatches];
std::atomic<std::size_t> barePatchCount{0};
SRWLOCK noteLock = SRWLOCK_INIT;

// The hook or bare patch whose trampoline, relay or whole copy holds
// `address`.
const char* TrampolineAt(std::uint64_t address) {
    for (std::size_t k = 0; k < kHookRecordSlots; ++k) {
        const HookCore* core = RegisteredHookCore(k);
        if (!core || !core->trampoline.entry) continue;
        const CodeOfAPatch code = CodeOf(core->trampoline, core->target, core, core->name);
        if (Holds(code, address)) return code.name;
    }
    const std::size_t count = barePatchCount.load(std::memory_order_acquire);
    for (std::size_t k = 0; k < count && k < kBarePatches; ++k)
        if (Holds(barePatches[k], address)) return barePatches[k].name;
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
    // The first crash of ours only: one that is not (no line) leaves the
    // report for a later one, as the process may go on after it (a filter
    // before ours that continues). A second thread's crash while a line is
    // made, or a fault inside this filter, goes straight on; so does a stack
    // overflow: the few pages left to the thread are the previous filter's.
    if (info && info->ExceptionRecord &&
        info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW && !reported.load() &&
        !formatting.exchange(true)) {
        char text[512];
        std::memcpy(text, kPrefix, sizeof kPrefix - 1);
        const std::size_t length = FormatCrashLine(
            info->ExceptionRecord->ExceptionCode,
            reinterpret_cast<std::uint64_t>(info->ExceptionRecord->ExceptionAddress),
            text + sizeof kPrefix - 1, sizeof text - (sizeof kPrefix - 1) - 2);
        if (length && !reported.exchange(true)) {
            std::size_t total = sizeof kPrefix - 1 + length;
            text[total++] = '\r';
            text[total++] = '\n';
            WriteToLog(text, total);
        }
        formatting.store(false);
    }
    return previousFilter ? previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

void NoteBarePatchCode(const void* patch, const char* name, const Trampoline& trampoline,
                       std::uint64_t target) {
    const CodeOfAPatch code = CodeOf(trampoline, target, patch, name);
    AcquireSRWLockExclusive(&noteLock);
    const std::size_t count = barePatchCount.load(std::memory_order_relaxed);
    std::size_t k = 0;
    while (k < count && barePatches[k].owner != patch)
        ++k;
    if (k < kBarePatches) {
        barePatches[k] = code;
        if (k == count) barePatchCount.store(count + 1, std::memory_order_release);
    }
    ReleaseSRWLockExclusive(&noteLock);
}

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
    char module[kNameChars];
    const std::uint64_t base = ModuleOf(address, module);
    if (base) {
        line.Add(module[0] ? module : "a module");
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
