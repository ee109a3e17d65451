#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace gamesim {
namespace {

bool ParseUnsigned(const char* text, std::uint64_t& value) {
    if (!*text || *text == '-' || *text == '+') return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

} // namespace

const char kUsage[] =
    "Usage: GameSim.exe [options] [SCRIPT.lua ...]\n"
    "Plays the example Versus match, or runs the scripts in turn in the game's Lua state.\n"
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
    "  --help                    print this and exit\n"
    "\n"
    "Exit status: 0 ran to the end; 1 a script error or a failed check; 2 a bad command\n"
    "line; 3 a wrong call of a game function; 4 a script that broke a contract;\n"
    "5 a fault in the game or the plug-in. docs/gamesim.md has the details.\n";

bool ParseCommandLine(int argc, char** argv, Options& options, std::string& error) {
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        const bool takesValue = arg == "--plugin" || arg == "--game" || arg == "--api-version" ||
                                arg == "--host-resolver" || arg == "--hide" || arg == "--symbols" ||
                                arg == "--hide-debug" || arg == "--unwritable" ||
                                arg == "--fail-allocation";
        if (takesValue && k + 1 >= argc) {
            error = arg + " needs a value";
            return false;
        }
        if (arg == "--plugin") {
            options.plugin = argv[++k];
        } else if (arg == "--game") {
            options.game = argv[++k];
        } else if (arg == "--api-version") {
            if (!ParseUnsigned(argv[++k], options.apiVersion)) {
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
        } else if (arg == "--keep-log") {
            options.keepLog = true;
        } else if (arg == "--strict-script") {
            options.strictScript = true;
        } else if (arg == "--busy-start") {
            options.busyStart = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg.rfind("--", 0) == 0) {
            error = "unknown option " + arg;
            return false;
        } else {
            options.scripts.push_back(arg);
        }
    }
    return true;
}

} // namespace gamesim
