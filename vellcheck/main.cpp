// VellCheck: says, before the game starts, whether a game build will work
// with the plug-in: GAME_FOLDER_OR_EXE [--json]. Exit status 0 when every
// feature works, 1 when one is partial or off, 2 for bad input.
#include "native/seh_guard.h"
#include "vellcheck/build_identity.h"
#include "vellcheck/game_location.h"
#include "vellcheck/report.h"

#include <windows.h>

#include <string>

namespace {

using namespace Vell;

const char kUsage[] =
    "Usage: VellCheck.exe GAME_FOLDER_OR_EXE [--json]\n"
    "Says whether this build of the game will work with VellGame.dll, without running it:\n"
    "what the plug-in needs from the game and its Lua library, the form each hook would take,\n"
    "and one verdict per feature, then the game file's version and SHA-256.\n"
    "\n"
    "  --json   print the same as one JSON document\n"
    "\n"
    "Exit status: 0 every feature works; 1 a feature is partial or off; 2 bad input.\n";

void Write(DWORD which, const std::string& text) {
    HANDLE out = GetStdHandle(which);
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(out, &mode)) {
        // A console shows UTF-16; a pipe or file gets the UTF-8 bytes.
        const int n =
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::wstring wide(n > 0 ? n : 0, L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

struct Run {
    std::wstring argument;
    bool json = false;
    std::string error; // bad input
    Report report;
};

int Fail(const Run& run) {
    Write(STD_ERROR_HANDLE, ErrorText(run.error));
    if (run.json) Write(STD_OUTPUT_HANDLE, ErrorJson(run.error));
    return 2;
}

bool ReadChecked(const std::wstring& path, ImageFile& file, std::string& error) {
    std::string problem;
    if (!ReadImageFile(path, file, problem) || !(problem = CheckImageHeaders(file)).empty()) {
        error = Utf8(path) + " " + problem;
        return false;
    }
    return true;
}

struct SymbolLoad {
    const std::wstring *gamePath, *luaPath;
    const MappedImage *game, *lua;
    const ImageFile *gameFile, *luaFile;
    GameSymbols* symbols;
    std::string* error;
    bool loaded;
};

void LoadGuarded(void* context) {
    auto* s = static_cast<SymbolLoad*>(context);
    s->loaded = LoadSymbols(*s->gamePath, *s->game, *s->gameFile, *s->luaPath, *s->lua, *s->luaFile,
                            *s->symbols, *s->error);
}

int Check(Run& run) {
    GameLocation where;
    if (!LocateGame(run.argument, where, run.error)) return Fail(run);
    ImageFile game, lua;
    if (!ReadChecked(where.game, game, run.error) || !ReadChecked(where.lua, lua, run.error))
        return Fail(run);
    MappedImage gameImage, luaImage;
    std::string problem;
    if (!MapImage(where.game, game, gameImage, problem)) {
        run.error = Utf8(where.game) + " " + problem;
        return Fail(run);
    }
    if (!MapImage(where.lua, lua, luaImage, problem)) {
        run.error = Utf8(where.lua) + " " + problem;
        return Fail(run);
    }
    Report& report = run.report;
    report.game = where.game;
    report.lua = where.lua;
    report.unrelocated = gameImage.unrelocated;
    SymbolLoad load{&where.game, &where.lua,      &gameImage, &luaImage, &game,
                    &lua,        &report.symbols, &run.error, false};
    if (!RunGuarded(LoadGuarded, &load)) {
        run.error = "debug-help faulted reading the symbols of " + Utf8(where.game) + " or " +
                    Utf8(where.lua) + ": one of them is damaged";
        return Fail(run);
    }
    if (!load.loaded) return Fail(run);
    report.check = CheckTouchPoints(game, gameImage.base, lua, luaImage.base);
    report.version = FileVersion(game);
    report.sha256 = Sha256Hex(game.bytes);
    report.status = ReportStatus(report.check);
    Write(STD_OUTPUT_HANDLE, run.json ? ReportJson(report) : ReportText(report));
    return report.status;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // No system dialog for a file that cannot be mapped: a message instead.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
    Run run;
    int paths = 0;
    for (int k = 1; k < argc; ++k) {
        const std::wstring arg = argv[k];
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            Write(STD_OUTPUT_HANDLE, kUsage);
            return 0;
        }
        if (arg == L"--json") {
            run.json = true;
        } else if (arg.rfind(L"--", 0) == 0) {
            run.error = "unknown option " + Utf8(arg);
        } else if (arg.find(L'"') != std::wstring::npos) {
            // `"C:\Games\Hades\"`: the backslash before the closing quote
            // escapes it, and the rest of the line joins the path.
            run.error = "the path " + Utf8(arg) +
                        " holds a quote: leave out the backslash before the closing quote";
        } else {
            run.argument = arg;
            ++paths;
        }
    }
    if (run.error.empty() && paths != 1)
        run.error =
            paths ? "name one game folder or executable" : "name the game folder or its executable";
    if (!run.error.empty()) {
        Write(STD_ERROR_HANDLE, std::string("VellCheck: ") + run.error + "\n" + kUsage);
        if (run.json) Write(STD_OUTPUT_HANDLE, ErrorJson(run.error));
        return 2;
    }
    return Check(run);
}
