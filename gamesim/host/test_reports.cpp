/*
 * Turns test results into text: the console's line for a test, a JUnit document and a TAP stream.
 * FailureLine picks the one line of a run's errors worth showing, which the caller stores in
 * TestResult::line. Text from a run passes through XmlSafeUtf8 on its way into a report, by way of
 * Escaped for XML and OneLine for TAP, while the console's line takes it as it is. In all three a
 * status of 0 is a pass and any other a failure. The writers leave the file open, so closing it
 * and checking that are the caller's part.
 */
#include "test_reports.h"

#include <cctype>
#include <cstdint>

namespace gamesim {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at text[at] and its code point, or
// 0 when the bytes there are not one.
std::size_t Sequence(const std::string& text, std::size_t at, std::uint32_t& code) {
    // The index is not checked here: the caller keeps `at` inside the text, and the length test
    // below comes before the later bytes are read. E2 82 AC gives 0x02, then 0x82, then 0x20AC. On
    // a return of 0 `code` may hold a partial value.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    std::uint32_t min;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(k) & 0x3F);
    }
    // The bytes can have the right shape and still be wrong: E0 80 80 is an overlong form (0,
    // below 0x800), F4 90 80 80 gives 0x110000, past the last code point, and ED A0 80 gives the
    // surrogate 0xD800.
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (code < min || code > 0x10FFFF || surrogate) return 0;
    return length;
}

bool XmlAllows(std::uint32_t code) {
    // Surrogates and values past 0x10FFFF need no test here, since Sequence has refused them
    // already.
    if (code < 0x20) return code == '\t' || code == '\n' || code == '\r';
    return code != 0xFFFE && code != 0xFFFF;
}

std::string Escaped(const std::string& text) {
    std::string escaped;
    // Going byte by byte is enough: the bytes of a longer UTF-8 character are all 0x80 or above,
    // so none can match a case below.
    for (const char c : XmlSafeUtf8(text)) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        // An XML parser reads a bare carriage return as a line feed; the character reference keeps
        // it.
        case '\r':
            escaped += "&#13;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// `text` on one line, for a TAP report, with `special` written as `instead`.
std::string OneLine(const std::string& text, char special, const char* instead) {
    std::string line;
    for (const char c : XmlSafeUtf8(text)) {
        // `special` is tested first, so its replacement wins over the change to a space.
        if (c == special)
            line += instead;
        else if (c == '\n' || c == '\r' || c == '\t')
            line += ' ';
        else
            line += c;
    }
    return line;
}

// A YAML single-quoted scalar.
std::string YamlQuoted(const std::string& text) {
    return "'" + OneLine(text, '\'', "''") + "'";
}

// A TAP description: no '#' that would start a directive.
std::string TapDescription(const std::string& text) {
    return OneLine(text, '#', "\\#");
}

// Four hex digits, a colon, then the class from index 5. The size test also keeps the compares
// below in range, as compare throws when its start lies past the end.
bool WineDiagnostic(const std::string& line) {
    // Wine's own lines: "0024:err:module:..." and the like.
    if (line.size() < 6 || line[4] != ':') return false;
    for (std::size_t k = 0; k < 4; ++k)
        if (!std::isxdigit(static_cast<unsigned char>(line[k]))) return false;
    return line.compare(5, 4, "err:") == 0 || line.compare(5, 6, "fixme:") == 0 ||
           line.compare(5, 5, "warn:") == 0 || line.compare(5, 6, "trace:") == 0;
}

// Whether a line starts a message that names its place, "script:12: ..." (a
// Windows path's drive letter allowed), or is one of GameSim's own: the
// lines after it in a message that runs over lines do not.
bool StartsMessage(const std::string& line) {
    if (line.rfind("GameSim: ", 0) == 0) return true;
    std::size_t at = 0;
    if (line.size() > 2 && std::isalpha(static_cast<unsigned char>(line[0])) && line[1] == ':' &&
        (line[2] == '\\' || line[2] == '/'))
        at = 2;
    // Only the first colon after the drive letter is tried, and digits and a second colon must
    // follow it. In "C:\mods\a.lua:12: boom" the search starts at 3 and finds the colon at 13,
    // then "12" and the colon at 16. "note: a.lua:12: x" fails, having no digit after its first
    // colon.
    at = line.find(':', at + 1);
    if (at == std::string::npos) return false;
    std::size_t digits = 0;
    while (at + 1 + digits < line.size() &&
           std::isdigit(static_cast<unsigned char>(line[at + 1 + digits])))
        ++digits;
    return digits > 0 && at + 1 + digits < line.size() && line[at + 1 + digits] == ':';
}

std::string Seconds(double seconds, int decimals = 3) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
    return text;
}

} // namespace

std::string StatusMeaning(int status) {
    switch (status) {
    case 0:
        return "passed";
    case 1:
        return "a script error or a failed check (status 1)";
    case 2:
        return "a bad command line or a missing file (status 2)";
    case 3:
        return "a wrong call of a game function (status 3)";
    case 4:
        return "a script that broke a contract (status 4)";
    case 5:
        return "a fault in the game or the plug-in (status 5)";
    case 6:
        return "past the time limit (status 6)";
    default:
        break;
    }
    char text[96];
    // The runner casts the process's 32-bit exit code to int, so a crash code such as 0xC0000005
    // arrives negative; it is printed in hex, as such codes are usually written.
    if (status < 0 || status > 255)
        std::snprintf(text, sizeof text, "ended by 0x%08X, no status of GameSim's",
                      static_cast<unsigned>(status));
    else
        std::snprintf(text, sizeof text, "exit status %d, the script's own (Sim.Exit, os.exit)",
                      status);
    return text;
}

std::string ConsoleLine(const TestResult& result) {
    // Both marks are six characters wide, so the paths line up.
    std::string line = (result.status == 0 ? "ok    " : "FAIL  ") + result.path + " (" +
                       Seconds(result.seconds, 1) + " s)";
    if (result.status != 0) {
        line += ": " + StatusMeaning(result.status);
        if (!result.line.empty()) line += ": " + result.line;
    }
    return line;
}

std::string FailureLine(const std::string& errors) {
    std::string found, message;
    std::size_t start = 0;
    // For "a.lua:12: boom", "more text", "stack traceback:" and a tabbed line, `found` ends as
    // "more text" but `message` stays at the first line, which is returned. Script warnings must
    // be skipped before StartsMessage sees them, since their "GameSim: " prefix would pass. Empty
    // input gives an empty line.
    while (start < errors.size()) {
        std::size_t end = errors.find('\n', start);
        if (end == std::string::npos) end = errors.size();
        std::string line = errors.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty() || line[0] == '\t' || line[0] == ' ' || line == "stack traceback:" ||
            line.rfind("GameSim: script warning:", 0) == 0 || WineDiagnostic(line))
            continue;
        found = line;
        if (StartsMessage(line)) message = line;
    }
    return message.empty() ? found : message;
}

std::string XmlSafeUtf8(const std::string& text) {
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = Sequence(text, at, code);
        // One mark for each bad byte, then a fresh try at the next, so a broken sequence cannot
        // swallow the good character after it. A valid but forbidden character gets a single mark
        // for all its bytes.
        if (length == 0) {
            safe += kReplacement;
            ++at;
        } else {
            if (XmlAllows(code))
                safe.append(text, at, length);
            else
                safe += kReplacement;
            at += length;
        }
    }
    return safe;
}

void WriteJUnit(std::FILE* file, const std::vector<TestResult>& results, double seconds,
                const std::string& timestamp) {
    std::size_t failures = 0;
    for (const TestResult& result : results)
        failures += result.status != 0;
    // Each nonzero status counts as a failure, so errors stays 0 and the totals agree with the
    // <failure> elements below.
    const std::string counts = "tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"0\"";
    std::fprintf(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    std::fprintf(file, "<testsuites name=\"GameSim\" %s time=\"%s\">\n", counts.c_str(),
                 Seconds(seconds).c_str());
    std::fprintf(file,
                 "  <testsuite name=\"GameSim\" %s skipped=\"0\" time=\"%s\" timestamp=\"%s\">\n",
                 counts.c_str(), Seconds(seconds).c_str(), timestamp.c_str());
    for (const TestResult& result : results) {
        std::fprintf(file,
                     "    <testcase name=\"%s\" classname=\"GameSim\" file=\"%s\" time=\"%s\">\n",
                     Escaped(result.path).c_str(), Escaped(result.path).c_str(),
                     Seconds(result.seconds).c_str());
        if (result.status != 0)
            std::fprintf(file, "      <failure message=\"%s\" type=\"status %d\">%s</failure>\n",
                         Escaped(StatusMeaning(result.status)).c_str(), result.status,
                         Escaped(result.line).c_str());
        // One stream at a time: the texts can be megabytes long.
        std::fputs("      <system-out>== standard output\n", file);
        // fputs stops at a zero byte, but XmlSafeUtf8 has turned any into U+FFFD, so the whole
        // text is written.
        std::fputs(Escaped(result.output).c_str(), file);
        std::fputs("== standard error\n", file);
        std::fputs(Escaped(result.errors).c_str(), file);
        std::fputs("== vell_native.log\n", file);
        std::fputs(Escaped(result.log).c_str(), file);
        std::fputs("</system-out>\n", file);
        std::fprintf(file, "    </testcase>\n");
    }
    std::fprintf(file, "  </testsuite>\n</testsuites>\n");
}

void WriteTap(std::FILE* file, const std::vector<TestResult>& results) {
    std::fprintf(file, "TAP version 13\n1..%zu\n", results.size());
    for (std::size_t k = 0; k < results.size(); ++k) {
        const TestResult& result = results[k];
        std::fprintf(file, "%s %zu - %s\n", result.status == 0 ? "ok" : "not ok", k + 1,
                     TapDescription(result.path).c_str());
        std::fprintf(file, "  ---\n");
        if (result.status != 0) {
            // These values are quoted because a plain YAML scalar cannot hold a colon followed by
            // a space, as in "GameSim: ...".
            std::fprintf(file, "  message: %s\n", YamlQuoted(StatusMeaning(result.status)).c_str());
            if (!result.line.empty())
                std::fprintf(file, "  line: %s\n", YamlQuoted(result.line).c_str());
        }
        std::fprintf(file, "  status: %d\n", result.status);
        std::fprintf(file, "  duration_ms: %.0f\n", result.seconds * 1000);
        if (!result.logFolder.empty())
            std::fprintf(file, "  logs: %s\n", YamlQuoted(result.logFolder).c_str());
        std::fprintf(file, "  ...\n");
    }
}

} // namespace gamesim
