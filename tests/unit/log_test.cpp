// The log's three channels as the test program sees them, and its path rules.
#include "plugin/log.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <io.h>
#include <sstream>
#include <string>

namespace {

std::string LogPath() {
    return Vell::ModuleDirectory() + "\\vell_native.log";
}

std::string ReadFile(const std::string& path) {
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
    void SetUp() override { DeleteFileA(LogPath().c_str()); }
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
    DeleteFileA(LogPath().c_str());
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

TEST_F(LogFile, ALockedFileLosesOnlyItsCopy) {
    Vell::LogLine("before");
    HANDLE exclusive = CreateFileA(LogPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    Vell::LogLine("while locked");
    CloseHandle(exclusive);
    Vell::LogLine("after");
    EXPECT_EQ(ReadFile(LogPath()), "[VELL] before\r\n[VELL] after\r\n");
}

TEST_F(LogFile, ReadersAndWritersMayShareTheFile) {
    HANDLE shared = CreateFileA(LogPath().c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE);
    Vell::LogLine("shared");
    CloseHandle(shared);
    EXPECT_EQ(ReadFile(LogPath()), "[VELL] shared\r\n");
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
