/*
 * Builds the report as JSON by joining strings, and leaves the writing to the caller. ReportJson
 * calls OneJson for each build, which calls Point for each touch point; ErrorJson serves the
 * failures that have no full report. Text values go through Quoted, which escapes them and
 * replaces bytes that are not UTF-8, while numbers, booleans and null are written bare. Commas are
 * placed by hand, so a key added at the end of an object has to bring its own separator.
 */
#include "vellcheck/game_location.h"
#include "vellcheck/report.h"

#include <cstdint>
#include <cstdio>

namespace Vell {

namespace {

// The length of the UTF-8 sequence at `text[at]`: 0 when it is not one
// (cut short, overlong, a surrogate, past U+10FFFF).
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    // Plain char may be signed, and then the comparisons below would go wrong for bytes from 0x80
    // up.
    const auto c = static_cast<unsigned char>(text[at]);
    // How many continuation bytes the lead byte asks for; 4 marks one that cannot lead, such as a
    // stray 0x80 or 0xFF.
    const std::size_t more = c < 0x80             ? 0
                             : (c & 0xE0) == 0xC0 ? 1
                             : (c & 0xF0) == 0xE0 ? 2
                             : (c & 0xF8) == 0xF0 ? 3
                                                  : 4;
    // The last byte of the sequence is at `at + more` and must lie inside the text. The caller
    // sees to it that `at` itself does.
    if (more == 4 || at + more >= text.size()) return 0;
    // Keeps the payload bits of the lead byte, then adds six from each byte after it. For E2 82 AC
    // the mask is 0x3F >> 2 = 0x0F, and the code grows from 0x2 to 0x82 to 0x20AC.
    std::uint32_t code = more ? c & (0x3F >> more) : c;
    for (std::size_t k = 1; k <= more; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3F);
    }
    // The smallest code that needs each length, by number of continuation bytes. C0 AF decodes to
    // 0x2F, which is below 0x80, so it is overlong and refused.
    static const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return 0;
    return more + 1;
}

// A JSON string of the text; a byte that is not valid UTF-8 becomes U+FFFD,
// so that the document always is.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        const std::size_t length = Utf8Length(text, at);
        // Skips one byte only, so that a good character right after a bad byte is kept. A sequence
        // cut short after E2 82 gives two replacement characters.
        if (length == 0) {
            out += "\\ufffd";
            ++at;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++at;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out + "\"";
}

// Tells a missing text from an empty one: a null pointer gives a bare null, an empty string gives
// a pair of quotes.
std::string QuotedOrNull(const char* text) {
    return text ? Quoted(text) : "null";
}

const char* SourceName(Source source) {
    switch (source) {
    case Source::Host:
        return "loader resolver";
    case Source::DebugHelp:
        return "debug-help";
    case Source::AddressTable:
        return "game-address table";
    }
    return "?";
}

// The text report has a function of the same name with other words; both are in unnamed
// namespaces, so they do not clash.
const char* SymbolsName(SymbolKind kind) {
    switch (kind) {
    case SymbolKind::Pdb:
        return "pdb";
    case SymbolKind::Dwarf:
        return "in file";
    case SymbolKind::None:
        break;
    }
    return "none";
}

// One touch point as an object on one line. Which keys it has depends on the row, so a reader must
// expect some to be absent: a run-time row stops after `runTimeOnly`, a damaged one after
// `damage`, and only a patched row with an address has `form`, `reason` and `noUnwind`.
std::string Point(const PointResult& r) {
    const TouchPoint& p = *r.point;
    std::string out =
        "{\"feature\": " + Quoted(FeatureName(p.feature)) + ", \"name\": " + Quoted(p.logName) +
        ", \"use\": " + Quoted(UseName(p.use)) + ", \"source\": " + Quoted(SourceName(p.source)) +
        ", \"required\": " + (p.need == Need::Required ? "true" : "false") + ", \"asked\": [" +
        Quoted(p.name) + (p.fallback ? ", " + Quoted(p.fallback) : "") + "]";
    // Null rather than false: the row was not looked up, so it is not known to be missing.
    if (p.source == Source::AddressTable) return out + ", \"found\": null, \"runTimeOnly\": true}";
    // Room for 0x, sixteen digits and the terminator. The address goes out as a string, since JSON
    // has no hexadecimal numbers.
    char address[24];
    std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(r.address));
    out += std::string(", \"found\": ") + (r.address ? "true" : "false") +
           ", \"foundBy\": " + QuotedOrNull(r.answeredBy) +
           ", \"exported\": " + (r.exported ? "true" : "false") +
           ", \"address\": " + (r.address ? Quoted(address) : "null");
    if (r.damage) return out + ", \"damage\": " + Quoted(r.damage) + "}";
    if (IsPatched(p.use) && r.address) {
        out += ", \"form\": " + Quoted(HookFormName(r.form));
        out += ", \"reason\": " + (ReasonText(r) ? Quoted(ReasonText(r)) : std::string("null"));
        // This tells of the hook's trampoline, which has no meaning for a hook that is refused.
        out +=
            ", \"noUnwind\": " +
            (r.noUnwind && r.form != HookForm::Refused ? Quoted(r.noUnwind) : std::string("null"));
    }
    return out + "}";
}

// Ends without a line break, so that ReportJson can put a comma after it.
std::string OneJson(const Report& report) {
    std::string out = "{\n";
    if (!report.build.empty()) out += "  \"build\": " + Quoted(Utf8(report.build)) + ",\n";
    // CheckBuild leaves the check's results empty for such a build, so the object stops here
    // rather than show them as findings.
    if (!report.error.empty())
        return out + "  \"game\": {\"path\": " + Quoted(Utf8(report.game)) +
               "},\n  \"error\": " + Quoted(report.error) +
               (report.advice.empty() ? "" : ",\n  \"advice\": " + Quoted(report.advice)) +
               ",\n  \"status\": 2\n}";
    out += "  \"game\": {\"path\": " + Quoted(Utf8(report.game)) + ", \"version\": " +
           (report.version.empty() ? std::string("null") : Quoted(report.version)) +
           ", \"sha256\": " + Quoted(report.sha256) + "},\n";
    out += "  \"lua\": {\"path\": " + Quoted(Utf8(report.lua)) + ", \"missingImports\": [";
    for (std::size_t k = 0; k < report.check.missingImports.size(); ++k)
        out += (k ? ", " : "") + Quoted(report.check.missingImports[k]);
    out += "]},\n";
    out += "  \"symbols\": {\"kind\": " + Quoted(SymbolsName(report.symbols.kind)) +
           ", \"file\": " +
           (report.symbols.file.empty() ? std::string("null") : Quoted(Utf8(report.symbols.file))) +
           ", \"note\": " +
           (report.symbols.note.empty() ? std::string("null") : Quoted(report.symbols.note)) +
           ", \"inUse\": " + (report.symbols.pdbInUse ? "true" : "false") +
           ", \"unrelocated\": " + (report.unrelocated ? "true" : "false") + "},\n";
    out += "  \"touchPoints\": [\n";
    for (std::size_t k = 0; k < report.check.points.size(); ++k)
        out += "    " + Point(report.check.points[k]) +
               (k + 1 < report.check.points.size() ? ",\n" : "\n");
    out += "  ],\n  \"features\": [\n";
    // Relies on `features` holding an entry for each index below kFeatureCount.
    for (std::size_t k = 0; k < kFeatureCount; ++k) {
        const FeatureResult& f = report.check.features[k];
        out += "    {\"feature\": " + Quoted(FeatureName(f.feature)) +
               ", \"verdict\": " + Quoted(VerdictName(f.verdict)) + ", \"missing\": [";
        for (std::size_t m = 0; m < f.missing.size(); ++m)
            out += (m ? ", " : "") + Quoted(f.missing[m]);
        out += std::string("]}") + (k + 1 < kFeatureCount ? ",\n" : "\n");
    }
    out += "  ],\n  \"status\": " + std::to_string(report.status) + "\n}";
    return out;
}

} // namespace

std::string ReportJson(const std::vector<Report>& reports) {
    // A single build is the document itself, without a `builds` key, so a reader has to handle
    // both shapes.
    if (reports.size() == 1) return OneJson(reports.front()) + "\n";
    // Several builds: one document each, and the worst status.
    int status = 0;
    std::string out = "{\"builds\": [\n";
    for (std::size_t k = 0; k < reports.size(); ++k) {
        out += OneJson(reports[k]) + (k + 1 < reports.size() ? ",\n" : "\n");
        // Follows the same rule as the exit status: builds with 0 and 2 give 2.
        if (reports[k].status > status) status = reports[k].status;
    }
    return out + "], \"status\": " + std::to_string(status) + "}\n";
}

// Uses the same `error`, `advice` and `status` keys as a failed build in OneJson, but names no
// game.
std::string ErrorJson(const std::string& message, const std::string& advice) {
    return "{\"error\": " + Quoted(message) +
           (advice.empty() ? "" : ", \"advice\": " + Quoted(advice)) + ", \"status\": 2}\n";
}

} // namespace Vell
