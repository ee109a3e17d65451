// The game file and its Lua library mapped as images without running them
// (no entry point, imports left unresolved), with the debug-help symbol
// handler of this process loaded with their symbols, as the game's loader
// sets it up at run time.
#pragma once

#include "vellcheck/image_file.h"

#include <windows.h>

#include <string>

namespace Vell {

struct MappedImage {
    HMODULE module = nullptr;
    std::uint64_t base = 0;
    // An executable mapped away from its preferred base: the absolute
    // addresses in its code and data name where it would have been.
    bool unrelocated = false;
};

// False with `error` set when the system refuses to map it.
bool MapImage(const std::wstring& path, const ImageFile& file, MappedImage& image,
              std::string& error);

enum class SymbolKind {
    None,  // exported names only
    Pdb,   // a PDB that matches the build
    Dwarf, // debug information inside the file
};

struct GameSymbols {
    SymbolKind kind = SymbolKind::None;
    std::wstring file; // the PDB that was read
    std::string note;  // why there are none, when there is something to say
    // The game's PDB is there but of another build, or held open by another
    // program so that debug-help could not read it.
    bool pdbOfAnotherBuild = false;
    bool pdbInUse = false;
};

// Starts debug-help for this process and loads both images' symbols; the
// game's PDB is looked for beside it. False with `error` set when debug-help
// cannot be started at all. Should debug-help abort on a file's debug
// information, the file is reported damaged (as JSON too with `json`); the
// handler that says so is left set, for the lookups that follow.
bool LoadSymbols(const std::wstring& gamePath, const MappedImage& game, const ImageFile& gameFile,
                 const std::wstring& luaPath, const MappedImage& lua, const ImageFile& luaFile,
                 GameSymbols& symbols, bool json, std::string& error);

// Ends debug-help for this process and unmaps both images, so that another
// build can be checked after them.
void UnloadImages(MappedImage& game, MappedImage& lua);

} // namespace Vell
