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

// The job every run is put in: when the runner ends, however it ends (a CI
// step's timeout kills it), the system closes its handle and ends the runs,
// which would otherwise play on and keep the step's output pipe open.
HANDLE RunsJob() {
    static const HANDLE job = [] {
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (made && !SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                             sizeof limits)) {
            CloseHandle(made);
            made = nullptr;
        }
        return made;
    }();
    return job;
}

// Starts the run suspended, with exactly `handles` inherited, and lets it
// go once it is in the job, so that nothing it starts escapes the job.
HANDLE Launch(const std::wstring& program, std::wstring line, STARTUPINFOW startup,
              HANDLE (&handles)[3], std::string& error) {
    const auto fail = [&](const char* what) {
        error = std::string(what) + " " + Utf8(program) + " (error " +
                std::to_string(GetLastError()) + ")";
        return nullptr;
    };
    const HANDLE job = RunsJob();
    if (!job) return fail("cannot make the job object that would end the runs of");
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return fail("cannot prepare the start of");
    STARTUPINFOEXW extended{};
    extended.StartupInfo = startup;
    extended.StartupInfo.cb = sizeof extended;
    extended.lpAttributeList = attributes;
    PROCESS_INFORMATION started{};
    const bool made = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                handles, sizeof handles, nullptr, nullptr) &&
                      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                     CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                     nullptr, &extended.StartupInfo, &started);
    DeleteProcThreadAttributeList(attributes);
    if (!made) return fail("cannot start");
    if (!AssignProcessToJobObject(job, started.hProcess)) {
        fail("cannot put into the runs' job");
        TerminateProcess(started.hProcess, 2);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        return nullptr;
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    return started.hProcess;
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
    HANDLE streams[3] = {Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING),
                         Inheritable(out, GENERIC_WRITE, CREATE_ALWAYS),
                         Inheritable(err, GENERIC_WRITE, CREATE_ALWAYS)};
    HANDLE process = nullptr;
    if (streams[0] == INVALID_HANDLE_VALUE || streams[1] == INVALID_HANDLE_VALUE ||
        streams[2] == INVALID_HANDLE_VALUE) {
        error = "cannot make the files for the run's output beside " + Utf8(out);
    } else {
        STARTUPINFOW startup{};
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = streams[0];
        startup.hStdOutput = streams[1];
        startup.hStdError = streams[2];
        process = Launch(program, CommandLine(program, args), startup, streams, error);
    }
    for (HANDLE h : streams)
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return process;
}

} // namespace gamesim
