// VellCheck: says, before the game starts, whether a game build will work
// with the plug-in: GAME_FOLDER_OR_EXE [--brief] [--json]. Exit status 0 when every
// feature works (or is checked when the game runs), 1 when one is partial or
// off, 2 for bad input.
#include "native/seh_guard.h"
#include "vellcheck/abort_message.h"
#include "vellcheck/build_identity.h"
#include "vellcheck/game_location.h"
#include "vellcheck/player_words.h"
#include "vellcheck/report.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

using namespace Vell;

const char kUsage[] =
    "Usage: VellCheck.exe GAME_FOLDER_OR_EXE [--brief] [--json]\n"
    "Says whether this build of the game will work with VellGame.dll, without running it:\n"
    "first the answer, then one verdict per feature with what it does in a match, then what\n"
    "to do, then the details for a bug report (what the plug-in needs from the game and its\n"
    "Lua library, the form each hook would take, the game file's version and SHA-256).\n"
    "A Steam install's folder holds two builds (x64 and x64Vk): both are checked.\n"
    "\n"
    "  --brief  leave the details out\n"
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
    bool json = false, brief = false;
    std::string error; // bad input
};

// A file that cannot be read (in use, say) is only named; one whose headers
// are wrong is damaged, and the store can mend it.
bool ReadChecked(const std::wstring& path, ImageFile& file, Report& report) {
    std::string problem;
    if (!ReadImageFile(path, file, problem)) {
        report.error = Utf8(path) + " " + problem;
        return false;
    }
    problem = CheckImageHeaders(file);
    if (problem.empty()) return true;
    report.error = Utf8(path) + " " + problem;
    report.advice = kVerify;
    return false;
}

struct SymbolLoad {
    const std::wstring *gamePath, *luaPath;
    const MappedImage *game, *lua;
    const ImageFile *gameFile, *luaFile;
    GameSymbols* symbols;
    bool json;
    std::string* error;
    bool loaded;
};

struct PointCheck {
    const ImageFile *game, *lua;
    const MappedImage *gameImage, *luaImage;
    CheckResult* check;
};

// Looks every row up through debug-help, which reads the symbols it loaded.
void CheckGuarded(void* context) {
    auto* c = static_cast<PointCheck*>(context);
    *c->check = CheckTouchPoints(*c->game, c->gameImage->base, *c->lua, c->luaImage->base);
}

void LoadGuarded(void* context) {
    auto* s = static_cast<SymbolLoad*>(context);
    s->loaded = LoadSymbols(*s->gamePath, *s->game, *s->gameFile, *s->luaPath, *s->lua, *s->luaFile,
                            *s->symbols, s->json, *s->error);
}

// One build, mapped, checked and unmapped again; `report.error` set for
// bad input.
void CheckBuild(const GameLocation& where, bool json, Report& report) {
    report.game = where.game;
    report.lua = where.lua;
    report.build = where.build;
    report.status = 2;
    if (!where.error.empty()) {
        report.error = where.error;
        return;
    }
    ImageFile game, lua;
    if (!ReadChecked(where.game, game, report) || !ReadChecked(where.lua, lua, report)) return;
    MappedImage gameImage, luaImage;
    std::string problem;
    if (!MapImage(where.game, game, gameImage, problem)) {
        report.error = Utf8(where.game) + " " + problem;
        report.advice = kVerify;
        return;
    }
    if (!MapImage(where.lua, lua, luaImage, problem)) {
        report.error = Utf8(where.lua) + " " + problem;
        report.advice = kVerify;
        UnloadImages(gameImage, luaImage);
        return;
    }
    report.unrelocated = gameImage.unrelocated;
    SymbolLoad load{&where.game, &where.lua,      &gameImage, &luaImage,     &game,
                    &lua,        &report.symbols, json,       &report.error, false};
    // Debug-help reads the symbols again for each lookup: the abort's line
    // and the guard stay until the last one.
    bool ran = RunGuarded(LoadGuarded, &load);
    if (ran && load.loaded) {
        SayOnAbort(where.game, json, where.lua);
        PointCheck points{&game, &lua, &gameImage, &luaImage, &report.check};
        ran = RunGuarded(CheckGuarded, &points);
    }
    StopSayingOnAbort();
    if (!ran) {
        report.error = "debug-help faulted reading the symbols of " + Utf8(where.game) + " or " +
                       Utf8(where.lua) + ": one of them is damaged";
        report.advice = kVerify;
        report.check = CheckResult{};
    } else if (load.loaded) {
        report.version = FileVersion(game);
        report.sha256 = Sha256Hex(game.bytes);
        report.status = ReportStatus(report.check);
    }
    UnloadImages(gameImage, luaImage);
}

int Check(Run& run) {
    std::vector<GameLocation> builds;
    if (!LocateGames(run.argument, builds, run.error)) {
        Write(STD_ERROR_HANDLE, ErrorText(run.error));
        if (run.json) Write(STD_OUTPUT_HANDLE, ErrorJson(run.error));
        return 2;
    }
    std::vector<Report> reports(builds.size());
    int status = 0;
    for (std::size_t k = 0; k < builds.size(); ++k) {
        CheckBuild(builds[k], run.json, reports[k]);
        if (reports[k].status > status) status = reports[k].status;
    }
    // A single build that could not be checked has its one line and no
    // report; of several, each has its own, which says it once.
    if (builds.size() == 1 && !reports[0].error.empty()) {
        Write(STD_ERROR_HANDLE, ErrorText(reports[0].error, reports[0].advice));
        if (run.json) Write(STD_OUTPUT_HANDLE, ErrorJson(reports[0].error, reports[0].advice));
        return 2;
    }
    Write(STD_OUTPUT_HANDLE, run.json ? ReportJson(reports) : ReportText(reports, run.brief));
    return status;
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
        } else if (arg == L"--brief") {
            run.brief = true;
        } else if (arg.rfind(L"--", 0) == 0) {
            if (run.error.empty()) run.error = "unknown option " + Utf8(arg);
        } else if (arg.find(L'"') != std::wstring::npos) {
            // `"C:\Games\Hades\"`: the backslash before the closing quote
            // escapes it, and the rest of the line joins the path.
            if (run.error.empty())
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
        // One line, and where to read more.
        Write(STD_ERROR_HANDLE, "VellCheck: " + run.error + " (VellCheck.exe --help tells more)\n");
        if (run.json) Write(STD_OUTPUT_HANDLE, ErrorJson(run.error));
        return 2;
    }
    return Check(run);
}
