// The log's three channels as the test program sees them, and its path rules.
#include "plugin/log.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <io.h>
#include <sstream>
#include <string>

namespace {

// Wide throughout: this program keeps the locale's code page, and its folder
// (the build's) may be named outside it.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    return p.substr(0, p.find_last_of(L'\\'));
}

std::wstring LogPath() {
    return ProgramFolder() + L"\\vell_native.log";
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

struct PathCase {
    const char* modulePath;
    const char* directory;
};

TEST(ModuleDirectory, PathRules) {
    const PathCase cases[] = {
        {"D:\\mods\\plugins\\x.dll", "D:\\mods\\plugins"},
        {"D:/mods/x.dll", "D:/mods"},
        {"C:\\x.dll", "C:"},
        {"x.dll", "."},
        {"", "."},
        {nullptr, "."},
        {"D:\\mods/mixed\\x.dll", "D:\\mods/mixed"},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(Vell::DirectoryOfModulePath(c.modulePath), c.directory)
            << (c.modulePath ? c.modulePath : "(null)");
}

TEST(ModuleDirectory, IsTheDirectoryOfThisProgram) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string expected = path;
    expected = expected.substr(0, expected.find_last_of('\\'));
    EXPECT_EQ(Vell::ModuleDirectory(), expected);
}

class LogFile : public ::testing::Test {
  protected:
    void SetUp() override { DeleteFileW(LogPath().c_str()); }
};

TEST_F(LogFile, LinesEndInCarriageReturnLineFeed) {
    Vell::LogLine("abc");
    Vell::LogLine("");
    EXPECT_EQ(ReadFile(LogPath()), "[VELL] abc\r\n[VELL] \r\n");
}

TEST_F(LogFile, ALineFeedInsideAMessageBecomesCarriageReturnLineFeed) {
    Vell::LogLine("chunk 'a\nb'");
    EXPECT_EQ(ReadFile(LogPath()), "[VELL] chunk 'a\r\nb'\r\n");
}

TEST_F(LogFile, IsCreatedAgainAfterDeletion) {
    Vell::LogLine("first");
    DeleteFileW(LogPath().c_str());
    Vell::LogLine("second");
    EXPECT_EQ(ReadFile(LogPath()), "[VELL] second\r\n");
}

TEST_F(LogFile, FormatCutsAt255Characters) {
    const std::string exact(255, 'a');
    const std::string longer(300, 'b');
    Vell::LogFormat("%s", exact.c_str());
    Vell::LogFormat("%s", longer.c_str());
    Vell::LogFormat("%d-%s", 42, "x");
    EXPECT_EQ(ReadFile(LogPath()),
              "[VELL] " + exact + "\r\n[VELL] " + std::string(255, 'b') + "\r\n[VELL] 42-x\r\n");
}

HANDLE HoldExclusively(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

TEST_F(LogFile, LinesLoggedWhileTheFileIsHeldArriveAfterItInOrder) {
    Vell::LogLine("before");
    HANDLE exclusive = HoldExclusively(LogPath());
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    Vell::LogLine("held 1");
    Vell::LogLine("held 2");
    EXPECT_EQ(ReadFile(LogPath()), "") << "the file cannot be read while held";
    CloseHandle(exclusive);
    Vell::LogLine("after");
    EXPECT_EQ(ReadFile(LogPath()),
              "[VELL] before\r\n[VELL] held 1\r\n[VELL] held 2\r\n[VELL] after\r\n");
}

TEST_F(LogFile, PastSixtyFourHeldLinesTheRestAreCounted) {
    Vell::LogLine("before");
    HANDLE exclusive = HoldExclusively(LogPath());
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    for (int n = 1; n <= 70; ++n)
        Vell::LogFormat("held %d", n);
    CloseHandle(exclusive);
    Vell::LogLine("after");
    std::string expected = "[VELL] before\r\n";
    for (int n = 1; n <= 64; ++n)
        expected += "[VELL] held " + std::to_string(n) + "\r\n";
    expected += "[VELL] log: 6 line(s) dropped while the log file was held by another program\r\n";
    expected += "[VELL] after\r\n";
    EXPECT_EQ(ReadFile(LogPath()), expected);
}

TEST_F(LogFile, ReadersAndWritersMayShareTheFile) {
    HANDLE shared = CreateFileW(LogPath().c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE);
    Vell::LogLine("shared");
    CloseHandle(shared);
    EXPECT_EQ(ReadFile(LogPath()), "[VELL] shared\r\n");
}

// A folder for the log-folder test under the temporary folder, in the form
// that opens past MAX_PATH.
std::wstring LongForm(const std::wstring& path) {
    return L"\\\\?\\" + path;
}

bool MakeFolders(const std::wstring& path) {
    for (std::size_t at = path.find(L'\\', 7); at != std::wstring::npos;
         at = path.find(L'\\', at + 1))
        CreateDirectoryW(LongForm(path.substr(0, at)).c_str(), nullptr);
    return CreateDirectoryW(LongForm(path).c_str(), nullptr) ||
           GetLastError() == ERROR_ALREADY_EXISTS;
}

// Loads the log module copied into `folder`, has it log `lines` lines and
// returns its log's content. With `heldLines`, that many more are logged
// while the file is held without sharing, and the hold is let go only just
// before the module is unloaded.
std::string LogOfModuleIn(const std::wstring& folder, int lines, int heldLines = 0) {
    if (!MakeFolders(folder)) return "<could not make the folder>";
    const std::wstring module = LongForm(folder + L"\\log_module.dll");
    if (!CopyFileW((ProgramFolder() + L"\\log_module.dll").c_str(), module.c_str(), FALSE))
        return "<could not copy the module>";
    const std::wstring log = LongForm(folder + L"\\vell_native.log");
    DeleteFileW(log.c_str());
    HMODULE loaded = LoadLibraryW(module.c_str());
    if (!loaded) return "<could not load the module: error " + std::to_string(GetLastError()) + ">";
    const auto logLines =
        reinterpret_cast<void (*)(int)>(GetProcAddress(loaded, "LogNumberedLines"));
    if (logLines) logLines(lines);
    HANDLE held = INVALID_HANDLE_VALUE;
    if (heldLines) {
        held = CreateFileW(log.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE) return "<could not hold the log>";
        if (logLines) logLines(heldLines);
        CloseHandle(held);
    }
    FreeLibrary(loaded);
    HANDLE file = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<no log file>";
    std::string content(1 << 16, '\0');
    DWORD read = 0;
    ::ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr);
    CloseHandle(file);
    content.resize(read);
    return content;
}

// Lines held while another program keeps the log open are written when the
// module ends, once the file is free again, with nothing lost.
TEST(LogFolders, LinesStillHeldWhenTheModuleEndsAreWrittenThen) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // One folder per process: the code-page runs of these tests run at once.
    const std::wstring folder =
        std::wstring(temp) + L"vell log held at end " + std::to_wstring(GetCurrentProcessId());
    EXPECT_EQ(LogOfModuleIn(folder, 1, 3),
              "[VELL] line 1\r\n[VELL] line 1\r\n[VELL] line 2\r\n[VELL] line 3\r\n");
}

// Mod managers keep mods under the user's profile folder, whose name may lie
// outside the ANSI code page, and deep enough to pass MAX_PATH.
TEST(LogFolders, EveryLineArrivesBesideTheModuleWhateverTheFolderIsNamed) {
    // Set by the runs under another code page, which must really be in effect.
    if (const char* acp = std::getenv("VELL_EXPECT_ACP"))
        ASSERT_EQ(GetACP(), static_cast<UINT>(std::atoi(acp)));
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring base = std::wstring(temp) + L"vell log folders " + std::to_wstring(GetACP());
    std::wstring deep = base + L"\\deep";
    while (deep.size() < MAX_PATH + 40)
        deep += L"\\a folder nested one level further";
    // The folder fits in MAX_PATH; its log file's path does not.
    std::wstring nearLimit = base + L"\\near";
    nearLimit += L"\\" + std::wstring(MAX_PATH - 8 - nearLimit.size(), L'n');
    const std::wstring folders[] = {
        base + L"\\\u0414\u043c\u0438\u0442\u0440\u0438\u0439", // Dmitriy, in Cyrillic
        base + L"\\\u73a9\u5bb6",                               // "player", in Chinese
        base + L"\\Zo\u00eb",                                   // Latin-1
        deep,
        nearLimit,
    };
    std::string expected;
    for (int n = 1; n <= 15; ++n)
        expected += "[VELL] line " + std::to_string(n) + "\r\n";
    for (const std::wstring& folder : folders) {
        SCOPED_TRACE(testing::Message() << "folder of " << folder.size() << " characters");
        EXPECT_EQ(LogOfModuleIn(folder, 15), expected);
    }
}

// A module whose own path fits in MAX_PATH, loaded by that plain path, but
// whose log's path does not: on Windows that path opens only in its \\?\
// form, which the log must take although the folder it was given did not.
// Under Wine the long path opens without the prefix as well, so the lines
// arrive either way: there only the path's form shows the fault.
TEST(LogFolders, ALogPathPastMaxPathTakesTheLongFormWhenTheModulesPathFits) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring top =
        std::wstring(temp) + L"vell log long form " + std::to_wstring(GetCurrentProcessId());
    const std::wstring folder = top + L"\\" + std::wstring(250 - top.size() - 1, L'f');
    const std::wstring module = folder + L"\\x.dll";
    const std::wstring log = folder + L"\\vell_native.log";
    // Nothing of the test's is left in the temporary folder, whatever its
    // outcome.
    struct RemovedAtEnd {
        const std::wstring& module;
        const std::wstring& log;
        const std::wstring& folder;
        const std::wstring& top;
        ~RemovedAtEnd() {
            DeleteFileW(LongForm(module).c_str());
            DeleteFileW(LongForm(log).c_str());
            RemoveDirectoryW(LongForm(folder).c_str());
            RemoveDirectoryW(LongForm(top).c_str());
        }
    } removedAtEnd{module, log, folder, top};
    ASSERT_LT(module.size(), static_cast<std::size_t>(MAX_PATH));
    ASSERT_GE(log.size(), static_cast<std::size_t>(MAX_PATH));
    ASSERT_TRUE(MakeFolders(folder));
    ASSERT_TRUE(CopyFileW((ProgramFolder() + L"\\log_module.dll").c_str(), LongForm(module).c_str(),
                          FALSE));
    DeleteFileW(LongForm(log).c_str());
    HMODULE loaded = LoadLibraryW(module.c_str());
    ASSERT_NE(loaded, nullptr) << "error " << GetLastError();
    const auto logLines =
        reinterpret_cast<void (*)(int)>(GetProcAddress(loaded, "LogNumberedLines"));
    const auto logFile =
        reinterpret_cast<const wchar_t* (*)()>(GetProcAddress(loaded, "LogFileOfModule"));
    ASSERT_NE(logLines, nullptr);
    ASSERT_NE(logFile, nullptr);
    logLines(2);
    const std::wstring loggedTo = logFile();
    FreeLibrary(loaded);
    EXPECT_TRUE(loggedTo == LongForm(log))
        << "the log's path has " << loggedTo.size() << " characters, not in the long form";
    EXPECT_EQ(ReadFile(std::filesystem::path(LongForm(log))), "[VELL] line 1\r\n[VELL] line 2\r\n");
}

TEST(LogStandardOutput, PrefixMessageAndLineEnd) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string capture = std::string(temp) + "vell_stdout_capture.txt";
    std::fflush(stdout);
    const int saved = _dup(_fileno(stdout));
    ASSERT_NE(std::freopen(capture.c_str(), "w", stdout), nullptr);
    Vell::LogLine("abc");
    std::fflush(stdout);
    _dup2(saved, _fileno(stdout));
    _close(saved);
    // Text mode: the line end arrives as CR LF.
    EXPECT_EQ(ReadFile(capture), "[VELL] abc\r\n");
    DeleteFileA(capture.c_str());
}

} // namespace
