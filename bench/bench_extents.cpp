// Start-up's reading of hooked functions' extents on a large image: a DLL
// written here with 60,000 functions, each with an unwind entry, mapped as
// the game's code is; the extent of 12 of them (a start-up's hooks), each a
// walk over the whole table for the parts chained to it.
#include "bench.h"
#include "native/function_extent.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

namespace {

// At 16 bytes a function and 12 bytes an unwind entry, this makes 960,000 bytes of code and a
// 720,000-byte table.
constexpr std::uint32_t kFunctions = 60000;
constexpr std::uint32_t kFunctionSize = 16;
// ExtentBenchmarks places its hooks 4999 functions apart, so at most 13 fit within the 60,000.
constexpr int kHooks = 12;

// Copying bytes means `at` needs no alignment; the caller must leave room for the whole value
// after it.
template <class T> void Put(std::vector<std::uint8_t>& b, std::size_t at, const T& value) {
    std::memcpy(&b[at], &value, sizeof value);
}

// A DLL of kFunctions `sub rsp,28h; add rsp,28h; ret`, all sharing one
// unwind information; no imports, no relocations.
std::vector<std::uint8_t> LargeImage() {
    // Offsets from the image base, rounded up to whole pages. The code's 0xEA600 bytes end at
    // 0xEB600, so xdata is 0xEC000 and pdata 0xED000; the table's 0xAFC80 bytes end at 0x19CC80,
    // so the image is 0x19D000 bytes.
    const std::uint32_t text = 0x1000, textSize = kFunctions * kFunctionSize;
    const std::uint32_t xdata = (text + textSize + 0xFFF) & ~0xFFFu;
    const std::uint32_t pdata = xdata + 0x1000, pdataSize = kFunctions * 12;
    const std::uint32_t image = (pdata + pdataSize + 0xFFF) & ~0xFFFu;
    // The file's layout is the memory's, past the headers' page.
    std::vector<std::uint8_t> b(image, 0);
    IMAGE_DOS_HEADER dos{};
    dos.e_magic = IMAGE_DOS_SIGNATURE;
    dos.e_lfanew = 0x40;
    Put(b, 0, dos);
    IMAGE_NT_HEADERS64 nt{};
    nt.Signature = IMAGE_NT_SIGNATURE;
    nt.FileHeader.Machine = IMAGE_FILE_MACHINE_AMD64;
    nt.FileHeader.NumberOfSections = 3;
    nt.FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER64);
    nt.FileHeader.Characteristics =
        IMAGE_FILE_DLL | IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LARGE_ADDRESS_AWARE;
    IMAGE_OPTIONAL_HEADER64& o = nt.OptionalHeader;
    o.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    o.ImageBase = 0x6F0000000;
    o.SectionAlignment = 0x1000;
    // With file alignment equal to section alignment, a section has the same offset in the file as
    // in memory, so the offsets above index the buffer directly.
    o.FileAlignment = 0x1000;
    o.MajorOperatingSystemVersion = o.MajorSubsystemVersion = 6;
    o.SizeOfImage = image;
    o.SizeOfHeaders = 0x1000;
    o.Subsystem = IMAGE_SUBSYSTEM_WINDOWS_GUI;
    o.DllCharacteristics = IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE;
    o.SizeOfStackReserve = o.SizeOfStackCommit = o.SizeOfHeapReserve = o.SizeOfHeapCommit = 0x1000;
    o.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    // The unwind table is found through this entry; ExtentBenchmarks reads it back for its
    // unchecked walk.
    o.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION] = {pdata, pdataSize};
    Put(b, 0x40, nt);
    const struct {
        const char* name;
        std::uint32_t at, size, flags;
    } sections[] = {
        {".text", text, textSize, IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ},
        {".rdata", xdata, 0x1000, IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ},
        {".pdata", pdata, pdataSize, IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ},
    };
    for (int k = 0; k < 3; ++k) {
        IMAGE_SECTION_HEADER s{};
        // The name field holds 8 bytes and is already zeroed, so a shorter name needs no
        // terminator copied; a longer one would run into the next field.
        std::memcpy(s.Name, sections[k].name, std::strlen(sections[k].name));
        s.Misc.VirtualSize = sections[k].size;
        s.VirtualAddress = s.PointerToRawData = sections[k].at;
        // The size in the file must be a multiple of FileAlignment: 0xEA600 bytes of code become
        // 0xEB000.
        s.SizeOfRawData = (sections[k].size + 0xFFF) & ~0xFFFu;
        s.Characteristics = sections[k].flags;
        Put(b, 0x40 + sizeof nt + k * sizeof s, s);
    }
    const std::uint8_t code[kFunctionSize] = {0x48, 0x83, 0xEC, 0x28, 0x48, 0x83, 0xC4, 0x28,
                                              0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
    // Version 1, a 4-byte prologue, one code: at 4, UWOP_ALLOC_SMALL of 0x28.
    const std::uint8_t unwind[8] = {0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00};
    std::memcpy(&b[xdata], unwind, sizeof unwind);
    for (std::uint32_t k = 0; k < kFunctions; ++k) {
        std::memcpy(&b[text + k * kFunctionSize], code, sizeof code);
        // The end is exclusive and leaves out the padding: function 1 runs from 0x1010 to 0x1019.
        // Entries must rise by address, because the system's lookup searches the table by halves.
        const RUNTIME_FUNCTION entry{text + k * kFunctionSize, text + k * kFunctionSize + 9, xdata};
        Put(b, pdata + k * sizeof entry, entry);
    }
    return b;
}

} // namespace

void ExtentBenchmarks() {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"vell_bench_large.dll";
    const std::vector<std::uint8_t> bytes = LargeImage();
    // No sharing is allowed while this handle is open, so it has to be closed before the loader
    // can open the file.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    const bool written =
        f != INVALID_HANDLE_VALUE &&
        WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
        put == bytes.size();
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    // The flag maps the file as an image without resolving imports or calling an entry point; the
    // image has neither.
    HMODULE module =
        written ? LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES) : nullptr;
    if (!module) {
        std::fprintf(stderr, "bench: the large image could not be mapped (%lu)\n", GetLastError());
        return;
    }
    const auto base = reinterpret_cast<std::uint64_t>(module);
    std::uint64_t hooks[kHooks];
    // Each hook is the first byte of a function, spread over the table: hook 1 is at offset
    // 0x14870, and hook 11 is function 54,989.
    for (int k = 0; k < kHooks; ++k)
        hooks[k] = base + 0x1000 + std::uint64_t{k} * 4999 * kFunctionSize;
    // Summed over every timed pass, 5 calls in each of NanosPerCall's 7 default repeats, so the
    // full count is 35 * 12 = 420.
    int known = 0;
    const double extents = NanosPerCall(
        [&] {
            for (std::uint64_t hook : hooks)
                known += Vell::FindFunctionExtent(hook).known;
        },
        5);
    // The floor: the same walks reading the table with no checks at all.
    const auto* entries = reinterpret_cast<const RUNTIME_FUNCTION*>(
        base + reinterpret_cast<const IMAGE_NT_HEADERS64*>(
                   base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew)
                   ->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION]
                   .VirtualAddress);
    // Volatile, so the compiler must keep each read of the loop below although nothing uses the
    // sum.
    volatile std::uint32_t sink = 0;
    const double plain = NanosPerCall(
        [&] {
            // One call reads 12 * 60,000 = 720,000 entries. The shift drops the 3-bit version from
            // the unwind information's first byte and leaves its flags, which mark a chained part.
            for (int h = 0; h < kHooks; ++h)
                for (std::uint32_t k = 0; k < kFunctions; ++k)
                    sink =
                        sink +
                        (*reinterpret_cast<const std::uint8_t*>(base + entries[k].UnwindData) >> 3);
        },
        5);
    // The file cannot be deleted while it is mapped, and `entries` points into the mapping, so
    // this follows the last walk.
    FreeLibrary(module);
    DeleteFileW(path.c_str());
    if (known != 5 * 7 * kHooks)
        std::fprintf(stderr, "bench: %d of the extents were known\n", known / 35);
    // The figure is the time for all 12 hooks together, not for one.
    Add("extents of 12 hooks, 60,000 unwind entries", extents / 1e6, "ms",
        "the same walks unchecked", extents / plain);
}

} // namespace bench
