// The crash line, in a program of its own that dies (tests/unit/
// crash_child.cpp): a fault nobody handles during a hooked call, in the
// game's code or the plug-in's, gets one line naming the hook, and then the
// filter that was there before still ends the process; a fault the game
// handles, one outside any hook, or a stack overflow, gets none.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::wstring BesideProgram(const wchar_t* file) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    return p.substr(0, p.find_last_of(L'\\') + 1) + file;
}

std::string Read(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    std::string content(1 << 16, '\0');
    DWORD read = 0;
    ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr);
    CloseHandle(file);
    content.resize(read);
    return content;
}

DWORD RunChild(const wchar_t* which, const std::wstring& log) {
    std::wstring command =
        L"\"" + BesideProgram(L"crash_child.exe") + L"\" " + which + L" \"" + log + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return 1000;
    DWORD status = 1001;
    if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}

TEST(CrashLine, AFaultNobodyHandlesInAHookedCallIsNamedAndTheCrashGoesOn) {
    struct Row {
        const wchar_t* which;
        DWORD status;      // 42: the game's own filter ended the process
        const char* line;  // what the line says; null: no line
        const char* where; // and where
    };
    const Row rows[] = {
        {L"game-fault-in-hook", 42, "[VELL] crash: exception 0xC0000005 at msvc_shapes.dll+0x",
         ", during the hooked call of Thunk\r\n"},
        {L"plugin-fault-in-hook", 42, "[VELL] crash: exception 0xC0000005 at crash_child.exe+0x",
         ", in the plug-in's own code, during the hooked call of Thunk\r\n"},
        {L"handled-in-hook", 0, nullptr, nullptr},
        // What is left of the stack is the previous filter's, which must
        // still end the process: no line.
        {L"stack-overflow-in-hook", 42, nullptr, nullptr},
        {L"game-fault-unhooked", 42, nullptr, nullptr},
    };
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.which)));
        const std::wstring log = std::wstring(temp) + L"vell crash line " + row.which + L" " +
                                 std::to_wstring(GetCurrentProcessId()) + L".log";
        DeleteFileW(log.c_str());
        EXPECT_EQ(RunChild(row.which, log), row.status);
        const std::string content = Read(log);
        if (!row.line) {
            EXPECT_EQ(content, "");
            continue;
        }
        EXPECT_EQ(content.rfind(row.line, 0), 0u) << content;
        EXPECT_NE(content.find(row.where), std::string::npos) << content;
        EXPECT_EQ(content.find("\n"), content.size() - 1) << "one line: " << content;
        DeleteFileW(log.c_str());
    }
}

} // namespace
