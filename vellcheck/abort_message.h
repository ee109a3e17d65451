// Debug-help stops the process on some damaged debug information (Wine's
// reader of DWARF asserts, and its C runtime aborts): while it reads a
// file's symbols, such an abort prints the check's one line for that file
// instead and ends with status 2, as for any damaged file.
#pragma once

#include <string>

namespace Vell {

// From now on an abort prints that `file` is damaged (or, with `other`,
// that one of them is) and its JSON error when `json`; the file named last
// is the one reported.
void SayOnAbort(const std::wstring& file, bool json, const std::wstring& other = {});

// Aborts are the C runtime's own again.
void StopSayingOnAbort();

} // namespace Vell
