/*
 * Prints each warning or fault as one flushed line on standard error, then settles what becomes of
 * the run. In strict mode Warn hands over to Fault, so that message never enters the stored list.
 * Fault ends the process at once, unless BeginEndChecks came first; then it only records the
 * status for EndChecksStatus.
 */
#include "script_report.h"

#include <windows.h>

#include <cstdio>

namespace sim {
namespace {

bool strictScripts = false;
bool endChecks = false;
int endStatus = 0;
std::vector<std::string> warnings;

void Line(const char* kind, const std::string& where, const std::string& what) {
    if (where.empty())
        std::fprintf(stderr, "GameSim: %s: %s\n", kind, what.c_str());
    else
        std::fprintf(stderr, "GameSim: %s: %s %s\n", kind, where.c_str(), what.c_str());
    std::fflush(stderr);
}

} // namespace

void SetStrictScripts(bool strict) {
    strictScripts = strict;
}

void Fault(const std::string& where, const std::string& what) {
    Line("script fault", where, what);
    if (endChecks) {
        endStatus = kScriptFaultStatus;
        return;
    }
    // TerminateProcess flushes no C streams, so output still buffered here would be lost without
    // this.
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), kScriptFaultStatus);
    for (;;) {
    }
}

void Warn(const std::string& where, const std::string& what) {
    if (strictScripts) return Fault(where, what);
    warnings.push_back(where.empty() ? what : where + " " + what);
    Line("script warning", where, what);
}

void BeginEndChecks() {
    endChecks = true;
}

int EndChecksStatus() {
    return endStatus;
}

const std::vector<std::string>& Warnings() {
    return warnings;
}

} // namespace sim
