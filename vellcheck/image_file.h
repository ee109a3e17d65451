// A game file read as bytes and its PE headers checked before the system
// maps it: every header, section and directory the check, the loader or
// debug-help will follow must lie inside the file, so that a cut-short or
// damaged copy gets a message instead of a fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vell {

struct ImageFile {
    std::vector<std::uint8_t> bytes;
    bool dll = false;
    std::uint64_t preferredBase = 0;
    std::uint32_t sizeOfImage = 0;
    std::vector<std::string> exports; // the names its export directory holds
};

// Reads `path`; false with `error` set when it cannot be read.
bool ReadImageFile(const std::wstring& path, ImageFile& file, std::string& error);

// Checks the headers; empty when the file is a well-formed 64-bit image,
// else what is wrong with it ("a 32-bit image", "cut short: ...").
std::string CheckImageHeaders(ImageFile& file);

// Whether the checked file exports `name`.
bool Exports(const ImageFile& file, const char* name);

} // namespace Vell
