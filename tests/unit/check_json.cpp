/*
 * Checks a text against JSON's grammar by recursive descent and pulls single string fields out of
 * a line by plain search. One cursor over the text is shared by all the reader's methods: each
 * moves it past what it accepts, and a false result travels straight up to the caller, with the
 * reason kept beside the cursor. Nothing is decoded or stored, so the outcome is only a verdict
 * and a byte position.
 */
#include "check_json.h"

#include <cctype>
#include <cstdint>

namespace {

struct Reader {
    const std::string& s;
    std::size_t at = 0;
    std::string problem;

    // Keeps the first problem only. Returning false lets callers write "Eat(c) || Fail(...)" as
    // one condition.
    bool Fail(const char* what) {
        if (problem.empty()) problem = std::string(what) + " at byte " + std::to_string(at);
        return false;
    }
    void Space() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            ++at;
    }
    // Skips white space even when the character does not match, so a later failure names the byte
    // after it.
    bool Eat(char c) {
        Space();
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool Literal(const char* word) {
        for (const char* p = word; *p; ++p, ++at)
            if (at >= s.size() || s[at] != *p) return Fail("a bad literal");
        return true;
    }
    // One UTF-8 sequence, shortest form, no surrogates, at most U+10FFFF.
    bool Utf8() {
        // The caller must have checked that a byte is left. The cursor moves only on success, so a
        // failure names the sequence's first byte.
        const auto c = static_cast<std::uint8_t>(s[at]);
        int more = c < 0x80             ? 0
                   : (c & 0xE0) == 0xC0 ? 1
                   : (c & 0xF0) == 0xE0 ? 2
                   : (c & 0xF8) == 0xF0 ? 3
                                        : -1;
        if (more < 0) return Fail("a byte that begins no UTF-8 sequence");
        // The mask keeps the lead byte's payload: for E2 82 AC, more is 2, the mask 0x0F and code
        // starts as 2, then becomes 0x82 and 0x20AC.
        std::uint32_t code = more == 0 ? c : c & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            if (at + k >= s.size() || (static_cast<std::uint8_t>(s[at + k]) & 0xC0) != 0x80)
                return Fail("a UTF-8 sequence cut short");
            code = code << 6 | (static_cast<std::uint8_t>(s[at + k]) & 0x3F);
        }
        static const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        // The smallest code for each length rejects overlong forms: C0 80 decodes to 0, below
        // 0x80.
        if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
            return Fail("an overlong or out-of-range UTF-8 sequence");
        at += more + 1;
        return true;
    }
    bool String() {
        if (!Eat('"')) return Fail("a string expected");
        while (at < s.size() && s[at] != '"') {
            const auto c = static_cast<std::uint8_t>(s[at]);
            if (c < 0x20) return Fail("a control character in a string");
            if (c == '\\') {
                // A backslash as the last byte leaves the loop and is reported as a string without
                // its end.
                if (++at >= s.size()) break;
                const char e = s[at++];
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k, ++at)
                        if (at >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[at])))
                            return Fail("a bad \\u escape");
                } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
                    return Fail("a bad escape");
                }
            } else if (!Utf8()) {
                return false;
            }
        }
        if (at >= s.size()) return Fail("a string without its end");
        ++at;
        return true;
    }
    bool Number() {
        const std::size_t begin = at;
        if (at < s.size() && s[at] == '-') ++at;
        while (at < s.size() && (std::isdigit(static_cast<unsigned char>(s[at])) || s[at] == '.' ||
                                 s[at] == 'e' || s[at] == 'E' || s[at] == '+' || s[at] == '-'))
            ++at;
        return at > begin || Fail("a value expected");
    }
    bool Value(int depth) {
        // Bounds the recursion, so deeply nested input ends in a message rather than a stack
        // overflow.
        if (depth > 64) return Fail("nesting too deep");
        Space();
        if (at >= s.size()) return Fail("a value expected");
        switch (s[at]) {
        case '{':
            ++at;
            // The empty object is taken here because the loop demands a member after each comma:
            // {"a":1,} fails at byte 7.
            if (Eat('}')) return true;
            do {
                if (!String() || !(Eat(':') || Fail("':' expected")) || !Value(depth + 1))
                    return false;
            } while (Eat(','));
            return Eat('}') || Fail("'}' expected");
        case '[':
            ++at;
            if (Eat(']')) return true;
            do {
                if (!Value(depth + 1)) return false;
            } while (Eat(','));
            return Eat(']') || Fail("']' expected");
        case '"':
            return String();
        case 't':
            return Literal("true");
        case 'f':
            return Literal("false");
        case 'n':
            return Literal("null");
        default:
            return Number();
        }
    }
};

} // namespace

// An empty result means the whole text is one valid document. Empty text is a problem: a value is
// expected at byte 0.
std::string JsonProblem(const std::string& text) {
    Reader r{text, 0, {}};
    if (!r.Value(0)) return r.problem;
    r.Space();
    if (r.at != text.size()) return "more after the document at byte " + std::to_string(r.at);
    return {};
}

// Matches only a string value written with exactly one space after the colon. The value comes back
// as written, escapes included, up to the next quote; a key not found gives an empty string.
std::string Field(const std::string& line, const std::string& key) {
    const std::string mark = "\"" + key + "\": \"";
    const std::size_t at = line.find(mark);
    if (at == std::string::npos) return {};
    const std::size_t from = at + mark.size();
    return line.substr(from, line.find('"', from) - from);
}
