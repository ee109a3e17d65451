// The debugger channel for real: the test debugs a child that logs, and
// collects its OutputDebugString events.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Starts log_child.exe from the test program's own folder as a debuggee and pumps its debug events
// until it exits, keeping the text of each debug string. The child stands still between an event
// and ContinueDebugEvent, so its memory is read in that interval.
std::string ChildPath() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p = path;
    return p.substr(0, p.find_last_of('\\')) + "\\log_child.exe";
}

// If the child cannot start, the result is one explanatory string, which then shows up in the
// failed comparison.
std::vector<std::string> DebugStringsOf(const std::string& program) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string commandLine = "\"" + program + "\"";
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup, &process))
        return {"<could not start " + program + ">"};
    std::vector<std::string> strings;
    for (bool running = true; running;) {
        DEBUG_EVENT event{};
        // Ten seconds without an event end the loop with whatever was collected so far.
        if (!WaitForDebugEvent(&event, 10000)) break;
        if (event.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT) {
            const auto& info = event.u.DebugString;
            std::string text(info.nDebugStringLength, '\0');
            SIZE_T read = 0;
            // The pointer is an address in the child, not here; the reported length can include
            // the terminating null, which is trimmed below.
            ReadProcessMemory(process.hProcess, info.lpDebugStringData, text.data(), text.size(),
                              &read);
            text.resize(read);
            while (!text.empty() && text.back() == '\0')
                text.pop_back();
            strings.push_back(text);
        } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            running = false;
        } else if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            // The debugger owns the file handles that come with these events and has to close
            // them.
            CloseHandle(event.u.CreateProcessInfo.hFile);
        } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            CloseHandle(event.u.LoadDll.hFile);
        }
        // Exceptions go back to the child, so its own handlers still get their turn.
        const DWORD status = event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT
                                 ? DBG_EXCEPTION_NOT_HANDLED
                                 : DBG_CONTINUE;
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return strings;
}

TEST(DebugChannel, OneStringPerLineWithPrefixAndLineFeed) {
    const auto strings = DebugStringsOf(ChildPath());
    EXPECT_EQ(strings, (std::vector<std::string>{"[VELL] abc\n", "[VELL] \n"}));
}

} // namespace
