/*
 * Loads a whole file into memory and writes changed bytes out again, and makes the nested folders
 * such copies go in.
 */
#include "check_damage.h"

#include "check_run.h"

Bytes ReadAll(const std::wstring& path) {
    Bytes bytes;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    // An empty result therefore stands for a file that could not be opened as well as for an empty
    // one.
    if (f == INVALID_HANDLE_VALUE) return bytes;
    bytes.resize(GetFileSize(f, nullptr));
    DWORD got = 0;
    ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(f);
    return bytes;
}

bool WriteAll(const std::wstring& path, const Bytes& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    // A write that succeeds but stores fewer bytes than given counts as a failure too.
    const bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
                    put == bytes.size();
    CloseHandle(f);
    return ok;
}

std::wstring FreshFolder(const wchar_t* group, const char* name) {
    std::wstring folder = TestFolder() + group + L"\\";
    // CreateDirectoryW makes one level at a time, so the group's folder must come before the one
    // inside it.
    CreateDirectoryW(folder.c_str(), nullptr);
    // Widens char by char, which suits plain ASCII names only.
    folder += std::wstring(name, name + std::strlen(name)) + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}
