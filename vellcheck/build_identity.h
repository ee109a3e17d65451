// What identifies a game build in a report: its version resource and the
// SHA-256 of the file.
#pragma once

#include "vellcheck/image_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vell {

// "1.38290.0.0" from the fixed file version of the version resource the
// header check found (read from the file's bytes, within its bounds); empty
// without one.
std::string FileVersion(const ImageFile& file);

// Lower-case hex; empty when the system cannot hash.
std::string Sha256Hex(const std::vector<std::uint8_t>& bytes);

} // namespace Vell
