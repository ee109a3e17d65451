#include "vellcheck/image_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Vell {

namespace {

bool InSection(const ImageFile& file, std::uint32_t rva);
const ImageSection* SectionAt(const ImageFile& file, std::uint64_t rva);

// Reads a T at `offset` of the file; false past its end.
template <class T> bool At(const ImageFile& file, std::uint64_t offset, T& out) {
    if (offset > file.bytes.size() || file.bytes.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, file.bytes.data() + offset, sizeof(T));
    return true;
}

struct Headers {
    std::uint64_t sectionsAt = 0;
    std::uint16_t sectionCount = 0;
    IMAGE_OPTIONAL_HEADER64 optional{};
};

// The file offset of the `size` bytes at `rva`, when a section's raw data
// holds all of them (or the headers do); false otherwise.
bool FileRange(const ImageFile& file, const Headers& h, std::uint32_t rva, std::uint32_t size,
               std::uint64_t& offset) {
    const std::uint64_t end = std::uint64_t{rva} + size;
    if (end <= h.optional.SizeOfHeaders) {
        offset = rva;
        return end <= file.bytes.size();
    }
    const ImageSection* s = SectionAt(file, rva);
    if (!s || end > std::uint64_t{s->virtualAddress} + s->rawSize) return false;
    offset = std::uint64_t{s->rawAt} + (rva - s->virtualAddress);
    return offset + size <= file.bytes.size();
}

std::string Format(const char* format, const char* a) {
    char text[256];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

const char* const kDirectoryNames[] = {"export", "import", "resource", "exception",
                                       "",       "",       "debug"};

// A directory the check or the system reads: inside the image and backed
// by the file.
std::string CheckDirectory(const ImageFile& file, const Headers& h, int index) {
    if (static_cast<DWORD>(index) >= h.optional.NumberOfRvaAndSizes) return {};
    const IMAGE_DATA_DIRECTORY d = h.optional.DataDirectory[index];
    if (d.VirtualAddress == 0 && d.Size == 0) return {};
    std::uint64_t offset;
    if (!FileRange(file, h, d.VirtualAddress, d.Size, offset))
        return Format("its %s directory points outside the file", kDirectoryNames[index]);
    return {};
}

bool InImage(const Headers& h, std::uint64_t rva, std::uint64_t size) {
    return rva <= h.optional.SizeOfImage && h.optional.SizeOfImage - rva >= size;
}

// The directory `index` and its file offset; false when the image has none
// (one outside the file was refused already).
bool Directory(const ImageFile& file, const Headers& h, int index, IMAGE_DATA_DIRECTORY& d,
               std::uint64_t& offset) {
    if (h.optional.NumberOfRvaAndSizes <= static_cast<DWORD>(index)) return false;
    d = h.optional.DataDirectory[index];
    return d.Size != 0 && FileRange(file, h, d.VirtualAddress, d.Size, offset);
}

// Every unwind entry and the unwind data it names lie inside the image.
std::string CheckExceptionTable(ImageFile& file, const Headers& h) {
    IMAGE_DATA_DIRECTORY d;
    std::uint64_t offset;
    if (!Directory(file, h, IMAGE_DIRECTORY_ENTRY_EXCEPTION, d, offset)) return {};
    for (std::uint32_t k = 0; k + sizeof(RUNTIME_FUNCTION) <= d.Size;
         k += sizeof(RUNTIME_FUNCTION)) {
        RUNTIME_FUNCTION f;
        At(file, offset + k, f);
        if (f.BeginAddress > f.EndAddress || !InImage(h, f.EndAddress, 0) ||
            !InImage(h, f.UnwindData & ~1u, 4))
            return "its exception directory names code or unwind data outside the image";
    }
    return {};
}

// The debug entries' data (where the PDB's name lies) inside the file.
std::string CheckDebugEntries(ImageFile& file, const Headers& h) {
    IMAGE_DATA_DIRECTORY d;
    std::uint64_t offset;
    if (!Directory(file, h, IMAGE_DIRECTORY_ENTRY_DEBUG, d, offset)) return {};
    for (std::uint32_t k = 0; k + sizeof(IMAGE_DEBUG_DIRECTORY) <= d.Size;
         k += sizeof(IMAGE_DEBUG_DIRECTORY)) {
        IMAGE_DEBUG_DIRECTORY e;
        At(file, offset + k, e);
        if (e.SizeOfData == 0) continue;
        if (std::uint64_t{e.PointerToRawData} + e.SizeOfData > file.bytes.size() ||
            (e.AddressOfRawData && !InImage(h, e.AddressOfRawData, e.SizeOfData)))
            return "its debug directory points outside the file";
    }
    return {};
}

// The most of an export's name a message shows: a damaged table's "name"
// may run on for megabytes.
constexpr std::size_t kNameShown = 80;

// The export tables and every name they hold inside the image.
std::string CheckExports(ImageFile& file, const Headers& h) {
    IMAGE_DATA_DIRECTORY d;
    std::uint64_t offset;
    IMAGE_EXPORT_DIRECTORY e;
    if (!Directory(file, h, IMAGE_DIRECTORY_ENTRY_EXPORT, d, offset) || !At(file, offset, e))
        return {};
    std::uint64_t names, ordinals, functions;
    const bool tables =
        FileRange(file, h, e.AddressOfNames, e.NumberOfNames * 4, names) &&
        FileRange(file, h, e.AddressOfNameOrdinals, e.NumberOfNames * 2, ordinals) &&
        FileRange(file, h, e.AddressOfFunctions, e.NumberOfFunctions * 4, functions) &&
        e.NumberOfNames <= 0x100000 && e.NumberOfFunctions <= 0x100000;
    if (!tables) return "its export directory points outside the file";
    for (DWORD k = 0; k < e.NumberOfNames; ++k) {
        std::uint32_t name;
        std::uint16_t ordinal;
        std::uint64_t at;
        At(file, names + 4 * k, name);
        At(file, ordinals + 2 * k, ordinal);
        if (!FileRange(file, h, name, 1, at) || ordinal >= e.NumberOfFunctions)
            return "its export directory points outside the file";
        std::uint32_t function;
        At(file, functions + 4 * ordinal, function);
        // The name runs to its NUL inside the file.
        const auto* begin = reinterpret_cast<const char*>(file.bytes.data() + at);
        const std::size_t room = file.bytes.size() - at;
        const std::size_t length = strnlen(begin, room);
        if (length == room) return "its export directory points outside the file";
        // What the loader binds the name to, or debug-help answers for it,
        // must be in the library.
        if (!InSection(file, function))
            return "its export " + Printable(begin, std::min<std::size_t>(length, kNameShown)) +
                   (length > kNameShown ? "..." : "") + " points outside the library";
        file.exports.emplace_back(begin, length);
    }
    return {};
}

// Whether two sections lie over each other in memory (or, `inFile`, share
// bytes of the file).
bool Over(const ImageSection& x, const ImageSection& y, bool inFile) {
    if (inFile)
        return x.rawSize && y.rawSize && std::uint64_t{x.rawAt} + x.rawSize > y.rawAt &&
               std::uint64_t{y.rawAt} + y.rawSize > x.rawAt;
    return std::uint64_t{x.virtualAddress} + x.virtualSize > y.virtualAddress &&
           std::uint64_t{y.virtualAddress} + y.virtualSize > x.virtualAddress;
}

// The first pair of sections, in order of where they begin, that lie over
// each other: each is compared with the one before it that reaches furthest
// (any overlap shows there), so that a file with very many sections is
// checked in a sort's time.
bool FindOverlap(const ImageFile& file, bool inFile, std::uint32_t& a, std::uint32_t& b) {
    std::vector<std::uint32_t> order(file.sections.size());
    for (std::uint32_t k = 0; k < order.size(); ++k)
        order[k] = k;
    const auto begin = [&](std::uint32_t k) {
        const ImageSection& s = file.sections[k];
        return inFile ? std::uint64_t{s.rawAt} : std::uint64_t{s.virtualAddress};
    };
    const auto end = [&](std::uint32_t k) {
        const ImageSection& s = file.sections[k];
        return begin(k) + (inFile ? s.rawSize : s.virtualSize);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return begin(x) < begin(y); });
    bool any = false;
    std::uint32_t furthest = 0;
    for (std::uint32_t k : order) {
        if (inFile && !file.sections[k].rawSize) continue;
        if (any && Over(file.sections[furthest], file.sections[k], inFile)) {
            a = std::min(furthest, k);
            b = std::max(furthest, k);
            return true;
        }
        if (!any || end(k) > end(furthest)) furthest = k;
        any = true;
    }
    return false;
}

// Sections that share memory (the loader would map one over the other) or
// bytes of the file.
std::string CheckOverlaps(const ImageFile& file) {
    std::uint32_t a, b;
    if (FindOverlap(file, false, a, b))
        return "its sections " + file.sections[a].name + " and " + file.sections[b].name +
               " lie over each other";
    // Debug-help aborts the process on debug sections whose file data lies
    // over another section's.
    if (FindOverlap(file, true, a, b))
        return "its sections " + file.sections[a].name + " and " + file.sections[b].name +
               " share bytes of the file";
    return {};
}

// A section's name; one longer than 8 bytes (`/4`, as MinGW writes its
// debug sections) is read from the COFF string table, within the file.
std::string SectionName(const ImageFile& file, const IMAGE_FILE_HEADER& header,
                        const IMAGE_SECTION_HEADER& s) {
    const std::string name = Printable(reinterpret_cast<const char*>(s.Name), 8);
    if (name.empty()) return "(unnamed)";
    if (name.size() < 2 || name[0] != '/' || !header.PointerToSymbolTable) return name;
    std::uint64_t offset = 0;
    for (std::size_t k = 1; k < name.size(); ++k) {
        if (name[k] < '0' || name[k] > '9') return name;
        offset = offset * 10 + (name[k] - '0');
    }
    const std::uint64_t at =
        header.PointerToSymbolTable + std::uint64_t{header.NumberOfSymbols} * 18 + offset;
    if (at >= file.bytes.size()) return name;
    const auto* text = reinterpret_cast<const char*>(file.bytes.data() + at);
    const std::size_t room = std::min<std::uint64_t>(file.bytes.size() - at, 64);
    return Printable(text, strnlen(text, room));
}

// The section that begins last at or before `rva` (sections do not lie
// over each other once checked); null when none does.
const ImageSection* SectionAt(const ImageFile& file, std::uint64_t rva) {
    const auto after = std::upper_bound(file.byAddress.begin(), file.byAddress.end(), rva,
                                        [&](std::uint64_t value, std::uint32_t k) {
                                            return value < file.sections[k].virtualAddress;
                                        });
    return after == file.byAddress.begin() ? nullptr : &file.sections[*(after - 1)];
}

bool InSection(const ImageFile& file, std::uint32_t rva) {
    const ImageSection* s = SectionAt(file, rva);
    return s && rva - s->virtualAddress < s->virtualSize;
}

// One level of the resource tree: the entry with `id` (any entry when `id`
// is 0) of the directory at `at` (an offset into the tree); false when the
// directory or the entry lies outside the tree.
bool ResourceEntry(const ImageFile& file, std::uint64_t tree, std::uint32_t treeSize,
                   std::uint32_t at, std::uint16_t id, IMAGE_RESOURCE_DIRECTORY_ENTRY& found,
                   bool& present) {
    IMAGE_RESOURCE_DIRECTORY d;
    if (std::uint64_t{at} + sizeof d > treeSize || !At(file, tree + at, d)) return false;
    const std::uint64_t count = std::uint64_t{d.NumberOfNamedEntries} + d.NumberOfIdEntries;
    if (std::uint64_t{at} + sizeof d + count * sizeof found > treeSize) return false;
    present = false;
    for (std::uint64_t k = 0; k < count && !present; ++k) {
        At(file, tree + at + sizeof d + k * sizeof found, found);
        present = id == 0 || (!found.NameIsString && found.Id == id);
    }
    return true;
}

// The version resource's data (type 16, its first name, its first
// language), walked with bounds: the system's reader faults on a tree whose
// counts or offsets point outside it.
std::string FindVersionResource(ImageFile& file, const Headers& h) {
    IMAGE_DATA_DIRECTORY d;
    std::uint64_t tree;
    if (!Directory(file, h, IMAGE_DIRECTORY_ENTRY_RESOURCE, d, tree)) return {};
    const char* damaged = "its resource directory points outside itself";
    std::uint32_t at = 0;
    IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
    // The type's level, then the name's.
    for (std::uint16_t id : {std::uint16_t{16}, std::uint16_t{0}}) {
        bool present = false;
        if (!ResourceEntry(file, tree, d.Size, at, id, entry, present)) return damaged;
        if (!present) return {};
        if (!entry.DataIsDirectory) return damaged;
        at = entry.OffsetToDirectory;
    }
    // The language's entry leads to the data's description.
    bool present = false;
    if (!ResourceEntry(file, tree, d.Size, at, 0, entry, present)) return damaged;
    if (!present) return {};
    IMAGE_RESOURCE_DATA_ENTRY data;
    if (entry.DataIsDirectory || std::uint64_t{entry.OffsetToData} + sizeof data > d.Size ||
        !At(file, tree + entry.OffsetToData, data))
        return damaged;
    std::uint64_t offset;
    if (!FileRange(file, h, data.OffsetToData, data.Size, offset))
        return "its version resource points outside the file";
    file.versionAt = offset;
    file.versionSize = data.Size;
    return {};
}

} // namespace

std::string Printable(const char* bytes, std::size_t size) {
    std::string out;
    for (std::size_t k = 0; k < size && bytes[k]; ++k) {
        const auto c = static_cast<unsigned char>(bytes[k]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
    }
    return out;
}

bool FileHolds(const ImageFile& file, std::uint64_t rva, std::uint64_t size) {
    if (rva + size <= file.sizeOfHeaders) return true;
    const ImageSection* s = SectionAt(file, rva);
    return s && rva - s->virtualAddress < s->virtualSize &&
           rva - s->virtualAddress + size <= s->rawSize;
}

bool Exports(const ImageFile& file, const char* name) {
    for (const std::string& exported : file.exports)
        if (exported == name) return true;
    return false;
}

bool ReadImageFile(const std::wstring& path, ImageFile& file, std::string& error, bool* inUse) {
    // Read beside others that read it (a running game maps its own file so);
    // a program writing it (an update) or holding it unshared makes it in use.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        if (why == ERROR_SHARING_VIOLATION || why == ERROR_LOCK_VIOLATION) {
            error = "is in use by another program: close that program (or wait until it is done, "
                    "a game update or a virus scan) and run the check again";
            if (inUse) *inUse = true;
        } else {
            error = "cannot be opened (error " + std::to_string(why) + ")";
        }
        return false;
    }
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart < (std::int64_t{1} << 31);
    if (ok) {
        file.bytes.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD read = 0;
        ok = file.bytes.empty() ||
             (ReadFile(h, file.bytes.data(), static_cast<DWORD>(file.bytes.size()), &read,
                       nullptr) &&
              read == file.bytes.size());
    }
    CloseHandle(h);
    if (!ok) error = "cannot be read";
    return ok;
}

std::string CheckImageHeaders(ImageFile& file) {
    IMAGE_DOS_HEADER dos;
    if (!At(file, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE)
        return "is not a Windows program or library";
    DWORD signature;
    IMAGE_FILE_HEADER header;
    const std::uint64_t pe = static_cast<std::uint32_t>(dos.e_lfanew);
    if (!At(file, pe, signature) || signature != IMAGE_NT_SIGNATURE)
        return "is not a Windows program or library (cut short, or not a PE image)";
    if (!At(file, pe + 4, header)) return "is cut short: its headers end past the file";
    if (header.Machine == IMAGE_FILE_MACHINE_I386) return "is a 32-bit image; the game is 64-bit";
    if (header.Machine != IMAGE_FILE_MACHINE_AMD64) return "is not a 64-bit (x64) image";
    Headers h;
    const std::uint64_t optionalAt = pe + 4 + sizeof header;
    if (header.SizeOfOptionalHeader < sizeof h.optional || !At(file, optionalAt, h.optional) ||
        h.optional.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return "is not a 64-bit image (its optional header is not PE32+)";
    h.sectionsAt = optionalAt + header.SizeOfOptionalHeader;
    h.sectionCount = header.NumberOfSections;
    if (h.sectionsAt + std::uint64_t{h.sectionCount} * sizeof(IMAGE_SECTION_HEADER) >
            file.bytes.size() ||
        h.optional.SizeOfHeaders > file.bytes.size())
        return "is cut short: its headers end past the file";
    file.sizeOfHeaders = h.optional.SizeOfHeaders;
    for (std::uint16_t k = 0; k < h.sectionCount; ++k) {
        IMAGE_SECTION_HEADER s;
        At(file, h.sectionsAt + k * sizeof s, s);
        const std::string name = SectionName(file, header, s);
        if (std::uint64_t{s.PointerToRawData} + s.SizeOfRawData > file.bytes.size())
            return Format("is cut short: its section %s ends past the file", name.c_str());
        // The size the section takes in memory; the file's copy may be
        // rounded up past it (the loader maps no more than that).
        const std::uint32_t size = s.Misc.VirtualSize ? s.Misc.VirtualSize : s.SizeOfRawData;
        if (!InImage(h, s.VirtualAddress, size))
            return Format("is damaged: its section %s lies outside the image", name.c_str());
        // The system's loader faults mapping a section over the headers.
        if (s.VirtualAddress < h.optional.SizeOfHeaders)
            return Format("is damaged: its section %s lies over its headers", name.c_str());
        file.sections.push_back(
            {name, s.VirtualAddress, size, s.SizeOfRawData, s.PointerToRawData});
    }
    const std::string overlap = CheckOverlaps(file);
    if (!overlap.empty()) return "is damaged: " + overlap;
    file.byAddress.resize(file.sections.size());
    for (std::uint32_t k = 0; k < file.byAddress.size(); ++k)
        file.byAddress[k] = k;
    std::sort(file.byAddress.begin(), file.byAddress.end(), [&](std::uint32_t x, std::uint32_t y) {
        const ImageSection &a = file.sections[x], &b = file.sections[y];
        return a.virtualAddress != b.virtualAddress ? a.virtualAddress < b.virtualAddress
                                                    : a.virtualSize < b.virtualSize;
    });
    for (int index : {IMAGE_DIRECTORY_ENTRY_EXPORT, IMAGE_DIRECTORY_ENTRY_IMPORT,
                      IMAGE_DIRECTORY_ENTRY_RESOURCE, IMAGE_DIRECTORY_ENTRY_EXCEPTION,
                      IMAGE_DIRECTORY_ENTRY_DEBUG}) {
        const std::string problem = CheckDirectory(file, h, index);
        if (!problem.empty()) return "is damaged: " + problem;
    }
    for (auto check : {CheckExceptionTable, CheckDebugEntries, FindVersionResource}) {
        const std::string problem = check(file, h);
        if (!problem.empty()) return "is damaged: " + problem;
    }
    const std::string problem = CheckExports(file, h);
    if (!problem.empty()) return "is damaged: " + problem;
    file.dll = (header.Characteristics & IMAGE_FILE_DLL) != 0;
    file.preferredBase = h.optional.ImageBase;
    file.sizeOfImage = h.optional.SizeOfImage;
    return {};
}

} // namespace Vell
