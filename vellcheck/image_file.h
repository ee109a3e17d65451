// A game file read as bytes and its PE headers checked before the system
// maps it: every header, section and directory the check, the loader or
// debug-help will follow must lie inside the file, so that a cut-short or
// damaged copy gets a message instead of a fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vell {

struct ImageSection {
    std::string name; // printable: a byte that is not is written \xNN
    std::uint32_t virtualAddress, virtualSize, rawSize, rawAt;
};

struct ImageFile {
    std::vector<std::uint8_t> bytes;
    bool dll = false;
    std::uint64_t preferredBase = 0;
    std::uint32_t sizeOfImage = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::vector<ImageSection> sections;
    // The sections' indices by address (ties: the larger last), for the
    // lookups by address of a file with very many of them.
    std::vector<std::uint32_t> byAddress;
    std::vector<std::string> exports; // the names its export directory holds
    // Where its version resource's data lies in the file; size 0 for none.
    std::uint64_t versionAt = 0, versionSize = 0;
};

// Reads `path`; false with `error` set when it cannot be read. `inUse` is
// set when another program holds it open without sharing it.
bool ReadImageFile(const std::wstring& path, ImageFile& file, std::string& error,
                   bool* inUse = nullptr);

// Checks the headers; empty when the file is a well-formed 64-bit image,
// else what is wrong with it ("a 32-bit image", "cut short: ...").
std::string CheckImageHeaders(ImageFile& file);

// Whether the checked file exports `name`.
bool Exports(const ImageFile& file, const char* name);

// Whether the file holds the bytes of `size` bytes at `rva` of the mapped
// image (a section whose file data is shorter than its size in memory maps
// the rest as zeros).
bool FileHolds(const ImageFile& file, std::uint64_t rva, std::uint64_t size);

// The 8 bytes of a section's name (or any bytes of the file meant as text)
// as printable ASCII: another byte is written \xNN, a backslash \\.
std::string Printable(const char* bytes, std::size_t size);

} // namespace Vell
