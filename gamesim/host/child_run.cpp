#include "child_run.h"

#include "wide_path.h"

namespace gamesim {
namespace {

// Quotes one argument so that the C runtime's command-line split gives it
// back whole: inside quotes, backslashes count only before a quote.
std::wstring Quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

HANDLE Inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& args) {
    std::wstring line = Quote(program);
    for (const std::wstring& arg : args)
        line += L" " + Quote(arg);
    return line;
}

HANDLE StartChild(const std::wstring& program, const std::vector<std::wstring>& args,
                  const std::wstring& out, const std::wstring& err, std::string& error) {
    // One thread starts every run, so the only inheritable handles at this
    // moment are this run's own three.
    HANDLE in = Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE outFile = Inheritable(out, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE errFile = Inheritable(err, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE process = nullptr;
    if (in == INVALID_HANDLE_VALUE || outFile == INVALID_HANDLE_VALUE ||
        errFile == INVALID_HANDLE_VALUE) {
        error = "cannot make the files for the run's output beside " + Utf8(out);
    } else {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = outFile;
        startup.hStdError = errFile;
        PROCESS_INFORMATION started{};
        std::wstring line = CommandLine(program, args);
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           nullptr, &startup, &started)) {
            CloseHandle(started.hThread);
            process = started.hProcess;
        } else {
            error =
                "cannot start " + Utf8(program) + " (error " + std::to_string(GetLastError()) + ")";
        }
    }
    for (HANDLE h : {in, outFile, errFile})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return process;
}

} // namespace gamesim
