// Runs VellCheck.exe, and finds the files of its tests, for the check's
// tests: the program lies in the build folder, the test game under
// tests/check, this test two folders below tests/.
#pragma once

#include <windows.h>

#include <string>

struct CheckRun {
    DWORD status = 0;
    std::string out, err;
};

// This test program's folder, with a trailing separator.
std::wstring TestFolder();
// A path below the build's tests folder ("check\\game").
std::wstring UnderTests(const wchar_t* relative);
// Runs VellCheck with `args` (quoted as given), in `folder` (null: this
// program's current one); status 0xFFFFFFFF when it could not be started or
// did not end within a minute (it is ended then).
CheckRun RunCheck(const std::wstring& args, const wchar_t* folder = nullptr);
// Runs `program` (a full path) with `args` the same way.
CheckRun RunProgram(const std::wstring& program, const std::wstring& args,
                    const wchar_t* folder = nullptr);
// The UTF-8 form of a path.
std::string Narrow(const std::wstring& text);

// Another program holding a file open without sharing it, as an editor or a
// debugger may: started by HoldFile, ended by ReleaseFile.
struct FileHold {
    HANDLE process = nullptr;
    HANDLE input = nullptr; // closing it ends the holder
};
// False when the holder could not start or open the file.
bool HoldFile(const std::wstring& path, FileHold& hold);
void ReleaseFile(FileHold& hold);
