// Damaged copies of the test game for the check's tests: the file's bytes,
// and the parts of its PE headers a damage changes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const std::wstring& path);
bool WriteAll(const std::wstring& path, const Bytes& bytes);

// A fresh folder below this test program's, holding a copy of the test
// game's Hades.exe and lua52.dll; with a trailing separator.
std::wstring FreshFolder(const wchar_t* group, const char* name);

struct Pe {
    Bytes& b;
    std::size_t nt() const {
        std::uint32_t at;
        std::memcpy(&at, &b[0x3C], 4);
        return at;
    }
    IMAGE_FILE_HEADER* file() { return reinterpret_cast<IMAGE_FILE_HEADER*>(&b[nt() + 4]); }
    IMAGE_OPTIONAL_HEADER64* optional() {
        return reinterpret_cast<IMAGE_OPTIONAL_HEADER64*>(&b[nt() + 4 + sizeof(IMAGE_FILE_HEADER)]);
    }
    IMAGE_DATA_DIRECTORY& directory(int k) { return optional()->DataDirectory[k]; }
    IMAGE_SECTION_HEADER* section(int k) {
        return reinterpret_cast<IMAGE_SECTION_HEADER*>(
                   &b[nt() + 4 + sizeof(IMAGE_FILE_HEADER) + file()->SizeOfOptionalHeader]) +
               k;
    }
    // The section named `name`; null when there is none.
    IMAGE_SECTION_HEADER* section(const char* name) {
        for (int k = 0; k < file()->NumberOfSections; ++k)
            if (std::strncmp(reinterpret_cast<const char*>(section(k)->Name), name, 8) == 0)
                return section(k);
        return nullptr;
    }
    // The section that holds an RVA; null when none does.
    IMAGE_SECTION_HEADER* holding(std::uint32_t rva) {
        for (int k = 0; k < file()->NumberOfSections; ++k) {
            IMAGE_SECTION_HEADER* s = section(k);
            if (rva >= s->VirtualAddress && rva < s->VirtualAddress + s->Misc.VirtualSize) return s;
        }
        return nullptr;
    }
    // The file offset of an RVA, through the section that holds it.
    std::size_t offset(std::uint32_t rva) {
        for (int k = 0; k < file()->NumberOfSections; ++k) {
            const IMAGE_SECTION_HEADER* s = section(k);
            if (rva >= s->VirtualAddress && rva < s->VirtualAddress + s->SizeOfRawData)
                return s->PointerToRawData + (rva - s->VirtualAddress);
        }
        return 0;
    }
    // The unwind entries of the exception directory.
    RUNTIME_FUNCTION* unwindEntry(std::size_t k) {
        return reinterpret_cast<RUNTIME_FUNCTION*>(
                   &b[offset(directory(IMAGE_DIRECTORY_ENTRY_EXCEPTION).VirtualAddress)]) +
               k;
    }
    std::size_t unwindEntries() {
        return directory(IMAGE_DIRECTORY_ENTRY_EXCEPTION).Size / sizeof(RUNTIME_FUNCTION);
    }
};
