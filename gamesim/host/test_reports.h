// The test runner's reports: a line per test on the console, JUnit XML and
// TAP version 13 for CI systems.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace gamesim {

struct TestResult {
    std::string path;   // the script, as GameSim names it
    int status = 0;     // the run's exit status
    double seconds = 0; // how long the run took
    std::string line;   // the line of its standard error that says what failed
    std::string output; // its standard output and standard error
    std::string errors;
    std::string log;       // the plug-in's log
    std::string logFolder; // where its files were kept, or empty
};

// What an exit status means, as GameSim's statuses are documented.
std::string StatusMeaning(int status);
// The console's line for one test.
std::string ConsoleLine(const TestResult& result);
// The line of a run's standard error that names what failed: of the lines
// that are not a warning, a traceback line or Wine's own diagnostics, the
// last that starts a message ("script:12: ..." or "GameSim: ..."), else the
// last of them.
std::string FailureLine(const std::string& errors);

// `text` as valid UTF-8 holding only characters XML 1.0 allows: anything
// else becomes U+FFFD.
std::string XmlSafeUtf8(const std::string& text);

void WriteJUnit(std::FILE* file, const std::vector<TestResult>& results, double seconds,
                const std::string& timestamp);
void WriteTap(std::FILE* file, const std::vector<TestResult>& results);

} // namespace gamesim
