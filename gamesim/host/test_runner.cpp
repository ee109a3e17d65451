#include "test_runner.h"

#include "child_run.h"
#include "run_output.h"
#include "test_reports.h"
#include "wide_path.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <set>
#include <utility>

namespace gamesim {
namespace {

// A run that does not end this long after its own limit (it ends itself at
// the limit) is ended by the runner.
constexpr double kOverrunSeconds = 30;

struct Test {
    std::string path;    // as printed and reported
    std::wstring folder; // the run's own folder: the plug-in's copy, its log, the streams
    std::wstring plugin; // the copy of the plug-in in it
    HANDLE process = nullptr;
    ULONGLONG started = 0;
    bool done = false;
    TestResult result;
};

[[noreturn]] void Refuse(const std::string& message) {
    std::fprintf(stderr, "GameSim: %s\n", message.c_str());
    std::exit(2);
}

bool EndsWithLua(const std::wstring& name) {
    if (name.size() < 5) return false;
    std::wstring end = name.substr(name.size() - 4);
    for (wchar_t& c : end)
        c = static_cast<wchar_t>(std::towlower(c));
    return end == L".lua";
}

// The tests that the paths name: a script, or a folder's *.lua in name order.
std::vector<Test> FindTests(const std::vector<std::string>& paths) {
    std::vector<Test> tests;
    for (const std::string& path : paths) {
        const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) Refuse("test not found: " + path);
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            tests.emplace_back().path = path;
            continue;
        }
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((Wide(path) + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    EndsWithLua(found.cFileName))
                    names.push_back(found.cFileName);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        if (names.empty()) Refuse("--test: no *.lua file in the folder " + path);
        std::sort(names.begin(), names.end());
        const char last = path.back();
        const std::string separator = last == '/' || last == '\\'            ? ""
                                      : path.find('\\') != std::string::npos ? "\\"
                                                                             : "/";
        for (const std::wstring& name : names)
            tests.emplace_back().path = path + separator + Utf8(name);
    }
    return tests;
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Whether Windows takes a file name for a device (CON, NUL, COM1, ...),
// whatever its case and extension: such a name opens the device, never a
// folder, and a test named aux.lua would stop the whole run.
bool DeviceName(const std::wstring& name) {
    std::wstring base = Lower(name.substr(0, name.find(L'.')));
    while (!base.empty() && (base.back() == L' ' || base.back() == L'.'))
        base.pop_back();
    for (const wchar_t* device : {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"})
        if (base == device) return true;
    if (base.size() != 4 || (base.compare(0, 3, L"com") != 0 && base.compare(0, 3, L"lpt") != 0))
        return false;
    const wchar_t digit = base[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
           digit == L'\u00B3';
}

// Gives each test a folder of its own under `base`, named after the script
// (a second script of the same name gets "-2", and so on).
bool MakeRunFolders(std::vector<Test>& tests, const std::wstring& base, const std::wstring& plugin,
                    std::string& error) {
    std::set<std::wstring> taken;
    // Folders are named as the one they are in was given.
    const wchar_t* separator =
        base.find(L'\\') == std::wstring::npos && base.find(L'/') != std::wstring::npos ? L"/"
                                                                                        : L"\\";
    for (Test& test : tests) {
        std::wstring name = LastPart(Wide(test.path));
        if (EndsWithLua(name)) name.resize(name.size() - 4);
        if (DeviceName(name)) name.insert(std::min(name.find(L'.'), name.size()), L"_");
        std::wstring unique = name;
        for (int n = 2; taken.count(Lower(unique)); ++n)
            unique = name + L"-" + std::to_wstring(n);
        taken.insert(Lower(unique));
        test.folder = base + separator + unique;
        // A full path: LoadLibrary looks for a relative one (a relative
        // --keep-logs) in the program's folder before the current one.
        test.plugin = FullPath(test.folder + L"\\" + LastPart(plugin));
        if (!MakeFolders(test.folder)) {
            error = "cannot make the folder " + Utf8(test.folder);
            return false;
        }
        // A kept folder of an earlier run: its files are this run's now.
        for (const wchar_t* file : {L"vell_native.log", L"stdout.txt", L"stderr.txt"})
            DeleteFileW((test.folder + L"\\" + file).c_str());
        if (!CopyFileW(plugin.c_str(), test.plugin.c_str(), FALSE)) {
            error = "cannot copy the plug-in into " + Utf8(test.folder);
            return false;
        }
    }
    return true;
}

std::vector<std::wstring> RunArguments(const Options& options, const Test& test) {
    std::vector<std::wstring> args;
    for (const std::string& arg : options.forwarded)
        args.push_back(Wide(arg));
    args.push_back(L"--plugin");
    args.push_back(test.plugin);
    for (const std::string& prelude : options.scripts)
        args.push_back(Wide(prelude));
    // A script named as a device (aux.lua) is handed over as a path that the
    // system never takes for a device, so the run reads the file itself.
    const std::wstring script = Wide(test.path);
    if (DeviceName(LastPart(script)))
        args.push_back(L"\\\\?\\" + FullPath(FolderOf(script)) + L"\\" + LastPart(script));
    else
        args.push_back(script);
    return args;
}

void Start(const Options& options, Test& test) {
    std::string error;
    test.result.path = test.path;
    test.started = GetTickCount64();
    test.process = StartChild(ProgramPath(), RunArguments(options, test),
                              test.folder + L"\\stdout.txt", test.folder + L"\\stderr.txt", error);
    if (!test.process) {
        test.done = true;
        test.result.status = 2;
        test.result.line = "GameSim: " + error;
        DeleteFileW(test.plugin.c_str());
    }
}

void Finish(Test& test, int status, bool keep) {
    test.result.status = status;
    test.result.seconds = static_cast<double>(GetTickCount64() - test.started) / 1000;
    CloseHandle(test.process);
    test.process = nullptr;
    test.done = true;
    DeleteFileW(test.plugin.c_str());
    const std::wstring log = test.folder + L"\\vell_native.log";
    const std::wstring out = test.folder + L"\\stdout.txt";
    const std::wstring err = test.folder + L"\\stderr.txt";
    // Where the whole text stays, for a report that carries only its ends.
    const auto whole = [&](const std::wstring& file) { return keep ? Utf8(file) : std::string(); };
    test.result.output = ReadRunOutput(out, whole(out));
    test.result.errors = ReadRunOutput(err, whole(err));
    test.result.log = ReadRunOutput(log, whole(log));
    if (test.result.line.empty() && status != 0) test.result.line = FailureLine(test.result.errors);
    if (keep) {
        test.result.logFolder = Utf8(test.folder);
        return;
    }
    for (const std::wstring& file : {log, out, err})
        DeleteFileW(file.c_str());
    RemoveDirectoryW(test.folder.c_str());
}

// Ends a run that went past its limit without ending itself.
void CheckOverrun(const Options& options, Test& test) {
    if (options.timeLimit <= 0) return;
    const double seconds = static_cast<double>(GetTickCount64() - test.started) / 1000;
    if (seconds < options.timeLimit + kOverrunSeconds) return;
    TerminateProcess(test.process, 6);
    WaitForSingleObject(test.process, 5000);
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.10g", options.timeLimit);
    test.result.line = "GameSim: time limit: " + test.path +
                       ": the run did not end at its limit of " + limit +
                       " s; the test runner ended it";
}

std::FILE* OpenReport(const std::string& path, const char* what) {
    if (path.empty()) return nullptr;
    const std::wstring folder = FolderOf(Wide(path));
    if (folder != L".") MakeFolders(folder);
    // Not inherited: a run must never hold a report open.
    std::FILE* file = _wfopen(Wide(path).c_str(), L"wbN");
    if (!file) Refuse(std::string("cannot write the ") + what + " " + path);
    return file;
}

std::string Timestamp() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    return text;
}

std::wstring TemporaryBase() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    std::wstring base = temp;
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/'))
        base.pop_back();
    return base + L"\\GameSim-tests-" + std::to_wstring(GetCurrentProcessId());
}

} // namespace

int RunTests(const Options& options) {
    std::vector<Test> tests = FindTests(options.tests);
    for (const std::string& prelude : options.scripts)
        if (GetFileAttributesW(Wide(prelude).c_str()) == INVALID_FILE_ATTRIBUTES)
            Refuse("script not found: " + prelude);
    const std::wstring program = ProgramPath();
    const std::wstring plugin =
        options.plugin.empty() ? FolderOf(program) + L"\\VellGame.dll" : Wide(options.plugin);
    if (GetFileAttributesW(plugin.c_str()) == INVALID_FILE_ATTRIBUTES)
        Refuse("plug-in not found: " + Utf8(plugin));
    std::FILE* junit = OpenReport(options.junit, "JUnit report");
    std::FILE* tap = OpenReport(options.tap, "TAP report");
    const bool keep = !options.keepLogs.empty();
    std::wstring base = keep ? Wide(options.keepLogs) : TemporaryBase();
    while (base.size() > 1 && (base.back() == L'/' || base.back() == L'\\'))
        base.pop_back();
    std::string error;
    if (!MakeRunFolders(tests, base, plugin, error)) Refuse(error);

    SYSTEM_INFO system;
    GetSystemInfo(&system);
    std::size_t jobs =
        options.jobs ? options.jobs : std::max<DWORD>(1, system.dwNumberOfProcessors);
    jobs = std::min<std::size_t>(jobs, MAXIMUM_WAIT_OBJECTS);
    const std::string timestamp = Timestamp();
    const ULONGLONG began = GetTickCount64();

    // Runs start in order, up to `jobs` at once; each test's line is printed
    // in order as soon as it and those before it are done.
    std::size_t next = 0, printed = 0, running = 0;
    while (printed < tests.size()) {
        while (running < jobs && next < tests.size()) {
            Start(options, tests[next]);
            running += tests[next++].process != nullptr;
        }
        std::vector<HANDLE> handles;
        for (Test& test : tests)
            if (test.process) handles.push_back(test.process);
        if (!handles.empty())
            WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, 250);
        for (Test& test : tests) {
            if (!test.process) continue;
            if (WaitForSingleObject(test.process, 0) != WAIT_OBJECT_0) CheckOverrun(options, test);
            if (WaitForSingleObject(test.process, 0) != WAIT_OBJECT_0) continue;
            DWORD status = 0;
            GetExitCodeProcess(test.process, &status);
            Finish(test, static_cast<int>(status), keep);
            --running;
        }
        while (printed < tests.size() && tests[printed].done) {
            std::printf("%s\n", ConsoleLine(tests[printed].result).c_str());
            std::fflush(stdout);
            ++printed;
        }
    }
    if (!keep) RemoveDirectoryW(base.c_str());

    std::vector<TestResult> results;
    std::size_t failed = 0;
    for (Test& test : tests) {
        results.push_back(std::move(test.result));
        failed += results.back().status != 0;
    }
    const double seconds = static_cast<double>(GetTickCount64() - began) / 1000;
    std::printf("GameSim: %zu test%s: %zu passed, %zu failed (%.1f s)\n", tests.size(),
                tests.size() == 1 ? "" : "s", tests.size() - failed, failed, seconds);
    bool written = true;
    if (junit) {
        WriteJUnit(junit, results, seconds, timestamp);
        written = std::fclose(junit) == 0 && written;
    }
    if (tap) {
        WriteTap(tap, results);
        written = std::fclose(tap) == 0 && written;
    }
    if (!written) Refuse("a report could not be written whole");
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

} // namespace gamesim
