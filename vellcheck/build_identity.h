// What identifies a game build in a report: its version resource and the
// SHA-256 of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vell {

// "1.38290.0.0" from the fixed file version; empty without a version
// resource.
std::string FileVersion(const std::wstring& path);

// Lower-case hex; empty when the system cannot hash.
std::string Sha256Hex(const std::vector<std::uint8_t>& bytes);

} // namespace Vell
