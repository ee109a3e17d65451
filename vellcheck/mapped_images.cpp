#include "vellcheck/mapped_images.h"

#include "vellcheck/abort_message.h"
#include "vellcheck/game_location.h"

// dbghelp.h needs the types of windows.h first.
#include <dbghelp.h>

namespace Vell {

namespace {

std::wstring PdbBeside(const std::wstring& file) {
    const std::size_t slash = file.find_last_of(L"\\/");
    const std::size_t dot = file.find_last_of(L'.');
    const std::wstring stem =
        dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)
            ? file.substr(0, dot)
            : file;
    return stem + L".pdb";
}

// Another program holds the file open without sharing it for reading.
bool InUse(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    const DWORD why = GetLastError();
    return why == ERROR_SHARING_VIOLATION || why == ERROR_LOCK_VIOLATION;
}

// Debug-help was started for this process (it complains of a clean-up
// that was not).
bool symbolsStarted = false;

} // namespace

void UnloadImages(MappedImage& game, MappedImage& lua) {
    if (symbolsStarted) SymCleanup(GetCurrentProcess());
    symbolsStarted = false;
    for (MappedImage* image : {&game, &lua})
        if (image->module) {
            FreeLibrary(image->module);
            *image = MappedImage{};
        }
}

bool MapImage(const std::wstring& path, const ImageFile& file, MappedImage& image,
              std::string& error) {
    image.module = LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!image.module) {
        error = "could not be mapped as an image (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    image.base = reinterpret_cast<std::uint64_t>(image.module);
    // The system relocates a DLL mapped this way, but not an executable.
    image.unrelocated = !file.dll && image.base != file.preferredBase;
    return true;
}

bool LoadSymbols(const std::wstring& gamePath, const MappedImage& game, const ImageFile& gameFile,
                 const std::wstring& luaPath, const MappedImage& lua, const ImageFile& luaFile,
                 GameSymbols& symbols, bool json, std::string& error) {
    HANDLE process = GetCurrentProcess();
    SymSetOptions((SymGetOptions() & ~SYMOPT_DEFERRED_LOADS) | SYMOPT_FAIL_CRITICAL_ERRORS);
    // The PDB is looked for beside the game, named from the game's folder as
    // the current one: some debug-help builds search through the ANSI code
    // page, which cannot spell every folder name, but can spell ".".
    SetCurrentDirectoryW(FolderOf(gamePath).c_str());
    if (!SymInitializeW(process, L".", FALSE)) {
        error = "the debug-help symbol handler could not be started";
        return false;
    }
    symbolsStarted = true;
    // A successful load may leave GetLastError set: the result says it.
    SayOnAbort(gamePath, json);
    if (!SymLoadModuleExW(process, nullptr, gamePath.c_str(), nullptr, game.base,
                          gameFile.sizeOfImage, nullptr, 0)) {
        symbols.note = "debug-help could not read the game file's symbols";
        return true;
    }
    SayOnAbort(luaPath, json);
    SymLoadModuleExW(process, nullptr, luaPath.c_str(), nullptr, lua.base, luaFile.sizeOfImage,
                     nullptr, 0);
    IMAGEHLP_MODULEW64 info{};
    info.SizeOfStruct = sizeof info;
    if (SymGetModuleInfoW64(process, game.base, &info)) {
        if (info.SymType == SymPdb) {
            symbols.kind = SymbolKind::Pdb;
            symbols.file = info.LoadedPdbName;
        } else if (info.SymType == SymDia || info.SymType == SymSym || info.SymType == SymCv) {
            symbols.kind = SymbolKind::Dwarf;
        }
    }
    if (symbols.kind == SymbolKind::None) {
        const std::wstring pdb = PdbBeside(gamePath);
        if (GetFileAttributesW(pdb.c_str()) == INVALID_FILE_ATTRIBUTES) {
            symbols.note = "no debug symbols found: only the names the game exports";
        } else if (InUse(pdb)) {
            symbols.pdbInUse = true;
            symbols.file = pdb;
            symbols.note = Utf8(pdb) +
                           " is in use by another program, which keeps debug-help from reading "
                           "it: counted as none";
        } else {
            symbols.pdbOfAnotherBuild = true;
            symbols.note = Utf8(pdb) + " is not from this build of the game: counted as none";
        }
    }
    return true;
}

} // namespace Vell
