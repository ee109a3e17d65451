// Holds the file it is given open with no sharing, as another program may
// hold a game file, until its standard input closes: says "held" first.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD put = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held", 4, &put, nullptr);
    char buffer[16];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got) {
    }
    CloseHandle(file);
    return 0;
}
