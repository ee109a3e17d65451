// The crash line, in a program of its own that dies (tests/unit/
// crash_child.cpp): a fault nobody handles during a hooked call, in the
// game's code or the plug-in's, gets one line naming the hook, and then the
// filter that was there before still ends the process; a fault the game
// handles, one outside any hook, or a stack overflow, gets none; a fault in
// a bare patch's trampoline is named too, and an exception that is not
// ours, which a filter before ours lets the process survive, leaves the
// line for the crash that is. Another module's name is read from its
// headers, which may be unreadable or damaged: the line then names no
// module.
#include "hook_callbacks.h"
#include "native/crash_line.h"
#include "native/inline_hook.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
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
        {L"game-fault-in-bare-trampoline", 42, "[VELL] crash: exception 0xC0000005 at 0x",
         ", in the trampoline of CountToAtEntry\r\n"},
        {L"foreign-exception-then-fault-in-hook", 42,
         "[VELL] crash: exception 0xC0000005 at msvc_shapes.dll+0x",
         ", during the hooked call of Thunk\r\n"},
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

using ShapeHook = Vell::InlineHook<int(volatile int*, int)>;
ShapeHook* lineRecord;
int LineDetour(volatile int* p, int n) {
    return lineRecord->Run(p, n);
}

TEST(CrashLine, AnotherModulesUnreadableOrDamagedHeadersNameNoModule) {
    HMODULE other = LoadLibraryW(BesideProgram(L"mingw_shapes.dll").c_str());
    ASSERT_NE(other, nullptr);
    using ShapeFn = int (*)(volatile int*, int);
    const auto f = reinterpret_cast<ShapeFn>(GetProcAddress(other, "NullCheckReturnsZero"));
    ASSERT_NE(f, nullptr);
    auto* headers = reinterpret_cast<IMAGE_DOS_HEADER*>(other);
    struct Row {
        const char* what;
        DWORD protection; // of the header page while the line is made
        LONG ntOffset;    // e_lfanew meanwhile; 0: as it is
        const char* named;
    };
    const Row rows[] = {
        {"readable", PAGE_READONLY, 0, "crash: exception 0xC0000005 at mingw_shapes.dll+0x"},
        {"unreadable", PAGE_NOACCESS, 0, "crash: exception 0xC0000005 at a module+0x"},
        {"NT headers far outside", PAGE_READWRITE, 0x7FFFFF00,
         "crash: exception 0xC0000005 at a module+0x"},
        {"NT headers past the end of the mapping", PAGE_READWRITE, -0x100,
         "crash: exception 0xC0000005 at a module+0x"},
    };
    ShapeHook hook(LineDetour, &lineRecord);
    using Slots = Forwarded<ShapeHook>;
    Slots::Reset();
    const Row* row = nullptr;
    std::string line;
    Slots::before = [&](volatile int*&, int&) {
        char out[256];
        DWORD old = 0, unused = 0;
        VirtualProtect(headers, 4096, PAGE_READWRITE, &old);
        const LONG offset = headers->e_lfanew;
        if (row->ntOffset) headers->e_lfanew = row->ntOffset;
        VirtualProtect(headers, 4096, row->protection, &unused);
        const std::size_t length = Vell::FormatCrashLine(
            0xC0000005, reinterpret_cast<std::uint64_t>(f) + 1, out, sizeof out);
        VirtualProtect(headers, 4096, PAGE_READWRITE, &unused);
        headers->e_lfanew = offset;
        VirtualProtect(headers, 4096, old, &unused);
        line.assign(out, length);
    };
    hook.Install(reinterpret_cast<std::uint64_t>(f), "NullCheckReturnsZero", Slots::Callbacks());
    ASSERT_TRUE(hook.Installed());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        row = &r;
        line.clear();
        EXPECT_EQ(f(nullptr, 1), 0);
        EXPECT_EQ(line.rfind(r.named, 0), 0u) << line;
        EXPECT_NE(line.find(", during the hooked call of NullCheckReturnsZero"), std::string::npos)
            << line;
    }
}

} // namespace
