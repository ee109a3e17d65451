#include "vellcheck/game_location.h"
#include "vellcheck/report.h"

#include <cstdio>

namespace Vell {

namespace {

// A JSON string of UTF-8 text.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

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

std::string Point(const PointResult& r) {
    const TouchPoint& p = *r.point;
    std::string out =
        "{\"feature\": " + Quoted(FeatureName(p.feature)) + ", \"name\": " + Quoted(p.logName) +
        ", \"use\": " + Quoted(UseName(p.use)) + ", \"source\": " + Quoted(SourceName(p.source)) +
        ", \"required\": " + (p.need == Need::Required ? "true" : "false") + ", \"asked\": [" +
        Quoted(p.name) + (p.fallback ? ", " + Quoted(p.fallback) : "") + "]";
    if (p.source == Source::AddressTable) return out + ", \"found\": null, \"runTimeOnly\": true}";
    char address[24];
    std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(r.address));
    out += std::string(", \"found\": ") + (r.address ? "true" : "false") +
           ", \"foundBy\": " + QuotedOrNull(r.answeredBy) +
           ", \"exported\": " + (r.exported ? "true" : "false") +
           ", \"address\": " + (r.address ? Quoted(address) : "null");
    if (IsPatched(p.use) && r.address) {
        out += ", \"form\": " + Quoted(HookFormName(r.form));
        out += ", \"reason\": " +
               (r.reason != Refusal::None ? Quoted(RefusalText(r.reason)) : std::string("null"));
    }
    return out + "}";
}

} // namespace

std::string ReportJson(const Report& report) {
    std::string out = "{\n  \"game\": {\"path\": " + Quoted(Utf8(report.game)) + ", \"version\": " +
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
           ", \"unrelocated\": " + (report.unrelocated ? "true" : "false") + "},\n";
    out += "  \"touchPoints\": [\n";
    for (std::size_t k = 0; k < report.check.points.size(); ++k)
        out += "    " + Point(report.check.points[k]) +
               (k + 1 < report.check.points.size() ? ",\n" : "\n");
    out += "  ],\n  \"features\": [\n";
    for (std::size_t k = 0; k < kFeatureCount; ++k) {
        const FeatureResult& f = report.check.features[k];
        out += "    {\"feature\": " + Quoted(FeatureName(f.feature)) +
               ", \"verdict\": " + Quoted(VerdictName(f.verdict)) + ", \"missing\": [";
        for (std::size_t m = 0; m < f.missing.size(); ++m)
            out += (m ? ", " : "") + Quoted(f.missing[m]);
        out += std::string("]}") + (k + 1 < kFeatureCount ? ",\n" : "\n");
    }
    out += "  ],\n  \"status\": " + std::to_string(report.status) + "\n}\n";
    return out;
}

std::string ErrorJson(const std::string& message) {
    return "{\"error\": " + Quoted(message) + ", \"status\": 2}\n";
}

} // namespace Vell
