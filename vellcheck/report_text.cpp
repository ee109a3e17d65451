#include "vellcheck/game_location.h"
#include "vellcheck/report.h"

#include <cstdio>

namespace Vell {

namespace {

const char* SymbolsName(SymbolKind kind) {
    switch (kind) {
    case SymbolKind::Pdb:
        return "PDB";
    case SymbolKind::Dwarf:
        return "debug information in the file";
    case SymbolKind::None:
        break;
    }
    return "none";
}

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Where the row's address comes from, in the player's words.
std::string FoundBy(const PointResult& r) {
    if (r.point->source == Source::AddressTable)
        return "given by the loader's game-address table at run time (not checked here)";
    if (!r.address) {
        std::string names = r.point->name;
        if (r.point->fallback) names += std::string(" or ") + r.point->fallback;
        return "NOT FOUND (asked for " + names + ")";
    }
    std::string text = "found by " + std::string(r.answeredBy) + " at " + Hex(r.address);
    text += r.exported ? " (an exported name" : " (debug symbols only";
    text += r.point->source == Source::Host ? "; the loader's resolver answers at run time)" : ")";
    return text;
}

std::string Form(const PointResult& r) {
    std::string text = HookFormName(r.form);
    const bool usual = r.form == HookForm::Patch;
    if (!usual && r.reason != Refusal::None)
        text += std::string(" (") + RefusalText(r.reason) + ")";
    return text;
}

} // namespace

int ReportStatus(const CheckResult& check) {
    for (const FeatureResult& f : check.features)
        if (f.verdict != Verdict::Works) return 1;
    return 0;
}

std::string ReportText(const Report& report) {
    std::string out = "VellCheck: " + Utf8(report.game) + "\n";
    out += "Lua library: " + Utf8(report.lua);
    if (report.check.missingImports.empty())
        out += " (has every function the plug-in imports)\n";
    else
        out += " LACKS " + std::to_string(report.check.missingImports.size()) +
               " of the functions the plug-in imports, first " +
               report.check.missingImports.front() + "\n";
    out += "Debug symbols: " + std::string(SymbolsName(report.symbols.kind));
    if (!report.symbols.file.empty()) out += " (" + Utf8(report.symbols.file) + ")";
    if (!report.symbols.note.empty()) out += "; " + report.symbols.note;
    out += "\n";
    if (report.unrelocated)
        out += "Note: the game was mapped away from its preferred base; absolute jump tables in "
               "its code name where it would have been\n";

    for (std::size_t k = 0; k < kFeatureCount; ++k) {
        const Feature feature = static_cast<Feature>(k);
        out += std::string("\n") + FeatureName(feature) + "\n";
        for (const PointResult& r : report.check.points) {
            if (r.point->feature != feature) continue;
            out += "  " + std::string(r.point->logName) + " [" + UseName(r.point->use) +
                   "]: " + FoundBy(r) + "\n";
            if (IsPatched(r.point->use) && r.address) out += "    form: " + Form(r) + "\n";
        }
    }

    out += "\nVerdicts\n";
    for (const FeatureResult& f : report.check.features) {
        char line[64];
        std::snprintf(line, sizeof line, "  %-17s %s", FeatureName(f.feature),
                      VerdictName(f.verdict));
        out += line;
        for (std::size_t k = 0; k < f.missing.size(); ++k)
            out += (k ? "; " : ": ") + f.missing[k];
        out += "\n";
    }
    out += "\nGame file: " + Utf8(report.game) + "\n";
    out += "  version: " + (report.version.empty() ? std::string("none") : report.version) + "\n";
    out += "  sha256:  " + report.sha256 + "\n";
    return out;
}

std::string ErrorText(const std::string& message) {
    return "VellCheck: " + message + "\n";
}

} // namespace Vell
