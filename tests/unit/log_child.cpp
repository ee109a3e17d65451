// Writes two log lines; run as a debuggee by the debugger-channel test.
#include "plugin/log.h"

int main() {
    Vell::LogLine("abc");
    Vell::LogLine("");
    return 0;
}
