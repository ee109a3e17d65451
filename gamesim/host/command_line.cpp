/*
 * Turns argv into an Options in one pass from left to right and stops at the first argument it
 * cannot accept, with the reason in `error`. Each step tells from the option tables whether an
 * argument brings a value and whether it belongs to the test runner, copies it to the forwarded
 * list if a test's run needs it, then stores it in its field. Rules that tie options together wait
 * until the pass is over, because options may come in any order. Options is filled in place, so
 * after a failure it holds whatever was read before.
 */
#include "command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace gamesim {
namespace {

// A leading sign is refused up front because strtoull accepts one and wraps: "-1" would come back
// as 18446744073709551615. `value` may be written even when the result is false.
bool ParseUnsigned(const char* text, std::uint64_t& value) {
    if (!*text || *text == '-' || *text == '+') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would make
    // a good number fail. Its overflow result is also the largest valid number, so errno alone
    // tells 18446744073709551616 from 18446744073709551615.
    errno = 0;
    char* end = nullptr;
    // Base 10 is fixed, so "010" is ten, and "0x10" stops at the x and fails the end test below.
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

// 4294967 s is 4294967000 ms, just under the 32-bit maximum of 4294967295; one second more would
// pass it.
constexpr double kLongestTimeLimit = 4294967;

// Fractions and exponents are accepted, so "0.5" and "1e3" both work. strtod also reads "inf" and
// "nan", and gives infinity for a number too large; the finite test turns these away, so errno is
// not needed here.
bool ParseSeconds(const char* text, double& value) {
    if (!*text || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    value = std::strtod(text, &end);
    // The watcher waits in 32-bit milliseconds: 4294967 s (49 days) is the
    // longest limit it can count.
    return *end == '\0' && std::isfinite(value) && value >= 0 && value <= kLongestTimeLimit;
}

// Options whose value follows them.
bool TakesValue(const std::string& arg) {
    // This list has to agree with the branches of ParseCommandLine that read argv[++k]. Their only
    // guard against running off the end is the check made for names found here; an option left out
    // would, as the last argument, read the null pointer at argv[argc].
    static const char* const names[] = {"--plugin",        "--game",       "--api-version",
                                        "--host-resolver", "--hide",       "--symbols",
                                        "--hide-debug",    "--unwritable", "--fail-allocation",
                                        "--time-limit",    "--lua-path",   "--jobs",
                                        "--junit",         "--tap",        "--keep-logs"};
    for (const char* name : names)
        if (arg == name) return true;
    return false;
}

// The test runner's own options, and the plug-in each run gets a copy of:
// not handed on to the runs.
bool RunnerOnly(const std::string& arg) {
    // Names are compared whole, so --keep-log and --keep-logs need an entry each. A value needs
    // none: the option's branch steps over it, so it is not looked at as an argument itself.
    return arg == "--plugin" || arg == "--test" || arg == "--jobs" || arg == "--junit" ||
           arg == "--tap" || arg == "--keep-logs" || arg == "--keep-log";
}

} // namespace

// The defaults quoted in this text are set elsewhere, such as the 60 seconds and version 1 in
// Options, and have to be changed in both places.
const char kUsage[] =
    "Usage: GameSim.exe [options] [SCRIPT.lua ...]\n"
    "       GameSim.exe [options] [PRELUDE.lua ...] --test PATH... [--jobs N] [--junit FILE]\n"
    "                   [--tap FILE] [--keep-logs DIR]\n"
    "Plays the example Versus match, or runs the scripts in turn in the game's Lua state;\n"
    "with --test, runs each test script (or each *.lua of a folder) in a game of its own.\n"
    "\n"
    "  --plugin PATH             the plug-in to load (default VellGame.dll beside GameSim.exe)\n"
    "  --game FILE               another game module (SimGame-without-*.dll, ...)\n"
    "  --api-version N           the start-up record's interface version (default 1)\n"
    "  --host-resolver full|none none: the host hands over no symbol resolver\n"
    "  --hide NAME               the host's resolver answers 0 for NAME (repeatable)\n"
    "  --symbols full|exports|none  what the debug-help symbol handler knows\n"
    "  --hide-debug NAME         debug-help does not know NAME (repeatable)\n"
    "  --unwritable NAME         that game function's code cannot be made writable\n"
    "  --fail-allocation N       the plug-in's N-th allocation fails\n"
    "  --busy-start              game threads call the patched functions during start-up\n"
    "  --keep-log                append to vell_native.log instead of starting a new one\n"
    "  --strict-script           a script warning ends the run with status 4\n"
    "  --time-limit SECONDS      a run past this ends with status 6 (default 60; 0: none)\n"
    "  --lua-path DIR            require also looks in DIR (repeatable; a script's own\n"
    "                            folder is always looked in)\n"
    "  --test PATH...            each following script or folder of *.lua is a test, run in\n"
    "                            a fresh game of its own; options apply to every run\n"
    "  --jobs N                  tests run side by side (default: the number of cores)\n"
    "  --junit FILE              writes the tests' results as JUnit XML\n"
    "  --tap FILE                writes them as TAP version 13\n"
    "  --keep-logs DIR           keeps each test's output and plug-in log in DIR/NAME/\n"
    "  --help                    print this and exit\n"
    "\n"
    "Exit status: 0 ran to the end (with --test: every test passed); 1 a script error or a\n"
    "failed check (with --test: a test failed); 2 a bad command line; 3 a wrong call of a\n"
    "game function; 4 a script that broke a contract; 5 a fault in the game or the plug-in;\n"
    "6 past the time limit. A script's os.exit(n) ends the run with its status n (4 when a\n"
    "main-player swap is still open), which can coincide with one of GameSim's own.\n"
    "docs/gamesim.md has the details.\n";

// Repeating an option with a single value keeps the last one, while the list options add up in the
// order given.
bool ParseCommandLine(int argc, char** argv, Options& options, std::string& error) {
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        const bool takesValue = TakesValue(arg);
        // Whatever follows such an option is its value, even if it looks like an option: "--game
        // --test" names a file called --test.
        if (takesValue && k + 1 >= argc) {
            error = arg + " needs a value";
            return false;
        }
        // "--hide A --jobs 4 x.lua" forwards "--hide" and "A" only. The copy is made before the
        // value is checked, which does no harm since a bad value fails the whole parse.
        if (arg.rfind("--", 0) == 0 && !RunnerOnly(arg)) {
            options.forwarded.push_back(arg);
            // k stays where it is, so that the option's own branch below still finds the value at
            // the next place.
            if (takesValue) options.forwarded.push_back(argv[k + 1]);
        }
        if (arg == "--plugin") {
            options.plugin = argv[++k];
        } else if (arg == "--game") {
            options.game = argv[++k];
        } else if (arg == "--api-version") {
            if (!ParseUnsigned(argv[++k], options.apiVersion)) {
                // k was advanced in the condition, so argv[k] is now the rejected value, not the
                // option.
                error = std::string("--api-version takes an unsigned 64-bit number, not '") +
                        argv[k] + "'";
                return false;
            }
        } else if (arg == "--host-resolver") {
            const std::string value = argv[++k];
            if (value != "full" && value != "none") {
                error = "--host-resolver takes full or none, not '" + value + "'";
                return false;
            }
            options.hostResolver = value == "full";
        } else if (arg == "--hide") {
            options.hidden.push_back(argv[++k]);
        } else if (arg == "--hide-debug") {
            options.hiddenDebug.push_back(argv[++k]);
        } else if (arg == "--unwritable") {
            options.unwritable.push_back(argv[++k]);
        } else if (arg == "--fail-allocation") {
            // Allocations count from 1; 0 is what the field holds when the option is absent.
            if (!ParseUnsigned(argv[++k], options.failAllocation) || options.failAllocation == 0) {
                error =
                    std::string("--fail-allocation takes a number from 1, not '") + argv[k] + "'";
                return false;
            }
        } else if (arg == "--symbols") {
            const std::string value = argv[++k];
            if (value == "full") {
                options.symbols = Symbols::Full;
            } else if (value == "exports") {
                options.symbols = Symbols::Exports;
            } else if (value == "none") {
                options.symbols = Symbols::None;
            } else {
                error = "--symbols takes full, exports or none, not '" + value + "'";
                return false;
            }
        } else if (arg == "--time-limit") {
            if (!ParseSeconds(argv[++k], options.timeLimit)) {
                error = std::string("--time-limit takes a number of seconds from 0 (0: no "
                                    "limit) up to 4294967 (49 days), not '") +
                        argv[k] + "'";
                return false;
            }
        } else if (arg == "--lua-path") {
            const std::string dir = argv[++k];
            // package.path separates its entries with ';' and nothing can
            // quote one, so require could never look in such a folder.
            if (dir.empty() || dir.find(';') != std::string::npos) {
                error = "--lua-path: require cannot look in '" + dir +
                        "' (package.path separates folders with ';')";
                return false;
            }
            options.luaPaths.push_back(dir);
        } else if (arg == "--jobs") {
            std::uint64_t jobs = 0;
            // The range is checked on the 64-bit number, before the cast: 4294967297 would
            // otherwise shrink to 1. Zero is refused because it stands for the number of cores in
            // Options.
            if (!ParseUnsigned(argv[++k], jobs) || jobs == 0 || jobs > 64) {
                error = std::string("--jobs takes a number from 1 to 64, not '") + argv[k] + "'";
                return false;
            }
            options.jobs = static_cast<unsigned>(jobs);
        } else if (arg == "--junit") {
            options.junit = argv[++k];
        } else if (arg == "--tap") {
            options.tap = argv[++k];
        } else if (arg == "--keep-logs") {
            options.keepLogs = argv[++k];
        } else if (arg == "--test") {
            // The position of --test matters for paths: "a.lua --test b.lua c.lua" makes a.lua a
            // script and the other two tests.
            options.test = true;
        } else if (arg == "--keep-log") {
            options.keepLog = true;
        } else if (arg == "--strict-script") {
            options.strictScript = true;
        } else if (arg == "--busy-start") {
            options.busyStart = true;
        } else if (arg == "--help" || arg == "-h") {
            // Parsing goes on after this, so a bad argument later in the line still fails.
            options.help = true;
        } else if (arg.rfind("--", 0) == 0) {
            // Reached only when no known name matched. A word with a single dash, other than -h,
            // goes on to be taken as a path.
            error = "unknown option " + arg;
            return false;
        } else if (options.test) {
            options.tests.push_back(arg);
        } else {
            options.scripts.push_back(arg);
        }
    }
    if (options.test && options.tests.empty() && !options.help) {
        error = "--test needs at least one script or folder";
        return false;
    }
    // An option counts as given when its field has left its default, which works for jobs because
    // the branch above refuses 0. Testing this after the loop lets --jobs stand before --test.
    const bool runnerOption =
        options.jobs || !options.junit.empty() || !options.tap.empty() || !options.keepLogs.empty();
    if (runnerOption && !options.test) {
        error = "--jobs, --junit, --tap and --keep-logs go with --test";
        return false;
    }
    return true;
}

} // namespace gamesim
