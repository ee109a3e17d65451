/*
 * Starts other programs for the tests and talks to them over anonymous pipes. A run builds a
 * quoted command line, hands the child the write ends as its output and error, collects both on
 * two threads while it waits, and returns text and exit status together. Holding a file works the
 * other way round: the holder reports over its output that the file is open, and the end of its
 * input tells it to finish. HoldFile must therefore be paired with ReleaseFile on the same record.
 */
#include "check_run.h"

#include <string>
#include <thread>

std::wstring TestFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    // With no separator, npos + 1 wraps to 0 and the result is empty.
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::wstring UnderTests(const wchar_t* relative) {
    return TestFolder() + L"..\\..\\" + relative;
}

std::string Narrow(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // The length -1 makes n count the terminator: "ab" gives n = 3 and a string of 2. Empty text
    // gives n = 1 and needs no second call.
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

namespace {

void Drain(HANDLE pipe, std::string* into) {
    char buffer[4096];
    DWORD got = 0;
    // Ends when ReadFile fails, once the last write handle of the pipe is closed.
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got)
        into->append(buffer, got);
}

} // namespace

CheckRun RunCheck(const std::wstring& args, const wchar_t* folder) {
    return RunProgram(UnderTests(L"..\\VellCheck.exe"), args, folder);
}

CheckRun RunProgram(const std::wstring& program, const std::wstring& args, const wchar_t* folder) {
    CheckRun run;
    run.status = 0xFFFFFFFF;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return run;
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) return run;
    // Only the write ends may reach the child; the read ends stay with this process.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // CreateProcessW may write into its command line, so it needs a buffer of its own.
    std::wstring command = L"\"" + program + L"\" " + args;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        folder, &si, &pi);
    // While this process kept a write end, the readers would never see the end of the pipe and the
    // joins below would not return.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (started) {
        // Both pipes are drained during the wait: a child that fills one blocks until somebody
        // reads it.
        std::thread errReader(Drain, errRead, &run.err);
        std::thread outReader(Drain, outRead, &run.out);
        // A program that hangs is ended, and its status says so.
        if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
            GetExitCodeProcess(pi.hProcess, &run.status);
        else
            TerminateProcess(pi.hProcess, 0xFFFFFFFF);
        outReader.join();
        errReader.join();
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    return run;
}

bool HoldFile(const std::wstring& path, FileHold& hold) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return false;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return false;
    // If the holder inherited the write end of its own input, closing ours would not end that
    // input.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + TestFolder() + L"check_file_holder.exe\" \"" + path + L"\"";
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &si, &pi);
    CloseHandle(inRead);
    // Without this, a holder that exits silently would leave the read below waiting forever.
    CloseHandle(outWrite);
    char said[8] = {};
    DWORD got = 0;
    // The holder says "held" once the file is open.
    const bool held = started && ReadFile(outRead, said, 4, &got, nullptr) && got == 4 &&
                      std::string(said, 4) == "held";
    CloseHandle(outRead);
    if (started) CloseHandle(pi.hThread);
    hold.process = started ? pi.hProcess : nullptr;
    hold.input = inWrite;
    if (!held) ReleaseFile(hold);
    return held;
}

void ReleaseFile(FileHold& hold) {
    // Input is closed before the wait, since that is what ends the holder; the wait lets the file
    // be free again when the caller goes on.
    if (hold.input) CloseHandle(hold.input);
    if (hold.process) {
        WaitForSingleObject(hold.process, 10000);
        CloseHandle(hold.process);
    }
    hold = FileHold{};
}
